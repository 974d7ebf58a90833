/*
 * Moves the selected candidates of a cleanup plan to the Trash and reports what became of each.
 * execute admits the run, runExecute walks the candidates, and applyUserCandidate turns away those
 * that cannot start before handing the rest to a CandidateClean. That object takes the eligible
 * targets one by one, calling back into validate and the engine's providers right before each
 * move, since the disk and the running programs may have changed since the scan. Counts and first
 * messages gathered over the targets decide the candidate's outcome, and makeSummary adds the
 * results up by category for the history store and the final event.
 */
#include "Services/Engine/CleanerService.h"

#include "Models/CleanupEvent.h"
#include "Platform/FileStat.h"
#include "Platform/MountPoints.h"
#include "Services/Engine/CleanerError.h"
#include "Services/Engine/CleanupErrorMessage.h"
#include "Services/Engine/StartFolders.h"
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
    // Device and inode tell whether it is the same file, size and change time whether it was
    // altered. The change time also moves on a rewrite that keeps the size, and unlike the
    // modification time it cannot be set through the usual file calls.
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = 0;
    int64_t ctimeSec = 0;
    int64_t ctimeNsec = 0;

    friend bool operator==(const PayloadSnapshot &, const PayloadSnapshot &) = default;

    // The braces in the return fill the fields by position, so their order must follow the
    // declarations above.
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
// once more just before the move, and before any re-check: by path alone, since a call on a
// mount that stops answering never returns. A target on such a mount (one mounted since the
// scan on the folder it started from) is refused before the call that resolves its folder.
// Where the table cannot be read the walks' answer stands.
bool hasMountWithin(const FileURL &home, const FileURL &folder)
{
    if (StartFolders::unansweringMountOf(home, folder))
        return true;
    const std::shared_ptr<const MountPoints> table = MountPoints::current();
    if (!table->isKnown())
        return false;
    const std::optional<std::string> resolved = MountPoints::tablePath(folder.path());
    if (!resolved)
        return false; // its folder is gone: nothing there moves
    // A folder that is itself a mount point counts too, not just one with a mount deeper down.
    return table->hasMountAtOrUnder(*resolved);
}

// What one target's turn came to: the next target follows, or the run stops here (cancelled).
enum class TargetTurn { next, stop };

// The clean of one candidate, target by target, each re-checked just before it moves. The
// checks keep one order: still eligible, the pinned file read, the provider's re-check, the
// leftover re-check, the running owner and package runner, a process holding the item, the
// provider's last checks, a running application, then cancellation, the pinned file and the
// mounts once more, the move.
class CandidateClean
{
public:
    // Keeps references to its arguments, so they must outlive the object. applyUserCandidate meets
    // this by building it as a temporary and running it in the same statement, while its local
    // plan and owner still exist.
    CandidateClean(CleanerService &engine, const CleanupCandidate &candidate, const CleanupRecheckPlan &plan,
                   const std::optional<QString> &owner, CancellationToken &cancellation)
        : m_engine(engine), m_candidate(candidate), m_plan(plan), m_owner(owner), m_cancellation(cancellation)
    {
        // Moved paths are collected for project artifacts only. For other providers the optional
        // stays empty and the result carries no list, which differs from a list with no entries.
        if (candidate.provider == CleanupProvider::projectArtifacts)
            m_movedTargets.emplace();
    }

    // Expects a non-empty list, because outcome reads "moved equals eligible" as full success and
    // zero of zero would pass for it. applyUserCandidate returns earlier when nothing is eligible.
    CandidateResult run(const std::vector<CleanupTarget> &eligible)
    {
        for (size_t i = 0; i < eligible.size(); ++i) {
            if (m_cancellation.isCancelled() || takeTurn(eligible[i]) == TargetTurn::stop) {
                // The interrupted target counts as remaining: with five targets and a stop at
                // index 2, three remain.
                m_remainingCount = eligible.size() - i;
                break;
            }
            // Ending here loses no report of a move. m_wholeFailure can only be set while no
            // target has passed the leftover re-check, and passing it is a condition for moving.
            if (m_wholeFailure)
                return m_engine.failedResult(m_candidate, *m_wholeFailure);
        }
        return outcome(eligible.size());
    }

private:
    // Counts each failure but keeps the first message, which is the one the user gets to see for
    // the candidate.
    void fail(const LocalizedMessage &message)
    {
        ++m_failedCount;
        if (!m_firstFailure)
            m_firstFailure = message;
    }

