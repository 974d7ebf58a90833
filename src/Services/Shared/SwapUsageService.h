#pragma once

#include "Platform/SystemProbes.h"

#include <cstdint>
#include <optional>

// Swap space in use, asked again at every call.
namespace SwapUsageService {

// Bytes of swap in use; absent when the system does not say, and absent on a machine without
// swap: with no swap device there is no swap figure to show.
std::optional<int64_t> usedBytes();
// The rule over a given reading of the swap space.
std::optional<int64_t> usedBytesOf(const std::optional<SystemProbes::SwapSpace> &space);

// Whether memory pressure or a nearly full startup volume deserves a hint in place of the
// scan prompt: swap of 4 GB or more, or at most 10 GB free. Unknown figures never count.
bool shouldReplaceScanPrompt(std::optional<int64_t> usedBytes, std::optional<int64_t> availableBytes);

} // namespace SwapUsageService
