#pragma once

#include "Models/CancellationToken.h"
#include "Models/CleanupEnums.h"
#include "Models/CleanupHistoryEntry.h"
#include "Models/CleanupPlan.h"
#include "Models/CleanupProcessActivity.h"
#include "Models/CleanupSummary.h"
#include "Models/UnifiedScanResult.h"
#include "Services/Engine/CleanupEventSink.h"

#include <cstdint>
#include <optional>
#include <set>
#include <vector>

// The engine as the view model and the activity monitor hold it. No member throws; scans
// and cleans run synchronously on the caller's worker and report through `sink`.
class CleanupWorkService
{
public:
    virtual ~CleanupWorkService() = default;

    // Free bytes of the startup volume; absent when it cannot be read.
    virtual std::optional<int64_t> availableDiskBytes() const = 0;
    virtual UnifiedScanResult scanUnified(CancellationToken &cancellation, const CleanupEventSink &sink) = 0;
    virtual CleanupSummary execute(const CleanupPlan &plan, CancellationToken &cancellation, const CleanupEventSink &sink) = 0;
    virtual std::vector<CleanupHistoryEntry> loadHistory() const = 0;
    virtual DiskAccessStatus startupVolumeAccessStatus() const = 0;
    virtual void openFullDiskAccessSettings() = 0;
    // Lower-case bundle identifiers of the running applications.
    virtual std::set<QString> runningCacheAppBundleIDs() const = 0;
    virtual CleanupProcessActivity cleanupProcessActivity(bool checksNPX, bool checksBuilds,
                                                          CancellationToken &cancellation) = 0;
};
