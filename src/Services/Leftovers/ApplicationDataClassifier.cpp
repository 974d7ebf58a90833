/*
 * Sorts what lies inside one application's data folder by its position, name, file type and, for
 * settings, by whether the contents parse. root() finds the folder that the other calls take as
 * their root. targets() walks down from it, asks disposition() about each child whose name has no
 * leading dot, collects what can be rebuilt or is configuration, and enters other children only
 * when they have a known layout name. disposition() checks the disk anew for each item, so it can
 * also be called alone. isProtectedContent() is a separate test on names that neither of them
 * calls.
 */
#include "Services/Leftovers/ApplicationDataClassifier.h"

#include "Platform/BoundedFileReader.h"
#include "Platform/FileStat.h"
#include "Platform/PropertyListReader.h"
#include "Services/Shared/PathText.h"

#include <QJsonDocument>
#include <QJsonParseError>

#include <algorithm>
#include <array>
#include <fcntl.h>
#include <string>
#include <unordered_set>

namespace {

using NameSet = std::unordered_set<std::string_view>;

// The sets hold views, not strings, so each entry must be a literal or something else that lives
// as long as the program. Entries are lower-case because lookups use folded names.
const NameSet &userDirectoryNames()
{
    static const NameSet names{"downloads", "desktop", "documents", "pictures", "music", "movies"};
    return names;
}

const NameSet &protectedDirectoryNames()
{
    static const NameSet names = [] {
        NameSet all = userDirectoryNames();
        all.insert({"databases", "indexeddb", "local storage", "leveldb"});
        return all;
    }();
    return names;
}

// SQLite's companion files need entries of their own: "app.sqlite-wal" has the extension
// "sqlite-wal", not "sqlite", and may hold transactions not yet copied into the main database.
const NameSet &protectedExtensions()
{
    static const NameSet extensions{
        "db", "sqlite", "sqlite3", "realm", "duckdb", "mdb", "accdb", "leveldb", "db-wal", "db-shm",
        "db-journal", "sqlite-wal", "sqlite-shm", "sqlite-journal", "sqlite3-wal", "sqlite3-shm", "sqlite3-journal", "txt", "md", "markdown",
        "csv", "tsv", "pdf", "doc", "docx", "odt", "rtf", "pages", "xls", "xlsx",
        "ods", "numbers", "ppt", "pptx", "odp", "key", "epub", "jpg", "jpeg", "png",
        "heic", "heif", "gif", "webp", "tif", "tiff", "mov", "mp4", "m4v", "avi",
        "mkv", "webm", "mp3", "m4a", "wav", "flac", "aac"};
    return extensions;
}

constexpr std::array<std::string_view, 7> kRegenerableNames{"Caches", "Cache", "Code Cache", "GPUCache", "tmp", "Logs",
                                                            "Saved Application State"};
// The order matters: disposition() tries each prefix once, from left to right, so "Data/Library"
// is stripped whole, but "Library/Data" loses only "Library".
constexpr std::array<std::string_view, 3> kLayoutPrefixes{"Data", "Library", "Application Support"};
constexpr std::array<std::string_view, 5> kDescendNames{"Data", "Library", "Application Support", "Preferences", "identity"};
constexpr std::array<std::string_view, 3> kNamespaceRoots{"Library/Application Support", "Library/Group Containers",
                                                          "Library/Containers"};
constexpr qsizetype kIdentityFileLimit = 1'048'576;

template<size_t N>
bool contains(const std::array<std::string_view, N> &names, std::string_view name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

std::string parentOf(const std::string &path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0)
        return "/";
    return path.substr(0, slash);
}

bool isPropertyListFile(const std::string &path)
{
    return PropertyListReader::readFile(path).has_value();
}

bool isIdentityJSONFile(const std::string &path, const FileStat &stat)
{
    // The size already known rejects a large file without opening it. The reader gets the same
    // limit because the file may have grown since.
    if (stat.size > kIdentityFileLimit)
        return false;
    const std::optional<QByteArray> bytes = BoundedFileReader::readRegularFile(path, kIdentityFileLimit);
    if (!bytes)
        return false;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(*bytes, &error);
    return error.error == QJsonParseError::NoError && document.isObject();
}

} // namespace

// With home /Users/a, the path /Users/a/Library/Containers/com.x/Data/f gives
// /Users/a/Library/Containers/com.x. A namespace folder itself gives none, since the path must lie
// strictly under it.
std::optional<FileURL> ApplicationDataClassifier::root(const FileURL &url) const
{
    const std::string path = Paths::standardize(url.path());
    for (std::string_view relative : kNamespaceRoots) {
        const std::string base = Paths::standardize(Paths::join(homeDirectory.path(), relative));
        if (!Paths::isStrictlyUnder(path, base))
            continue;
        const std::vector<std::string> rest = Paths::components(std::string_view(path).substr(base.size() + 1));
        if (!rest.empty())
            return FileURL::fromPath(Paths::join(base, rest.front()));
    }
    return std::nullopt;
}

