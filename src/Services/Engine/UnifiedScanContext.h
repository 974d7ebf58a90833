#pragma once

#include "Models/FileURL.h"
#include "Services/Engine/DirectoryScanMetrics.h"

#include <map>
#include <optional>
#include <set>
#include <string>

// What one scan's providers pass along: the build outputs in use, the project folders that
// were measured completely (space analysis reuses them instead of walking again) and the
// recognised project roots. A value confined to the scanning thread.
struct UnifiedScanContext
{
    // Standardized folder path to its complete measurement; never two nested folders.
    std::map<std::string, DirectoryScanMetrics> coveredDirectories;
    std::set<std::string> activeProjectOutputs;
    std::set<std::string> recognizedProjectRoots;

    // Keeps a complete measurement that carries observations; the latest registration of a
    // tree replaces its ancestors and its descendants.
    void register_(const FileURL &directory, const DirectoryScanMetrics &metrics);
    std::optional<DirectoryScanMetrics> metrics(const FileURL &directory) const;
    const DirectoryScanMetrics *metricsPointer(const FileURL &directory) const;
};
