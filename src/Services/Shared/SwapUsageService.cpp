/*
 * Probes swap and weighs it, with free space, against fixed limits; usedBytesOf works on a reading
 * already taken.
 */
#include "Services/Shared/SwapUsageService.h"

namespace SwapUsageService {

std::optional<int64_t> usedBytes()
{
    return usedBytesOf(SystemProbes::swapSpace());
}

std::optional<int64_t> usedBytesOf(const std::optional<SystemProbes::SwapSpace> &space)
{
    if (!space || space->totalBytes == 0)
        return std::nullopt;
    return space->usedBytes;
}

bool shouldReplaceScanPrompt(std::optional<int64_t> usedBytes, std::optional<int64_t> availableBytes)
{
    constexpr int64_t heavySwapBytes = 4'000'000'000;
    constexpr int64_t lowFreeSpaceBytes = 9'999'999'999;
    // Either figure suffices alone: 4,000,000,000 bytes of swap counts even when free space is
    // unknown.
    return (usedBytes && *usedBytes >= heavySwapBytes) || (availableBytes && *availableBytes <= lowFreeSpaceBytes);
}

} // namespace SwapUsageService
