#pragma once

#include "Platform/SystemProbes.h"

#include <functional>
#include <optional>

// When the system last booted, asked again at every call.
namespace BootTimeService {

// Seconds since 2001-01-01 UTC: the kernel's boot time, else now minus the uptime.
double currentBootDate();

// The rule over given sources: the kernel's answer when there is one, else the fallback.
double bootDate(const std::optional<SystemProbes::KernelBootTime> &kernelBootTime,
                const std::function<double()> &nowMinusUptime);

} // namespace BootTimeService
