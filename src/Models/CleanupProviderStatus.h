/*
 * Holds what a scan reports for one provider, as a plain value that can be compared and carried
 * through JSON.
 */
#pragma once

#include "Models/CleanupEnums.h"
#include "Models/LocalizedMessage.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <cstdint>
#include <optional>

// The state of one provider during a scan; identified by its provider.
struct CleanupProviderStatus
{
    // A real provider, not a mark for "none": whoever builds a status must set it.
    CleanupProvider provider = CleanupProvider::deepCleanup;
    CleanupProviderOutcome outcome = CleanupProviderOutcome::pending;
    std::int64_t candidateCount = 0;
    // Absent is not 0: two statuses that differ only in this compare unequal.
    std::optional<std::int64_t> candidateBytes;
    std::optional<LocalizedMessage> message;

    friend bool operator==(const CleanupProviderStatus &, const CleanupProviderStatus &) = default;

    QJsonObject toJson() const;
    static std::optional<CleanupProviderStatus> fromJson(const QJsonValue &value, QString *error = nullptr);
};
