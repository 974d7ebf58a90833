#pragma once

#include "Models/CandidateResult.h"
#include "Models/CategorySummary.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

// The summary of one clean.
struct CleanupSummary
{
    double startedAt = 0;
    double finishedAt = 0;
    std::optional<std::int64_t> beforeAvailableBytes; // free space of the startup volume
    std::optional<std::int64_t> afterAvailableBytes;
    std::int64_t scannedCount = 0;
    std::int64_t selectedCount = 0;
    std::vector<CandidateResult> results; // in processing order
    std::vector<CategorySummary> categories;

    // Counted from results, independently of the stored category counts.
    std::int64_t failedCount() const;
    std::int64_t cancelledCount() const;
    bool isPartial() const;

    friend bool operator==(const CleanupSummary &, const CleanupSummary &) = default;

    QJsonObject toJson() const;
    static std::optional<CleanupSummary> fromJson(const QJsonValue &value, QString *error = nullptr);
};
