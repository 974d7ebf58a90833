#include "Services/Engine/Walker/RingWalk.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>

namespace {

// Listings held ahead, in entries all together: a walk through huge folders keeps one at a
// time, as the plain loop does.
constexpr std::size_t kReadAheadEntries = 16384;
// How far ahead, in folders of the walk's own order, reading ahead may look.
constexpr std::size_t kLookAhead = 96;
// Answers kept for stats queued ahead; the folder being counted may always use the reserve.
constexpr std::size_t kCellsPerRequest = 8;
constexpr std::size_t kCurrentFolderReserve = 128;
// While counting a large folder, new answers are taken in every so many entries.
constexpr std::size_t kCollectEvery = 32;

} // namespace

// The handle budget: a quarter for the levels, the rest, but one kept for the folder the walk
// enters next, for folders read ahead and the warmer. A deep tree's walk that climbs back and
// reopens its levels costs more than the last few folders read ahead save.
RingWalk::RingWalk(WalkTally &tally, const std::shared_ptr<DirectoryHandles> &handles,
                   std::optional<int64_t> handOffAfter, bool busyMachine, LoadMeter *load)
    : m_tally(tally), m_files(tally.files()), m_handles(handles),
      m_levels(handles, std::size_t(std::max(2, handles->budget() / 4))), m_handOffAfter(handOffAfter), m_load(load),
      m_batch(handles),
      m_answersPerWait(m_batch ? std::max<std::size_t>(1, m_batch->answersPerWait()) : 1),
      m_turns(TurnPolicy::forRing(busyMachine)),
      m_turnStart(std::chrono::steady_clock::now())
{
    if (m_batch) {
        const int levels = std::max(2, handles->budget() / 4);
        m_slots.resize(std::size_t(std::max(4, handles->budget() - levels)));
        for (std::size_t i = m_slots.size(); i-- > 0;)
            m_freeSlots.push_back(int(i));
        m_cells.resize(m_batch->capacity() * kCellsPerRequest);
        for (std::size_t i = m_cells.size(); i-- > 0;)
            m_freeCells.push_back(uint32_t(i));
        m_handles->setCloser([this](int fd) { closeHandle(fd); });
    }
}

RingWalk::~RingWalk()
{
    // Every request answered first: nothing may write into what is freed below, and what is
    // closed from here on is closed on the spot.
    m_handles->setCloser({});
    m_batch.reset();
    m_handles->uncount(int(m_closing));
    m_closing = 0;
    // An open answered but never taken up holds a handle nobody wrapped.
    for (Slot &slot : m_slots) {
        if (slot.openCounted) {
            if (slot.openedFd >= 0 && slot.error == 0)
                m_files.closeDirectory(slot.openedFd);
            m_handles->uncount();
        }
        slot.handle.reset();
        slot.parent.reset();
    }
    m_warmer.reset();
}

void RingWalk::closeHandle(int fd)
{
    // Nothing queued names a handle whose last holder lets go: the ring may close it, but only
    // a batch turn hands it the queue soon. It counts until the ring has closed it: near the
    // budget it is closed on the spot, so that the walk's own opens always find room.
    if (m_batch && !m_turns.isPlain() && !m_closeOnTheSpot && m_handles->hasRoom(1 + m_levels.ownOpensAhead())) {
        m_batch->queueCloseDirectory(fd);
        ++m_closing;
    } else {
        m_files.closeDirectory(fd);
        m_handles->uncount();
    }
}

void RingWalk::closesDone()
{
    const std::size_t outstanding = m_batch->closesOutstanding();
    if (m_closing > outstanding) {
        m_handles->uncount(int(m_closing - outstanding));
        m_closing = outstanding;
    }
}

class RingWalk::OwnAnswers
{
public:
    OwnAnswers(RingWalk &walk, int fd, const DirectoryListing &listing) : m_walk(walk), m_fd(fd), m_listing(listing) {}
    void before(std::size_t) {}
    EntryAnswer answer(std::size_t i)
    {
        const int error = m_walk.m_files.statAt(m_fd, m_listing.name(i), m_walk.m_status);
        return {&m_walk.m_status, error};
    }

private:
    RingWalk &m_walk;
    const int m_fd;
    const DirectoryListing &m_listing;
};

