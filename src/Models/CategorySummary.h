/*
 * Holds the per-category tallies of a finished clean as plain values that start at zero, compare
 * field by field and convert to and from JSON. No invariant ties the counters together, so code
 * that fills them must keep them consistent.
 */
#pragma once

#include "Models/CleanupEnums.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <cstdint>
#include <optional>

// Counts of one category in a finished clean; stored as counted, never recomputed.
struct CategorySummary
{
    CleanupCategory category = CleanupCategory::routine;
    std::int64_t scannedCount = 0;
    std::int64_t selectedCount = 0;
    std::int64_t movedToTrashCount = 0;
    std::int64_t removedCount = 0;
    std::int64_t skippedCount = 0;
    std::int64_t failedCount = 0;
    std::int64_t cancelledCount = 0;
    std::int64_t affectedBytes = 0;

    friend bool operator==(const CategorySummary &, const CategorySummary &) = default;

    QJsonObject toJson() const;
    static std::optional<CategorySummary> fromJson(const QJsonValue &value, QString *error = nullptr);
};