    // A skip raises no count, so a candidate whose targets were merely skipped ends as skipped and
    // not as failed.
    void skip(const LocalizedMessage &message)
    {
        if (!m_firstSkip)
            m_firstSkip = message;
    }

    // A failed re-check keeps the target; one that failed in an unforeseen way proves nothing
    // either. Once the run is cancelled, a failure only stops it.
    TargetTurn takeTurn(const CleanupTarget &target)
    {
        // A mount refusal is an ordinary failure of this target, and the loop goes on with the
        // next one.
        if (const FileURL url = target.url.standardized(); hasMountWithin(m_engine.homeDirectory(), url)) {
            fail(CleanupErrorMessage::message(CleanerError::invalidPath(url.path())));
            return TargetTurn::next;
        }
        // The predicate is optional; a plan without one leaves eligibility to the later checks.
        if (m_plan.targetStillEligible && !m_plan.targetStillEligible(target)) {
            fail(LocalizedMessage::key(L10nKey::cleanupCandidateChanged));
            return TargetTurn::next;
        }
        try {
            return recheckAndMove(target);
        } catch (const CleanerError &error) {
            // An item in use is a reason to wait, so it becomes a skip. It is tested ahead of
            // cancellation, which the loop in run notices anyway before it takes another target.
            if (error.kind() == CleanerError::Kind::projectArtifactInUse)
                skip(LocalizedMessage::key(L10nKey::cleanupProjectArtifactInUse));
            else if (m_cancellation.isCancelled())
                return TargetTurn::stop;
            else
                fail(CleanupErrorMessage::message(error));
        } catch (const CleanupSystemError &error) {
            // A cancelled walk may surface as a system error. Reporting it as a failure would turn
            // the candidate's outcome from cancelled into failed.
            if (m_cancellation.isCancelled())
                return TargetTurn::stop;
            fail(CleanupErrorMessage::message(error));
        } catch (...) {
            if (m_cancellation.isCancelled())
                return TargetTurn::stop;
            fail(CleanupErrorMessage::message(CleanerError::unknown()));
        }
        return TargetTurn::next;
    }

    // Throws CleanerError or CleanupSystemError when the target must stay.
    TargetTurn recheckAndMove(const CleanupTarget &target)
    {
        // A copy of the candidate reduced to this target, so that the re-checks compare the
        // target's own recorded values and not those of the whole candidate.
        const CleanupCandidate narrowed = m_candidate.using_(target);
        const FileURL url = target.url.standardized();
        std::optional<PayloadSnapshot> snapshot;
        // The first reading is taken before validation, so that a change made during the checks
        // shows up when the file is read again just before the move.
        if (m_plan.pinsFile && m_plan.pinsFile(url)) {
            snapshot = PayloadSnapshot::read(url);
            if (!snapshot)
                throw CleanerError::candidateChanged(url.path());
        }

        // Where the scan knew no identity, the item is pinned before it is validated: a
        // lookup after the re-check could name an item swapped in once the checks passed.
        const std::optional<FileIdentity> expectedIdentity = target.fileIdentity ? target.fileIdentity : m_engine.fileIdentity(url);
        // Runs before the missing identity is reported, so a more specific refusal from validate
        // comes first. Past the next test the identity is known to exist, and move depends on
        // that.
        m_engine.validate(narrowed, url, m_cancellation);
        if (!expectedIdentity)
            throw CleanerError::missingPath(url.path());

        if (m_candidate.provider == CleanupProvider::applications) {
            if (const std::optional<TargetTurn> blocked = recheckLeftover(narrowed, target, url))
                return *blocked;
        }
        // A returned message means the target waits and is skipped; a throw from the same call
        // goes to the handlers in takeTurn.
        if (const std::optional<LocalizedMessage> waitsFor = lastChecks(narrowed, target, url)) {
            skip(*waitsFor);
            return TargetTurn::next;
        }
        // The checks above can take a while, so cancellation is looked at once more while nothing
        // has been moved yet.
        if (m_cancellation.isCancelled())
            return TargetTurn::stop;
        // A file that has vanished or is no longer a regular file reads as an empty optional,
        // which never equals the filled snapshot, so this covers removal as well as change.
        if (snapshot && PayloadSnapshot::read(url) != snapshot)
            throw CleanerError::candidateChanged(url.path());
        if (hasMountWithin(m_engine.homeDirectory(), url))
            throw CleanerError::invalidPath(url.path());
        move(target, url, expectedIdentity);
        return TargetTurn::next;
    }

