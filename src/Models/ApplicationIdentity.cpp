/*
 * Decides whether a text has the shape of a bundle identifier and reduces identifiers, script
 * namespaces and display names to the forms in which they are compared. The shape test exists
 * twice: pure ASCII bytes are scanned in place, and other text goes through the Unicode version,
 * both ending in the same database-name check. The canonical forms build on one trimming and
 * lower-casing step, and the choice of a root identifier uses it too, so spelling differences in
 * case or outer white space do not count. The hash covers the same fields as equality.
 */
#include "Models/ApplicationIdentity.h"

#include <QChar>
#include <QHashFunctions>
#include <QList>
#include <QStringList>

#include <array>
#include <type_traits>

namespace {

constexpr int kMinimumPieces = 2;
constexpr int kMaximumPieces = 32;

// Matched at the end of the last piece, so "com.example.store-wal" is refused, and so is any last
// piece ending in "sqlite". Entries must be lower-case ASCII, because the piece is lower-cased
// before the comparison.
constexpr std::array<std::string_view, 6> kDatabaseSuffixes{"-wal", "-shm", "-journal", "sqlite", "sqlite-wal", "sqlite-shm"};
// These must equal the whole last piece: "com.example.store" is refused, but
// "com.example.bookstore" passes.
constexpr std::array<std::string_view, 4> kDatabaseNames{"store", "sqlite", "db", "database"};

// Judges the last piece, already lower-cased, by its ASCII-only database names.
template<typename Piece>
bool lastPieceNamesDatabase(const Piece &piece)
{
    const auto endsWith = [&](std::string_view suffix) {
        if (static_cast<std::size_t>(piece.size()) < suffix.size())
            return false;
        const auto offset = piece.size() - suffix.size();
        for (std::size_t i = 0; i < suffix.size(); ++i) {
            char32_t c = 0;
            // A QStringView yields UTF-16 units and a string_view yields bytes; both are widened
            // to char32_t so that one comparison serves both. The unsigned cast keeps a char from
            // being sign-extended.
            if constexpr (std::is_same_v<Piece, QStringView>)
                c = piece[static_cast<qsizetype>(offset + i)].unicode();
            else
                c = static_cast<unsigned char>(piece[offset + i]);
            if (c != static_cast<unsigned char>(suffix[i]))
                return false;
        }
        return true;
    };
    for (const std::string_view suffix : kDatabaseSuffixes) {
        if (endsWith(suffix))
            return true;
    }
    for (const std::string_view name : kDatabaseNames) {
        if (static_cast<std::size_t>(piece.size()) == name.size() && endsWith(name))
            return true;
    }
    return false;
}

bool isAsciiSpace(char c)
{
    // The range runs from tab to carriage return. These are the ASCII characters that
    // QChar::isSpace accepts, so both overloads trim ASCII text alike.
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool isAsciiIdentifierCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

} // namespace

bool ApplicationIdentity::looksLikeBundleIdentifier(QStringView text)
{
    const QString folded = text.trimmed().toString().toLower();
    int pieces = 0;
    QStringView lastPiece;
    qsizetype start = 0;
    // The bound includes the size itself, so a text ending in a dot yields one last empty piece
    // and the loop then stops. Empty pieces are neither counted nor refused: "com..example" has
    // two pieces, and in "com.example." the last piece is still "example".
    while (start <= folded.size()) {
        qsizetype end = folded.indexOf(u'.', start);
        if (end < 0)
            end = folded.size();
        const QStringView piece = QStringView(folded).mid(start, end - start);
        if (!piece.isEmpty()) {
            if (++pieces > kMaximumPieces)
                return false;
            // A combining mark belongs to the character before it, as one user-perceived
            // character; on its own at the start of a piece it is not a letter.
            bool previousAccepted = false;
            // Walks code points rather than UTF-16 units, so a letter stored as a surrogate pair
            // is judged as one letter.
            for (const uint codePoint : piece.toUcs4()) {
                const QChar::Category category = QChar::category(codePoint);
                const bool isMark = category == QChar::Mark_NonSpacing || category == QChar::Mark_SpacingCombining
                    || category == QChar::Mark_Enclosing;
                const bool accepted = QChar::isLetterOrNumber(codePoint) || codePoint == u'-' || codePoint == u'_'
                    || (isMark && previousAccepted);
                if (!accepted)
                    return false;
                previousAccepted = true;
            }
            lastPiece = piece;
        }
        start = end + 1;
    }
    if (pieces < kMinimumPieces)
        return false;
    return !lastPieceNamesDatabase(lastPiece);
}

bool ApplicationIdentity::looksLikeBundleIdentifier(std::string_view utf8)
{
    // A single non-ASCII byte sends the whole text to the Unicode test. The temporary string lives
    // until that call has returned, so the view into it stays valid. Malformed UTF-8 decodes to
    // U+FFFD, which is no letter and is therefore refused.
    for (const char c : utf8) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return looksLikeBundleIdentifier(QStringView(QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()))));
    }
    while (!utf8.empty() && isAsciiSpace(utf8.front()))
        utf8.remove_prefix(1);
    while (!utf8.empty() && isAsciiSpace(utf8.back()))
        utf8.remove_suffix(1);

    // A fixed buffer spares an allocation per name. It must stay longer than the longest database
    // suffix, because a longer piece is judged by its last 256 bytes alone.
    char lastPiece[256];
    std::size_t lastPieceSize = 0;
    bool lastPieceTooLong = false;
    int pieces = 0;
    std::size_t start = 0;
    while (start <= utf8.size()) {
        std::size_t end = utf8.find('.', start);
        if (end == std::string_view::npos)
            end = utf8.size();
        const std::string_view piece = utf8.substr(start, end - start);
        if (!piece.empty()) {
            if (++pieces > kMaximumPieces)
                return false;
            for (const char c : piece) {
                if (!isAsciiIdentifierCharacter(c))
                    return false;
            }
            // Reset for each non-empty piece, so after the loop the buffer, its length and this
            // flag describe the last one.
            lastPieceTooLong = piece.size() > sizeof lastPiece;
            lastPieceSize = 0;
            // Only the tail matters for the database names; keep the last bytes lower-cased.
            const std::string_view tail = lastPieceTooLong ? piece.substr(piece.size() - sizeof lastPiece) : piece;
            for (const char c : tail)
                lastPiece[lastPieceSize++] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        }
        start = end + 1;
    }
    if (pieces < kMinimumPieces)
        return false;
    const std::string_view last(lastPiece, lastPieceSize);
    // A tail cut from a longer piece can match a suffix but never a whole database name.
    if (lastPieceTooLong) {
        for (const std::string_view suffix : kDatabaseSuffixes) {
            if (last.ends_with(suffix))
                return false;
        }
        return true;
    }
    return !lastPieceNamesDatabase(last);
}

