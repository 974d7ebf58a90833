#include "Services/DeepCleanup/CacheMeasurement.h"

#include "Models/DisplayText.h"
#include "Platform/FileStat.h"
#include "Services/Engine/CleanerService.h"
#include "Services/Engine/StartFolders.h"
#include "Services/Leftovers/ApplicationDataClassifier.h"
#include "Services/Shared/CleanupScanRules.h"
#include "Services/Shared/PathText.h"

#include <atomic>
#include <sys/stat.h>
#include <unistd.h>

namespace DeepCleanupScanner {

namespace {

// The device test along the path cannot see a bind mount, which keeps the device number of
// the folder it is mounted on. An item under the reference through real folders is on the
// reference's mount exactly when it reports the same mount: crossing any mount on the way
// would give that mount's number.
bool isOnMountOf(const std::string &item, const std::string &reference)
{
    const std::optional<FileStat> itemStat = FileStatReader::statPath(item);
    const std::optional<FileStat> referenceStat = FileStatReader::statPath(reference);
    return itemStat && referenceStat && itemStat->isOnSameMount(*referenceStat);
}

// A folder named as the updater caches the root patterns find: inside another cache it is
// an updater's state all the same, wherever that cache lies.
bool isUpdaterFolderName(const std::string &name)
{
    using Kind = CleanupScanRules::CacheCleanup::RootPattern::Kind;
    const PathText::Folded folded(name);
    for (const auto &rule : CleanupScanRules::CacheCleanup::rootPatterns()) {
        if (!rule.holdsUpdaterPayloads)
            continue;
        if ((rule.pattern.kind == Kind::cachesSuffix && folded.view().ends_with(rule.pattern.text))
            || (rule.pattern.kind == Kind::cachesChildDirectory && name == rule.pattern.text))
            return true;
    }
    return false;
}

// The row whose folder holds the walk's root, and where the root lies in that folder: the
// row's tool files are told by their place under its folder.
struct ToolFileRow
{
    const CacheRootPolicy *policy = nullptr;
    std::string rootInFolder;  // the root's path under the row's folder; empty: the folder itself