std::optional<DirectoryScanMetrics> RingWalk::run(const FileURL &root)
{
    int fd = -1;
    if (std::optional<DirectoryScanMetrics> result; !m_tally.openRoot(root, fd, result))
        return result;
    m_levels.push(HeldDirectory::hold(m_handles, fd), m_tally.path().size(), m_tally.rootStat().device,
                  m_tally.rootStat().inode, 0);
    if (countFolder(m_batch ? adoptCurrent() : -1) == Outcome::refuse)
        return std::nullopt;

    while (!m_pending.empty()) {
        if (m_tally.cancellation().isCancelled())
            return std::nullopt;
        if (m_handOffAfter) {
            if (m_load && !m_load->started() && m_tally.listedEntries() >= *m_handOffAfter / 4)
                m_load->start();
            if (m_tally.listedEntries() >= *m_handOffAfter) {
                stopForHandOff();
                return std::nullopt;
            }
        }
        const PendingFolder next = m_pending.back();
        m_pending.pop_back();
        if (next.slot >= 0) {
            m_slots[next.slot].ownerPending = -1;
            m_current = next.slot;
        }
        m_levels.popAbove(next.parentDepth);
        const std::size_t parentLength = m_levels[next.parentDepth].pathLength;
        const bool allowed = m_tally.enter(parentLength, m_pendingNames.data() + next.nameOffset, next.nameLength);
        m_pendingNames.resize(next.nameOffset);
        if (!allowed)
            return std::nullopt;
        if (m_levels.isOwnAncestor(next.parentDepth, next.device, next.inode)) {
            if (next.slot >= 0) {
                m_current = -1;
                abandonSlot(next.slot);
            }
            m_tally.readFailureOfPath();
            continue;
        }
        const char *name = m_tally.path().c_str() + parentLength + 1;
        std::shared_ptr<HeldDirectory> child;
        int slot = -1;
        if (next.slot >= 0) {
            // Read ahead: its handle, checked the same way, and its listing are waiting.
            slot = next.slot;
            while (m_slots[slot].state != Slot::State::ready)
                pump(true);
            Slot &ahead = m_slots[slot];
            // The handle must be the folder the walk examined, whatever was known when it was opened.
            if (ahead.error == 0 && (ahead.openedDevice != next.device || ahead.openedInode != next.inode))
                ahead.error = ESTALE;
            if (ahead.error == 0) {
                m_readAheadEntries -= ahead.heldEntries;
                ahead.heldEntries = 0;
                child = ahead.handle;
            } else {
                // Stats it queued before the swap showed may still be out.
                m_current = -1;
                abandonSlot(slot);
                slot = -1;
            }
        }
        if (!child) {
            int childFd = -1;
            if (openChild(next, name, childFd) != 0) {
                const std::shared_ptr<HeldDirectory> &parent = m_levels[next.parentDepth].handle;
                if (m_tally.openFailed(parent ? parent->fd() : -1, name) == Outcome::refuse)
                    return std::nullopt;
                continue;
            }
            child = HeldDirectory::hold(m_handles, childFd);
        }
        m_levels.push(std::move(child), m_tally.path().size(), next.device, next.inode, next.rank);
        if (m_batch) {
            takeTurns();
            if (slot < 0 && !m_turns.isPlain())
                slot = adoptCurrent();
        }
        if (countFolder(slot) == Outcome::refuse)
            return std::nullopt;
    }
    return m_tally.result();
}

// Opens the next folder in its parent, opened again by name where it was let go. Out of
// descriptors (the rest of the program may hold nearly all), the walk lets go of what it can
// open again, its other levels first, then what it read ahead, and tries again.
int RingWalk::openChild(const PendingFolder &next, const char *name, int &childFd)
{
    for (int attempt = 0;; ++attempt) {
        int error = 0;
        const std::shared_ptr<HeldDirectory> &parent = m_levels.open(next.parentDepth, m_tally, error, attempt > 0);
        if (parent)
            error = m_tally.openVerified(parent->fd(), name, next.device, next.inode, childFd);
        if (!DirectoryHandles::outOfDescriptors(error) || attempt == 2) {
            m_closeOnTheSpot = false;
            return error;
        }
        // From here on closed on the spot, with every close queued before carried out: each
        // retry must find free the descriptors let go, and a lean retry lets go of its levels
        // on the way down.
        m_closeOnTheSpot = true;
        if (attempt == 0)
            m_levels.letGo(next.parentDepth);
        else
            dropReadAhead();
        settle();
    }
}

