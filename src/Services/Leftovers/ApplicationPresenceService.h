#pragma once

#include "Models/CancellationToken.h"

#include <QString>

#include <functional>
#include <map>
#include <set>

// The inventory of the applications present on the machine.
class ApplicationPresenceService
{
public:
    // Canonical display name to the normalised bundle identifiers of the installed and running
    // applications shown under it. `onScanStage` is called once per entry the walk examines.
    using DisplayNameOwners = std::map<QString, std::set<QString>>;
    DisplayNameOwners installedApplicationDisplayNameOwners(const CancellationToken &cancellation,
                                                            const std::function<void()> &onScanStage) const;
};
