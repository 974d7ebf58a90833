/*
 * Weighs the data in the leftover folders against the applications that are present, proposes what
 * belongs to none of them, and records who owns the rest. Control runs from the stored history
 * through the presence index to a walk of the folders, where each child becomes a set of keys, the
 * keys become owners, and owners that are gone collect candidates in groups. `history` and
 * `observations` grow side by side: later steps read the first, and the store receives the second
 * at the end. An unanswering share, an unavailable history or a blind spot in the index ends the
 * scan without candidates.
 */
#include "Services/Leftovers/ApplicationLeftoverScan.h"

#include "Services/Engine/CleanerService.h"
#include "Services/Engine/StartFolders.h"
#include "Services/Leftovers/ApplicationColdStartService.h"
#include "Services/Leftovers/ApplicationContainerMetadata.h"
#include "Services/Leftovers/ApplicationIdentityHistoryStore.h"
#include "Services/Leftovers/ApplicationPresenceService.h"
#include "Services/Leftovers/ApplicationResidueCandidates.h"
#include "Services/Leftovers/ApplicationResidueDisplayName.h"
#include "Services/Leftovers/ApplicationResidueNamespaces.h"

#include <cerrno>
#include <fcntl.h>

namespace ApplicationLeftoverScan {

namespace {

using History = ApplicationIdentityHistoryStore::History;
using Scope = ApplicationPresenceCoverageIssue::Scope;
using MetadataResult = ApplicationContainerMetadata::Result;
using Groups = std::map<std::set<QString>, std::vector<CleanupCandidate>>;
using ContainerIdentities = std::map<QString, ApplicationContainerMetadata::Identity>;

ScanDiagnostic warning(const LocalizedMessage &message)
{
    // The last field is `isWarning`; one diagnostic carrying it is enough for `finished` to set
    // the closing flag of the whole result.
    return {QUuid::createUuid(), CleanupCategory::analysis, message, true};
}

// The share that may not answer holding what an issue names, if any.
std::optional<std::string> shareOf(const ApplicationPresenceService &presence, const ApplicationPresenceCoverageIssue &issue)
{
    // Details are not all paths. A search that ended early leaves the text "Spotlight incomplete",
    // for instance, which no mount can hold, so such an issue stays with the ordinary ones.
    if (!issue.detail.startsWith(u'/'))
        return std::nullopt;
    return presence.unansweringMountOf(FileURL::fromPath(issue.detail.toUtf8().toStdString()));
}

// One warning per share that could not be read in full, whatever on it failed (its
// Applications and Trash folders, the search there, each bundle); the other issues go to
// `others`, in their order.
void appendShareWarnings(const ApplicationPresenceService &presence, const ApplicationPresenceIndex &index,
                         std::vector<ScanDiagnostic> &diagnostics, std::vector<ApplicationPresenceCoverageIssue> &others)
{
    // Keyed by mount point: three unreadable bundles on one share insert the same string three
    // times, and only the first insertion succeeds and warns.
    std::set<std::string> warned;
    for (const ApplicationPresenceCoverageIssue &issue : index.coverageIssues) {
        const std::optional<std::string> share = shareOf(presence, issue);
        if (!share)
            others.push_back(issue);
        else if (warned.insert(*share).second)
            diagnostics.push_back(warning(LocalizedMessage::unreadableDirectory(FileURL::fromPath(*share).displayPath())));
    }
}

// What the inventory could not read, though not enough to stop the scan: nested components and
// signatures by name, anything else as one "partly scanned".
void appendCoverageWarnings(const ApplicationPresenceService &presence, const ApplicationPresenceIndex &index,
                            std::vector<ScanDiagnostic> &diagnostics)
{
    std::vector<ApplicationPresenceCoverageIssue> others;
    appendShareWarnings(presence, index, diagnostics, others);
    // However many issues of the remaining scopes there are, they end as a single general line,
    // since their details would tell the user little.
    bool otherIssues = false;
    for (const ApplicationPresenceCoverageIssue &issue : others) {
        // The details of these two scopes are the paths of the component or bundle concerned, so
        // they can be shown as they are.
        if (issue.scope == Scope::nestedComponent || issue.scope == Scope::rootSigning)
            diagnostics.push_back(warning(LocalizedMessage::unreadableDirectory(issue.detail)));
        else
            otherIssues = true;
    }
    if (otherIssues)
        diagnostics.push_back(warning(LocalizedMessage::key(L10nKey::scanPartiallyComplete)));
}

// The warnings of an inventory with a blind spot: each issue by name, shares once each.
void appendBlindSpotWarnings(const ApplicationPresenceService &presence, const ApplicationPresenceIndex &index,
                             std::vector<ScanDiagnostic> &diagnostics)
{
    // The caller also comes here for a cancelled scan, where the index may hold no issue at all.
    // Without this line the empty result would carry no explanation.
    if (index.coverageIssues.empty()) {
        diagnostics.push_back(warning(LocalizedMessage::key(L10nKey::scanPartiallyComplete)));
        return;
    }
    std::vector<ApplicationPresenceCoverageIssue> others;
    appendShareWarnings(presence, index, diagnostics, others);
    for (const ApplicationPresenceCoverageIssue &issue : others)
        diagnostics.push_back(warning(LocalizedMessage::unreadableDirectory(issue.detail)));
}

// The data of a present application teaches its owners, volumes and names, at once usable
// by the rest of this scan.
void learnPresentOwners(const std::set<QString> &keys, const std::set<QString> &present, const ApplicationPresenceIndex &index,
                        double now, History &history, History &observations)
{
    // Volumes and names are gathered once for the whole set of present owners, so each key of the
    // folder is recorded with the union: with owners A and B, a key gets the volumes and names of
    // both.
    const std::set<QString> volumes = index.volumeUUIDs(present);
    std::set<QString> names;
    for (const QString &owner : present) {
        const std::set<QString> ownerNames = index.displayNames(owner);
        names.insert(ownerNames.begin(), ownerNames.end());
    }
    for (const QString &key : keys) {
        // `record` writes to `observations` alone. Its entry is then merged or copied into
        // `history`, so that a folder met later in the walk under the same key already finds an
        // owner there.
        ApplicationIdentityHistoryStore::record(key, present, volumes, names, observations, now);
        if (const auto observed = observations.find(key); observed != observations.end()) {
            if (const auto held = history.find(key); held != history.end())
                held->second.merge(observed->second);
            else
                history.emplace(key, observed->second);
        }
    }
}

// Component containers join their parent product's group.
void joinComponentContainers(Groups &groups, const History &history, const ContainerIdentities &containerIdentities)
{
    // An entry with a `containerMetadataPath` was seeded from what a container says about itself.
    // Its owners do not count as confirmed, so such a container cannot by itself establish the
    // parent that others are joined to.
    std::set<QString> confirmedRoots;
    for (const auto &[key, entry] : history) {
        if (!entry.containerMetadataPath)
            confirmedRoots.insert(entry.owners.begin(), entry.owners.end());
    }
    for (const auto &[component, parent] : ApplicationContainerMetadata::componentParents(containerIdentities, confirmedRoots)) {
        // The lookup uses a set of exactly one owner. A group shared by several owners has a
        // different key and stays where it is.
        const auto found = groups.find({component});
        if (found == groups.end())
            continue;
        // The candidates are moved out before the erase, which invalidates `found`. Indexing with
        // the parent afterwards creates its group if the walk produced none, so a component whose
        // parent left no data still appears under the parent's name.
        std::vector<CleanupCandidate> moved = std::move(found->second);
        groups.erase(found);
        std::vector<CleanupCandidate> &target = groups[{parent}];
        target.insert(target.end(), moved.begin(), moved.end());
    }
}

// Each owner group as review rows, named after its owners; a row whose ownership is shared
// with an application the inventory could not fully read is left out.
std::vector<CleanupCandidate> namedGroupCandidates(const Groups &groups, const History &history,
                                                   const ContainerIdentities &containerIdentities,
                                                   const ApplicationResidueNamespaces &namespaces, const ApplicationPresenceIndex &index)
{
    // Owners that do not have the form of a bundle identifier take no part in the name evidence,
    // though their groups still become rows.
    std::set<QString> allOwners;
    for (const auto &[owners, candidates] : groups) {
        for (const QString &owner : owners) {
            if (ApplicationIdentity::looksLikeBundleIdentifier(owner))
                allOwners.insert(owner);
        }
    }
    const ApplicationResidueNameEvidence nameEvidence = ApplicationResidueCandidates::applicationResidueNameEvidence(history, allOwners);

    std::vector<CleanupCandidate> results;
    for (const auto &[owners, candidates] : groups) {
        std::vector<CleanupCandidate> kept;
        for (const CleanupCandidate &candidate : candidates) {
            // Ownership is tested per candidate, not per group: one withheld folder does not take
            // the other folders of its owners with it. A candidate without a URL cannot be tested
            // and is dropped.
            if (candidate.url && !namespaces.hasIncompleteSharedOwnership(*candidate.url, index))
                kept.push_back(candidate);
        }
        if (kept.empty())
            continue;
        QStringList names;
        for (const QString &owner : owners) {
            std::vector<QString> ownerNames;
            for (const CleanupCandidate &candidate : kept) {
                // The candidates of these groups went through `appendApplicationResidueTarget`
                // along with their evidence, and this access relies on it being set.
                const QString &label = candidate.applicationResidueEvidence->ownerDisplayName;
                // A label speaks for one owner only. In a group owned by A and B whose folders are
                // all labelled A, this finds names for A and none for B, which then takes the
                // fallback below.
                if (ApplicationIdentity::normalizedBundleIdentifier(label) == owner)
                    ownerNames.push_back(label);
            }
            // The container's own spelling is preferred to the normalized identifier, because
            // `owner` has passed through normalization and may no longer read as the application
            // wrote it.
            if (ownerNames.empty()) {
                const auto identity = containerIdentities.find(owner);
                ownerNames.push_back(identity != containerIdentities.end() ? identity->second.spelling : owner);
            }
            names.push_back(ApplicationResidueDisplayName::displayName(ownerNames, nameEvidence));
        }
        // Owner names follow the order of the set, so a group of two reads "first / second" and
        // the title does not change from scan to scan with the order of the folders.
        const std::vector<CleanupCandidate> merged =
            ApplicationResidueCandidates::aggregateApplicationResidueCandidates(kept, names.join(QStringLiteral(" / ")));
        results.insert(results.end(), merged.begin(), merged.end());
    }
    return results;
}

// Data of applications that left no history, found by the cold-start rules: regenerable data only.
template<typename ReportUnreadable>
void appendColdStartCandidates(CleanerService &engine, const ApplicationResidueNamespaces &namespaces,
                               const ApplicationPresenceIndex &index, const History &history, const std::set<QString> &mounted,
                               CancellationToken &cancellation, ScanCounter &scanCounter, const ReportUnreadable &reportUnreadable,
                               std::vector<CleanupCandidate> &results, std::vector<ScanDiagnostic> &diagnostics,
                               const CleanupEventSink &sink)
{
    // The service gets the finished index, so an application that the walk resolved on the way is
    // already known as present here.
    for (const ApplicationColdStartCandidate &coldStart : engine.applicationColdStartService().candidates(index, cancellation)) {
        if (cancellation.isCancelled())
            break;
        // No container metadata is passed, so the keys come from the location alone.
        const std::set<QString> keys = namespaces.applicationDataNamespaceKeys(coldStart.url, std::nullopt);
        // One known key is enough to leave the folder out: a recorded owner exists for it, and the
        // stricter rules of the main walk decide in that case.
        if (std::any_of(keys.begin(), keys.end(), [&](const QString &key) { return history.count(key) > 0; }))
            continue;
        // Eligibility is tested again with the arguments for data without a recorded owner: the
        // set names this very path, where the main walk passes an empty one.
        if (!namespaces.isApplicationResidueURLStillEligible(coldStart.url, index, history, {coldStart.url.standardized().path()}, mounted,
                                                             false, std::nullopt, std::nullopt))
            continue;
        std::vector<CleanupCandidate> parts;
        for (const FileURL &target : ApplicationResidueCandidates::applicationResidueTargets(engine, coldStart.url, reportUnreadable)) {
            // Each target is judged on its own, so a folder may contribute its caches and keep the
            // rest. Configuration, which the main walk accepts, is refused here because the
            // ownership is only inferred.
            if (namespaces.residueDisposition(target, coldStart.url) != ApplicationDataDisposition::regenerable)
                continue;
            // There is no last-seen time to show, as no history entry exists, and the confidence
            // is medium where the main walk claims high.
            const ApplicationResidueCandidateEvidence evidence{coldStart.name, coldStart.evidence.join(QStringLiteral(", ")), std::nullopt,
                                                               ApplicationDataDisposition::regenerable,
                                                               ApplicationOwnershipConfidence::medium, true};
            ApplicationResidueCandidates::appendApplicationResidueTarget(engine, target, evidence, cancellation, scanCounter, parts,
                                                                         diagnostics, sink);
        }
        // Parts are merged per candidate, so one application gives its own row or rows and is not
        // mixed with the next one.
        const std::vector<CleanupCandidate> merged = ApplicationResidueCandidates::aggregateApplicationResidueCandidates(parts, coldStart.name);
        results.insert(results.end(), merged.begin(), merged.end());
    }
}

// Whether `folder` may hold an entry: false only where it is missing, or listed and empty.
bool mayHoldEntry(FileManager &files, const FileURL &folder)
{
    // Errors lean towards "may hold": a permission error returns true, since the folder exists and
    // its contents are unknown, and the scan has to go on to report it. Only ENOENT and ENOTDIR
    // prove that nothing is there.
    int fd = -1;
    const int error = files.openDirectory(AT_FDCWD, folder.path().c_str(), fd);
    if (error != 0)
        return error != ENOENT && error != ENOTDIR;
    DirectoryListing listing;
    // The descriptor is closed before the outcome is looked at, so a failed read releases it as
    // well. A failed read also counts as possibly holding something.
    const int readError = files.readDirectory(fd, listing);
    files.closeDirectory(fd);
    return readError != 0 || listing.size() > 0;
}

} // namespace

// Two passes over the same roots are needed. In a single one, a folder early in the list would be
// opened before a later root turned out to lie on a share that may not answer.
bool mayProposeLeftovers(const CleanerService &engine)
{
    const std::vector<FileURL> roots = engine.applicationLeftoverRoots();
    for (const FileURL &root : roots) {
        if (StartFolders::unansweringMountOf(engine.homeDirectory(), root))
            return false;
    }
    // Stops at the first folder that may hold something, so in the usual case one or two folders
    // are opened.
    return std::any_of(roots.begin(), roots.end(), [&](const FileURL &root) { return mayHoldEntry(*engine.fileManager(), root); });
}

// A cancel has two outcomes. Up to the blind-spot check it gives an empty result; during the walk
// it stops further children, while the groups collected so far are still named, stored and
// returned with the closing flag set.
ScanResult scanApplicationLeftovers(CleanerService &engine, CancellationToken &cancellation, const CleanupEventSink &sink,
                                    ScanCounter &scanCounter)
{
    ApplicationIdentityHistoryStore &store = engine.applicationIdentityHistoryStore();
    const ApplicationPresenceService &presence = engine.applicationPresenceService();
    const ApplicationResidueNamespaces namespaces(engine.homeDirectory(), engine.fileManager(), presence);
    std::vector<ScanDiagnostic> diagnostics;

    // Captures `diagnostics` by reference, so warnings gathered before the failure stay in the
    // result. It is used for the load and for the final merge alike, and in both cases no
    // candidate is returned.
    const auto historyUnavailable = [&] {
        diagnostics.push_back(warning(LocalizedMessage::key(L10nKey::applicationHistoryUnavailable)));
        return ScanResult{CleanupCategory::analysis, {}, diagnostics, scanCounter.count(), true};
    };
    // The "no remnants" note appears only when there is nothing else to say. It is not a warning,
    // so it leaves the closing flag unset, whereas candidates that come with a warning set it.
    const auto finished = [&](std::vector<CleanupCandidate> results) {
        if (results.empty() && diagnostics.empty())
            diagnostics.push_back({QUuid::createUuid(), CleanupCategory::analysis, LocalizedMessage::key(L10nKey::scanNoAppRemnants), false});
        scanCounter.report(LocalizedMessage::key(L10nKey::viewScanComplete), int64_t(diagnostics.size()));
        const bool anyWarning = std::any_of(diagnostics.begin(), diagnostics.end(), [](const ScanDiagnostic &d) { return d.isWarning; });
        return ScanResult{CleanupCategory::analysis, std::move(results), diagnostics, scanCounter.count(),
                          anyWarning || cancellation.isCancelled()};
    };
    const auto reportUnreadable = [&](const FileURL &url, int error) {
        // Many of the folders exist only once some application has used them, so a missing one is
        // normal and goes unmentioned.
        if (error == ENOENT || error == ENOTDIR)
            return;
        diagnostics.push_back(warning(LocalizedMessage::unreadableDirectory(url.displayPath())));
    };

    // Leftovers are judged against every place applications keep their data: with one of them on
    // a share that may not answer, nothing can be judged, and nothing there is asked.
    bool passedOver = false;
    // `|=` does not stop at the first hit: `passesOver` runs for each root and can add its
    // diagnostic for each. With `||` the roots after the first would go unmentioned.
    for (const FileURL &root : engine.applicationLeftoverRoots())
        passedOver |= StartFolders::passesOver(engine.homeDirectory(), root, CleanupCategory::analysis, diagnostics);
    if (passedOver)
        return ScanResult{CleanupCategory::analysis, {}, diagnostics, scanCounter.count(), true};

    History history;
    try {
        // Loaded before any inventory work, because without the history no owner of absent data
        // could be named and the costly steps would be wasted.
        history = store.load();
    } catch (const ApplicationIdentityHistoryError &) {
        return historyUnavailable();
    }
    // With no leftover folder that holds anything, the inventory could change nothing: the
    // result is the one it would give, with nothing asked of any volume.
    if (!cancellation.isCancelled() && !mayProposeLeftovers(engine))
        return finished({});

    const LocalizedMessage findingStage = LocalizedMessage::key(L10nKey::scanFindingInstalledApps);
    // The `false` is `fresh`, which matters outside a run; inside one, the search already under
    // way is used. One callback keeps the stage text alive, the other adds the entries the search
    // and the helpers have looked at.
    ApplicationPresenceIndex index = presence.buildIndex(
        cancellation, [&] { scanCounter.record(findingStage, 0); }, false,
        [&](uint64_t entries) { scanCounter.record(int64_t(entries), findingStage, 0); });
    // Has to come before the blind-spot check. It looks up recorded owners that the inventory did
    // not meet, and what it finds or fails to read changes the index being judged.
    presence.resolveRegisteredHistoricalOwners(history, index);
    // Taken once, so that all folders are measured against the same set of volumes.
    const std::set<QString> mounted = presence.mountedVolumeUUIDs();

    // An inventory with a blind spot proposes nothing and teaches nothing.
    if (ApplicationResidueNamespaces::hasBlindSpot(index) || cancellation.isCancelled()) {
        appendBlindSpotWarnings(presence, index, diagnostics);
        return ScanResult{CleanupCategory::analysis, {}, diagnostics, scanCounter.count(), true};
    }

    // Kept apart from `history` so that the store receives what this scan saw and not the loaded
    // entries over again.
    History observations;
    // The history entries this scan's candidates stand on: the prune must not drop them.
    std::set<QString> candidateKeys;
    // The key is the complete set of owners: a folder owned by A and one owned by A and B land in
    // two groups and become separate rows.
    Groups groups;
    ContainerIdentities containerIdentities;
    const std::string containersRoot = engine.homeDirectory().appending("Library/Containers").standardized().path();
    const LocalizedMessage detailStage = LocalizedMessage::key(L10nKey::providerApplicationsDetail);

    for (const FileURL &root : engine.applicationLeftoverRoots()) {
        const std::vector<FileURL> children =
            engine.directChildren(root, true, reportUnreadable, [&] { scanCounter.record(detailStage, 0); });
        for (const FileURL &child : children) {
            if (cancellation.isCancelled())
                break;
            std::optional<MetadataResult> metadata;
            // Only containers carry this metadata; for a child of another root `metadata` stays
            // empty and the later steps work from its name and place.
            if (Paths::isEqualOrUnder(child.standardized().path(), containersRoot))
                metadata = ApplicationContainerMetadata::read(child, *engine.fileManager());
            const std::set<QString> keys = namespaces.applicationDataNamespaceKeys(child, metadata);
            if (keys.empty())
                continue;
            // Must precede the questions put to the index below. The registry may know an
            // application that the inventory did not meet, and asking for owners first would take
            // its data for a leftover.
            presence.resolveRegisteredOwners(keys, {}, index);
            if (index.hasUnresolvedNamespace(keys))
                continue;
            // With launch items partly unread, a launch agent may still be in use by something
            // nobody saw, so agents are left alone for this scan while other folders go on.
            if (index.hasCoverageIssue(Scope::launchItems) && namespaces.isLaunchAgentPath(child))
                continue;
            const std::set<QString> present = ApplicationResidueNamespaces::currentOwners(keys, index);
            // One present owner settles the matter: data shared by a present and an absent
            // application teaches the history and is never proposed.
            if (!present.empty()) {
                learnPresentOwners(keys, present, index, presence.now(), history, observations);
                continue;
            }
            // Reached only when no present owner was found by key. A protected name, such as that
            // of a running application, still keeps the folder.
            if (index.hasProtectedNamespace(keys))
                continue;
            const bool identified = metadata && metadata->kind == MetadataResult::Kind::identified;
            if (identified) {
                const QString owner = ApplicationIdentity::normalizedBundleIdentifier(metadata->identity->identifier());
                // An identified container may name an owner the history has not met. The new entry
                // goes into both maps, so the loop below finds it now and the store keeps it. Keys
                // that are already known are left as they are, so recorded ownership outranks the
                // container's word.
                for (const QString &key : keys) {
                    if (history.count(key))
                        continue;
                    ApplicationIdentityHistoryEntry seeded({owner}, presence.now());
                    seeded.containerMetadataPath = ApplicationIdentityHistoryStore::containerPathText(child.path());
                    history.emplace(key, seeded);
                    observations.emplace(key, seeded);
                }
            }
            std::set<QString> owners;
            std::optional<double> lastSeen;
            // Owners of all keys are united and the newest sighting wins: keys last seen at 100
            // and 250 give 250.
            for (const QString &key : keys) {
                if (const auto entry = history.find(key); entry != history.end()) {
                    owners.insert(entry->second.owners.begin(), entry->second.owners.end());
                    if (!lastSeen || entry->second.lastSeenAt > *lastSeen)
                        lastSeen = entry->second.lastSeenAt;
                }
            }
            // Nothing names an owner, so the history cannot justify a proposal. Such a folder can
            // still come up through the cold-start rules.
            if (owners.empty())
                continue;
            if (!namespaces.isApplicationResidueURLStillEligible(child, index, history, {}, mounted, false, std::nullopt, metadata))
                continue;
            // Remembered only if the container's own owner is the sole one, because
            // `joinComponentContainers` looks its group up under exactly that single-owner set.
            if (identified && metadata->identity->membership) {
                const QString owner = ApplicationIdentity::normalizedBundleIdentifier(metadata->identity->identifier());
                if (owners == std::set<QString>{owner})
                    containerIdentities[owner] = *metadata->identity;
            }
            QString label;
            // The identifier in the path keeps its own spelling but is trusted only if it
            // normalizes to one of the owners. Otherwise the first owner in set order serves,
            // which exists because empty sets were left out above.
            const std::optional<QString> pathIdentifier = namespaces.residuePathIdentifier(child);
            if (pathIdentifier && owners.count(ApplicationIdentity::normalizedBundleIdentifier(*pathIdentifier)))
                label = *pathIdentifier;
            else
                label = *owners.begin();
            for (const FileURL &target : ApplicationResidueCandidates::applicationResidueTargets(engine, child, reportUnreadable)) {
                const ApplicationDataDisposition disposition = namespaces.residueDisposition(target, child);
                // Other dispositions, user documents for one, are passed over, so a folder may be
                // proposed in part.
                if (disposition != ApplicationDataDisposition::regenerable && disposition != ApplicationDataDisposition::configuration)
                    continue;
                const ApplicationResidueCandidateEvidence evidence{label, QStringLiteral("application identity history"), lastSeen,
                                                                   disposition, ApplicationOwnershipConfidence::high, false};
                // Indexing creates the group on first use even if no candidate follows;
                // `namedGroupCandidates` skips groups that stay empty.
                ApplicationResidueCandidates::appendApplicationResidueTarget(engine, target, evidence, cancellation, scanCounter,
                                                                             groups[owners], diagnostics, sink);
            }
            for (const QString &key : keys) {
                if (history.count(key))
                    candidateKeys.insert(key);
            }
        }
    }

    // Has to wait for the end of the walk, since the parent's own folders may lie in a later root
    // than the component's container.
    joinComponentContainers(groups, history, containerIdentities);

    std::vector<CleanupCandidate> results = namedGroupCandidates(groups, history, containerIdentities, namespaces, index);

    appendColdStartCandidates(engine, namespaces, index, history, mounted, cancellation, scanCounter, reportUnreadable, results,
                              diagnostics, sink);

    // Storing comes before the result is handed out. If it fails, the candidates are withheld,
    // because the ownership they rest on was not kept.
    try {
        store.mergeObservations(observations, candidateKeys);
    } catch (const ApplicationIdentityHistoryError &) {
        return historyUnavailable();
    }

    // Comes last because resolving owners during the walk can still add issues to the index. The
    // blind-spot path writes its own warnings and returns earlier, so none appears twice.
    appendCoverageWarnings(presence, index, diagnostics);
    return finished(std::move(results));
}

} // namespace ApplicationLeftoverScan