void RingWalk::dropReadAhead()
{
    if (!m_batch)
        return;
    for (PendingFolder &pending : m_pending) {
        if (pending.slot >= 0) {
            m_slots[pending.slot].ownerPending = -1;
            abandonSlot(pending.slot);
            pending.slot = -1;
        }
    }
}

void RingWalk::settle()
{
    if (!m_batch)
        return;
    // An answer may ask for more (an open, its check).
    do {
        m_answered.clear();
        m_batch->settle(m_answered);
        closesDone();
        for (const uint64_t tag : m_answered)
            answer(tag);
    } while (m_inFlight > 0);
}

void RingWalk::stopForHandOff()
{
    m_handedOff = true;
    // Folders read ahead are let go with the walk; the threads read them again.
    for (const PendingFolder &pending : m_pending) {
        m_handOff.pending.push_back({m_pendingNames.substr(pending.nameOffset, pending.nameLength), pending.device,
                                     pending.inode, pending.rank, pending.parentDepth + 1});
    }
}

class RingWalk::SlotAnswers
{
public:
    SlotAnswers(RingWalk &walk, int slot) : m_walk(walk), m_slot(slot) {}
    void before(std::size_t i)
    {
        Slot &slot = m_walk.m_slots[m_slot];
        while (slot.consumed < i)
            m_walk.retireEntry(slot);
        if (i % kCollectEvery == kCollectEvery - 1)
            m_walk.pump(false);
    }
    EntryAnswer answer(std::size_t i)
    {
        const Cell &cell = m_walk.awaitEntry(m_slot, i);
        return {&cell.status, cell.error};
    }

private:
    RingWalk &m_walk;
    const int m_slot;
};

RingWalk::Outcome RingWalk::countFolder(int slotIndex)
{
    const std::size_t depth = m_levels.size() - 1;
    const std::size_t base = m_levels[depth].pathLength;
    Slot *slot = slotIndex >= 0 ? &m_slots[slotIndex] : nullptr;
    const int fd = m_levels[depth].handle->fd();
    const int listError = slot ? slot->listError
                               : m_tally.readListing(fd, m_levels[depth].device, m_levels[depth].inode, m_listing);
    const DirectoryListing &listing = slot ? slot->listing : m_listing;
    if (listError == 0)
        m_turnEntries += listing.size();
    std::size_t nextChild = 0; // in slot->children, the first not yet met
    auto onFolder = [&](std::size_t i, const FileStat &stat, const char *name, std::size_t nameLength) {
        int childSlot = -1;
        if (slot) {
            while (nextChild < slot->children.size() && slot->children[nextChild].entry < i)
                ++nextChild;
            if (nextChild < slot->children.size() && slot->children[nextChild].entry == i) {
                childSlot = slot->children[nextChild].slot;
                slot->children[nextChild].slot = -1;
                if (childSlot >= 0) {
                    m_slots[childSlot].ownerSlot = -1;
                    m_slots[childSlot].ownerPending = int(m_pending.size());
                }
            }
        }
        m_pending.push_back({depth, m_pendingNames.size(), nameLength, stat.device, stat.inode, childSlot, uint32_t(i)});
        m_pendingNames.append(name, nameLength);
    };
    Outcome outcome;
    if (slot) {
        SlotAnswers answers(*this, slotIndex);
        outcome = m_tally.count(listing, listError, depth, base, answers, onFolder);
    } else {
        OwnAnswers answers(*this, fd, listing);
        outcome = m_tally.count(listing, listError, depth, base, answers, onFolder);
    }
    if (slot && outcome == Outcome::proceed)
        finishCurrent(slotIndex);
    return outcome;
}

