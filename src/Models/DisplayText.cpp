#include "Models/DisplayText.h"

#include "Models/Utf8.h"

namespace DisplayText {

namespace {

constexpr char hexDigits[] = "0123456789ABCDEF";

// Characters a font draws as nothing although they are letters or marks by category.
bool isInvisibleByNature(char32_t c)
{
    return c == 0x034F                    // combining grapheme joiner
        || c == 0x115F || c == 0x1160     // Hangul fillers
        || c == 0x17B4 || c == 0x17B5     // Khmer inherent vowels
        || (c >= 0x180B && c <= 0x180F)   // Mongolian variation selectors and vowel separator
        || c == 0x3164 || c == 0xFFA0     // Hangul fillers
        || (c >= 0xFE00 && c <= 0xFE0F)   // variation selectors
        || (c >= 0xE0100 && c <= 0xE01EF); // variation selectors supplement
}

void appendCodePoint(QString &shown, char32_t c)
{
    if (QChar::requiresSurrogates(c)) {
        shown += QChar(QChar::highSurrogate(c));
        shown += QChar(QChar::lowSurrogate(c));
    } else {
        shown += QChar(char16_t(c));
    }
}

void appendEscape(QString &shown, char32_t c)
{
    shown += u"\\u{";
    int digits = 4;
    while (digits < 6 && (c >> (4 * digits)) != 0)
        ++digits;
    for (int d = digits - 1; d >= 0; --d)
        shown += QLatin1Char(hexDigits[(c >> (4 * d)) & 0xF]);
    shown += u'}';
}

void appendShown(QString &shown, char32_t c)
{
    if (isEscaped(c))
        appendEscape(shown, c);
    else
        appendCodePoint(shown, c);
}

// A text character by character; a name's backslashes doubled.
QString shownText(const QString &text, bool doublesBackslashes)
{
    QString shown;
    shown.reserve(text.size());
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        if (doublesBackslashes && c == u'\\') {
            shown += u"\\\\";
        } else if (c.isHighSurrogate() && i + 1 < n && text.at(i + 1).isLowSurrogate()) {
            appendShown(shown, QChar::surrogateToUcs4(c, text.at(i + 1)));
            ++i;
        } else {
            appendShown(shown, c.unicode());
        }
    }
    return shown;
}

void appendUtf8(std::string &bytes, char32_t c)
{
    if (c < 0x80) {
        bytes += char(c);
    } else if (c < 0x800) {
        bytes += char(0xC0 | (c >> 6));
        bytes += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        bytes += char(0xE0 | (c >> 12));
        bytes += char(0x80 | ((c >> 6) & 0x3F));
        bytes += char(0x80 | (c & 0x3F));
    } else {
        bytes += char(0xF0 | (c >> 18));
        bytes += char(0x80 | ((c >> 12) & 0x3F));
        bytes += char(0x80 | ((c >> 6) & 0x3F));
        bytes += char(0x80 | (c & 0x3F));
    }
}

int hexValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

} // namespace

bool isEscaped(char32_t c)
{
    if (c == 0x20)
        return false;
    switch (QChar::category(c)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Other_Surrogate:
    case QChar::Other_PrivateUse:
    case QChar::Other_NotAssigned:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
    case QChar::Separator_Space:
        return true;
    default:
        return isInvisibleByNature(c);
    }
}

QString visible(const QString &text)
{
    return shownText(text, false);
}

QString fromBytes(std::string_view bytes)
{
    QString shown;
    shown.reserve(qsizetype(bytes.size()));
    std::size_t i = 0;
    while (i < bytes.size()) {
        char32_t c = 0;
        const std::size_t length = Utf8::decode(bytes, i, c);
        if (length == 0) {
            const auto byte = static_cast<unsigned char>(bytes[i]);
            shown += u"\\x";
            shown += QLatin1Char(hexDigits[byte >> 4]);
            shown += QLatin1Char(hexDigits[byte & 0xF]);
            ++i;
            continue;
        }
        if (c == U'\\')
            shown += u"\\\\";
        else
            appendShown(shown, c);
        i += length;
    }
    return shown;
}

QString fromName(const QString &name)
{
    return shownText(name, true);
}

std::optional<std::string> toBytes(const QString &shown)
{
    std::string bytes;
    bytes.reserve(std::size_t(shown.size()));
    const qsizetype n = shown.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = shown.at(i);
        if (c.isHighSurrogate() && i + 1 < n && shown.at(i + 1).isLowSurrogate()) {
            appendUtf8(bytes, QChar::surrogateToUcs4(c, shown.at(i + 1)));
            i += 2;
            continue;
        }
        if (c.isSurrogate())
            return std::nullopt;
        if (c != u'\\') {
            appendUtf8(bytes, c.unicode());
            ++i;
            continue;
        }
        if (i + 1 >= n)
            return std::nullopt;
        const QChar kind = shown.at(i + 1);
        if (kind == u'\\') {
            bytes += '\\';
            i += 2;
        } else if (kind == u'x') {
            const int high = i + 3 < n ? hexValue(shown.at(i + 2)) : -1;
            const int low = high >= 0 ? hexValue(shown.at(i + 3)) : -1;
            if (low < 0)
                return std::nullopt;
            bytes += char(high << 4 | low);
            i += 4;
        } else if (kind == u'u' && i + 2 < n && shown.at(i + 2) == u'{') {
            qsizetype k = i + 3;
            char32_t value = 0;
            int digits = 0;
            for (; k < n && hexValue(shown.at(k)) >= 0 && digits < 6; ++k, ++digits)
                value = value << 4 | char32_t(hexValue(shown.at(k)));
            if (digits < 4 || k >= n || shown.at(k) != u'}' || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
                return std::nullopt;
            appendUtf8(bytes, value);
            i = k + 1;
        } else {
            return std::nullopt;
        }
    }
    return bytes;
}

QString isolated(const QString &text)
{
    return QChar(0x2068) + visible(text) + QChar(0x2069);
}

} // namespace DisplayText
