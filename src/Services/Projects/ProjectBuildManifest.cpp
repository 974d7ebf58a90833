#include "Services/Projects/ProjectBuildManifest.h"

#include "Services/Projects/ManifestText.h"

#include <QRegularExpression>
#include <QStringList>
#include <QXmlStreamReader>

#include <algorithm>
#include <array>

namespace {

// Words that make a settings script's member list depend on evaluation.
constexpr std::array<QStringView, 14> kGradleDynamicWords = {
    u"if", u"else", u"when", u"switch", u"for", u"while", u"try", u"apply", u"evaluate",
    u"projectDir", u"setProjectDir", u"includeFlat", u"buildFileName", u"setBuildFileName",
};

constexpr std::array<QStringView, 3> kGoPassedOverDirectives = {u"toolchain", u"godebug", u"replace"};

// White space as the scripts' tokens are separated: the Unicode space separators, horizontal
// and vertical white space (tab, line feed to carriage return, NEL, U+180E, LINE and
// PARAGRAPH SEPARATOR).
bool isTokenSpace(char32_t c)
{
    switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x180E: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200A;
    }
}

// The length in UTF-16 units of the code point at `i` (a surrogate pair counts as one).
qsizetype codePointLength(QStringView text, qsizetype i)
{
    return (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) ? 2 : 1;
}

bool isAsciiLetter(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_';
}

// The end of a quoted string starting at `start`, absent when it is not closed on its line.
// A backslash takes the next character whatever it is, except a line break.
std::optional<qsizetype> quotedEnd(QStringView text, qsizetype start, bool stopsAtLineBreak)
{
    const QChar quote = text[start];
    qsizetype i = start + 1;
    while (i < text.size()) {
        const QChar c = text[i];
        if (c == quote)
            return i + 1;
        if (c == u'\\') {
            if (i + 1 >= text.size() || (stopsAtLineBreak && ManifestText::isLineBreak(text[i + 1].unicode())))
                return std::nullopt;
            i += 1 + codePointLength(text, i + 1);
            continue;
        }
        if (stopsAtLineBreak && (c == u'\r' || c == u'\n'))
            return std::nullopt;
        ++i;
    }
    return std::nullopt;
}

// The tokens of a Gradle script, in order, with comments: a block comment, a line comment
// (to the next CR or LF), a one-line string in either quote, an ASCII identifier, or any one
// other character that is not white space. Hand-written and linear: a backtracking pattern
// gave up inside long strings and its silence read as the end of the script.
std::vector<std::pair<qsizetype, qsizetype>> gradleTokenRanges(QStringView text)
{
    std::vector<std::pair<qsizetype, qsizetype>> ranges;
    const qsizetype size = text.size();
    // Where the next "*/" at or after a position lies; searched once per comment, never again
    // from the same place, so a run of "/*" with no end stays linear.
    qsizetype noCloseFrom = size + 1;
    qsizetype i = 0;
    while (i < size) {
        const QChar c = text[i];
        const qsizetype length = codePointLength(text, i);
        if (length == 1 && isTokenSpace(c.unicode())) {
            ++i;
            continue;
        }
        if (length == 2 && isTokenSpace(QChar::surrogateToUcs4(c, text[i + 1]))) {
            i += 2;
            continue;
        }
        qsizetype end = i + length;
        if (c == u'/' && i + 1 < size && text[i + 1] == u'*') {
            const qsizetype close = i + 2 < noCloseFrom ? text.indexOf(u"*/", i + 2) : -1;
            if (close >= 0)
                end = close + 2;
            else
                noCloseFrom = i + 2;
        } else if (c == u'/' && i + 1 < size && text[i + 1] == u'/') {
            end = i + 2;
            while (end < size && text[end] != u'\r' && text[end] != u'\n')
                ++end;
        } else if (c == u'"' || c == u'\'') {
            if (const auto close = quotedEnd(text, i, true))
                end = *close;
        } else if (isAsciiLetter(c)) {
            while (end < size && (isAsciiLetter(text[end]) || (text[end] >= u'0' && text[end] <= u'9')))
                ++end;
        }
        ranges.emplace_back(i, end);
        i = end;
    }
    return ranges;
}

