#pragma once

#include "Models/FileURL.h"
#include "Services/Engine/CleanerService.h"

#include <QString>

#include <map>
#include <string>
#include <vector>

// What the deep-cleanup scan records for the clean after it, kept by the engine that scanned:
// emptied and refilled by each scan.
struct RoutineScanMemory final : CleanerService::ScanMemory
{
    // Every root a cache pattern resolved to, updater roots included, in resolution order.
    std::vector<FileURL> patternCandidateRoots;
    // The application each Application Support cache candidate belongs to, by its standardized path.
    std::map<std::string, QString> appSupportCacheOwnerByRoot;
    // Every per-application and Application Support cache folder measured (recorded before
    // measuring, also below the size floor): space analysis treats them as claimed.
    std::vector<FileURL> genericAppCacheRoots;

    static RoutineScanMemory &of(const CleanerService &engine) { return engine.scanMemory<RoutineScanMemory>(); }
};
