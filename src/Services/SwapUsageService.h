#pragma once

#include <cstdint>
#include <optional>

// Swap space in use, asked again at every call.
namespace SwapUsageService {

// Bytes of swap in use; absent when the system does not say.
std::optional<int64_t> usedBytes();

} // namespace SwapUsageService
