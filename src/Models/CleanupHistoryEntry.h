#pragma once

#include "Models/CleanupEnums.h"
#include "Models/CleanupSummary.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <optional>
#include <vector>

// One stored clean. A review of thousands of rows with one of them selected must not make an
// entry of megabytes: the results of the rows that were not selected are kept as a count, so
// an entry grows with what the clean did, not with the length of the review. A clean of tens
// of thousands of selected rows keeps those results that fit its room and counts the others.
struct CleanupHistoryEntry
{
    QUuid id;
    double finishedAt = 0; // the summary's finishedAt
    std::vector<CleanupCategory> categories; // as given by the execution, duplicates and all
    // Its results are those of the selected rows; an entry of an older file may still hold the
    // unselected ones as well, until the next save counts them.
    CleanupSummary summary;
    // The rows left out of the selection whose results are not kept. Written only when not 0.
    std::int64_t unselectedCount = 0;
    // The selected rows whose results did not fit the entry's room and are counted instead
    // (keepResultsWithin). Written only when not 0; files without it read as 0.
    std::int64_t omittedResultCount = 0;

    friend bool operator==(const CleanupHistoryEntry &, const CleanupHistoryEntry &) = default;

    // The entry a clean leaves: a new id, the summary's finish time, the categories as given,
    // and the summary with its unselected rows counted.
    static CleanupHistoryEntry recording(const CleanupSummary &summary, std::vector<CleanupCategory> categories);

    // The result the clean gives a row that was not selected.
    static bool isUnselectedResult(const CandidateResult &result);

    // Moves the results of unselected rows that the summary still holds into the count; the
    // other results keep their order.
    void countUnselectedResults();

    // The bytes of the entry's compact JSON text, as it stands in the history's array.
    qsizetype encodedSize() const;

    // Makes the entry's text fit in `maximumBytes` by keeping fewer results: failures first,
    // then the largest, each kept one in its place in the processing order; the others are
    // counted in omittedResultCount. The summary's counts stay as they were. False when even
    // the entry without any result does not fit (it then keeps none).
    bool keepResultsWithin(qsizetype maximumBytes);

    // Whether this entry is the one a save of `summary` records: the same summary, whose
    // results it keeps in their order, those of unselected rows and those left out counted.
    bool records(const CleanupSummary &summary) const;

    QJsonObject toJson() const;
    static std::optional<CleanupHistoryEntry> fromJson(const QJsonValue &value, QString *error = nullptr);
};
