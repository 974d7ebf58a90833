// An updater's "update-info.json" ("pending/update-info.json" of a "-updater" cache folder),
// read as the routine scan reads it: the payload it names is proposed only when it lies in
// that folder and its SHA-512 matches.
#include "FuzzSupport.h"

#include "Services/DeepCleanup/UpdaterPayloads.h"
#include "Services/Engine/CleanerService.h"
#include "support/EngineFixture.h"

namespace {

const std::string kRoot = "home/Library/Caches/com.example.app-updater";

CleanerService &engine()
{
    static const std::unique_ptr<CleanerService> made = [] {
        const std::string home = FuzzSupport::scratchFolder() + "/home";
        // The payloads the seeds name: "update.zip" holds "payload\n".
        FuzzSupport::writeScratchFile(kRoot + "/pending/update.zip", "payload\n");
        FuzzSupport::writeScratchFile(kRoot + "/pending/other.dmg", "other\n");
        static const std::set<std::string> noOutputsInUse;
        CleanerService::Options options = fixtureEngineOptions(home, nullptr, noOutputsInUse);
        options.installedApplicationRoots = std::vector<FileURL>{};
        return std::make_unique<CleanerService>(std::move(options));
    }();
    return *made;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    CleanerService &service = engine();
    FuzzSupport::writeScratchFile(kRoot + "/pending/update-info.json", FuzzSupport::bytes(data, size));
    const FileURL root = FileURL::fromPath(FuzzSupport::scratchFolder() + "/" + kRoot);
    CancellationToken token;
    const std::vector<FileURL> payloads = DeepCleanupScanner::updaterPayloads(service, root, token);
    FUZZ_CHECK(payloads.size() <= 1);
    for (const FileURL &payload : payloads)
        FUZZ_CHECK(payload.deletingLastPathComponent() == root.appending("pending") && payload.lastPathComponent() != "update-info.json");
    return 0;
}
