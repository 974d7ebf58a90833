/*
 * Decides whether a folder is build output or a dependency cache belonging to a project, from its
 * name, the project files around it and, for some names, generated files inside it.
 * nearestProjectMarker() climbs from the folder to find the project, and isProjectArtifact() takes
 * the outcome and applies the tests from cheapest to dearest. Doubt counts against the folder: an
 * unreadable entry, a symbolic link on a checked path or a spent search budget is treated as no
 * evidence. The file system is read afresh each time, with nothing kept between calls.
 */
#include "Services/ProjectArtifactRecognizer.h"

#include "Platform/FileStat.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace ProjectArtifactRecognizer {

namespace {

// Kept beside the recognizer until the shared rule tables carry them.
constexpr std::array<std::string_view, 21> kDirectoryNames = {
    "node_modules", "target", ".build", "build", "dist", ".venv", "venv", ".next", ".turbo", ".parcel-cache", ".vite",
    "coverage", ".pytest_cache", ".mypy_cache", ".ruff_cache", "DerivedData", "Pods", ".dart_tool", ".terraform", "bin",
    "obj",
};
// These names are accepted without a project marker; the other names in kDirectoryNames need one.
constexpr std::array<std::string_view, 4> kUnambiguousNames = {"DerivedData", "Pods", ".dart_tool", ".terraform"};
// For these two names only a .NET project file counts as the marker, so a package.json above a
// "bin" folder does not make it an artifact.
constexpr std::array<std::string_view, 2> kDotNetArtifactNames = {"bin", "obj"};
constexpr std::array<std::string_view, 3> kDotNetMarkerSuffixes = {".sln", ".csproj", ".fsproj"};
// Names are lowered before they are looked up here and in the suffix tables, so entries must be in
// lower case: "Cargo.toml" is found as "cargo.toml". The folder names above are compared as they
// are.
constexpr std::array<std::string_view, 20> kMarkerFileNames = {
    ".git", "package.json", "package.swift", "go.mod", "go.work", "cargo.toml", "pyproject.toml", "podfile", "gemfile",
    "composer.json", "pom.xml", "cmakelists.txt", "setup.py", "requirements.txt", "pubspec.yaml", "mix.exs",
    "build.gradle", "build.gradle.kts", "settings.gradle", "settings.gradle.kts",
};
constexpr std::array<std::string_view, 2> kMarkerSuffixes = {".xcodeproj", ".xcworkspace"};
constexpr std::array<std::string_view, 4> kGradleFiles = {"build.gradle", "build.gradle.kts", "settings.gradle",
                                                          "settings.gradle.kts"};

// A file whose presence inside a folder of the given name shows that a build tool made it. Listing
// a folder name here also makes the test stricter: such a folder is no longer accepted on its name
// and project marker alone.
struct GeneratedMarker
{
    std::string_view folderName;
    std::string_view relativePath;
};
constexpr std::array<GeneratedMarker, 4> kGeneratedMarkerPaths = {{
    {"build", "CMakeCache.txt"},
    {"dist", ".vite/manifest.json"},
    {"target", ".rustc_info.json"},
    {"target", "maven-archiver/pom.properties"},
}};

template<size_t N>
bool contains(const std::array<std::string_view, N> &names, std::string_view name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

template<size_t N>
bool endsWithAny(const std::array<std::string_view, N> &suffixes, std::string_view name)
{
    return std::any_of(suffixes.begin(), suffixes.end(), [name](std::string_view s) { return name.ends_with(s); });
}

// Changes only A to Z, whatever the locale, and leaves the bytes of multi-byte UTF-8 characters
// untouched.
std::string asciiLower(std::string_view name)
{
    std::string lower(name);
    for (char &c : lower) {
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    }
    return lower;
}

bool hasGeneratedMarkerPaths(std::string_view name)
{
    return std::any_of(kGeneratedMarkerPaths.begin(), kGeneratedMarkerPaths.end(),
                       [name](const GeneratedMarker &m) { return m.folderName == name; });
}

EntryType entryType(const FileStat &st)
{
    if (st.isSymbolicLink())
        return EntryType::symbolicLink;
    if (st.isDirectory())
        return EntryType::directory;
    if (st.isRegularFile())
        return EntryType::regularFile;
    return EntryType::other;
}

// A path that cannot be read, a missing one included, gives unknown, which the checks built on
// this treat as a refusal.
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

// True when `url` lies strictly below `root` and every component from it up to the root
// (the root too with checkRoot) exists and is no symbolic link.
bool isPathFreeOfSymbolicLinks(const FileURL &url, const FileURL &root, bool checkRoot)
{
    const std::string rootPath = root.standardized().path();
    std::string current = url.standardized().path();
    if (!Paths::isStrictlyUnder(current, rootPath))
        return false;
    // The strict test above guarantees that the climb meets the root. For /p/target/a/b under
    // /p/target it checks b, then a; target itself is left to checkRoot, and nothing above it is
    // looked at.
    while (current != rootPath) {
        const EntryType type = lstatType(current);
        if (type == EntryType::unknown || type == EntryType::symbolicLink)
            return false;
        current = FileURL::fromPath(current).deletingLastPathComponent().standardized().path();
    }
    if (checkRoot) {
        const EntryType type = lstatType(rootPath);
        if (type == EntryType::unknown || type == EntryType::symbolicLink)
            return false;
    }
    return true;
}

// Lists a folder without following a link in its place. The callback gets each entry's
// name and type (read with lstat where the listing does not say) and returns false to
// stop. False when the folder cannot be listed.
template<typename Visit>
bool listDirectory(const std::string &path, Visit &&visit)
{
    // O_NOFOLLOW refuses a link only as the last component; links higher up in the path are still
    // followed. Where that matters, isPathFreeOfSymbolicLinks() has to be called first.
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    DIR *dir = ::fdopendir(fd);
    // Once fdopendir() succeeds the stream owns the descriptor and closedir() closes it, so it is
    // closed by hand only on this failure.
    if (!dir) {
        ::close(fd);
        return false;
    }
    bool ok = true;
    for (;;) {
        // readdir() returns null both at the end and on an error, and only errno tells them apart.
        // It is reset on each round because the callback may have changed it.
        errno = 0;
        const dirent *entry = ::readdir(dir);
        if (!entry) {
            ok = errno == 0;
            break;
        }
        // The view points into the directory entry, which the next readdir() may overwrite, so a
        // callback must copy a name it wants to keep.
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        EntryType type = EntryType::unknown;
        switch (entry->d_type) {
        case DT_DIR: type = EntryType::directory; break;
        case DT_REG: type = EntryType::regularFile; break;
        case DT_LNK: type = EntryType::symbolicLink; break;
        // Some file systems do not give the type in the listing. It is then read relative to the
        // open folder, so the answer concerns the folder being listed even if its path has been
        // replaced meanwhile.
        case DT_UNKNOWN: {
            const auto st = FileStatReader::statAt(::dirfd(dir), entry->d_name);
            type = st ? entryType(*st) : EntryType::unknown;
            break;
        }
        default: type = EntryType::other; break;
        }
        // A stop asked for by the callback leaves the result true; false means that the folder
        // could not be opened or read to its end.
        if (!visit(name, type))
            break;
    }
    ::closedir(dir);
    return ok;
}

} // namespace

bool isMarkerName(std::string_view name)
{
    const std::string lower = asciiLower(name);
    return endsWithAny(kDotNetMarkerSuffixes, lower) || contains(kMarkerFileNames, lower)
        || endsWithAny(kMarkerSuffixes, lower);
}

// The type has to fit the name: ".xcodeproj" and ".xcworkspace" must be folders, ".git" a folder
// or a file, and the rest regular files. "App.CSPROJ" as a file is dotNet, as a folder nothing.
std::optional<ProjectMarkerKind> markerKind(std::string_view name, EntryType type)
{
    const std::string lower = asciiLower(name);
    const bool isDotNetName = endsWithAny(kDotNetMarkerSuffixes, lower);
    const bool isGeneralName = contains(kMarkerFileNames, lower) || endsWithAny(kMarkerSuffixes, lower);
    if (!isDotNetName && !isGeneralName)
        return std::nullopt;
    if (type == EntryType::unknown || type == EntryType::symbolicLink)
        return std::nullopt;
    // A work tree's ".git" file marks a project as well as a ".git" folder.
    if (lower == ".git")
        return type == EntryType::directory || type == EntryType::regularFile
            ? std::optional(ProjectMarkerKind::general) : std::nullopt;
    if (endsWithAny(kMarkerSuffixes, lower))
        return type == EntryType::directory ? std::optional(ProjectMarkerKind::general) : std::nullopt;
    if (type != EntryType::regularFile)
        return std::nullopt;
    return isDotNetName ? ProjectMarkerKind::dotNet : ProjectMarkerKind::general;
}

std::optional<ProjectMarkerKind> projectMarkerKind(const FileURL &entry)
{
    const std::string name = entry.lastPathComponent();
    // The name alone rules out most entries, which saves reading their type from the disk.
    if (!isMarkerName(name))
        return std::nullopt;
    return markerKind(name, lstatType(entry.path()));
}

// Returns the folder that holds the marker, not the marker. The search begins beside the artifact
// and includes the root: for /r/app/bin it lists /r/app, then /r.
std::optional<FileURL> nearestProjectMarker(const FileURL &artifact, const FileURL &root)
{
    const ProjectMarkerKind wanted = contains(kDotNetArtifactNames, artifact.lastPathComponent())
        ? ProjectMarkerKind::dotNet : ProjectMarkerKind::general;
    const std::string rootPath = root.standardized().path();
    FileURL current = artifact.deletingLastPathComponent().standardized();
    for (;;) {
        bool found = false;
        const bool listed = listDirectory(current.path(), [&](std::string_view name, EntryType type) {
            found = isMarkerName(name) && markerKind(name, type) == wanted;
            return !found;
        });
        // A folder that cannot be listed ends the search instead of being skipped, since a nearer
        // marker could be hidden in it.
        if (!listed)
            return std::nullopt;
        if (found)
            return current;
        if (current.path() == rootPath)
            return std::nullopt;
        const FileURL up = current.deletingLastPathComponent().standardized();
        // The top folder is its own parent; this ends the climb when the root was not met on the
        // way.
        if (up.path() == current.path())
            return std::nullopt;
        current = up;
    }
}

bool isXMLTestReport(const FileURL &file)
{
    return file.lastPathComponent().starts_with("TEST-") && file.pathExtension() == "xml";
}

// Searches depth-first for a file that `matches` accepts. `depth` counts the folder levels below
// the subfolder: 0 looks only at files directly in it, while 1 also finds
// test-results/test/TEST-a.xml from "test-results".
bool containsGeneratedFile(const FileURL &folder, std::string_view subfolder, int depth,
                           const std::function<bool(const FileURL &)> &matches)
{
    const FileURL start = FileURL::fromPath(Paths::join(folder.path(), subfolder)).standardized();
    if (!isPathFreeOfSymbolicLinks(start, folder, true) || !isDirectory(start))
        return false;

    std::vector<std::pair<FileURL, int>> stack{{start, depth}};
    // One budget for the whole search, not one per folder; each entry seen costs one, folders
    // included.
    int budget = kSearchBudget;
    while (!stack.empty()) {
        // Copied out of the stack, because pop_back() destroys the element and the callback may
        // push more.
        const auto [dir, remaining] = stack.back();
        stack.pop_back();
        // The tree may have changed since this folder was pushed.
        if (!isPathFreeOfSymbolicLinks(dir, folder, true))
            continue;
        bool exhausted = false;
        bool matched = false;
        // The result is not used: a folder that cannot be listed adds no match, and the search
        // goes on with the rest.
        listDirectory(dir.path(), [&](std::string_view name, EntryType type) {
            // Tested before the entry is looked at, so the entry that takes the last unit is still
            // examined, and only a further one ends the whole search without a match.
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

// Only the presence of `markerDirectory` is tested, not where it lies, so it must be what
// nearestProjectMarker() gave for this same folder.
bool isProjectArtifact(const FileURL &folder, const std::optional<FileURL> &markerDirectory)
{
    const std::string name = folder.lastPathComponent();
    if (!contains(kDirectoryNames, name))
        return false;
    if (!markerDirectory && !contains(kUnambiguousNames, name))
        return false;
    // Names without generated markers, such as "node_modules", are settled here with no access to
    // the disk. "build", "dist" and "target" must go on to show generated content.
    if (!hasGeneratedMarkerPaths(name))
        return true;

    for (const GeneratedMarker &marker : kGeneratedMarkerPaths) {
        if (marker.folderName != name)
            continue;
        const FileURL file = FileURL::fromPath(Paths::join(folder.path(), marker.relativePath));
        // Both tests are needed: the first looks only at the file itself, the second also at the
        // folders between, such as "maven-archiver", and at the artifact folder.
        if (isRegularProjectFile(file) && isPathFreeOfSymbolicLinks(file, folder, true))
            return true;
    }

    const FileURL parent = folder.deletingLastPathComponent();
    auto hasExtension = [](std::string_view extension) {
        return [extension](const FileURL &file) { return file.pathExtension() == extension; };
    };
    // Without a CMake cache, a Gradle file must lie right beside the folder, and one of Gradle's
    // typical outputs inside it. A marker found further up is not enough here.
    if (name == "build") {
        const bool hasGradleFile = std::any_of(kGradleFiles.begin(), kGradleFiles.end(), [&](std::string_view file) {
            return isRegularProjectFile(parent.appending(file));
        });
        if (!hasGradleFile)
            return false;
        return containsGeneratedFile(folder, "outputs/apk", 4, hasExtension("apk"))
            || containsGeneratedFile(folder, "outputs/bundle", 4, hasExtension("aab"))
            || containsGeneratedFile(folder, "libs", 0, hasExtension("jar"))
            || containsGeneratedFile(folder, "test-results", 1, isXMLTestReport);
    }
    // A "target" without the Rust or Maven files above still passes with a pom.xml beside it and a
    // test report directly in surefire-reports.
    if (name == "target") {
        if (!isRegularProjectFile(parent.appending("pom.xml")))
            return false;
        return containsGeneratedFile(folder, "surefire-reports", 0, isXMLTestReport);
    }
    // Reached by "dist", for which the Vite manifest is the only evidence accepted.
    return false;
}

} // namespace ProjectArtifactRecognizer
