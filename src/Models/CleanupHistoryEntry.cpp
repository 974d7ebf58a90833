/*
 * Builds, shortens, matches and codes the history entry of one clean. recording copies a summary
 * and replaces the results of unselected rows by a count. keepResultsWithin can then drop more
 * results to meet a byte limit and counts those separately. records uses both counts to recognise
 * the full summary behind a shortened entry, which works only while the kept results stay in their
 * original order.
 */
#include "Models/CleanupHistoryEntry.h"

#include "Models/JsonCoding.h"

#include <QJsonDocument>

#include <algorithm>
#include <iterator>
#include <limits>
#include <numeric>

namespace {

// The size in bytes of the UTF-8 text, not in characters, without indentation.
qsizetype compactSize(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact).size();
}

// Both arguments must be zero or more. The test subtracts because adding first could overflow:
// with count one below the maximum and more at 5, only 1 fits, so the maximum is returned.
std::int64_t saturatingAdd(std::int64_t count, std::int64_t more)
{
    return more > std::numeric_limits<std::int64_t>::max() - count ? std::numeric_limits<std::int64_t>::max() : count + more;
}

} // namespace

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

// Both conditions are needed: a row skipped for another reason keeps its result.
bool CleanupHistoryEntry::isUnselectedResult(const CandidateResult &result)
{
    return result.outcome == CandidateOutcome::skipped && result.message.l10nKey() == L10nKey::cleanupNothingSelected;
}

void CleanupHistoryEntry::countUnselectedResults()
{
    // Keeps the remaining results in order, which records depends on.
    const auto removed = std::ranges::remove_if(summary.results, &CleanupHistoryEntry::isUnselectedResult);
    // Counted before the erase, which invalidates these iterators.
    const std::int64_t count = std::distance(removed.begin(), removed.end());
    summary.results.erase(removed.begin(), removed.end());
    // A count read from a file may be anything up to the largest integer.
    unselectedCount = saturatingAdd(unselectedCount, count);
}

qsizetype CleanupHistoryEntry::encodedSize() const
{
    return compactSize(toJson());
}

// Returns false if even the entry without results is over the limit; the results are then all
// dropped and counted as omitted.
bool CleanupHistoryEntry::keepResultsWithin(qsizetype maximumBytes)
{
    if (encodedSize() <= maximumBytes)
        return true;
    std::vector<CandidateResult> results = std::move(summary.results);
    summary.results.clear();

    // The entry without results, its count as large as it can become: what is kept is
    // measured against the room left beside it.
    const std::int64_t omittedBefore = omittedResultCount;
    // Assumes that everything is dropped, so the final count never needs more digits than were
    // measured. With 1200 results and none omitted before, four digits are reserved; keeping 300
    // leaves 900, which needs three.
    omittedResultCount = saturatingAdd(omittedBefore, std::int64_t(results.size()));
    const qsizetype bareSize = encodedSize();
    qsizetype total = bareSize;

    // What a reader most needs of a long clean: what went wrong, then what freed the most.
    std::vector<std::size_t> order(results.size());
    // Sorts indexes instead of results, so that the original order can be restored afterwards.
    std::iota(order.begin(), order.end(), std::size_t(0));
    std::ranges::stable_sort(order, [&](std::size_t a, std::size_t b) {
        const bool aFailed = results[a].outcome == CandidateOutcome::failed;
        const bool bFailed = results[b].outcome == CandidateOutcome::failed;
        if (aFailed != bFailed)
            return aFailed;
        // An unknown size counts as -1 and so comes after a known size of 0; equal sizes keep
        // their order.
        return results[a].byteSize.value_or(-1) > results[b].byteSize.value_or(-1);
    });
    std::vector<bool> kept(results.size(), false);
    std::size_t keptCount = 0;
    for (const std::size_t index : order) {
        // Inside the array, every result after the first adds a comma.
        const qsizetype added = compactSize(results[index].toJson()) + (keptCount > 0 ? 1 : 0);
        // Stops at the first result that does not fit instead of trying smaller ones. With a limit
        // of 1000, a bare size of 400 and results of 300, 350 and 100 bytes, the first brings 700,
        // the second would need 1051, and the third is not tried.
        if (total + added > maximumBytes)
            break;
        total += added;
        kept[index] = true;
        ++keptCount;
    }

    summary.results.reserve(keptCount);
    for (std::size_t i = 0; i < results.size(); ++i) {
        if (kept[i])
            summary.results.push_back(std::move(results[i]));
    }
    omittedResultCount = saturatingAdd(omittedBefore, std::int64_t(results.size() - keptCount));
    return bareSize <= maximumBytes;
}

// Tells whether this entry was made from the given full summary, even after results were removed
// from it.
bool CleanupHistoryEntry::records(const CleanupSummary &recorded) const
{
    // Compares copies without results, since those may rightly differ.
    CleanupSummary mine = summary;
    CleanupSummary theirs = recorded;
    mine.results.clear();
    theirs.results.clear();
    if (finishedAt != recorded.finishedAt || mine != theirs)
        return false;
    std::int64_t unselected = 0;
    std::int64_t selected = 0;
    std::size_t next = 0;
    for (const CandidateResult &result : recorded.results) {
        if (isUnselectedResult(result)) {
            ++unselected;
            continue;
        }
        ++selected;
        // Matches the kept results in order, stepping over omitted ones. If three selected results
        // were recorded and the first and last kept, next ends at 2 and one omitted result must
        // account for the third.
        if (next < summary.results.size() && summary.results[next] == result)
            ++next;
    }
    return next == summary.results.size() && unselected == unselectedCount
        && selected == std::int64_t(summary.results.size()) + omittedResultCount;
}

// keepResultsWithin measures this object, so a field added here takes room from the results. A
// count of zero is left out and read back as zero.
QJsonObject CleanupHistoryEntry::toJson() const
{
    // Older readers ignore the counts; without them the object is what they always wrote.
    return JsonCoding::ObjectWriter()
        .required("id", id)
        .required("finishedAt", finishedAt)
        .required("categories", categories)
        .required("summary", summary)
        .optional("unselectedCount", unselectedCount != 0 ? std::optional(unselectedCount) : std::nullopt)
        .optional("omittedResultCount", omittedResultCount != 0 ? std::optional(omittedResultCount) : std::nullopt)
        .object();
}

std::optional<CleanupHistoryEntry> CleanupHistoryEntry::fromJson(const QJsonValue &value, QString *error)
{
    CleanupHistoryEntry entry;
    std::optional<std::int64_t> unselectedCount;
    std::optional<std::int64_t> omittedResultCount;
    JsonCoding::ObjectReader reader(value, error);
    reader.required("id", entry.id)
        .required("finishedAt", entry.finishedAt)
        .required("categories", entry.categories)
        .required("summary", entry.summary)
        .optional("unselectedCount", unselectedCount)
        .optional("omittedResultCount", omittedResultCount);
    // A negative count is refused because saturatingAdd would overflow on it.
    if (reader.ok() && unselectedCount.value_or(0) < 0)
        reader.fail("unselectedCount", QStringLiteral("A count below zero"));
    if (reader.ok() && omittedResultCount.value_or(0) < 0)
        reader.fail("omittedResultCount", QStringLiteral("A count below zero"));
    if (!reader.ok())
        return std::nullopt;
    entry.unselectedCount = unselectedCount.value_or(0);
    entry.omittedResultCount = omittedResultCount.value_or(0);
    return entry;
}
