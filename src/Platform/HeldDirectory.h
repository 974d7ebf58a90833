#pragma once

#include "Platform/FileManager.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class DirectoryPlace;

// The folder handles one walk holds, counted against its budget: a share of the process's
// limit on open files, so that a walk leaves the rest of the program, and the walks beside it,
// theirs. Shared by the walk and its reading threads; a thread that outlives the walk keeps it.
class DirectoryHandles
{
public:
    explicit DirectoryHandles(std::shared_ptr<FileManager> files, int budget = budgetForThisProcess())
        : m_files(std::move(files)), m_budget(budget)
    {
    }
    DirectoryHandles(const DirectoryHandles &) = delete;
    DirectoryHandles &operator=(const DirectoryHandles &) = delete;

    // A quarter of the soft RLIMIT_NOFILE, between 16 and 256: 256 at the usual 1,024.
    static int budgetForThisProcess();

    FileManager &files() const { return *m_files; }
    int budget() const { return m_budget; }
    // Every descriptor the walk has open, or may have: its handles, and those a batch opens
    // or closes for it, from the moment the open is queued until the close is carried out.
    int held() const { return m_held.load(std::memory_order_relaxed); }
    bool hasRoom(int more = 1) const { return held() + more <= m_budget; }
    // Descriptors no HeldDirectory holds (yet, or any more): an open queued in a batch, a close
    // queued there.
    void count(int n = 1) { m_held.fetch_add(n, std::memory_order_relaxed); }
    void uncount(int n = 1) { m_held.fetch_sub(n, std::memory_order_relaxed); }
    // Counts one descriptor about to be opened, where that leaves `reserve` of the budget free;
    // for threads that open beside each other. Once opened it is adopted, else uncounted.
    bool countIfRoom(int reserve)
    {
        for (int now = held();;) {
            if (now + 1 + reserve > m_budget)
                return false;
            if (m_held.compare_exchange_weak(now, now + 1, std::memory_order_relaxed))
                return true;
        }
    }
    static bool outOfDescriptors(int error) { return error == EMFILE || error == ENFILE; }

    // How handles are closed while one thread alone holds them (a walk that closes through its
    // batch, say); empty: closeDirectory on the spot. The closer uncounts each handle once its
    // close is carried out.
    void setCloser(std::function<void(int)> closer) { m_closer = std::move(closer); }
    void close(int fd)
    {
        if (m_closer) {
            m_closer(fd);
        } else {
            m_files->closeDirectory(fd);
            uncount();
        }
    }

    // Of `wanted` reading threads beside the walk's own, as many as leave at least half the
    // budget to be kept; and the part of the budget kept handles must leave to the readers,
    // each of which has at most two folders open at once (the one it opens and its parent).
    std::size_t readingThreads(std::size_t wanted) const { return std::min<std::size_t>(wanted, std::size_t(std::max(0, m_budget / 4 - 1))); }
    static int reserveFor(std::size_t threads) { return 2 * int(threads + 1); }

    // Handles kept open past the reading of their folder, for the folders below it.
    int kept() const { return m_kept.load(std::memory_order_relaxed); }
    // Lets go of every kept handle, and keeps none from now on: what an open that failed for
    // want of descriptors does before it tries once more.
    void letGo();

private:
    friend class HeldDirectory;
    friend class DirectoryPlace;
    bool startKeeping(int reserve, const std::shared_ptr<DirectoryPlace> &place);
    void stopKeeping() { m_kept.fetch_sub(1, std::memory_order_relaxed); }

    const std::shared_ptr<FileManager> m_files;
    std::function<void(int)> m_closer;
    const int m_budget;
    std::atomic<int> m_held = 0;
    std::atomic<int> m_kept = 0;
    std::atomic<bool> m_keepsNone = false;
    std::mutex m_keepingLock;
    std::vector<std::weak_ptr<DirectoryPlace>> m_keeping; // the places that kept theirs, to let go
    std::size_t m_keepingPruned = 0;
};

// A batch begun for a walk. Its ring is a descriptor too: counted against the walk's budget while
// the walk has it (the thread keeps its ring for the next walk, outside any walk's budget).
class CountedBatch
{
public:
    CountedBatch() = default;
    explicit CountedBatch(const std::shared_ptr<DirectoryHandles> &handles) : m_batch(handles->files().beginBatch())
    {
        if (m_batch) {
            m_handles = handles;
            m_handles->count();
        }
    }
    ~CountedBatch() { reset(); }
    CountedBatch(CountedBatch &&) noexcept = default;
    CountedBatch &operator=(CountedBatch &&other) noexcept
    {
        if (this != &other) {
            reset();
            m_batch = std::move(other.m_batch);
            m_handles = std::move(other.m_handles);
        }
        return *this;
    }

