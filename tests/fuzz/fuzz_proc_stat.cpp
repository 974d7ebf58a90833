// "/proc/stat" as the boot-time probe reads it.
#include "FuzzSupport.h"

#include "Platform/SystemProbes.h"

// Goes through a scratch file because the probe takes a path; any boot time returned must be
// positive whole seconds.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string path = FuzzSupport::writeScratchFile("stat", FuzzSupport::bytes(data, size));
    if (const auto boot = SystemProbes::kernelBootTime(path))
        FUZZ_CHECK(boot->seconds > 0 && boot->microseconds == 0);
    return 0;
}
