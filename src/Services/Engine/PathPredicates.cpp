/*
 * Decides from a path, and from the disk where the text is not enough, whether an item is
 * protected, excluded from space analysis, or a candidate file or installer.
 * Configuration::forHome turns the rule tables into absolute paths once, and later tests compare
 * against those lists. The tests are layered: isSpaceAnalysisProtectedPath calls isProtectedPath,
 * which calls isAnalysisExcludedPath, which begins with isProtectedMediaPath. analysisFolder and
 * isSpaceAnalysisProtectedEntry are a shorter route to the same answer for a folder's entries, so
 * a rule changed in one route has to change in the other. Calls share a property-list cache
 * guarded by a mutex.
 */
#include "Services/Engine/PathPredicates.h"

#include "Models/ApplicationIdentity.h"
#include "Platform/ApplicationBundle.h"
#include "Platform/BoundedFileReader.h"
#include "Platform/ExtendedAttributes.h"
#include "Platform/FileStat.h"
#include "Platform/PropertyListReader.h"
#include "Platform/VolumeCaseSensitivity.h"
#include "Services/Shared/CleanupScanRules.h"
#include "Services/Shared/PathText.h"

#include <cstdlib>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace Rules = CleanupScanRules;

namespace {

// The floor is exclusive: analysisFileKind turns away a file of exactly this size.
constexpr int64_t kAnalysisFileSizeFloor = PathPredicates::kAnalysisFileSizeFloor;

// A path in its standardized form, copied only when the given text is not already in it
// (the walker hands over standardized paths, so the usual case costs nothing).
class StandardPath
{
public:
    // The view points either into the caller's text or into m_storage, so the given text has to
    // outlive this object.
    explicit StandardPath(std::string_view path)
    {
        if (PathText::isStandardizedAbsolute(path)) {
            m_view = path;
        } else {
            m_storage = Paths::standardize(path);
            m_view = m_storage;
        }
    }
    // A copied view would still point into the storage of the object it was copied from, so
    // copying is ruled out.
    StandardPath(const StandardPath &) = delete;
    StandardPath &operator=(const StandardPath &) = delete;

