/*
 * Decides which folder a build artifact belongs to and what title that folder gets. `owner` picks
 * a starting folder, and `workspaceRoot` climbs from there, as long as the workspace manifests
 * above list the project, to the folder that counts as its root. The climb works on facts that
 * `readMetadata` gathers from a folder's manifests; `metadata` keeps them, so a folder is read
 * once per resolver and later changes on disk go unnoticed. Member lists come as exact relative
 * paths or, for JavaScript, as globs compiled by `WorkspacePattern::make`. A workspace whose list
 * can't be understood is kept with no members, which stops the climb instead of letting it pass.
 */
#include "Services/Projects/ProjectWorkspaceResolver.h"

#include "Models/DisplayText.h"
#include "Platform/BoundedFileReader.h"
#include "Platform/FileStat.h"
#include "Services/Shared/CleanupScanRules.h"
#include "Services/Projects/ManifestText.h"
#include "Services/Projects/ProjectBuildManifest.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

namespace {

// Counted in UTF-8 bytes after a leading "!" is removed. A longer glob is refused, not cut, and
// the limit also bounds the work of `matchesPart`.
constexpr qsizetype kGlobByteLimit = 1024;

std::string parentPath(const std::string &path)
{
    return FileURL::fromPath(path).deletingLastPathComponent().standardized().path();
}

// The project's title, in the display form every name from disk takes.
QString lastComponentName(const std::string &path)
{
    return DisplayText::fromBytes(FileURL::fromPath(path).lastPathComponent());
}

// `child` relative to `ancestor`; the child lies strictly below it.
std::string relativePath(const std::string &child, const std::string &ancestor)
{
    // The root folder already ends in its slash, so only one character is skipped there: "/a"
    // under "/" gives "a". Otherwise the separator counts too: "/r/a/b" under "/r" skips 3 and
    // gives "a/b". Equal paths give an empty string.
    const size_t skip = ancestor == "/" ? 1 : ancestor.size() + 1;
    return child.size() > skip ? child.substr(skip) : std::string();
}

// All or nothing: a single element that is not a string voids the list. An empty array is a valid,
// empty list, which callers tell apart from no value.
std::optional<QStringList> stringArray(const QJsonValue &value)
{
    if (!value.isArray())
        return std::nullopt;
    QStringList strings;
    for (const QJsonValue &element : value.toArray()) {
        if (!element.isString())
            return std::nullopt;
        strings.append(element.toString());
    }
    return strings;
}

bool isWhiteSpace(QChar c)
{
    return c.isSpace();
}

} // namespace

// Manifest reads

std::optional<QByteArray> ProjectWorkspaceResolver::readManifest(const FileURL &url)
{
    return BoundedFileReader::readRegularFile(url.path(), kManifestByteLimit);
}

// Any kind of entry counts, so a ".git" folder and the ".git" file of a linked worktree both mark
// a repository root.
bool ProjectWorkspaceResolver::pathExists(const FileURL &url)
{
    return FileStatReader::statPath(url.path()).has_value();
}

bool ProjectWorkspaceResolver::isRegularFile(const FileURL &url)
{
    const auto st = FileStatReader::statPath(url.path());
    return st && st->isRegularFile();
}

// pnpm-workspace.yaml

QString ProjectWorkspaceResolver::withoutYAMLComment(const QString &line)
{
    // A "#" opens a comment only outside quotes and at the line start or after white space: "- a#b
    // # c" becomes "- a#b ". An unclosed quote keeps the rest of the line, and `yamlPattern` then
    // refuses an item holding such a stray quote.
    QChar quote;
    bool quoted = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        if (quoted) {
            if (c == quote)
                quoted = false;
        } else if (c == u'\'' || c == u'"') {
            quote = c;
            quoted = true;
        } else if (c == u'#' && (i == 0 || isWhiteSpace(line[i - 1]))) {
            return line.left(i);
        }
    }
    return line;
}

