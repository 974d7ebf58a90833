#pragma once

#include <cstdint>
#include <optional>

// Swap space in use, asked again at every call.
namespace SwapUsageService {

// Bytes of swap in use; absent when the system does not say, and absent on a machine without
// swap: with no swap device there is no swap figure to show.
std::optional<int64_t> usedBytes();
// The same from the kernel's figures (sysinfo's totalswap, freeswap and mem_unit).
std::optional<int64_t> usedBytesFromKernel(uint64_t totalSwap, uint64_t freeSwap, uint32_t memoryUnit);

// Whether memory pressure or a nearly full startup volume deserves a hint in place of the
// scan prompt: swap of 4 GB or more, or at most 10 GB free. Unknown figures never count.
bool shouldReplaceScanPrompt(std::optional<int64_t> usedBytes, std::optional<int64_t> availableBytes);

} // namespace SwapUsageService
