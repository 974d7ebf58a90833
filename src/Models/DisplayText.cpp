#include "Models/DisplayText.h"

#include "Models/Utf8.h"

namespace DisplayText {

namespace {

bool hidesOrReorders(char16_t c)
{
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F))
        return true;
    switch (c) {
    case 0x061C: // Arabic letter mark
    case 0x200E: // left-to-right mark
    case 0x200F: // right-to-left mark
    case 0x2028: // line separator
    case 0x2029: // paragraph separator
        return true;
    default:
        break;
    }
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

} // namespace

QString visible(const QString &text)
{
    QString shown;
    shown.reserve(text.size());
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < n && text.at(i + 1).isLowSurrogate()) {
            shown += c;
            shown += text.at(++i);
        } else if (c.isSurrogate() || hidesOrReorders(c.unicode())) {
            shown += QChar::ReplacementCharacter;
        } else {
            shown += c;
        }
    }
    return shown;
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
            static constexpr char hex[] = "0123456789ABCDEF";
            const auto byte = static_cast<unsigned char>(bytes[i]);
            shown += u"\\x";
            shown += QLatin1Char(hex[byte >> 4]);
            shown += QLatin1Char(hex[byte & 0xF]);
            ++i;
            continue;
        }
        if (c == U'\\') {
            shown += u"\\\\";
        } else if (QChar::requiresSurrogates(c)) {
            shown += QChar(QChar::highSurrogate(c));
            shown += QChar(QChar::lowSurrogate(c));
        } else {
            shown += QChar(char16_t(c));
        }
        i += length;
    }
    return shown;
}

QString isolated(const QString &text)
{
    return QChar(0x2068) + visible(text) + QChar(0x2069);
}

} // namespace DisplayText
