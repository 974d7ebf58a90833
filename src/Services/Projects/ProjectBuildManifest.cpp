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

// (*ANY) makes "." stop at every Unicode line break, as the tokenizer's line rule expects;
// Unicode properties give \s, \S and \d their Unicode meaning.
const QRegularExpression &gradleTokenPattern()
{
    static const QRegularExpression pattern(
        QStringLiteral(R"((*ANY)(?s:/\*.*?\*/)|//[^\r\n]*|"(?:[^"\\\r\n]|\\.)*"|'(?:[^'\\\r\n]|\\.)*'|[A-Za-z_][A-Za-z0-9_]*|[^\s])"),
        QRegularExpression::UseUnicodePropertiesOption);
    return pattern;
}

const QRegularExpression &goTokenPattern()
{
    static const QRegularExpression pattern(QStringLiteral(R"((*ANY)//.*|"(?:[^"\\]|\\.)*"|\S+)"),
                                            QRegularExpression::UseUnicodePropertiesOption);
    return pattern;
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
            && !value.contains(u"${") && !ManifestText::containsControlCharacter(value);
        if (usable) {
            if (isPath({u"project", u"name"})) {
                name = value;
            } else if (isPath({u"project", u"artifactId"})) {
                artifactID = value;
            } else if (isPath({u"project", u"modules", u"module"}) && !value.contains(u'\\')) {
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
    auto it = gradleTokenPattern().globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        const qsizetype start = match.capturedStart();
        const qsizetype end = match.capturedEnd();
        if (start < previousEnd || end > text.size())
            return std::nullopt;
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
        QStringList tokens;
        auto it = goTokenPattern().globalMatch(line);
        while (it.hasNext()) {
            const QRegularExpressionMatch match = it.next();
            if (match.capturedStart() < 0 || match.capturedEnd() > line.size())
                continue;
            const QString token = match.captured();
            if (token.startsWith(u"//"))
                break;
            tokens.append(token);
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
