#pragma once

#include "Services/Engine/Walker/ColdCacheRule.h"
#include "Services/Engine/Walker/ColdCacheWarmer.h"
#include "Services/Engine/Walker/FolderLevels.h"
#include "Services/Engine/Walker/MachineLoad.h"
#include "Services/Engine/Walker/TurnPolicy.h"
#include "Services/Engine/Walker/WalkTally.h"

#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Where a walk stopped for threads to go on: its levels, handles and all, and the folders met
// and not yet read, the next last. Each pending folder's parent is one of the levels.
struct WalkHandOff
{
    struct Folder
    {
        std::string name;
        uint64_t device;
        uint64_t inode;
        uint32_t rank;
        std::size_t depth;
    };
    std::vector<Folder> pending;
};

// The walk on the walk's own thread: the plain loop (open, list and stat each folder in turn)
// and, where the file layer has a batch, the ring read-ahead, which opens, lists and stats the
// folders the walk reaches next while it counts the current one. It goes the faster way turn by
// turn, and may stop, once it has listed enough, for threads to go on.
//
// Ownership in the ring: a slot is held by the one pending folder or parent slot's child that
// points at it, or is the folder being counted; a slot's handle is shared by the slot, the level
// that adopts it and the opens queued in it, so a handle is never closed while a queued request
// names it; an answer whose entry was passed (an orphan) frees its cell when it comes.
class RingWalk
{
public:
    // With `handOffAfter`, the walk stops before the next folder once it has listed that many
    // entries, for threads to go on with it.
    // `busyMachine`: no processor stood free when the walk began. `load`, where given, is
    // started a quarter of the way to the hand-over: a walk too small to reach it pays nothing
    // for it.
    RingWalk(WalkTally &tally, const std::shared_ptr<DirectoryHandles> &handles, std::optional<int64_t> handOffAfter,
             bool busyMachine = false, LoadMeter *load = nullptr);
    ~RingWalk();
    RingWalk(const RingWalk &) = delete;
    RingWalk &operator=(const RingWalk &) = delete;

    // Absent when refused, cancelled or handed off.
    std::optional<DirectoryScanMetrics> run(const FileURL &root);
    bool handedOff() const { return m_handedOff; }
    WalkHandOff &handOff() { return m_handOff; }
    FolderLevels &levels() { return m_levels; }
    bool foundTheCacheCold() const { return m_cold.isCold(); }

private:
    using Outcome = WalkTally::Outcome;

    struct PendingFolder
    {
        std::size_t parentDepth;
        std::size_t nameOffset; // in m_pendingNames
        std::size_t nameLength;
        uint64_t device;
        uint64_t inode;
        int slot; // read ahead into this slot, or -1
        uint32_t rank;
    };

    // One answer to a queued stat.
    struct Cell
    {
        FileManager::ItemStatus status;
        int error = 0;
        bool done = false;
        bool orphan = false; // its entry was passed before the answer came: free it then
    };

    // A folder read ahead (or the one being counted).
    struct Slot
    {
        enum class State { free, opening, verifying, warming, ready, abandoned };
        struct Child
        {
            uint32_t entry;
            uint64_t device;
            uint64_t inode;
            int slot;
            // Known once the entry was answered. A sub-folder named by the listing's type hint
            // is checked when it has been opened, and again when the walk reaches it.
            bool identityKnown;
        };
        State state = State::free;
        std::string name;
        // The parent's handle while the open queued in it is out.
        std::shared_ptr<HeldDirectory> parent;
        int openedFd = -1; // what the queued open answers into
        bool openCounted = false; // its open is out, its descriptor counted
        std::shared_ptr<HeldDirectory> handle;
        int error = 0;
        int listError = 0;
        FileManager::ItemStatus opened;
        int openedError = 0;
        uint64_t device = 0;
        uint64_t inode = 0;
        bool identityKnown = false;
        // What the opened handle turned out to be.
        uint64_t openedDevice = 0;
        uint64_t openedInode = 0;
        // Who points at this slot: a pending folder, or a child of another slot.
        int ownerPending = -1;
        int ownerSlot = -1;
        uint32_t ownerChild = 0;
        DirectoryListing listing;
        std::deque<uint32_t> cells; // of the entries [consumed, queued)
        std::size_t consumed = 0;
        std::size_t queued = 0;
        std::size_t outstanding = 0;
        std::size_t heldEntries = 0; // counted in m_readAheadEntries
        // The sub-folders, which may be read ahead in turn: known from the listing's type hints,
        // or, where the file system gives none, once every entry is answered.
        bool revealed = false;
        std::vector<Child> children;

