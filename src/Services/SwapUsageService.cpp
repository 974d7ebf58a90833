/*
 * Passes on the answer of the swap probe unchanged, an absent one included.
 */
#include "Services/SwapUsageService.h"

#include "Platform/SystemProbes.h"

namespace SwapUsageService {

std::optional<int64_t> usedBytes()
{
    return SystemProbes::swapUsedBytes();
}

} // namespace SwapUsageService
