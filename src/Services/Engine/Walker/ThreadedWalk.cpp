#include "Services/Engine/Walker/ThreadedWalk.h"

#include <utility>
#include <cstdio>
#include <cstdlib>
#include <sched.h>

namespace {

// Folders read ahead and not yet taken up by the walk, at most.
constexpr int kFoldersAhead = 128;
// A folder with more entries is read by the walk itself: a few of those held ahead would
// outgrow the walk's memory.
constexpr std::size_t kListingAtMost = 256;
// Entries stat'ed ahead per folder; the walk stats the rest itself.
constexpr std::size_t kStatsAtMost = 128;
// A turn is longer than a ring walk's: the threads start each turn with what they read ahead
// in the last, or with nothing after a turn without them, and only the part of the turn past
// this many entries is timed.
constexpr std::size_t kTurnEntries = 16384;
constexpr std::size_t kUntimedEntries = 4096;
// Handles kept out of the threads' reach for the walk's own opens, when the budget is nearly spent.
constexpr int kWalkReserve = 8;
// Folders offered to the threads when they begin, or come back after a turn without them.
constexpr std::size_t kOfferedOnReturn = 8;

} // namespace

struct AheadFolder final : FolderReadAhead::Folder
{
    // Set when the folder is met, never changed after while threads may read it.
    std::string name;
    // Its parent's handle, for a thread to open it in; null where the walk's handle budget had
    // no room, and the walk opens it itself in its level.
    std::shared_ptr<HeldDirectory> parent;
    uint64_t device = 0;
    uint64_t inode = 0;
    uint32_t rank = 0; // its entry in its parent's listing
    std::size_t depth = 0;
    bool offered = false; // on the walk's thread only

    // What reading found: no handle when it was not opened (the walk then opens it itself),
    // not listed when it was left to the walk.
    std::shared_ptr<HeldDirectory> handle;
    bool listed = false;
    int listError = 0;
    DirectoryListing listing;
    struct Answer
    {
        FileManager::ItemStatus status;
        int error = 0;
    };
    std::vector<Answer> answers;                          // of the first entries
    std::vector<std::shared_ptr<AheadFolder>> subfolders; // by rank, met among those

    // Lets go of what was read ahead for it, and of its parent's handle: the walk opens and
    // reads it itself. No thread may be reading it.
    void forget()
    {
        parent.reset();
        handle.reset();
        listed = false;
        listing.release();
        answers.clear();
        subfolders.clear();
    }
};

class ThreadedWalk::Reader final : public FolderReadAhead::Reader
{
public:
    Reader(ThreadedWalk &walk, bool ahead) : m_walk(walk), m_ahead(ahead) {}
    // The walk's own reader leaves everything to the walk, which reads as the plain loop does;
    // so do the threads in a turn the walk takes on its own.
    void read(FolderReadAhead::Folder &folder, std::vector<std::shared_ptr<FolderReadAhead::Folder>> &ahead) override
    {
        if (!m_ahead || m_walk.m_paused.load(std::memory_order_relaxed))
            return;
        if (!m_waitsForTheDisk && m_walk.m_cold.isCold()) {
            m_waitsForTheDisk = true;
            m_walk.leaveBatchClass();
        }
        m_walk.readAhead(static_cast<AheadFolder &>(folder), ahead);
    }

private:
    ThreadedWalk &m_walk;
    const bool m_ahead;
    bool m_waitsForTheDisk = false;
};

class ThreadedWalk::Answers
{
public:
    Answers(ThreadedWalk &walk, const AheadFolder &folder) : m_walk(walk), m_folder(folder) {}
    void before(std::size_t) {}
    EntryAnswer answer(std::size_t i)
    {
        if (i < m_folder.answers.size())
            return {&m_folder.answers[i].status, m_folder.answers[i].error};
        const int error = m_walk.m_files.statAt(m_folder.handle->fd(), m_folder.listing.name(i), m_walk.m_status);
        return {&m_walk.m_status, error};
    }

private:
    ThreadedWalk &m_walk;
    const AheadFolder &m_folder;
};

ThreadedWalk::ThreadedWalk(WalkTally &tally, FolderLevels levels, bool cold, std::size_t threads,
                           std::optional<MachineLoad> loadSoFar, bool heedsLoad)
    : m_tally(tally), m_files(tally.files()), m_levels(std::move(levels)), m_threads(threads),
      m_loadSoFar(loadSoFar), m_heedsLoad(heedsLoad)
{
    if (cold)
        m_cold.setCold();
}

