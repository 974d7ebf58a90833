// The ".trashinfo" text written for an item: whatever bytes its path holds, the file has
// exactly its three lines and its Path= value decodes to those bytes.
#include "FuzzSupport.h"

#include "Platform/TrashService.h"

#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string path(reinterpret_cast<const char *>(data), size);
    const std::time_t when = size >= 4 ? std::time_t(data[0] | data[1] << 8 | data[2] << 16) * 977 : 0;
    const std::string text = FreedesktopTrashService::trashInfoText(path, when);

    constexpr std::string_view head = "[Trash Info]\nPath=";
    FUZZ_CHECK(text.starts_with(head));
    const size_t pathEnd = text.find('\n', head.size());
    FUZZ_CHECK(pathEnd != std::string::npos);
    const auto decoded = Paths::percentDecode(std::string_view(text).substr(head.size(), pathEnd - head.size()));
    FUZZ_CHECK(decoded && *decoded == path);
    const std::string_view rest = std::string_view(text).substr(pathEnd + 1);
    FUZZ_CHECK(rest.starts_with("DeletionDate=") && rest.size() == 33 && rest.back() == '\n');
    FUZZ_CHECK(rest.find('\n') == rest.size() - 1);
    return 0;
}