ApplicationDataDisposition ApplicationDataClassifier::disposition(const FileURL &item, const FileURL &rootURL) const
{
    const std::string rootPath = Paths::standardize(rootURL.path());
    const std::string itemPath = Paths::standardize(item.path());
    if (!Paths::isStrictlyUnder(itemPath, rootPath))
        return ApplicationDataDisposition::unknown;

    const std::optional<FileStat> stat = FileStatReader::statPath(itemPath);
    if (!stat || stat->isSymbolicLink())
        return ApplicationDataDisposition::unknown;
    // Data reached through a link lives elsewhere, whatever its name says.
    for (std::string folder = parentOf(itemPath); Paths::isEqualOrUnder(folder, rootPath); folder = parentOf(folder)) {
        // The walk includes the root, so a root that is itself a link makes every item in it
        // unknown.
        const std::optional<FileStat> folderStat = FileStatReader::statPath(folder);
        if (!folderStat || folderStat->isSymbolicLink())
            return ApplicationDataDisposition::unknown;
        if (folder == rootPath)
            break;
    }

    std::vector<std::string> components = Paths::components(std::string_view(itemPath).substr(rootPath.size() + 1));
    size_t first = 0;
    // Each prefix is optional, which lets one set of rules serve containers and plain support
    // folders: "Data/Library/Caches" and "Caches" both leave just "Caches". An item that is only
    // layout, such as "Data/Library", leaves nothing and ends as unknown.
    for (std::string_view prefix : kLayoutPrefixes) {
        if (first < components.size() && components[first] == prefix)
            ++first;
    }
    components.erase(components.begin(), components.begin() + std::ptrdiff_t(first));

    // The single component means that only a folder directly below the layout counts. "Foo/Cache"
    // leaves two components and is not regenerable. The name must match in case too.
    if (components.size() == 1 && stat->isDirectory() && contains(kRegenerableNames, components[0]))
        return ApplicationDataDisposition::regenerable;
    if (components.size() == 2 && stat->isRegularFile()) {
        const std::string_view extension = PathText::extensionOf(components[1]);
        // The extension alone is not enough: the file must also read as a property list, and an
        // identity file as a JSON object.
        if (components[0] == "Preferences" && extension == "plist" && isPropertyListFile(itemPath))
            return ApplicationDataDisposition::configuration;
        if (components[0] == "identity" && extension == "json" && isIdentityJSONFile(itemPath, *stat))
            return ApplicationDataDisposition::configuration;
    }
    // One user folder name at any remaining level is enough, so "Caches/Documents/a" is user
    // content although it lies below a cache.
    for (const std::string &component : components) {
        if (userDirectoryNames().contains(PathText::Folded(component).view()))
            return ApplicationDataDisposition::userContent;
    }
    return ApplicationDataDisposition::unknown;
}

std::vector<FileURL> ApplicationDataClassifier::targets(const FileURL &rootURL,
                                                        const std::function<void(const FileURL &, int)> &onReadError) const
{
    std::vector<FileURL> found;
    const FileURL namespaceItem = rootURL.standardized();
    const auto report = [&](const FileURL &url, int error) {
        // Calling an empty std::function throws, so a caller without a callback must be caught
        // here.
        if (onReadError)
            onReadError(url, error);
    };
    std::function<void(const FileURL &, int)> visit = [&](const FileURL &folder, int depth) {
        // The root is depth 0, so "Data/Library/Preferences" at depth 3 is still listed, while
        // "Data/Library/Application Support/identity" at depth 4 is not.
        if (depth >= 4)
            return;
        int error = 0;
        const std::optional<FileStat> stat = FileStatReader::statPath(folder.path(), &error);
        if (!stat) {
            report(folder, error);
            return;
        }
        if (!stat->isDirectory() || stat->isSymbolicLink())
            return;
        int fd = -1;
        if (const int openError = fileManager->openDirectory(AT_FDCWD, folder.path().c_str(), fd); openError != 0) {
            report(folder, openError);
            return;
        }
        DirectoryListing listing;
        const int listError = fileManager->readDirectory(fd, listing);
        // Closed before the error check, so a failed listing does not leak the descriptor, and
        // before the recursion, so open folders do not pile up with depth.
        fileManager->closeDirectory(fd);
        if (listError != 0) {
            report(folder, listError);
            return;
        }
        for (size_t i = 0; i < listing.size(); ++i) {
            const std::string_view name = listing.nameView(i);
            if (name.starts_with('.'))
                continue;
            const FileURL child = folder.appending(name);
            const ApplicationDataDisposition kind = disposition(child, namespaceItem);
            // A collected folder is not entered, so the result never holds both a folder and
            // something inside it.
            if (kind == ApplicationDataDisposition::regenerable || kind == ApplicationDataDisposition::configuration)
                found.push_back(child);
            else if (contains(kDescendNames, name))
                visit(child, depth + 1);
        }
    };
    visit(namespaceItem, 0);
    // Directory order is arbitrary; sorting makes the result repeatable.
    std::sort(found.begin(), found.end(), [](const FileURL &a, const FileURL &b) { return a.path() < b.path(); });
    return found;
}

bool ApplicationDataClassifier::isProtectedContent(std::string_view name, bool isDirectory)
{
    const PathText::Folded folded(name);
    if (isDirectory && protectedDirectoryNames().contains(folded.view()))
        return true;
    // Extensions count for folders too, so a document package such as "Report.pages" is protected.
    // A plain file named "Music" is not caught by the folder names above.
    return protectedExtensions().contains(PathText::extensionOf(folded.view()));
}

bool ApplicationDataClassifier::isProtectedContent(const FileURL &url, bool isDirectory)
{
    return isProtectedContent(std::string_view(url.lastPathComponent()), isDirectory);
}
