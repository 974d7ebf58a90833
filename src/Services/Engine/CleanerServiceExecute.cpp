#include "Services/Engine/CleanerService.h"

#include "Models/CleanupEvent.h"
#include "Platform/BoundedFileReader.h"
#include "Platform/FileStat.h"
#include "Platform/MountedVolumes.h"
#include "Services/Engine/CleanerError.h"
#include "Services/Engine/CleanupErrorMessage.h"
#include "Services/Shared/CleanupHistoryStore.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <set>

namespace {

// The state of an updater payload file as lstat reports it; absent for anything but a
// regular file. A payload swapped between the checks and the move changes one of these.
struct PayloadSnapshot
{
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = 0;
    int64_t ctimeSec = 0;
    int64_t ctimeNsec = 0;

    friend bool operator==(const PayloadSnapshot &, const PayloadSnapshot &) = default;

    static std::optional<PayloadSnapshot> read(const FileURL &url)
    {
        const std::optional<FileStat> stat = FileStatReader::statPath(url.path());
        if (!stat || !stat->isRegularFile())
            return std::nullopt;
        return PayloadSnapshot{stat->device, stat->inode, stat->size, stat->ctimeSec, stat->ctimeNsec};
    }
};

// A mount inside a folder moves with it, and emptying the Trash would then delete the other
// folder's files. The re-check walks already refuse to cross a mount; the mount table is asked
// once more just before the move. Where the table cannot be read the walks' answer stands.
bool hasMountWithin(const FileURL &folder)
{
    const std::optional<FileStat> stat = FileStatReader::statPath(folder.path());
    if (!stat || !stat->isDirectory())
        return false;
    const std::optional<QByteArray> table = BoundedFileReader::readRegularFile("/proc/self/mountinfo", 16 * 1024 * 1024);
    if (!table)
        return false;
    const std::optional<std::string> resolved = Paths::realPath(folder.path());
    if (!resolved)
        return true; // cannot tell where it lies: kept
    const std::string &real = *resolved;
    for (const MountedVolume &mount : MountedVolumes::parseMountInfo(*table)) {
        if (Paths::isEqualOrUnder(mount.mountPoint, real))
            return true;
    }
    return false;
}

} // namespace

CleanupSummary CleanerService::execute(const CleanupPlan &plan, CancellationToken &cancellation, const CleanupEventSink &sink)
{
    const RunGuard run = beginRun();
    if (run.isRefused())
        return refusedExecute(plan);
    setApplicationLookupCancellation(cancellation);
    return runExecute(plan, cancellation, sink);
}

CleanupSummary CleanerService::runExecute(const CleanupPlan &plan, CancellationToken &cancellation, const CleanupEventSink &sink)
{
    const auto send = [&sink](CleanupEvent event) {
        if (sink)
            sink(event);
    };
    const double startedAt = now();
    const std::optional<int64_t> before = availableDiskBytes();
    const std::set<QString> running = m_runningBundleIdentifiersProvider();

    send(CleanupEvent::phase(CleanupPhase::applying, LocalizedMessage::key(L10nKey::cleanupRecheckingItems)));

    std::vector<CandidateResult> results;
    std::set<QUuid> selectedIDs;
    for (const CleanupCandidate &candidate : plan.selectedCandidates) {
        selectedIDs.insert(candidate.id);
        if (cancellation.isCancelled()) {
            results.push_back(cancelledResult(candidate));
            continue;
        }
        send(CleanupEvent::candidateStarted(candidate.id));
        CandidateResult outcome = applyUserCandidate(candidate, cancellation, running);
        results.push_back(outcome);
        send(CleanupEvent::candidateCompleted(std::move(outcome)));
    }
    for (const CleanupCandidate &candidate : plan.allCandidates) {
        if (selectedIDs.contains(candidate.id))
            continue;
        CandidateResult skipped = result(candidate, CandidateOutcome::skipped,
                                         LocalizedMessage::key(L10nKey::cleanupNothingSelected), candidate.byteSize, std::nullopt);
        skipped.displayNameMessage.reset();
        results.push_back(std::move(skipped));
    }

    const std::optional<int64_t> after = availableDiskBytes();
    CleanupSummary summary = makeSummary(startedAt, before, after, results, plan.allCandidates);

    std::set<QString> categoryNames;
    for (const CleanupCandidate &candidate : plan.allCandidates)
        categoryNames.insert(rawValue(candidate.category));
    std::vector<CleanupCategory> categories;
    for (const QString &name : categoryNames) // ordered by raw value
        categories.push_back(*cleanupCategoryFromRawValue(name));
    m_historyStore->save(summary, categories);

    send(CleanupEvent::finished(summary));
    return summary;
}