    // The leftover re-check, of the whole candidate until one target passed it, then of each
    // target. A turn when it blocks; the whole candidate fails when its first check does.
    std::optional<TargetTurn> recheckLeftover(const CleanupCandidate &narrowed, const CleanupTarget &target, const FileURL &url)
    {
        // Until one target passes, the whole candidate is measured against the rules. Once a
        // target has moved, the full candidate no longer matches the disk, so later turns must use
        // the narrowed one.
        const std::optional<LocalizedMessage> blocking =
            m_engine.applicationResidueRecheckFailure(m_recheckWholeCandidate ? m_candidate : narrowed, m_cancellation);
        if (blocking) {
            // A re-check cut short by cancellation may also return a message; it must not be
            // recorded as a failure.
            if (m_cancellation.isCancelled())
                return TargetTurn::stop;
            if (m_recheckWholeCandidate)
                m_wholeFailure = *blocking;
            else
                fail(*blocking);
            return TargetTurn::next;
        }
        // Cleared before the identity test below, so a target that throws there does not bring
        // back the whole-candidate check for the next one.
        m_recheckWholeCandidate = false;
        // Compares with the identity from the scan alone. The one looked up in recheckAndMove for
        // a target without a scan identity does not help here: an absent value and a found one are
        // unequal, and the target stays.
        if (!m_engine.isPathFreeOfSymbolicLinks(url, m_engine.homeDirectory(), false)
            || m_engine.fileIdentity(FileURL::fromPath(url.path())) != target.fileIdentity)
            throw CleanerError::candidateChanged(url.path());
        return std::nullopt;
    }

    // The checks that come last before the move. A message when the target waits for
    // something running now (its owner, the package runner, the application it is); a running
    // build and the provider's last re-checks throw.
    std::optional<LocalizedMessage> lastChecks(const CleanupCandidate &narrowed, const CleanupTarget &target, const FileURL &url)
    {
        // Asks the provider afresh for each target. The set that applyUserCandidate checked was
        // taken once at the start of the run, and the application may have been launched since.
        if (m_owner && m_engine.runningBundleIdentifiersProvider()().contains(*m_owner))
            return LocalizedMessage::key(L10nKey::cleanupAppCacheRunning);
        if (m_plan.waitsForPackageRunner && m_engine.npxRunningProvider()())
            return LocalizedMessage::key(L10nKey::cleanupNpxRunning);
        // A process that has the item open, maps or runs it, or works inside it, would lose it.
        if (m_engine.activeProjectBuildActivity()().holds(url))
            return LocalizedMessage::key(m_candidate.provider == CleanupProvider::projectArtifacts
                                             ? L10nKey::cleanupProjectArtifactInUse
                                             : L10nKey::candidateInUse);
        // Eligibility was already tested at the start of the turn; it is repeated here because
        // validation in between leaves time for the item to change. A failure throws, and takeTurn
        // turns the in-use case into a skip.
        if (m_candidate.provider == CleanupProvider::deepCleanup) {
            if (m_plan.isInUse && m_plan.isInUse(url))
                throw CleanerError::projectArtifactInUse();
            m_engine.recheckRoutineIdentity(narrowed, url);
            if (m_plan.targetStillEligible && !m_plan.targetStillEligible(target))
                throw CleanerError::candidateChanged(url.path());
        }
        // Applies only to application bundles found by space analysis, where the item to be moved
        // may itself be the running program.
        if (m_candidate.provider == CleanupProvider::spaceAnalysis
            && narrowed.spaceAnalysisKind == SpaceAnalysisCandidateKind::applicationBundle
            && m_engine.isRunningApplication(url, m_engine.runningApplicationsProvider()()))
            return LocalizedMessage::key(L10nKey::candidateInUse);
        return std::nullopt;
    }

