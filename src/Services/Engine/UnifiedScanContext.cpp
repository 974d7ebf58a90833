/*
 * Keeps the metrics of completely scanned directories by standardized path, no key lying inside
 * another, and finds only the exact directory asked for, not one below it.
 */
#include "Services/Engine/UnifiedScanContext.h"

void UnifiedScanContext::register_(const FileURL &directory, const DirectoryScanMetrics &metrics)
{
    if (!metrics.isComplete || !metrics.analysisObservations)
        return;
    const std::string key = Paths::standardize(directory.path());
    // The newest registration wins: adding /a/b drops /a and /a/b/c but keeps /a/x.
    for (auto it = coveredDirectories.begin(); it != coveredDirectories.end();) {
        const std::string &path = it->first;
        if (Paths::isStrictlyUnder(key, path) || Paths::isStrictlyUnder(path, key))
            it = coveredDirectories.erase(it);
        else
            ++it;
    }
    coveredDirectories.insert_or_assign(key, metrics);
}

std::optional<DirectoryScanMetrics> UnifiedScanContext::metrics(const FileURL &directory) const
{
    if (const DirectoryScanMetrics *found = metricsPointer(directory))
        return *found;
    return std::nullopt;
}

// The pointer leads into the map, so a later register_ may overwrite or erase its target; metrics
// returns a copy instead.
const DirectoryScanMetrics *UnifiedScanContext::metricsPointer(const FileURL &directory) const
{
    const auto it = coveredDirectories.find(Paths::standardize(directory.path()));
    return it == coveredDirectories.end() ? nullptr : &it->second;
}
