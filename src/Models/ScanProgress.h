/*
 * Carries a snapshot of how far one provider's scan has come, as plain values that can be copied
 * and compared field by field for equality.
 */
#pragma once

#include "Models/CleanupEnums.h"
#include "Models/LocalizedMessage.h"

#include <cstdint>
#include <optional>

// Progress of the running provider.
struct ScanProgress
{
    CleanupCategory category = CleanupCategory::routine;
    LocalizedMessage stage;
    std::int64_t processedEntries = 0;
    // Empty while no estimate exists, which keeps an unknown total apart from an estimate of zero.
    std::optional<std::int64_t> estimatedEntries;
    std::int64_t diagnosticsCount = 0;
    std::optional<CleanupProvider> provider;

    friend bool operator==(const ScanProgress &, const ScanProgress &) = default;
};
