#pragma once

#include "Services/Engine/Walker/FolderLevels.h"
#include "Services/Engine/Walker/RingWalk.h"
#include "Services/Engine/Walker/WalkTally.h"
#include "Services/Engine/Walker/WorkOnThreads.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

// Goes on with a walk that stopped for threads, where the caller's rules may run on any
// thread: a pool of threads that take folders from one another, each reading a folder whole
// (opened by name beneath its parent's handle, listed, every entry stat'ed and judged by the
// caller's rules) with tallies of its own, so that no one thread sees every entry. Totals are
// sums and need no order; what does (failures, observations) carries its place in the walk's
// order and is put back in that order at the end, on the caller's thread, where the failure
// callback runs. The caller's thread reads nothing itself: it tells the items the threads
// count while they count, a few times a second. A walk refused on the threads is walked
// again from where the threads began on the caller's thread alone, as the one-thread walk
// goes: a refused walk reports the failures met before its refusal, in order, and no others,
// and the items met before it (more, where the threads had already told more).
class ParallelWalk
{
public:
    // `threads`: workers beyond one. With none the caller's thread walks alone; otherwise
    // threads + 1 read, each on a thread of its own.
    ParallelWalk(WalkTally &tally, FolderLevels levels, std::size_t threads);
    ~ParallelWalk();
    ParallelWalk(const ParallelWalk &) = delete;
    ParallelWalk &operator=(const ParallelWalk &) = delete;

    std::optional<DirectoryScanMetrics> resume(const WalkHandOff &handOff);

private:
    struct Node;
    struct Worker;
    struct SharedLinks;
    enum class Step { proceed, refuse, stop };

    std::vector<std::shared_ptr<Node>> topFolders(const WalkHandOff &handOff) const;
    // Reads one folder whole. `immediate`: the callbacks are made on the spot (the walk on
    // the caller's thread alone); otherwise what they are told is kept for the end.
    Step read(Worker &worker, const std::shared_ptr<Node> &node, bool immediate);
    Step runPool(std::vector<std::shared_ptr<Node>> tops);
    void work(std::size_t self);
    std::shared_ptr<Node> nextTask(std::size_t self);
    void push(Worker &worker, std::vector<std::shared_ptr<Node>> &found);
    void stop();
    std::optional<DirectoryScanMetrics> walkAlone(const WalkHandOff &handOff);
    // On the caller's thread, while the threads count: the items they met since the last time.
    void tellItems();
    void addTotals(const Worker &worker);
    bool isOwnAncestor(const Node &node) const;
    bool standsALink(const Node &node) const;

    WalkTally &m_tally;
    FileManager &m_files;
    std::shared_ptr<DirectoryHandles> m_handles;
    const std::size_t m_threads;
    const int m_reserve;
    // Path text is made for every folder where a rule asks about entries by their URL; for a
    // failure alone otherwise.
    const bool m_needsPaths;
    // The folders from the root down to where the walk stopped for threads, each keeping its
    // handle while the folders below it wait.
    std::vector<std::shared_ptr<Node>> m_levels;
    std::vector<std::shared_ptr<const void>> m_levelsKept;
    std::unique_ptr<SharedLinks> m_links;

    std::vector<std::unique_ptr<Worker>> m_workers;
    std::atomic<int64_t> m_outstanding{0}; // folders queued or being read
    std::atomic<int64_t> m_queued{0};      // folders queued
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_refused{false};
    std::atomic<bool> m_cancelled{false};
    std::mutex m_sleepLock;
    std::condition_variable m_wake;
    std::atomic<int> m_sleepers{0};
    FirstFailure m_failure;
    // Items told to the caller from the threads' counts; of those, the ones a walk in order
    // after a refusal does not tell again.
    int64_t m_told = 0;
    int64_t m_toldAhead = 0;
};
