#pragma once

#include <cstdint>
#include <optional>

// Swap space in use, asked again at every call.
namespace SwapUsageService {

// Bytes of swap in use; absent when the system does not say.
std::optional<int64_t> usedBytes();

// Whether memory pressure or a nearly full startup volume deserves a hint in place of the
// scan prompt: swap of 4 GB or more, or at most 10 GB free. Unknown figures never count.
bool shouldReplaceScanPrompt(std::optional<int64_t> usedBytes, std::optional<int64_t> availableBytes);

} // namespace SwapUsageService
