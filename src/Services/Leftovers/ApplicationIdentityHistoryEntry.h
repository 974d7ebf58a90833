#pragma once

#include <QString>

#include <optional>
#include <set>

// What the identity history remembers of one data namespace. Dates are seconds since
// 2001-01-01 UTC.
struct ApplicationIdentityHistoryEntry
{
    std::set<QString> owners; // trimmed, lower-cased; never empty once stored
    double lastSeenAt = 0;
    std::optional<QString> containerMetadataPath;
    std::set<QString> volumeUUIDs;
    std::set<QString> displayNames; // trimmed, case kept

    ApplicationIdentityHistoryEntry() = default;
    ApplicationIdentityHistoryEntry(std::set<QString> owners, double lastSeenAt, std::set<QString> volumeUUIDs = {},
                                    std::set<QString> displayNames = {})
        : owners(std::move(owners)), lastSeenAt(lastSeenAt), volumeUUIDs(std::move(volumeUUIDs)), displayNames(std::move(displayNames))
    {
    }

    // Combines another sighting of the same namespace. An entry learned from a present
    // application prevails over one seeded from container metadata; entries combine only
    // when their container paths agree.
    void merge(const ApplicationIdentityHistoryEntry &other);

    friend bool operator==(const ApplicationIdentityHistoryEntry &, const ApplicationIdentityHistoryEntry &) = default;
};
