/*
 * Stands in for the real engine in tests and lets them decide when a scan ends. hold() and
 * release() change a flag under the mutex, and scanUnified() sleeps on the condition variable
 * while the flag is set. The other calls answer at once with fixed values.
 */
#pragma once

#include "Services/Engine/CleanupWorkService.h"

#include <condition_variable>
#include <mutex>

// An engine whose scan finds nothing and, while held, waits inside the engine: the view model
// stays in its scanning state until the test releases it.
class HeldWorkService : public CleanupWorkService
{
public:
    void hold()
    {
        std::lock_guard lock(m_lock);
        m_held = true;
    }
    void release()
    {
        {
            std::lock_guard lock(m_lock);
            m_held = false;
        }
        m_gate.notify_all();
    }

    std::optional<int64_t> availableDiskBytes() const override { return 5'000'000'000; }
    UnifiedScanResult scanUnified(CancellationToken &, const CleanupEventSink &) override
    {
        std::unique_lock lock(m_lock);
        // The predicate covers spurious wake-ups and a release() that came before the wait. The
        // token is not consulted, so only release() ends a held scan.
        m_gate.wait(lock, [this] { return !m_held; });
        return {};
    }
    CleanupSummary execute(const CleanupPlan &, CancellationToken &, const CleanupEventSink &) override { return {}; }
    std::vector<CleanupHistoryEntry> loadHistory() const override { return {}; }
    DiskAccessStatus startupVolumeAccessStatus() const override { return DiskAccessStatus::full; }
    void openFullDiskAccessSettings() override {}
    std::set<QString> runningCacheAppBundleIDs() const override { return {}; }
    CleanupProcessActivity cleanupProcessActivity(bool, bool, CancellationToken &) override { return {}; }

private:
    std::mutex m_lock;
    std::condition_variable m_gate;
    bool m_held = false;
};