ThreadedWalk::~ThreadedWalk() = default;

void ThreadedWalk::leaveBatchClass() const
{
    sched_param param{};
    if (m_ordinaryClass && sched_getscheduler(0) == SCHED_BATCH)
        sched_setscheduler(0, SCHED_OTHER, &param);
}

void ThreadedWalk::turnCold()
{
    if (m_batch)
        m_batch->expectDiskWaits();
}

std::shared_ptr<AheadFolder> ThreadedWalk::subfolderOf(const AheadFolder &folder, uint32_t rank, uint64_t device,
                                                       uint64_t inode, const char *name, std::size_t nameLength) const
{
    auto subfolder = std::make_shared<AheadFolder>();
    subfolder->name.assign(name, nameLength);
    subfolder->device = device;
    subfolder->inode = inode;
    subfolder->rank = rank;
    subfolder->depth = folder.depth + 1;
    // The walk takes sub-folders last listed first.
    subfolder->placeBelow(folder, ~rank);
    return subfolder;
}

void ThreadedWalk::readAhead(AheadFolder &folder, std::vector<std::shared_ptr<FolderReadAhead::Folder>> &ahead)
{
    DirectoryHandles &handles = *m_levels.handles();
    // Handles stay for the walk's own opens, its levels opened again included. Counted before
    // it is opened: the threads open beside each other, and each must find the room it counted on.
    const int reserve = std::max(kWalkReserve, m_levels.ownOpensAtMost());
    int fd = -1;
    if (!folder.parent || !handles.countIfRoom(reserve))
        return;
    if (m_tally.openVerified(folder.parent->fd(), folder.name.c_str(), folder.device, folder.inode, fd) != 0) {
        handles.uncount();
        return;
    }
    auto handle = HeldDirectory::adopt(m_levels.handles(), fd);
    const auto start = std::chrono::steady_clock::now();
    folder.listError = m_tally.readListing(fd, folder.device, folder.inode, folder.listing);
    if (!m_cold.isCold())
        m_cold.note(start, folder.listing.size());
    if (folder.listError == 0 && folder.listing.size() > kListingAtMost) {
        // Its memory too: it would wait, unused, until the walk reaches the folder.
        folder.listing = DirectoryListing();
        return;
    }
    folder.handle = std::move(handle);
    folder.listed = true;
    if (folder.listError != 0)
        return;
    const std::size_t count = std::min(folder.listing.size(), kStatsAtMost);
    folder.answers.resize(count);
    const bool mayHold = handles.hasRoom(reserve);
    for (std::size_t i = 0; i < count; ++i) {
        AheadFolder::Answer &answer = folder.answers[i];
        answer.error = m_files.statAt(fd, folder.listing.name(i), answer.status);
        const FileStat &stat = answer.status.stat;
        if (answer.error != 0 || !mayHold || !stat.isDirectory() || stat.isSymbolicLink()
            || !stat.isOnSameMount(m_tally.rootStat()))
            continue;
        auto subfolder = subfolderOf(folder, uint32_t(i), stat.device, stat.inode, folder.listing.name(i),
                                     folder.listing.nameLength(i));
        subfolder->parent = folder.handle;
        subfolder->offered = true;
        ahead.push_back(subfolder);
        folder.subfolders.push_back(std::move(subfolder));
    }
}

