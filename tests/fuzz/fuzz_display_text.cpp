// The display form of names: read back to exactly the bytes it was made from, holding nothing
// that draws as nothing or reorders the text, and deciding UTF-8 as Qt's own decoder does.
#include "FuzzSupport.h"

#include "Models/DisplayText.h"
#include "Models/Utf8.h"

#include <QString>
#include <QStringDecoder>

#include <string>
#include <string_view>

namespace {

// Every code point of a text, a lone surrogate as itself.
template<typename Visit>
void forEachCodePoint(const QString &text, Visit &&visit)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            visit(QChar::surrogateToUcs4(c, text.at(i + 1)));
            ++i;
        } else {
            visit(char32_t(c.unicode()));
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char *>(data), size);

    bool allValid = true;
    for (std::size_t i = 0; i < bytes.size();) {
        char32_t c = 0;
        const std::size_t length = Utf8::decode(bytes, i, c);
        FUZZ_CHECK(length <= 4 && i + length <= bytes.size());
        if (length == 0) {
            allValid = false;
            ++i;
            continue;
        }
        FUZZ_CHECK(c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF));
        i += length;
    }
    const QByteArray raw = FuzzSupport::bytes(data, size);
    // A byte-order mark at the start is a name's own character, as any other.
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
    const QString decoded = decoder(raw);
    FUZZ_CHECK(allValid == (decoded.toUtf8() == raw));

    const QString shown = DisplayText::fromBytes(bytes);
    FUZZ_CHECK(DisplayText::toBytes(shown) == std::string(bytes));
    forEachCodePoint(shown, [](char32_t c) { FUZZ_CHECK(!DisplayText::isEscaped(c)); });
    FUZZ_CHECK(DisplayText::visible(shown) == shown);
    if (allValid)
        FUZZ_CHECK(DisplayText::fromName(decoded) == shown);

    // Any text at all: what `visible` and `fromName` make holds nothing hidden either, and the
    // reader takes whatever it is given.
    forEachCodePoint(DisplayText::visible(decoded), [](char32_t c) { FUZZ_CHECK(!DisplayText::isEscaped(c)); });
    forEachCodePoint(DisplayText::fromName(decoded), [](char32_t c) { FUZZ_CHECK(!DisplayText::isEscaped(c)); });
    DisplayText::toBytes(decoded);
    return 0;
}