namespace {

// The trimming set: space separators, tab, U+000A..U+000D, U+0085, U+2028, U+2029. Every
// character with the White_Space property falls in it too, so one test serves the split.
bool isWhiteSpaceOrNewline(char32_t c)
{
    return QChar::isSpace(c);
}

QStringView trimmedView(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    // Every white-space character lies in the Basic Multilingual Plane: a surrogate is never one.
    while (begin < end && isWhiteSpaceOrNewline(text[begin].unicode()))
        ++begin;
    while (end > begin && isWhiteSpaceOrNewline(text[end - 1].unicode()))
        --end;
    return text.mid(begin, end - begin);
}

bool isTeamPrefixCharacter(char32_t c)
{
    // Capital letters are not accepted, so the component has to be lower-cased first, as
    // canonicalScriptNamespace does.
    return (c >= u'a' && c <= u'z') || QChar::isNumber(c);
}

// Ten characters, each a letter "a" to "z" or a numeric character. A combining mark or any
// other character fails, so counting code points counts the user-perceived characters here.
bool isTeamPrefix(const QString &component)
{
    const QList<uint> codePoints = component.toUcs4();
    if (codePoints.size() != 10)
        return false;
    for (const uint c : codePoints) {
        if (!isTeamPrefixCharacter(c))
            return false;
    }
    return true;
}

} // namespace