// The tokens of one go.work line: a comment to the end of the line, a double-quoted string
// with backslash escapes, or a run of characters that are not white space.
QStringList goLineTokens(QStringView line)
{
    QStringList tokens;
    const qsizetype size = line.size();
    auto isSpaceAt = [&](qsizetype i) {
        const qsizetype length = codePointLength(line, i);
        return isTokenSpace(length == 2 ? QChar::surrogateToUcs4(line[i], line[i + 1]) : line[i].unicode());
    };
    qsizetype i = 0;
    while (i < size) {
        if (isSpaceAt(i)) {
            i += codePointLength(line, i);
            continue;
        }
        qsizetype end = -1;
        if (line[i] == u'/' && i + 1 < size && line[i + 1] == u'/') {
            end = size;
        } else if (line[i] == u'"') {
            if (const auto close = quotedEnd(line, i, false))
                end = *close;
        }
        if (end < 0) {
            end = i;
            while (end < size && !isSpaceAt(end))
                end += codePointLength(line, end);
        }
        tokens.append(line.mid(i, end - i).toString());
        i = end;
    }
    return tokens;
}

const QRegularExpression &goVersionPattern()
{
    static const QRegularExpression pattern(QStringLiteral(R"(^\d+\.\d+(?:\.\d+)?$)"),
                                            QRegularExpression::UseUnicodePropertiesOption);
    return pattern;
}

bool isGradlePathCharacter(char32_t c)
{
    if (c == U'_' || c == U'-' || c == U'.')
        return true;
    switch (QChar::category(c)) {
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier:
    case QChar::Letter_Other:
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
    case QChar::Number_DecimalDigit:
    case QChar::Number_Letter:
    case QChar::Number_Other:
        return true;
    default:
        return false;
    }
}

// One Gradle project path (":core:data") to a member folder ("core/data").
std::optional<std::string> gradleModulePath(QString content)
{
    if (content.startsWith(u':'))
        content.remove(0, 1);
    const QStringList parts = content.split(u':', Qt::KeepEmptyParts);
    for (const QString &part : parts) {
        if (part.isEmpty() || part == u"." || part == u"..")
            return std::nullopt;
        for (char32_t c : part.toUcs4()) {
            if (!isGradlePathCharacter(c))
                return std::nullopt;
        }
    }
    return parts.join(u'/').toStdString();
}

// A relative member path folded to "a/b": empty and "." parts dropped. Absent when it is
// absolute, leaves no part or climbs with "..": a member never lies outside the manifest's
// folder.
std::optional<std::string> memberPath(const QString &value, bool dropTrailingPomFile)
{
    if (value.startsWith(u'/'))
        return std::nullopt;
    QStringList parts;
    for (const QString &part : value.split(u'/', Qt::SkipEmptyParts)) {
        if (part != u".")
            parts.append(part);
    }
    if (dropTrailingPomFile && !parts.isEmpty() && parts.last() == u"pom.xml")
        parts.removeLast();
    if (parts.isEmpty() || parts.contains(u".."))
        return std::nullopt;
    return parts.join(u'/').toStdString();
}

// The delegate of one Maven parse: it keeps the path of open elements and takes the
// project's name, artifact id and modules only at their exact places.
class MavenProjectParser
{
public:
    void didStartElement(const QString &localName)
    {
        if (!elementHasChildren.empty())
            elementHasChildren.back() = true;
        elements.push_back(localName);
        elementHasChildren.push_back(false);
        if (isPath({u"project"}))
            isProject = true;
        else if (isPath({u"project", u"modules"}) && !modules)
            modules = std::set<std::string>();
        content.clear();
    }

    void foundCharacters(QStringView text) { content.append(text); }

    void didEndElement()
    {
        const QString value = ManifestText::trimmed(content);
        const bool usable = !elementHasChildren.empty() && !elementHasChildren.back() && !value.isEmpty()
            && !value.contains(u"${");
        if (usable) {
            if (isPath({u"project", u"name"})) {
                if (ManifestText::isShowableName(value))
                    name = value;
            } else if (isPath({u"project", u"artifactId"})) {
                if (ManifestText::isShowableName(value))
                    artifactID = value;
            } else if (isPath({u"project", u"modules", u"module"}) && !value.contains(u'\\')
                       && !ManifestText::containsControlCharacter(value)) {
                if (auto path = memberPath(value, true); path && modules)
                    modules->insert(*path);
            }
        }
        if (!elements.empty()) {
            elements.pop_back();
            elementHasChildren.pop_back();
        }
        content.clear();
    }

    std::vector<QString> elements;
    std::vector<bool> elementHasChildren;
    QString content;
    bool isProject = false;
    std::optional<QString> name;
    std::optional<QString> artifactID;
    std::optional<std::set<std::string>> modules;

private:
    bool isPath(std::initializer_list<QStringView> path) const
    {
        if (elements.size() != path.size())
            return false;
        size_t i = 0;
        for (QStringView part : path) {
            if (elements[i++] != part)
                return false;
        }
        return true;
    }
};

} // namespace