std::optional<DirectoryScanMetrics> ThreadedWalk::resume(const WalkHandOff &handOff)
{
    const bool mayHold = m_levels.handles()->hasRoom(kWalkReserve);
    for (std::size_t k = 0; k < handOff.pending.size(); ++k) {
        const WalkHandOff::Folder &pending = handOff.pending[k];
        auto folder = std::make_shared<AheadFolder>();
        folder->name = pending.name;
        folder->device = pending.device;
        folder->inode = pending.inode;
        folder->rank = pending.rank;
        folder->depth = pending.depth;
        if (mayHold)
            folder->parent = m_levels[pending.depth - 1].handle;
        // The walk takes the last first.
        folder->placeAt(~uint32_t(k));
        m_pending.push_back(std::move(folder));
    }
    m_ordinaryClass = sched_getscheduler(0) == SCHED_OTHER;
    m_batch = CountedBatch(m_levels.handles());
    bool turnedCold = m_cold.isCold();
    if (turnedCold)
        turnCold();
    // Other programs took the machine while the walk went on alone: the threads wait.
    if (m_loadSoFar && !m_loadSoFar->threadsMayRun(true) && !m_cold.isCold()) {
        m_paused.store(true, std::memory_order_relaxed);
        m_turns.force(true);
    }
    m_ahead = std::make_unique<FolderReadAhead>(m_threads, kFoldersAhead,
                                                [this] { return std::make_unique<Reader>(*this, true); });
    if (!m_paused.load(std::memory_order_relaxed))
        offerNext();
    m_turnStart = std::chrono::steady_clock::now();
    Reader reader(*this, false);

    while (!m_pending.empty()) {
        if (m_tally.cancellation().isCancelled())
            return std::nullopt;
        const std::shared_ptr<AheadFolder> next = std::move(m_pending.back());
        m_pending.pop_back();
        m_forgotten = std::min(m_forgotten, m_pending.size());
        const std::size_t parentDepth = next->depth - 1;
        m_levels.popAbove(parentDepth);
        if (!m_tally.enter(m_levels[parentDepth].pathLength, next->name.data(), next->name.size()))
            return std::nullopt;
        if (m_levels.isOwnAncestor(parentDepth, next->device, next->inode)) {
            m_tally.readFailureOfPath();
            continue;
        }
        if (!turnedCold && m_cold.isCold()) {
            turnedCold = true;
            turnCold();
        }
        if (m_ahead)
            m_ahead->take(*next, reader);
        if (!next->handle && !open(*next)) {
            const std::shared_ptr<HeldDirectory> &parent = m_levels[parentDepth].handle;
            if (m_tally.openFailed(parent ? parent->fd() : -1, next->name.c_str()) == Outcome::refuse)
                return std::nullopt;
            continue;
        }
        next->parent.reset();
        if (!next->listed) {
            // Timed as the reading threads time theirs: on a quiet machine the walk reaches
            // most folders before any thread has begun them, and lists them itself.
            const auto start = std::chrono::steady_clock::now();
            next->listError = m_tally.readListing(next->handle->fd(), next->device, next->inode, next->listing);
            if (!m_cold.isCold())
                m_cold.note(start, next->listing.size());
            next->listed = true;
        }
        m_levels.push(next->handle, m_tally.path().size(), next->device, next->inode, next->rank);
        if (list(*next) == Outcome::refuse)
            return std::nullopt;
        // The level holds it from here: a reading thread may hold the record a while longer.
        next->handle.reset();
        takeTurns();
    }
    return m_tally.result();
}

// The folders the walk reaches next that the threads were never given (met before they began,
// or while they stood by). Only a few: a folder read ahead far from the walk holds its place
// among those the threads may keep until the walk gets there.
void ThreadedWalk::offerNext()
{
    for (std::size_t k = m_pending.size(), n = 0; k-- > 0 && n < kOfferedOnReturn; ++n) {
        if (!m_pending[k]->offered) {
            m_pending[k]->offered = true;
            m_found.push_back(m_pending[k]);
        }
    }
    m_ahead->offer(m_found);
    m_found.clear();
}

// Opens a folder no thread opened, in its parent. Out of descriptors (the rest of the program
// may hold nearly all), the walk lets go of what it can open again, its other levels first,
// then everything read ahead, and tries again.
bool ThreadedWalk::open(AheadFolder &next)
{
    const std::size_t parentDepth = next.depth - 1;
    makeRoom(next.parent ? 1 : m_levels.ownOpensAhead());
    for (int attempt = 0;; ++attempt) {
        int error = 0;
        const HeldDirectory *parent = next.parent.get();
        if (!parent)
            parent = m_levels.open(parentDepth, m_tally, error, attempt > 0).get();
        int fd = -1;
        if (parent)
            error = m_tally.openVerified(parent->fd(), next.name.c_str(), next.device, next.inode, fd);
        if (error == 0) {
            next.handle = HeldDirectory::hold(m_levels.handles(), fd);
            return true;
        }
        if (!DirectoryHandles::outOfDescriptors(error) || attempt == 2)
            return false;
        if (attempt == 0) {
            m_levels.letGo(parentDepth);
        } else {
            next.parent.reset();
            letGoOfEverythingAhead();
            m_levels.letGo(parentDepth);
        }
    }
}

// The threads end first: only then may the records they read be changed.
void ThreadedWalk::letGoOfEverythingAhead()
{
    m_ahead.reset();
    for (const std::shared_ptr<AheadFolder> &folder : m_pending)
        folder->forget();
    m_forgotten = m_pending.size();
}