QString ApplicationIdentity::normalizedBundleIdentifier(QStringView text)
{
    return trimmedView(text).toString().toLower();
}

QString ApplicationIdentity::canonicalScriptNamespace(QStringView text)
{
    const QString normalized = normalizedBundleIdentifier(text);
    QStringList components = normalized.split(u'.', Qt::SkipEmptyParts);
    // A lone component is returned as it is, even when it has the form of a team prefix or reads
    // "groups". The steps below can then rely on at least one component remaining after the prefix
    // is removed.
    if (components.size() <= 1)
        return components.isEmpty() ? QString() : components.front();
    // The prefix must go first, since only then does "groups" stand in front:
    // "AB12CD34EF.Groups.com.example" becomes "group.com.example".
    if (isTeamPrefix(components.front()))
        components.removeFirst();
    if (components.front() == u"groups")
        components.front() = QStringLiteral("group");
    return components.join(u'.');
}

QString ApplicationIdentity::canonicalDisplayName(QStringView text)
{
    const QString lowered = trimmedView(text).toString().toLower();
    QString result;
    result.reserve(lowered.size());
    bool pendingSeparator = false;
    for (const QChar c : lowered) {
        if (isWhiteSpaceOrNewline(c.unicode())) {
            // The space is only remembered here and written before the next visible character, so
            // a run of white space gives one space and none is left at the end: "Foo \t Bar"
            // becomes "foo bar".
            pendingSeparator = !result.isEmpty();
            continue;
        }
        if (pendingSeparator) {
            result.append(u' ');
            pendingSeparator = false;
        }
        result.append(c);
    }
    return result;
}

std::optional<QString> ApplicationIdentity::resolvedRootBundleIdentifier(const std::optional<QString> &discovered,
                                                                         const std::optional<QString> &signedIdentifier,
                                                                         const std::optional<QString> &override)
{
    const auto normalized = [](const std::optional<QString> &value) -> std::optional<QString> {
        if (!value)
            return std::nullopt;
        return normalizedBundleIdentifier(*value);
    };
    const std::optional<QString> discoveredValue = normalized(discovered);
    const std::optional<QString> overrideValue = normalized(override);
    std::optional<QString> result;
    // An override that differs from the discovered identifier leaves the result empty; neither the
    // discovered value nor the signature takes its place. With "com.example.a" discovered and
    // "com.example.b" as override, the answer is none, while " COM.example.A " as override agrees
    // and gives "com.example.a".
    if (overrideValue) {
        if (!discoveredValue || *discoveredValue == *overrideValue)
            result = overrideValue;
    } else if (discoveredValue) {
        result = discoveredValue;
    } else {
        result = normalized(signedIdentifier);
    }
    // A value of nothing but white space counts as present in the choice above and becomes none
    // here. A blank discovered identifier therefore does not fall back to the signature.
    if (result && result->isEmpty())
        return std::nullopt;
    return result;
}

std::size_t std::hash<ApplicationIdentity>::operator()(const ApplicationIdentity &identity) const noexcept
{
    // Sets are ordered, so two identities filled in another order hash alike.
    std::size_t seed = qHash(identity.rootBundleIdentifier);
    const auto mix = [&seed](const QString &value) { seed = qHashMulti(seed, value); };
    for (const auto *set : {&identity.bundleIdentifiers, &identity.applicationIdentifiers, &identity.applicationGroups,
                            &identity.displayNames}) {
        // Mixing in each size marks where one set ends, so moving a value from one set to the next
        // changes the sequence that is hashed.
        seed = qHashMulti(seed, set->size());
        for (const QString &value : *set)
            mix(value);
    }
    // The presence flag keeps an absent team apart from an empty one, as equality does.
    seed = qHashMulti(seed, identity.teamIdentifier.has_value(), identity.teamIdentifier.value_or(QString()));
    return seed;
}
