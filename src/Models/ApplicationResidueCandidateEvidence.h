#pragma once

#include "Models/CleanupEnums.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

// Why a leftover is believed to belong to a removed application.
struct ApplicationResidueCandidateEvidence
{
    QString ownerDisplayName{};
    QString evidenceSummary{};
    std::optional<double> lastSeenAt{};
    ApplicationDataDisposition disposition = ApplicationDataDisposition::unknown;
    ApplicationOwnershipConfidence confidence = ApplicationOwnershipConfidence::low;
    // Found by the cold-start detection rather than through the identity history.
    bool isColdStart = false;

    friend bool operator==(const ApplicationResidueCandidateEvidence &, const ApplicationResidueCandidateEvidence &) = default;

    QJsonObject toJson() const;
    static std::optional<ApplicationResidueCandidateEvidence> fromJson(const QJsonValue &value, QString *error = nullptr);
};