std::optional<QString> ProjectBuildManifest::literal(QStringView token)
{
    if (token.size() < 2)
        return std::nullopt;
    const QChar quote = token.front();
    if ((quote != u'"' && quote != u'\'') || token.back() != quote)
        return std::nullopt;
    const QStringView content = token.mid(1, token.size() - 2);
    if (content.contains(u'$') || content.contains(u'\\'))
        return std::nullopt;
    return content.toString();
}

std::optional<std::vector<ProjectBuildManifest::GradleToken>> ProjectBuildManifest::gradleTokens(const QString &text)
{
    // Multi-line strings are not read.
    if (text.contains(u"\"\"\"") || text.contains(u"'''"))
        return std::nullopt;
    std::vector<GradleToken> tokens;
    qsizetype previousEnd = 0;
    for (const auto &[start, end] : gradleTokenRanges(text)) {
        const QStringView value = QStringView(text).mid(start, end - start);
        if (value.startsWith(u"//") || value.startsWith(u"/*"))
            continue;
        // A lone "/" is a division or an unterminated block comment; a lone quote an
        // unterminated string. Either way the script is beyond the static forms.
        if (value == u"/" || value == u"\"" || value == u"'")
            return std::nullopt;
        const bool startsLine = ManifestText::containsLineBreak(QStringView(text).mid(previousEnd, start - previousEnd));
        tokens.push_back({value.toString(), startsLine});
        previousEnd = end;
    }
    return tokens;
}

std::optional<std::set<std::string>> ProjectBuildManifest::readGradleInclude(const std::vector<GradleToken> &tokens,
                                                                             size_t &index, bool allowsBareInclude)
{
    const size_t count = tokens.size();
    size_t p = index;
    if (p >= count)
        return std::nullopt;
    const bool parenthesised = tokens[p].value == u"(";
    if (parenthesised)
        ++p;
    else if (!allowsBareInclude || tokens[p].startsLine)
        return std::nullopt;

    std::set<std::string> paths;
    size_t read = 0;
    bool closed = false;
    while (p < count && !closed) {
        if (parenthesised && read > 0 && tokens[p].value == u")") {
            ++p;
            break;
        }
        const auto content = literal(tokens[p].value);
        if (!content)
            return std::nullopt;
        const auto path = gradleModulePath(*content);
        if (!path)
            return std::nullopt;
        paths.insert(*path);
        ++read;
        ++p;
        if (p >= count) {
            if (parenthesised)
                return std::nullopt;
            break;
        }
        if (tokens[p].value == u",") {
            ++p;
            if (p >= count) {
                if (parenthesised)
                    return std::nullopt;
                break;
            }
            continue;
        }
        if (parenthesised) {
            if (tokens[p].value != u")")
                return std::nullopt;
            ++p;
        }
        closed = true;
    }
    if (read == 0)
        return std::nullopt;
    if (p < count && !tokens[p].startsLine && tokens[p].value != u";")
        return std::nullopt;
    index = p;
    return paths;
}

std::optional<ProjectBuildManifest> ProjectBuildManifest::gradle(const QByteArray &bytes, bool allowsBareInclude)
{
    const auto text = ManifestText::decodeUtf8(bytes);
    if (!text)
        return std::nullopt;
    const auto maybeTokens = gradleTokens(*text);
    if (!maybeTokens)
        return std::nullopt;
    const std::vector<GradleToken> &tokens = *maybeTokens;
    const size_t count = tokens.size();

    bool membersKnown = true;
    for (const GradleToken &token : tokens) {
        for (QStringView word : kGradleDynamicWords) {
            if (token.value == word)
                membersKnown = false;
        }
    }

    int depth = 0;
    std::set<std::string> modules;
    std::optional<QString> name;
    size_t i = 0;
    while (i < count) {
        const QString &value = tokens[i].value;
        if (value == u"{") {
            ++depth;
        } else if (value == u"}") {
            if (--depth < 0)
                return std::nullopt;
        }
        const bool startsStatement = i == 0 || tokens[i].startsLine || tokens[i - 1].value == u";";

        if (depth == 0 && startsStatement && value == u"rootProject" && i + 4 < count && tokens[i + 1].value == u"."
            && tokens[i + 2].value == u"name" && tokens[i + 3].value == u"=") {
            const size_t next = i + 5;
            if (next >= count || tokens[next].startsLine || tokens[next].value == u";")
                name = literal(tokens[i + 4].value);
            else
                name.reset(); // an expression: the name is whatever it evaluates to
        }

        if (membersKnown && value == u"include") {
            if (depth != 0 || !startsStatement)
                return ProjectBuildManifest{name, std::nullopt};
            size_t position = i + 1;
            const auto paths = readGradleInclude(tokens, position, allowsBareInclude);
            if (!paths)
                return ProjectBuildManifest{name, std::nullopt};
            modules.insert(paths->begin(), paths->end());
            if (position >= count)
                return ProjectBuildManifest{name, modules};
            i = position;
            continue;
        }
        ++i;
    }
    if (depth != 0)
        return std::nullopt;
    return ProjectBuildManifest{name, membersKnown ? std::optional(modules) : std::nullopt};
}

