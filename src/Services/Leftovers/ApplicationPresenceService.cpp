#include "Services/Leftovers/ApplicationPresenceService.h"

ApplicationPresenceService::DisplayNameOwners
ApplicationPresenceService::installedApplicationDisplayNameOwners(const CancellationToken &, const std::function<void()> &) const
{
    return {};
}
