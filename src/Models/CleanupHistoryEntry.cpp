#include "Models/CleanupHistoryEntry.h"

#include "Models/JsonCoding.h"

#include <algorithm>
#include <iterator>
#include <limits>

CleanupHistoryEntry CleanupHistoryEntry::recording(const CleanupSummary &summary, std::vector<CleanupCategory> categories)
{
    CleanupHistoryEntry entry;
    entry.id = QUuid::createUuid();
    entry.finishedAt = summary.finishedAt;
    entry.categories = std::move(categories);
    entry.summary = summary;
    entry.countUnselectedResults();
    return entry;
}

bool CleanupHistoryEntry::isUnselectedResult(const CandidateResult &result)
{
    return result.outcome == CandidateOutcome::skipped && result.message.l10nKey() == L10nKey::cleanupNothingSelected;
}

void CleanupHistoryEntry::countUnselectedResults()
{
    const auto removed = std::ranges::remove_if(summary.results, &CleanupHistoryEntry::isUnselectedResult);
    const std::int64_t count = std::distance(removed.begin(), removed.end());
    summary.results.erase(removed.begin(), removed.end());
    // A count read from a file may be anything up to the largest integer.
    unselectedCount = count > std::numeric_limits<std::int64_t>::max() - unselectedCount
        ? std::numeric_limits<std::int64_t>::max()
        : unselectedCount + count;
}

QJsonObject CleanupHistoryEntry::toJson() const
{
    // Older readers ignore the count; without it the object is what they always wrote.
    return JsonCoding::ObjectWriter()
        .required("id", id)
        .required("finishedAt", finishedAt)
        .required("categories", categories)
        .required("summary", summary)
        .optional("unselectedCount", unselectedCount != 0 ? std::optional(unselectedCount) : std::nullopt)
        .object();
}

std::optional<CleanupHistoryEntry> CleanupHistoryEntry::fromJson(const QJsonValue &value, QString *error)
{
    CleanupHistoryEntry entry;
    std::optional<std::int64_t> unselectedCount;
    JsonCoding::ObjectReader reader(value, error);
    reader.required("id", entry.id)
        .required("finishedAt", entry.finishedAt)
        .required("categories", entry.categories)
        .required("summary", entry.summary)
        .optional("unselectedCount", unselectedCount);
    if (reader.ok() && unselectedCount.value_or(0) < 0)
        reader.fail("unselectedCount", QStringLiteral("A count below zero"));
    if (!reader.ok())
        return std::nullopt;
    entry.unselectedCount = unselectedCount.value_or(0);
    return entry;
}