// Reads one scalar of the list. No value means the scalar is outside the supported subset, and
// `pnpmPackages` then gives up the whole list, since a partial one could attribute projects
// wrongly.
std::optional<QString> ProjectWorkspaceResolver::yamlPattern(const QString &text)
{
    const QString value = ManifestText::trimmedSpacesAndTabs(text);
    if (value.isEmpty())
        return std::nullopt;
    const QChar first = value.front();
    if (first == u'\'' || first == u'"') {
        if (value.size() < 2 || value.back() != first)
            return std::nullopt;
        const QString inner = value.mid(1, value.size() - 2);
        // The same quote inside would be an escape such as '' or \", which is not decoded here.
        // Other backslash escapes pass through and are refused later by `WorkspacePattern::make`.
        if (inner.contains(first))
            return std::nullopt;
        return inner;
    }
    // YAML gives these a meaning of their own (tags, anchors, block scalars, null, alias).
    if (QStringView(u"!&|>~*").contains(first))
        return std::nullopt;
    if (value.contains(u':') || value.contains(u'\'') || value.contains(u'"'))
        return std::nullopt;
    return value;
}

// Returns the globs under the top-level "packages" key, from a one-line [a, b] list or from "- "
// items. No value means the file can't be read with certainty; an empty list means the key is
// there without entries.
std::optional<QStringList> ProjectWorkspaceResolver::pnpmPackages(const QByteArray &bytes)
{
    const auto text = ManifestText::decodeUtf8(bytes);
    if (!text)
        return std::nullopt;

    QStringList lines;
    qsizetype lineStart = 0;
    // Runs one step past the last character so that a final line without a line break is collected
    // too.
    for (qsizetype i = 0; i <= text->size(); ++i) {
        if (i == text->size() || ManifestText::isLineBreak(text->at(i).unicode())) {
            const QString line = withoutYAMLComment(text->mid(lineStart, i - lineStart));
            // Dropping blank lines here is what lets the item loop below call `line.front()`
            // without a check.
            if (!ManifestText::trimmedSpacesAndTabs(line).isEmpty())
                lines.append(line);
            lineStart = i + 1;
        }
    }

    // Documents, directives and includes are beyond the subset read here.
    qsizetype packagesLine = -1;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString &line = lines[i];
        const QString trimmed = ManifestText::trimmedSpacesAndTabs(line);
        if (trimmed == u"---" || trimmed == u"..." || line.startsWith(u'%') || line.startsWith(u"include:"))
            return std::nullopt;
        // Matched at column zero only, so a nested key of the same name is ignored. A second
        // top-level one makes the list ambiguous and voids it.
        if (line.startsWith(u"packages:")) {
            if (packagesLine >= 0)
                return std::nullopt;
            packagesLine = i;
        }
    }
    if (packagesLine < 0)
        return std::nullopt;

    // 9 is the length of "packages:". What follows it on the line decides between the bracketed
    // form and the item form.
    const QString rest = ManifestText::trimmedSpacesAndTabs(QStringView(lines[packagesLine]).mid(9));
    QStringList globs;
    if (!rest.isEmpty()) {
        if (rest.size() < 2 || !rest.startsWith(u'[') || !rest.endsWith(u']'))
            return std::nullopt;
        QString inner = ManifestText::trimmedSpacesAndTabs(QStringView(rest).mid(1, rest.size() - 2));
        if (inner.isEmpty())
            return globs;
        // One trailing comma is allowed, as in [a, b,]. Any other empty entry, as in [a,,b],
        // reaches `yamlPattern` empty and voids the list.
        if (inner.endsWith(u','))
            inner.chop(1);
        // The split ignores quotes, so 'a,b' falls into two halves with unbalanced quotes.
        // `yamlPattern` refuses them, and the list is voided rather than misread.
        for (const QString &part : inner.split(u',', Qt::KeepEmptyParts)) {
            const auto glob = yamlPattern(part);
            if (!glob)
                return std::nullopt;
            globs.append(*glob);
        }
        return globs;
    }

    std::optional<qsizetype> indentation;
    for (qsizetype i = packagesLine + 1; i < lines.size(); ++i) {
        const QString &line = lines[i];
        const QString trimmed = ManifestText::trimmedSpacesAndTabs(line);
        if (trimmed.startsWith(u"- ")) {
            qsizetype spaces = 0;
            while (spaces < line.size() && line[spaces] == u' ')
                ++spaces;
            // The first item sets the indentation, zero included. An item at another depth may
            // belong to a nested structure, so it voids the list.
            if (!indentation)
                indentation = spaces;
            else if (*indentation != spaces)
                return std::nullopt;
            const auto glob = yamlPattern(trimmed.mid(2));
            if (!glob)
                return std::nullopt;
            globs.append(*glob);
            continue;
        }
        // An indented line that is not an item continues something this reader does not follow.
        if (isWhiteSpace(line.front()))
            return std::nullopt;
        break; // the next top-level key
    }
    return globs;
}

