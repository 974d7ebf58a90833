/*
 * Runs its checks in sequence and stops at the first that fails, so one ineligible target blocks
 * the whole candidate. An unreadable history has its own message; every other refusal,
 * cancellation included, reports the candidate as changed. The inventory is built once and serves
 * both the cold-start search and the test of each target.
 */
#include "Services/Leftovers/ApplicationResidueRecheck.h"

#include "Services/Leftovers/ApplicationColdStartService.h"
#include "Services/Leftovers/ApplicationIdentityHistoryStore.h"
#include "Services/Leftovers/ApplicationPresenceService.h"
#include "Services/Leftovers/ApplicationResidueNamespaces.h"

namespace ApplicationResidueRecheck {

std::optional<LocalizedMessage> failure(const CleanupCandidate &candidate, const CancellationToken &cancellation,
                                        const ApplicationIdentityHistoryStore &historyStore,
                                        const ApplicationPresenceService &presenceService,
                                        const ApplicationColdStartService &coldStartService,
                                        const ApplicationResidueNamespaces &namespaces)
{
    ApplicationIdentityHistoryStore::History history;
    try {
        history = historyStore.load();
    } catch (const ApplicationIdentityHistoryError &) {
        return LocalizedMessage::key(L10nKey::applicationHistoryUnavailable);
    }
    const LocalizedMessage changed = LocalizedMessage::candidateChanged(candidate.pathDescription());
    // An unset choice blocks just as a refusal does: only an explicit true passes.
    if (candidate.requiresIndividualSelection() && candidate.configurationSelectedByUser != true)
        return changed;
    ApplicationPresenceIndex index = presenceService.buildIndex(cancellation, {}, true);
    // Tested before the index is used, since a cancelled build may have left it partial.
    if (cancellation.isCancelled())
        return changed;
    if (ApplicationResidueNamespaces::hasBlindSpot(index))
        return changed;
    std::set<std::string> coldStartPaths;
    if (candidate.applicationResidueEvidence && candidate.applicationResidueEvidence->isColdStart) {
        // Must come before the cold-start search, which reads the index this call is given to
        // update.
        presenceService.resolveRegisteredHistoricalOwners(history, index);
        for (const ApplicationColdStartCandidate &found : coldStartService.candidates(index, cancellation))
            coldStartPaths.insert(found.url.standardized().path());
    }
    const std::set<QString> mounted = presenceService.mountedVolumeUUIDs();
    for (const CleanupTarget &target : candidate.targets) {
        // The index is passed by value, so nothing done to it for one target reaches the next.
        if (!namespaces.isApplicationResidueURLStillEligible(target.url, index, history, coldStartPaths, mounted, true,
                                                             candidate.configurationSelectedByUser, std::nullopt))
            return changed;
    }
    return std::nullopt;
}

} // namespace ApplicationResidueRecheck