CandidateResult CleanerService::applyUserCandidate(const CleanupCandidate &candidate, CancellationToken &cancellation,
                                                   const std::set<QString> &runningBundleIdentifiers)
{
    if (candidate.targets.empty())
        return failedResult(candidate, LocalizedMessage::key(L10nKey::cleanupMissingFilePath));
    const std::vector<CleanupTarget> eligible = candidate.eligibleTargets();
    if (eligible.empty())
        return result(candidate, CandidateOutcome::skipped,
                      candidate.protectionReason.value_or(LocalizedMessage::key(L10nKey::outcomeSkipped)), 0, std::nullopt);

    const CleanupRecheckPlan plan = recheckPlan(candidate);
    if (plan.refusal)
        return result(candidate, CandidateOutcome::skipped, *plan.refusal, candidate.byteSize, std::nullopt);
    // The application whose running keeps this candidate's data in place.
    std::optional<QString> owner = plan.runningOwner;
    if (owner)
        owner = owner->toLower();
    if (owner && runningBundleIdentifiers.contains(*owner))
        return result(candidate, CandidateOutcome::skipped, LocalizedMessage::key(L10nKey::cleanupAppCacheRunning),
                      candidate.byteSize, std::nullopt);

    std::optional<std::vector<FileURL>> movedTargets;
    if (candidate.provider == CleanupProvider::projectArtifacts)
        movedTargets.emplace();

    size_t movedCount = 0;
    int64_t movedBytes = 0;
    size_t failedCount = 0;
    size_t remainingCount = 0;
    std::optional<LocalizedMessage> firstFailure;
    std::optional<LocalizedMessage> firstSkip;
    bool recheckWholeCandidate = true;
    const auto fail = [&](const LocalizedMessage &message) {
        ++failedCount;
        if (!firstFailure)
            firstFailure = message;
    };
    const auto skip = [&](const LocalizedMessage &message) {
        if (!firstSkip)
            firstSkip = message;
    };

    for (size_t i = 0; i < eligible.size(); ++i) {
        const CleanupTarget &target = eligible[i];
        if (cancellation.isCancelled()) {
            remainingCount = eligible.size() - i;
            break;
        }
        if (plan.targetStillEligible && !plan.targetStillEligible(target)) {
            fail(LocalizedMessage::key(L10nKey::cleanupCandidateChanged));
            continue;
        }
        const CleanupCandidate narrowed = candidate.using_(target);
        const FileURL url = target.url.standardized();

        bool stop = false;
        try {
            std::optional<PayloadSnapshot> snapshot;
            if (plan.pinsFile && plan.pinsFile(url)) {
                snapshot = PayloadSnapshot::read(url);
                if (!snapshot)
                    throw CleanerError::candidateChanged(url.path());
            }

            // Where the scan knew no identity, the item is pinned before it is validated: a
            // lookup after the re-check could name an item swapped in once the checks passed.
            const std::optional<FileIdentity> expectedIdentity = target.fileIdentity ? target.fileIdentity : fileIdentity(url);
            validate(narrowed, url, cancellation);
            if (!expectedIdentity)
                throw CleanerError::missingPath(url.path());

            if (candidate.provider == CleanupProvider::applications) {
                const std::optional<LocalizedMessage> blocking =
                    applicationResidueRecheckFailure(recheckWholeCandidate ? candidate : narrowed, cancellation);
                if (blocking) {
                    if (cancellation.isCancelled()) {
                        remainingCount = eligible.size() - i;
                        break;
                    }
                    if (recheckWholeCandidate)
                        return failedResult(candidate, *blocking);
                    fail(*blocking);
                    continue;
                }
                recheckWholeCandidate = false;
                if (!isPathFreeOfSymbolicLinks(url, m_homeDirectory, false) || fileIdentity(FileURL::fromPath(url.path())) != target.fileIdentity)
                    throw CleanerError::candidateChanged(url.path());
            }

            if (owner && m_runningBundleIdentifiersProvider().contains(*owner)) {
                skip(LocalizedMessage::key(L10nKey::cleanupAppCacheRunning));
                continue;
            }
            if (plan.waitsForPackageRunner && m_npxRunningProvider()) {
                skip(LocalizedMessage::key(L10nKey::cleanupNpxRunning));
                continue;
            }
            if (candidate.provider == CleanupProvider::deepCleanup) {
                if (plan.isInUse && plan.isInUse(url))
                    throw CleanerError::projectArtifactInUse();
                recheckRoutineIdentity(narrowed, url);
                if (plan.targetStillEligible && !plan.targetStillEligible(target))
                    throw CleanerError::candidateChanged(url.path());
            }
            if (candidate.provider == CleanupProvider::spaceAnalysis
                && narrowed.spaceAnalysisKind == SpaceAnalysisCandidateKind::applicationBundle
                && isRunningApplication(url, m_runningApplicationsProvider())) {
                skip(LocalizedMessage::key(L10nKey::candidateInUse));
                continue;
            }
            if (cancellation.isCancelled()) {
                remainingCount = eligible.size() - i;
                break;
            }
            if (snapshot && PayloadSnapshot::read(url) != snapshot)
                throw CleanerError::candidateChanged(url.path());
            if (hasMountWithin(url))
                throw CleanerError::invalidPath(url.path());

            // The Trash layer opens the path without following links and moves the item only
            // when it is still exactly the item identified here.
            const TrashResult moved = m_trashService->trashItem(url, expectedIdentity);
            if (!moved.succeeded()) {
                if (moved.failure == TrashFailure::itemChanged)
                    throw CleanerError::candidateChanged(url.path());
                throw CleanupSystemError::fromTrashResult(moved);
            }
            ++movedCount;
            movedBytes += target.byteSize.value_or(0);
            if (movedTargets)
                movedTargets->push_back(url);
        } catch (const CleanerError &error) {
            if (error.kind() == CleanerError::Kind::projectArtifactInUse) {
                skip(LocalizedMessage::key(L10nKey::cleanupProjectArtifactInUse));
            } else if (cancellation.isCancelled()) {
                stop = true;
            } else {
                fail(CleanupErrorMessage::message(error));
            }
        } catch (const CleanupSystemError &error) {
            if (cancellation.isCancelled())
                stop = true;
            else
                fail(CleanupErrorMessage::message(error));
        } catch (...) {
            // A re-check that failed in an unforeseen way proves nothing: the target stays.
            if (cancellation.isCancelled())
                stop = true;
            else
                fail(CleanupErrorMessage::message(CleanerError::unknown()));
        }
        if (stop) {
            remainingCount = eligible.size() - i;
            break;
        }
    }

    if (movedCount == eligible.size())
        return result(candidate, CandidateOutcome::movedToTrash, LocalizedMessage::key(L10nKey::outcomeMovedToTrash),
                      candidate.byteSize, movedTargets);
    if (movedCount > 0) {
        const LocalizedMessage message = firstFailure ? LocalizedMessage::failure(*firstFailure)
            : firstSkip                               ? *firstSkip
                                                      : LocalizedMessage::key(L10nKey::outcomePartiallyCompleted);
        return result(candidate, CandidateOutcome::partiallyCompleted, message, movedBytes, movedTargets);
    }
    if (failedCount > 0)
        return failedResult(candidate, *firstFailure);
    if (remainingCount > 0)
        return cancelledResult(candidate);
    return result(candidate, CandidateOutcome::skipped, firstSkip.value_or(LocalizedMessage::key(L10nKey::outcomeSkipped)), 0,
                  std::nullopt);
}