void RingWalk::takeTurns()
{
    if (m_turnEntries < TurnPolicy::kTurnEntries)
        return;
    const auto now = std::chrono::steady_clock::now();
    bool plain = m_turns.afterTurn(std::chrono::duration<double>(now - m_turnStart).count() / double(m_turnEntries));
    m_turnEntries = 0;
    m_turnStart = now;
    // The warmer goes on only while the walk collects answers.
    if (m_warmer && m_warmer->isRunning()) {
        m_turns.force(false);
        plain = false;
    }
    // The plain loop must not be held to one processor another program may be busy on, nor
    // a walk that waits for the disk: only a batch turn after turns without a slow listing is.
    if (plain || m_cold.sawSlowListings())
        m_batch->spread();
    else
        m_batch->pack();
    m_answersPerWait = std::max<std::size_t>(1, m_batch->answersPerWait());
}

int RingWalk::listFolder(int fd, uint64_t device, uint64_t inode, DirectoryListing &listing)
{
    if (m_cold.isCold())
        return m_tally.readListing(fd, device, inode, listing);
    const auto start = std::chrono::steady_clock::now();
    const int error = m_tally.readListing(fd, device, inode, listing);
    if (m_cold.note(start, listing.size()))
        turnCold();
    return error;
}

// From here on, folders read ahead are first brought in from the disk by a kernel worker, and
// the warmer goes further ahead.
void RingWalk::turnCold()
{
    m_batch->expectDiskWaits();
    m_batch->spread();
    m_answersPerWait = std::max<std::size_t>(1, m_batch->answersPerWait());
    m_warmerWanted = true;
}

int RingWalk::adoptCurrent()
{
    const int index = takeSlot();
    Slot &slot = m_slots[index];
    slot.state = Slot::State::ready;
    slot.handle = m_levels.back().handle;
    slot.listError = listFolder(slot.fd(), m_levels.back().device, m_levels.back().inode, slot.listing);
    if (slot.listError == 0)
        revealByType(slot);
    m_current = index;
    return index;
}

void RingWalk::finishCurrent(int index)
{
    Slot &slot = m_slots[index];
    while (slot.consumed < slot.listing.size())
        retireEntry(slot);
    // Stats of passed entries still out name this folder's handle.
    while (slot.outstanding > 0)
        pump(true);
    // Sub-folders read ahead that the walk did not take (excluded ones) are let go.
    for (Slot::Child &child : slot.children) {
        if (child.slot >= 0) {
            m_slots[child.slot].ownerSlot = -1;
            abandonSlot(child.slot);
            child.slot = -1;
        }
    }
    m_current = -1;
    releaseSlot(index);
}

int RingWalk::takeSlot()
{
    assert(!m_freeSlots.empty());
    const int index = m_freeSlots.back();
    m_freeSlots.pop_back();
    Slot &slot = m_slots[index];
    assert(slot.state == Slot::State::free && !slot.handle && !slot.parent);
    slot.state = Slot::State::opening;
    slot.openedFd = -1;
    slot.error = 0;
    slot.listError = 0;
    slot.ownerPending = -1;
    slot.ownerSlot = -1;
    slot.listing.clear();
    slot.cells.clear();
    slot.consumed = slot.queued = slot.outstanding = 0;
    slot.revealed = false;
    slot.children.clear();
    return index;
}

void RingWalk::releaseSlot(int index)
{
    Slot &slot = m_slots[index];
    // Nothing may answer into a slot that is let go, nor name its handle.
    assert(slot.outstanding == 0 && slot.state != Slot::State::free);
    m_readAheadEntries -= slot.heldEntries;
    slot.heldEntries = 0;
    for (const uint32_t cell : slot.cells)
        m_freeCells.push_back(cell);
    slot.cells.clear();
    slot.handle.reset();
    slot.parent.reset();
    slot.state = Slot::State::free;
    slot.listing.release();
    m_freeSlots.push_back(index);
}

// Read ahead for nothing: dropped once the kernel has answered all it was asked.
void RingWalk::abandonSlot(int index)
{
    Slot &slot = m_slots[index];
    for (Slot::Child &child : slot.children) {
        if (child.slot >= 0) {
            m_slots[child.slot].ownerSlot = -1;
            abandonSlot(child.slot);
            child.slot = -1;
        }
    }
    if (slot.outstanding == 0) {
        releaseSlot(index);
        return;
    }
    slot.state = Slot::State::abandoned;
    // Answers of an abandoned slot are dropped as they come.
    for (const uint32_t cell : slot.cells) {
        if (m_cells[cell].done)
            m_freeCells.push_back(cell);
        else
            m_cells[cell].orphan = true;
    }
    slot.cells.clear();
}

