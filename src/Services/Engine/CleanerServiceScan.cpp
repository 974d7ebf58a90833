/*
 * Runs a full scan as a fixed series of providers (deep cleanup, application leftovers, project
 * artefacts, space analysis) and merges their findings so that no path stays in two candidates.
 * Each step hands its ScanResult to ScanRun, which gathers candidates, diagnostics and totals and
 * sends the status and progress events. The order matters: space analysis is told which paths the
 * earlier steps proposed, and overlaps can be removed, statuses recounted and the list ordered by
 * size only after the last provider has closed. A scan cancelled by the end of deep cleanup
 * returns before all of that.
 */
#include "Services/Engine/CleanerService.h"

#include "Models/CleanupEvent.h"
#include "Models/ScanProgress.h"
#include "Services/Shared/NameCollation.h"

#include <QCollator>

#include <algorithm>
#include <map>
#include <unordered_map>
#include <unordered_set>

namespace {

// The space-analysis text stands after the switch, so a value outside the enumerators still gets a
// message. With no default label, a compiler can warn when an enumerator is added and not handled
// here.
LocalizedMessage detailMessage(CleanupProvider provider)
{
    switch (provider) {
    case CleanupProvider::deepCleanup: return LocalizedMessage::key(L10nKey::providerDeepCleanupDetail);
    case CleanupProvider::applications: return LocalizedMessage::key(L10nKey::providerApplicationsDetail);
    case CleanupProvider::projectArtifacts: return LocalizedMessage::key(L10nKey::providerProjectArtifactsDetail);
    case CleanupProvider::spaceAnalysis: break;
    }
    return LocalizedMessage::key(L10nKey::providerSpaceAnalysisDetail);
}

ScanDiagnostic cancelledBeforeStart(CleanupCategory category)
{
    ScanDiagnostic diagnostic;
    diagnostic.category = category;
    diagnostic.message = LocalizedMessage::key(L10nKey::scanCancelledBeforeStart);
    diagnostic.isWarning = true;
    return diagnostic;
}

// A step skipped by cancellation still yields a result, with no candidates, one warning, a count
// of 0 and the partial flag, so closeProvider can handle it like any other and the whole scan
// becomes partial.
ScanResult cancelledStepResult(CleanupCategory category)
{
    return ScanResult{category, {}, {cancelledBeforeStart(category)}, 0, true};
}

// Sums the known sizes only: 100, unknown and 50 give 150.
int64_t knownBytes(const std::vector<CleanupCandidate> &candidates)
{
    int64_t total = 0;
    for (const CleanupCandidate &candidate : candidates)
        total += candidate.byteSize.value_or(0);
    return total;
}

// A deep-cleanup or space-analysis item that a process holds (open, mapped, run, or its
// working folder inside) is shown in use and cannot be selected; the others of its row stay.
// Where the processes are unknown, every item is.
void markHeldTargets(std::vector<CleanupCandidate> &candidates, const ProjectBuildActivity &activity)
{
    // Unknown processes must not take this exit even when no held paths are listed, because the
    // loop below does the marking.
    if (!activity.processesUnknown && (!activity.heldPaths || activity.heldPaths->empty()))
        return;
    const LocalizedMessage inUse = LocalizedMessage::key(L10nKey::candidateInUse);
    for (CleanupCandidate &candidate : candidates) {
        bool changed = false;
        int64_t heldBytes = 0;
        int64_t heldLogicalBytes = 0;
        for (CleanupTarget &target : candidate.targets) {
            // A target that already has a reason keeps it, and its bytes are not subtracted from
            // the candidate.
            if (target.protectionReason || !activity.holds(target.url))
                continue;
            target.protectionReason = inUse;
            heldBytes += target.byteSize.value_or(0);
            heldLogicalBytes += target.logicalByteSize.value_or(0);
            changed = true;
        }
        if (!changed)
            continue;
        // With no target left to clean, the whole candidate becomes protected. It keeps its sizes
        // and any reason it already had.
        if (candidate.eligibleTargets().empty()) {
            if (!candidate.protectionReason)
                candidate.protectionReason = inUse;
            candidate.risk = RiskLevel::protected_;
            candidate.isSelected = false;
            candidate.isReviewVisible = true;
        } else {
            // What stays in use frees nothing.
            if (candidate.byteSize)
                *candidate.byteSize -= heldBytes;
            // An unknown size stays unknown. A known one shrinks by what is held: 100 bytes with
            // 30 in use leave 70.
            if (candidate.logicalByteSize)
                *candidate.logicalByteSize -= heldLogicalBytes;
        }
    }
}

// The working state of one unified scan.
struct ScanRun
{
    // Held by reference, so the caller's sink must outlive the run.
    const CleanupEventSink &sink;
    std::vector<CleanupCandidate> candidates;
    std::vector<ScanDiagnostic> diagnostics;
    std::vector<CleanupProviderStatus> providers;
    int64_t scannedCount = 0;
    bool anyPartial = false;