void CleanerService::validate(const CleanupCandidate &narrowed, const FileURL &given, CancellationToken &cancellation)
{
    const FileURL url = given.standardized();
    const std::string &path = url.path();
    if (narrowed.provider == CleanupProvider::applications && !isPathFreeOfSymbolicLinks(url, m_homeDirectory, false))
        throw CleanerError::invalidPath(path);
    if (!url.isAbsolute())
        throw CleanerError::invalidPath(path);
    if (narrowed.provider == CleanupProvider::spaceAnalysis) {
        validateSpaceAnalysisCandidate(narrowed, url, cancellation);
        return;
    }
    if (!isAllowedPath(url, narrowed.category, narrowed.provider))
        throw CleanerError::invalidPath(path);
    const bool mayCleanProtected = narrowed.category == CleanupCategory::routine && narrowed.provider == CleanupProvider::deepCleanup;
    if (!mayCleanProtected && isProtectedPath(url))
        throw CleanerError::invalidPath(path);
    if (isSymbolicLink(url))
        throw CleanerError::invalidPath(path);
    if (!FileStatReader::statPath(path))
        throw CleanerError::missingPath(path);

    switch (narrowed.provider) {
    case CleanupProvider::deepCleanup:
        recheckRoutineIdentity(narrowed, url);
        validateRoutineMeasurement(narrowed, url, cancellation);
        break;
    case CleanupProvider::projectArtifacts:
        validateProjectArtifact(narrowed, url, cancellation);
        break;
    case CleanupProvider::applications: {
        const std::optional<ApplicationResidueMeasurement> measured = measureApplicationResidue(url, cancellation);
        const bool unchanged = measured && narrowed.fileIdentity && *narrowed.fileIdentity == measured->fileIdentity
            && narrowed.byteSize && *narrowed.byteSize == measured->allocatedBytes && narrowed.logicalByteSize
            && *narrowed.logicalByteSize == measured->logicalBytes && isPathFreeOfSymbolicLinks(url, m_homeDirectory, false)
            && fileIdentity(FileURL::fromPath(path)) == measured->fileIdentity;
        if (!unchanged)
            throw CleanerError::candidateChanged(path);
        break;
    }
    case CleanupProvider::spaceAnalysis:
        break;
    }
}

