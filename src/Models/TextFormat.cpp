/*
 * Checks and fills message templates without a C formatter. `tokenize` is the one place that
 * understands "%" syntax; `argumentTypes` and `format` both work from its tokens, so checking and
 * rendering agree on what a placeholder is. `accepts` compares the types found in a template with
 * those of a caller. Checking stops at the first problem, while rendering carries on and still
 * gives a text.
 */
#include "Models/TextFormat.h"

namespace {

// `position` and `type` have meaning only for a placeholder. Test `valid` before using `position`,
// since an invalid token may hold -1.
struct Token
{
    enum class Kind { literal, placeholder };
    Kind kind = Kind::literal;
    QString text;                // the literal text, or the placeholder as written
    int position = -1;           // 0-based argument index of a placeholder
    bool positional = false;     // written as "%N$..."
    FormatArgumentType type = FormatArgumentType::text;
    bool valid = true;           // false: a "%" sequence that is not a placeholder
};

bool isAsciiDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

// Splits a template into literal runs and placeholders. Malformed "%" sequences become
// invalid literal tokens so that rendering can keep them and checking can reject them.
std::vector<Token> tokenize(const QString &text)
{
    std::vector<Token> tokens;
    QString literal;
    int nextSequential = 0;
    const qsizetype size = text.size();
    // Must run before any other token is pushed, or the literal text collected so far would land
    // behind it.
    auto flushLiteral = [&] {
        if (!literal.isEmpty()) {
            tokens.push_back(Token{Token::Kind::literal, literal});
            literal.clear();
        }
    };
    qsizetype i = 0;
    while (i < size) {
        const QChar c = text.at(i);
        if (c != u'%') {
            literal.append(c);
            ++i;
            continue;
        }
        const qsizetype start = i;
        qsizetype j = i + 1;
        // "%%" joins the current literal run as one "%", so "100%% done" becomes the single token
        // "100% done".
        if (j < size && text.at(j) == u'%') {
            literal.append(u'%');
            i = j + 1;
            continue;
        }
        Token token;
        token.kind = Token::Kind::placeholder;
        // An optional "N$" position.
        qsizetype digitsEnd = j;
        // Four digits at most keep the number small enough for `toInt` and limit the position to
        // 9998. With a fifth digit the "$" is not found, and the sequence ends up invalid.
        while (digitsEnd < size && isAsciiDigit(text.at(digitsEnd)) && digitsEnd - j < 4)
            ++digitsEnd;
        // Without the "$" the digits are not consumed. "%5d" therefore fails at the "5" below, as
        // widths are not supported.
        if (digitsEnd > j && digitsEnd < size && text.at(digitsEnd) == u'$') {
            const int number = text.mid(j, digitsEnd - j).toInt();
            token.positional = true;
            token.position = number - 1;
            // "%0$@" would give index -1. It stays a placeholder token but is marked invalid,
            // which keeps its written text for rendering.
            if (number < 1)
                token.valid = false;
            j = digitsEnd + 1;
        }
        // Conversion: "@", or an integer conversion with an optional length modifier.
        bool recognised = false;
        if (j < size && text.at(j) == u'@') {
            token.type = FormatArgumentType::text;
            recognised = true;
            ++j;
        } else {
            qsizetype k = j;
            // "ll" is tried before "l"; otherwise "%lld" would stop at its second "l" and not be
            // recognised.
            if (k + 1 < size && text.at(k) == u'l' && text.at(k + 1) == u'l')
                k += 2;
            else if (k < size && (text.at(k) == u'l' || text.at(k) == u'q' || text.at(k) == u'z' || text.at(k) == u't'))
                k += 1;
            if (k < size && (text.at(k) == u'd' || text.at(k) == u'i' || text.at(k) == u'u')) {
                token.type = FormatArgumentType::integer;
                recognised = true;
                j = k + 1;
            }
        }
        if (!recognised) {
            // Keep just the "%" and let the following characters read as plain text.
            flushLiteral();
            Token bad{Token::Kind::literal, QStringLiteral("%")};
            bad.valid = false;
            tokens.push_back(bad);
            // Resumes right after the "%", not after what was scanned: "%5d" gives an invalid "%"
            // followed by the literal "5d".
            i = start + 1;
            continue;
        }
        // Only sequential placeholders move the counter, so "%@ %d" gets positions 0 and 1.
        if (!token.positional)
            token.position = nextSequential++;
        token.text = text.mid(start, j - start);
        flushLiteral();
        tokens.push_back(token);
        i = j;
    }
    flushLiteral();
    return tokens;
}

QString typeName(FormatArgumentType type)
{
    return type == FormatArgumentType::integer ? QStringLiteral("count") : QStringLiteral("text");
}

} // namespace

