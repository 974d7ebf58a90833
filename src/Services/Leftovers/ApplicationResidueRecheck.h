#pragma once

#include "Models/CancellationToken.h"
#include "Models/CleanupCandidate.h"
#include "Models/LocalizedMessage.h"

#include <optional>

class ApplicationColdStartService;
class ApplicationIdentityHistoryStore;
class ApplicationPresenceService;
class ApplicationResidueNamespaces;

// The re-check of a leftover candidate just before its items move: the history reloaded, a
// fresh inventory, cold-start detection again for cold-start evidence, and the eligibility test
// with the disposition check on every target. Reads only.
namespace ApplicationResidueRecheck {

// The message that blocks the candidate, or none when it may go on.
std::optional<LocalizedMessage> failure(const CleanupCandidate &candidate, const CancellationToken &cancellation,
                                        const ApplicationIdentityHistoryStore &historyStore,
                                        const ApplicationPresenceService &presenceService,
                                        const ApplicationColdStartService &coldStartService,
                                        const ApplicationResidueNamespaces &namespaces);

} // namespace ApplicationResidueRecheck
