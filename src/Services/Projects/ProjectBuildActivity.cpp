/*
 * Decides whether a path must stay because a running build holds it, writes to it or may be
 * writing inside it. The cheap set lookups come first: held paths, then known output paths. Only
 * if outputs remain whose full location is unresolved does it compare trailing path components,
 * first up through the item's own folders and then down through everything below it. Doubt is
 * answered with protection: unknown processes, unreadable folders and oversized trees all count as
 * in use.
 */
#include "Services/Shared/ProjectBuildActivity.h"

#include "Platform/VolumeCaseSensitivity.h"
#include "Services/Projects/ProjectArtifactRecognizer.h"
#include "Services/Projects/ProjectBuildProcessService.h"

#include <QString>

#include <sys/stat.h>

#include <algorithm>
#include <string_view>

namespace {

// Both names are lower case, so they can be compared directly with names folded by NameNormalizer.
constexpr std::string_view kDefaultBuildFolderName = ".build";
constexpr std::string_view kWorkspaceStateName = "workspace-state.json";

class NameNormalizer
{
public:
    explicit NameNormalizer(bool caseSensitive) : m_caseSensitive(caseSensitive) {}

    std::string operator()(const std::string &name) const
    {
        if (m_caseSensitive)
            return name;
        const QString text = QString::fromUtf8(name.data(), qsizetype(name.size()));
        // Decoding replaces invalid bytes, so a name that was not valid UTF-8 does not survive the
        // round trip. Lowercasing the decoded text instead could make different invalid names
        // equal.
        const QByteArray utf8 = text.toUtf8();
        // A name that is not UTF-8 is folded byte by byte in its ASCII letters only.
        if (utf8.size() != qsizetype(name.size()) || std::string_view(utf8.constData(), size_t(utf8.size())) != name) {
            std::string folded = name;
            for (char &c : folded) {
                if (c >= 'A' && c <= 'Z')
                    c = char(c - 'A' + 'a');
            }
            return folded;
        }
        return text.toLower().toStdString();
    }

private:
    bool m_caseSensitive;
};

// Compares from the last component backwards: a/b/c ends with b/c but not with a/b. The size test
// must come first, since std::equal reads as many components as the suffix has. An empty suffix
// would match every path.
bool endsWith(const std::vector<std::string> &components, const std::vector<std::string> &suffix)
{
    if (suffix.size() > components.size())
        return false;
    return std::equal(suffix.rbegin(), suffix.rend(), components.rbegin());
}

bool exists(const std::string &path)
{
    // Follows links, so a dangling link counts as absent, as does any path that stat fails on.
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

struct GuardRules
{
    NameNormalizer normalize;
    std::vector<std::vector<std::string>> suffixes;
    // Set when an unresolved suffix is empty: the default folder name and the workspace state file
    // then serve as the evidence.
    bool defaultFolderMode = false;

    // Only the path is normalized here; the suffixes must already have gone through the same
    // normalizer.
    bool matches(const std::string &path) const
    {
        std::vector<std::string> components = Paths::components(path);
        for (std::string &component : components)
            component = normalize(component);
        for (const auto &suffix : suffixes) {
            if (endsWith(components, suffix))
                return true;
        }
        return false;
    }
};

// The whole tree below a folder, entry by entry. Any entry that may be a package-manager
// build folder in use, any read error, and a tree too large to examine all protect. The
// outcome does not depend on the order in which entries are visited.
bool treeProtects(FileManager &files, const std::string &root, const GuardRules &rules)
{
    using ProjectArtifactRecognizer::EntryType;
    // Used as a stack, so deep trees need no recursion.
    std::vector<std::string> pending{root};
    size_t position = 0;
    DirectoryListing listing;
    while (!pending.empty()) {
        const std::string folder = std::move(pending.back());
        pending.pop_back();
        ProjectArtifactRecognizer::ListedFolder entries(files, listing);
        if (entries.open(folder) != 0)
            return true;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            // The count runs across the whole tree, not per folder. Exactly kGuardEntryLimit
            // entries are examined, and one more protects.
            if (position++ >= ProjectBuildActivity::kGuardEntryLimit)
                return true;
            const std::string name(entries.name(i));
            const std::string path = Paths::join(folder, name);
            const std::string normalizedName = rules.normalize(name);
            // Tested before the type is known, so an entry of any type with this name protects.
            if (rules.defaultFolderMode && normalizedName == kWorkspaceStateName)
                return true;

            const bool candidate = rules.matches(path)
                || (rules.defaultFolderMode && normalizedName == kDefaultBuildFolderName);
            const EntryType type = candidate ? entries.currentType(i) : entries.type(i);
            if (type == EntryType::unknown)
                return true;
            const bool isDirectory = type == EntryType::directory;
            const bool isLink = type == EntryType::symbolicLink;
            // A plain file that happens to bear the name is no build folder.
            if (candidate && (isDirectory || isLink))
                return true;
            // Links are not descended into; a link matters only when its own name or path matches.
            if (isDirectory)
                pending.push_back(path);
        }
    }
    return false;
}

} // namespace