    void send(CleanupEvent event) const
    {
        // Calling an empty std::function throws, so a scan without a receiver drops its events
        // here.
        if (sink)
            sink(event);
    }

    // Sends the running status first, then progress at 0. The diagnostics count in that progress
    // already includes those of earlier providers.
    void startProvider(CleanupProvider provider, CleanupCategory category) const
    {
        send(CleanupEvent::providerStatus({provider, CleanupProviderOutcome::running, 0, std::nullopt, std::nullopt}));
        send(CleanupEvent::scanProgress(
            {category, detailMessage(provider), 0, std::nullopt, int64_t(diagnostics.size()), provider}));
    }

    void closeProvider(CleanupProvider provider, ScanResult result)
    {
        // Application leftovers never show as partial in their own status, but the flag still
        // reaches anyPartial below and so the result of the whole scan.
        const bool partial = result.isPartial && provider != CleanupProvider::applications;
        // The count and bytes must be read before the candidates are moved out of the result
        // below.
        CleanupProviderStatus status{provider,
                                     partial ? CleanupProviderOutcome::partial : CleanupProviderOutcome::completed,
                                     int64_t(result.candidates.size()), knownBytes(result.candidates),
                                     partial ? std::optional(LocalizedMessage::key(L10nKey::providerPartial)) : std::nullopt};
        std::move(result.candidates.begin(), result.candidates.end(), std::back_inserter(candidates));
        for (ScanDiagnostic &diagnostic : result.diagnostics) {
            // A share several providers passed over is named once.
            const LocalizedMessage &message = diagnostic.message;
            // The search covers what earlier providers and this same result have added so far.
            // Messages of other kinds are kept even when they repeat.
            if (message.kind() == LocalizedMessage::Kind::unansweringShare
                && std::any_of(diagnostics.begin(), diagnostics.end(), [&](const ScanDiagnostic &d) { return d.message == message; }))
                continue;
            diagnostics.push_back(std::move(diagnostic));
        }
        scannedCount += result.scannedCount;
        anyPartial = anyPartial || result.isPartial;
        providers.push_back(status);
        // The space-analysis status is held back here. recountProviderStatuses lists it as
        // replaced every time, so it is sent once, after overlaps are gone.
        if (provider != CleanupProvider::spaceAnalysis)
            send(CleanupEvent::providerStatus(status));
        // The count is the running total of the scan, not of this provider: steps of 200 and 300
        // items report 200, then 500.
        send(CleanupEvent::scanProgress({result.category, detailMessage(provider), scannedCount, std::nullopt,
                                         int64_t(diagnostics.size()), provider}));
    }
};

} // namespace

UnifiedScanResult CleanerService::scanUnified(CancellationToken &cancellation, const CleanupEventSink &sink)
{
    // A run cancelled before it began touches nothing, so it need not wait for another.
    if (cancellation.isCancelled())
        return UnifiedScanResult{{}, {cancelledBeforeStart(CleanupCategory::routine)}, 0, true, {}};
    // The guard is a named local so that it lasts until the scan has returned.
    const RunGuard run = beginRun();
    // A refused run gives the same answer as an early cancel: no candidates, one warning, and
    // partial.
    if (run.isRefused())
        return UnifiedScanResult{{}, {cancelledBeforeStart(CleanupCategory::routine)}, 0, true, {}};
    // Set only once the guard is held, so a refused call does not change it.
    setApplicationLookupCancellation(cancellation);
    return runUnifiedScan(cancellation, sink);
}

