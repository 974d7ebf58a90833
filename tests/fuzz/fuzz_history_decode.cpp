// The cleanup history's bytes decoded in memory, as a load decodes "operations.json", then
// counted and written as a save writes them: no file between, so thousands of inputs a second.
#include "FuzzSupport.h"

#include "Services/Shared/CleanupHistoryStore.h"

#include <limits>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::optional<std::vector<CleanupHistoryEntry>> entries = CleanupHistoryStore::decode(FuzzSupport::bytes(data, size));
    if (!entries)
        return 0;
    FUZZ_CHECK(entries->size() <= size);
    for (size_t i = 1; i < entries->size(); ++i)
        FUZZ_CHECK(!((*entries)[i - 1].finishedAt < (*entries)[i].finishedAt));

    // Counting the unselected rows loses none of them and keeps every other result in order.
    for (CleanupHistoryEntry &entry : *entries) {
        const CleanupSummary before = entry.summary;
        const std::int64_t countBefore = entry.unselectedCount;
        entry.countUnselectedResults();
        std::vector<CandidateResult> others;
        for (const CandidateResult &result : before.results) {
            if (!CleanupHistoryEntry::isUnselectedResult(result))
                others.push_back(result);
        }
        FUZZ_CHECK(entry.summary.results == others);
        const auto counted = std::int64_t(before.results.size() - others.size());
        FUZZ_CHECK(entry.unselectedCount == std::numeric_limits<std::int64_t>::max()
                   || entry.unselectedCount == countBefore + counted);
        FUZZ_CHECK(entry.unselectedCount >= countBefore);
    }

    // What a save writes, a load reads back; a second round changes nothing.
    const QByteArray written = CleanupHistoryStore::encode(*entries);
    const std::optional<std::vector<CleanupHistoryEntry>> reread = CleanupHistoryStore::decode(written);
    FUZZ_CHECK(reread && reread->size() == entries->size());
    FUZZ_CHECK(CleanupHistoryStore::encode(*reread) == written);
    return 0;
}
