/*
 * Judges a folder in two steps that callers combine. nearestProjectMarker() climbs from the
 * folder's parent to the scan root looking for a marker of the right family, and
 * isProjectArtifact() takes that result together with the folder's name and, for some names,
 * searches for files a build tool left inside. Both the climb and the search read folders through
 * ListedFolder, which borrows a DirectoryListing that its callers reuse from folder to folder. Its
 * names are therefore good only until the next folder is opened with the same listing.
 */
#include "Services/Projects/ProjectArtifactRecognizer.h"

#include "Platform/FileStat.h"
#include "Platform/MountPoints.h"
#include "Services/Shared/CleanupScanRules.h"
#include "Services/Shared/PathText.h"
#include "Services/Engine/PathPredicates.h"

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <string>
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
    // A failed read becomes `unknown`, which equals neither type asked for below, so both helpers
    // then answer false.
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

} // namespace

ListedFolder::~ListedFolder()
{
    if (m_fd >= 0)
        m_files.closeDirectory(m_fd);
}

int ListedFolder::open(const std::string &path)
{
    // An object may be opened again; the earlier descriptor is closed first so it does not leak.
    if (m_fd >= 0)
        m_files.closeDirectory(m_fd);
    // size() counts m_types, not the borrowed listing. Clearing it here means a failed open or
    // read shows no entries, even if the listing still holds those of another folder.
    m_types.clear();
    int error = m_files.openDirectory(AT_FDCWD, path.c_str(), m_fd);
    if (error != 0) {
        // Marks that there is nothing to close, so neither the destructor nor a later open()
        // closes a descriptor twice.
        m_fd = -1;
        return error;
    }
    error = m_files.readDirectory(m_fd, m_listing);
    if (error != 0)
        return error;
    // Another mount is never entered, nor asked about: it may never answer.
    if (m_mounts)
        m_mounts->pass(path, m_listing);
    else
        MountPoints::current()->pass(path, m_listing);
    // Sized only after mount points are passed over, so that each index in m_types belongs to the
    // same entry in m_listing. An empty slot means the type has not been asked for yet.
    m_types.assign(m_listing.size(), std::nullopt);
    return 0;
}

EntryType ListedFolder::type(std::size_t i)
{
    if (m_types[i])
        return *m_types[i];
    const std::optional<EntryType> listed = listedEntryType(m_listing.type(i));
    // A failed lstat is remembered as `unknown` too, so type() does not try that entry again;
    // currentType() does, and leaves the remembered value alone.
    m_types[i] = listed ? *listed : currentType(i);
    return *m_types[i];
}

EntryType ListedFolder::currentType(std::size_t i)
{
    FileManager::ItemStatus status;
    return m_files.statAt(m_fd, m_listing.name(i), status) == 0 ? entryType(status.stat) : EntryType::unknown;
}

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
    // Rejected before any name rule, so a link is never a marker, whatever it is called or points
    // to.
    if (type == EntryType::unknown || type == EntryType::symbolicLink)
        return std::nullopt;
    // A work tree's ".git" file marks a project as well as a ".git" folder.
    const PathText::Folded folded(name);
    const std::string_view lower = folded.view();
    if (lower == ".git")
        return type == EntryType::directory || type == EntryType::regularFile
            ? std::optional(ProjectMarkerKind::general) : std::nullopt;
    // Names with these suffixes are markers only as folders; a regular file with such a name is
    // turned down here and does not reach the file rule below.
    if (endsWithAny(Rules::markerSuffixes(), lower))
        return type == EntryType::directory ? std::optional(ProjectMarkerKind::general) : std::nullopt;
    if (type != EntryType::regularFile)
        return std::nullopt;
    // A name in both families counts as .NET.
    return isDotNetName ? ProjectMarkerKind::dotNet : ProjectMarkerKind::general;
}

std::optional<ProjectMarkerKind> projectMarkerKind(const FileURL &entry)
{
    const std::string name = entry.lastPathComponent();
    if (!isMarkerName(name))
        return std::nullopt;
    return markerKind(name, lstatType(entry.path()));
}

std::optional<FileURL> nearestProjectMarker(FileManager &files, const FileURL &artifact, const FileURL &root)
{
    // Markers of the other family do not stop the climb: for "/r/app/sub/bin", a ".git" in "sub"
    // is passed by and a .NET marker file in "app" gives "/r/app".
    const ProjectMarkerKind wanted = Rules::dotNetArtifactNames().contains(artifact.lastPathComponent())
        ? ProjectMarkerKind::dotNet : ProjectMarkerKind::general;
    const std::string rootPath = root.standardized().path();
    FileURL current = artifact.deletingLastPathComponent().standardized();
    DirectoryListing listing;
    for (;;) {
        ListedFolder folder(files, listing);
        // An unreadable folder ends the climb, since a nearer marker in it could have been missed.
        if (folder.open(current.path()) != 0)
            return std::nullopt;
        for (std::size_t i = 0; i < folder.size(); ++i) {
            if (isMarkerName(folder.name(i)) && markerKind(folder.name(i), folder.type(i)) == wanted)
                return current;
        }
        // Tested after the listing, so the root itself is searched as well.
        if (current.path() == rootPath)
            return std::nullopt;
        const FileURL up = current.deletingLastPathComponent().standardized();
        // The parent of "/" is "/" itself; without this stop, an artefact outside `root` would
        // loop forever.
        if (up.path() == current.path())
            return std::nullopt;
        current = up;
    }
}