void RingWalk::retireEntry(Slot &slot)
{
    if (slot.consumed < slot.queued) {
        const uint32_t cell = slot.cells.front();
        slot.cells.pop_front();
        if (m_cells[cell].done)
            m_freeCells.push_back(cell);
        else
            m_cells[cell].orphan = true;
    } else {
        ++slot.queued; // never asked: nobody needs it
    }
    ++slot.consumed;
}

const RingWalk::Cell &RingWalk::awaitEntry(int index, std::size_t entry)
{
    for (;;) {
        const Slot &slot = m_slots[index];
        if (slot.queued > entry) {
            const Cell &cell = m_cells[slot.cells.front()];
            if (cell.done)
                return cell;
        }
        pump(true);
    }
}

void RingWalk::pump(bool wait)
{
    if (m_warmerWanted) {
        m_warmerWanted = false;
        if (m_freeSlots.size() >= 3) {
            if (!m_warmer) {
                m_warmer = std::make_unique<ColdCacheWarmer>(m_tally, m_levels, *m_batch, m_inFlight,
                                                             std::min(ColdCacheWarmer::kFolders, m_slots.size() / 2));
            }
            m_warmer->start();
        }
    }
    if (m_warmer && m_warmer->isRunning())
        m_warmer->refill(m_freeSlots.size());
    refill();
    m_answered.clear();
    // A wait lasts until the batch's share of answers has come, or all that are out.
    m_batch->collect(m_answered, wait ? std::min(m_inFlight, m_answersPerWait) : 0);
    closesDone();
    for (const uint64_t tag : m_answered)
        answer(tag);
    refill();
}

void RingWalk::answer(uint64_t tag)
{
    --m_inFlight;
    const RingTags::Kind kind = RingTags::kindOf(tag);
    const int index = RingTags::indexOf(tag);
    if (kind >= RingTags::warmerOpen) {
        m_warmer->answer(kind, index);
        // Everything ahead is warm: the walk goes on as on a warm cache, and starts warming
        // again from the root, past what it has walked, should its listings turn slow again.
        if (m_warmer->hasFinished() && !m_warmer->isRunning())
            m_cold.reset();
        return;
    }
    Slot &slot = m_slots[index];
    assert(slot.outstanding > 0);
    --slot.outstanding;
    if (kind == RingTags::stat) {
        Cell &cell = m_cells[RingTags::cellOf(tag)];
        cell.done = true;
        if (cell.orphan)
            m_freeCells.push_back(RingTags::cellOf(tag));
    } else if (kind == RingTags::open) {
        slot.parent.reset();
        slot.openCounted = false;
        if (slot.error == 0) {
            slot.handle = HeldDirectory::adopt(m_handles, slot.openedFd);
            slot.openedFd = -1;
        } else {
            m_handles->uncount();
        }
        if (slot.state == Slot::State::opening) {
            if (slot.error == 0) {
                // Checked as the walk checks a folder it opens itself.
                slot.state = Slot::State::verifying;
                ++slot.outstanding;
                ++m_inFlight;
                m_batch->queueStatAt(slot.fd(), "", &slot.opened, &slot.openedError,
                                     RingTags::tag(RingTags::verify, index));
            } else {
                slot.state = Slot::State::ready;
                slot.revealed = true;
            }
        }
    } else if (kind == RingTags::verify && slot.state == Slot::State::verifying) {
        int error = slot.openedError;
        slot.openedDevice = slot.opened.stat.device;
        slot.openedInode = slot.opened.stat.inode;
        if (error == 0 && slot.identityKnown && (slot.openedDevice != slot.device || slot.openedInode != slot.inode))
            error = ESTALE;
        else if (error == 0 && !slot.identityKnown && !canReadAhead(slot.opened.stat))
            error = EXDEV; // not listed ahead: the walk decides for itself when it gets there
        if (error != 0) {
            slot.handle.reset();
            slot.error = error;
            slot.state = Slot::State::ready;
            slot.revealed = true;
        } else if (m_cold.isCold()) {
            // A cold cache: looking up a name that is not there reads the folder's blocks on a
            // kernel worker, alongside many others, so that listing it here no longer waits
            // for the disk. What the lookup answers does not matter.
            slot.state = Slot::State::warming;
            ++slot.outstanding;
            ++m_inFlight;
            m_batch->queueStatAt(slot.fd(), RingTags::kAbsentName, &slot.opened, &slot.openedError,
                                 RingTags::tag(RingTags::warm, index));
        } else {
            listAhead(slot);
        }
    } else if (kind == RingTags::warm && slot.state == Slot::State::warming) {
        listAhead(slot);
    }
    if (slot.state == Slot::State::abandoned) {
        if (slot.outstanding == 0)
            releaseSlot(index);
        return;
    }
    if (index != m_current && !slot.revealed && slot.state == Slot::State::ready && slot.outstanding == 0
        && slot.queued == slot.listing.size())
        reveal(slot);
}

