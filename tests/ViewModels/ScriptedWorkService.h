/*
 * Plays a prepared script to its caller and records what was asked of it. A scan or a clean takes
 * the run lock, sends its events through the sink, waits at a gate that the test can close, and
 * then notes whether its token was cancelled. The counters are atomic because a test polls them
 * while a run is on another thread. Running apps, process activity and history have a lock of
 * their own, so they stay reachable while a run is held. The script fields have no lock: set them
 * before the run that reads them starts.
 */
#pragma once

#include "Services/Engine/CleanupWorkService.h"
#include "Services/Shared/LockedJsonFile.h"

#include <QCoreApplication>
#include <QUuid>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

// An engine that plays a script: a scan emits its events in order and returns its result; a
// clean completes each selected candidate. Runs can be held inside the engine until released,
// and are serialised like the real engine's.
class ScriptedWorkService : public CleanupWorkService
{
public:
    // ---- the script ----
    std::vector<CleanupEvent> scanEvents;
    UnifiedScanResult scanResult;
    // Replaces the scripted scan when set; called with the number of the scan (1, 2, ...).
    std::function<UnifiedScanResult(int scanNumber, CancellationToken &, const CleanupEventSink &)> scanScript;
    CandidateOutcome cleanOutcome = CandidateOutcome::movedToTrash;
    // The message each cleaned candidate's result carries, when set.
    std::function<LocalizedMessage(const CleanupCandidate &)> cleanMessage;
    std::optional<int64_t> freeBytes = 5'000'000'000;
    DiskAccessStatus accessStatus = DiskAccessStatus::full;