// Globs

std::optional<ProjectWorkspaceResolver::WorkspacePattern> ProjectWorkspaceResolver::WorkspacePattern::make(const QString &glob)
{
    WorkspacePattern pattern;
    QString rest = glob;
    if (rest.startsWith(u'!')) {
        pattern.excludes = true;
        rest.remove(0, 1);
    }
    if (rest.startsWith(u'/') || rest.startsWith(u'!') || rest.toUtf8().size() > kGlobByteLimit)
        return std::nullopt;
    for (QChar c : rest) {
        // `matchesPart` knows only "*" and "?". Classes, braces, groups and escapes would be
        // compared as literal characters and give wrong answers, so they are refused.
        if (QStringView(u"[]{}()\\").contains(c))
            return std::nullopt;
    }
    if (ManifestText::containsControlCharacter(rest))
        return std::nullopt;

    QStringList parts;
    for (const QString &part : rest.split(u'/', Qt::SkipEmptyParts)) {
        if (part != u".")
            parts.append(part);
    }
    // Members lie strictly below the workspace folder, so a glob that climbs with ".." or has no
    // parts left, such as ".", is refused.
    if (parts.isEmpty() || parts.contains(u".."))
        return std::nullopt;

    // Every "*" and "?" of a part is a wildcard; everything else stands for itself.
    for (const QString &part : parts) {
        if (part != u"**" && part.contains(u"**"))
            return std::nullopt;
        if (!part.isValidUtf16())
            return std::nullopt;
        // An empty string stands for "**". It can't clash with a real part, because empty parts
        // were skipped in the split. UTF-32 makes "?" take one whole code point, even one that
        // needs two UTF-16 units.
        pattern.parts.push_back(part == u"**" ? std::u32string() : part.toStdU32String());
    }
    return pattern;
}