    // The Trash layer opens the path without following links and moves the item only when it
    // is still exactly the item identified here.
    void move(const CleanupTarget &target, const FileURL &url, const std::optional<FileIdentity> &expectedIdentity)
    {
        // The expected identity travels with the request, so an item put at this path after the
        // last check is refused instead of moved.
        const TrashResult moved = m_engine.trashService().trashItem(url, expectedIdentity);
        if (!moved.succeeded()) {
            // A changed item gets the same error as a failed re-check, so the user reads one
            // message for both; other failures keep the details of the Trash result.
            if (moved.failure == TrashFailure::itemChanged)
                throw CleanerError::candidateChanged(url.path());
            throw CleanupSystemError::fromTrashResult(moved);
        }
        // Reached only after a successful move, so the counters never include a target that
        // stayed. A target of unknown size adds zero bytes.
        ++m_movedCount;
        m_movedBytes += target.byteSize.value_or(0);
        if (m_movedTargets)
            m_movedTargets->push_back(url);
    }

    // Weighs the totals in a fixed order. With three eligible targets, three moved is a full
    // success; two moved and one failed is partial; none moved and one failed is a failure, even
    // if the run was cancelled afterwards. Cancelled is reported only when nothing moved and
    // nothing failed.
    CandidateResult outcome(size_t eligibleCount) const
    {
        if (m_movedCount == eligibleCount)
            return m_engine.result(m_candidate, CandidateOutcome::movedToTrash, LocalizedMessage::key(L10nKey::outcomeMovedToTrash),
                                   m_candidate.byteSize, m_movedTargets);
        if (m_movedCount > 0) {
            // A failure outranks a skip as the explanation. The general message is left for a run
            // stopped by cancellation after some moves, when neither was recorded.
            const LocalizedMessage message = m_firstFailure ? LocalizedMessage::failure(*m_firstFailure)
                : m_firstSkip                               ? *m_firstSkip
                                                            : LocalizedMessage::key(L10nKey::outcomePartiallyCompleted);
            return m_engine.result(m_candidate, CandidateOutcome::partiallyCompleted, message, m_movedBytes, m_movedTargets);
        }
        // fail raises the count and stores the message together, so a count above zero guarantees
        // that m_firstFailure is set.
        if (m_failedCount > 0)
            return m_engine.failedResult(m_candidate, *m_firstFailure);
        if (m_remainingCount > 0)
            return m_engine.cancelledResult(m_candidate);
        return m_engine.result(m_candidate, CandidateOutcome::skipped,
                               m_firstSkip.value_or(LocalizedMessage::key(L10nKey::outcomeSkipped)), 0, std::nullopt);
    }

    CleanerService &m_engine;
    const CleanupCandidate &m_candidate;
    const CleanupRecheckPlan &m_plan;
    const std::optional<QString> &m_owner;
    CancellationToken &m_cancellation;
    size_t m_movedCount = 0;
    int64_t m_movedBytes = 0;
    size_t m_failedCount = 0;
    // Targets not dealt with when the run stopped, including the one it stopped at.
    size_t m_remainingCount = 0;
    std::optional<LocalizedMessage> m_firstFailure;
    std::optional<LocalizedMessage> m_firstSkip;
    std::optional<std::vector<FileURL>> m_movedTargets;
    // True until one target passes the leftover re-check; while it is true, a blocking answer
    // fails the whole candidate.
    bool m_recheckWholeCandidate = true;
    std::optional<LocalizedMessage> m_wholeFailure;
};

} // namespace

