/*
 * Turns a leftover item into cleanup candidates. An item is resolved to its removable targets,
 * each target is measured from its status or by a walk, and a measured target becomes one
 * candidate carrying its evidence. Measurement comes first, so a target that cannot be sized in
 * full never enters the list with a partial size. The merge then folds the parts of one group into
 * a single candidate with deduplicated targets. No state is kept between calls: the caller owns
 * the candidate and diagnostic lists, and they are only appended to.
 */
#include "Services/Leftovers/ApplicationResidueCandidates.h"

#include "Platform/FileStat.h"
#include "Services/Engine/CleanerService.h"
#include "Services/Leftovers/ApplicationDataClassifier.h"
#include "Models/DisplayText.h"

#include <algorithm>
#include <fcntl.h>
#include <unordered_set>

namespace ApplicationResidueCandidates {

std::vector<FileURL> applicationResidueTargets(const CleanerService &engine, const FileURL &item,
                                               const std::function<void(const FileURL &, int error)> &onReadError)
{
    const ApplicationDataClassifier classifier{engine.homeDirectory(), engine.fileManager()};
    if (!classifier.root(item))
        return {item};
    return classifier.targets(item, onReadError);
}

std::optional<ApplicationResidueMeasurement> measureApplicationResidue(const CleanerService &engine, const FileURL &target,
                                                                       const CancellationToken &cancellation,
                                                                       const std::function<void()> &onProtectedContent,
                                                                       const std::function<void()> &onItem)
{
    const FileURL url = FileURL::fromPath(target.path());
    if (cancellation.isCancelled())
        return std::nullopt;
    FileManager::ItemStatus status;
    // A link is refused so that size, identity and date belong to the item at this path and not to
    // something it points to.
    if (engine.fileManager()->statAt(AT_FDCWD, url.path().c_str(), status) != 0 || status.stat.isSymbolicLink())
        return std::nullopt;
    // Used for the root and for each descendant the walk asks about, so protection means the same
    // at any depth. The callback fires before the refusal, which lets the caller tell protected
    // content from a read failure when both end in an empty result.
    const auto allowsContent = [&](const FileURL &item, bool isDirectory) {
        if (!ApplicationDataClassifier::isProtectedContent(item, isDirectory) && !engine.updaterRoot(item))
            return true;
        if (onProtectedContent)
            onProtectedContent();
        return false;
    };
    if (!allowsContent(url, status.stat.isDirectory()))
        return std::nullopt;
    // Identity, type and modification date come from the one status read before the walk. For a
    // directory the date is therefore that of the directory itself, not of its newest descendant.
    const FileIdentity identity{QString::fromLatin1(status.stat.identityText())};
    if (status.stat.isDirectory()) {
        DirectoryWalker::Options options;
        options.entryLimit = kMeasurementEntryLimit;
        options.allowsDescendant = [&](const FileURL &item, const DirectoryWalker::EntryValues &values) {
            return allowsContent(item, values.isDirectory());
        };
        options.onItem = onItem;
        const std::optional<DirectoryScanMetrics> metrics = engine.aggregateDirectoryMetrics(url, cancellation, options);
        // A partial sum would understate the size, so an unfinished walk gives no measurement
        // instead of a smaller number.
        if (!metrics || !metrics->isComplete)
            return std::nullopt;
        return ApplicationResidueMeasurement{identity, metrics->allocatedBytes, metrics->logicalBytes, status.stat.modificationDate()};
    }
    if (status.stat.isRegularFile()) {
        if (!status.hasSize)
            return std::nullopt;
        // Without an allocated size the logical size stands in: a 5,000-byte file is then reported
        // as 5,000 bytes in both fields.
        const int64_t allocated = status.hasAllocatedSize ? status.stat.allocatedBytes() : status.stat.size;
        return ApplicationResidueMeasurement{identity, allocated, status.stat.size, status.stat.modificationDate()};
    }
    // Anything else, such as a socket or a FIFO, has no measurement.
    return std::nullopt;
}

// Adds at most one candidate or one diagnostic for `target`. Cancellation, protected content and a
// target that occupies no space add neither.
void appendApplicationResidueTarget(const CleanerService &engine, const FileURL &target,
                                    const ApplicationResidueCandidateEvidence &evidence, const CancellationToken &cancellation,
                                    ScanCounter &scanCounter, std::vector<CleanupCandidate> &candidates,
                                    std::vector<ScanDiagnostic> &diagnostics, const CleanupEventSink &sink)
{
    if (cancellation.isCancelled())
        return;
    bool metProtectedContent = false;
    const LocalizedMessage stage = LocalizedMessage::key(L10nKey::scanCalculatingAppRemnantSizes);
    const std::optional<ApplicationResidueMeasurement> measured = measureApplicationResidue(
        engine, target, cancellation, [&] { metProtectedContent = true; }, [&] { scanCounter.record(stage, 0); });
    if (!measured) {
        // Protected content and cancellation are expected outcomes and stay silent. What remains,
        // such as a vanished item or an incomplete walk, becomes a diagnostic. The token is asked
        // again because it may have been cancelled during the walk.
        if (!metProtectedContent && !cancellation.isCancelled())
            diagnostics.push_back({QUuid::createUuid(), CleanupCategory::analysis,
                                   LocalizedMessage::unreadableDirectory(target.displayPath()), true});
        return;
    }
    // The allocated size decides, not the logical one: a file with 1,000 logical bytes and 0
    // allocated bytes is skipped, since removing it would free nothing.
    if (measured->allocatedBytes < 1)
        return;
    // A target that cannot be moved to the trash is still listed, but as protected and with a
    // reason. Either mark keeps it out of the merge in `aggregateApplicationResidueCandidates`.
    const bool canTrash = engine.canMoveToTrash(target);
    CleanupCandidate candidate({.url = target.standardized(),
                                .fileIdentity = measured->fileIdentity,
                                .provider = CleanupProvider::applications,
                                .category = CleanupCategory::analysis,
                                .displayName = DisplayText::fromBytes(target.lastPathComponent()),
                                .byteSize = measured->allocatedBytes,
                                .logicalByteSize = measured->logicalBytes,
                                .modifiedAt = measured->modifiedAt,
                                .risk = canTrash ? RiskLevel::review : RiskLevel::protected_,
                                .removalMode = RemovalMode::trash,
                                .source = LocalizedMessage::key(L10nKey::providerApplicationsTitle),
                                .applicationResidueEvidence = evidence,
                                .protectionReason = canTrash ? std::nullopt
                                                             : std::optional(LocalizedMessage::key(L10nKey::cleanupNoTrashPermission)),
                                .isReviewVisible = false});
    candidates.push_back(candidate);
    if (sink)
        sink(CleanupEvent::candidateDiscovered(candidate));
}

// A part joins the merge when it has no outcome, is not protected and has no protection reason. Of
// three parts with one protected, the result holds two entries: the merged candidate and the
// protected part.
std::vector<CleanupCandidate> aggregateApplicationResidueCandidates(const std::vector<CleanupCandidate> &candidates,
                                                                    const QString &displayName)
{
    // These pointers refer into `candidates`, which must stay unchanged while they are in use.
    std::vector<const CleanupCandidate *> eligible;
    std::vector<CleanupCandidate> others;
    for (const CleanupCandidate &candidate : candidates) {
        if (!candidate.outcome && candidate.risk != RiskLevel::protected_ && !candidate.protectionReason)
            eligible.push_back(&candidate);
        else
            others.push_back(candidate);
    }
    // Returning the input also keeps an empty list empty, instead of creating a candidate without
    // targets.
    if (eligible.empty())
        return candidates;

    std::vector<CleanupTarget> targets;
    for (const CleanupCandidate *part : eligible)
        targets.insert(targets.end(), part->targets.begin(), part->targets.end());
    // Sorting makes the target order follow the paths and not the order of discovery. Being
    // stable, it leaves the earlier part's target first when two paths are equal, and the loop
    // below keeps the first one it meets.
    std::stable_sort(targets.begin(), targets.end(),
                     [](const CleanupTarget &a, const CleanupTarget &b) { return a.url.path() < b.url.path(); });
    std::vector<CleanupTarget> kept;
    std::unordered_set<std::string> seen;
    for (const CleanupTarget &target : targets) {
        // The standardized path is compared, so two spellings of one location count once. Targets
        // of 10, 10 and 5 bytes whose first two share a path then add up to 15, not 25.
        if (seen.insert(target.url.standardized().path()).second)
            kept.push_back(target);
    }

    ApplicationResidueCandidateEvidence evidence;
    evidence.ownerDisplayName = displayName;
    evidence.evidenceSummary = QString::number(kept.size()) + QStringLiteral(" paths");
    bool anyConfiguration = false;
    bool allColdStart = true;
    for (const CleanupCandidate *part : eligible) {
        // The latest sighting wins. Parts without one are ignored, and the field stays empty when
        // no part has any.
        if (part->applicationResidueEvidence && part->applicationResidueEvidence->lastSeenAt
            && (!evidence.lastSeenAt || *part->applicationResidueEvidence->lastSeenAt > *evidence.lastSeenAt))
            evidence.lastSeenAt = part->applicationResidueEvidence->lastSeenAt;
        // The two flags combine in opposite ways: one part needing individual selection makes the
        // whole group configuration, while cold start holds only if each part has evidence that
        // says so.
        anyConfiguration = anyConfiguration || part->requiresIndividualSelection();
        allColdStart = allColdStart && part->applicationResidueEvidence && part->applicationResidueEvidence->isColdStart;
    }
    evidence.disposition = anyConfiguration ? ApplicationDataDisposition::configuration : ApplicationDataDisposition::regenerable;
    evidence.confidence = ApplicationOwnershipConfidence::medium;
    evidence.isColdStart = allColdStart;

    // The sums run over the deduplicated targets, not over the parts' own totals, which could
    // count a shared path twice. A target without a size adds 0.
    int64_t bytes = 0;
    int64_t logicalBytes = 0;
    std::optional<double> modifiedAt;
    for (const CleanupTarget &target : kept) {
        bytes += target.byteSize.value_or(0);
        logicalBytes += target.logicalByteSize.value_or(0);
        if (target.modifiedAt && (!modifiedAt || *target.modifiedAt > *modifiedAt))
            modifiedAt = target.modifiedAt;
    }
    std::vector<CleanupCandidate> result;
    result.push_back(CleanupCandidate({.provider = CleanupProvider::applications,
                                       .category = CleanupCategory::analysis,
                                       .displayName = displayName,
                                       .byteSize = bytes,
                                       .logicalByteSize = logicalBytes,
                                       .modifiedAt = modifiedAt,
                                       .risk = RiskLevel::review,
                                       .removalMode = RemovalMode::trash,
                                       .source = LocalizedMessage::key(L10nKey::providerApplicationsTitle),
                                       .applicationResidueEvidence = evidence,
                                       .targets = kept,
                                       .isReviewVisible = false}));
    result.insert(result.end(), others.begin(), others.end());
    return result;
}

// Keeps the display names of history entries that have exactly one owner, provided it is in
// `owners`. An entry with two owners cannot tell whose name it holds and is skipped. Entries of
// the same owner are united: {A} and {A, B} give {A, B}. Owners are matched by exact string, so
// both sides must use the same form.
ApplicationResidueNameEvidence applicationResidueNameEvidence(const std::map<QString, ApplicationIdentityHistoryEntry> &history,
                                                              const std::set<QString> &owners)
{
    ApplicationResidueNameEvidence evidence;
    for (const auto &[key, entry] : history) {
        if (entry.owners.size() != 1 || !owners.count(*entry.owners.begin()))
            continue;
        evidence.namesByOwner[*entry.owners.begin()].insert(entry.displayNames.begin(), entry.displayNames.end());
    }
    return evidence;
}

} // namespace ApplicationResidueCandidates