namespace {

// One name against one part: "*" any run, "?" any one character, neither crossing "/". The
// classic two-cursor walk: on a mismatch only the last "*" takes one character more, so the
// cost is bounded by the product of the lengths and is usually linear, where a backtracking
// pattern such as "*a*a*a*b" took seconds on one long name.
bool matchesPart(std::u32string_view part, std::u32string_view name)
{
    // A leading wildcard does not match a hidden name: "*" misses ".cache", while ".*" matches it.
    if ((!part.empty() && (part.front() == U'*' || part.front() == U'?')) && !name.empty() && name.front() == U'.')
        return false;
    size_t p = 0;
    size_t n = 0;
    // `star` is the place of the last "*" and `resume` the name position where its run ends. For
    // "a*c" on "abcc", the star first takes nothing, then "b", then "bc", after which the last "c"
    // matches and both cursors reach their ends.
    size_t star = std::u32string_view::npos;
    size_t resume = 0;
    while (n < name.size()) {
        // The "*" of the pattern is kept out of the literal comparison, so a name that contains a
        // real "*" does not use up the wildcard.
        if (p < part.size() && (part[p] == U'?' || (part[p] != U'*' && part[p] == name[n]))) {
            ++p;
            ++n;
        } else if (p < part.size() && part[p] == U'*') {
            star = p++;
            resume = n;
        } else if (star != std::u32string_view::npos) {
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    // Stars left over match an empty run, so "ab*" matches "ab".
    while (p < part.size() && part[p] == U'*')
        ++p;
    return p == part.size();
}

} // namespace

bool ProjectWorkspaceResolver::WorkspacePattern::matches(const QString &relativePath) const
{
    // The path is read as "relativePath/": its names, empty ones included.
    std::vector<std::u32string> names;
    for (const QString &name : relativePath.split(u'/', Qt::KeepEmptyParts))
        names.push_back(name.toStdU32String());
    // reachable[i]: the parts so far can consume exactly the first i names.
    std::vector<char> reachable(names.size() + 1, 0);
    reachable[0] = 1;
    for (const std::u32string &part : parts) {
        std::vector<char> next(names.size() + 1, 0);
        if (part.empty()) {
            // "**": any number of names that are not empty and do not begin with ".".
            for (size_t i = 0; i <= names.size(); ++i) {
                next[i] = reachable[i]
                    || (i > 0 && next[i - 1] && !names[i - 1].empty() && names[i - 1].front() != U'.');
            }
        } else {
            for (size_t i = 0; i < names.size(); ++i)
                next[i + 1] = reachable[i] && matchesPart(part, names[i]);
        }
        reachable = std::move(next);
    }
    return reachable[names.size()] != 0;
}

// Takes a path relative to the workspace folder. An explicit member set needs an exact match; with
// globs, at least one must include the path and none may exclude it.
bool ProjectWorkspaceResolver::WorkspaceMembers::contains(const std::string &relativePath) const
{
    if (const auto *paths = std::get_if<std::set<std::string>>(&members))
        return paths->count(relativePath) > 0;

    // A folder name that is not UTF-8 cannot be what a text glob names.
    const auto text = ManifestText::decodeUtf8(QByteArray::fromStdString(relativePath));
    if (!text)
        return false;
    bool included = false;
    for (const WorkspacePattern &pattern : std::get<std::vector<WorkspacePattern>>(members)) {
        if (!pattern.matches(*text))
            continue;
        // An exclusion wins wherever it stands in the list, even after an earlier glob has
        // included the path.
        if (pattern.excludes)
            return false;
        included = true;
    }
    return included;
}

// Null means the folder declares no workspace of this kind, and the climb passes it by. A
// workspace with no members is not null and ends the climb.
const ProjectWorkspaceResolver::WorkspaceMembers *ProjectWorkspaceResolver::ProjectMetadata::workspace(ProjectKind kind) const
{
    const auto it = workspaces.find(int(kind));
    return it == workspaces.end() ? nullptr : &it->second;
}

// Folder facts

ProjectWorkspaceResolver::ProjectMetadata ProjectWorkspaceResolver::readMetadata(const std::string &directory)
{
    // A manifest that is absent or can't be read is not an error: its facts are left out, or its
    // workspace is recorded without members.
    const FileURL folder = FileURL::fromPath(directory);
    ProjectMetadata facts;

    // package.json
    std::optional<QJsonObject> package;
    if (const auto bytes = readManifest(folder.appending("package.json"))) {
        QByteArray json = *bytes;
        if (json.startsWith("\xEF\xBB\xBF"))
            json.remove(0, 3);
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(json, &error);
        if (error.error == QJsonParseError::NoError && document.isObject())
            package = document.object();
    }
    std::optional<QString> javascriptName;
    if (package) {
        const QJsonValue name = package->value(QStringLiteral("name"));
        if (name.isString()) {
            const QString trimmed = ManifestText::trimmed(name.toString());
            if (!trimmed.isEmpty() && ManifestText::isShowableName(trimmed))
                javascriptName = trimmed;
        }
    }

    // JavaScript workspace globs: pnpm's file, when present, replaces package.json's list
    // even when it cannot be read.
    const bool hasPnpmWorkspace = pathExists(folder.appending("pnpm-workspace.yaml"));
    const bool hasWorkspacesKey = package && package->contains(QStringLiteral("workspaces"));
    std::optional<QStringList> globs;
    if (hasPnpmWorkspace) {
        if (const auto bytes = readManifest(folder.appending("pnpm-workspace.yaml")))
            globs = pnpmPackages(*bytes);
    } else if (hasWorkspacesKey) {
        const QJsonValue workspaces = package->value(QStringLiteral("workspaces"));
        globs = stringArray(workspaces);
        if (!globs && workspaces.isObject())
            globs = stringArray(workspaces.toObject().value(QStringLiteral("packages")));
    }
    std::vector<WorkspacePattern> patterns;
    // A single refused glob discards all patterns further down. Had the refused one been an
    // exclusion, the others would claim folders it was meant to leave out.
    bool everyGlobCompiled = globs.has_value();
    if (globs) {
        for (const QString &glob : *globs) {
            if (auto pattern = WorkspacePattern::make(glob))
                patterns.push_back(std::move(*pattern));
            else
                everyGlobCompiled = false;
        }
    }

    // Gradle settings: with both scripts present nobody can say which one Gradle reads.
    std::vector<FileURL> settingsFiles;
    for (const std::string &name : CleanupScanRules::ProjectArtifacts::gradleSettingsFiles()) {
        const FileURL url = folder.appending(name);
        if (pathExists(url))
            settingsFiles.push_back(url);
    }
    std::optional<ProjectBuildManifest> gradleManifest;
    if (settingsFiles.size() == 1) {
        if (const auto bytes = readManifest(settingsFiles.front()))
            gradleManifest = ProjectBuildManifest::gradle(*bytes, settingsFiles.front().pathExtension() == "gradle");
    }
    bool hasGradleBuildFile = false;
    for (const std::string &name : CleanupScanRules::ProjectArtifacts::gradleBuildFiles())
        hasGradleBuildFile = hasGradleBuildFile || isRegularFile(folder.appending(name));

    std::optional<ProjectBuildManifest> mavenManifest;
    if (const auto bytes = readManifest(folder.appending("pom.xml")))
        mavenManifest = ProjectBuildManifest::maven(*bytes);

    // Kinds say what the folder itself is, workspaces what it gathers, and the two are
    // independent. A folder with only go.work or pnpm-workspace.yaml has a workspace but no kind.
    if (package)
        facts.kinds.insert(ProjectKind::javascript);
    if (!settingsFiles.empty() || hasGradleBuildFile)
        facts.kinds.insert(ProjectKind::gradle);
    if (mavenManifest)
        facts.kinds.insert(ProjectKind::maven);
    if (isRegularFile(folder.appending("go.mod")))
        facts.kinds.insert(ProjectKind::go);

    // A workspace whose members cannot be read lists nobody: no project is attributed on a guess.
    if (hasPnpmWorkspace || hasWorkspacesKey) {
        facts.workspaces[int(ProjectKind::javascript)].members =
            everyGlobCompiled ? std::move(patterns) : std::vector<WorkspacePattern>();
    }
    // Both settings scripts present, or one that can't be read, still make this a Gradle
    // workspace, only with no members.
    if (!settingsFiles.empty()) {
        facts.workspaces[int(ProjectKind::gradle)].members =
            gradleManifest && gradleManifest->modules ? *gradleManifest->modules : std::set<std::string>();
    }
    // Unlike the other kinds, a pom.xml that gives no module list records no workspace, so a climb
    // continues past it.
    if (mavenManifest && mavenManifest->modules)
        facts.workspaces[int(ProjectKind::maven)].members = *mavenManifest->modules;
    if (const FileURL goWork = folder.appending("go.work"); pathExists(goWork)) {
        std::optional<std::set<std::string>> members;
        if (const auto bytes = readManifest(goWork))
            members = ProjectBuildManifest::goWorkspaceMembers(*bytes);
        facts.workspaces[int(ProjectKind::go)].members = members.value_or(std::set<std::string>());
    }

    // The first name found wins, in the order JavaScript, Gradle, Maven. With none, `owner` falls
    // back to the folder's name.
    if (javascriptName)
        facts.name = javascriptName;
    else if (gradleManifest && gradleManifest->name)
        facts.name = gradleManifest->name;
    else if (mavenManifest && mavenManifest->name)
        facts.name = mavenManifest->name;

    facts.isRepositoryRoot = pathExists(folder.appending(".git"));
    return facts;
}

const ProjectWorkspaceResolver::ProjectMetadata &ProjectWorkspaceResolver::metadata(const std::string &directory)
{
    auto it = m_metadataByDirectory.find(directory);
    if (it == m_metadataByDirectory.end())
        it = m_metadataByDirectory.emplace(directory, readMetadata(directory)).first;
    return it->second;
}

// Resolution

std::string ProjectWorkspaceResolver::workspaceRoot(const std::string &project, const std::string &scanRoot)
{
    // The key is the project alone, so calls on one resolver have to pass the same `scanRoot`: the
    // first answer is reused whatever root comes later.
    if (const auto it = m_workspaceByPackage.find(project); it != m_workspaceByPackage.end())
        return it->second;
    std::string root = findWorkspaceRoot(project, scanRoot);
    m_workspaceByPackage.emplace(project, root);
    return root;
}

std::string ProjectWorkspaceResolver::findWorkspaceRoot(const std::string &project, const std::string &scanRoot)
{
    const ProjectMetadata &facts = metadata(project);
    // A workspace root is not a member of another workspace of its own kind; a Maven
    // aggregator can be.
    std::set<ProjectKind> kinds;
    // A folder with package.json workspaces and a go.mod drops JavaScript here and climbs for Go
    // only.
    for (ProjectKind kind : facts.kinds) {
        if (kind == ProjectKind::maven || !facts.workspace(kind))
            kinds.insert(kind);
    }
    if (kinds.empty() || facts.isRepositoryRoot)
        return project;

    // `candidate` is the best root so far and `dir` the folder under examination. They drift apart
    // when folders without a relevant workspace are passed, such as /r/packages on the way from
    // /r/packages/ui to /r.
    std::string candidate = project;
    std::string dir = parentPath(project);
    for (;;) {
        // The climb never leaves the scan root.
        if (!Paths::isEqualOrUnder(dir, scanRoot))
            return candidate;
        const ProjectMetadata &above = metadata(dir);
        std::vector<ProjectKind> common;
        for (ProjectKind kind : kAllKinds) {
            if (kinds.count(kind) && above.workspace(kind))
                common.push_back(kind);
        }
        if (!common.empty()) {
            // Measured from the candidate, not from the original project. If /r/a lists "b", the
            // candidate moves from /r/a/b to /r/a, and /r then has to list "a" for the climb to go
            // on.
            const std::string relative = relativePath(candidate, dir);
            bool listed = false;
            for (ProjectKind kind : common) {
                if (!above.workspace(kind)->contains(relative))
                    continue;
                listed = true;
                candidate = dir;
                if (kind != ProjectKind::maven)
                    return candidate;
                // Maven modules are followed upward, aggregator by aggregator.
                kinds = {ProjectKind::maven};
                // The candidate has moved, so `relative` no longer describes it and the remaining
                // kinds must not be tested against it.
                break;
            }
            // A workspace of a relevant kind that does not list the project ends the climb.
            if (!listed)
                return candidate;
        }
        // Checked after the workspace test, so a repository root or the scan root can itself
        // become the owner before the climb stops.
        if (above.isRepositoryRoot || dir == scanRoot)
            return candidate;
        const std::string next = parentPath(dir);
        // A folder that is its own parent is the top of the file system; without this test the
        // loop would not end there.
        if (next == dir)
            return candidate;
        dir = next;
    }
}

ProjectWorkspaceResolver::Owner ProjectWorkspaceResolver::owner(const FileURL &artifact,
                                                                const std::optional<FileURL> &markerDirectory,
                                                                const FileURL &scanRoot)
{
    // The paths are compared as strings below, so all three are standardized first.
    const std::string parent = artifact.deletingLastPathComponent().standardized().path();
    const std::string root = scanRoot.standardized().path();
    const std::string start = markerDirectory ? markerDirectory->standardized().path() : parent;

    const ProjectMetadata &startFacts = metadata(start);
    // Without a manifest in the scan root, the root must not own what lies in it. With root /s,
    // the artifact /s/build owns itself, and /s/x/build belongs to /s/x.
    if (start == root && startFacts.kinds.empty() && startFacts.workspaces.empty()) {
        // The scan root is no project.
        if (parent == root) {
            const std::string self = artifact.standardized().path();
            return {FileURL::fromPath(self), lastComponentName(self)};
        }
        return {FileURL::fromPath(parent), lastComponentName(parent)};
    }
    // Below a workspace root but not directly in it: the folder that holds it is the owner.
    if (!startFacts.workspaces.empty() && parent != start)
        return {FileURL::fromPath(parent), lastComponentName(parent)};

    const std::string ownerRoot = workspaceRoot(start, root);
    const ProjectMetadata &ownerFacts = metadata(ownerRoot);
    return {FileURL::fromPath(ownerRoot),
            ownerFacts.name ? DisplayText::fromName(*ownerFacts.name) : lastComponentName(ownerRoot)};
}