UnifiedScanResult CleanerService::runUnifiedScan(CancellationToken &cancellation, const CleanupEventSink &sink)
{
    // The token is tested again because it may have been cancelled while beginRun waited.
    if (cancellation.isCancelled())
        return UnifiedScanResult{{}, {cancelledBeforeStart(CleanupCategory::routine)}, 0, true, {}};

    // The scanners announce every candidate; the consumer gets them once, in the result.
    const CleanupEventSink filtered = [sink](const CleanupEvent &event) {
        // Only the scanners and their counters get this filtered sink, which keeps its own copy of
        // the receiver. ScanRun sends straight to the original.
        if (sink && event.kind() != CleanupEvent::Kind::candidateDiscovered)
            sink(event);
    };
    ScanRun run{sink, {}, {}, {}, 0, false};

    run.send(CleanupEvent::phase(CleanupPhase::scanning, LocalizedMessage::key(L10nKey::scanPhaseCacheCleanup)));
    UnifiedScanContext context;
    // One look at the processes for the whole scan.
    const ProjectBuildActivity activity = m_activeProjectBuildActivity();
    // Filled in before the first scanner starts, since the deep-cleanup, project and
    // space-analysis scanners all receive this context.
    context.activeProjectOutputs = activity.matchablePaths();

    // Deep cleanup.
    {
        run.startProvider(CleanupProvider::deepCleanup, CleanupCategory::routine);
        ScanCounter counter(CleanupProvider::deepCleanup, CleanupCategory::routine, filtered, m_options.uptimeClock);
        ScanResult result;
        if (cancellation.isCancelled()) {
            result = cancelledStepResult(CleanupCategory::routine);
        } else {
            std::vector<CleanupCandidate> found;
            std::vector<ScanDiagnostic> diagnostics;
            scanRoutine(found, diagnostics, cancellation, filtered, counter, context);
            // Must come before closeProvider, whose byte total then uses the sizes reduced here.
            markHeldTargets(found, activity);
            counter.report(LocalizedMessage::key(L10nKey::viewScanComplete), int64_t(diagnostics.size()));
            // This name order is what a scan cancelled during deep cleanup returns. A scan that
            // goes on is sorted again by orderCandidates.
            sortCandidatesByName(found);
            // A deep-cleanup scan that ran is never partial: its warnings are remarks.
            result = ScanResult{CleanupCategory::routine, std::move(found), std::move(diagnostics), counter.count(), false};
        }
        run.closeProvider(CleanupProvider::deepCleanup, std::move(result));
    }
    // A cancel seen here ends the scan with what deep cleanup found. The later providers get no
    // status, the end pass is skipped, and the result is partial whatever the provider reported.
    if (cancellation.isCancelled())
        return UnifiedScanResult{std::move(run.candidates), std::move(run.diagnostics), run.scannedCount, true,
                                 std::move(run.providers)};

    // Application leftovers: the scanner handles the token itself.
    {
        run.send(CleanupEvent::phase(CleanupPhase::scanning, LocalizedMessage::key(L10nKey::scanPhaseAppRemnants)));
        run.startProvider(CleanupProvider::applications, CleanupCategory::analysis);
        ScanCounter counter(CleanupProvider::applications, CleanupCategory::analysis, filtered, m_options.uptimeClock);
        run.closeProvider(CleanupProvider::applications, scanApplicationLeftovers(cancellation, filtered, counter));
    }

    // Project artefacts.
    {
        run.send(CleanupEvent::phase(CleanupPhase::scanning, LocalizedMessage::key(L10nKey::scanPhaseProjectArtifacts)));
        run.startProvider(CleanupProvider::projectArtifacts, CleanupCategory::developer);
        ScanCounter counter(CleanupProvider::projectArtifacts, CleanupCategory::developer, filtered, m_options.uptimeClock);
        ScanResult result;
        // From here on a cancelled step is not left out: it is still started and closed, so the
        // result has a status for it.
        if (cancellation.isCancelled()) {
            result = cancelledStepResult(CleanupCategory::developer);
        } else {
            std::vector<CleanupCandidate> found;
            std::vector<ScanDiagnostic> diagnostics;
            scanDeveloper(found, diagnostics, cancellation, filtered, counter, context);
            counter.report(LocalizedMessage::key(L10nKey::viewScanComplete), int64_t(diagnostics.size()));
            sortCandidatesByName(found);
            // Unlike in deep cleanup, one warning is enough to make this step partial, as is a
            // cancel that came during the scan.
            const bool partial = cancellation.isCancelled()
                || std::any_of(diagnostics.begin(), diagnostics.end(), [](const ScanDiagnostic &d) { return d.isWarning; });
            result = ScanResult{CleanupCategory::developer, std::move(found), std::move(diagnostics), counter.count(), partial};
        }
        run.closeProvider(CleanupProvider::projectArtifacts, std::move(result));
    }

    // Space analysis: skips everything the earlier providers proposed.
    {
        run.send(CleanupEvent::phase(CleanupPhase::scanning, LocalizedMessage::key(L10nKey::scanPhaseLargeFiles)));
        run.startProvider(CleanupProvider::spaceAnalysis, CleanupCategory::analysis);
        std::set<std::string> owned;
        for (const CleanupCandidate &candidate : run.candidates) {
            // This goes by the candidate's own provider field, not by the step that found it. One
            // labelled as space analysis reserves no path here, and removeOverlappingCandidates
            // settles any clash.
            if (candidate.provider == CleanupProvider::spaceAnalysis)
                continue;
            for (const CleanupTarget &target : candidate.targets)
                owned.insert(Paths::standardize(target.url.path()));
        }
        // Claimed roots are reserved even when no candidate lies in them.
        for (const FileURL &root : claimedRoots())
            owned.insert(Paths::standardize(root.path()));
        ScanCounter counter(CleanupProvider::spaceAnalysis, CleanupCategory::analysis, filtered, m_options.uptimeClock);
        ScanResult result = cancellation.isCancelled()
            ? cancelledStepResult(CleanupCategory::analysis)
            : scanHomeForSpaceCandidates(cancellation, filtered, counter, context, owned);
        markHeldTargets(result.candidates, activity);
        run.closeProvider(CleanupProvider::spaceAnalysis, std::move(result));
    }

    // End pass.
    std::vector<CleanupCandidate> candidates = removeOverlappingCandidates(run.candidates);
    // Removing overlaps can take candidates from a provider after its status went out. The indexes
    // collected here tell which statuses have to be sent again.
    std::vector<size_t> replaced;
    run.providers = recountProviderStatuses(candidates, run.providers, &replaced);
    for (size_t index : replaced)
        run.send(CleanupEvent::providerStatus(run.providers[index]));
    orderCandidates(candidates);
    // Also catches a cancel that arrived after the last provider had closed.
    const bool partial = run.anyPartial || cancellation.isCancelled();
    return UnifiedScanResult{std::move(candidates), std::move(run.diagnostics), run.scannedCount, partial,
                             std::move(run.providers)};
}

