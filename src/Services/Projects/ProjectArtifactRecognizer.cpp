#include "Services/Projects/ProjectArtifactRecognizer.h"

#include "Platform/FileStat.h"
#include "Services/Shared/CleanupScanRules.h"
#include "Services/Shared/PathText.h"
#include "Services/Engine/PathPredicates.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace ProjectArtifactRecognizer {

namespace {

namespace Rules = CleanupScanRules::ProjectArtifacts;

bool endsWithAny(const CleanupScanRules::TextSet &suffixes, std::string_view name)
{
    return std::any_of(suffixes.begin(), suffixes.end(), [name](const std::string &s) { return name.ends_with(s); });
}

EntryType lstatType(const std::string &path)
{
    const auto st = FileStatReader::statPath(path);
    return st ? entryType(*st) : EntryType::unknown;
}

bool isRegularProjectFile(const FileURL &url)
{
    return lstatType(url.path()) == EntryType::regularFile;
}

bool isDirectory(const FileURL &url)
{
    return lstatType(url.path()) == EntryType::directory;
}

// Lists a folder without following a link in its place. The callback gets each entry's
// name and type (read with lstat where the listing does not say) and returns false to
// stop. False when the folder cannot be listed.
template<typename Visit>
bool listDirectory(const std::string &path, Visit &&visit)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    DIR *dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return false;
    }
    bool ok = true;
    for (;;) {
        errno = 0;
        const dirent *entry = ::readdir(dir);
        if (!entry) {
            ok = errno == 0;
            break;
        }
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        std::optional<EntryType> type = listedEntryType(entry->d_type);
        if (!type) {
            const auto st = FileStatReader::statAt(::dirfd(dir), entry->d_name);
            type = st ? entryType(*st) : EntryType::unknown;
        }
        if (!visit(name, *type))
            break;
    }
    ::closedir(dir);
    return ok;
}

} // namespace

EntryType entryType(const FileStat &stat)
{
    if (stat.isSymbolicLink())
        return EntryType::symbolicLink;
    if (stat.isDirectory())
        return EntryType::directory;
    if (stat.isRegularFile())
        return EntryType::regularFile;
    return EntryType::other;
}

std::optional<EntryType> listedEntryType(unsigned char direntType)
{
    switch (direntType) {
    case DT_DIR: return EntryType::directory;
    case DT_REG: return EntryType::regularFile;
    case DT_LNK: return EntryType::symbolicLink;
    case DT_UNKNOWN: return std::nullopt;
    default: return EntryType::other;
    }
}

bool isMarkerName(std::string_view name)
{
    return Rules::isDotNetMarker(name) || Rules::isGeneralMarker(name);
}

std::optional<ProjectMarkerKind> markerKind(std::string_view name, EntryType type)
{
    const bool isDotNetName = Rules::isDotNetMarker(name);
    const bool isGeneralName = Rules::isGeneralMarker(name);
    if (!isDotNetName && !isGeneralName)
        return std::nullopt;
    if (type == EntryType::unknown || type == EntryType::symbolicLink)
        return std::nullopt;
    // A work tree's ".git" file marks a project as well as a ".git" folder.
    const PathText::Folded folded(name);
    const std::string_view lower = folded.view();
    if (lower == ".git")
        return type == EntryType::directory || type == EntryType::regularFile
            ? std::optional(ProjectMarkerKind::general) : std::nullopt;
    if (endsWithAny(Rules::markerSuffixes(), lower))
        return type == EntryType::directory ? std::optional(ProjectMarkerKind::general) : std::nullopt;
    if (type != EntryType::regularFile)
        return std::nullopt;
    return isDotNetName ? ProjectMarkerKind::dotNet : ProjectMarkerKind::general;
}

std::optional<ProjectMarkerKind> projectMarkerKind(const FileURL &entry)
{
    const std::string name = entry.lastPathComponent();
    if (!isMarkerName(name))
        return std::nullopt;
    return markerKind(name, lstatType(entry.path()));
}