    std::string_view view() const { return m_view; }
    std::string string() const { return std::string(m_view); }

private:
    std::string_view m_view;
    std::string m_storage;
};

// The text after home + "/", or absent for the home folder itself and paths outside it.
std::optional<std::string_view> homeRemainder(std::string_view path, std::string_view home)
{
    // The slash test keeps siblings out: with home "/home/u", the path "/home/user/a" has 'e' at
    // index 7 and is refused, while "/home/u/a" gives "a". The size test comes first so that the
    // index is in range; it also refuses "/home/u/", which has nothing after the slash.
    if (home.empty() || path.size() <= home.size() + 1 || !path.starts_with(home) || path[home.size()] != '/')
        return std::nullopt;
    return path.substr(home.size() + 1);
}

std::string_view firstComponent(std::string_view remainder)
{
    // Returning true from the callback ends the iteration at the first component. The result stays
    // empty when there is none, and it is a view into the given text.
    std::string_view first;
    PathText::anyComponent(remainder, [&](std::string_view component) {
        first = component;
        return true;
    });
    return first;
}

std::size_t componentCount(std::string_view remainder)
{
    std::size_t count = 0;
    // The callback returns false so that the iteration runs through to the end; its overall result
    // has no use here.
    PathText::anyComponent(remainder, [&](std::string_view) {
        ++count;
        return false;
    });
    return count;
}

std::string_view lastComponent(std::string_view path)
{
    // Trailing slashes go first, so "/a/b/" gives "b" and not an empty name. The root keeps its
    // one slash and gives an empty component.
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool hasExtensionIn(std::string_view path, const Rules::TextSet &extensions)
{
    const std::string_view extension = PathText::extensionOf(lastComponent(path));
    if (extension.empty())
        return false;
    // The extension is folded before the lookup, so "A.DMG" is looked up as "dmg"; table entries
    // have to be lower case to match.
    const PathText::Folded folded(extension);
    return extensions.contains(folded.view());
}

bool isEqualOrUnderAny(std::string_view path, const std::vector<std::string> &roots)
{
    for (const std::string &root : roots) {
        if (Paths::isEqualOrUnder(path, root))
            return true;
    }
    return false;
}

// `foldedRoot` is already lower case. An ASCII path is compared without folding a copy.
bool isAsciiFoldedEqualOrUnder(std::string_view path, std::string_view foldedRoot)
{
    // Keeps the indexing below within the path, and a path shorter than the root cannot lie under
    // it.
    if (path.size() < foldedRoot.size())
        return false;
    for (std::size_t i = 0; i < foldedRoot.size(); ++i) {
        char c = path[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != foldedRoot[i])
            return false;
    }
    // The prefix must end at a component boundary: for the root "/home/u/music", "/home/u/Music/a"
    // passes and "/home/u/Musical" does not. The root "/" needs its own case because its only
    // slash is already part of the prefix.
    return path.size() == foldedRoot.size() || foldedRoot == "/" || path[foldedRoot.size()] == '/';
}

std::string parentPath(std::string_view standardPath)
{
    const std::size_t slash = standardPath.rfind('/');
    // Both "/a" and "/" give "/", so a loop that climbs by this function settles at the root and
    // has to test for it to stop.
    if (slash == std::string_view::npos || slash == 0)
        return "/";
    return std::string(standardPath.substr(0, slash));
}

std::string resolvedStandardPath(std::string_view path)
{
    std::string standard = Paths::standardize(path);
    // realpath allocates the buffer when given a null one, hence the free deleter. It fails for a
    // path that does not exist, and the standardized text then stands in, so the caller still has
    // something to compare.
    if (std::unique_ptr<char, decltype(&std::free)> resolved(realpath(standard.c_str(), nullptr), &std::free); resolved)
        return Paths::standardize(resolved.get());
    return standard;
}

// One lower-cased path component that keeps space analysis out of everything below it. An
// application bundle is left alone; a folder named after a bundle identifier that happens to
// end in ".app" is data.
bool isAnalysisExcludedComponent(std::string_view name)
{
    if (Rules::SpaceAnalysis::excludedComponents().contains(name))
        return true;
    for (const std::string &prefix : Rules::SpaceAnalysis::excludedComponentPrefixes()) {
        if (name.starts_with(prefix))
            return true;
    }
    // The four characters of ".app" are cut off before the test, so "com.example.tool.app" is
    // judged as "com.example.tool". A name that passes as a bundle identifier is not excluded
    // here; isSpaceAnalysisProtectedPath later looks at its structure on disk.
    if (name.ends_with(".app"))
        return !ApplicationIdentity::looksLikeBundleIdentifier(name.substr(0, name.size() - 4));
    return false;
}

// One lower-cased component of a version-control folder or a disk-image bundle.
bool isMachineManagedComponent(std::string_view name)
{
    if (Rules::SpaceAnalysis::vcsDirectoryNames().contains(name))
        return true;
    for (const std::string &suffix : Rules::SpaceAnalysis::diskImageBundleSuffixes()) {
        if (name.ends_with(suffix))
            return true;
    }
    return false;
}

} // namespace

// ---------------------------------------------------------------------------------------
// Construction

PathPredicates::Configuration PathPredicates::Configuration::forHome(std::string_view homeDirectory)
{
    Configuration config;
    // Standardized before anything is joined to it, because the lists below are compared as text.
    config.homeDirectory = Paths::standardize(homeDirectory);
    const std::string &home = config.homeDirectory;

    for (const std::string &name : Rules::SpaceAnalysis::userContentDirectoryNames())
        config.standardLargeFileRootPaths.push_back(Paths::join(home, name));

    for (const std::string &relative : Rules::SpaceAnalysis::protectedMediaHomeRelativePaths())
        config.analysisProtectedMediaDirectoryPaths.push_back(Paths::standardize(Paths::join(home, relative)));
    for (const std::string &absolute : Rules::SpaceAnalysis::protectedMediaAbsolutePaths())
        config.analysisProtectedMediaDirectoryPaths.push_back(Paths::standardize(absolute));
    // Runs after both loops that fill the media list, since it folds what they added. The folded
    // copies serve the comparison that ignores case in isProtectedMediaPath.
    for (const std::string &path : config.analysisProtectedMediaDirectoryPaths)
        config.foldedProtectedMediaDirectoryPaths.push_back(PathText::lowercased(path));

    for (const std::string &relative : Rules::SpaceAnalysis::diagnosticLogHomeRelativePaths())
        config.diagnosticLogRootPaths.push_back(Paths::standardize(Paths::join(home, relative)));
    // Taken as the table writes it, so an entry has to be in standardized form already to match a
    // standardized path.
    for (const std::string &absolute : Rules::SpaceAnalysis::diagnosticLogAbsolutePaths())
        config.diagnosticLogRootPaths.push_back(absolute);

    for (const std::string &relative : Rules::SpaceAnalysis::analysisExcludedHomeRelativePaths())
        config.analysisExcludedHomePaths.push_back(Paths::standardize(Paths::join(home, relative)));
    return config;
}

PathPredicates::PathPredicates(std::string_view homeDirectory)
    : PathPredicates(Configuration::forHome(homeDirectory))
{
}

// Takes a configuration that need not come from forHome. Its home is standardized again here, but
// its path lists are used as given and should already be in standardized form.
PathPredicates::PathPredicates(Configuration configuration)
    : m_config(std::move(configuration))
{
    m_config.homeDirectory = Paths::standardize(m_config.homeDirectory);
    // isProtectedMediaPath calls this function without testing it, so it must be set. One supplied
    // by the caller is kept.
    if (!m_config.volumeSupportsCaseSensitiveNames)
        m_config.volumeSupportsCaseSensitiveNames = &VolumeCaseSensitivity::supportsCaseSensitiveNames;
    // Depends on the home having been standardized above, as these paths are compared with
    // standardized ones.
    for (const std::string &relative : Rules::SpaceAnalysis::userRelativeProtectedPaths())
        m_userProtectedPaths.push_back(Paths::join(m_config.homeDirectory, relative));
}

// ---------------------------------------------------------------------------------------
// Single values

bool PathPredicates::isDirectory(const FileURL &url) const
{
    // An item whose status cannot be read counts as no directory, so false does not prove that
    // something else is there.
    const auto status = FileStatReader::statPath(url.path());
    return status && status->isDirectory();
}

bool PathPredicates::isSymbolicLink(const FileURL &url) const
{
    const auto status = FileStatReader::statPath(url.path());
    return status && status->isSymbolicLink();
}

std::optional<double> PathPredicates::modificationDate(const FileURL &url) const
{
    const auto status = FileStatReader::statPath(url.path());
    if (!status)
        return std::nullopt;
    return status->modificationDate();
}

std::optional<FileIdentity> PathPredicates::fileIdentity(const FileURL &url) const
{
    const auto status = FileStatReader::statPath(url.path());
    if (!status)
        return std::nullopt;
    return FileIdentity{QString::fromLatin1(status->identityText())};
}

bool PathPredicates::isRegularProjectFile(const FileURL &url) const
{
    const auto status = FileStatReader::statPath(url.path());
    return status && status->isRegularFile() && !status->isSymbolicLink();
}

// Predicts from ownership and permissions whether the item could be taken out of its folder,
// without changing anything. A failed system call along the way answers false.
bool PathPredicates::canMoveToTrash(const FileURL &url) const
{
    const std::string &path = url.path();
    if (path.empty())
        return false;
    // lstat judges the item itself, so a link whose target is gone can still qualify. The parent
    // is read with stat below, because a parent reached through a link still has to be a real
    // folder in the end.
    struct stat item {};
    if (::lstat(path.c_str(), &item) != 0)
        return false;
    const std::string parent = url.deletingLastPathComponent().path();
    struct stat folder {};
    if (parent.empty() || ::stat(parent.c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode))
        return false;
    // Deletable: the folder may be changed, and in a sticky folder only the owner of the
    // item or of the folder may take an item out.
    if (::access(parent.c_str(), W_OK | X_OK) != 0)
        return false;
    // For a user with id 1000, an item owned by 1001 in a sticky folder owned by 0 is refused;
    // owning either one is enough. User id 0 is exempt from the rule.
    if ((folder.st_mode & S_ISVTX) != 0) {
        const uid_t uid = ::geteuid();
        if (uid != 0 && item.st_uid != uid && folder.st_uid != uid)
            return false;
    }
    // A folder moved to another parent has its ".." entry rewritten, which needs write
    // permission on the folder itself.
    if (S_ISDIR(item.st_mode) && ::access(path.c_str(), W_OK) != 0)
        return false;
    return ::access(parent.c_str(), W_OK) == 0;
}

bool PathPredicates::hasQuarantineAttribute(const FileURL &url) const
{
    return ExtendedAttributes::hasNonEmptyAttribute(url.path(), ExtendedAttributes::kQuarantineAttributeName);
}

std::optional<QVariantMap> PathPredicates::propertyListDictionary(const FileURL &url) const
{
    // The extension is compared in lower case, so "A.PLIST" is read as well. A file with another
    // extension is turned away before it is opened.
    const PathText::Folded extension(PathText::extensionOf(lastComponent(url.path())));
    if (extension.view() != "plist")
        return std::nullopt;
    return PropertyListReader::readDictionary(url.path());
}

// ---------------------------------------------------------------------------------------
// Home components

std::vector<std::string> PathPredicates::analysisPathComponents(const FileURL &url) const
{
    // Stays empty for the home folder itself and for paths outside it, so an empty result does not
    // tell the two apart.
    std::vector<std::string> components;
    if (const auto remainder = homeRemainder(url.path(), m_config.homeDirectory)) {
        PathText::anyComponent(*remainder, [&](std::string_view component) {
            components.emplace_back(component);
            return false;
        });
    }
    return components;
}

bool PathPredicates::isManagedAnalysisLocation(const FileURL &url) const
{
    return isManagedAnalysisLocation(url.path());
}

bool PathPredicates::isManagedAnalysisLocation(std::string_view path) const
{
    // The text is used as given, without standardizing, so callers should pass a standardized
    // path.
    const auto remainder = homeRemainder(path, m_config.homeDirectory);
    if (!remainder)
        return false;
    const std::string_view first = firstComponent(*remainder);
    if (first.empty())
        return false;
    // Looks at the first component below home alone and minds case: "/home/u/.cache/a" is managed,
    // "/home/u/Work/.cache/a" and "/home/u/library/a" are not.
    return first == "Library" || first.starts_with('.') || first.starts_with("_bazel_");
}

// Maps a path anywhere inside an updater's cache to the folder that is the cache's root, at depth
// three or four below home. The rule table decides which depth applies.
std::optional<FileURL> PathPredicates::updaterRoot(const FileURL &url) const
{
    const auto remainder = homeRemainder(url.path(), m_config.homeDirectory);
    if (!remainder)
        return std::nullopt;
    // The views point into the url's own text. The callback stops at the fourth component, which
    // also keeps the index within this array.
    std::string_view parts[4];
    std::size_t count = 0;
    PathText::anyComponent(*remainder, [&](std::string_view component) {
        parts[count++] = component;
        return count == 4;
    });
    if (count < 3 || parts[0] != "Library" || parts[1] != "Caches")
        return std::nullopt;

    // Rebuilds the root from the components as they were spelled, so folding used for matching
    // does not leak into the result. With depth 3, home plus "Library/Caches/Tool/a/b" becomes
    // home plus "Library/Caches/Tool".
    const auto rootOf = [&](std::size_t depth) {
        std::string root = m_config.homeDirectory;
        for (std::size_t i = 0; i < depth; ++i)
            root = Paths::join(root, parts[i]);
        return FileURL::fromPath(std::move(root));
    };
    const PathText::Folded cacheName(parts[2]);
    // Suffix rules are all tried before the child-directory rules, so when both would match, the
    // shallower root wins. The cache name is folded here, while the child name further down must
    // match exactly.
    for (const auto &rule : Rules::CacheCleanup::rootPatterns()) {
        if (rule.pattern.kind == Rules::CacheCleanup::RootPattern::Kind::cachesSuffix
            && cacheName.view().ends_with(rule.pattern.text))
            return rootOf(3);
    }
    // With three components there is no child name to compare, and parts[3] would be empty.
    if (count == 4) {
        for (const auto &rule : Rules::CacheCleanup::rootPatterns()) {
            if (rule.pattern.kind == Rules::CacheCleanup::RootPattern::Kind::cachesChildDirectory
                && parts[3] == rule.pattern.text)
                return rootOf(4);
        }
    }
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------
// Table tests

bool PathPredicates::isDiagnosticLogPath(const FileURL &url) const
{
    const StandardPath path(url.path());
    return isEqualOrUnderAny(path.view(), m_config.diagnosticLogRootPaths);
}

bool PathPredicates::isProtectedPath(const FileURL &url) const
{
    return isProtectedPath(url.path());
}

// Adds the cleanup prefixes and the user's protected paths to the analysis exclusions. Whatever is
// excluded from analysis is therefore protected too, but a path caught by the first two lists is
// not thereby excluded from analysis.
bool PathPredicates::isProtectedPath(std::string_view givenPath) const
{
    const StandardPath path(givenPath);
    for (const std::string &prefix : Rules::SpaceAnalysis::cleanupAbsoluteProtectedPrefixes()) {
        if (Paths::isEqualOrUnder(path.view(), prefix))
            return true;
    }
    if (isEqualOrUnderAny(path.view(), m_userProtectedPaths))
        return true;
    return isAnalysisExcludedPath(givenPath);
}

bool PathPredicates::isProtectedMediaPath(const FileURL &url) const
{
    return isProtectedMediaPath(std::string_view(url.path()));
}

// Works on the text as given and in order of cost: library extensions below home, then listed
// folders in their exact spelling, then the same folders with case ignored, which may have to ask
// the volume.
bool PathPredicates::isProtectedMediaPath(std::string_view path) const
{
    if (const auto remainder = homeRemainder(path, m_config.homeDirectory)) {
        // Every component counts, not just the last, so an item deep inside a library package is
        // protected along with the package.
        const bool libraryPackage = PathText::anyComponent(*remainder, [](std::string_view component) {
            const std::string_view extension = PathText::extensionOf(component);
            if (extension.empty())
                return false;
            const PathText::Folded folded(extension);
            return Rules::SpaceAnalysis::mediaLibraryExtensions().contains(folded.view());
        });
        if (libraryPackage)
            return true;
    }
    if (isEqualOrUnderAny(path, m_config.analysisProtectedMediaDirectoryPaths))
        return true;
    // An ASCII path is compared in place, character by character; another one needs a lower-cased
    // copy. The copy stays empty for ASCII, so the loop below has to choose its comparison by this
    // flag.
    const bool ascii = PathText::isAscii(path);
    const std::string foldedPath = ascii ? std::string() : PathText::lowercased(path);
    for (const std::string &folded : m_config.foldedProtectedMediaDirectoryPaths) {
        // The exact spelling was ruled out above, so a match here differs in case. For a listed
        // "/home/u/Media", the path "/home/u/media/a" is protected if the volume ignores case or
        // gives no answer. The first match settles the result, and later entries are not tried.
        if (ascii ? isAsciiFoldedEqualOrUnder(path, folded) : Paths::isEqualOrUnder(foldedPath, folded)) {
            // Another spelling names the same folder unless the volume tells case apart;
            // not knowing counts as the same folder.
            const auto caseSensitive = m_config.volumeSupportsCaseSensitiveNames(std::string(path));
            return !caseSensitive.value_or(false);
        }
    }
    return false;
}

bool PathPredicates::isAnalysisExcludedPath(const FileURL &url) const
{
    return isAnalysisExcludedPath(std::string_view(url.path()));
}

bool PathPredicates::isAnalysisExcludedPath(std::string_view givenPath) const
{
    if (isProtectedMediaPath(givenPath))
        return true;
    // The order matters. This exemption has to precede the component test, which could exclude the
    // bundle for its ".app" name, and it has to follow the media test, so that an installer inside
    // a protected media folder stays excluded.
    if (isTopLevelInstallerAppBundle(givenPath))
        return false;
    const StandardPath path(givenPath);
    if (isEqualOrUnderAny(path.view(), m_config.analysisExcludedHomePaths))
        return true;
    // All components are tested, including those above home, so one excluded folder name excludes
    // everything beneath it.
    return PathText::anyComponent(path.view(), [](std::string_view component) {
        const PathText::Folded folded(component);
        return isAnalysisExcludedComponent(folded.view());
    });
}

// True means that isAnalysisExcludedName is enough for what lies below this folder. The folder's
// own components are not tested here, so the caller must already have found the folder itself not
// excluded.
bool PathPredicates::analysisExclusionTurnsOnNameAlone(std::string_view folderPath) const
{
    // Both directions count: a folder below a listed path falls under its rule, and a folder above
    // one may lead down to it. With home "/home/u", both "/home" and "/home/u/a" are related to
    // it, and "/opt/a" is not.
    const auto related = [](std::string_view a, std::string_view b) {
        return Paths::isEqualOrUnder(a, b) || Paths::isEqualOrUnder(b, a);
    };
    // The home folder carries the rules that read the path below it (media library packages,
    // top-level installer applications); the listed folders those that read it at or below them.
    if (!m_config.homeDirectory.empty() && related(folderPath, m_config.homeDirectory))
        return false;
    for (const auto *paths : {&m_config.analysisProtectedMediaDirectoryPaths, &m_config.analysisExcludedHomePaths}) {
        for (const std::string &path : *paths) {
            if (related(folderPath, path))
                return false;
        }
    }
    // The folded comparison does not ask the volume about case. A match merely sends the caller to
    // the full path test, which does ask.
    const std::string folded = PathText::lowercased(folderPath);
    for (const std::string &path : m_config.foldedProtectedMediaDirectoryPaths) {
        if (related(folded, path))
            return false;
    }
    return true;
}

// Applies the same component rule as the last step of isAnalysisExcludedPath, without the media,
// installer and home path rules that come before it.
bool PathPredicates::isAnalysisExcludedName(std::string_view name)
{
    const PathText::Folded folded(name);
    return isAnalysisExcludedComponent(folded.view());
}

// ---------------------------------------------------------------------------------------
// Space-analysis protection and file kinds

bool PathPredicates::isInsideMachineManagedBundle(std::string_view path) const
{
    return PathText::anyComponent(path, [](std::string_view component) {
        const PathText::Folded folded(component);
        return isMachineManagedComponent(folded.view());
    });
}

bool PathPredicates::hasAnalysisAppBundleStructure(const FileURL &url) const
{
    return hasAnalysisAppBundleStructure(Paths::standardize(url.path()));
}

bool PathPredicates::hasAnalysisAppBundleStructure(const std::string &bundlePath) const
{
    const std::string plist = Paths::join(bundlePath, "Contents/Info.plist");
    // Passing true includes the bundle folder in the check: for "/a/B.app" the property list,
    // "/a/B.app/Contents" and "/a/B.app" must all exist and none may be a symbolic link.
    if (!isPathFreeOfSymbolicLinks(FileURL::fromPath(plist), FileURL::fromPath(bundlePath), true))
        return false;
    // The link check accepts a folder of that name too, so the property list is also required to
    // be a regular file.
    const auto status = FileStatReader::statPath(plist);
    return status && status->isRegularFile();
}

bool PathPredicates::isTopLevelInstallerAppBundle(const FileURL &url) const
{
    return isTopLevelInstallerAppBundle(std::string_view(url.path()));
}

// Recognizes the one kind of ".app" that analysis may offer: a quarantined application lying
// directly in an installer folder of the home. A failed test of any kind answers false, and the
// bundle is then treated like other applications.
bool PathPredicates::isTopLevelInstallerAppBundle(std::string_view givenPath) const
{
    // Every text test first: this runs for each entry of a walk.
    const PathText::Folded extension(PathText::extensionOf(lastComponent(givenPath)));
    if (extension.view() != "app")
        return false;
    const StandardPath path(givenPath);
    const auto remainder = homeRemainder(path.view(), m_config.homeDirectory);
    // Exactly two components means directly inside the folder: "Folder/Setup.app" qualifies,
    // "Folder/Sub/Setup.app" does not.
    if (!remainder || componentCount(*remainder) != 2)
        return false;
    const std::string_view first = firstComponent(*remainder);
    bool inInstallerRoot = false;
    for (const std::string &name : Rules::SpaceAnalysis::installerAppBundleRootNames())
        inInstallerRoot = inInstallerRoot || first == name;
    // The steps after this one touch the disk; the property list is read last, once the link,
    // quarantine and structure tests have passed.
    if (!inInstallerRoot)
        return false;

    const std::string bundle = path.string();
    const FileURL bundleURL = FileURL::fromPath(bundle);
    if (isSymbolicLink(bundleURL))
        return false;
    if (!hasQuarantineAttribute(bundleURL))
        return false;
    if (!hasAnalysisAppBundleStructure(bundle))
        return false;
    const std::optional<ApplicationInfo> info = applicationInfo(Paths::join(bundle, "Contents/Info.plist"));
    return info && info->isInstallerApplication;
}

// Reads a bundle's property list through the cache. Absent means no regular file or no readable
// dictionary; a dictionary without an identifier still gives a result, with bundleIdentifier
// unset.
std::optional<PathPredicates::ApplicationInfo> PathPredicates::applicationInfo(const std::string &plistPath) const
{
    const std::optional<FileStat> status = FileStatReader::statPath(plistPath);
    if (!status || !status->isRegularFile())
        return std::nullopt;
    // The key changes when the file is replaced or rewritten. The change time is included because
    // a program can set the modification time back after an edit, and the size may stay the same.
    std::string key = std::to_string(status->device) + ':' + std::to_string(status->inode) + ':'
                      + std::to_string(status->size) + ':' + std::to_string(status->ctimeSec) + '.'
                      + std::to_string(status->ctimeNsec) + ':' + std::to_string(status->mtimeSec) + '.'
                      + std::to_string(status->mtimeNsec);
    {
        // The lock covers the lookup but not the reading below, so a slow disk does not hold up
        // other threads. Two threads may then read the same file, and the later one overwrites the
        // entry.
        const std::lock_guard<std::mutex> lock(m_infoMutex);
        if (const auto it = m_infoCache.find(plistPath); it != m_infoCache.end() && it->second.key == key)
            return it->second.info;
    }

    // A failed read is cached as an absent value, so a broken property list is not read again
    // until its key changes.
    std::optional<ApplicationInfo> info;
    if (const std::optional<QVariantMap> dictionary = ApplicationBundle::readInfoDictionary(plistPath)) {
        // Spelled out: clang 16 refuses to default-construct a nested type with member
        // initializers here.
        info = ApplicationInfo{false, std::nullopt};
        // A value of another type is ignored and not converted. The identifier is stored in lower
        // case, which isRunningApplication relies on when it compares.
        const QVariant identifier = dictionary->value(QStringLiteral("CFBundleIdentifier"));
        if (identifier.typeId() == QMetaType::QString)
            info->bundleIdentifier = identifier.toString().toLower();
        const QVariant packageType = dictionary->value(QStringLiteral("CFBundlePackageType"));
        // Requires the package type "APPL" and an identifier that is more than white space. The
        // trimmed test reads the original value, since a blank string still sets bundleIdentifier.
        info->isInstallerApplication = !dictionary->isEmpty() && packageType.typeId() == QMetaType::QString
                                       && packageType.toString() == QLatin1String("APPL") && info->bundleIdentifier
                                       && !identifier.toString().trimmed().isEmpty();
    }

    const std::lock_guard<std::mutex> lock(m_infoMutex);
    // Installer applications lie directly in two folders: a handful of entries at most,
    // unless the folders churn, in which case the oldest knowledge goes.
    constexpr std::size_t kMaximumCachedDictionaries = 256;
    // At 256 entries a new path empties the whole map, which then holds just that path. Refreshing
    // a path already present does not add an entry, so it leaves the others alone.
    if (m_infoCache.size() >= kMaximumCachedDictionaries && !m_infoCache.contains(plistPath))
        m_infoCache.clear();
    m_infoCache.insert_or_assign(plistPath, CachedInfo{std::move(key), info});
    return info;
}

bool PathPredicates::isSpaceAnalysisProtectedPath(const FileURL &url) const
{
    return isSpaceAnalysisProtectedPath(std::string_view(url.path()));
}

// The widest of the protection tests. Checks on the text and the shared tables come first; the
// search for enclosing application bundles comes last because it may read the disk at several
// levels.
bool PathPredicates::isSpaceAnalysisProtectedPath(std::string_view givenPath) const
{
    const auto remainder = homeRemainder(givenPath, m_config.homeDirectory);
    // Applies to the folder directly below home; a ".Trash" deeper down is not caught by this
    // test.
    if (remainder && firstComponent(*remainder) == ".Trash")
        return true;
    {
        const StandardPath path(givenPath);
        if (isEqualOrUnderAny(path.view(), m_config.diagnosticLogRootPaths))
            return true;
    }
    if (isInsideMachineManagedBundle(givenPath))
        return true;
    if (isProtectedPath(givenPath))
        return true;
    // The two remaining rules read the components below home, so a path outside it is decided by
    // now.
    if (!remainder)
        return false;
    const bool inDependencyTree = PathText::anyComponent(*remainder, [](std::string_view component) {
        const PathText::Folded folded(component);
        return Rules::SpaceAnalysis::dependencyTreePathComponents().contains(folded.view());
    });
    if (inDependencyTree)
        return true;

    // The item is, or lies inside, an application bundle. Only prefixes ending in ".app"
    // touch the disk.
    const StandardPath standardItem(givenPath);
    // Grows by one component per step, so that each ancestor below home is tested as a possible
    // bundle. The space is reserved up front to avoid growing the text again at each level.
    std::string bundle = m_config.homeDirectory;
    bundle.reserve(bundle.size() + remainder->size() + 1);
    return PathText::anyComponent(*remainder, [&](std::string_view component) {
        if (bundle.empty() || bundle.back() != '/')
            bundle.push_back('/');
        bundle.append(component);
        const PathText::Folded folded(component);
        if (!folded.view().ends_with(".app"))
            return false;
        // Exempts the installer bundle itself but not its contents: for ".../Setup.app/Contents/a"
        // the prefix "Setup.app" differs from the item, so the structure test applies.
        if (bundle == standardItem.view() && isTopLevelInstallerAppBundle(givenPath))
            return false;
        return hasAnalysisAppBundleStructure(bundle);
    });
}

// Does the work that is the same for all entries of a folder once, ahead of the calls to
// isSpaceAnalysisProtectedEntry. An early return leaves needsFullTest as constructed; it is
// cleared when no path rule can single out an entry. The shortcut holds for a folder that is
// itself unprotected.
PathPredicates::AnalysisFolder PathPredicates::analysisFolder(std::string_view folderPath) const
{
    AnalysisFolder folder;
    folder.path = Paths::standardize(folderPath);
    const std::string &path = folder.path;
    const std::string &home = m_config.homeDirectory;
    folder.isHome = path == home;
    if (!folder.isHome && !homeRemainder(path, home))
        return folder;
    // An entry may be equal to one of these paths, which no name test sees.
    const auto hasEntryNamed = [&path](const std::vector<std::string> &paths) {
        for (const std::string &entry : paths) {
            // If a table lists "/home/u/a/b", the folder "/home/u/a" needs the full test, because
            // the name "b" alone does not show that it is listed.
            if (parentPath(entry) == path)
                return true;
        }
        return false;
    };
    if (hasEntryNamed(m_config.diagnosticLogRootPaths) || hasEntryNamed(m_userProtectedPaths)
        || hasEntryNamed(m_config.analysisProtectedMediaDirectoryPaths) || hasEntryNamed(m_config.analysisExcludedHomePaths)
        || hasEntryNamed(Rules::SpaceAnalysis::cleanupAbsoluteProtectedPrefixes()))
        return folder;
    // Case-folded media folders: an entry spelled in another case, or anything inside a
    // folder so spelled, asks the volume, whose answer may differ from folder to folder.
    const std::string folded = PathText::lowercased(path);
    for (const std::string &media : m_config.foldedProtectedMediaDirectoryPaths) {
        if (parentPath(media) == folded || Paths::isEqualOrUnder(folded, media))
            return folder;
    }
    // An installer application is not excluded itself, but everything inside it is.
    if (isTopLevelInstallerAppBundle(std::string_view(path)))
        return folder;
    folder.needsFullTest = false;
    return folder;
}

// Gives the answer of isSpaceAnalysisProtectedPath for folder plus name, mostly from the name
// alone. The name must be a single component, and the folder must come from analysisFolder.
bool PathPredicates::isSpaceAnalysisProtectedEntry(const AnalysisFolder &folder, std::string_view name) const
{
    // The entry's path is written out only for the tests that need it.
    const auto entryPath = [&] {
        std::string entry = folder.path;
        if (entry.empty() || entry.back() != '/')
            entry.push_back('/');
        entry.append(name);
        return entry;
    };
    if (folder.needsFullTest)
        return isSpaceAnalysisProtectedPath(std::string_view(entryPath()));

    // The folder passed every test, so each test that looks at path components or at the
    // paths at and below a table path can only be decided by this last component.
    if (folder.isHome && name == ".Trash")
        return true;
    const PathText::Folded folded(name);
    const std::string_view lower = folded.view();
    if (isMachineManagedComponent(lower))
        return true;
    // Stands before the installer exemption, as the media test does in isAnalysisExcludedPath. No
    // home check is needed, because a folder outside home takes the full test above.
    if (const std::string_view extension = PathText::extensionOf(name); !extension.empty()) {
        const PathText::Folded foldedExtension(extension);
        if (Rules::SpaceAnalysis::mediaLibraryExtensions().contains(foldedExtension.view()))
            return true;
    }
    // The path is written out for ".app" names alone, since the tests that read the disk apply to
    // those; for other names the text stays empty and is not used.
    const bool isApp = lower.ends_with(".app");
    const std::string entry = isApp ? entryPath() : std::string();
    const bool isInstaller = isApp && isTopLevelInstallerAppBundle(std::string_view(entry));
    // An installer bundle skips the name exclusion and the structure test at the end, but not the
    // dependency-tree test between them, matching the order of the full route.
    if (!isInstaller && isAnalysisExcludedComponent(lower))
        return true;
    if (Rules::SpaceAnalysis::dependencyTreePathComponents().contains(lower))
        return true;
    // Catches a bundle whose name passed as a bundle identifier in the exclusion test above; its
    // structure on disk shows that it is an application.
    return isApp && !isInstaller && hasAnalysisAppBundleStructure(entry);
}

std::optional<SpaceAnalysisCandidateKind> PathPredicates::analysisFileKind(const FileURL &url, int64_t logicalSize,
                                                                           bool isKnownUpdatePayload) const
{
    return analysisFileKind(std::string_view(url.path()), logicalSize, isKnownUpdatePayload);
}

std::optional<SpaceAnalysisCandidateKind> PathPredicates::analysisFileKind(std::string_view path, int64_t logicalSize,
                                                                           bool isKnownUpdatePayload) const
{
    // The cheapest test goes first, so small files cost no path work and no disk access.
    if (logicalSize <= kAnalysisFileSizeFloor)
        return std::nullopt;
    const auto remainder = homeRemainder(path, m_config.homeDirectory);
    // The count is zero when nothing but slashes follow the home folder, which homeRemainder lets
    // through.
    if (!remainder || componentCount(*remainder) == 0)
        return std::nullopt;
    if (isSpaceAnalysisProtectedPath(path))
        return std::nullopt;

    const bool isInstaller = hasExtensionIn(path, Rules::SpaceAnalysis::installerExtensions());
    // Below these roots a file of any type is a candidate, and the extension merely decides its
    // kind. Neither the managed-location test nor the quarantine attribute is consulted for them.
    for (const std::string &root : m_config.standardLargeFileRootPaths) {
        if (Paths::isStrictlyUnder(path, root))
            return isInstaller ? SpaceAnalysisCandidateKind::installer : SpaceAnalysisCandidateKind::file;
    }
    // Has to come before the managed-location test, which would turn away a payload stored below
    // "Library". A known payload needs no quarantine attribute, but without an installer extension
    // it is no candidate.
    if (isKnownUpdatePayload) {
        if (isInstaller)
            return SpaceAnalysisCandidateKind::installer;
        return std::nullopt;
    }
    if (isManagedAnalysisLocation(path))
        return std::nullopt;
    if (hasExtensionIn(path, Rules::SpaceAnalysis::mediaExtensions()))
        return SpaceAnalysisCandidateKind::file;
    // Outside the standard roots an installer extension is not enough by itself. The attribute is
    // read last because it costs a disk access.
    if (isInstaller && ExtendedAttributes::hasNonEmptyAttribute(std::string(path), ExtendedAttributes::kQuarantineAttributeName))
        return SpaceAnalysisCandidateKind::installer;
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------
// Structure and reachability

bool PathPredicates::isPathFreeOfSymbolicLinks(const FileURL &url, const FileURL &root, bool checkRoot)
{
    const std::string rootPath = Paths::standardize(root.path());
    std::string current = Paths::standardize(url.path());
    // The loop depends on this: climbing from a path strictly under the root is bound to reach it.
    // From any other path it would stay at "/" without ever meeting rootPath.
    if (!Paths::isStrictlyUnder(current, rootPath))
        return false;
    for (;;) {
        const bool atRoot = current == rootPath;
        if (atRoot && !checkRoot)
            return true;
        // A missing or unreadable step counts like a link, so true means that each tested level
        // was there.
        const auto status = FileStatReader::statPath(current);
        if (!status || status->isSymbolicLink())
            return false;
        if (atRoot)
            return true;
        current = parentPath(current);
    }
}

// Gives the root's device if the item can be reached through plain folders on the root's own
// mount, and nothing otherwise. The item may be a folder or a regular file.
std::optional<uint64_t> PathPredicates::routineDevice(const FileURL &url, const FileURL &root) const
{
    const std::string rootPath = Paths::standardize(root.path());
    const std::string itemPath = Paths::standardize(url.path());
    if (!Paths::isEqualOrUnder(itemPath, rootPath))
        return std::nullopt;
    const auto rootStatus = FileStatReader::statPath(rootPath);
    if (!rootStatus || !rootStatus->isDirectory())
        return std::nullopt;
    // The folders above the root must be readable directories, but they may lie on other mounts.
    // "/" is not tested as an ancestor, and a root of "/" skips the loop.
    for (std::string ancestor = parentPath(rootPath); rootPath != "/" && ancestor != "/"; ancestor = parentPath(ancestor)) {
        const auto status = FileStatReader::statPath(ancestor);
        if (!status || !status->isDirectory())
            return std::nullopt;
    }
    const uint64_t device = rootStatus->device;
    if (itemPath == rootPath)
        return device;

    // Cuts off the root and its slash: root "/a/b" and item "/a/b/c/d" leave "c/d". The root "/"
    // is its own slash, so one character is cut.
    const std::string_view below = std::string_view(itemPath).substr(rootPath == "/" ? 1 : rootPath.size() + 1);
    const std::size_t count = componentCount(below);
    std::size_t index = 0;
    std::string current = rootPath;
    const bool reached = !PathText::anyComponent(below, [&](std::string_view component) {
        current = Paths::join(current, component);
        // Counting tells the last component apart, the one place where a regular file is allowed.
        // For "c/d", "c" must be a folder and "d" may be either.
        const bool isLast = ++index == count;
        const auto status = FileStatReader::statPath(current);
        // A bind mount of the same file system shares the device: only the mount tells.
        if (!status || !status->isOnSameMount(*rootStatus))
            return true;
        // True stops the iteration and here means a failed step, which is why the overall result
        // is negated into reached.
        return !(status->isDirectory() || (isLast && status->isRegularFile()));
    });
    if (!reached)
        return std::nullopt;
    return device;
}

bool PathPredicates::isOwnedByEarlierProvider(const FileURL &url, const std::set<std::string> &ownedCandidatePaths) const
{
    if (ownedCandidatePaths.empty())
        return false;
    const StandardPath path(url.path());
    // Looks up each ancestor in the set instead of comparing the path with each candidate:
    // "/a/b/c" asks for "/a", "/a/b" and "/a/b/c". Owned paths must be standardized and without a
    // trailing slash to be found.
    std::string prefix;
    prefix.reserve(path.view().size());
    return PathText::anyComponent(path.view(), [&](std::string_view component) {
        prefix.push_back('/');
        prefix.append(component);
        return ownedCandidatePaths.contains(prefix);
    });
}

// Compares by resolved path, then by file identity, and by bundle identifier where the location
// cannot tell. A single matching application is enough.
bool PathPredicates::isRunningApplication(const FileURL &bundleURL,
                                          const std::vector<RunningApplicationLocation> &runningApplications) const
{
    const std::string bundlePath = resolvedStandardPath(bundleURL.path());
    const std::optional<FileIdentity> identity = fileIdentity(FileURL::fromPath(bundlePath));
    // The bundle identifier the bundle declares, lower-cased.
    std::optional<QString> bundleIdentifier;
    if (isDirectory(FileURL::fromPath(bundlePath))) {
        // The first property list that can be read ends the search, even if it declares no
        // identifier; the second place is tried when the first gives no dictionary.
        for (const char *relative : {"Contents/Info.plist", "Info.plist"}) {
            if (const std::optional<ApplicationInfo> info = applicationInfo(Paths::join(bundlePath, relative))) {
                bundleIdentifier = info->bundleIdentifier;
                break;
            }
        }
    }

    for (const RunningApplicationLocation &application : runningApplications) {
        if (application.url) {
            if (resolvedStandardPath(application.url->path()) == bundlePath)
                return true;
            // The identity is tested for presence first, because two items that cannot be read
            // would otherwise compare as equal.
            if (identity && fileIdentity(*application.url) == identity)
                return true;
            // A translocated copy runs from a private path; only its identifier tells.
            bool translocated = false;
            PathText::anyComponent(application.url->path(), [&](std::string_view component) {
                translocated = component == "AppTranslocation";
                return translocated;
            });
            // An application at an ordinary location that did not match above is another copy,
            // even if it shares the identifier. Translocated applications and those without a
            // location go on to the identifier test.
            if (!translocated)
                continue;
        }
        // The bundle's own identifier is already in lower case, so folding the application's makes
        // the comparison ignore case. If either one is absent, there is no match.
        if (bundleIdentifier && application.bundleIdentifier
            && application.bundleIdentifier->toLower() == *bundleIdentifier)
            return true;
    }
    return false;
}
