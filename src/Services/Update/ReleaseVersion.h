#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

// A release number of one to three non-negative parts ("1", "1.2", "v1.2.3").
struct ReleaseVersion
{
    enum class Ordering { ascending, same, descending };

    std::vector<int64_t> components;

    // Absent for anything but one to three decimal parts; a single leading "v" or "V" is dropped.
    static std::optional<ReleaseVersion> parse(const QString &text);

    // Missing parts count as 0, so 1.2 and 1.2.0 are the same. `descending` means this one is newer.
    Ordering compare(const ReleaseVersion &other) const;

    // The parts in decimal joined by "." ("v1.04" shows as "1.4").
    QString display() const;

    friend bool operator==(const ReleaseVersion &, const ReleaseVersion &) = default;
};
