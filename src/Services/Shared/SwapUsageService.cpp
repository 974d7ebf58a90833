#include "Services/Shared/SwapUsageService.h"

#include "Platform/SystemProbes.h"

#include <sys/sysinfo.h>

namespace SwapUsageService {

std::optional<int64_t> usedBytes()
{
    struct sysinfo info {};
    if (::sysinfo(&info) != 0)
        return std::nullopt;
    return usedBytesFromKernel(info.totalswap, info.freeswap, info.mem_unit);
}

std::optional<int64_t> usedBytesFromKernel(uint64_t totalSwap, uint64_t freeSwap, uint32_t memoryUnit)
{
    if (totalSwap == 0)
        return std::nullopt;
    return SystemProbes::swapUsedBytes(totalSwap, freeSwap, memoryUnit);
}

bool shouldReplaceScanPrompt(std::optional<int64_t> usedBytes, std::optional<int64_t> availableBytes)
{
    constexpr int64_t heavySwapBytes = 4'000'000'000;
    constexpr int64_t lowFreeSpaceBytes = 9'999'999'999;
    return (usedBytes && *usedBytes >= heavySwapBytes) || (availableBytes && *availableBytes <= lowFreeSpaceBytes);
}

} // namespace SwapUsageService