    // ---- what happened ----
    std::atomic<int> scansStarted{0};
    std::atomic<int> scansReturned{0};
    std::atomic<int> executesStarted{0};
    std::atomic<int> executesReturned{0};
    mutable std::atomic<int> historyLoads{0};
    // Where set, a history read first takes this lock file's lock, as a store that locks its
    // reads would, waiting for it at most `historyLockWait`.
    std::string historyLockPath;
    std::chrono::milliseconds historyLockWait{60'000};
    mutable std::atomic<int> accessStatusReads{0};
    std::atomic<bool> lastRunSawCancel{false};
    // Written by a clean without a lock, so read it after that clean has returned.
    CleanupPlan lastPlan;

    void holdRuns()
    {
        std::lock_guard lock(m_gateLock);
        m_held = true;
    }
    void releaseRuns()
    {
        {
            std::lock_guard lock(m_gateLock);
            m_held = false;
        }
        m_gate.notify_all();
    }

    void setRunningApps(std::set<QString> apps)
    {
        std::lock_guard lock(m_stateLock);
        m_runningApps = std::move(apps);
    }
    void setProcessActivity(CleanupProcessActivity activity)
    {
        std::lock_guard lock(m_stateLock);
        m_processActivity = std::move(activity);
    }
    std::atomic<int> processChecks{0};

    std::vector<CleanupHistoryEntry> storedHistory() const
    {
        std::lock_guard lock(m_stateLock);
        return m_history;
    }
    void storeHistory(std::vector<CleanupHistoryEntry> history)
    {
        std::lock_guard lock(m_stateLock);
        m_history = std::move(history);
    }
    // The threads history reads ran on.
    std::vector<std::thread::id> historyReadThreads() const
    {
        std::lock_guard lock(m_stateLock);
        return m_historyReadThreads;
    }

    // ---- the engine interface ----
    std::optional<int64_t> availableDiskBytes() const override { return freeBytes; }

    UnifiedScanResult scanUnified(CancellationToken &cancellation, const CleanupEventSink &sink) override
    {
        std::lock_guard run(m_runLock);
        // Counted after the run lock is taken: a scan queued behind a held one does not show up as
        // started.
        const int number = ++scansStarted;
        UnifiedScanResult result;
        if (scanScript) {
            result = scanScript(number, cancellation, sink);
        } else {
            for (const CleanupEvent &event : scanEvents)
                sink(event);
            result = scanResult;
        }
        // The events are already out and the result is built, so a held scan lets a test see its
        // events but not its end.
        waitAtGate();
        // Read after the gate, so that a cancel given while the run was held is noticed, and
        // before the counter below, which tests wait for before they read this flag.
        lastRunSawCancel = cancellation.isCancelled();
        ++scansReturned;
        return result;
    }

    CleanupSummary execute(const CleanupPlan &plan, CancellationToken &cancellation, const CleanupEventSink &sink) override
    {
        std::lock_guard run(m_runLock);
        ++executesStarted;
        lastPlan = plan;
        CleanupSummary summary;
        summary.selectedCount = int64_t(plan.selectedCandidates.size());
        summary.scannedCount = int64_t(plan.allCandidates.size());
        for (const CleanupCandidate &candidate : plan.selectedCandidates) {
            sink(CleanupEvent::candidateStarted(candidate.id));
            CandidateResult result;
            result.id = candidate.id;
            result.displayName = candidate.displayName;
            result.byteSize = candidate.byteSize;
            result.outcome = cleanOutcome;
            if (cleanMessage)
                result.message = cleanMessage(candidate);
            summary.results.push_back(result);
            sink(CleanupEvent::candidateCompleted(result));
        }
        waitAtGate();
        lastRunSawCancel = cancellation.isCancelled();
        {
            // The entry is stored before the finished event, as the real engine does.
            std::lock_guard lock(m_stateLock);
            CleanupHistoryEntry entry;
            entry.id = QUuid::createUuid();
            entry.summary = summary;
            // Newest entry first.
            m_history.insert(m_history.begin(), entry);
        }
        // Sent after the state lock is released: a sink that came back for the history would
        // otherwise block on a mutex its own thread holds.
        sink(CleanupEvent::finished(summary));
        ++executesReturned;
        return summary;
    }

    std::vector<CleanupHistoryEntry> loadHistory() const override
    {
        {
            std::lock_guard lock(m_stateLock);
            m_historyReadThreads.push_back(std::this_thread::get_id());
        }
        // Taken with the state lock free again. A read that waits here already has its thread
        // listed but is not yet in historyLoads, which is how a test tells a waiting read from a
        // finished one.
        std::optional<LockedJsonFile::Lock> held;
        if (!historyLockPath.empty())
            held.emplace(historyLockPath, historyLockPath + ".folder", historyLockWait);
        ++historyLoads;
        return storedHistory();
    }
    DiskAccessStatus startupVolumeAccessStatus() const override
    {
        ++accessStatusReads;
        return accessStatus;
    }
    void openFullDiskAccessSettings() override {}
    std::set<QString> runningCacheAppBundleIDs() const override
    {
        std::lock_guard lock(m_stateLock);
        return m_runningApps;
    }
    CleanupProcessActivity cleanupProcessActivity(bool checksNPX, bool checksBuilds, CancellationToken &cancellation) override
    {
        ++processChecks;
        // A cancelled check still counts as a check but reports nothing, whatever activity was
        // set.
        if (cancellation.isCancelled())
            return {};
        std::lock_guard lock(m_stateLock);
        CleanupProcessActivity activity;
        // Each kind is copied when asked for; the other stays at its default value, so the caller
        // can't learn about something it did not check.
        if (checksNPX)
            activity.npxIsRunning = m_processActivity.npxIsRunning;
        if (checksBuilds)
            activity.buildOutputPaths = m_processActivity.buildOutputPaths;
        return activity;
    }

private:
    void waitAtGate()
    {
        std::unique_lock lock(m_gateLock);
        // With the gate open a run passes straight through. Closing it later has no effect on a
        // run that is already past this point.
        m_gate.wait(lock, [this] { return !m_held; });
    }

    // Held for the whole run, the wait at the gate included, so a second scan or clean can't begin
    // until the first has returned.
    std::mutex m_runLock;
    std::mutex m_gateLock;
    std::condition_variable m_gate;
    bool m_held = false;
    mutable std::mutex m_stateLock;
    std::set<QString> m_runningApps;
    CleanupProcessActivity m_processActivity;
    std::vector<CleanupHistoryEntry> m_history;
    mutable std::vector<std::thread::id> m_historyReadThreads;
};