int CleanerService::candidateOwnershipPriority(const CleanupCandidate &candidate)
{
    // The lower number wins a path that two candidates share: the provider declared third has 1
    // and beats the second, which has 2. The index is unchecked, so each enumerator needs an
    // entry.
    static constexpr int priorities[] = {0, 2, 1, 3}; // indexed by provider, in declaration order
    return priorities[static_cast<int>(candidate.provider)];
}

// Lists every target of every candidate as a pair, sorts the pairs by who may claim first, and
// lets each claim its path unless that path or a folder above it is taken. The candidates are then
// rebuilt in their input order from the targets they kept.
std::vector<CleanupCandidate> CleanerService::removeOverlappingCandidates(const std::vector<CleanupCandidate> &candidates) const
{
    struct Pair
    {
        size_t index;
        std::string path; // standardized
        size_t depth;
        int priority;
    };
    std::vector<Pair> pairs;
    for (size_t i = 0; i < candidates.size(); ++i) {
        const int priority = candidateOwnershipPriority(candidates[i]);
        for (const CleanupTarget &target : candidates[i].targets) {
            std::string path = Paths::standardize(target.url.path());
            const size_t depth = Paths::components(path).size();
            pairs.push_back({i, std::move(path), depth, priority});
        }
    }
    // Shallow paths go first, so a folder is claimed before anything below it is judged. Depth
    // outranks priority: /a/b beats /a/b/c whichever providers they come from. Priority, then
    // input order, decides between paths of equal depth.
    std::stable_sort(pairs.begin(), pairs.end(), [](const Pair &a, const Pair &b) {
        if (a.depth != b.depth)
            return a.depth < b.depth;
        if (a.priority != b.priority)
            return a.priority < b.priority;
        return a.index < b.index;
    });

    std::unordered_set<std::string> claimed;
    std::unordered_set<std::string> claimedDirectories;
    std::unordered_map<size_t, std::multiset<std::string>> kept;
    for (const Pair &pair : pairs) {
        if (claimed.contains(pair.path))
            continue;
        // The climb starts at the parent, since the path itself was tested above. With /a/b
        // claimed as a folder, /a/b/c/d goes up through /a/b/c, stops at /a/b and is dropped,
        // while /a/bc finds no claimed parent.
        FileURL ancestor = FileURL::fromPath(pair.path).deletingLastPathComponent();
        while (!claimedDirectories.contains(ancestor.path())) {
            // "/" (and "." for a relative path) is its own parent: stop there.
            const FileURL parent = ancestor.deletingLastPathComponent();
            if (parent == ancestor || parent.isEmpty())
                break;
            ancestor = parent;
        }
        // The loop also ends at the top without a match, so this test tells the two exits apart.
        if (claimedDirectories.contains(ancestor.path()))
            continue;
        claimed.insert(pair.path);
        // Only a folder shields what lies below it; a file claims its own path alone.
        if (isDirectory(FileURL::fromPath(pair.path)))
            claimedDirectories.insert(pair.path);
        kept[pair.index].insert(pair.path);
    }

    std::vector<CleanupCandidate> output;
    output.reserve(candidates.size());
    for (size_t i = 0; i < candidates.size(); ++i) {
        const CleanupCandidate &candidate = candidates[i];
        // A candidate without targets has no path to clash and passes through unchanged.
        if (candidate.targets.empty()) {
            output.push_back(candidate);
            continue;
        }
        // No entry means that every target was lost to another claim, so the candidate is dropped.
        auto found = kept.find(i);
        if (found == kept.end())
            continue;
        std::multiset<std::string> &paths = found->second;
        // kept holds only paths of this candidate, so equal counts mean that it lost nothing.
        if (paths.size() == candidate.targets.size()) {
            output.push_back(candidate);
            continue;
        }
        std::vector<CleanupTarget> remaining;
        for (const CleanupTarget &target : candidate.targets) {
            auto match = paths.find(Paths::standardize(target.url.path()));
            if (match == paths.end())
                continue;
            // Each kept path is used up by one target. A candidate that names /x twice keeps the
            // first and loses the second.
            paths.erase(match);
            remaining.push_back(target);
        }
        output.push_back(candidate.keeping(remaining));
    }
    return output;
}

