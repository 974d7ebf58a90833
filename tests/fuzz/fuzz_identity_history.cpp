// The application identity history ("application-identity-history.json"), loaded as the
// leftover scan loads it, then merged and pruned as the scan writes it back.
#include "FuzzSupport.h"

#include "Services/Leftovers/ApplicationIdentityHistoryStore.h"

using namespace Qt::StringLiterals;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const std::string home = FuzzSupport::scratchFolder() + "/home";
    // A small limit, so that inputs of a few entries reach the pruning.
    static const ApplicationIdentityHistoryStore store(FileURL::fromPath(home), 3);
    static const std::string name = ".local/state/Purlex/application-identity-history.json";
    FUZZ_CHECK(store.historyURL() == FileURL::fromPath(home + "/" + name).standardized());
    FuzzSupport::writeScratchFile("home/" + name, FuzzSupport::bytes(data, size));

    ApplicationIdentityHistoryStore::History history;
    try {
        history = store.load();
    } catch (const ApplicationIdentityHistoryError &) {
        return 0;
    }
    for (const auto &[key, entry] : history)
        FUZZ_CHECK(!entry.owners.empty());
    // What the store writes, it reads back; a second round changes nothing.
    const auto decoded = ApplicationIdentityHistoryStore::decode(ApplicationIdentityHistoryStore::encode(history));
    FUZZ_CHECK(decoded.size() <= history.size());
    const QByteArray encoded = ApplicationIdentityHistoryStore::encode(decoded);
    FUZZ_CHECK(ApplicationIdentityHistoryStore::encode(ApplicationIdentityHistoryStore::decode(encoded)) == encoded);

    // One new observation and one of a stored namespace; the new one is kept through pruning.
    const QString key = u"bundle:com.example.fuzz"_s;
    ApplicationIdentityHistoryStore::History observations;
    ApplicationIdentityHistoryStore::record(key, {u" Com.Example.Fuzz "_s}, {}, {u"Fuzz"_s}, observations, 1e9);
    if (!history.empty())
        observations.insert(*history.begin());
    try {
        store.mergeObservations(observations, {key});
    } catch (const ApplicationIdentityHistoryError &) {
        FUZZ_CHECK(false); // the file loaded a moment ago
    }
    const auto merged = store.load();
    FUZZ_CHECK(merged.size() <= 3 && merged.count(key));
    return 0;
}
