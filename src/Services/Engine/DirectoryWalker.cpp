#include "Services/Engine/DirectoryWalker.h"

#include "Platform/FolderReadAhead.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <string>
#include <utility>
#include <vector>

namespace {

// Deep trees keep one handle per level; beyond this many, the shallowest handles are closed
// and reopened, name by name, when the walk climbs back to them.
constexpr std::size_t kMaxOpenLevels = 64;
// A batched walk reads up to this many folders ahead of the one it is counting. A folder read
// ahead keeps its handle until the walk reaches it, so there must be room for those left
// behind by a deeper descent. With the levels above, at most 256 folders are open at once:
// as many levels as the plain loop keeps, since a deep tree's walk that climbs back and
// reopens its levels costs more than the last few folders read ahead save.
constexpr std::size_t kReadAheadFolders = 256 - kMaxOpenLevels - 1;
// Listings held ahead, in entries all together: a walk through huge folders keeps one at a
// time, as the plain loop does.
constexpr std::size_t kReadAheadEntries = 16384;
// A listing this slow waited for the disk (a large folder may take longer from the cache);
// after a few of them the cache is taken as cold and folders read ahead are first brought in
// from the disk by a kernel worker.
constexpr auto kSlowListing = std::chrono::microseconds(50);
constexpr auto kSlowListingPerEntry = std::chrono::nanoseconds(1000);
constexpr int kSlowListingsForColdCache = 8;
constexpr const char *kAbsentName = ".purlex-read-ahead\x7f";
// On a cold cache the walk also warms folders further ahead, across branches: this many at
// once, each opened below the root, brought in by a lookup, listed and left. Their handles
// come out of the read-ahead's budget.
constexpr std::size_t kWarmFolders = 96;
// Folders the warmer knows of and has not reached; beyond this, the farthest are let go.
constexpr std::size_t kWarmQueued = 4096;
// Inodes sit in the inode table in blocks: one stat per block brings in its neighbours.
constexpr uint32_t kInodesPerBlock = 16;
// How far ahead, in folders of the walk's own order, reading ahead may look.
constexpr std::size_t kLookAhead = 96;
// Answers kept for stats queued ahead; the folder being counted may always use the reserve.
constexpr std::size_t kCellsPerRequest = 8;
constexpr std::size_t kCurrentFolderReserve = 128;
// While counting a large folder, new answers are taken in every so many entries.
constexpr std::size_t kCollectEvery = 32;
// Where the walk can keep little in flight (a deep tree of small folders, say), handing the
// work to the kernel's workers costs more than it saves, and the plain loop's calls on this
// thread are faster. The walk takes turns of this many entries, times each, and counts
// through the batch or on its own, whichever was faster per entry; now and then it tries the
// other way again, as the tree's shape changes.
constexpr std::size_t kTurnEntries = 4096;
constexpr int kTryOtherEvery = 16;
constexpr int kTryOtherAtMost = 64;
constexpr double kBatchMargin = 0.92;

// Only files with more than one name enter the seen set: a file with one name cannot be met
// twice in one walk, and keeping every file would make the set as large as the tree.
// Open addressing in one flat array per device (nearly always one): a lookup costs one cache
// miss where a node-based set costs three, and in trees of package stores a large share of the
// files have several names. 16 bytes a file: its inode, and its birth time as one number, which
// tells an inode number reused during the walk from the file met before.
class LinkedFileSet
{
public:
    // False when the file was met before.
    bool insert(const FileStat &stat)
    {
        const Key key{stat.inode, uint64_t(stat.btimeSec) * 1'000'000'000u + uint64_t(stat.btimeNsec)};
        return tableOf(stat.device).insert(key);
    }

private:
    struct Key
    {
        uint64_t inode;
        uint64_t birth;
        friend bool operator==(const Key &, const Key &) = default;
    };

    class Table
    {
    public:
        bool insert(const Key &key)
        {
            if (key == kEmpty)
                return !std::exchange(m_holdsEmptyKey, true);
            // At most seven eighths full: runs of taken slots grow long, but each is read in
            // order, four keys to a cache line, and only files with several names come here.
            if ((m_count + 1) * 8 > m_entries.size() * 7)
                grow();
            const std::size_t mask = m_entries.size() - 1;
            for (std::size_t i = hashOf(key) & mask;; i = (i + 1) & mask) {
                Key &entry = m_entries[i];
                if (entry == kEmpty) {
                    entry = key;
                    ++m_count;
                    return true;
                }
                if (entry == key)
                    return false;
            }
        }

    private:
        // Marks a free slot; a file with this very key is remembered beside the array.
        static constexpr Key kEmpty{~uint64_t(0), ~uint64_t(0)};

        static std::size_t hashOf(const Key &key)
        {
            uint64_t h = key.inode * 0x9E3779B97F4A7C15ull;
            h ^= key.birth + 0x632BE59BD9B4E019ull + (h << 6) + (h >> 2);
            return std::size_t(h ^ (h >> 29));
        }

        void grow()
        {
            std::vector<Key> old(std::max<std::size_t>(m_entries.size() * 2, 1024), kEmpty);
            old.swap(m_entries);
            m_count = 0;
            for (const Key &key : old) {
                if (key != kEmpty)
                    insert(key);
            }
        }

        std::vector<Key> m_entries;
        std::size_t m_count = 0;
        bool m_holdsEmptyKey = false;
    };

    Table &tableOf(uint64_t device)
    {
        if (m_last < m_tables.size() && m_tables[m_last].first == device)
            return m_tables[m_last].second;
        for (m_last = 0; m_last < m_tables.size(); ++m_last) {
            if (m_tables[m_last].first == device)
                return m_tables[m_last].second;
        }
        return m_tables.emplace_back(device, Table{}).second;
    }

    std::vector<std::pair<uint64_t, Table>> m_tables;
    std::size_t m_last = 0;
};

FileIdentity identityOf(const FileStat &stat)
{
    return FileIdentity{QString::fromStdString(stat.identityText())};
}

// An entry's URL, built at most once, and only when someone asks for it: most entries are
// counted without one.
class EntryURL
{
public:
    EntryURL(std::string &path, std::size_t base, const char *name, std::size_t nameLength)
        : m_path(path), m_base(base), m_name(name), m_nameLength(nameLength)
    {
    }
    const FileURL &operator()() const
    {
        if (!m_url) {
            m_path.resize(m_base);
            m_path += '/';
            m_path.append(m_name, m_nameLength);
            m_url = FileURL::fromPath(m_path);
        }
        return *m_url;
    }

private:
    std::string &m_path;
    const std::size_t m_base;
    const char *const m_name;
    const std::size_t m_nameLength;
    mutable std::optional<FileURL> m_url;
};

// The walk keeps one order, whatever the file layer: folders last in, first out; entries in
// listing order; every callback on this thread. A batched walk only moves the file-system
// work earlier: it opens, lists and stats the folders the walk will reach next (in that very
// order) while it counts the current one, and the counting then reads the answers.
// What both walks share: their inputs, the root and what they have measured so far.
class WalkBase
{
protected:
    WalkBase(FileManager &fileManager, const DirectoryWalker::Predicates &predicates,
             const DirectoryWalker::Options &options, const CancellationToken &cancellation)
        : m_files(fileManager), m_predicates(predicates), m_options(options), m_cancellation(cancellation),
          m_excludes(options.applyAnalysisExclusions && predicates.isAnalysisExcludedPath)
    {
    }

    // Opens the root for listing and records its status, mount and listing kind. False when the
    // walk ends here: `result` is then what it returns.
    bool openRoot(const FileURL &root, int &fd, std::optional<DirectoryScanMetrics> &result);
    // Goes on with what `other` counted and remembered, from where it stopped.
    void takeOver(WalkBase &other)
    {
        m_metrics = std::move(other.m_metrics);
        m_rootPath = std::move(other.m_rootPath);
        m_rootDevice = other.m_rootDevice;
        m_rootStat = other.m_rootStat;
        m_listingsMarked = other.m_listingsMarked;
        m_path = std::move(other.m_path);
        m_seenLinkedFiles = std::move(other.m_seenLinkedFiles);
        m_coldCache = other.m_coldCache;
    }
    int openVerified(int parentFd, const char *name, uint64_t device, uint64_t inode, int &fd) const;
    int readListing(int fd, uint64_t device, DirectoryListing &listing) const
    {
        return m_listingsMarked && device == m_rootDevice ? m_files.readMarkedDirectory(fd, listing)
                                                           : m_files.readDirectory(fd, listing);
    }
    bool isSymbolicLink(int dirFd, const char *name)
    {
        FileManager::ItemStatus status;
        return m_files.statAt(dirFd, name, status) == 0 && status.stat.isSymbolicLink();
    }
    void readFailure(const FileURL &url)
    {
        m_metrics.isComplete = false;
        if (m_options.onReadFailure)
            m_options.onReadFailure(url);
    }

