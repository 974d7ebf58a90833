#pragma once

#include "Models/CancellationToken.h"
#include "Models/FileURL.h"
#include "Platform/MetadataQuery.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// What one search of the metadata index found. Made without a search, it counts as complete.
struct ApplicationSearchResult
{
    std::vector<FileURL> urls; // as delivered: not standardized, not de-duplicated
    bool isComplete = true;
    // Of an incomplete search whose every miss lies on mounts searched by helpers (shares that
    // did not answer in full): their mount points. Empty when it missed anything else.
    std::vector<std::string> unreadMounts = {};

    friend bool operator==(const ApplicationSearchResult &, const ApplicationSearchResult &) = default;
};

// The search of the metadata index for application bundles, with a time-out, cancellation
// and a short-lived cache of the last result.
class ApplicationSpotlightService
{
public:
    // Seconds since 2001-01-01 UTC; the cache's clock.
    using Clock = std::function<double()>;

    static constexpr double kCacheLifetimeSeconds = 30.0;
    static constexpr double kPollStepSeconds = 0.05;

    // `longestTimeout`, when longer than `timeout`, lets a query that tells its progress go on
    // past `timeout` for as long as it keeps getting on: it ends once it has made no progress
    // for `timeout`, or at `longestTimeout`. A walk of a large home then finishes, while one
    // stuck on a mount that does not answer still ends after `timeout`.
    ApplicationSpotlightService(std::vector<std::string> scopes, double timeout, MetadataQueryFactory queryFactory = {},
                                Clock clock = {}, double longestTimeout = 0);

    // Blocks for at most the time-out (the longest one for a query that keeps getting on) plus
    // one poll step, plus the collection.
    ApplicationSearchResult snapshot(const CancellationToken &cancellation, bool fresh);

    // What the searches of this service have looked at so far (folders and entries), the one
    // under way included, where their query tells: it only grows.
    uint64_t progress() const { return m_progress.load(std::memory_order_relaxed); }

    const std::vector<std::string> &scopes() const { return m_scopes; }
    double timeout() const { return m_timeout; }

private:
    std::vector<std::string> m_scopes;
    double m_timeout;
    double m_longestTimeout;
    MetadataQueryFactory m_queryFactory;
    Clock m_clock;
    std::mutex m_lock;
    std::optional<std::pair<double, ApplicationSearchResult>> m_cached;
    std::atomic<uint64_t> m_progress = 0;
};