FormatArgumentType typeOf(const FormatArgument &argument)
{
    return std::holds_alternative<qint64>(argument) ? FormatArgumentType::integer : FormatArgumentType::text;
}

namespace TextFormat {

// Collects the types by position first, then looks for gaps. A template without placeholders gives
// an empty list, which differs from the absent result of a malformed one.
std::optional<std::vector<FormatArgumentType>> argumentTypes(const QString &text, QString *error)
{
    auto fail = [&](const QString &reason) -> std::optional<std::vector<FormatArgumentType>> {
        if (error)
            *error = reason;
        return std::nullopt;
    };
    bool sawPositional = false;
    bool sawSequential = false;
    std::vector<std::optional<FormatArgumentType>> wanted;
    for (const Token &token : tokenize(text)) {
        if (!token.valid)
            return fail(QStringLiteral("a \"%\" that starts no known placeholder (write \"%%\" for a percent sign)"));
        if (token.kind != Token::Kind::placeholder)
            continue;
        (token.positional ? sawPositional : sawSequential) = true;
        if (sawPositional && sawSequential)
            return fail(QStringLiteral("positional and sequential placeholders mixed"));
        // Invalid tokens have already returned, so the position is not negative here and the cast
        // keeps its value.
        const auto index = static_cast<std::size_t>(token.position);
        if (wanted.size() <= index)
            wanted.resize(index + 1);
        // Using an argument twice is allowed as long as both places want the same type, as in
        // "%1$@ and %1$@".
        if (wanted[index] && *wanted[index] != token.type)
            return fail(QStringLiteral("argument %1 asked for as both count and text").arg(index + 1));
        wanted[index] = token.type;
    }
    std::vector<FormatArgumentType> types;
    types.reserve(wanted.size());
    for (std::size_t index = 0; index < wanted.size(); ++index) {
        // "%2$@" alone leaves position 0 empty and fails with "argument 1 is never used"; messages
        // count from 1, indexes from 0.
        if (!wanted[index])
            return fail(QStringLiteral("argument %1 is never used").arg(index + 1));
        types.push_back(*wanted[index]);
    }
    return types;
}

bool accepts(const QString &text, const std::vector<FormatArgumentType> &types, QString *error)
{
    const auto found = argumentTypes(text, error);
    // `argumentTypes` has already filled in the reason.
    if (!found)
        return false;
    if (found->size() != types.size()) {
        if (error)
            *error = QStringLiteral("the text uses %1 argument(s), the caller passes %2").arg(found->size()).arg(types.size());
        return false;
    }
    for (std::size_t index = 0; index < types.size(); ++index) {
        if ((*found)[index] != types[index]) {
            if (error)
                *error = QStringLiteral("argument %1 is a %2 in the text but a %3 from the caller")
                             .arg(index + 1)
                             .arg(typeName((*found)[index]), typeName(types[index]));
            return false;
        }
    }
    return true;
}

// Takes each argument by position, so "%2$@: %1$lld" with 5 and "a" gives "a: 5". Argument texts
// are appended after the template is split, so a "%" inside them is never read as a placeholder.
QString format(const QString &text, const QLocale &locale, const std::vector<FormatArgument> &arguments)
{
    QString result;
    result.reserve(text.size() + 16);
    for (const Token &token : tokenize(text)) {
        // The `valid` test must come before the position is used, because an invalid placeholder
        // can carry -1.
        if (token.kind == Token::Kind::literal || !token.valid) {
            result.append(token.text);
            continue;
        }
        const auto index = static_cast<std::size_t>(token.position);
        if (index >= arguments.size())
            continue;
        const FormatArgument &argument = arguments[index];
        // The argument's own type decides, not the token's: a text passed for "%d" is shown as
        // that text, and `std::get` cannot meet the wrong alternative.
        if (const auto *count = std::get_if<qint64>(&argument))
            result.append(locale.toString(*count));
        else
            result.append(std::get<QString>(argument));
    }
    return result;
}

} // namespace TextFormat