    enum class EntryStep { next, refuse, measure };
    // What every entry of a listing meets before it is measured: its stat's error, another
    // mount, the caller's veto, a link (counted, never followed) and its date. `entryURL` makes
    // the entry's URL only where one is needed.
    EntryStep admitEntry(int error, const FileManager::ItemStatus &status, const EntryURL &entryURL, bool wantsRegular,
                         bool wantsDate, bool wantsVolume)
    {
        if (error != 0) {
            readFailure(entryURL());
            return EntryStep::next;
        }
        const FileStat &stat = status.stat;
        // Measuring through a mount would count, and let a move carry along, a folder that
        // lives elsewhere: the whole walk is refused, as for any item it cannot account for.
        if (!stat.isOnSameMount(m_rootStat)) {
            readFailure(entryURL());
            return EntryStep::refuse;
        }
        if (m_options.allowsDescendant
            && !m_options.allowsDescendant(entryURL(), DirectoryWalker::EntryValues(status, wantsRegular, wantsDate, wantsVolume)))
            return EntryStep::refuse;

        // A link is never followed: its own blocks are what it occupies.
        if (stat.isSymbolicLink()) {
            if (!m_options.includeSymbolicLinks)
                return EntryStep::next;
            m_metrics.allocatedBytes += status.hasAllocatedSize ? stat.allocatedBytes() : stat.size;
            m_metrics.logicalBytes += stat.size;
            ++m_metrics.fileCount;
            if (m_options.onItem)
                m_options.onItem();
            return EntryStep::next;
        }
        if (m_options.collectModificationDate) {
            const double date = stat.modificationDate();
            if (!m_metrics.latestModificationDate || date > *m_metrics.latestModificationDate)
                m_metrics.latestModificationDate = date;
        }
        return EntryStep::measure;
    }

    // Counts one file (not a folder, not a link) once, however many names it has.
    void measureFile(const FileManager::ItemStatus &status, const EntryURL &entryURL, bool observes)
    {
        const FileStat &stat = status.stat;
        // Before the duplicate test: every name of a large file is reported, and space
        // analysis settles which one it proposes.
        if (observes && stat.isRegularFile() && status.hasSize) {
            if (const auto kind = m_predicates.analysisFileKind(entryURL(), stat.size)) {
                const int64_t bytes = status.hasAllocatedSize ? stat.allocatedBytes() : stat.size;
                if (bytes >= 1) {
                    m_metrics.analysisObservations->push_back({entryURL(), bytes, stat.size, stat.modificationDate(),
                                                               identityOf(stat), QString::number(stat.device), *kind});
                }
            }
        }
        if (stat.linkCount > 1 && !m_seenLinkedFiles.insert(stat))
            return;
        if (m_options.onItem)
            m_options.onItem();
        if (!status.hasSize) {
            readFailure(entryURL());
            return;
        }
        ++m_metrics.fileCount;
        m_metrics.allocatedBytes += status.hasAllocatedSize ? stat.allocatedBytes() : stat.size;
        m_metrics.logicalBytes += stat.size;
    }

    FileManager &m_files;
    const DirectoryWalker::Predicates &m_predicates;
    const DirectoryWalker::Options &m_options;
    const CancellationToken &m_cancellation;
    const bool m_excludes;

    DirectoryScanMetrics m_metrics;
    std::string m_rootPath;
    uint64_t m_rootDevice = 0;
    // The root's own status: an entry reached through another mount is another volume, even
    // where a bind mount gives it the root's device number.
    FileStat m_rootStat;
    bool m_listingsMarked = false; // on the root's file system
    // The path of the folder being read, then of one entry in it; reused, never shrunk.
    std::string m_path;
    LinkedFileSet m_seenLinkedFiles;
    // Its listings wait for the disk: every thread of the walk is then an ordinary one.
    bool m_coldCache = false;
};

bool WalkBase::openRoot(const FileURL &root, int &fd, std::optional<DirectoryScanMetrics> &result)
{
    result.reset();
    m_rootPath = Paths::standardize(root.path());
    const FileURL rootURL = FileURL::fromPath(m_rootPath);
    if (m_excludes && m_predicates.isAnalysisExcludedPath(rootURL))
        return false;
    if (m_options.collectAnalysisObservations)
        m_metrics.analysisObservations.emplace();

    FileManager::ItemStatus rootStatus;
    const bool rootKnown = m_files.statAt(AT_FDCWD, m_rootPath.c_str(), rootStatus) == 0;
    if (m_options.collectModificationDate && rootKnown)
        m_metrics.latestModificationDate = rootStatus.stat.modificationDate();

    if (m_cancellation.isCancelled())
        return false;
    if (m_options.canReadDirectory && !m_options.canReadDirectory(rootURL))
        return false;
    // A linked root is refused where links count as items, and never listed through.
    if (rootKnown && rootStatus.stat.isSymbolicLink()) {
        if (m_options.includeSymbolicLinks)
            return false;
        readFailure(rootURL);
        result = m_metrics;
        return false;
    }

    fd = -1;
    const int error = rootKnown
        ? openVerified(AT_FDCWD, m_rootPath.c_str(), rootStatus.stat.device, rootStatus.stat.inode, fd)
        : m_files.openDirectory(AT_FDCWD, m_rootPath.c_str(), fd);
    if (error != 0) {
        if (m_options.includeSymbolicLinks && isSymbolicLink(AT_FDCWD, m_rootPath.c_str()))
            return false;
        readFailure(rootURL);
        result = m_metrics;
        return false;
    }
    m_rootStat = rootStatus.stat;
    if (!rootKnown) {
        FileManager::ItemStatus opened;
        if (m_files.statAt(fd, "", opened) != 0) {
            m_files.closeDirectory(fd);
            fd = -1;
            readFailure(rootURL);
            result = m_metrics;
            return false;
        }
        m_rootStat = opened.stat;
    }
    m_rootDevice = m_rootStat.device;
    m_listingsMarked = m_files.listingsMarkTheirEnd(fd);
    if (m_rootPath != "/")
        m_path = m_rootPath;
    return true;
}

// A folder is entered only when it is still the one that was examined: a swap between the
// listing and the open must not send the walk elsewhere.
int WalkBase::openVerified(int parentFd, const char *name, uint64_t device, uint64_t inode, int &fd) const
{
    fd = -1;
    if (const int error = m_files.openDirectory(parentFd, name, fd); error != 0)
        return error;
    FileManager::ItemStatus opened;
    int error = m_files.statAt(fd, "", opened);
    if (error == 0 && (opened.stat.device != device || opened.stat.inode != inode))
        error = ESTALE;
    if (error != 0) {
        m_files.closeDirectory(fd);
        fd = -1;
    }
    return error;
}

// Where a walk stopped to go on with threads: the folders above the next one, and the
// folders met and not yet read, by their paths, the next last.
struct WalkHandOff
{
    struct Level
    {
        std::size_t pathLength;
        uint64_t device;
        uint64_t inode;
    };
    struct Folder
    {
        std::string name;
        std::string path;
        uint64_t device;
        uint64_t inode;
        std::size_t depth;
    };
    std::vector<Level> levels;
    std::vector<Folder> pending;
    int64_t listedEntries = 0;
};

class Walk : private WalkBase
{
public:
    // With `handOffAfter`, the walk stops before the next folder once it has listed that many
    // entries, for threads to go on with it.
    Walk(FileManager &fileManager, const DirectoryWalker::Predicates &predicates,
         const DirectoryWalker::Options &options, const CancellationToken &cancellation,
         std::optional<int64_t> handOffAfter = {})
        : WalkBase(fileManager, predicates, options, cancellation), m_handOffAfter(handOffAfter),
          m_batch(fileManager.beginBatch()),
          m_answersPerWait(m_batch ? std::max<std::size_t>(1, m_batch->answersPerWait()) : 1),
          m_turnStart(std::chrono::steady_clock::now())
    {
        if (m_batch) {
            m_slots.resize(kReadAheadFolders + 1);
            for (std::size_t i = m_slots.size(); i-- > 0;)
                m_freeSlots.push_back(int(i));
            m_cells.resize(m_batch->capacity() * kCellsPerRequest);
            for (std::size_t i = m_cells.size(); i-- > 0;)
                m_freeCells.push_back(uint32_t(i));
        }
    }

    ~Walk()
    {
        // Every request answered first: nothing may write into what is freed below.
        m_batch.reset();
        // An open answered but never taken up still holds its handle.
        for (const Slot &slot : m_slots) {
            const bool unclaimed = slot.state == Slot::State::opening || slot.state == Slot::State::abandoned
                || slot.state == Slot::State::verifying;
            if (slot.fd >= 0 && (slot.ownsFd || (unclaimed && slot.error == 0)))
                m_files.closeDirectory(slot.fd);
        }
        for (const Frame &frame : m_frames) {
            if (frame.fd >= 0)
                m_files.closeDirectory(frame.fd);
        }
        for (const WarmFolder &folder : m_warmFolders) {
            if (folder.inUse && folder.fd >= 0 && folder.error == 0)
                m_files.closeDirectory(folder.fd);
        }
        if (m_warmRootFd >= 0)
            m_files.closeDirectory(m_warmRootFd);
    }

