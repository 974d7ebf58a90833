/*
 * Builds the deep-cleanup rows for caches and temporary files, and checks before a clean that a
 * row still matches the disk. scanRoutine empties the engine's RoutineScanMemory, then goes
 * through the policy rows, the root patterns, the application caches and the temporary folders in
 * that order. Rows for whole cache folders are made by appendCacheRootCandidate, which measures,
 * decides on protection and reports. For the clean, recheckPlan picks the checks a row's kind
 * calls for, while recheckRoutineIdentity and validateRoutineMeasurement throw when the item or
 * its sizes have changed. recheckPlan and routineRoots read what the scan recorded, so they depend
 * on the latest scan.
 */
#include "Services/DeepCleanup/RoutineScanner.h"

#include "Models/CleanupEvent.h"
#include "Models/DisplayText.h"
#include "Platform/FileStat.h"
#include "Services/DeepCleanup/AppCacheScanner.h"
#include "Services/DeepCleanup/CacheMeasurement.h"
#include "Services/DeepCleanup/CacheNaming.h"
#include "Services/DeepCleanup/RoutineScanMemory.h"
#include "Services/DeepCleanup/TemporaryFiles.h"
#include "Services/DeepCleanup/UpdaterPayloads.h"
#include "Services/Engine/CleanerError.h"
#include "Services/Engine/CleanerService.h"
#include "Services/Projects/ProjectBuildProcessService.h"
#include "Services/Shared/CleanupScanRules.h"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <stdlib.h>
#include <unistd.h>

