/*
 * Derives the failure and cancellation figures of a clean from its row results, and carries the
 * whole summary to JSON and back. The figures are worked out anew at each call and are not written
 * out, so they follow whatever results the summary holds at that moment.
 */
#include "Models/CleanupSummary.h"

#include "Models/JsonCoding.h"

#include <algorithm>

std::int64_t CleanupSummary::failedCount() const
{
    return std::ranges::count_if(results, [](const CandidateResult &r) { return r.outcome == CandidateOutcome::failed; });
}

std::int64_t CleanupSummary::cancelledCount() const
{
    return std::ranges::count_if(results, [](const CandidateResult &r) { return r.outcome == CandidateOutcome::cancelled; });
}

// Results of moved, removed or skipped rows alone give false, and so does an empty list. With one
// moved and one cancelled row the first test already gives true; with one moved and one partially
// completed row both counts are 0 and the last search decides.
bool CleanupSummary::isPartial() const
{
    if (failedCount() != 0 || cancelledCount() != 0)
        return true;
    return std::ranges::any_of(results, [](const CandidateResult &r) { return r.outcome == CandidateOutcome::partiallyCompleted; });
}

QJsonObject CleanupSummary::toJson() const
{
    return JsonCoding::ObjectWriter()
        .required("startedAt", startedAt)
        .required("finishedAt", finishedAt)
        .optional("beforeAvailableBytes", beforeAvailableBytes)
        .optional("afterAvailableBytes", afterAvailableBytes)
        .required("scannedCount", scannedCount)
        .required("selectedCount", selectedCount)
        .required("results", results)
        .required("categories", categories)
        .object();
}

std::optional<CleanupSummary> CleanupSummary::fromJson(const QJsonValue &value, QString *error)
{
    CleanupSummary summary;
    JsonCoding::ObjectReader reader(value, error);
    reader.required("startedAt", summary.startedAt)
        .required("finishedAt", summary.finishedAt)
        .optional("beforeAvailableBytes", summary.beforeAvailableBytes)
        .optional("afterAvailableBytes", summary.afterAvailableBytes)
        .required("scannedCount", summary.scannedCount)
        .required("selectedCount", summary.selectedCount)
        .required("results", summary.results)
        .required("categories", summary.categories);
    // One failed read rejects the whole summary, so no caller gets counts without their results.
    if (!reader.ok())
        return std::nullopt;
    return summary;
}