CleanupSummary CleanerService::execute(const CleanupPlan &plan, CancellationToken &cancellation, const CleanupEventSink &sink)
{
    // The guard is held in a local so that it lives until runExecute has returned. Dropping the
    // variable would end it before the work starts.
    const RunGuard run = beginRun();
    if (run.isRefused())
        return refusedExecute(plan);
    // Set only after the run was admitted, so a refused call leaves the lookup's token as it was.
    setApplicationLookupCancellation(cancellation);
    return runExecute(plan, cancellation, sink);
}

// Each selected candidate gets a result, then each unselected one in plan order, so the results
// cover the plan even after a cancellation.
CleanupSummary CleanerService::runExecute(const CleanupPlan &plan, CancellationToken &cancellation, const CleanupEventSink &sink)
{
    // The sink is optional, and an empty std::function would throw when called.
    const auto send = [&sink](CleanupEvent event) {
        if (sink)
            sink(event);
    };
    const double startedAt = now();
    const std::optional<int64_t> before = availableDiskBytes();
    // Read once and shared by all candidates as a cheap early test; lastChecks asks again before
    // each move.
    const std::set<QString> running = m_runningBundleIdentifiersProvider();

    send(CleanupEvent::phase(CleanupPhase::applying, LocalizedMessage::key(L10nKey::cleanupRecheckingItems)));

    std::vector<CandidateResult> results;
    std::set<QUuid> selectedIDs;
    for (const CleanupCandidate &candidate : plan.selectedCandidates) {
        selectedIDs.insert(candidate.id);
        // The loop continues instead of breaking, so that the remaining selected candidates are
        // recorded as cancelled. They send no started or completed event.
        if (cancellation.isCancelled()) {
            results.push_back(cancelledResult(candidate));
            continue;
        }
        send(CleanupEvent::candidateStarted(candidate.id));
        CandidateResult outcome = applyUserCandidate(candidate, cancellation, running);
        // The result is copied into the list first because the event below takes it by move.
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

    // Free space is read after the last move and before the summary is built, so that it stands
    // beside the figure taken at the start.
    const std::optional<int64_t> after = availableDiskBytes();
    CleanupSummary summary = makeSummary(startedAt, before, after, results, plan.allCandidates);

    // The set drops duplicates and sorts the names, so the store receives each category once and
    // in a stable order.
    std::set<QString> categoryNames;
    for (const CleanupCandidate &candidate : plan.allCandidates)
        categoryNames.insert(rawValue(candidate.category));
    std::vector<CleanupCategory> categories;
    for (const QString &name : categoryNames) // ordered by raw value
        categories.push_back(*cleanupCategoryFromRawValue(name));
    // Saved before the finished event is sent, so a listener reacting to that event comes after
    // the save.
    m_historyStore->save(summary, categories);

    send(CleanupEvent::finished(summary));
    return summary;
}

// Settles what can be decided without looking at single targets. A candidate with no targets
// fails, while one with targets but none eligible is skipped with its protection reason, if it has
// one.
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
    // Set lookups are exact, so lowering the owner's case only works with providers that deliver
    // lower-case identifiers. The same lowered value is used again in lastChecks.
    if (owner)
        owner = owner->toLower();
    if (owner && runningBundleIdentifiers.contains(*owner))
        return result(candidate, CandidateOutcome::skipped, LocalizedMessage::key(L10nKey::cleanupAppCacheRunning),
                      candidate.byteSize, std::nullopt);

    return CandidateClean(*this, candidate, plan, owner, cancellation).run(eligible);
}

