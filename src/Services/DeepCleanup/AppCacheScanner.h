#pragma once

#include "Models/CancellationToken.h"
#include "Models/CleanupCandidate.h"
#include "Models/CleanupTarget.h"
#include "Models/FileIdentity.h"
#include "Models/FileURL.h"
#include "Models/ScanDiagnostic.h"
#include "Services/Engine/CleanupEventSink.h"
#include "Services/Engine/DirectoryScanMetrics.h"
#include "Services/Engine/ScanCounter.h"

#include <QString>

#include <map>
#include <optional>
#include <set>
#include <vector>

class CleanerService;

// The caches of every other installed application: folders named after a bundle identifier
// in "Library/Caches" and in a container's "Data/Library/Caches", and the browser-engine
// cache folders inside an application's "Library/Application Support" folder. One review
// candidate per application; every folder measured is recorded in the deep-cleanup scan
// memory's genericAppCacheRoots before it is measured.
namespace DeepCleanupScanner {

// Caches and containers share one floor per application: ten million allocated bytes.
inline constexpr int64_t kAppCacheMinimumBytes = 10'000'000;

void scanGenericAppCaches(CleanerService &engine, std::vector<CleanupCandidate> &into, std::vector<ScanDiagnostic> &diagnostics,
                          const CancellationToken &cancellation, ScanCounter &scanCounter,
                          const std::set<QString> &runningBundleIdentifiers, const CleanupEventSink &sink);

// The url lies in, equals or contains one of the curated roots (the rules own it).
bool overlapsCuratedRoot(const FileURL &url, const std::vector<FileURL> &curatedRoots);

CleanupTarget makeGenericAppCacheTarget(const CleanerService &engine, const FileURL &root, const FileIdentity &identity,
                                        const DirectoryScanMetrics &metrics);

void scanApplicationSupportCaches(CleanerService &engine, std::vector<CleanupCandidate> &into,
                                  std::vector<ScanDiagnostic> &diagnostics, CancellationToken &cancellation,
                                  ScanCounter &scanCounter, const std::set<QString> &runningBundleIdentifiers,
                                  const CleanupEventSink &sink);

// "Cache", "Code Cache", "GPUCache", "CachedData" of the folder, then of each browser partition.
std::vector<FileURL> applicationSupportCacheRoots(const CleanerService &engine, const FileURL &folder,
                                                  std::vector<ScanDiagnostic> &diagnostics);

std::map<QString, std::set<QString>> installedApplicationDisplayNameOwners(const CleanerService &engine,
                                                                           CancellationToken &cancellation,
                                                                           ScanCounter &scanCounter);

} // namespace DeepCleanupScanner
