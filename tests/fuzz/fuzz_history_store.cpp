// The cleanup history file ("operations.json"), loaded as the program loads it.
#include "FuzzSupport.h"

#include "Services/Shared/CleanupHistoryStore.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const std::string home = FuzzSupport::scratchFolder() + "/home";
    static const CleanupHistoryStore store(home);
    FuzzSupport::writeScratchFile("home/.local/state/Purlex/operations.json", FuzzSupport::bytes(data, size));
    const auto entries = store.load();
    FUZZ_CHECK(entries.size() <= size_t(size));
    return 0;
}
