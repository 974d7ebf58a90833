#pragma once

#include "Platform/FolderReadAhead.h"
#include "Services/Engine/Walker/ColdCacheRule.h"
#include "Services/Engine/Walker/FolderLevels.h"
#include "Services/Engine/Walker/MachineLoad.h"
#include "Services/Engine/Walker/RingWalk.h"
#include "Services/Engine/Walker/TurnPolicy.h"
#include "Services/Engine/Walker/WalkTally.h"

#include <memory>
#include <optional>
#include <vector>

struct AheadFolder;

// Goes on with a walk that stopped for threads: folders are opened, listed and their first
// entries stat'ed ahead on a few threads, nearest first in the walk's order, while the walk
// takes each folder up itself, in its own order, and makes every callback on its own thread.
// Every folder is opened by its name in its parent's handle, never by its path. The threads
// read ahead only while they bring progress: the walk takes turns with them and on its own,
// as the ring walk does with its batch, and keeps the faster way.
class ThreadedWalk
{
public:
    // `loadSoFar`: the machine's load while the walk went on alone, where known.
    // `heedsLoad`: whether the threads wait while other programs take the machine.
    ThreadedWalk(WalkTally &tally, FolderLevels levels, bool cold, std::size_t threads,
                 std::optional<MachineLoad> loadSoFar, bool heedsLoad);
    ~ThreadedWalk();
    ThreadedWalk(const ThreadedWalk &) = delete;
    ThreadedWalk &operator=(const ThreadedWalk &) = delete;

    std::optional<DirectoryScanMetrics> resume(const WalkHandOff &handOff);

private:
    using Outcome = WalkTally::Outcome;
    class Reader;
    class Answers;

    // On a reading thread.
    void readAhead(AheadFolder &folder, std::vector<std::shared_ptr<FolderReadAhead::Folder>> &ahead);
    Outcome list(AheadFolder &folder);
    bool open(AheadFolder &next);
    void letGoOfEverythingAhead();
    void makeRoom(int needed);
    void offerNext();
    void takeTurns();
    // A thread that took the batch class from the walk's waits, once the disk answers, until
    // another program's time slice ends: on a busy machine, for every folder.
    void leaveBatchClass() const;
    void turnCold();
    std::shared_ptr<AheadFolder> subfolderOf(const AheadFolder &folder, uint32_t rank, uint64_t device, uint64_t inode,
                                             const char *name, std::size_t nameLength) const;

    WalkTally &m_tally;
    FileManager &m_files;
    FolderLevels m_levels;
    const std::size_t m_threads;
    const std::optional<MachineLoad> m_loadSoFar;
    const bool m_heedsLoad;
    // Held for the walk, as on every ring walk: the walk's thread runs in the batch class, and
    // so it does not preempt the threads reading for it at each folder they hand over.
    CountedBatch m_batch;
    ColdCacheRule m_cold;
    bool m_ordinaryClass = false; // the walk's thread, before the walk
    FileManager::ItemStatus m_status;

    // Turns of reading ahead on threads (the batch way) and on the walk's own.
    TurnPolicy m_turns = TurnPolicy::forThreads();
    bool m_firstTurn = true;
    std::atomic<bool> m_paused = false;
    std::size_t m_turnEntries = 0;
    bool m_timing = false;
    std::size_t m_untimed = 0;
    std::chrono::steady_clock::time_point m_turnStart;
    LoadMeter m_turnLoad;

    std::vector<std::shared_ptr<FolderReadAhead::Folder>> m_found;
    // Declared before every folder record: a record read ahead reports to it when it ends.
    std::unique_ptr<FolderReadAhead> m_ahead;
    std::vector<std::shared_ptr<AheadFolder>> m_pending;
    // The first this many waiting have let go of what they held (makeRoom).
    std::size_t m_forgotten = 0;
};
