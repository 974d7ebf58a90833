/*
 * Counts scanned items and decides which of them become progress events. Single items are
 * throttled by count and by clock; batches and direct reports are not. All of them end in the
 * three-argument report, which restarts the interval, so a batch also holds back the single items
 * after it.
 */
#include "Services/Engine/ScanCounter.h"

#include "Models/ScanProgress.h"

#include <ctime>

uint64_t ScanCounter::systemUptimeNanoseconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return uint64_t(now.tv_sec) * 1'000'000'000u + uint64_t(now.tv_nsec);
}

ScanCounter::ScanCounter(CleanupProvider provider, CleanupCategory category, CleanupEventSink sink, UptimeClock uptime)
    : m_provider(provider), m_category(category), m_emit(std::move(sink)),
      m_uptime(uptime ? std::move(uptime) : UptimeClock(&ScanCounter::systemUptimeNanoseconds))
{
    m_lastReportUptimeNanoseconds = m_uptime();
}

// Once item 1 has been sent, item 2 waits until 150 ms have passed, while item 32 is sent even 1
// ms after the last record.
void ScanCounter::record(const LocalizedMessage &stage, int64_t diagnosticsCount)
{
    ++m_count;
    const uint64_t now = m_uptime();
    // Unsigned subtraction wraps, so a clock that seems to step back only delays a record.
    if (m_hasReported && m_count % progressCheckStride != 0
        && now - m_lastReportUptimeNanoseconds < minimumReportIntervalNanoseconds)
        return;
    report(stage, diagnosticsCount, now);
}

void ScanCounter::record(int64_t count, const LocalizedMessage &stage, int64_t diagnosticsCount)
{
    if (count <= 0)
        return;
    m_count += count;
    report(stage, diagnosticsCount);
}

void ScanCounter::report(const LocalizedMessage &stage, int64_t diagnosticsCount)
{
    report(stage, diagnosticsCount, m_uptime());
}

void ScanCounter::report(const LocalizedMessage &stage, int64_t diagnosticsCount, uint64_t atUptimeNanoseconds)
{
    m_hasReported = true;
    m_lastReportUptimeNanoseconds = atUptimeNanoseconds;
    // Without a sink the count and the interval still advance.
    if (m_emit)
        m_emit(CleanupEvent::scanProgress(ScanProgress{m_category, stage, m_count, std::nullopt, diagnosticsCount, m_provider}));
}