std::vector<CleanupProviderStatus> CleanerService::recountProviderStatuses(const std::vector<CleanupCandidate> &candidates,
                                                                           const std::vector<CleanupProviderStatus> &statuses,
                                                                           std::vector<size_t> *replaced)
{
    std::map<CleanupProvider, std::pair<int64_t, int64_t>> groups; // count, known bytes
    for (const CleanupCandidate &candidate : candidates) {
        auto &group = groups[candidate.provider];
        ++group.first;
        group.second += candidate.byteSize.value_or(0);
    }
    std::vector<CleanupProviderStatus> output = statuses;
    for (size_t i = 0; i < output.size(); ++i) {
        // A provider with no surviving candidates gets a new entry of zeros here, so its status
        // falls to 0 candidates and 0 bytes.
        const auto group = groups[output[i].provider];
        CleanupProviderStatus recounted = output[i];
        recounted.candidateCount = group.first;
        recounted.candidateBytes = group.second;
        // Space analysis is listed even when its numbers did not change, because closeProvider has
        // not sent its status yet.
        if (recounted != output[i] || recounted.provider == CleanupProvider::spaceAnalysis) {
            output[i] = recounted;
            // The list is optional; with null the caller gets just the recounted statuses.
            if (replaced)
                replaced->push_back(i);
        }
    }
    return output;
}

// Largest first, with an unknown size counted as 0. Equal sizes go by name in the user's
// collation, and equal names keep their earlier order.
void CleanerService::orderCandidates(std::vector<CleanupCandidate> &candidates)
{
    const QCollator collator = NameCollation::userCollator();
    std::stable_sort(candidates.begin(), candidates.end(), [&collator](const CleanupCandidate &a, const CleanupCandidate &b) {
        const int64_t sizeA = a.byteSize.value_or(0);
        const int64_t sizeB = b.byteSize.value_or(0);
        if (sizeA != sizeB)
            return sizeA > sizeB;
        return collator.compare(a.displayName, b.displayName) < 0;
    });
}

// Used within one provider's results. The sort is stable, so candidates with equal names stay in
// the order they were found.
void CleanerService::sortCandidatesByName(std::vector<CleanupCandidate> &candidates)
{
    const QCollator collator = NameCollation::userCollator();
    std::stable_sort(candidates.begin(), candidates.end(), [&collator](const CleanupCandidate &a, const CleanupCandidate &b) {
        return collator.compare(a.displayName, b.displayName) < 0;
    });
}
