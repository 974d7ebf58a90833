#pragma once

#include "Models/CleanupCandidate.h"
#include "Models/CleanupEnums.h"
#include "Models/ScanDiagnostic.h"

#include <cstdint>
#include <vector>

// The result of one provider.
struct ScanResult
{
    CleanupCategory category = CleanupCategory::routine;
    std::vector<CleanupCandidate> candidates;
    std::vector<ScanDiagnostic> diagnostics;
    std::int64_t scannedCount = 0;
    // The scan could not see everything, or was cancelled.
    bool isPartial = false;

    friend bool operator==(const ScanResult &, const ScanResult &) = default;
};