void RingWalk::listAhead(Slot &slot)
{
    slot.listError = listFolder(slot.fd(), slot.openedDevice, slot.openedInode, slot.listing);
    const std::size_t entries = slot.listing.size();
    if (slot.listError == 0 && m_readAheadEntries + entries > kReadAheadEntries) {
        // Too large to hold ahead: the walk lists it again when it gets there.
        slot.handle.reset();
        slot.error = EAGAIN;
        slot.listing.release();
    } else {
        m_readAheadEntries += entries;
        slot.heldEntries = entries;
    }
    slot.state = Slot::State::ready;
    if (slot.error != 0 || slot.listError != 0)
        slot.revealed = true;
    else
        revealByType(slot);
}

// Sub-folders known from the listing alone are read ahead before any entry is answered: on a
// cold cache the walk then keeps many folders in reach of the disk at once, where waiting for
// the answers first left it listing thousands of folders itself, one disk read at a time.
void RingWalk::revealByType(Slot &slot)
{
    const std::size_t count = slot.listing.size();
    for (std::size_t i = 0; i < count; ++i) {
        if (slot.listing.type(i) == DT_UNKNOWN)
            return;
    }
    slot.revealed = true;
    for (std::size_t i = 0; i < count; ++i) {
        if (slot.listing.type(i) == DT_DIR)
            slot.children.push_back({uint32_t(i), 0, 0, -1, false});
    }
}

void RingWalk::reveal(Slot &slot)
{
    slot.revealed = true;
    for (std::size_t i = 0; i < slot.cells.size(); ++i) {
        const Cell &cell = m_cells[slot.cells[i]];
        if (cell.error == 0 && cell.status.stat.isDirectory())
            slot.children.push_back({uint32_t(i), cell.status.stat.device, cell.status.stat.inode, -1, true});
    }
}

bool RingWalk::queueStats(int index, bool readAhead)
{
    Slot &slot = m_slots[index];
    if (slot.state != Slot::State::ready || !slot.handle || slot.listError != 0)
        return true;
    const std::size_t capacity = m_batch->capacity();
    while (slot.queued < slot.listing.size()) {
        if (m_inFlight >= capacity || m_freeCells.empty())
            return false;
        if (readAhead && m_freeCells.size() <= kCurrentFolderReserve)
            return false;
        const uint32_t cell = m_freeCells.back();
        m_freeCells.pop_back();
        m_cells[cell].done = false;
        m_cells[cell].orphan = false;
        slot.cells.push_back(cell);
        ++slot.outstanding;
        ++m_inFlight;
        m_batch->queueStatAt(slot.fd(), slot.listing.name(slot.queued), &m_cells[cell].status, &m_cells[cell].error,
                             RingTags::tag(RingTags::stat, index, cell));
        ++slot.queued;
    }
    return true;
}

bool RingWalk::canReadAhead(uint64_t device, uint64_t inode) const
{
    // Never onto another file system ahead of the caller's leave, nor into a loop.
    return device == m_tally.rootStat().device && !m_levels.isOwnAncestor(m_levels.size() - 1, device, inode);
}

bool RingWalk::canReadAhead(const FileStat &opened) const
{
    return opened.isOnSameMount(m_tally.rootStat()) && canReadAhead(opened.device, opened.inode);
}