        int fd() const { return handle ? handle->fd() : -1; }
    };

    struct Start
    {
        int ownerPending;
        int ownerSlot;
        uint32_t ownerChild;
        const std::shared_ptr<HeldDirectory> *parent;
        const char *name;
        std::size_t nameLength;
        uint64_t device;
        uint64_t inode;
        bool identityKnown;
    };

    // What the entry loop reads each entry's status from: the folder's slot, or a stat of its own.
    class SlotAnswers;
    class OwnAnswers;

    Outcome countFolder(int slot);
    int openChild(const PendingFolder &next, const char *name, int &childFd);
    void dropReadAhead();
    // Waits until nothing asked of the batch is outstanding, closes included.
    void settle();
    void stopForHandOff();
    void takeTurns();
    int adoptCurrent();
    void finishCurrent(int slot);
    // Lists on this thread, noting listings that had to wait for the disk.
    int listFolder(int fd, uint64_t device, uint64_t inode, DirectoryListing &listing);
    void turnCold();

    void pump(bool wait);
    void answer(uint64_t tag);
    void refill();
    void visit(int slot, std::size_t &budget, bool &stop);
    bool queueStats(int slot, bool readAhead);
    bool startSlot(const Start &start);
    int takeSlot();
    void releaseSlot(int slot);
    void abandonSlot(int slot);
    void reveal(Slot &slot);
    void revealByType(Slot &slot);
    void listAhead(Slot &slot);
    void retireEntry(Slot &slot);
    const Cell &awaitEntry(int slot, std::size_t index);
    bool canReadAhead(uint64_t device, uint64_t inode) const;
    bool canReadAhead(const FileStat &opened) const;
    void closeHandle(int fd);
    // Uncounts the closes the batch has carried out.
    void closesDone();

    WalkTally &m_tally;
    FileManager &m_files;
    std::shared_ptr<DirectoryHandles> m_handles;
    FolderLevels m_levels;
    // Last in, first out: the names of folders met and not yet read, packed.
    std::vector<PendingFolder> m_pending;
    std::string m_pendingNames;
    DirectoryListing m_listing;
    FileManager::ItemStatus m_status;
    const std::optional<int64_t> m_handOffAfter;
    LoadMeter *const m_load;
    bool m_handedOff = false;
    WalkHandOff m_handOff;
    ColdCacheRule m_cold;

    CountedBatch m_batch;
    std::size_t m_answersPerWait;
    TurnPolicy m_turns; // TurnPolicy::forRing(busyMachine)
    std::size_t m_turnEntries = 0;
    std::chrono::steady_clock::time_point m_turnStart;
    std::vector<Slot> m_slots;
    std::vector<int> m_freeSlots;
    std::vector<Cell> m_cells;
    std::vector<uint32_t> m_freeCells;
    std::vector<uint64_t> m_answered;
    std::vector<Start> m_starts;
    std::size_t m_inFlight = 0;
    std::size_t m_readAheadEntries = 0;
    int m_current = -1;
    bool m_closeOnTheSpot = false;
    std::size_t m_closing = 0; // queued in the batch, still counted

    bool m_warmerWanted = false;
    std::unique_ptr<ColdCacheWarmer> m_warmer;
};