bool isXMLTestReport(const FileURL &file)
{
    return file.lastPathComponent().starts_with("TEST-") && file.pathExtension() == "xml";
}

bool containsGeneratedFile(FileManager &files, const FileURL &folder, std::string_view subfolder, int depth,
                           const std::function<bool(const FileURL &)> &matches)
{
    const FileURL start = FileURL::fromPath(Paths::join(folder.path(), subfolder)).standardized();
    // isDirectory() looks at the last component only, so the components between `folder` and
    // `start` need the link check. A missing subfolder ends here as no evidence.
    if (!PathPredicates::isPathFreeOfSymbolicLinks(start, folder, true) || !isDirectory(start))
        return false;

    std::vector<std::pair<FileURL, int>> stack{{start, depth}};
    int budget = kSearchBudget;
    DirectoryListing listing;
    while (!stack.empty()) {
        // Moved into a local pair before the pop, because the vector's element is gone after it
        // and later pushes may reallocate.
        const auto [dir, remaining] = std::move(stack.back());
        stack.pop_back();
        // The tree may have changed since this folder was pushed.
        if (!PathPredicates::isPathFreeOfSymbolicLinks(dir, folder, true))
            continue;
        ListedFolder listed(files, listing);
        // The result can be ignored: a folder that fails to open or list has size 0, and the
        // search goes on with the rest of the stack.
        listed.open(dir.path());
        for (std::size_t i = 0; i < listed.size(); ++i) {
            // One budget covers the whole search, not each folder, and every entry uses it up
            // whatever its type. When a 513th entry comes up the answer is false, even if a match
            // lies further on.
            if (budget == 0)
                return false;
            --budget;
            const EntryType type = listed.type(i);
            if (type == EntryType::regularFile) {
                if (matches(dir.appending(listed.name(i))))
                    return true;
                continue;
            }
            // `remaining` counts the levels still allowed below `dir`. With depth 4 from
            // "outputs/apk", a file in "outputs/apk/a/b/c/d" is still tested, but folders inside
            // "d" are not pushed; with depth 0 only files directly in the subfolder count.
            if (type == EntryType::directory && remaining > 0)
                stack.emplace_back(dir.appending(listed.name(i)), remaining - 1);
        }
    }
    return false;
}

bool isProjectArtifact(FileManager &files, const FileURL &folder, const std::optional<FileURL> &markerDirectory)
{
    const std::string name = folder.lastPathComponent();
    if (!Rules::directoryNames().contains(name))
        return false;
    // Only the presence of a marker matters here, not where it is. Without one, the name has to be
    // unambiguous by itself.
    if (!markerDirectory && !Rules::unambiguousNames().contains(name))
        return false;
    const auto generated = Rules::generatedMarkerPaths().find(name);
    // Names without listed generated paths need no evidence from inside the folder.
    if (generated == Rules::generatedMarkerPaths().end())
        return true;

    // One of these files is enough. lstat does not follow a link in the last component but does in
    // those above it, hence the second check.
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
        // Any one build or settings file directly beside "build" will do; a marker higher up does
        // not replace it. Inside this loop `files` is a set of names and hides the file manager.
        for (const auto *files : {&Rules::gradleBuildFiles(), &Rules::gradleSettingsFiles()}) {
            for (const std::string &file : *files)
                hasGradleFile = hasGradleFile || isRegularProjectFile(parent.appending(file));
        }
        if (!hasGradleFile)
            return false;
        // Each search starts with its own budget, so the four together examine at most 4 × 512 =
        // 2048 entries, and the first hit skips the rest.
        return containsGeneratedFile(files, folder, "outputs/apk", 4, hasExtension("apk"))
            || containsGeneratedFile(files, folder, "outputs/bundle", 4, hasExtension("aab"))
            || containsGeneratedFile(files, folder, "libs", 0, hasExtension("jar"))
            || containsGeneratedFile(files, folder, "test-results", 1, isXMLTestReport);
    }
    if (name == "target") {
        if (!isRegularProjectFile(parent.appending("pom.xml")))
            return false;
        return containsGeneratedFile(files, folder, "surefire-reports", 0, isXMLTestReport);
    }
    // Other names that have generated paths get no second chance: if none of those files was found
    // above, the folder is not an artefact.
    return false;
}

} // namespace ProjectArtifactRecognizer
