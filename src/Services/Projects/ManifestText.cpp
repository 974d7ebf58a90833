/*
 * Decodes manifest bytes strictly and classifies the resulting text: line breaks, hidden
 * characters, blank ends. The functions keep no state and can be called in any order.
 */
#include "Services/Projects/ManifestText.h"

#include "Models/DisplayText.h"

#include <QList>
#include <QStringDecoder>

namespace ManifestText {

std::optional<QString> decodeUtf8(const QByteArray &bytes)
{
    // Stateless makes a sequence cut off at the end of the bytes an error, instead of being held
    // back for a next chunk.
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    // decode() converts only when assigned to the QString, so hasError() has to be asked after
    // this line.
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

bool isLineBreak(char32_t c)
{
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool containsLineBreak(QStringView text)
{
    for (QChar c : text) {
        if (isLineBreak(c.unicode()))
            return true;
    }
    return false;
}

bool containsControlCharacter(QStringView text)
{
    // Some format characters lie above U+FFFF; as UTF-16 units they would have the surrogate
    // category and be missed.
    for (char32_t c : text.toUcs4()) {
        const auto category = QChar::category(c);
        if (category == QChar::Other_Control || category == QChar::Other_Format)
            return true;
    }
    return false;
}

bool isShowableName(const QString &name)
{
    return !DisplayText::spellsOutControlOrFormat(name);
}

QString trimmed(const QString &text)
{
    return text.trimmed();
}

QString trimmedSpacesAndTabs(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    while (begin < end && blank(text[begin]))
        ++begin;
    while (end > begin && blank(text[end - 1]))
        --end;
    return text.mid(begin, end - begin).toString();
}

} // namespace ManifestText
