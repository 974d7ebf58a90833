/*
 * Prefers the kernel's recorded boot time and passes the fallback as a function, so the uptime is
 * probed only when the kernel gives no answer.
 */
#include "Services/Shared/BootTimeService.h"

#include "Platform/FileStat.h"

namespace BootTimeService {

double currentBootDate()
{
    return bootDate(SystemProbes::kernelBootTime(), &SystemProbes::nowMinusUptime);
}

double bootDate(const std::optional<SystemProbes::KernelBootTime> &kernelBootTime,
                const std::function<double()> &nowMinusUptime)
{
    if (!kernelBootTime)
        return nowMinusUptime();
    return double(kernelBootTime->seconds) + double(kernelBootTime->microseconds) / 1'000'000.0 - kReferenceDateOffset;
}

} // namespace BootTimeService
