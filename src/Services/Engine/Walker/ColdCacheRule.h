#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>

// Tells a cold cache from the time listings take. A listing slower than a warm one of its size
// waited for the disk; a busy machine makes the odd warm listing slow too, so only a good share
// of slow ones among the recent listings tells a cold cache. Fed from any thread of a walk.
class ColdCacheRule
{
public:
    static constexpr auto kSlowListing = std::chrono::microseconds(50);
    static constexpr auto kSlowListingPerEntry = std::chrono::nanoseconds(1000);
    static constexpr int kSlowForCold = 8;
    // Listings remembered: beyond this, the older half is forgotten.
    static constexpr int kWindow = 64;

    static bool isSlow(std::chrono::steady_clock::duration took, std::size_t entries)
    {
        return took > kSlowListing + kSlowListingPerEntry * entries;
    }

    // Notes one listing; true once the cache is taken as cold (and from then on, until reset).
    bool note(bool slow)
    {
        int timed = m_timed.fetch_add(1, std::memory_order_relaxed) + 1;
        const int slowCount = slow ? m_slow.fetch_add(1, std::memory_order_relaxed) + 1
                                   : m_slow.load(std::memory_order_relaxed);
        if (slowCount >= kSlowForCold && slowCount * 4 >= timed) {
            m_cold.store(true, std::memory_order_relaxed);
            return true;
        }
        while (timed >= kWindow
               && !m_timed.compare_exchange_weak(timed, timed - kWindow / 2, std::memory_order_relaxed)) {
        }
        if (timed >= kWindow)
            m_slow.store(slowCount / 2, std::memory_order_relaxed);
        return isCold();
    }
    bool note(std::chrono::steady_clock::time_point start, std::size_t entries)
    {
        return note(isSlow(std::chrono::steady_clock::now() - start, entries));
    }
    bool isCold() const { return m_cold.load(std::memory_order_relaxed); }
    // Whether any recent listing waited.
    bool sawSlowListings() const { return m_slow.load(std::memory_order_relaxed) > 0; }
    // Taken as cold from the start (a walk that found it so before handing over).
    void setCold() { m_cold.store(true, std::memory_order_relaxed); }
    void reset()
    {
        m_timed.store(0, std::memory_order_relaxed);
        m_slow.store(0, std::memory_order_relaxed);
        m_cold.store(false, std::memory_order_relaxed);
    }

private:
    std::atomic<int> m_timed = 0;
    std::atomic<int> m_slow = 0;
    std::atomic<bool> m_cold = false;
};
