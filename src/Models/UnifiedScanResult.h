#pragma once

#include "Models/CleanupCandidate.h"
#include "Models/CleanupProviderStatus.h"
#include "Models/ScanDiagnostic.h"

#include <cstdint>
#include <vector>

// The result of the whole scan, candidates in their final order.
struct UnifiedScanResult
{
    std::vector<CleanupCandidate> candidates;
    std::vector<ScanDiagnostic> diagnostics;
    std::int64_t scannedCount = 0;
    bool isPartial = false;
    std::vector<CleanupProviderStatus> providers;

    friend bool operator==(const UnifiedScanResult &, const UnifiedScanResult &) = default;
};
