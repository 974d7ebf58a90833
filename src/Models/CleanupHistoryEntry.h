#pragma once

#include "Models/CleanupEnums.h"
#include "Models/CleanupSummary.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QUuid>

#include <optional>
#include <vector>

// One stored clean.
struct CleanupHistoryEntry
{
    QUuid id;
    double finishedAt = 0; // the summary's finishedAt
    std::vector<CleanupCategory> categories; // as given by the execution, duplicates and all
    CleanupSummary summary;

    friend bool operator==(const CleanupHistoryEntry &, const CleanupHistoryEntry &) = default;

    QJsonObject toJson() const;
    static std::optional<CleanupHistoryEntry> fromJson(const QJsonValue &value, QString *error = nullptr);
};