    Walk(const Walk &) = delete;
    Walk &operator=(const Walk &) = delete;

    std::optional<DirectoryScanMetrics> run(const FileURL &root);
    // Whether run() stopped to hand the rest over, and what to go on from.
    bool handedOff() const { return m_handedOff; }
    WalkHandOff &handOff() { return m_handOff; }
    WalkBase &state() { return *this; }

private:
    enum class Outcome { proceed, refuse };

    struct Frame
    {
        int fd;
        std::size_t pathLength; // m_path up to this folder
        uint64_t device;
        uint64_t inode;
        uint32_t rank; // its entry's place in its parent's listing
    };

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

    // The warmer: folders ahead of the walk, known by their names below the root and their
    // places in their parents' listings. Nothing it reads is kept: it only brings folders and
    // inodes into the kernel's caches before the walk asks for them.
    struct WarmNode
    {
        int parent; // -1 for the root
        uint32_t rank;
        int refs; // queued or being warmed, and each child node
        std::string name;
    };
    struct WarmFolder
    {
        bool inUse = false;
        bool listOnly = false; // the walk has been there: its sub-folders are what is left
        bool listed = false;
        int node = -1;
        int fd = -1;
        int error = 0;
        int outstanding = 0;
        std::string path;
    };
    enum class WarmPlace { passed, onWalkPath, ahead };

    // One answer to a queued stat.
    struct Cell
    {
        FileManager::ItemStatus status;
        int error = 0;
        bool done = false;
        bool orphan = false; // its entry was passed before the answer came: free it then
    };

    // A folder read ahead (or the one being counted, in a batched walk).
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
        int parentFd = -1;
        int fd = -1;
        bool ownsFd = false;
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
    };

    struct Start
    {
        int ownerPending;
        int ownerSlot;
        uint32_t ownerChild;
        int parentFd;
        const char *name;
        std::size_t nameLength;
        uint64_t device;
        uint64_t inode;
        bool identityKnown;
    };

    Outcome listTopFolder(int slot);
    bool isOwnAncestor(std::size_t parentDepth, uint64_t device, uint64_t inode) const
    {
        for (std::size_t i = 0; i <= parentDepth; ++i) {
            if (m_frames[i].inode == inode && m_frames[i].device == device)
                return true;
        }
        return false;
    }
    bool ensureOpen(std::size_t depth);
    void pushFrame(int fd, uint64_t device, uint64_t inode, uint32_t rank);
    void popFramesAbove(std::size_t depth);
    void closeShallowHandles(std::size_t below);
    void closeFrameHandle(Frame &frame);
    void closeHandle(int fd)
    {
        if (m_batch)
            m_batch->queueCloseDirectory(fd);
        else
            m_files.closeDirectory(fd);
    }

    // Batched walks only.
    enum RequestKind : uint64_t {
        openRequest = 0,
        verifyRequest = 1,
        statRequest = 2,
        warmRequest = 3,
        warmerOpenRequest = 4,
        warmerLookupRequest = 5,
        warmerStatRequest = 6,
    };
    static uint64_t tagOf(RequestKind kind, int slot, uint32_t cell = 0)
    {
        return (uint64_t(kind) << 60) | (uint64_t(slot) << 32) | cell;
    }
    void startWarmer();
    void warmerRefill();
    void warmerAnswer(RequestKind kind, int index);
    void warmerList(WarmFolder &folder);
    void warmerFinish(int index);
    void stopWarmer();
    WarmPlace warmPlaceOf(int node);
    int newWarmNode(int parent, uint32_t rank, std::string_view name);
    void releaseWarmNode(int node);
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
    int adoptCurrent(int fd);
    // Lists on this thread, noting listings that had to wait for the disk.
    int listFolder(int fd, uint64_t device, DirectoryListing &listing)
    {
        if (m_slowListings >= kSlowListingsForColdCache)
            return readListing(fd, device, listing);
        const auto start = std::chrono::steady_clock::now();
        const int error = readListing(fd, device, listing);
        ++m_timedListings;
        // A busy machine makes the odd warm listing slow too: only a good share of slow ones
        // tells a cold cache.
        const auto slow = kSlowListing + kSlowListingPerEntry * listing.size();
        if (std::chrono::steady_clock::now() - start > slow && ++m_slowListings >= kSlowListingsForColdCache
            && m_slowListings * 4 < m_timedListings)
            m_slowListings = kSlowListingsForColdCache - 1;
        else if (m_slowListings == kSlowListingsForColdCache) {
            m_coldCache = true;
            m_batch->expectDiskWaits();
            m_batch->spread();
            m_answersPerWait = std::max<std::size_t>(1, m_batch->answersPerWait());
            m_warmerWanted = true;
        }
        return error;
    }
    void finishCurrent(int slot);
    bool canReadAhead(uint64_t device, uint64_t inode) const;
    bool canReadAhead(const FileStat &opened) const;

    std::vector<Frame> m_frames;
    std::size_t m_openCount = 0;
    // Last in, first out: the names of folders met and not yet read, packed.
    std::vector<PendingFolder> m_pending;
    std::string m_pendingNames;
    std::string m_scratchName;
    DirectoryListing m_listing;
    FileManager::ItemStatus m_status;
    int64_t m_listedEntries = 0;
    const std::optional<int64_t> m_handOffAfter;
    bool m_handedOff = false;
    WalkHandOff m_handOff;
    void stopForHandOff();

    std::unique_ptr<FileManager::Batch> m_batch;
    std::size_t m_answersPerWait;
    // Turns: counting through the batch, or on this thread alone (a batched walk only).
    void takeTurns();
    bool m_plainTurn = false;
    std::size_t m_turnEntries = 0;
    std::chrono::steady_clock::time_point m_turnStart;
    double m_batchCost = -1; // seconds per entry in the last turn of each kind; -1 unknown
    double m_plainCost = -1;
    int m_turnsSinceOther = 0;
    int m_tryOtherEvery = kTryOtherEvery;
    bool m_trialTurn = false;
    bool m_preferPlain = false;
    std::vector<Slot> m_slots;
    std::vector<int> m_freeSlots;
    std::vector<Cell> m_cells;
    std::vector<uint32_t> m_freeCells;
    std::vector<uint64_t> m_answered;
    std::vector<Start> m_starts;
    std::size_t m_inFlight = 0;
    std::size_t m_readAheadEntries = 0;
    int m_slowListings = 0;
    int m_timedListings = 0;
    int m_closingFd = -1;
    int m_current = -1;

