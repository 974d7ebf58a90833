// The display form of names: read back to exactly the bytes it was made from, holding nothing
// that draws as nothing or reorders the text (what is shown only in place stands only where it
// may), and deciding UTF-8 as Qt's own decoder does.
#include "FuzzSupport.h"

#include "Models/DisplayText.h"
#include "Models/Utf8.h"

#include <QString>
#include <QStringDecoder>

#include <string>
#include <string_view>
#include <vector>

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

std::vector<char32_t> codePointsOf(const QString &text)
{
    std::vector<char32_t> codePoints;
    forEachCodePoint(text, [&](char32_t c) { codePoints.push_back(c); });
    return codePoints;
}

bool isAsciiLetter(char32_t c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isJoiner(char32_t c)
{
    return c == 0x200C || c == 0x200D;
}

bool isSelector(char32_t c)
{
    return c == 0xFE0E || c == 0xFE0F;
}

bool isTag(char32_t c)
{
    return c >= 0xE0020 && c <= 0xE007F;
}

// Coarse rules, written apart from the display form's own, that a character shown only in
// place must meet where it stands in a display form: nothing hidden at an edge, next to a
// space, doubled, or between plain letters.
void checkPlaces(const QString &shown)
{
    const std::vector<char32_t> text = codePointsOf(shown);
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n; ++i) {
        const char32_t c = text[i];
        FUZZ_CHECK(!DisplayText::isAlwaysEscaped(c));
        if (!DisplayText::dependsOnPlace(c))
            continue;
        FUZZ_CHECK(i > 0);
        const char32_t before = text[i - 1];
        const bool spaceBefore = before == ' ' || before == '/' || (before >= 0xA0 && DisplayText::dependsOnPlace(before) && !isSelector(before) && !isTag(before));
        if (isSelector(c)) {
            FUZZ_CHECK(!DisplayText::dependsOnPlace(before));
            FUZZ_CHECK(before >= 0xA9 || (i + 1 < n && text[i + 1] == 0x20E3));
            continue;
        }
        if (isTag(c)) {
            // Inside a flag: back to the black flag over tags only, on to the cancel tag.
            std::size_t k = i;
            while (k > 0 && isTag(text[k - 1]) && text[k - 1] != 0xE007F)
                --k;
            FUZZ_CHECK(k > 0 && text[k - 1] == 0x1F3F4);
            std::size_t end = i;
            while (end < n && text[end] != 0xE007F && isTag(text[end]))
                ++end;
            FUZZ_CHECK(end < n && text[end] == 0xE007F && end > k);
            continue;
        }
        // After a Malayalam virama a joiner makes a chillu, at a word's end too.
        if (c == 0x200D && before == 0x0D4D)
            continue;
        FUZZ_CHECK(i + 1 < n);
        const char32_t after = text[i + 1];
        FUZZ_CHECK(!spaceBefore && !isJoiner(before));
        FUZZ_CHECK(!DisplayText::dependsOnPlace(after) && after != ' ' && after != '/');
        FUZZ_CHECK(!(isAsciiLetter(before) && isAsciiLetter(after)));
        if (isJoiner(c))
            FUZZ_CHECK(before >= 0x80 && after >= 0x80);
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
    checkPlaces(shown);
    FUZZ_CHECK(DisplayText::visible(shown) == shown);
    // Drawn, the form only gains isolates around its escapes and marks beside its slashes, and
    // leaves its emoji selectors to the emoji.
    QString drawn = DisplayText::forDrawing(shown);
    drawn.remove(QChar(0x2066)).remove(QChar(0x2069)).remove(QChar(0x200E));
    FUZZ_CHECK(drawn == QString(shown).remove(QChar(0xFE0F)));
    if (allValid)
        FUZZ_CHECK(DisplayText::fromName(decoded) == shown);

    // Any text at all: what `visible` and `fromName` make holds nothing hidden either, and the
    // reader takes whatever it is given.
    checkPlaces(DisplayText::visible(decoded));
    checkPlaces(DisplayText::fromName(decoded));
    FUZZ_CHECK(DisplayText::visible(DisplayText::visible(decoded)) == DisplayText::visible(decoded));
    DisplayText::toBytes(decoded);
    return 0;
}
