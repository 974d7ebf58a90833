/*
 * Finds cache folders that belong to installed applications, measures them and turns each group of
 * folders into a single cleanup candidate. Two scans share the helpers here: one groups folders of
 * "Library/Caches" and the containers by bundle identifier, the other takes the folders of
 * "Library/Application Support" and works out which application owns each. Both settle ownership
 * before measuring, since the measurement walks whole trees. Groups below the size floor are
 * dropped; the rest are appended to the caller's list and announced to the sink. The engine's
 * routine scan memory links this work to other steps: pattern roots are read from it, and measured
 * roots and owners are written to it.
 */
#include "Services/DeepCleanup/AppCacheScanner.h"

#include "Models/ApplicationIdentity.h"
#include "Models/CleanupEvent.h"
#include "Platform/FileStat.h"
#include "Services/DeepCleanup/CacheMeasurement.h"
#include "Services/DeepCleanup/CacheNaming.h"
#include "Services/DeepCleanup/RoutineScanMemory.h"
#include "Services/Engine/CleanerService.h"
#include "Services/Leftovers/ApplicationPresenceService.h"
#include "Services/Shared/CleanupScanRules.h"

#include <algorithm>
#include <array>

namespace DeepCleanupScanner {

namespace {

// The order counts: roots are collected in it, and the first one measured successfully gives the
// Application Support candidate its url.
constexpr std::array<std::string_view, 4> kAppSupportCacheNames{"Cache", "Code Cache", "GPUCache", "CachedData"};

QString nameText(const std::string &bytes)
{
    return QString::fromUtf8(bytes);
}

// The pattern roots are read from the scan memory as it stands at the call, so they have to be
// recorded there before the generic scan starts; one added later would not keep its folder out of
// that scan.
std::vector<FileURL> curatedRoots(const CleanerService &engine)
{
    std::vector<FileURL> roots;
    for (const auto *policies : {&CleanupScanRules::CacheCleanup::userPolicies(), &CleanupScanRules::CacheCleanup::developerPolicyRoots()}) {
        for (const CacheRootPolicy &policy : *policies)
            roots.push_back(FileURL::fromPath(Paths::join(engine.homeDirectory().path(), policy.relativePath)).standardized());
    }
    const std::vector<FileURL> &patternRoots = RoutineScanMemory::of(engine).patternCandidateRoots;
    roots.insert(roots.end(), patternRoots.begin(), patternRoots.end());
    return roots;
}

// The roots of one application measured one by one; each is recorded before it is measured.
struct MeasuredGroup
{
    std::vector<CleanupTarget> targets;
    // Sums over the targets; this one, not the logical size, is held against the floor.
    int64_t allocatedBytes = 0;
    int64_t logicalBytes = 0;
};

// A root that cannot be measured is left out and the others still count, so the group can be
// smaller than the list of roots, or empty. Cancellation is not tested here: the measurement then
// yields nothing for the remaining roots, and the callers see an empty or partial group.
MeasuredGroup measureGroup(CleanerService &engine, const std::vector<FileURL> &roots, std::vector<ScanDiagnostic> &diagnostics,
                           const CancellationToken &cancellation, ScanCounter &scanCounter)
{
    MeasuredGroup group;
    const LocalizedMessage stage = LocalizedMessage::key(L10nKey::providerDeepCleanupDetail);
    for (const FileURL &root : roots) {
        // Recorded even when the measurement then fails, so the memory can hold roots that have no
        // target.
        RoutineScanMemory::of(engine).genericAppCacheRoots.push_back(root);
        // The true turns on the protection of application data: the walk refuses entries that look
        // like user state, updater folders or protected media. The callback reports progress for
        // walked items and adds no bytes.
        const std::optional<Measurement> measured =
            scanCacheDirectory(engine, root, diagnostics, cancellation, true, [&] { scanCounter.record(stage, 0); });
        if (!measured)
            continue;
        group.allocatedBytes += measured->second.allocatedBytes;
        group.logicalBytes += measured->second.logicalBytes;
        group.targets.push_back(makeGenericAppCacheTarget(engine, root, measured->first, measured->second));
    }
    return group;
}

// The url must be one of the group's targets: the candidate takes its identity from that folder,
// while both sizes are totals of the whole group. It starts unselected and at review risk.
CleanupCandidate makeAppCacheCandidate(const CleanerService &engine, const MeasuredGroup &group, const FileURL &url,
                                       const AppDisplayNames &names, L10nKey source, DeepCleanupKind kind, const QString &owner,
                                       const std::set<QString> &running, bool alwaysReviewVisible)
{
    // The newest date among the targets; those without a date are skipped. Dates 100, none and 250
    // give 250, and the result stays absent when no target has one.
    std::optional<double> latest;
    for (const CleanupTarget &target : group.targets) {
        if (target.modifiedAt && (!latest || *target.modifiedAt > *latest))
            latest = target.modifiedAt;
    }
    std::optional<LocalizedMessage> reason;
    // The owner must be spelled as in the running set for this to match. A match gives the
    // candidate its protection reason, which also makes it visible for review when the caller did
    // not ask for that.
    if (running.contains(owner))
        reason = LocalizedMessage::key(L10nKey::cleanupAppCacheRunning);
    return CleanupCandidate({
        .url = url,
        .fileIdentity = engine.fileIdentity(url),
        .provider = CleanupProvider::deepCleanup,
        .category = CleanupCategory::routine,
        .displayName = names.en,
        .byteSize = group.allocatedBytes,
        .logicalByteSize = group.logicalBytes,
        .modifiedAt = latest,
        .risk = RiskLevel::review,
        .source = LocalizedMessage::key(source),
        .deepCleanupKind = kind,
        .targets = group.targets,
        .displayNameMessage = LocalizedMessage::appCacheNamed(names.zh, names.en),
        .protectionReason = reason,
        .cacheActivityProtection = CacheActivityProtection{CacheActivityProtection::Rule::application(owner), RiskLevel::review},
        .isReviewVisible = alwaysReviewVisible || reason.has_value(),
        .isSelected = false,
    });
}

void append(std::vector<CleanupCandidate> &into, CleanupCandidate candidate, const CleanupEventSink &sink)
{
    // Copied into the list first, then moved into the event; the other way round the list would
    // receive an emptied candidate.
    into.push_back(candidate);
    if (sink)
        sink(CleanupEvent::candidateDiscovered(std::move(candidate)));
}

} // namespace

// Both directions are tested because measuring a parent would also count the curated folder inside
// it. With the root "Caches/a/b", both "Caches/a" and "Caches/a/b/c" overlap, while "Caches/a/x"
// does not.
bool overlapsCuratedRoot(const FileURL &url, const std::vector<FileURL> &roots)
{
    const std::string path = Paths::standardize(url.path());
    return std::any_of(roots.begin(), roots.end(), [&path](const FileURL &root) {
        const std::string rootPath = Paths::standardize(root.path());
        return Paths::isEqualOrUnder(path, rootPath) || Paths::isStrictlyUnder(rootPath, path);
    });
}

// The identity is the one taken when the folder was measured, so the target stands for the folder
// whose sizes it carries; only the modification date is read anew here.
CleanupTarget makeGenericAppCacheTarget(const CleanerService &engine, const FileURL &root, const FileIdentity &identity,
                                        const DirectoryScanMetrics &metrics)
{
    CleanupTarget target;
    target.url = root.standardized();
    target.fileIdentity = identity;
    target.byteSize = metrics.allocatedBytes;
    target.logicalByteSize = metrics.logicalBytes;
    target.modifiedAt = engine.modificationDate(target.url);
    return target;
}

// Gathers all roots first and measures afterwards, so that an application's folder in
// "Library/Caches" and its container cache meet under the same identifier. On cancellation the
// candidates already appended stay in the list.
void scanGenericAppCaches(CleanerService &engine, std::vector<CleanupCandidate> &into, std::vector<ScanDiagnostic> &diagnostics,
                          const CancellationToken &cancellation, ScanCounter &scanCounter,
                          const std::set<QString> &runningBundleIdentifiers, const CleanupEventSink &sink)
{
    const FileURL &home = engine.homeDirectory();
    const std::vector<FileURL> curated = curatedRoots(engine);
    std::map<QString, std::vector<FileURL>> groups;
    std::map<QString, FileURL> applications;

    // The installed-application lookup comes last, after every cheap file-system test.
    const auto consider = [&](const FileURL &root, const QString &id) {
        if (cancellation.isCancelled() || !ApplicationIdentity::looksLikeBundleIdentifier(id) || id.startsWith(u"com.apple."))
            return;
        if (!engine.isDirectory(root) || !engine.routineDevice(root, home) || !isOwnedByCurrentUser(root)
            || overlapsCuratedRoot(root, curated))
            return;
        const std::optional<FileURL> application = installedAppURL(engine, id);
        if (!application)
            return;
        // Both maps are filled together, which is why the lookup with at() in the measuring loop
        // cannot fail.
        groups[id].push_back(root.standardized());
        applications[id] = *application;
    };

    const FileURL caches = FileURL::fromPath(Paths::join(home.path(), "Library/Caches"));
    // The pass-over test comes before the listing, so a folder that is passed over is not read at
    // all.
    const std::vector<FileURL> cacheChildren = isPassedOver(engine, caches, diagnostics) ? std::vector<FileURL>()
                                                                                          : routineChildren(engine, caches, diagnostics);
    for (const FileURL &child : cacheChildren) {
        if (engine.isDirectory(child))
            consider(child, ApplicationIdentity::normalizedBundleIdentifier(nameText(child.lastPathComponent())));
    }
    const FileURL containers = FileURL::fromPath(Paths::join(home.path(), "Library/Containers"));
    const std::vector<FileURL> containerChildren = isPassedOver(engine, containers, diagnostics)
        ? std::vector<FileURL>()
        : routineChildren(engine, containers, diagnostics);
    for (const FileURL &child : containerChildren) {
        if (!engine.isDirectory(child))
            continue;
        // The identifier comes from the container's own name, since the cache folder inside is
        // called "Caches" in each of them.
        const FileURL cache = child.appending("Data/Library/Caches");
        if (isPassedOver(engine, cache, diagnostics) || !FileStatReader::statPath(cache.path()))
            continue;
        consider(cache, ApplicationIdentity::normalizedBundleIdentifier(nameText(child.lastPathComponent())));
    }

    for (const auto &[id, roots] : groups) {
        if (cancellation.isCancelled())
            return;
        const AppDisplayNames names = appDisplayNames(engine, applications.at(id));
        const MeasuredGroup group = measureGroup(engine, roots, diagnostics, cancellation, scanCounter);
        // The floor applies to the sum: roots of 6,000,000 and 5,000,000 bytes pass together
        // though neither would alone. Exactly 10,000,000 is kept.
        if (group.targets.empty() || group.allocatedBytes < kAppCacheMinimumBytes)
            continue;
        // A sandboxed application's container cache is the one its user recognises.
        const auto container = std::find_if(group.targets.begin(), group.targets.end(), [](const CleanupTarget &target) {
            return target.url.path().ends_with("/Data/Library/Caches");
        });
        // Without a measured container cache, the first measured root stands for the group.
        const FileURL url = container != group.targets.end() ? container->url : group.targets.front().url;
        append(into, makeAppCacheCandidate(engine, group, url, names, L10nKey::sourceAppCache, DeepCleanupKind::applicationCache, id, runningBundleIdentifiers, true),
               sink);
    }
}

std::vector<FileURL> applicationSupportCacheRoots(const CleanerService &engine, const FileURL &folder,
                                                  std::vector<ScanDiagnostic> &diagnostics)
{
    const FileURL &home = engine.homeDirectory();
    std::vector<FileURL> result;
    const auto collect = [&](const FileURL &parent) {
        for (std::string_view name : kAppSupportCacheNames) {
            const FileURL cache = parent.appending(name);
            if (!isPassedOver(engine, cache, diagnostics) && engine.routineDevice(cache, home) && engine.isDirectory(cache))
                result.push_back(cache);
        }
    };
    collect(folder);
    const FileURL partitions = folder.appending("Partitions");
    if (!isPassedOver(engine, partitions, diagnostics) && engine.routineDevice(partitions, home) && engine.isDirectory(partitions)) {
        for (const FileURL &partition : routineChildren(engine, partitions, diagnostics)) {
            if (engine.isDirectory(partition))
                collect(partition);
        }
    }
    return result;
}

std::map<QString, std::set<QString>> installedApplicationDisplayNameOwners(const CleanerService &engine,
                                                                           CancellationToken &cancellation,
                                                                           ScanCounter &scanCounter)
{
    // Counts no items; it only keeps the progress stage current while the inventory runs.
    const auto stage = [&scanCounter] { scanCounter.record(LocalizedMessage::key(L10nKey::scanFindingInstalledApps), 0); };
    if (engine.installedApplicationDisplayNameOwnersSource)
        return engine.installedApplicationDisplayNameOwnersSource(cancellation, stage);
    return engine.applicationPresenceService().installedApplicationDisplayNameOwners(cancellation, stage);
}

// Groups by folder, not by owner: two folders that resolve to the same application give two
// candidates.
void scanApplicationSupportCaches(CleanerService &engine, std::vector<CleanupCandidate> &into,
                                  std::vector<ScanDiagnostic> &diagnostics, CancellationToken &cancellation,
                                  ScanCounter &scanCounter, const std::set<QString> &runningBundleIdentifiers,
                                  const CleanupEventSink &sink)
{
    const FileURL support = FileURL::fromPath(Paths::join(engine.homeDirectory().path(), "Library/Application Support"));
    if (isPassedOver(engine, support, diagnostics) || !FileStatReader::statPath(support.path()))
        return;
    std::vector<FileURL> children = routineChildren(engine, support, diagnostics);
    // Sorting by path makes the order of the candidates independent of the order in which the
    // directory is listed.
    std::stable_sort(children.begin(), children.end(), [](const FileURL &a, const FileURL &b) { return a.path() < b.path(); });

    std::vector<std::pair<FileURL, std::vector<FileURL>>> entries;
    for (const FileURL &child : children) {
        if (!engine.isDirectory(child) || engine.isSymbolicLink(child) || !isOwnedByCurrentUser(child))
            continue;
        std::vector<FileURL> roots = applicationSupportCacheRoots(engine, child, diagnostics);
        if (!roots.empty())
            entries.emplace_back(child, std::move(roots));
    }
    if (entries.empty())
        return;
    // The inventory is taken only when some application folder holds a cache folder.
    const std::map<QString, std::set<QString>> owners = installedApplicationDisplayNameOwners(engine, cancellation, scanCounter);

    for (const auto &[folder, roots] : entries) {
        if (cancellation.isCancelled())
            return;
        const QString name = nameText(folder.lastPathComponent());
        QString owner;
        // A folder named like a bundle identifier must belong to an installed application under
        // that identifier; the display names are not tried as a second chance.
        if (ApplicationIdentity::looksLikeBundleIdentifier(name)) {
            const QString id = ApplicationIdentity::normalizedBundleIdentifier(name);
            if (!installedAppURL(engine, id))
                continue;
            owner = id;
        } else {
            // A name shown by several applications could be any of them: left alone.
            const auto found = owners.find(ApplicationIdentity::canonicalDisplayName(name));
            if (found == owners.end() || found->second.size() != 1)
                continue;
            owner = *found->second.begin();
        }
        // Tested after both branches, because a display name can lead to such an identifier too.
        if (owner.startsWith(u"com.apple."))
            continue;

        const MeasuredGroup group = measureGroup(engine, roots, diagnostics, cancellation, scanCounter);
        if (group.targets.empty() || group.allocatedBytes < kAppCacheMinimumBytes)
            continue;
        const AppDisplayNames names = appDisplayNames(engine, owner).value_or(AppDisplayNames{name, name});
        const FileURL url = group.targets.front().url;
        CleanupCandidate candidate =
            makeAppCacheCandidate(engine, group, url, names, L10nKey::sourceAppSupportCache, DeepCleanupKind::applicationSupportCache, owner, runningBundleIdentifiers, false);
        // Keyed by the candidate's url alone, not by the group's other roots, and stored before
        // the sink hears of the candidate. If "Cache" could not be measured but "Code Cache"
        // could, the key is the path of "Code Cache".
        RoutineScanMemory::of(engine).appSupportCacheOwnerByRoot[Paths::standardize(url.path())] = owner;
        append(into, std::move(candidate), sink);
    }
}

} // namespace DeepCleanupScanner