// A level the walk let go of stays open while folders wait below it, so the walk's own opens
// may find their room taken. The folders farthest from the walk (the first waiting) give up
// what they hold until the walk has room again; a thread reading one is waited for.
void ThreadedWalk::makeRoom(int needed)
{
    DirectoryHandles &handles = *m_levels.handles();
    if (handles.hasRoom(needed))
        return;
    Reader walksOwn(*this, false);
    for (; m_forgotten < m_pending.size() && !handles.hasRoom(needed); ++m_forgotten) {
        AheadFolder &folder = *m_pending[m_forgotten];
        if (!folder.parent && !folder.handle)
            continue;
        if (m_ahead)
            m_ahead->take(folder, walksOwn);
        folder.forget();
    }
}

ThreadedWalk::Outcome ThreadedWalk::list(AheadFolder &folder)
{
    const std::size_t depth = m_levels.size() - 1;
    const std::size_t base = m_levels[depth].pathLength;
    const bool mayHold = m_ahead && m_levels.handles()->hasRoom(kWalkReserve);
    std::size_t nextChild = 0; // in folder.subfolders, the first not yet met
    auto onFolder = [&](std::size_t i, const FileStat &stat, const char *name, std::size_t nameLength) {
        while (nextChild < folder.subfolders.size() && folder.subfolders[nextChild]->rank < i)
            ++nextChild;
        std::shared_ptr<AheadFolder> subfolder;
        if (nextChild < folder.subfolders.size() && folder.subfolders[nextChild]->rank == i) {
            subfolder = std::move(folder.subfolders[nextChild++]);
        } else {
            subfolder = subfolderOf(folder, uint32_t(i), stat.device, stat.inode, name, nameLength);
            if (mayHold)
                subfolder->parent = folder.handle;
            m_found.push_back(subfolder);
        }
        m_pending.push_back(std::move(subfolder));
    };
    Answers answers(*this, folder);
    if (m_tally.count(folder.listing, folder.listError, depth, base, answers, onFolder) == Outcome::refuse)
        return Outcome::refuse;
    m_turnEntries += folder.listing.size();
    folder.listing.release();
    folder.answers.clear();
    folder.subfolders.clear();
    if (m_ahead && !m_paused.load(std::memory_order_relaxed)) {
        for (const auto &found : m_found)
            static_cast<AheadFolder &>(*found).offered = true;
        m_ahead->offer(m_found);
    }
    m_found.clear();
    return Outcome::proceed;
}

// Threads bring progress only where they get a processor: on a busy machine the walk may do
// better on its own. Turns with and without them are timed as the ring walk's are.
void ThreadedWalk::takeTurns()
{
    if (!m_ahead)
        return;
    const auto now = std::chrono::steady_clock::now();
    if (!m_timing && m_turnEntries >= kUntimedEntries) {
        m_timing = true;
        m_turnStart = now;
        m_untimed = m_turnEntries;
        if (m_heedsLoad)
            m_turnLoad.start();
    }
    if (m_turnEntries < kTurnEntries)
        return;
    const double seconds = std::chrono::duration<double>(now - m_turnStart).count();
    const double cost = seconds / double(m_turnEntries - m_untimed);
    m_turnEntries = 0;
    m_timing = false;
    const bool paused = m_paused.load(std::memory_order_relaxed);
    const std::optional<MachineLoad> load = m_turnLoad.sinceStart();
    // Threads that each had a processor to spare lose to the walk alone by no more than what
    // handing folders across costs, which the margin allows: no trial without them is due.
    const bool roomForAll = !paused && load && load->idle >= double(m_threads);
    // The threads have only begun in the first turn: its cost says nothing of what they bring.
    bool plain = std::exchange(m_firstTurn, false) ? m_turns.isPlain() : m_turns.afterTurn(cost, !roomForAll);
    // On a machine other programs take, threads only take the walk's own share of it. Paused,
    // they come back only on a load known (a turn too short to tell keeps them waiting).
    if (!plain && (load ? !load->threadsMayRun(paused) : paused && m_turnLoad.readable())) {
        m_turns.force(true);
        plain = true;
    }
    // A walk that waits for the disk needs the threads whatever a turn costs.
    if (m_cold.isCold()) {
        m_turns.force(false);
        plain = false;
    }
    if (plain == m_paused.load(std::memory_order_relaxed))
        return;
    m_paused.store(plain, std::memory_order_relaxed);
    if (!plain)
        offerNext();
}