    // Waits for every request still in the ring, then gives the ring back.
    void reset()
    {
        m_batch.reset();
        if (m_handles)
            m_handles->uncount();
        m_handles.reset();
    }
    FileManager::Batch *get() const { return m_batch.get(); }
    FileManager::Batch *operator->() const { return m_batch.get(); }
    FileManager::Batch &operator*() const { return *m_batch; }
    explicit operator bool() const { return bool(m_batch); }

private:
    std::unique_ptr<FileManager::Batch> m_batch;
    std::shared_ptr<DirectoryHandles> m_handles;
};

// One open folder, shared by the records that open their entries through it; closed with the last.
class HeldDirectory
{
public:
    struct Counted
    {
    };
    HeldDirectory(std::shared_ptr<DirectoryHandles> handles, int fd) : m_handles(std::move(handles)), m_fd(fd)
    {
        m_handles->count();
    }
    // A descriptor counted already, from before it was opened.
    HeldDirectory(std::shared_ptr<DirectoryHandles> handles, int fd, Counted) : m_handles(std::move(handles)), m_fd(fd) {}
    ~HeldDirectory() { m_handles->close(m_fd); }
    HeldDirectory(const HeldDirectory &) = delete;
    HeldDirectory &operator=(const HeldDirectory &) = delete;
    int fd() const { return m_fd; }
    static std::shared_ptr<HeldDirectory> hold(const std::shared_ptr<DirectoryHandles> &handles, int fd)
    {
        return std::make_shared<HeldDirectory>(handles, fd);
    }
    static std::shared_ptr<HeldDirectory> adopt(const std::shared_ptr<DirectoryHandles> &handles, int fd)
    {
        return std::make_shared<HeldDirectory>(handles, fd, Counted{});
    }

private:
    friend class DirectoryPlace;
    const std::shared_ptr<DirectoryHandles> m_handles;
    const int m_fd;
};

// Where one folder of a walk lies: a root by its path, any other folder by its name in its
// parent's place. A folder is opened by its name under its parent's handle; where that handle
// was let go, the parent is opened again the same way from the nearest ancestor still open, so
// a folder is reached however long its path, and every folder opened again must be the one
// first read there (device and inode): one swapped meanwhile is never followed.
class DirectoryPlace : public std::enable_shared_from_this<DirectoryPlace>
{
public:
    using Identity = std::pair<uint64_t, uint64_t>;

    static std::shared_ptr<DirectoryPlace> root(std::string path);
    static std::shared_ptr<DirectoryPlace> below(std::shared_ptr<DirectoryPlace> parent, std::string name);
    DirectoryPlace(const DirectoryPlace &) = delete;
    DirectoryPlace &operator=(const DirectoryPlace &) = delete;

    // What the folder was read as; set once, before any place below it is made.
    void setIdentity(Identity identity) { m_identity = identity; }
    const std::optional<Identity> &identity() const { return m_identity; }
    bool isRoot() const { return !m_parent; }
    const std::shared_ptr<DirectoryPlace> &parent() const { return m_parent; }
    // Its name in its parent; a root's path.
    const std::string &name() const { return m_name; }

    // Opens the folder; 0 or errno. ESTALE where a folder opened again is not the one read
    // there. An open that fails for want of descriptors (EMFILE, ENFILE) lets go of the kept
    // handles and is tried once more. At most two handles are open at once in here.
    int open(const std::shared_ptr<DirectoryHandles> &handles, std::shared_ptr<HeldDirectory> &folder) const;

    // Keeps `folder`, just opened here, for the places below while the kept handles leave
    // `reserve` of the budget to the folders being read. What it returns is held by the places
    // below until they are opened: the handle is let go with the last of them. Null: not kept.
    std::shared_ptr<const void> keep(DirectoryHandles &handles, std::shared_ptr<HeldDirectory> folder, int reserve);

private:
    DirectoryPlace(std::shared_ptr<DirectoryPlace> parent, std::string name) : m_parent(std::move(parent)), m_name(std::move(name)) {}
    friend class DirectoryHandles;
    std::shared_ptr<HeldDirectory> kept() const;
    void letGo();
    int openOnce(const std::shared_ptr<DirectoryHandles> &handles, std::shared_ptr<HeldDirectory> &folder) const;

    const std::shared_ptr<DirectoryPlace> m_parent; // null: a root
    const std::string m_name;                       // a root's: its path
    std::optional<Identity> m_identity;
    mutable std::mutex m_lock;
    std::shared_ptr<HeldDirectory> m_kept;
};