namespace DeepCleanupScanner {

namespace {

// The package runner goes before the build guard when a policy sets both. The kind matters beyond
// display: recheckPlan and validateRoutineMeasurement choose their checks by it.
DeepCleanupKind kindOf(const CacheRootPolicy &policy)
{
    if (policy.protectWhenNPXRuns)
        return DeepCleanupKind::packageRunnerCache;
    return policy.guardsRunningBuilds ? DeepCleanupKind::buildOutputCache : DeepCleanupKind::cache;
}

bool isOfKind(const CleanupCandidate &candidate, DeepCleanupKind kind)
{
    // The candidate's kind is optional, and an empty one equals no kind, so such a row fails this
    // test for each kind asked.
    return candidate.deepCleanupKind == kind;
}

std::optional<CacheActivityProtection::Rule> activityRule(const CacheRootPolicy &policy)
{
    if (policy.protectWhenNPXRuns)
        return CacheActivityProtection::Rule::npx();
    // Lower-cased here because cacheActivityReason looks the identifier up by exact match in the
    // set of running applications.
    if (policy.bundleIdentifier)
        return CacheActivityProtection::Rule::application(policy.bundleIdentifier->toLower());
    return std::nullopt;
}

// The settings file of the row whose folder `root` is, when that folder holds one (of any
// type: a link to the settings is kept as well).
std::optional<std::string> heldSettingsFile(const CleanerService &engine, const std::string &root)
{
    // Only the exact folder of a row counts. A folder inside it, or one that belongs to no row,
    // gives nothing, which lets validateRoutineMeasurement ask this about every kind of cache
    // folder.
    const std::string path = Paths::standardize(root);
    for (const auto *policies : {&CleanupScanRules::CacheCleanup::userPolicies(), &CleanupScanRules::CacheCleanup::developerPolicyRoots()}) {
        for (const CacheRootPolicy &policy : *policies) {
            if (!policy.settingsFileName || Paths::join(engine.homeDirectory().path(), policy.relativePath) != path)
                continue;
            const std::string file = Paths::join(path, *policy.settingsFileName);
            struct stat st {};
            // Anything but "not there" counts as there: a file that cannot be looked at is kept.
            if (::lstat(file.c_str(), &st) == 0 || errno != ENOENT)
                return file;
        }
    }
    return std::nullopt;
}

// A policy with an expansion gives one row for each child folder; one without gives a single row
// for the folder itself. `cancelled` is set only when a stop is noticed between children, and
// tells scanRoutine to end as well.
void scanPolicy(CleanerService &engine, const CacheRootPolicy &policy, const std::set<QString> &running,
                const UnifiedScanContext &scanContext, std::vector<CleanupCandidate> &into,
                std::vector<ScanDiagnostic> &diagnostics, const CancellationToken &cancellation, ScanCounter &scanCounter,
                const CleanupEventSink &sink, bool &cancelled)
{
    const FileURL root = FileURL::fromPath(Paths::join(engine.homeDirectory().path(), policy.relativePath));
    // The order matters: a folder on a mount that may not answer is passed over before
    // routineDevice makes any call on it.
    if (isPassedOver(engine, root, diagnostics) || !engine.routineDevice(root, engine.homeDirectory()))
        return;
    const std::optional<CacheActivityProtection::Rule> rule = activityRule(policy);

    if (policy.expansion) {
        for (const FileURL &child : routineChildren(engine, root, diagnostics)) {
            // Regular files come back from routineChildren too, and a child row must be a folder.
            if (!engine.isDirectory(child))
                continue;
            if (cancellation.isCancelled()) {
                cancelled = true;
                return;
            }
            const QString name = DisplayText::fromBytes(child.lastPathComponent());
            // Only device backups carry a name of their own, read from inside the backup. Other
            // expansions are labelled by folder name and platform, with "iOS" when the policy
            // names none.
            const LocalizedMessage message = *policy.expansion == ChildExpansion::iosDeviceBackup
                ? LocalizedMessage::iosBackupNamed(iosBackupDisplayName(child))
                : LocalizedMessage::platformDeviceSupportNamed(policy.deviceSupportPlatform.value_or(QStringLiteral("iOS")), name);
            // The fixed `false` means child rows are never preselected, whatever the policy's
            // default says. The build and settings tests below are not made for them either, hence
            // the empty kept-because reason.
            appendCacheRootCandidate(engine, child, policy.source, kindOf(policy), message, false, rule, running, std::nullopt,
                                     into, diagnostics, cancellation, scanCounter, sink);
        }
        return;
    }

    LocalizedMessage message = policy.source;
    if (policy.displayNameBundleIdentifier) {
        // The policy's source text stays as the label when the application is not installed in an
        // accepted root.
        if (const std::optional<FileURL> application = installedAppURL(engine, *policy.displayNameBundleIdentifier)) {
            const AppDisplayNames names = appDisplayNames(engine, *application);
            message = LocalizedMessage::appCacheNamed(names.zh, names.en);
        }
    }
    // A reason found here does not drop the row: it is still measured and listed, but as
    // protected. A running build is named before a settings file when both apply. With no active
    // outputs the path is not even resolved.
    std::optional<LocalizedMessage> keptBecause;
    if (policy.guardsRunningBuilds && !scanContext.activeProjectOutputs.empty()
        && ProjectBuildProcessService::isUsing(Paths::resolvedOrStandardized(root.path()), scanContext.activeProjectOutputs))
        keptBecause = LocalizedMessage::key(L10nKey::cleanupProjectArtifactInUse);
    else if (heldSettingsFile(engine, root.path()))
        keptBecause = LocalizedMessage::key(L10nKey::cleanupCacheHoldsSettings);
    appendCacheRootCandidate(engine, root, policy.source, kindOf(policy), message, policy.isSelectedByDefault, rule, running,
                             keptBecause, into, diagnostics, cancellation, scanCounter, sink);
}

} // namespace

// A stop noticed at one of the checks returns at once and leaves the rows found so far in `into`;
// the closing diagnostics are then missing.
void scanRoutine(CleanerService &engine, std::vector<CleanupCandidate> &into, std::vector<ScanDiagnostic> &diagnostics,
                 CancellationToken &cancellation, const CleanupEventSink &sink, ScanCounter &scanCounter,
                 UnifiedScanContext &scanContext)
{
    RoutineScanMemory &memory = RoutineScanMemory::of(engine);
    // Cleared before the first cancellation check, so a scan stopped at once still leaves no roots
    // or owners from the scan before it.
    memory.patternCandidateRoots.clear();
    memory.appSupportCacheOwnerByRoot.clear();
    memory.genericAppCacheRoots.clear();
    // Taken once, so the whole scan judges its rows against the same set of running applications.
    const std::set<QString> running = engine.runningBundleIdentifiersProvider()();

    for (const auto *policies : {&CleanupScanRules::CacheCleanup::userPolicies(), &CleanupScanRules::CacheCleanup::developerPolicyRoots()}) {
        for (const CacheRootPolicy &policy : *policies) {
            if (cancellation.isCancelled())
                return;
            bool cancelled = false;
            scanPolicy(engine, policy, running, scanContext, into, diagnostics, cancellation, scanCounter, sink, cancelled);
            if (cancelled)
                return;
        }
    }

    for (const auto &rule : CleanupScanRules::CacheCleanup::rootPatterns()) {
        if (cancellation.isCancelled())
            return;
        for (const ResolvedPatternRoot &resolved : resolveCachePattern(engine, rule.pattern, diagnostics)) {
            // Recorded before the root is measured, so roots that end up without a row, for
            // instance because they are too small, are still returned by routineRoots.
            memory.patternCandidateRoots.push_back(resolved.url);
            // An updater root is not offered as a whole folder: its payloads are picked out
            // separately, and validateRoutineMeasurement later checks them file by file.
            if (rule.holdsUpdaterPayloads) {
                appendUpdaterCandidate(engine, resolved.url, resolved.displayName, into, diagnostics, cancellation, scanCounter, sink);
                continue;
            }
            // Without a known owner there is no activity rule, so the row is not held back for a
            // running application.
            std::optional<CacheActivityProtection::Rule> owner;
            if (const std::optional<QString> id = engine.cacheOwnerBundleIdentifier(resolved.url))
                owner = CacheActivityProtection::Rule::application(*id);
            appendCacheRootCandidate(engine, resolved.url, rule.source, DeepCleanupKind::cache, resolved.displayName,
                                     rule.isSelectedByDefault, owner, running, std::nullopt, into, diagnostics, cancellation,
                                     scanCounter, sink);
        }
    }

    scanGenericAppCaches(engine, into, diagnostics, cancellation, scanCounter, running, sink);
    scanApplicationSupportCaches(engine, into, diagnostics, cancellation, scanCounter, running, sink);

    // Read once, so that the files of all temporary folders are judged against the same boot time.
    const double bootDate = engine.bootDateProvider()();
    const LocalizedMessage stage = LocalizedMessage::key(L10nKey::providerDeepCleanupDetail);
    for (const FileURL &root : engine.temporaryDirectoryURLs()) {
        // The mount test must come before the status call, which could otherwise wait on a mount
        // that does not answer. A temporary folder that does not exist is skipped without a
        // warning.
        if (isPassedOver(engine, root, diagnostics) || !FileStatReader::statPathFollowing(root.path()))
            continue;
        if (cancellation.isCancelled())
            return;
        // The root a real folder reached through real folders; below it the walk keeps to real
        // folders and regular files on the root's mount, reached through its own handles.
        if (!engine.routineDevice(root, root))
            continue;
        // Each read error the walk reports adds a warning of its own, unlike the measurement of a
        // cache folder, which adds at most one. Progress is recorded with 0 bytes.
        std::vector<TemporaryFile> files = filesUnder(
            engine, root, bootDate, true, cancellation,
            [&diagnostics](const FileURL &url, int) { diagnostics.push_back(unreadableWarning(url.path())); },
            [&] { scanCounter.record(stage, 0); });
        std::vector<CleanupTarget> targets;
        targets.reserve(files.size());
        const uid_t user = ::getuid();
        for (TemporaryFile &file : files) {
            // Temporary folders can be shared between users, so only files owned by this one
            // become targets. The status from the walk supplies owner and sizes without another
            // look at the file, and moving the url out leaves that status intact.
            if (file.stat.uid == user)
                targets.push_back(cleanupTargetOf(std::move(file.url), file.stat));
        }
        // Asked per root: every file of the walk is on the root's volume. Without a Trash this
        // user may use there, every move would fail; the row says why instead.
        std::optional<LocalizedMessage> reason;
        if (!targets.empty() && !engine.trashService().hasUsableTrash(root))
            reason = LocalizedMessage::key(L10nKey::cleanupNoTrashPermission);
        appendTemporaryCandidate(root, std::move(targets), LocalizedMessage::key(L10nKey::sourceTemporaryFiles), into, sink,
                                 reason);
    }

    diagnostics.push_back({QUuid::createUuid(), CleanupCategory::routine, LocalizedMessage::key(L10nKey::scanCachesScanned), false});
    // This looks at the caller's whole list, so rows that were in it before this scan also prevent
    // the "nothing found" message.
    if (into.empty())
        diagnostics.push_back(
            {QUuid::createUuid(), CleanupCategory::routine, LocalizedMessage::key(L10nKey::scanNoSafeCleanupItems), false});
}

// Nothing is added when the folder cannot be measured or is below the size floor. Otherwise
// exactly one row is added, protected if there is a reason to keep it, and sent to the sink when
// there is one.
void appendCacheRootCandidate(CleanerService &engine, const FileURL &root, const LocalizedMessage &source, DeepCleanupKind kind,
                              const LocalizedMessage &displayNameMessage, bool selectedByDefault,
                              const std::optional<CacheActivityProtection::Rule> &activityRule,
                              const std::set<QString> &runningBundleIdentifiers,
                              const std::optional<LocalizedMessage> &keptBecause, std::vector<CleanupCandidate> &into, std::vector<ScanDiagnostic> &diagnostics,
                              const CancellationToken &cancellation, ScanCounter &scanCounter, const CleanupEventSink &sink)
{
    const LocalizedMessage stage = LocalizedMessage::key(L10nKey::providerDeepCleanupDetail);
    const std::optional<Measurement> measured = scanCacheDirectory(engine, root, diagnostics, cancellation,
                                                                   protectsAppData(engine, root), [&] { scanCounter.record(stage, 0); });
    // The floor applies to allocated bytes, not logical ones, and is inclusive: with a floor of
    // 1,000,000 bytes, a folder of 999,999 is dropped and one of 1,000,000 is kept.
    if (!measured || measured->second.allocatedBytes < engine.minimumReclaimCandidateBytes())
        return;

    const RiskLevel baseRisk = selectedByDefault ? RiskLevel::safe : RiskLevel::review;
    std::optional<LocalizedMessage> reason;
    std::optional<CacheActivityProtection> protection;
    // A fixed reason wins over the activity rule, which is then not stored. With a rule, the
    // protection is stored even when the owner is not running now, along with the risk the row has
    // when nothing holds it back.
    if (keptBecause) {
        reason = keptBecause;
    } else if (activityRule) {
        protection = CacheActivityProtection{*activityRule, baseRisk};
        reason = cacheActivityReason(engine, *protection, runningBundleIdentifiers);
    }
    bool isReviewVisible = reason.has_value();
    // Lack of a usable Trash overrides every earlier reason. The activity protection goes too,
    // since the application quitting would not make the move possible, and the row is hidden from
    // review.
    if (!engine.canMoveToTrash(root)) {
        reason = LocalizedMessage::key(L10nKey::cleanupNoTrashPermission);
        protection.reset();
        isReviewVisible = false;
    }

    const FileURL url = root.standardized();
    // For a preselected cache whose application is running, the base risk is safe but the reason
    // is set, so the row gets risk protected_, is not selected and is visible for review. Once
    // there is no reason, the same folder is safe and selected.
    CleanupCandidate candidate({
        .url = url,
        .fileIdentity = measured->first,
        .provider = CleanupProvider::deepCleanup,
        .category = CleanupCategory::routine,
        .displayName = DisplayText::fromBytes(url.lastPathComponent()),
        .byteSize = measured->second.allocatedBytes,
        .logicalByteSize = measured->second.logicalBytes,
        .modifiedAt = engine.modificationDate(url),
        .risk = reason ? RiskLevel::protected_ : baseRisk,
        .source = source,
        .deepCleanupKind = kind,
        .displayNameMessage = displayNameMessage,
        .protectionReason = reason,
        .cacheActivityProtection = protection,
        .isReviewVisible = isReviewVisible,
        .isSelected = selectedByDefault && !reason,
    });
    // The list takes a copy first because the event then moves the candidate away; in the other
    // order the list would receive an emptied one.
    into.push_back(candidate);
    if (sink)
        sink(CleanupEvent::candidateDiscovered(std::move(candidate)));
}

// Returns normally only when the path is still reached properly from its root and the item there
// has the identity recorded by the scan; otherwise it throws.
void recheckRoutineIdentity(const CleanerService &engine, const CleanupCandidate &narrowed, const FileURL &url)
{
    std::optional<FileURL> root;
    if (isOfKind(narrowed, DeepCleanupKind::temporaryFiles)) {
        for (const FileURL &temporary : engine.temporaryDirectoryURLs()) {
            // The temporary folder itself does not count as being under it, so it can never pass
            // as one of its own files. A path under none of the folders leaves `root` empty and is
            // refused below.
            if (Paths::isStrictlyUnder(url.path(), temporary.path())) {
                root = temporary;
                break;
            }
        }
    } else {
        root = engine.homeDirectory();
    }
    const FileURL file = FileURL::fromPath(url.path());
    if (!root || !engine.routineDevice(file, *root))
        throw CleanerError::invalidPath(url.path());
    // A row without a recorded identity has nothing to be compared with, so it is refused rather
    // than let through.
    if (!narrowed.fileIdentity)
        throw CleanerError::candidateChanged(url.path());
    const std::optional<FileIdentity> current = engine.fileIdentity(file);
    if (!current || *current != *narrowed.fileIdentity)
        throw CleanerError::candidateChanged(url.path());
}

// Single files, meaning updater payloads and temporary files, are checked by their status; cache
// folders are measured again in full. Any difference from the scanned sizes throws, and a normal
// return means the row still holds.
void validateRoutineMeasurement(const CleanerService &engine, const CleanupCandidate &narrowed, const FileURL &url,
                                const CancellationToken &cancellation)
{
    const FileURL file = FileURL::fromPath(url.path());
    const bool isUpdaterPayload = isOfKind(narrowed, DeepCleanupKind::updaterPayloads);
    if (isUpdaterPayload || isOfKind(narrowed, DeepCleanupKind::temporaryFiles)) {
        if (isUpdaterPayload) {
            const std::optional<FileURL> root = engine.updaterRoot(file);
            if (!root)
                throw CleanerError::candidateChanged(url.path());
            // The payload list is worked out afresh, so a file that no longer qualifies as a
            // payload is refused even if its sizes are unchanged.
            const std::vector<FileURL> payloads = updaterPayloads(engine, *root, cancellation);
            const bool listed = std::any_of(payloads.begin(), payloads.end(),
                                            [&file](const FileURL &payload) { return payload.path() == file.path(); });
            if (!listed)
                throw CleanerError::candidateChanged(url.path());
        }
        const std::optional<FileStat> stat = FileStatReader::statPath(file.path());
        if (!stat || !stat->isRegularFile())
            throw CleanerError::candidateChanged(url.path());
        // Both sizes are needed: with 4096-byte blocks, a file that grows from 5000 to 6000 bytes
        // still takes up 8192, and only the logical size shows the change.
        if (narrowed.byteSize != stat->allocatedBytes() || narrowed.logicalByteSize != stat->size)
            throw CleanerError::candidateChanged(url.path());
        return;
    }

    if (!engine.isDirectory(file))
        throw CleanerError::unreadableDirectory(url.path());
    // Covers a settings file that appeared after the scan; one that was there during the scan had
    // already made the row protected.
    if (heldSettingsFile(engine, file.path()))
        throw CleanerError::candidateChanged(url.path());
    // Protection is decided from the path in the same way as during the scan, so user state that
    // has turned up since then refuses the folder here as well.
    const std::optional<DirectoryScanMetrics> metrics =
        measureCacheDirectory(engine, file, cancellation, protectsAppData(engine, file));
    // The totals of an incomplete walk say nothing about a change, so they are refused before the
    // sizes are compared.
    if (!metrics || !metrics->isComplete)
        throw CleanerError::unreadableDirectory(url.path());
    if (narrowed.byteSize != metrics->allocatedBytes || narrowed.logicalByteSize != metrics->logicalBytes)
        throw CleanerError::candidateChanged(url.path());
}

// Policy folders are listed whether or not they exist or gave a row, and a folder that comes from
// several sources appears more than once.
std::vector<FileURL> routineRoots(const CleanerService &engine)
{
    std::vector<FileURL> roots;
    for (const auto *policies : {&CleanupScanRules::CacheCleanup::userPolicies(), &CleanupScanRules::CacheCleanup::developerPolicyRoots()}) {
        for (const CacheRootPolicy &policy : *policies)
            roots.push_back(FileURL::fromPath(Paths::join(engine.homeDirectory().path(), policy.relativePath)));
    }
    // These two lists hold what the latest scan recorded; if it was stopped early, they cover only
    // the part it reached.
    const RoutineScanMemory &memory = RoutineScanMemory::of(engine);
    roots.insert(roots.end(), memory.patternCandidateRoots.begin(), memory.patternCandidateRoots.end());
    roots.insert(roots.end(), memory.genericAppCacheRoots.begin(), memory.genericAppCacheRoots.end());
    roots.insert(roots.end(), engine.temporaryDirectoryURLs().begin(), engine.temporaryDirectoryURLs().end());
    return roots;
}

// Gathers what the clean must ask about this row. The callbacks hold the engine by reference, so
// the engine must outlive the plan.
CleanupRecheckPlan recheckPlan(CleanerService &engine, const CleanupCandidate &candidate)
{
    CleanupRecheckPlan plan;
    // A row without the kind its scan gave it (read back from its JSON form) cannot say which
    // checks it needs: it is kept.
    if (!candidate.deepCleanupKind) {
        plan.refusal = LocalizedMessage::key(L10nKey::cleanupCandidateChanged);
        return plan;
    }
    const DeepCleanupKind kind = *candidate.deepCleanupKind;
    // The owner of an Application Support cache is taken from the scan's memory alone. A folder
    // the latest scan did not record is therefore refused, since its owner cannot be checked for
    // running.
    if (kind == DeepCleanupKind::applicationSupportCache) {
        const std::map<std::string, QString> &owners = RoutineScanMemory::of(engine).appSupportCacheOwnerByRoot;
        const auto found = owners.find(candidate.url ? Paths::standardize(candidate.url->path()) : std::string());
        if (found == owners.end())
            plan.refusal = LocalizedMessage::key(L10nKey::cleanupCandidateChanged);
        else
            plan.runningOwner = found->second;
        return plan;
    }
    // For an application cache the identifier is first sought by the dedicated lookup; the general
    // owner lookup below fills in when that finds none, and serves the remaining kinds.
    if (kind == DeepCleanupKind::applicationCache)
        plan.runningOwner = engine.appBundleIdentifier(candidate.url);
    if (!plan.runningOwner)
        plan.runningOwner = engine.cacheOwnerBundleIdentifier(candidate.url);
    plan.waitsForPackageRunner = kind == DeepCleanupKind::packageRunnerCache;
    // This and the callbacks below are evaluated when they are called, not when the plan is made,
    // so they see the state at that later moment.
    if (kind == DeepCleanupKind::temporaryFiles)
        plan.targetStillEligible = [&engine](const CleanupTarget &target) { return engine.temporaryTargetIsStillEligible(target); };
    if (kind == DeepCleanupKind::updaterPayloads)
        plan.pinsFile = [&engine](const FileURL &url) { return isPinnedPayload(engine, url); };
    if (kind == DeepCleanupKind::buildOutputCache) {
        // The build activity is fetched inside the callback, so a build started after the plan was
        // made can still protect its output.
        plan.isInUse = [&engine](const FileURL &url) {
            return engine.activeProjectBuildActivity()().protectsBeforeRemoval(url, true, *engine.fileManager());
        };
    }
    return plan;
}

} // namespace DeepCleanupScanner
