/*
 * Writes and reads a category's counters as JSON with the same key for a field in both directions.
 * All nine keys are required, so an object lacking one is rejected instead of being read with a
 * zero in its place.
 */
#include "Models/CategorySummary.h"

#include "Models/JsonCoding.h"

QJsonObject CategorySummary::toJson() const
{
    return JsonCoding::ObjectWriter()
        .required("category", category)
        .required("scannedCount", scannedCount)
        .required("selectedCount", selectedCount)
        .required("movedToTrashCount", movedToTrashCount)
        .required("removedCount", removedCount)
        .required("skippedCount", skippedCount)
        .required("failedCount", failedCount)
        .required("cancelledCount", cancelledCount)
        .required("affectedBytes", affectedBytes)
        .object();
}

std::optional<CategorySummary> CategorySummary::fromJson(const QJsonValue &value, QString *error)
{
    CategorySummary summary;
    JsonCoding::ObjectReader reader(value, error);
    reader.required("category", summary.category)
        .required("scannedCount", summary.scannedCount)
        .required("selectedCount", summary.selectedCount)
        .required("movedToTrashCount", summary.movedToTrashCount)
        .required("removedCount", summary.removedCount)
        .required("skippedCount", summary.skippedCount)
        .required("failedCount", summary.failedCount)
        .required("cancelledCount", summary.cancelledCount)
        .required("affectedBytes", summary.affectedBytes);
    // Totals are not cross-checked here: a summary whose counts disagree with each other still
    // loads as stored.
    if (!reader.ok())
        return std::nullopt;
    return summary;
}
