/*
 * Turns the bytes of a strings table into a hash of keys and values. `load` checks and reads a
 * file, then hands its bytes to `parse`, which decodes them to text and runs a Parser over it. The
 * Parser makes one forward pass: its methods share the read position and the text of the last
 * problem, and a method that fails sets the problem before returning. The first failure ends the
 * pass, so entries read before it are dropped.
 */
#include "Models/StringsTable.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

namespace {

// The byte-order mark picks the encoding and is cut off before decoding; without a mark the bytes
// are taken as UTF-8. One malformed sequence rejects the whole text, so no replacement characters
// reach the parser.
std::optional<QString> decodeText(const QByteArray &bytes)
{
    QStringDecoder::Encoding encoding = QStringDecoder::Utf8;
    qsizetype skip = 0;
    if (bytes.startsWith("\xFF\xFE")) {
        encoding = QStringDecoder::Utf16LE;
        skip = 2;
    } else if (bytes.startsWith("\xFE\xFF")) {
        encoding = QStringDecoder::Utf16BE;
        skip = 2;
    } else if (bytes.startsWith("\xEF\xBB\xBF")) {
        skip = 3;
    }
    // Stateless treats the bytes as the complete input, instead of holding back a sequence cut off
    // at the end for a later call.
    QStringDecoder decoder(encoding, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(QByteArrayView(bytes).sliced(skip));
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

bool isUnquotedChar(QChar c)
{
    // Must come before the narrowing cast: U+0141 cut to eight bits is 0x41 and would pass as "A".
    if (c.unicode() >= 0x80)
        return false;
    const char a = char(c.unicode());
    return (a >= 'a' && a <= 'z') || (a >= 'A' && a <= 'Z') || (a >= '0' && a <= '9') || a == '_' || a == '$'
        || a == '+' || a == '/' || a == ':' || a == '.' || a == '-';
}

// Gives -1 for anything but a hex digit. The null character that `peek` returns past the end falls
// under this too.
int hexValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

// Keeps a reference to the text, not a copy, so the text must outlive the parser. An instance
// serves one run, because the position is never reset.
class Parser
{
public:
    explicit Parser(const QString &text) : m_text(text) {}

    // Reads key, optional "=" and value, then ";", until the text ends. Text holding only spaces
    // and comments gives an empty table, not a failure.
    std::optional<QHash<QString, QString>> run(QString *error)
    {
        QHash<QString, QString> entries;
        while (true) {
            if (!skipSpaceAndComments())
                return fail(error);
            // The end of the text is accepted only here, between entries; after a key it is
            // reported as a missing ";" or value.
            if (atEnd())
                return entries;
            auto key = readString();
            if (!key)
                return fail(error);
            if (!skipSpaceAndComments())
                return fail(error);
            QString value = *key; // `"key";` alone stands for `"key" = "key";`
            if (peek() == u'=') {
                ++m_pos;
                if (!skipSpaceAndComments())
                    return fail(error);
                auto read = readString();
                if (!read)
                    return fail(error);
                value = *read;
                if (!skipSpaceAndComments())
                    return fail(error);
            }
            if (peek() != u';') {
                m_problem = QStringLiteral("expected \";\"");
                return fail(error);
            }
            ++m_pos;
            // A repeated key replaces the earlier value, so the last entry wins.
            entries.insert(*key, value);
        }
    }

private:
    bool atEnd() const { return m_pos >= m_text.size(); }
    // Past the end this gives a null character, which matches no token, so callers may compare
    // without testing for the end first.
    QChar peek(qsizetype ahead = 0) const
    {
        return m_pos + ahead < m_text.size() ? m_text.at(m_pos + ahead) : QChar();
    }

    std::nullopt_t fail(QString *error) const
    {
        if (error) {
            // The line follows from the newlines before the current position. An unterminated
            // comment is therefore reported where it opens, but an unterminated string at the last
            // line, since reading has run to the end by then.
            const qsizetype line = m_text.left(m_pos).count(u'\n') + 1;
            *error = QStringLiteral("line %1: %2").arg(line).arg(m_problem);
        }
        return std::nullopt;
    }

    bool skipSpaceAndComments()
    {
        while (!atEnd()) {
            const QChar c = peek();
            if (c.isSpace()) {
                ++m_pos;
            } else if (c == u'/' && peek(1) == u'*') {
                const qsizetype end = m_text.indexOf(QStringLiteral("*/"), m_pos + 2);
                if (end < 0) {
                    m_problem = QStringLiteral("unterminated comment");
                    return false;
                }
                m_pos = end + 2;
            } else if (c == u'/' && peek(1) == u'/') {
                const qsizetype end = m_text.indexOf(u'\n', m_pos);
                m_pos = end < 0 ? m_text.size() : end + 1;
            } else {
                // A "/" that opens no comment is left in place, because it may begin an unquoted
                // word.
                break;
            }
        }
        return true;
    }

    // An unquoted word ends at the first character outside the permitted set and has no escapes.
    // Since "/" and ":" belong to the set, `a//b` is one word and not a word with a comment. An
    // empty word is an error, while an empty quoted string is not.
    std::optional<QString> readString()
    {
        if (peek() == u'"')
            return readQuoted();
        QString word;
        while (!atEnd() && isUnquotedChar(peek()))
            word.append(m_text.at(m_pos++));
        if (word.isEmpty()) {
            m_problem = atEnd() ? QStringLiteral("unexpected end of table") : QStringLiteral("expected a quoted string");
            return std::nullopt;
        }
        return word;
    }

    // Expects the position to be on the opening quote and leaves it just after the closing one.
    // Line breaks inside the quotes are kept as part of the string.
    std::optional<QString> readQuoted()
    {
        ++m_pos; // opening quote
        QString out;
        while (true) {
            if (atEnd()) {
                m_problem = QStringLiteral("unterminated string");
                return std::nullopt;
            }
            const QChar c = m_text.at(m_pos++);
            if (c == u'"')
                return out;
            if (c != u'\\') {
                out.append(c);
                continue;
            }
            if (atEnd()) {
                m_problem = QStringLiteral("unterminated string");
                return std::nullopt;
            }
            const QChar e = m_text.at(m_pos++);
            switch (e.unicode()) {
            case 'a': out.append(QChar(0x07)); break;
            case 'b': out.append(QChar(0x08)); break;
            case 'f': out.append(QChar(0x0C)); break;
            case 'n': out.append(QChar(u'\n')); break;
            case 'r': out.append(QChar(u'\r')); break;
            case 't': out.append(QChar(u'\t')); break;
            case 'v': out.append(QChar(0x0B)); break;
            case 'U':
            case 'u': {
                // Up to four hex digits: one UTF-16 unit, so pairs are written as two escapes.
                int value = 0;
                int digits = 0;
                while (digits < 4 && !atEnd() && hexValue(peek()) >= 0) {
                    // "\U0041" runs through 0, 0, 4 and 4 * 16 + 1 = 65, the letter "A". Four
                    // digits reach at most 0xFFFF, which fits one UTF-16 unit.
                    value = value * 16 + hexValue(m_text.at(m_pos++));
                    ++digits;
                }
                if (digits == 0) {
                    m_problem = QStringLiteral("\\U without hex digits");
                    return std::nullopt;
                }
                out.append(QChar(char16_t(value)));
                break;
            }
            default:
                if (e >= u'0' && e <= u'7') {
                    int value = e.unicode() - '0';
                    // One octal digit is already read, so at most two more follow: "\101" gives 1,
                    // 8, then 65. The largest, "\777", is 511 and still fits.
                    for (int digits = 1; digits < 3 && !atEnd() && peek() >= u'0' && peek() <= u'7'; ++digits)
                        value = value * 8 + (m_text.at(m_pos++).unicode() - '0');
                    out.append(QChar(char16_t(value)));
                } else {
                    out.append(e); // \" \\ \' and any other character stand for themselves
                }
            }
        }
    }

    const QString &m_text;
    qsizetype m_pos = 0;
    QString m_problem;
};

} // namespace

namespace StringsTable {

std::optional<QHash<QString, QString>> parse(const QByteArray &bytes, QString *error)
{
    const auto text = decodeText(bytes);
    if (!text) {
        if (error)
            *error = QStringLiteral("not valid UTF-8 or UTF-16 text");
        return std::nullopt;
    }
    return Parser(*text).run(error);
}

std::optional<QHash<QString, QString>> load(const QString &path, QString *error)
{
    // Only the program's own tables come here; a FIFO or device in their place must neither
    // block nor feed the reader without end.
    const QFileInfo info(path);
    if (!info.isFile() || info.size() > kMaximumLoadBytes) {
        if (error)
            *error = QStringLiteral("not a regular file of at most %1 bytes").arg(kMaximumLoadBytes);
        return std::nullopt;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = file.errorString();
        return std::nullopt;
    }
    // Asks for one byte over the limit, so a file that grew after the size check shows up as too
    // large instead of being cut off and parsed.
    const QByteArray bytes = file.read(kMaximumLoadBytes + 1);
    if (bytes.size() > kMaximumLoadBytes) {
        if (error)
            *error = QStringLiteral("larger than %1 bytes").arg(kMaximumLoadBytes);
        return std::nullopt;
    }
    return parse(bytes, error);
}

} // namespace StringsTable
