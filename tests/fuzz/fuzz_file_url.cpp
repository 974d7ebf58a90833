// File URLs ("file://" and percent escapes) and the lexical path standardiser.
#include "FuzzSupport.h"

#include "Models/FileURL.h"

#include <string_view>

// Feeds the same bytes to the URL parser, the path standardiser and the percent decoder, and
// checks that what each accepts survives a second pass unchanged. The path accessors are called
// with their results dropped, so there only a crash or a sanitizer report counts.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);

    if (const auto url = FileURL::fromAbsoluteString(text)) {
        FUZZ_CHECK(url->isAbsolute());
        FUZZ_CHECK(url->path().find('\0') == std::string::npos);
        // Encoding and decoding again gives the same bytes.
        const auto again = FileURL::fromAbsoluteString(url->absoluteString());
        FUZZ_CHECK(again && *again == *url);
    }

    const std::string standard = Paths::standardize(text);
    FUZZ_CHECK(Paths::standardize(standard) == standard);
    // Just absolute input is held to these rules; "/a/./b/", for one, must lose its dot and its
    // trailing slash.
    if (!text.empty() && text.front() == '/') {
        FUZZ_CHECK(standard.front() == '/');
        FUZZ_CHECK(standard == "/" || standard.back() != '/');
        for (const std::string &component : Paths::components(standard))
            FUZZ_CHECK(component != "." && component != ".." && !component.empty());
    }
    const FileURL path = FileURL::fromPath(std::string(text));
    path.standardized();
    path.lastPathComponent();
    path.pathExtension();
    path.deletingPathExtension();
    path.deletingLastPathComponent();
    path.pathComponents();
    const auto decoded = Paths::percentDecode(text);
    // Compares decoded bytes, not escaped text, since "%2f" and "%2F" spell the same byte.
    if (decoded)
        FUZZ_CHECK(Paths::percentDecode(Paths::percentEncode(*decoded)) == decoded);
    return 0;
}