    bool m_warmerWanted = false;
    bool m_warmerUnavailable = false;
    int m_warmRootFd = -1;
    std::vector<WarmNode> m_warmNodes;
    std::vector<int> m_freeWarmNodes;
    std::deque<int> m_warmQueue; // nearest in the walk's order last
    std::vector<WarmFolder> m_warmFolders;
    std::vector<int> m_freeWarmFolders;
    std::size_t m_warmFoldersInUse = 0;
    DirectoryListing m_warmListing;
    std::vector<uint32_t> m_warmChain;
    std::vector<int> m_warmChildren;
    // The warmer's lookups and stats answer into these; nobody reads them.
    FileManager::ItemStatus m_warmSink;
    int m_warmSinkError = 0;
};

std::optional<DirectoryScanMetrics> Walk::run(const FileURL &root)
{
    int fd = -1;
    if (std::optional<DirectoryScanMetrics> result; !openRoot(root, fd, result))
        return result;
    const uint64_t device = m_rootStat.device;
    const uint64_t inode = m_rootStat.inode;
    pushFrame(fd, device, inode, 0);
    if (listTopFolder(m_batch ? adoptCurrent(fd) : -1) == Outcome::refuse)
        return std::nullopt;

    while (!m_pending.empty()) {
        if (m_cancellation.isCancelled())
            return std::nullopt;
        if (m_handOffAfter && m_listedEntries >= *m_handOffAfter) {
            stopForHandOff();
            return std::nullopt;
        }
        const PendingFolder next = m_pending.back();
        m_pending.pop_back();
        if (next.slot >= 0) {
            m_slots[next.slot].ownerPending = -1;
            m_current = next.slot;
        }
        popFramesAbove(next.parentDepth);
        const std::size_t parentLength = m_frames[next.parentDepth].pathLength;
        m_path.resize(parentLength);
        m_path += '/';
        m_path.append(m_pendingNames, next.nameOffset, next.nameLength);
        m_pendingNames.resize(next.nameOffset);

        if (m_options.canReadDirectory && !m_options.canReadDirectory(FileURL::fromPath(m_path)))
            return std::nullopt;
        // A bind mount can show a folder inside itself; entering it would never end.
        if (isOwnAncestor(next.parentDepth, next.device, next.inode)) {
            if (next.slot >= 0) {
                m_current = -1;
                abandonSlot(next.slot);
            }
            readFailure(FileURL::fromPath(m_path));
            continue;
        }
        const char *name = m_path.c_str() + parentLength + 1;
        int childFd = -1;
        int slot = -1;
        bool opened = false;
        if (next.slot >= 0) {
            // Read ahead: its handle, checked the same way, and its listing are waiting.
            slot = next.slot;
            while (m_slots[slot].state != Slot::State::ready)
                pump(true);
            // The handle must be the folder the walk examined, whatever was known when it was opened.
            if (m_slots[slot].error == 0
                && (m_slots[slot].openedDevice != next.device || m_slots[slot].openedInode != next.inode)) {
                m_slots[slot].error = ESTALE;
            }
            if (m_slots[slot].error == 0) {
                m_readAheadEntries -= m_slots[slot].heldEntries;
                m_slots[slot].heldEntries = 0;
                childFd = m_slots[slot].fd;
                m_slots[slot].ownsFd = false;
                opened = true;
            } else {
                m_current = -1;
                releaseSlot(slot);
                slot = -1;
            }
        }
        bool parentOpen = true;
        if (!opened) {
            parentOpen = ensureOpen(next.parentDepth);
            opened = parentOpen && openVerified(m_frames[next.parentDepth].fd, name, next.device, next.inode, childFd) == 0;
        }
        if (!opened) {
            // It was a folder when listed; a link may stand there now.
            if (parentOpen && m_options.includeSymbolicLinks && isSymbolicLink(m_frames[next.parentDepth].fd, name))
                return std::nullopt;
            readFailure(FileURL::fromPath(m_path));
            continue;
        }
        pushFrame(childFd, next.device, next.inode, next.rank);
        if (m_batch) {
            takeTurns();
            if (slot < 0 && !m_plainTurn)
                slot = adoptCurrent(childFd);
        }
        if (listTopFolder(slot) == Outcome::refuse)
            return std::nullopt;
    }
    return std::move(m_metrics);
}

void Walk::stopForHandOff()
{
    m_handedOff = true;
    m_handOff.listedEntries = m_listedEntries;
    for (const Frame &frame : m_frames)
        m_handOff.levels.push_back({frame.pathLength, frame.device, frame.inode});
    // Folders read ahead are let go with the walk; the threads read them again.
    for (const PendingFolder &pending : m_pending) {
        std::string name = m_pendingNames.substr(pending.nameOffset, pending.nameLength);
        std::string path = m_path.substr(0, m_frames[pending.parentDepth].pathLength) + '/' + name;
        m_handOff.pending.push_back({std::move(name), std::move(path), pending.device, pending.inode,
                                     pending.parentDepth + 1});
    }
}

Walk::Outcome Walk::listTopFolder(int slotIndex)
{
    const std::size_t depth = m_frames.size() - 1;
    const int fd = m_frames[depth].fd;
    const std::size_t base = m_frames[depth].pathLength;
    Slot *slot = slotIndex >= 0 ? &m_slots[slotIndex] : nullptr;
    const int listError = slot ? slot->listError : readListing(fd, m_frames[depth].device, m_listing);
    const DirectoryListing &listing = slot ? slot->listing : m_listing;
    if (listError != 0) {
        if (slot)
            finishCurrent(slotIndex);
        m_path.resize(base);
        readFailure(FileURL::fromPath(depth == 0 ? m_rootPath : m_path));
        return Outcome::proceed;
    }
    m_turnEntries += listing.size();
    m_listedEntries += int64_t(listing.size());
    if (m_options.entryLimit) {
        if (m_listedEntries > *m_options.entryLimit)
            return Outcome::refuse;
    }

    const bool wantsRegular = m_options.collectAnalysisObservations;
    const bool wantsDate = m_options.collectAnalysisObservations || m_options.collectModificationDate;
    const bool wantsVolume = m_options.collectAnalysisObservations || m_options.includeVolumeIdentifier;
    const bool observes = m_options.collectAnalysisObservations && bool(m_predicates.analysisFileKind);
    std::size_t nextChild = 0; // in slot->children, the first not yet met

    for (std::size_t i = 0, count = listing.size(); i < count; ++i) {
        if (slot) {
            while (slot->consumed < i)
                retireEntry(*slot);
            if (i % kCollectEvery == kCollectEvery - 1)
                pump(false);
        }
        if (m_cancellation.isCancelled())
            return Outcome::refuse;
        const char *name = listing.name(i);
        const std::size_t nameLength = listing.nameLength(i);
        const EntryURL entryURL(m_path, base, name, nameLength);

        if (m_excludes && m_predicates.isAnalysisExcludedPath(entryURL()))
            continue;
        const FileManager::ItemStatus *status = &m_status;
        int error;
        if (slot) {
            const Cell &cell = awaitEntry(slotIndex, i);
            status = &cell.status;
            error = cell.error;
        } else {
            error = m_files.statAt(fd, name, m_status);
        }
        const EntryStep step = admitEntry(error, *status, entryURL, wantsRegular, wantsDate, wantsVolume);
        if (step == EntryStep::refuse)
            return Outcome::refuse;
        if (step == EntryStep::next)
            continue;
        const FileStat &stat = status->stat;
        if (stat.isDirectory()) {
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
            continue;
        }

        measureFile(*status, entryURL, observes);
    }
    if (slot)
        finishCurrent(slotIndex);
    return Outcome::proceed;
}

bool Walk::ensureOpen(std::size_t depth)
{
    if (m_frames[depth].fd >= 0)
        return true;
    std::size_t first = depth;
    while (first > 0 && m_frames[first - 1].fd < 0)
        --first;
    for (std::size_t j = first; j <= depth; ++j) {
        Frame &frame = m_frames[j];
        int parentFd = AT_FDCWD;
        const char *name = m_rootPath.c_str();
        if (j > 0) {
            const std::size_t parentLength = m_frames[j - 1].pathLength;
            m_scratchName.assign(m_path, parentLength + 1, frame.pathLength - parentLength - 1);
            parentFd = m_frames[j - 1].fd;
            name = m_scratchName.c_str();
        }
        if (openVerified(parentFd, name, frame.device, frame.inode, frame.fd) != 0)
            return false;
        ++m_openCount;
        closeShallowHandles(j);
    }
    return true;
}

void Walk::pushFrame(int fd, uint64_t device, uint64_t inode, uint32_t rank)
{
    m_frames.push_back({fd, m_path.size(), device, inode, rank});
    ++m_openCount;
    closeShallowHandles(m_frames.size() - 1);
}

void Walk::popFramesAbove(std::size_t depth)
{
    while (m_frames.size() > depth + 1) {
        if (m_frames.back().fd >= 0)
            closeFrameHandle(m_frames.back());
        m_frames.pop_back();
    }
}

void Walk::closeShallowHandles(std::size_t below)
{
    for (std::size_t i = 0; m_openCount > kMaxOpenLevels && i < below; ++i) {
        if (m_frames[i].fd >= 0)
            closeFrameHandle(m_frames[i]);
    }
}

// An open queued in a folder names it by its handle number: the number must not be reused
// before the kernel has taken it.
void Walk::closeFrameHandle(Frame &frame)
{
    if (m_batch) {
        auto opensInside = [&] {
            for (const Slot &slot : m_slots) {
                if (slot.state == Slot::State::opening && slot.parentFd == frame.fd)
                    return true;
            }
            return false;
        };
        m_closingFd = frame.fd;
        while (opensInside())
            pump(true);
        m_closingFd = -1;
    }
    closeHandle(frame.fd);
    frame.fd = -1;
    --m_openCount;
}

void Walk::takeTurns()
{
    if (m_turnEntries < kTurnEntries)
        return;
    const auto now = std::chrono::steady_clock::now();
    const double cost = std::chrono::duration<double>(now - m_turnStart).count() / double(m_turnEntries);
    // One turn's time says little on a busy machine: each kind keeps the mean of its last
    // turns, and the batch has to be clearly faster to be kept, since it is the one that
    // suffers most from a crowded processor.
    double &kept = m_plainTurn ? m_plainCost : m_batchCost;
    kept = kept < 0 ? cost : (kept + cost) / 2;
    m_turnEntries = 0;
    m_turnStart = now;
    bool plain;
    if (m_plainCost < 0)
        plain = true;
    else if (m_batchCost < 0)
        plain = false;
    else
        plain = m_batchCost > m_plainCost * kBatchMargin;
    // Each trial the other way loses puts off the next one: on a tree that keeps its shape
    // the walk spends ever fewer turns the slower way.
    if (m_trialTurn)
        m_tryOtherEvery = plain == m_preferPlain ? std::min(m_tryOtherEvery * 2, kTryOtherAtMost) : kTryOtherEvery;
    m_trialTurn = false;
    m_preferPlain = plain;
    if (++m_turnsSinceOther >= m_tryOtherEvery) {
        plain = !plain;
        m_turnsSinceOther = 0;
        m_trialTurn = true;
    }
    // The warmer goes on only while the walk collects answers.
    if (m_warmRootFd >= 0)
        plain = false;
    // The plain loop must not be held to one processor another program may be busy on, nor
    // a walk that waits for the disk: only a batch turn after a turn without a slow listing
    // is.
    if (plain || m_slowListings > 0)
        m_batch->spread();
    else
        m_batch->pack();
    m_answersPerWait = std::max<std::size_t>(1, m_batch->answersPerWait());
    m_plainTurn = plain;
}

int Walk::adoptCurrent(int fd)
{
    const int index = takeSlot();
    Slot &slot = m_slots[index];
    slot.state = Slot::State::ready;
    slot.fd = fd;
    slot.ownsFd = false;
    slot.listError = listFolder(fd, m_frames.back().device, slot.listing);
    if (slot.listError == 0)
        revealByType(slot);
    m_current = index;
    return index;
}

void Walk::finishCurrent(int index)
{
    Slot &slot = m_slots[index];
    while (slot.consumed < slot.listing.size())
        retireEntry(slot);
    // Stats of passed entries still out name this folder's handle, which the walk may close next.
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

int Walk::takeSlot()
{
    const int index = m_freeSlots.back();
    m_freeSlots.pop_back();
    Slot &slot = m_slots[index];
    slot.state = Slot::State::opening;
    slot.fd = -1;
    slot.ownsFd = false;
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

void Walk::releaseSlot(int index)
{
    Slot &slot = m_slots[index];
    m_readAheadEntries -= slot.heldEntries;
    slot.heldEntries = 0;
    for (const uint32_t cell : slot.cells)
        m_freeCells.push_back(cell);
    slot.cells.clear();
    if (slot.ownsFd && slot.fd >= 0)
        closeHandle(slot.fd);
    slot.fd = -1;
    slot.ownsFd = false;
    slot.state = Slot::State::free;
    slot.listing.release();
    m_freeSlots.push_back(index);
}

// Read ahead for nothing: dropped once the kernel has answered all it was asked.
void Walk::abandonSlot(int index)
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

void Walk::retireEntry(Slot &slot)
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

const Walk::Cell &Walk::awaitEntry(int index, std::size_t entry)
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

void Walk::pump(bool wait)
{
    if (m_warmerWanted)
        startWarmer();
    if (m_warmRootFd >= 0)
        warmerRefill();
    refill();
    m_answered.clear();
    // A wait lasts until the batch's share of answers has come, or all that are out.
    m_batch->collect(m_answered, wait ? std::min(m_inFlight, m_answersPerWait) : 0);
    for (const uint64_t tag : m_answered)
        answer(tag);
    refill();
}

void Walk::answer(uint64_t tag)
{
    --m_inFlight;
    const auto kind = RequestKind(tag >> 60);
    const int index = int((tag >> 32) & 0x0fffffff);
    if (kind >= warmerOpenRequest) {
        warmerAnswer(kind, index);
        return;
    }
    Slot &slot = m_slots[index];
    --slot.outstanding;
    if (kind == statRequest) {
        Cell &cell = m_cells[uint32_t(tag)];
        cell.done = true;
        if (cell.orphan)
            m_freeCells.push_back(uint32_t(tag));
    } else if (kind == openRequest) {
        if (slot.error == 0)
            slot.ownsFd = true;
        if (slot.state == Slot::State::opening) {
            if (slot.error == 0) {
                // Checked as the walk checks a folder it opens itself.
                slot.state = Slot::State::verifying;
                ++slot.outstanding;
                ++m_inFlight;
                m_batch->queueStatAt(slot.fd, "", &slot.opened, &slot.openedError, tagOf(verifyRequest, index));
            } else {
                slot.state = Slot::State::ready;
                slot.revealed = true;
            }
        }
    } else if (kind == verifyRequest && slot.state == Slot::State::verifying) {
        int error = slot.openedError;
        slot.openedDevice = slot.opened.stat.device;
        slot.openedInode = slot.opened.stat.inode;
        if (error == 0 && slot.identityKnown && (slot.openedDevice != slot.device || slot.openedInode != slot.inode))
            error = ESTALE;
        else if (error == 0 && !slot.identityKnown && !canReadAhead(slot.opened.stat))
            error = EXDEV; // not listed ahead: the walk decides for itself when it gets there
        if (error != 0) {
            closeHandle(slot.fd);
            slot.fd = -1;
            slot.ownsFd = false;
            slot.error = error;
            slot.state = Slot::State::ready;
            slot.revealed = true;
        } else if (m_slowListings >= kSlowListingsForColdCache) {
            // A cold cache: looking up a name that is not there reads the folder's blocks on a
            // kernel worker, alongside many others, so that listing it here no longer waits
            // for the disk. What the lookup answers does not matter.
            slot.state = Slot::State::warming;
            ++slot.outstanding;
            ++m_inFlight;
            m_batch->queueStatAt(slot.fd, kAbsentName, &slot.opened, &slot.openedError, tagOf(warmRequest, index));
        } else {
            listAhead(slot);
        }
    } else if (kind == warmRequest && slot.state == Slot::State::warming) {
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

void Walk::listAhead(Slot &slot)
{
    slot.listError = listFolder(slot.fd, slot.openedDevice, slot.listing);
    const std::size_t entries = slot.listing.size();
    if (slot.listError == 0 && m_readAheadEntries + entries > kReadAheadEntries) {
        // Too large to hold ahead: the walk lists it again when it gets there.
        closeHandle(slot.fd);
        slot.fd = -1;
        slot.ownsFd = false;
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
void Walk::revealByType(Slot &slot)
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

void Walk::reveal(Slot &slot)
{
    slot.revealed = true;
    for (std::size_t i = 0; i < slot.cells.size(); ++i) {
        const Cell &cell = m_cells[slot.cells[i]];
        if (cell.error == 0 && cell.status.stat.isDirectory())
            slot.children.push_back({uint32_t(i), cell.status.stat.device, cell.status.stat.inode, -1, true});
    }
}

bool Walk::queueStats(int index, bool readAhead)
{
    Slot &slot = m_slots[index];
    if (slot.state != Slot::State::ready || slot.fd < 0 || slot.listError != 0)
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
        m_batch->queueStatAt(slot.fd, slot.listing.name(slot.queued), &m_cells[cell].status, &m_cells[cell].error,
                             tagOf(statRequest, index, cell));
        ++slot.queued;
    }
    return true;
}

bool Walk::canReadAhead(uint64_t device, uint64_t inode) const
{
    // Never onto another file system ahead of the caller's leave, nor into a loop.
    return device == m_rootDevice && !isOwnAncestor(m_frames.size() - 1, device, inode);
}

bool Walk::canReadAhead(const FileStat &opened) const
{
    return opened.isOnSameMount(m_rootStat) && canReadAhead(opened.device, opened.inode);
}

// Reads ahead the folders the walk will reach next, in the order it will reach them: the
// sub-folders of the current folder not yet met (last first, as they will be pushed), then the
// pending folders from the top, each followed by its own sub-folders once they are known.
void Walk::refill()
{
    if (m_current >= 0)
        queueStats(m_current, false);
    if (m_plainTurn)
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
            else if (current.fd != m_closingFd && (!child.identityKnown || canReadAhead(child.device, child.inode)))
                m_starts.push_back({-1, m_current, uint32_t(c), current.fd, current.listing.name(child.entry),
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
        const int parentFd = m_frames[pending.parentDepth].fd;
        if (parentFd >= 0 && parentFd != m_closingFd && canReadAhead(pending.device, pending.inode))
            m_starts.push_back({int(k), -1, 0, parentFd, m_pendingNames.data() + pending.nameOffset, pending.nameLength,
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

void Walk::visit(int index, std::size_t &budget, bool &stop)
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
        else if (slot.fd >= 0 && slot.fd != m_closingFd
                 && (!child.identityKnown || canReadAhead(child.device, child.inode)))
            m_starts.push_back({-1, index, uint32_t(c), slot.fd, slot.listing.name(child.entry),
                                slot.listing.nameLength(child.entry), child.device, child.inode, child.identityKnown});
    }
}

bool Walk::startSlot(const Start &start)
{
    if (m_inFlight >= m_batch->capacity())
        return false;
    // One slot stays free for the folder the walk enters next, when it was not read ahead.
    // A folder read ahead keeps its slot until the walk reaches it, so that every entry is
    // examined once and every folder opened once, as in the plain loop.
    // While warming, the warmer's handles are kept out of the read-ahead's.
    const std::size_t warmerHandles = m_warmRootFd >= 0 ? kWarmFolders + 1 - m_warmFoldersInUse : 0;
    if (m_freeSlots.size() <= (m_current >= 0 ? 0u : 1u) + warmerHandles)
        return false;
    const int index = takeSlot();
    Slot &slot = m_slots[index];
    slot.name.assign(start.name, start.nameLength);
    slot.parentFd = start.parentFd;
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
    m_batch->queueOpenDirectory(slot.parentFd, slot.name.c_str(), &slot.fd, &slot.error, tagOf(openRequest, index));
    return true;
}


void Walk::startWarmer()
{
    m_warmerWanted = false;
    if (m_warmerUnavailable || m_warmRootFd >= 0 || m_freeSlots.size() < 3)
        return;
    // Its own handle on the root: the walk closes the handles of shallow levels in deep trees.
    if (openVerified(AT_FDCWD, m_rootPath.c_str(), m_rootStat.device, m_rootStat.inode, m_warmRootFd) != 0) {
        m_warmRootFd = -1;
        return;
    }
    if (m_warmFolders.empty()) {
        m_warmFolders.resize(kWarmFolders);
        for (std::size_t i = kWarmFolders; i-- > 0;)
            m_freeWarmFolders.push_back(int(i));
    }
    m_warmQueue.push_back(newWarmNode(-1, 0, {}));
}

int Walk::newWarmNode(int parent, uint32_t rank, std::string_view name)
{
    int index;
    if (m_freeWarmNodes.empty()) {
        index = int(m_warmNodes.size());
        m_warmNodes.emplace_back();
    } else {
        index = m_freeWarmNodes.back();
        m_freeWarmNodes.pop_back();
    }
    WarmNode &node = m_warmNodes[index];
    node.parent = parent;
    node.rank = rank;
    node.refs = 1;
    node.name.assign(name);
    if (parent >= 0)
        ++m_warmNodes[parent].refs;
    return index;
}

void Walk::releaseWarmNode(int node)
{
    while (node >= 0 && --m_warmNodes[node].refs == 0) {
        m_freeWarmNodes.push_back(node);
        node = m_warmNodes[node].parent;
    }
}

// Where a folder the warmer knows stands against the walk: the walk takes sub-folders last
// listed first, so between two places in one listing the later one comes first.
Walk::WarmPlace Walk::warmPlaceOf(int node)
{
    m_warmChain.clear();
    for (int n = node; m_warmNodes[n].parent >= 0; n = m_warmNodes[n].parent)
        m_warmChain.push_back(m_warmNodes[n].rank);
    const std::size_t walkDepth = m_frames.size() - 1;
    for (std::size_t j = 0; j < m_warmChain.size() && j < walkDepth; ++j) {
        const uint32_t rank = m_warmChain[m_warmChain.size() - 1 - j];
        const uint32_t walked = m_frames[j + 1].rank;
        if (rank != walked)
            return rank > walked ? WarmPlace::passed : WarmPlace::ahead;
    }
    return m_warmChain.size() <= walkDepth ? WarmPlace::onWalkPath : WarmPlace::ahead;
}

// Everything ahead is warm: the walk goes on as on a warm cache, and starts warming again from
// the root, past what it has walked, should its listings turn slow again.
void Walk::stopWarmer()
{
    closeHandle(m_warmRootFd);
    m_warmRootFd = -1;
    m_slowListings = 0;
    m_timedListings = 0;
    m_coldCache = false;
}

void Walk::warmerRefill()
{
    const std::size_t capacity = m_batch->capacity();
    while (!m_warmQueue.empty() && !m_freeWarmFolders.empty() && m_inFlight + 1 < capacity
           && m_warmFoldersInUse + 2 < m_freeSlots.size()) {
        const int node = m_warmQueue.back();
        m_warmQueue.pop_back();
        const WarmPlace place = warmPlaceOf(node);
        if (place == WarmPlace::passed) {
            releaseWarmNode(node);
            continue;
        }
        const int index = m_freeWarmFolders.back();
        m_freeWarmFolders.pop_back();
        ++m_warmFoldersInUse;
        WarmFolder &folder = m_warmFolders[index];
        folder.inUse = true;
        folder.listOnly = place == WarmPlace::onWalkPath;
        folder.listed = false;
        folder.node = node;
        folder.fd = -1;
        folder.error = 0;
        folder.outstanding = 1;
        m_warmChildren.clear();
        for (int n = node; m_warmNodes[n].parent >= 0; n = m_warmNodes[n].parent)
            m_warmChildren.push_back(n);
        folder.path.clear();
        for (std::size_t k = m_warmChildren.size(); k-- > 0;) {
            if (!folder.path.empty())
                folder.path += '/';
            folder.path += m_warmNodes[m_warmChildren[k]].name;
        }
        if (folder.path.empty())
            folder.path.push_back('.');
        ++m_inFlight;
        if (!m_batch->queueOpenBeneath(m_warmRootFd, folder.path.c_str(), &folder.fd, &folder.error,
                                       tagOf(warmerOpenRequest, index))) {
            // This batch cannot: the walk goes on without warming.
            --m_inFlight;
            folder.outstanding = 0;
            folder.listed = true;
            m_warmerUnavailable = true;
            for (const int queued : m_warmQueue)
                releaseWarmNode(queued);
            m_warmQueue.clear();
            warmerFinish(index);
            return;
        }
    }
}

void Walk::warmerAnswer(RequestKind kind, int index)
{
    WarmFolder &folder = m_warmFolders[index];
    --folder.outstanding;
    if (kind == warmerOpenRequest) {
        if (folder.error != 0) {
            folder.fd = -1;
            folder.listed = true;
        } else if (folder.listOnly) {
            warmerList(folder);
        } else {
            ++folder.outstanding;
            ++m_inFlight;
            m_batch->queueStatAt(folder.fd, kAbsentName, &m_warmSink, &m_warmSinkError,
                                 tagOf(warmerLookupRequest, index));
        }
    } else if (kind == warmerLookupRequest) {
        warmerList(folder);
    }
    if (folder.listed && folder.outstanding == 0)
        warmerFinish(index);
}

// Lists a folder its lookup brought in, asks for one inode in each block of the inode table
// its entries use, and queues its sub-folders, nearest last as the walk takes them.
void Walk::warmerList(WarmFolder &folder)
{
    folder.listed = true;
    if (readListing(folder.fd, m_rootStat.device, m_warmListing) != 0)
        return;
    const int index = int(&folder - m_warmFolders.data());
    const std::size_t capacity = m_batch->capacity();
    uint32_t lastBlock = ~uint32_t(0);
    m_warmChildren.clear();
    for (std::size_t i = 0, count = m_warmListing.size(); i < count; ++i) {
        const unsigned char type = m_warmListing.type(i);
        if (type == DT_DIR) {
            m_warmChildren.push_back(newWarmNode(folder.node, uint32_t(i), m_warmListing.nameView(i)));
            continue;
        }
        const uint32_t block = (m_warmListing.inodeLowBits(i) - 1) / kInodesPerBlock;
        if (folder.listOnly || block == lastBlock || m_inFlight + kCurrentFolderReserve >= capacity)
            continue;
        lastBlock = block;
        ++folder.outstanding;
        ++m_inFlight;
        m_batch->queueStatAt(folder.fd, m_warmListing.name(i), &m_warmSink, &m_warmSinkError,
                             tagOf(warmerStatRequest, index));
    }
    for (const int child : m_warmChildren)
        m_warmQueue.push_back(child);
    while (m_warmQueue.size() > kWarmQueued) {
        releaseWarmNode(m_warmQueue.front());
        m_warmQueue.pop_front();
    }
}

void Walk::warmerFinish(int index)
{
    WarmFolder &folder = m_warmFolders[index];
    if (folder.fd >= 0)
        closeHandle(folder.fd);
    folder.fd = -1;
    folder.inUse = false;
    releaseWarmNode(folder.node);
    folder.node = -1;
    --m_warmFoldersInUse;
    m_freeWarmFolders.push_back(index);
    if (m_warmFoldersInUse == 0 && m_warmQueue.empty())
        stopWarmer();
}

// ---- Reading ahead on threads ----
// Where the walk may use more than one processor, folders are opened, listed and their first
// entries stat'ed ahead on a few threads, nearest first in the walk's order; the walk still
// takes each folder up itself, in its own order, and makes every callback on its own thread.

// Folders read ahead and not yet taken up by the walk, at most.
constexpr int kThreadFoldersAhead = 128;
// A folder with more entries is read by the walk itself: a few of those held ahead would
// outgrow the walk's memory.
constexpr std::size_t kThreadListingAtMost = 256;
// Entries stat'ed ahead per folder; the walk stats the rest itself.
constexpr std::size_t kThreadStatsAtMost = 128;
// Beyond this many open handles, folders met are named by their paths instead of kept open.
constexpr int kThreadHeldHandles = 192;

class HeldFolder
{
public:
    HeldFolder(FileManager &files, int fd, std::atomic<int> &count) : m_files(files), m_fd(fd), m_count(count)
    {
        m_count.fetch_add(1, std::memory_order_relaxed);
    }
    ~HeldFolder()
    {
        m_files.closeDirectory(m_fd);
        m_count.fetch_sub(1, std::memory_order_relaxed);
    }
    HeldFolder(const HeldFolder &) = delete;
    HeldFolder &operator=(const HeldFolder &) = delete;
    int fd() const { return m_fd; }

private:
    FileManager &m_files;
    const int m_fd;
    std::atomic<int> &m_count;
};

struct AheadFolder final : FolderReadAhead::Folder
{
    // Set when the folder is met, never changed after.
    std::string name;
    std::shared_ptr<HeldFolder> parent; // null: opened by `path`
    std::string path;
    uint64_t device = 0;
    uint64_t inode = 0;
    uint32_t rank = 0; // its entry in its parent's listing
    std::size_t depth = 0;

    // What reading found: no handle when it was not opened (the walk then opens it itself),
    // not listed when it was left to the walk.
    std::shared_ptr<HeldFolder> handle;
    bool listed = false;
    int listError = 0;
    DirectoryListing listing;
    struct Answer
    {
        FileManager::ItemStatus status;
        int error = 0;
    };
    std::vector<Answer> answers;                        // of the first entries
    std::vector<std::shared_ptr<AheadFolder>> subfolders; // by rank, met among those
};

class ThreadedWalk : private WalkBase
{
public:
    ThreadedWalk(FileManager &fileManager, const DirectoryWalker::Predicates &predicates,
                 const DirectoryWalker::Options &options, const CancellationToken &cancellation, std::size_t threads)
        : WalkBase(fileManager, predicates, options, cancellation), m_threads(threads)
    {
    }
    ThreadedWalk(const ThreadedWalk &) = delete;
    ThreadedWalk &operator=(const ThreadedWalk &) = delete;

    // Goes on with a walk that stopped for threads to take over: first what it counted and
    // remembered, then, once it has let go of its handles, from where it stopped.
    void takeOverFrom(WalkBase &stopped) { takeOver(stopped); }
    std::optional<DirectoryScanMetrics> resume(const WalkHandOff &handOff);

private:
    enum class Outcome { proceed, refuse };
    struct Level
    {
        std::size_t pathLength;
        uint64_t device;
        uint64_t inode;
    };

    class Reader final : public FolderReadAhead::Reader
    {
    public:
        Reader(ThreadedWalk &walk, bool ahead) : m_walk(walk), m_ahead(ahead) {}
        // The walk's own reader leaves everything to the walk, which reads as the plain loop does.
        void read(FolderReadAhead::Folder &folder, std::vector<std::shared_ptr<FolderReadAhead::Folder>> &ahead) override
        {
            if (!m_ahead)
                return;
            if (!m_waitsForTheDisk && m_walk.m_cold.load(std::memory_order_relaxed)) {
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

    // A thread that took the batch class from the walk's waits, once the disk answers, until
    // another program's time slice ends: on a busy machine, for every folder.
    void leaveBatchClass() const
    {
        sched_param param{};
        if (m_ordinaryClass && sched_getscheduler(0) == SCHED_BATCH)
            sched_setscheduler(0, SCHED_OTHER, &param);
    }
    void turnCold()
    {
        m_cold.store(true, std::memory_order_relaxed);
        if (m_batch)
            m_batch->expectDiskWaits();
    }
    // On any thread of the walk: counts listings that had to wait for the disk.
    void timeListing(std::chrono::steady_clock::time_point start, std::size_t entries)
    {
        const bool slow = std::chrono::steady_clock::now() - start > kSlowListing + kSlowListingPerEntry * entries;
        m_timedListings.fetch_add(1, std::memory_order_relaxed);
        if (slow)
            m_slowListings.fetch_add(1, std::memory_order_relaxed);
    }
    // On the walk's thread. As on the single-threaded walk, a busy machine makes the odd warm
    // listing slow too: only a good share of slow ones tells a cold cache.
    bool listingsWaitForTheDisk() const
    {
        const int slow = m_slowListings.load(std::memory_order_relaxed);
        return slow >= kSlowListingsForColdCache && slow * 4 >= m_timedListings.load(std::memory_order_relaxed);
    }

    // On a reading thread.
    void readAhead(AheadFolder &folder, std::vector<std::shared_ptr<FolderReadAhead::Folder>> &ahead);

    Outcome list(AheadFolder &folder);
    bool isOwnAncestor(std::size_t parentDepth, uint64_t device, uint64_t inode) const
    {
        for (std::size_t i = 0; i <= parentDepth; ++i) {
            if (m_levels[i].inode == inode && m_levels[i].device == device)
                return true;
        }
        return false;
    }
    std::shared_ptr<AheadFolder> subfolderOf(const AheadFolder &folder, uint32_t rank, const FileStat &stat,
                                             const char *name, std::size_t nameLength) const
    {
        auto subfolder = std::make_shared<AheadFolder>();
        subfolder->name.assign(name, nameLength);
        subfolder->device = stat.device;
        subfolder->inode = stat.inode;
        subfolder->rank = rank;
        subfolder->depth = folder.depth + 1;
        // The walk takes sub-folders last listed first.
        subfolder->order.reserve(folder.order.size() + 1);
        subfolder->order.assign(folder.order.begin(), folder.order.end());
        subfolder->order.push_back(~rank);
        return subfolder;
    }

    const std::size_t m_threads;
    // Held for the walk, as on every ring walk: the walk's thread runs in the batch class, and
    // so it does not preempt the threads reading for it at each folder they hand over.
    std::unique_ptr<FileManager::Batch> m_batch;

    std::vector<Level> m_levels;
    FileManager::ItemStatus m_status;
    int64_t m_listedEntries = 0;
    std::atomic<int> m_openHandles = 0;
    bool m_ordinaryClass = false; // the walk's thread, before the walk
    std::atomic<int> m_timedListings = 0;
    std::atomic<int> m_slowListings = 0;
    std::atomic<bool> m_cold = false;
    std::vector<std::shared_ptr<FolderReadAhead::Folder>> m_found;
    // Declared before every folder record: a record read ahead reports to it when it ends.
    std::unique_ptr<FolderReadAhead> m_ahead;
    std::vector<std::shared_ptr<AheadFolder>> m_pending;
};

void ThreadedWalk::readAhead(AheadFolder &folder, std::vector<std::shared_ptr<FolderReadAhead::Folder>> &ahead)
{
    int fd = -1;
    // Only the parent's handle, never a path: a path is opened by the walk itself.
    if (!folder.parent || openVerified(folder.parent->fd(), folder.name.c_str(), folder.device, folder.inode, fd) != 0)
        return;
    auto handle = std::make_shared<HeldFolder>(m_files, fd, m_openHandles);
    const auto start = std::chrono::steady_clock::now();
    folder.listError = readListing(fd, folder.device, folder.listing);
    if (!m_cold.load(std::memory_order_relaxed))
        timeListing(start, folder.listing.size());
    if (folder.listError == 0 && folder.listing.size() > kThreadListingAtMost) {
        // Its memory too: it would wait, unused, until the walk reaches the folder.
        folder.listing = DirectoryListing();
        return;
    }
    folder.handle = std::move(handle);
    folder.listed = true;
    if (folder.listError != 0)
        return;
    const std::size_t count = std::min(folder.listing.size(), kThreadStatsAtMost);
    folder.answers.resize(count);
    const bool mayHold = m_openHandles.load(std::memory_order_relaxed) <= kThreadHeldHandles;
    for (std::size_t i = 0; i < count; ++i) {
        AheadFolder::Answer &answer = folder.answers[i];
        answer.error = m_files.statAt(fd, folder.listing.name(i), answer.status);
        const FileStat &stat = answer.status.stat;
        if (answer.error != 0 || !mayHold || !stat.isDirectory() || stat.isSymbolicLink() || !stat.isOnSameMount(m_rootStat))
            continue;
        auto subfolder = subfolderOf(folder, uint32_t(i), stat, folder.listing.name(i), folder.listing.nameLength(i));
        subfolder->parent = folder.handle;
        ahead.push_back(subfolder);
        folder.subfolders.push_back(std::move(subfolder));
    }
}

std::optional<DirectoryScanMetrics> ThreadedWalk::resume(const WalkHandOff &handOff)
{
    m_listedEntries = handOff.listedEntries;
    for (const WalkHandOff::Level &level : handOff.levels)
        m_levels.push_back({level.pathLength, level.device, level.inode});
    // Opened by their paths, by the walk itself; what they hold is read ahead.
    for (std::size_t k = 0; k < handOff.pending.size(); ++k) {
        const WalkHandOff::Folder &pending = handOff.pending[k];
        auto folder = std::make_shared<AheadFolder>();
        folder->name = pending.name;
        folder->path = pending.path;
        folder->device = pending.device;
        folder->inode = pending.inode;
        folder->depth = pending.depth;
        // The walk takes the last first.
        folder->order = {~uint32_t(k)};
        m_pending.push_back(std::move(folder));
    }
    m_ordinaryClass = sched_getscheduler(0) == SCHED_OTHER;
    m_batch = m_files.beginBatch();
    if (m_coldCache)
        turnCold();
    m_ahead = std::make_unique<FolderReadAhead>(m_threads, kThreadFoldersAhead,
                                                [this] { return std::make_unique<Reader>(*this, true); });
    Reader reader(*this, false);

    while (!m_pending.empty()) {
        if (m_cancellation.isCancelled())
            return std::nullopt;
        const std::shared_ptr<AheadFolder> next = std::move(m_pending.back());
        m_pending.pop_back();
        const std::size_t parentDepth = next->depth - 1;
        m_levels.resize(parentDepth + 1);
        m_path.resize(m_levels[parentDepth].pathLength);
        m_path += '/';
        m_path += next->name;

        if (m_options.canReadDirectory && !m_options.canReadDirectory(FileURL::fromPath(m_path)))
            return std::nullopt;
        // A bind mount can show a folder inside itself; entering it would never end.
        if (isOwnAncestor(parentDepth, next->device, next->inode)) {
            readFailure(FileURL::fromPath(m_path));
            continue;
        }
        if (!m_cold.load(std::memory_order_relaxed) && listingsWaitForTheDisk())
            turnCold();
        m_ahead->take(*next, reader);
        if (!next->handle) {
            const int parentFd = next->parent ? next->parent->fd() : AT_FDCWD;
            const char *name = next->parent ? next->name.c_str() : next->path.c_str();
            int childFd = -1;
            if (openVerified(parentFd, name, next->device, next->inode, childFd) != 0) {
                // It was a folder when listed; a link may stand there now.
                if (m_options.includeSymbolicLinks && isSymbolicLink(parentFd, name))
                    return std::nullopt;
                readFailure(FileURL::fromPath(m_path));
                continue;
            }
            next->handle = std::make_shared<HeldFolder>(m_files, childFd, m_openHandles);
        }
        next->parent.reset();
        if (!next->listed) {
            // Timed as the reading threads time theirs: on a quiet machine the walk reaches
            // most folders before any thread has begun them, and lists them itself.
            const auto start = std::chrono::steady_clock::now();
            next->listError = readListing(next->handle->fd(), next->device, next->listing);
            if (!m_cold.load(std::memory_order_relaxed))
                timeListing(start, next->listing.size());
            next->listed = true;
        }
        m_levels.push_back({m_path.size(), next->device, next->inode});
        if (list(*next) == Outcome::refuse)
            return std::nullopt;
    }
    return std::move(m_metrics);
}

ThreadedWalk::Outcome ThreadedWalk::list(AheadFolder &folder)
{
    const std::size_t depth = m_levels.size() - 1;
    const std::size_t base = m_levels[depth].pathLength;
    const DirectoryListing &listing = folder.listing;
    if (folder.listError != 0) {
        m_path.resize(base);
        readFailure(FileURL::fromPath(depth == 0 ? m_rootPath : m_path));
        return Outcome::proceed;
    }
    if (m_options.entryLimit && m_listedEntries + int64_t(listing.size()) > *m_options.entryLimit)
        return Outcome::refuse;
    m_listedEntries += int64_t(listing.size());

    const int fd = folder.handle->fd();
    const bool wantsRegular = m_options.collectAnalysisObservations;
    const bool wantsDate = m_options.collectAnalysisObservations || m_options.collectModificationDate;
    const bool wantsVolume = m_options.collectAnalysisObservations || m_options.includeVolumeIdentifier;
    const bool observes = m_options.collectAnalysisObservations && bool(m_predicates.analysisFileKind);
    const bool mayHold = m_openHandles.load(std::memory_order_relaxed) <= kThreadHeldHandles;
    std::size_t nextChild = 0; // in folder.subfolders, the first not yet met

    for (std::size_t i = 0, count = listing.size(); i < count; ++i) {
        if (m_cancellation.isCancelled())
            return Outcome::refuse;
        const char *name = listing.name(i);
        const std::size_t nameLength = listing.nameLength(i);
        const EntryURL entryURL(m_path, base, name, nameLength);

        if (m_excludes && m_predicates.isAnalysisExcludedPath(entryURL()))
            continue;
        const FileManager::ItemStatus *status = &m_status;
        int error;
        if (i < folder.answers.size()) {
            status = &folder.answers[i].status;
            error = folder.answers[i].error;
        } else {
            error = m_files.statAt(fd, name, m_status);
        }
        const EntryStep step = admitEntry(error, *status, entryURL, wantsRegular, wantsDate, wantsVolume);
        if (step == EntryStep::refuse)
            return Outcome::refuse;
        if (step == EntryStep::next)
            continue;
        const FileStat &stat = status->stat;
        if (stat.isDirectory()) {
            while (nextChild < folder.subfolders.size() && folder.subfolders[nextChild]->rank < i)
                ++nextChild;
            std::shared_ptr<AheadFolder> subfolder;
            if (nextChild < folder.subfolders.size() && folder.subfolders[nextChild]->rank == i) {
                subfolder = std::move(folder.subfolders[nextChild++]);
            } else {
                subfolder = subfolderOf(folder, uint32_t(i), stat, name, nameLength);
                if (mayHold) {
                    subfolder->parent = folder.handle;
                } else {
                    m_path.resize(base);
                    m_path += '/';
                    m_path.append(name, nameLength);
                    subfolder->path = m_path;
                }
                m_found.push_back(subfolder);
            }
            m_pending.push_back(std::move(subfolder));
            continue;
        }

        measureFile(*status, entryURL, observes);
    }
    folder.listing.release();
    folder.answers.clear();
    folder.subfolders.clear();
    m_ahead->offer(m_found);
    m_found.clear();
    return Outcome::proceed;
}


} // namespace

std::optional<int64_t> DirectoryWalker::EntryValues::fileSize() const
{
    return m_status.hasSize ? std::optional<int64_t>(m_status.stat.size) : std::nullopt;
}

std::optional<int64_t> DirectoryWalker::EntryValues::fileAllocatedSize() const
{
    return m_status.hasAllocatedSize ? std::optional<int64_t>(m_status.stat.allocatedBytes()) : std::nullopt;
}

std::optional<FileIdentity> DirectoryWalker::EntryValues::fileResourceIdentifier() const
{
    return identityOf(m_status.stat);
}

std::optional<bool> DirectoryWalker::EntryValues::isRegularFile() const
{
    return m_hasRegularFile ? std::optional<bool>(m_status.stat.isRegularFile()) : std::nullopt;
}

std::optional<double> DirectoryWalker::EntryValues::contentModificationDate() const
{
    return m_hasModificationDate ? std::optional<double>(m_status.stat.modificationDate()) : std::nullopt;
}

std::optional<uint64_t> DirectoryWalker::EntryValues::volumeIdentifier() const
{
    return m_hasVolumeIdentifier ? std::optional<uint64_t>(m_status.stat.device) : std::nullopt;
}

DirectoryWalker::DirectoryWalker(std::shared_ptr<FileManager> fileManager, Predicates predicates)
    : m_fileManager(fileManager ? std::move(fileManager) : FileManager::defaultManager()),
      m_predicates(std::move(predicates))
{
}

std::optional<DirectoryScanMetrics> DirectoryWalker::aggregateDirectoryMetrics(const FileURL &root,
                                                                               const CancellationToken &cancellation,
                                                                               const Options &options) const
{
    // A walk held to one processor keeps to its own thread; so does a small one, which threads
    // would only slow down: each folder handed across costs more than reading it.
    const std::size_t threads = m_fileManager->readsAheadOnThreads() ? FolderReadAhead::threadsForThisThread() : 0;
    auto walk = std::make_unique<Walk>(*m_fileManager, m_predicates, options, cancellation,
                                       threads ? std::optional<int64_t>(m_threadsAfterEntries) : std::nullopt);
    std::optional<DirectoryScanMetrics> result = walk->run(root);
    if (!walk->handedOff())
        return result;
    ThreadedWalk threaded(*m_fileManager, m_predicates, options, cancellation, threads);
    const WalkHandOff handOff = std::move(walk->handOff());
    threaded.takeOverFrom(walk->state());
    // Its ring and handles go before the threads' walk begins its own.
    walk.reset();
    return threaded.resume(handOff);
}

std::vector<FileURL> DirectoryWalker::directChildren(const FileURL &folder, bool applyAnalysisExclusions,
                                                     const std::function<void(const FileURL &, int)> &onReadError,
                                                     const std::function<void()> &onItem) const
{
    const FileURL folderURL = folder.standardized();
    const auto &isExcluded = m_predicates.isAnalysisExcludedPath;
    if (isExcluded && isExcluded(folderURL))
        return {};

    FileManager &files = *m_fileManager;
    int fd = -1;
    int error = files.openDirectory(AT_FDCWD, folderURL.path().c_str(), fd);
    DirectoryListing listing;
    if (error == 0) {
        error = files.readDirectory(fd, listing);
        if (error != 0)
            files.closeDirectory(fd);
    }
    if (error != 0) {
        if (onReadError)
            onReadError(folderURL, error);
        return {};
    }

    std::vector<FileURL> children;
    children.reserve(listing.size());
    FileManager::ItemStatus status;
    for (std::size_t i = 0; i < listing.size(); ++i) {
        FileURL child = FileURL::fromPath(Paths::join(folderURL.path(), listing.nameView(i)));
        if (applyAnalysisExclusions && isExcluded && isExcluded(child))
            continue;
        if (const int statError = files.statAt(fd, listing.name(i), status); statError != 0) {
            if (onReadError)
                onReadError(child, statError);
            continue;
        }
        if (status.stat.isSymbolicLink())
            continue;
        if (!status.stat.isDirectory() && onItem)
            onItem();
        children.push_back(std::move(child));
    }
    files.closeDirectory(fd);
    return children;
}
