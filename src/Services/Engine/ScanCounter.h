#pragma once

#include "Models/CleanupEnums.h"
#include "Models/LocalizedMessage.h"
#include "Services/Engine/CleanupEventSink.h"

#include <cstdint>
#include <functional>

// One provider's progress counter. It keeps progress traffic bounded: the first item, every
// 32nd item, and otherwise at most one record per 150 ms. Confined to the scanning thread.
class ScanCounter
{
public:
    // Monotonic nanoseconds that do not advance while the machine sleeps.
    using UptimeClock = std::function<uint64_t()>;
    static uint64_t systemUptimeNanoseconds();

    ScanCounter(CleanupProvider provider, CleanupCategory category, CleanupEventSink sink,
                UptimeClock uptime = &ScanCounter::systemUptimeNanoseconds);
    ScanCounter(const ScanCounter &) = delete;
    ScanCounter &operator=(const ScanCounter &) = delete;

    const int64_t progressCheckStride = 32;
    const uint64_t minimumReportIntervalNanoseconds = 150'000'000;

    CleanupProvider provider() const { return m_provider; }
    CleanupCategory category() const { return m_category; }
    int64_t count() const { return m_count; }
    bool hasReported() const { return m_hasReported; }

    // Counts one item; sends a record when the throttle allows.
    void record(const LocalizedMessage &stage, int64_t diagnosticsCount);
    // Adds a positive count and sends at once; nothing for zero or less.
    void record(int64_t count, const LocalizedMessage &stage, int64_t diagnosticsCount);
    // Sends now, without counting.
    void report(const LocalizedMessage &stage, int64_t diagnosticsCount);
    void report(const LocalizedMessage &stage, int64_t diagnosticsCount, uint64_t atUptimeNanoseconds);

private:
    CleanupProvider m_provider;
    CleanupCategory m_category;
    CleanupEventSink m_emit;
    UptimeClock m_uptime;
    int64_t m_count = 0;
    bool m_hasReported = false;
    uint64_t m_lastReportUptimeNanoseconds = 0;
};