void ProjectBuildActivity::formUnion(const ProjectBuildActivity &other)
{
    outputPaths.insert(other.outputPaths.begin(), other.outputPaths.end());
    unresolvedSwiftPMOutputSuffixes.insert(other.unresolvedSwiftPMOutputSuffixes.begin(),
                                           other.unresolvedSwiftPMOutputSuffixes.end());
    processesUnknown = processesUnknown || other.processesUnknown;
    if (!other.heldPaths || other.heldPaths->empty())
        return;
    if (!heldPaths || heldPaths->empty()) {
        heldPaths = other.heldPaths;
        return;
    }
    // The set may be shared with another activity, so the union goes into a new set and the old
    // one stays untouched.
    auto merged = std::make_shared<std::set<std::string>>(*heldPaths);
    merged->insert(other.heldPaths->begin(), other.heldPaths->end());
    heldPaths = std::move(merged);
}

// True for the path itself or anything held below it; a held parent does not count.
bool ProjectBuildActivity::holdsWithin(const std::string &canonicalPath) const
{
    if (processesUnknown)
        return true;
    if (!heldPaths || heldPaths->empty() || canonicalPath.empty())
        return false;
    // The root would give the prefix "//", which ordinary paths do not start with, so it is
    // answered here.
    if (canonicalPath == "/")
        return true;
    if (heldPaths->contains(canonicalPath))
        return true;
    // Everything inside the path sorts together, right from "path/" on.
    const std::string prefix = canonicalPath + '/';
    // For /a/b the search starts at "/a/b/": /a/b-x sorts before it and /a/bc after everything
    // inside. If the first entry found lacks the prefix, no entry has it.
    const auto inside = heldPaths->lower_bound(prefix);
    return inside != heldPaths->end() && inside->starts_with(prefix);
}

bool ProjectBuildActivity::holds(const FileURL &url) const
{
    if (processesUnknown)
        return true;
    return heldPaths && !heldPaths->empty() && holdsWithin(ProjectBuildProcessService::canonical(url));
}

// The ending tells held paths from output paths within one set: /a/b becomes "/a/b/.".
std::string ProjectBuildActivity::heldPathEntry(const std::string &heldPath)
{
    return heldPath + "/.";
}

bool ProjectBuildActivity::isHeldPathEntry(std::string_view entry)
{
    return entry.size() > 2 && entry.ends_with("/.");
}

std::set<std::string> ProjectBuildActivity::matchablePaths() const
{
    std::set<std::string> paths = outputPaths;
    // With processes unknown, the root stands in for every path that might be in use.
    if (processesUnknown)
        paths.insert("/");
    if (heldPaths) {
        for (const std::string &held : *heldPaths) {
            if (held != "/")
                paths.insert(paths.end(), heldPathEntry(held));
        }
    }
    return paths;
}

bool ProjectBuildActivity::protectsBeforeRemoval(const FileURL &url, bool isDirectory) const
{
    return protectsBeforeRemoval(url, isDirectory, *FileManager::defaultManager());
}

bool ProjectBuildActivity::protectsBeforeRemoval(const FileURL &url, bool isDirectory, FileManager &files) const
{
    return protectsBeforeRemoval(url, isDirectory, &VolumeCaseSensitivity::supportsCaseSensitiveNames, files);
}

bool ProjectBuildActivity::protectsBeforeRemoval(const FileURL &url, bool isDirectory,
                                                 const CaseSensitivitySource &caseSensitivity) const
{
    return protectsBeforeRemoval(url, isDirectory, caseSensitivity, *FileManager::defaultManager());
}

bool ProjectBuildActivity::protectsBeforeRemoval(const FileURL &url, bool isDirectory, const CaseSensitivitySource &caseSensitivity,
                                                 FileManager &files) const
{
    if (holds(url))
        return true;
    if (!outputPaths.empty()
        && ProjectBuildProcessService::isUsing(ProjectBuildProcessService::canonical(url), outputPaths))
        return true;
    if (unresolvedSwiftPMOutputSuffixes.empty())
        return false;

    const FileURL item = url.standardized();
    const FileURL base = isDirectory ? item : item.deletingLastPathComponent();
    // Only a clear "yes" compares names exactly; an unknown volume folds case.
    const std::optional<bool> caseSensitive = caseSensitivity ? caseSensitivity(base.path()) : std::nullopt;
    GuardRules rules{NameNormalizer(caseSensitive.value_or(false)), {}, false};
    for (const auto &suffix : unresolvedSwiftPMOutputSuffixes) {
        // Kept out of the suffix list, where it would match every path.
        if (suffix.empty()) {
            rules.defaultFolderMode = true;
            continue;
        }
        std::vector<std::string> normalized;
        normalized.reserve(suffix.size());
        for (const std::string &component : suffix)
            normalized.push_back(rules.normalize(component));
        rules.suffixes.push_back(std::move(normalized));
    }

    // The item may lie inside the unresolved build folder.
    for (FileURL folder = base; folder.path() != "/";) {
        if (rules.matches(folder.path()))
            return true;
        if (rules.defaultFolderMode
            && (rules.normalize(folder.lastPathComponent()) == kDefaultBuildFolderName
                || exists(Paths::join(folder.path(), kWorkspaceStateName))))
            return true;
        const FileURL parent = folder.deletingLastPathComponent();
        if (parent == folder)
            break;
        folder = parent;
    }

    if (!isDirectory)
        return false;
    // Or it may hold that folder somewhere below.
    return treeProtects(files, item.path(), rules);
}