    bool owns(const std::string &root, const std::string &item) const
    {
        if (!policy || policy->toolFiles.empty() || !item.starts_with(root) || item.size() <= root.size() + 1
            || item[root.size()] != '/')
            return false;
        const std::string_view below = std::string_view(item).substr(root.size() + 1);
        return CleanupScanRules::CacheCleanup::isToolFile(*policy,
                                                         rootInFolder.empty() ? std::string(below) : rootInFolder + "/" + std::string(below));
    }
};

ToolFileRow toolFileRowOf(const CleanerService &engine, const std::string &root)
{
    const std::string path = Paths::standardize(root);
    ToolFileRow found;
    size_t foundLength = 0;
    for (const auto *policies : {&CleanupScanRules::CacheCleanup::userPolicies(), &CleanupScanRules::CacheCleanup::developerPolicyRoots()}) {
        for (const CacheRootPolicy &policy : *policies) {
            const std::string folder = Paths::join(engine.homeDirectory().path(), policy.relativePath);
            if (!Paths::isEqualOrUnder(path, folder) || folder.size() < foundLength)
                continue;
            found = {&policy, path.size() > folder.size() ? path.substr(folder.size() + 1) : std::string()};
            foundLength = folder.size();
        }
    }
    return found;
}

} // namespace

ScanDiagnostic unreadableWarning(const std::string &path)
{
    return ScanDiagnostic{QUuid::createUuid(), CleanupCategory::routine,
                          LocalizedMessage::unreadableDirectory(DisplayText::fromBytes(path)), true};
}

std::optional<Measurement> scanCacheDirectory(const CleanerService &engine, const FileURL &url,
                                              std::vector<ScanDiagnostic> &diagnostics, const CancellationToken &cancellation,
                                              bool protectsAppData, const std::function<void()> &onItem)
{
    const FileURL root = FileURL::fromPath(url.path());
    const FileURL &home = engine.homeDirectory();
    if (!engine.routineDevice(root, home) || !engine.isDirectory(root) || !isOnMountOf(root.path(), home.path()))
        return std::nullopt;

    // Told from the walk's threads.
    std::atomic<bool> refused = false;
    std::string failedPath;
    const auto fail = [&]() -> std::optional<Measurement> {
        if (cancellation.isCancelled())
            return std::nullopt;
        if (refused.load() && failedPath.empty())
            return std::nullopt;
        diagnostics.push_back(unreadableWarning(failedPath.empty() ? url.path() : failedPath));
        return std::nullopt;
    };

    const std::optional<FileIdentity> before = engine.fileIdentity(root);
    if (!before)
        return fail();
    const std::optional<DirectoryScanMetrics> metrics = measureCacheDirectory(
        engine, root, cancellation, protectsAppData, [&] { refused.store(true); },
        [&](const FileURL &unreadable) {
            if (failedPath.empty())
                failedPath = unreadable.path();
        },
        onItem);
    if (!metrics || !metrics->isComplete || !engine.routineDevice(root, home) || !isOnMountOf(root.path(), home.path()))
        return fail();
    // A folder swapped for another of the same name during the walk was not what was measured.
    const std::optional<FileIdentity> after = engine.fileIdentity(FileURL::fromPath(url.path()));
    if (!after || *after != *before)
        return fail();
    return Measurement{*before, *metrics};
}

std::optional<DirectoryScanMetrics> measureCacheDirectory(const CleanerService &engine, const FileURL &root,
                                                          const CancellationToken &cancellation, bool protectsAppData,
                                                          const std::function<void()> &onProtectedData,
                                                          const std::function<void(const FileURL &)> &onReadFailure,
                                                          const std::function<void()> &onItem)
{
    const FileURL &home = engine.homeDirectory();
    const std::optional<uint64_t> device = engine.routineDevice(root, home);
    if (!device || !isOnMountOf(root.path(), home.path()))
        return std::nullopt;
    const auto &stateNames = CleanupScanRules::CacheCleanup::protectedAppStateNames();
    const ToolFileRow toolFiles = protectsAppData ? toolFileRowOf(engine, root.path()) : ToolFileRow();

    DirectoryWalker::Options options;
    options.includeSymbolicLinks = true;
    // The entry's own lstat answers the device question; no second call per entry.
    options.includeVolumeIdentifier = true;
    options.onReadFailure = onReadFailure;
    options.onItem = onItem;
    // The rules below only read the engine's tables; what they tell goes to a flag safe
    // from any thread.
    options.rulesOnAnyThread = true;
    // No folder is asked about by its path: the walk opens each from its parent's handle,
    // never through a link, and refuses one on another mount or swapped since it was listed.
    options.allowsDescendant = [&](const FileURL &item, const DirectoryWalker::EntryValues &values) {
        if (protectsAppData) {
            const std::string name = item.lastPathComponent();
            // A name that looks like user state is the tool's own where the row says its tool
            // writes it there.
            const bool byName = ApplicationDataClassifier::isProtectedContent(std::string_view(name), values.isDirectory())
                || stateNames.contains(PathText::Folded(name).view()) || (values.isDirectory() && isUpdaterFolderName(name));
            const bool isProtected = (byName && !toolFiles.owns(root.path(), item.path())) || engine.updaterRoot(item).has_value()
                || engine.isProtectedMediaPath(item);
            if (isProtected) {
                if (onProtectedData)
                    onProtectedData();
                return false;
            }
        }
        // The entry's own status, read by the walk from its folder's handle, answers both
        // questions: no second call by a path that may be too long to pass.
        if (values.volumeIdentifier() != device)
            return false;
        return values.isDirectory() || values.isSymbolicLink() || values.isRegularFileType();
    };
    return engine.aggregateDirectoryMetrics(root, cancellation, options);
}

bool protectsAppData(const CleanerService &engine, const FileURL &url)
{
    const std::string path = Paths::standardize(url.path());
    const std::string &home = engine.homeDirectory().path();
    if (!Paths::isStrictlyUnder(path, home))
        return false;
    const std::vector<std::string> parts = Paths::components(std::string_view(path).substr(home == "/" ? 1 : home.size() + 1));
    const auto startsWith = [&parts](std::initializer_list<std::string_view> prefix) {
        if (parts.size() < prefix.size())
            return false;
        size_t i = 0;
        for (std::string_view component : prefix) {
            if (parts[i++] != component)
                return false;
        }
        return true;
    };
    if (startsWith({"Library", "Caches"}) || startsWith({"Library", "Containers"}))
        return true;
    if (startsWith({"Library", "Application Support"}) && !startsWith({"Library", "Application Support", "MobileSync", "Backup"}))
        return true;
    for (const auto *policies : {&CleanupScanRules::CacheCleanup::userPolicies(), &CleanupScanRules::CacheCleanup::developerPolicyRoots()}) {
        for (const CacheRootPolicy &policy : *policies) {
            if (policy.guardsAppData && Paths::isEqualOrUnder(path, Paths::join(home, policy.relativePath)))
                return true;
        }
    }
    return false;
}

std::vector<FileURL> routineChildren(const CleanerService &engine, const FileURL &folder,
                                     const std::function<void(const FileURL &, int)> &onReadError)
{
    const FileURL &home = engine.homeDirectory();
    if (!engine.routineDevice(folder, home))
        return {};
    std::vector<FileURL> children = engine.directChildren(folder, true, onReadError);
    std::erase_if(children, [&](const FileURL &child) {
        return !engine.routineDevice(child, home) || !isOnMountOf(child.path(), home.path());
    });
    return children;
}

std::vector<FileURL> routineChildren(const CleanerService &engine, const FileURL &folder, std::vector<ScanDiagnostic> &diagnostics)
{
    std::optional<ScanDiagnostic> pending;
    std::vector<FileURL> children = routineChildren(engine, folder, [&pending](const FileURL &url, int) {
        pending = unreadableWarning(url.path());
    });
    if (pending)
        diagnostics.push_back(*pending);
    return children;
}

bool isPassedOver(const CleanerService &engine, const FileURL &folder, std::vector<ScanDiagnostic> &diagnostics)
{
    return StartFolders::passesOver(engine.homeDirectory(), folder, CleanupCategory::routine, diagnostics);
}

bool isOwnedByCurrentUser(const FileURL &url)
{
    const std::optional<FileStat> stat = FileStatReader::statPath(url.path());
    return stat && stat->uid == ::getuid();
}

std::optional<CleanupTarget> makeCleanupTarget(const CleanerService &engine, const FileURL &given, const FileURL &root)
{
    const FileURL file = FileURL::fromPath(Paths::standardize(given.path()));
    if (!engine.routineDevice(file, root))
        return std::nullopt;
    const std::optional<FileStat> stat = FileStatReader::statPath(file.path());
    const std::optional<FileStat> rootStat = FileStatReader::statPath(root.path());
    if (!stat || !stat->isRegularFile() || !rootStat || !stat->isOnSameMount(*rootStat))
        return std::nullopt;
    return cleanupTargetOf(file, *stat);
}

CleanupTarget cleanupTargetOf(FileURL file, const FileStat &stat)
{
    CleanupTarget target;
    target.url = std::move(file);
    target.fileIdentity = FileIdentity{QString::fromLatin1(stat.identityText())};
    target.byteSize = stat.allocatedBytes();
    target.logicalByteSize = stat.size;
    target.modifiedAt = stat.modificationDate();
    return target;
}

} // namespace DeepCleanupScanner
