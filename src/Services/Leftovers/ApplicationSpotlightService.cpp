#include "Services/Leftovers/ApplicationSpotlightService.h"

#include "Models/ApplicationPresence.h"
#include "Platform/MountedVolumes.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <semaphore>
#include <sys/stat.h>
#include <thread>

namespace {

const QString kApplicationBundleContentType = QStringLiteral("com.apple.application-bundle");

} // namespace

ApplicationSpotlightService::ApplicationSpotlightService(std::vector<std::string> scopes, double timeout,
                                                         MetadataQueryFactory queryFactory, Clock clock, double longestTimeout)
    : m_scopes(std::move(scopes)),
      m_timeout(timeout),
      m_longestTimeout(std::max(timeout, longestTimeout)),
      m_queryFactory(queryFactory ? std::move(queryFactory) : DisabledMetadataQuery::factory()),
      m_clock(clock ? std::move(clock) : Clock(&systemApplicationNow))
{
}

ApplicationSearchResult ApplicationSpotlightService::snapshot(const CancellationToken &cancellation, bool fresh)
{
    std::optional<std::pair<double, ApplicationSearchResult>> cached;
    {
        std::lock_guard lock(m_lock);
        cached = m_cached;
    }
    // A bundle moved since the last search (to Downloads, say) would be missed where the
    // cache still places it: a result whose bundles are not all still there is searched anew.
    // One on a mount that may not answer is not looked at from here: the search is made anew.
    const auto allStillThere = [](const ApplicationSearchResult &result) {
        const std::optional<std::vector<MountedVolume>> table = MountedVolumes::mountTable();
        return table && std::all_of(result.urls.begin(), result.urls.end(), [&](const FileURL &url) {
            struct stat item;
            return !MountedVolumes::unansweringMountHolding(*table, url.standardized().path())
                && ::lstat(url.path().c_str(), &item) == 0;
        });
    };
    if (!fresh && cached && !cached->second.urls.empty() && m_clock() - cached->first < kCacheLifetimeSeconds
        && allStillThere(cached->second))
        return cached->second;

    // The semaphore outlives this call: a late finish signal from the query's own thread
    // must find it alive.
    const auto finished = std::make_shared<std::counting_semaphore<>>(0);
    std::shared_ptr<MetadataQuery> query(m_queryFactory());
    const auto startReturned = std::make_shared<std::atomic<bool>>(false);
    std::thread starter([query, finished, startReturned, scopes = m_scopes] {
        if (!query->start(scopes, kApplicationBundleContentType, [finished] { finished->release(); }))
            finished->release();
        startReturned->store(true, std::memory_order_release);
    });

    const uint64_t progressBefore = m_progress.load(std::memory_order_relaxed);
    const auto tellProgress = [&] {
        if (startReturned->load(std::memory_order_acquire))
            m_progress.store(progressBefore + query->progress(), std::memory_order_relaxed);
    };
    bool didFinish = false;
    const auto startedAt = std::chrono::steady_clock::now();
    const auto longest = startedAt + std::chrono::duration<double>(m_longestTimeout);
    auto deadline = startedAt + std::chrono::duration<double>(m_timeout);
    uint64_t progress = 0;
    while (true) {
        if (cancellation.isCancelled())
            break;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            // Still getting on: given another stretch, up to the longest wait. Read only once the
            // start has returned: the query is not to be asked anything before.
            const bool asked = startReturned->load(std::memory_order_acquire);
            const uint64_t reached = asked ? query->progress() : progress;
            if (!asked || reached == progress || now >= longest)
                break;
            progress = reached;
            deadline = std::min(longest, now + std::chrono::duration<double>(m_timeout));
        }
        if (finished->try_acquire_for(std::chrono::duration<double>(kPollStepSeconds))) {
            didFinish = true;
            break;
        }
        tellProgress();
    }
    // The collection runs only after the start has returned, so it never races the start.
    starter.join();
    tellProgress();

    ApplicationSearchResult result;
    query->disableUpdates();
    for (const std::optional<std::string> &path : query->resultPaths()) {
        if (path)
            result.urls.push_back(FileURL::fromPath(*path));
    }
    const bool ended = didFinish && query->isStarted() && !query->isGathering();
    result.isComplete = ended && query->gatheredEverything();
    if (ended && !result.isComplete)
        result.unreadMounts = query->missedMountsOnly();
    // Returns at once: a search past its time that is stuck in the kernel is abandoned, never waited for.
    query->stop();

    std::lock_guard lock(m_lock);
    m_cached = std::make_pair(m_clock(), result);
    return result;
}
