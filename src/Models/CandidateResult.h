#pragma once

#include "Models/CleanupEnums.h"
#include "Models/FileURL.h"
#include "Models/LocalizedMessage.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <optional>
#include <vector>

// The result of cleaning one candidate; kept in the cleanup history.
struct CandidateResult
{
    QUuid id; // the candidate's id
    CleanupCategory category = CleanupCategory::routine;
    QString displayName;
    QString path; // the candidate's path description, for display
    // The candidate's location byte for byte, where it has one. Stored in place of `path` as a
    // file URL, which percent-encodes the bytes that are not UTF-8; `path` is then its display form.
    std::optional<FileURL> url;
    std::optional<std::int64_t> byteSize;
    RemovalMode removalMode = RemovalMode::trash;
    CandidateOutcome outcome = CandidateOutcome::skipped;
    LocalizedMessage message;
    std::optional<LocalizedMessage> displayNameMessage;
    double finishedAt = 0;
    // Where the moved targets were before they went to the Trash (project artefacts).
    std::optional<std::vector<FileURL>> movedTargetURLs;

    friend bool operator==(const CandidateResult &, const CandidateResult &) = default;

    QJsonObject toJson() const;
    static std::optional<CandidateResult> fromJson(const QJsonValue &value, QString *error = nullptr);
};
