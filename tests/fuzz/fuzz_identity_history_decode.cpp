// The application identity history's bytes decoded in memory, as the leftover scan decodes
// "application-identity-history.json", and written back: no file between, so thousands of
// inputs a second. The file's way, with the merge and pruning, is fuzz_identity_history.
#include "FuzzSupport.h"

#include "Services/Leftovers/ApplicationIdentityHistoryStore.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    ApplicationIdentityHistoryStore::History history;
    try {
        history = ApplicationIdentityHistoryStore::decode(FuzzSupport::bytes(data, size));
    } catch (const ApplicationIdentityHistoryError &) {
        return 0;
    }
    FUZZ_CHECK(history.size() <= size);
    for (const auto &[key, entry] : history)
        FUZZ_CHECK(!entry.owners.empty());
    // What the store writes, it reads back; a second round changes nothing.
    ApplicationIdentityHistoryStore::History decoded;
    try {
        decoded = ApplicationIdentityHistoryStore::decode(ApplicationIdentityHistoryStore::encode(history));
    } catch (const ApplicationIdentityHistoryError &) {
        FUZZ_CHECK(false);
    }
    FUZZ_CHECK(decoded.size() <= history.size());
    const QByteArray encoded = ApplicationIdentityHistoryStore::encode(decoded);
    FUZZ_CHECK(ApplicationIdentityHistoryStore::encode(ApplicationIdentityHistoryStore::decode(encoded)) == encoded);
    return 0;
}