// Reads ahead the folders the walk will reach next, in the order it will reach them: the
// sub-folders of the current folder not yet met (last first, as they will be pushed), then the
// pending folders from the top, each followed by its own sub-folders once they are known.
void RingWalk::refill()
{
    if (m_current >= 0)
        queueStats(m_current, false);
    if (m_turns.isPlain())
        return;
    m_starts.clear();
    std::size_t budget = kLookAhead;
    bool stop = false;
    if (m_current >= 0) {
        Slot &current = m_slots[m_current];
        for (std::size_t c = current.children.size(); c-- > 0 && !stop && budget > 0;) {
            const Slot::Child &child = current.children[c];
            if (child.entry < current.consumed)
                break;
            --budget;
            if (child.slot >= 0)
                visit(child.slot, budget, stop);
            else if (current.handle && (!child.identityKnown || canReadAhead(child.device, child.inode)))
                m_starts.push_back({-1, m_current, uint32_t(c), &current.handle, current.listing.name(child.entry),
                                    current.listing.nameLength(child.entry), child.device, child.inode,
                                    child.identityKnown});
        }
    }
    for (std::size_t k = m_pending.size(); k-- > 0 && !stop && budget > 0;) {
        const PendingFolder &pending = m_pending[k];
        --budget;
        if (pending.slot >= 0) {
            visit(pending.slot, budget, stop);
            continue;
        }
        const std::shared_ptr<HeldDirectory> &parent = m_levels[pending.parentDepth].handle;
        if (parent && canReadAhead(pending.device, pending.inode))
            m_starts.push_back({int(k), -1, 0, &parent, m_pendingNames.data() + pending.nameOffset, pending.nameLength,
                                pending.device, pending.inode, true});
    }
    for (const Start &start : m_starts) {
        if (!startSlot(start))
            break;
    }
    // Folders read ahead beyond this round's look (deeper ones found since came first) still
    // have their entries asked.
    if (!stop && budget == 0) {
        for (std::size_t i = 0; i < m_slots.size(); ++i) {
            if (int(i) != m_current && !queueStats(int(i), true))
                break;
        }
    }
}

void RingWalk::visit(int index, std::size_t &budget, bool &stop)
{
    Slot &slot = m_slots[index];
    if (!queueStats(index, true)) {
        stop = true;
        return;
    }
    if (!slot.revealed)
        return;
    for (std::size_t c = slot.children.size(); c-- > 0 && !stop && budget > 0;) {
        const Slot::Child &child = slot.children[c];
        --budget;
        if (child.slot >= 0)
            visit(child.slot, budget, stop);
        else if (slot.handle && (!child.identityKnown || canReadAhead(child.device, child.inode)))
            m_starts.push_back({-1, index, uint32_t(c), &slot.handle, slot.listing.name(child.entry),
                                slot.listing.nameLength(child.entry), child.device, child.inode, child.identityKnown});
    }
}

bool RingWalk::startSlot(const Start &start)
{
    if (m_inFlight >= m_batch->capacity() || !m_handles->hasRoom(1 + m_levels.ownOpensAhead()))
        return false;
    // One slot stays free for the folder the walk enters next, when it was not read ahead.
    // A folder read ahead keeps its slot until the walk reaches it, so that every entry is
    // examined once and every folder opened once, as in the plain loop.
    // While warming, the warmer's handles are kept out of the read-ahead's.
    const std::size_t warmerHandles = m_warmer ? m_warmer->handlesReserved() : 0;
    if (m_freeSlots.size() <= (m_current >= 0 ? 0u : 1u) + warmerHandles)
        return false;
    const int index = takeSlot();
    Slot &slot = m_slots[index];
    slot.name.assign(start.name, start.nameLength);
    slot.parent = *start.parent;
    slot.device = start.device;
    slot.inode = start.inode;
    slot.identityKnown = start.identityKnown;
    slot.ownerPending = start.ownerPending;
    slot.ownerSlot = start.ownerSlot;
    slot.ownerChild = start.ownerChild;
    if (start.ownerPending >= 0)
        m_pending[start.ownerPending].slot = index;
    else
        m_slots[start.ownerSlot].children[start.ownerChild].slot = index;
    ++slot.outstanding;
    ++m_inFlight;
    // The descriptor it opens counts from now: the kernel may open it at any time.
    m_handles->count();
    slot.openCounted = true;
    m_batch->queueOpenDirectory(slot.parent->fd(), slot.name.c_str(), &slot.openedFd, &slot.error,
                                RingTags::tag(RingTags::open, index));
    return true;
}