std::optional<FileURL> nearestProjectMarker(const FileURL &artifact, const FileURL &root)
{
    const ProjectMarkerKind wanted = Rules::dotNetArtifactNames().contains(artifact.lastPathComponent())
        ? ProjectMarkerKind::dotNet : ProjectMarkerKind::general;
    const std::string rootPath = root.standardized().path();
    FileURL current = artifact.deletingLastPathComponent().standardized();
    for (;;) {
        bool found = false;
        const bool listed = listDirectory(current.path(), [&](std::string_view name, EntryType type) {
            found = isMarkerName(name) && markerKind(name, type) == wanted;
            return !found;
        });
        if (!listed)
            return std::nullopt;
        if (found)
            return current;
        if (current.path() == rootPath)
            return std::nullopt;
        const FileURL up = current.deletingLastPathComponent().standardized();
        if (up.path() == current.path())
            return std::nullopt;
        current = up;
    }
}

bool isXMLTestReport(const FileURL &file)
{
    return file.lastPathComponent().starts_with("TEST-") && file.pathExtension() == "xml";
}

bool containsGeneratedFile(const FileURL &folder, std::string_view subfolder, int depth,
                           const std::function<bool(const FileURL &)> &matches)
{
    const FileURL start = FileURL::fromPath(Paths::join(folder.path(), subfolder)).standardized();
    if (!PathPredicates::isPathFreeOfSymbolicLinks(start, folder, true) || !isDirectory(start))
        return false;

    std::vector<std::pair<FileURL, int>> stack{{start, depth}};
    int budget = kSearchBudget;
    while (!stack.empty()) {
        // Named copies, not a structured binding: the lambda below captures them.
        const FileURL dir = stack.back().first;
        const int remaining = stack.back().second;
        stack.pop_back();
        // The tree may have changed since this folder was pushed.
        if (!PathPredicates::isPathFreeOfSymbolicLinks(dir, folder, true))
            continue;
        bool exhausted = false;
        bool matched = false;
        listDirectory(dir.path(), [&](std::string_view name, EntryType type) {
            if (budget == 0) {
                exhausted = true;
                return false;
            }
            --budget;
            if (type == EntryType::regularFile) {
                matched = matches(dir.appending(name));
                return !matched;
            }
            if (type == EntryType::directory && remaining > 0)
                stack.emplace_back(dir.appending(name), remaining - 1);
            return true;
        });
        if (matched)
            return true;
        if (exhausted)
            return false;
    }
    return false;
}

bool isProjectArtifact(const FileURL &folder, const std::optional<FileURL> &markerDirectory)
{
    const std::string name = folder.lastPathComponent();
    if (!Rules::directoryNames().contains(name))
        return false;
    if (!markerDirectory && !Rules::unambiguousNames().contains(name))
        return false;
    const auto generated = Rules::generatedMarkerPaths().find(name);
    if (generated == Rules::generatedMarkerPaths().end())
        return true;

    for (const std::string &relativePath : generated->second) {
        const FileURL file = FileURL::fromPath(Paths::join(folder.path(), relativePath));
        if (isRegularProjectFile(file) && PathPredicates::isPathFreeOfSymbolicLinks(file, folder, true))
            return true;
    }

    const FileURL parent = folder.deletingLastPathComponent();
    auto hasExtension = [](std::string_view extension) {
        return [extension](const FileURL &file) { return file.pathExtension() == extension; };
    };
    if (name == "build") {
        bool hasGradleFile = false;
        for (const auto *files : {&Rules::gradleBuildFiles(), &Rules::gradleSettingsFiles()}) {
            for (const std::string &file : *files)
                hasGradleFile = hasGradleFile || isRegularProjectFile(parent.appending(file));
        }
        if (!hasGradleFile)
            return false;
        return containsGeneratedFile(folder, "outputs/apk", 4, hasExtension("apk"))
            || containsGeneratedFile(folder, "outputs/bundle", 4, hasExtension("aab"))
            || containsGeneratedFile(folder, "libs", 0, hasExtension("jar"))
            || containsGeneratedFile(folder, "test-results", 1, isXMLTestReport);
    }
    if (name == "target") {
        if (!isRegularProjectFile(parent.appending("pom.xml")))
            return false;
        return containsGeneratedFile(folder, "surefire-reports", 0, isXMLTestReport);
    }
    return false;
}

} // namespace ProjectArtifactRecognizer