std::optional<ProjectBuildManifest> ProjectBuildManifest::maven(const QByteArray &bytes)
{
    const auto text = ManifestText::decodeUtf8(bytes);
    if (!text || text->contains(u"<!DOCTYPE") || text->contains(u"<!ENTITY"))
        return std::nullopt;

    MavenProjectParser parser;
    QXmlStreamReader reader(bytes);
    reader.setNamespaceProcessing(true);
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement:
            parser.didStartElement(reader.name().toString());
            break;
        case QXmlStreamReader::Characters:
            parser.foundCharacters(reader.text());
            break;
        case QXmlStreamReader::EndElement:
            parser.didEndElement();
            break;
        case QXmlStreamReader::EntityReference:
        case QXmlStreamReader::DTD:
            // Nothing outside the document may feed its values.
            return std::nullopt;
        default:
            break;
        }
    }
    if (reader.hasError() || !parser.isProject)
        return std::nullopt;
    return ProjectBuildManifest{parser.name ? parser.name : parser.artifactID, parser.modules};
}

std::optional<std::set<std::string>> ProjectBuildManifest::goWorkspaceMembers(const QByteArray &bytes)
{
    const auto text = ManifestText::decodeUtf8(bytes);
    if (!text)
        return std::nullopt;

    enum class Block { none, use, replace };
    bool sawGo = false;
    Block block = Block::none;
    std::set<std::string> members;

    // false: the file is unreadable.
    auto addMember = [&members](const QString &token) {
        QString path = token;
        if (token.startsWith(u'"')) {
            const auto content = literal(token);
            if (!content)
                return false;
            path = *content;
        }
        if (path.isEmpty() || path.contains(u'"') || path.contains(u'\\'))
            return false;
        // Absolute and climbing members are passed over: a workspace never claims a
        // folder outside its own.
        if (auto member = memberPath(path, false))
            members.insert(*member);
        return true;
    };

    QStringList lines;
    {
        qsizetype lineStart = 0;
        for (qsizetype i = 0; i < text->size(); ++i) {
            if (ManifestText::isLineBreak(text->at(i).unicode())) {
                lines.append(text->mid(lineStart, i - lineStart));
                lineStart = i + 1;
            }
        }
        lines.append(text->mid(lineStart));
    }

    for (const QString &line : lines) {
        QStringList tokens = goLineTokens(line);
        // A comment and everything after it is dropped.
        for (qsizetype t = 0; t < tokens.size(); ++t) {
            if (tokens[t].startsWith(u"//")) {
                tokens.resize(t);
                break;
            }
        }
        if (tokens.isEmpty())
            continue;

        if (block != Block::none) {
            if (tokens.size() == 1 && tokens[0] == u")") {
                block = Block::none;
                continue;
            }
            if (block == Block::replace)
                continue;
            if (tokens.size() != 1 || !addMember(tokens[0]))
                return std::nullopt;
            continue;
        }

        const QString &directive = tokens[0];
        if (tokens.size() == 2 && tokens[1] == u"(" && (directive == u"use" || directive == u"replace")) {
            block = directive == u"use" ? Block::use : Block::replace;
        } else if (directive == u"go") {
            if (tokens.size() != 2 || sawGo || !goVersionPattern().match(tokens[1]).hasMatch())
                return std::nullopt;
            sawGo = true;
        } else if (std::find(kGoPassedOverDirectives.begin(), kGoPassedOverDirectives.end(), QStringView(directive))
                   != kGoPassedOverDirectives.end()) {
            continue;
        } else if (directive == u"use" && tokens.size() == 2) {
            if (!addMember(tokens[1]))
                return std::nullopt;
        } else {
            return std::nullopt;
        }
    }
    if (!sawGo || block != Block::none)
        return std::nullopt;
    return members;
}