// Returns normally only if the target may go on to the move; otherwise it throws. The path rules
// come before the measurements, so a path outside the allowed roots is refused before its contents
// are walked.
void CleanerService::validate(const CleanupCandidate &narrowed, const FileURL &given, CancellationToken &cancellation)
{
    const FileURL url = given.standardized();
    const std::string &path = url.path();
    if (narrowed.provider == CleanupProvider::applications && !isPathFreeOfSymbolicLinks(url, m_homeDirectory, false))
        throw CleanerError::invalidPath(path);
    if (!url.isAbsolute())
        throw CleanerError::invalidPath(path);
    // Space analysis has its own validation and leaves here, so the root, protection, link and
    // existence tests below do not apply to it.
    if (narrowed.provider == CleanupProvider::spaceAnalysis) {
        validateSpaceAnalysisCandidate(narrowed, url, cancellation);
        return;
    }
    if (!isAllowedPath(url, narrowed.category, narrowed.provider))
        throw CleanerError::invalidPath(path);
    // Only routine items from deep cleanup may lie on a protected path, and they must still lie
    // under an allowed root.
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
        // Leftovers are measured again and must match the scan exactly: 4096 allocated bytes then
        // and 8192 now counts as changed. A value the scan did not record counts as changed too.
        // Links and identity are tested after the measurement, since the item could be replaced
        // while it is being walked.
        const std::optional<ApplicationResidueMeasurement> measured = measureApplicationResidue(url, cancellation);
        const bool unchanged = measured && narrowed.fileIdentity && *narrowed.fileIdentity == measured->fileIdentity
            && narrowed.byteSize && *narrowed.byteSize == measured->allocatedBytes && narrowed.logicalByteSize
            && *narrowed.logicalByteSize == measured->logicalBytes && isPathFreeOfSymbolicLinks(url, m_homeDirectory, false)
            && fileIdentity(FileURL::fromPath(path)) == measured->fileIdentity;
        if (!unchanged)
            throw CleanerError::candidateChanged(path);
        break;
    }
    // Already handled by the early return above; the case keeps the switch complete.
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
        // Within analysis the provider decides: application leftovers are held to their own roots,
        // while other providers may reach the whole home folder.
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

// Both sides are standardized so that two spellings of one path compare alike. With no roots the
// answer is false, so a category without roots allows nothing.
bool CleanerService::isAllowedPath(const FileURL &url, CleanupCategory category, CleanupProvider provider) const
{
    const std::string path = Paths::standardize(url.path());
    const std::vector<FileURL> roots = allowedRoots(category, provider);
    return std::any_of(roots.begin(), roots.end(),
                       [&path](const FileURL &root) { return Paths::isEqualOrUnder(path, Paths::standardize(root.path())); });
}

// The caller chooses byteSize because its meaning follows the outcome: the candidate's size for a
// full move, the bytes actually moved for a partial one.
CandidateResult CleanerService::result(const CleanupCandidate &candidate, CandidateOutcome outcome, const LocalizedMessage &message,
                                       std::optional<int64_t> byteSize, std::optional<std::vector<FileURL>> movedTargetURLs) const
{
    CandidateResult r;
    r.id = candidate.id;
    r.category = candidate.category;
    r.displayName = candidate.displayName;
    r.path = candidate.pathDescription();
    r.url = candidate.url;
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

// Builds the totals from the results alone. Three planned candidates, one moved with 100 bytes,
// one partial with 40 and one skipped, give scanned 3, selected 2, moved 1, skipped 1 and 140
// affected bytes.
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
            // Selection is judged by outcome, so a chosen candidate that ended as skipped is
            // counted under skipped and not here.
            if (r.outcome != CandidateOutcome::skipped)
                ++counts.selectedCount;
            switch (r.outcome) {
            case CandidateOutcome::movedToTrash: ++counts.movedToTrashCount; break;
            case CandidateOutcome::removed: ++counts.removedCount; break;
            case CandidateOutcome::skipped: ++counts.skippedCount; break;
            case CandidateOutcome::failed: ++counts.failedCount; break;
            case CandidateOutcome::cancelled: ++counts.cancelledCount; break;
            // A partial result has no counter of its own; it shows in selectedCount and in the
            // bytes below.
            case CandidateOutcome::partiallyCompleted: break;
            }
            // Failed, cancelled and skipped results may carry the candidate's size as well, so
            // their bytes must stay out of the total.
            if (r.outcome == CandidateOutcome::movedToTrash || r.outcome == CandidateOutcome::removed
                || r.outcome == CandidateOutcome::partiallyCompleted)
                counts.affectedBytes += r.byteSize.value_or(0);
        }
        // Categories with neither planned candidates nor results are left out of the summary.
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