std::vector<FileURL> CleanerService::allowedRoots(CleanupCategory category, CleanupProvider provider) const
{
    std::vector<FileURL> roots;
    switch (category) {
    case CleanupCategory::routine:
        roots = routineRoots();
        break;
    case CleanupCategory::analysis:
        if (provider == CleanupProvider::applications)
            roots = applicationLeftoverRoots();
        else
            roots.push_back(m_homeDirectory);
        break;
    case CleanupCategory::developer:
        roots = projectRoots();
        break;
    }
    return roots;
}

bool CleanerService::isAllowedPath(const FileURL &url, CleanupCategory category, CleanupProvider provider) const
{
    const std::string path = Paths::standardize(url.path());
    const std::vector<FileURL> roots = allowedRoots(category, provider);
    return std::any_of(roots.begin(), roots.end(),
                       [&path](const FileURL &root) { return Paths::isEqualOrUnder(path, Paths::standardize(root.path())); });
}

CandidateResult CleanerService::result(const CleanupCandidate &candidate, CandidateOutcome outcome, const LocalizedMessage &message,
                                       std::optional<int64_t> byteSize, std::optional<std::vector<FileURL>> movedTargetURLs) const
{
    CandidateResult r;
    r.id = candidate.id;
    r.category = candidate.category;
    r.displayName = candidate.displayName;
    r.path = candidate.pathDescription();
    r.byteSize = byteSize;
    r.removalMode = RemovalMode::trash;
    r.outcome = outcome;
    r.message = message;
    r.displayNameMessage = candidate.displayNameMessage;
    r.finishedAt = now();
    r.movedTargetURLs = std::move(movedTargetURLs);
    return r;
}

CandidateResult CleanerService::cancelledResult(const CleanupCandidate &candidate) const
{
    return result(candidate, CandidateOutcome::cancelled, LocalizedMessage::key(L10nKey::outcomeCancelled), candidate.byteSize,
                  std::nullopt);
}

CandidateResult CleanerService::failedResult(const CleanupCandidate &candidate, const LocalizedMessage &message) const
{
    return result(candidate, CandidateOutcome::failed, LocalizedMessage::failure(message), candidate.byteSize, std::nullopt);
}

CleanupSummary CleanerService::makeSummary(double startedAt, std::optional<int64_t> before, std::optional<int64_t> after,
                                           const std::vector<CandidateResult> &results,
                                           const std::vector<CleanupCandidate> &allCandidates) const
{
    CleanupSummary summary;
    for (CleanupCategory category : allCleanupCategories) {
        const auto planned = std::count_if(allCandidates.begin(), allCandidates.end(),
                                           [category](const CleanupCandidate &c) { return c.category == category; });
        CategorySummary counts;
        counts.category = category;
        counts.scannedCount = planned;
        bool hasResult = false;
        for (const CandidateResult &r : results) {
            if (r.category != category)
                continue;
            hasResult = true;
            if (r.outcome != CandidateOutcome::skipped)
                ++counts.selectedCount;
            switch (r.outcome) {
            case CandidateOutcome::movedToTrash: ++counts.movedToTrashCount; break;
            case CandidateOutcome::removed: ++counts.removedCount; break;
            case CandidateOutcome::skipped: ++counts.skippedCount; break;
            case CandidateOutcome::failed: ++counts.failedCount; break;
            case CandidateOutcome::cancelled: ++counts.cancelledCount; break;
            case CandidateOutcome::partiallyCompleted: break;
            }
            if (r.outcome == CandidateOutcome::movedToTrash || r.outcome == CandidateOutcome::removed
                || r.outcome == CandidateOutcome::partiallyCompleted)
                counts.affectedBytes += r.byteSize.value_or(0);
        }
        if (planned > 0 || hasResult)
            summary.categories.push_back(counts);
    }
    summary.startedAt = startedAt;
    summary.finishedAt = now();
    summary.beforeAvailableBytes = before;
    summary.afterAvailableBytes = after;
    summary.scannedCount = int64_t(allCandidates.size());
    summary.selectedCount = std::count_if(results.begin(), results.end(),
                                          [](const CandidateResult &r) { return r.outcome != CandidateOutcome::skipped; });
    summary.results = results;
    return summary;
}
