#include "Services/DeepCleanup/TemporaryFiles.h"

#include "Platform/FolderReadAhead.h"
#include "Platform/HeldDirectory.h"
#include "Platform/MountPoints.h"
#include "Platform/SystemProbes.h"
#include "Services/Engine/CleanerService.h"
#include "Services/Engine/Walker/WorkOnThreads.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <deque>
#include <dirent.h>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <unistd.h>

namespace DeepCleanupScanner {

namespace {

// Entries a thread reads between two looks at the caller's cancel.
constexpr std::size_t kCheckEvery = 64;
// A thread with nothing to take looks again at least this often, whatever wakes it.
constexpr auto kIdleWait = std::chrono::milliseconds(2);
// How often the caller's thread tells the items the threads met, while they read.
constexpr auto kTellEvery = std::chrono::milliseconds(100);
// Entries read on the caller's thread before the folders left are shared out: the usual
// temporary folder is done before threads would have started.
constexpr int64_t kAloneEntries = 4096;

// ".Trash" and ".Trash-<uid>": what was moved to the Trash of this volume must not be
// proposed again.
bool isTrashFolderName(std::string_view name)
{
    if (name == ".Trash")
        return true;
    constexpr std::string_view prefix = ".Trash-";
    if (!name.starts_with(prefix) || name.size() == prefix.size())
        return false;
    return std::all_of(name.begin() + prefix.size(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// An error that says the folder is no longer there as a folder: it went, or a link or a file
// took its name. Such a folder is passed over as one never met.
bool isGone(int error)
{
    return error == ENOENT || error == ENOTDIR || error == ELOOP;
}

// One folder of the walk. Read by one thread; what it found stays with it until the walk
// ends, when the folders are visited in the one-stack order on the caller's thread.
struct Folder
{
    std::shared_ptr<DirectoryPlace> place;
    // The parent's handle, kept open for this folder until it is opened.
    std::shared_ptr<const void> parentKept;
    std::string path; // standardized; given up once read, unless it could not be
    uint64_t device = 0;
    uint64_t inode = 0;
    int error = 0; // why it could not be read
    std::vector<TemporaryFile> files;             // in listing order
    std::vector<std::unique_ptr<Folder>> folders; // in listing order
};

class TemporaryWalk
{
public:
    TemporaryWalk(const CleanerService &engine, std::optional<double> modifiedBefore, bool includeHiddenFiles,
                  const CancellationToken &cancellation, const std::function<void()> &onItem,
                  std::optional<WalkSharing> sharing)
        : m_predicates(engine.pathPredicates()), m_files(*engine.fileManager()),
          m_handles(std::make_shared<DirectoryHandles>(engine.fileManager())),
          m_modifiedBefore(modifiedBefore), m_includeHidden(includeHiddenFiles), m_cancellation(cancellation),
          m_onItem(onItem), m_uid(::getuid()), m_mounts(MountPoints::current()), m_sharing(sharing)
    {
    }

    ~TemporaryWalk()
    {
        // Freed from the top down: a chain of folders thousands deep never unwinds by recursion.
        std::vector<std::unique_ptr<Folder>> folders;
        if (m_root)
            folders.push_back(std::move(m_root));
        for (std::size_t i = 0; i < folders.size(); ++i) {
            for (std::unique_ptr<Folder> &child : folders[i]->folders)
                folders.push_back(std::move(child));
            folders[i].reset();
        }
    }
    TemporaryWalk(const TemporaryWalk &) = delete;
    TemporaryWalk &operator=(const TemporaryWalk &) = delete;

    // Reads the tree below `root` (standardized).
    void run(const std::string &root);
    // Every file and failure in the walk's order.
    void collect(std::vector<TemporaryFile> &files, const std::function<void(const FileURL &, int)> &onReadError);

private:
    struct Worker
    {
        std::mutex lock;
        std::deque<Folder *> tasks; // its own end: the back
        int64_t items = 0;          // met and not yet told
        int64_t listed = 0;         // entries listed
        std::string path;
        DirectoryListing listing;
        FileManager::ItemStatus status;
        std::vector<Folder *> found;
    };
    enum class Step { proceed, stop };

    // The worker's path buffer, holding the folder's path in its first `base` bytes, made the
    // entry's.
    static const std::string &entryPath(Worker &worker, std::size_t base, std::string_view name)
    {
        worker.path.resize(base);
        worker.path += '/';
        worker.path += name;
        return worker.path;
    }
    bool isExcludedPath(Worker &worker, std::size_t base, std::string_view name) const
    {
        return m_predicates.isAnalysisExcludedPath(std::string_view(entryPath(worker, base, name)));
    }
    bool stopped(bool alone);
    Step read(Worker &worker, Folder &folder, bool alone);
    void tellItems(Worker &worker, bool alone);
    // On the caller's thread: the items the threads met since the last time.
    void tellUntold();
    void runPool(std::vector<Folder *> pending, std::size_t threads);
    void work(std::size_t self);
    Folder *nextTask(std::size_t self);
    void push(Worker &worker);

    const PathPredicates &m_predicates;
    FileManager &m_files;
    const std::shared_ptr<DirectoryHandles> m_handles;
    const std::optional<double> m_modifiedBefore;
    const bool m_includeHidden;
    const CancellationToken &m_cancellation;
    const std::function<void()> &m_onItem;
    const uid_t m_uid;
    const std::shared_ptr<const MountPoints> m_mounts;
    const std::optional<WalkSharing> m_sharing;
    FileStat m_rootStat;
    std::unique_ptr<Folder> m_root;
    // Threads beside the caller's, and the part of the budget kept handles leave to them.
    std::size_t m_threads = 0;
    int m_reserve = DirectoryHandles::reserveFor(0);

    std::vector<std::unique_ptr<Worker>> m_workers;
    std::atomic<int64_t> m_outstanding{0}; // folders queued or being read
    std::atomic<int64_t> m_queued{0};      // folders queued
    std::atomic<int64_t> m_untold{0};      // items the threads met, for the caller's thread to tell
    std::atomic<bool> m_stop{false};
    std::mutex m_sleepLock;
    std::condition_variable m_wake;
    std::atomic<int> m_sleepers{0};
    FirstFailure m_failure;
};

bool TemporaryWalk::stopped(bool alone)
{
    if (!alone && m_stop.load(std::memory_order_relaxed))
        return true;
    if (!m_cancellation.isCancelled())
        return false;
    m_stop.store(true);
    return true;
}

void TemporaryWalk::tellItems(Worker &worker, bool alone)
{
    if (alone) {
        for (; worker.items > 0; --worker.items) {
            if (m_onItem)
                m_onItem();
        }
        return;
    }
    if (worker.items > 0)
        m_untold.fetch_add(std::exchange(worker.items, 0), std::memory_order_relaxed);
}

TemporaryWalk::Step TemporaryWalk::read(Worker &w, Folder &folder, bool alone)
{
    if (stopped(alone))
        return Step::stop;
    // Opened by its name beneath its parent's handle, and read only while it is still the
    // folder that was judged in its parent: one swapped meanwhile is not entered.
    std::shared_ptr<HeldDirectory> handle;
    int error = folder.place->open(m_handles, handle);
    folder.parentKept.reset();
    if (error == 0) {
        FileManager::ItemStatus opened;
        error = m_files.statAt(handle->fd(), "", opened);
        const FileStat &stat = opened.stat;
        if (error == 0 && !folder.place->parent()) {
            // The root: what every entry's mount is compared with.
            m_rootStat = stat;
            folder.place->setIdentity({stat.device, stat.inode});
        } else if (error == 0
                   && (stat.device != folder.device || stat.inode != folder.inode || !stat.isDirectory()
                       || stat.uid != m_uid || !stat.isOnSameMount(m_rootStat))) {
            error = ENOENT;
        }
    }
    DirectoryListing &listing = w.listing;
    if (error == 0)
        error = m_files.readDirectory(handle->fd(), listing);
    if (error != 0) {
        if (!isGone(error))
            folder.error = error;
        else
            std::string().swap(folder.path);
        return Step::proceed;
    }
    // Another mount is passed over by its name, without a call on it: it may never answer.
    m_mounts->pass(folder.path, listing);
    w.listed += int64_t(listing.size());

    const int fd = handle->fd();
    w.path = folder.path;
    if (w.path == "/")
        w.path.clear();
    const std::size_t base = w.path.size();
    FileManager::ItemStatus &status = w.status;
    // Most folders lie where only a name can be excluded: no path is written out to ask.
    const bool byName = m_predicates.analysisExclusionTurnsOnNameAlone(folder.path);
    std::string().swap(folder.path);
    for (std::size_t i = 0, count = listing.size(); i < count; ++i) {
        if ((alone || i % kCheckEvery == kCheckEvery - 1) && stopped(alone))
            break;
        // A large folder is told as it is read, not once it is.
        if (i % kCheckEvery == kCheckEvery - 1)
            tellItems(w, alone);
        if (!alone && m_stop.load(std::memory_order_relaxed))
            break;
        const std::string_view name = listing.nameView(i);
        if (!m_includeHidden && name.starts_with('.'))
            continue;
        // Nothing after the walk could reach it by its path: the clean re-checks and moves by path.
        if (base + 1 + name.size() >= PATH_MAX)
            continue;
        if (byName ? PathPredicates::isAnalysisExcludedName(name) : isExcludedPath(w, base, name))
            continue;
        if (listing.type(i) == DT_LNK)
            continue;
        if (m_files.statAt(fd, listing.name(i), status) != 0)
            continue;
        const FileStat &stat = status.stat;
        if (stat.isSymbolicLink() || !stat.isOnSameMount(m_rootStat))
            continue;
        if (stat.isDirectory()) {
            // Another user's folder (a service's private temporary folder) cannot hold this
            // user's files worth proposing, and listing it only fails.
            if (isTrashFolderName(name) || stat.uid != m_uid)
                continue;
            auto child = std::make_unique<Folder>();
            child->place = DirectoryPlace::below(folder.place, std::string(name));
            child->place->setIdentity({stat.device, stat.inode});
            child->path = entryPath(w, base, name);
            child->device = stat.device;
            child->inode = stat.inode;
            w.found.push_back(child.get());
            folder.folders.push_back(std::move(child));
            continue;
        }
        if (!stat.isRegularFile())
            continue;
        ++w.items;
        if (!m_modifiedBefore || isOlderThanBoot(stat, *m_modifiedBefore))
            folder.files.push_back({FileURL::fromPath(entryPath(w, base, name)), stat});
    }
    listing.release();
    // The folders below open beneath this one's handle while it can be kept.
    if (!w.found.empty()) {
        std::shared_ptr<const void> kept = folder.place->keep(*m_handles, std::move(handle), m_reserve);
        for (Folder *child : w.found)
            child->parentKept = kept;
    }
    return stopped(alone) ? Step::stop : Step::proceed;
}

Folder *TemporaryWalk::nextTask(std::size_t self)
{
    if (m_stop.load(std::memory_order_relaxed))
        return nullptr;
    return takeTask(m_workers, self, m_queued);
}

void TemporaryWalk::push(Worker &worker)
{
    if (worker.found.empty())
        return;
    const auto count = int64_t(worker.found.size());
    m_outstanding.fetch_add(count);
    {
        std::lock_guard guard(worker.lock);
        worker.tasks.insert(worker.tasks.end(), worker.found.begin(), worker.found.end());
    }
    m_queued.fetch_add(count);
    worker.found.clear();
    if (m_sleepers.load() > 0) {
        std::lock_guard guard(m_sleepLock);
        m_wake.notify_all();
    }
}

void TemporaryWalk::work(std::size_t self)
{
    Worker &worker = *m_workers[self];
    try {
        for (;;) {
            Folder *task = nextTask(self);
            if (!task) {
                if (m_stop.load() || m_outstanding.load() == 0)
                    break;
                std::unique_lock guard(m_sleepLock);
                m_sleepers.fetch_add(1);
                m_wake.wait_for(guard, kIdleWait, [this] {
                    return m_queued.load() > 0 || m_outstanding.load() == 0 || m_stop.load();
                });
                m_sleepers.fetch_sub(1);
                guard.unlock();
                stopped(false);
                continue;
            }
            const Step step = read(worker, *task, false);
            tellItems(worker, false);
            if (step == Step::proceed) {
                push(worker);
            } else {
                worker.found.clear();
                m_stop.store(true);
            }
            if (m_outstanding.fetch_sub(1) == 1 || step == Step::stop) {
                std::lock_guard guard(m_sleepLock);
                m_wake.notify_all();
            }
        }
    } catch (...) {
        m_failure.keep(std::current_exception());
        worker.found.clear();
        m_stop.store(true);
        std::lock_guard guard(m_sleepLock);
        m_wake.notify_all();
    }
}

void TemporaryWalk::tellUntold()
{
    for (int64_t n = m_untold.exchange(0, std::memory_order_relaxed); n > 0; --n) {
        if (m_onItem)
            m_onItem();
    }
}

void TemporaryWalk::runPool(std::vector<Folder *> pending, std::size_t threads)
{
    for (std::size_t i = 0; i <= threads; ++i)
        m_workers.push_back(std::make_unique<Worker>());
    // The caller's thread starts with them all, and the others take from the far end.
    Worker &own = *m_workers[0];
    m_outstanding.store(int64_t(pending.size()));
    m_queued.store(int64_t(pending.size()));
    own.tasks.assign(pending.begin(), pending.end());
    // Every worker on a thread of its own: the caller's thread tells what they meet as they go.
    workOnThreadsTelling(threads, [this](std::size_t i) { work(i); }, [this] { tellUntold(); }, kTellEvery);
    // Folders left queued by a stopped walk let go of their handles before anything else.
    for (const std::unique_ptr<Worker> &worker : m_workers) {
        for (Folder *folder : worker->tasks)
            folder->parentKept.reset();
    }
    m_workers.clear();
    m_failure.rethrowIfAny();
}

void TemporaryWalk::run(const std::string &root)
{
    // Threads pay only where other programs leave processors idle for them.
    int64_t aloneEntries = kAloneEntries;
    if (m_sharing) {
        m_threads = m_handles->readingThreads(m_sharing->threads);
        aloneEntries = m_sharing->aloneEntries;
    } else if (m_files.readsAheadOnThreads() && !SystemProbes::otherProgramsTakeEveryProcessor()) {
        m_threads = m_handles->readingThreads(FolderReadAhead::threadsForThisThread(63));
    }
    m_reserve = DirectoryHandles::reserveFor(m_threads);
    m_root = std::make_unique<Folder>();
    m_root->place = DirectoryPlace::root(root);
    m_root->path = root;

    // Alone first, one stack of folders, until the walk is large enough to share out.
    Worker alone;
    std::vector<Folder *> pending{m_root.get()};
    while (!pending.empty()) {
        if (m_threads > 0 && alone.listed >= aloneEntries)
            break;
        Folder *folder = pending.back();
        pending.pop_back();
        const Step step = read(alone, *folder, true);
        tellItems(alone, true);
        if (step == Step::stop) {
            alone.found.clear();
            pending.clear();
            break;
        }
        pending.insert(pending.end(), alone.found.begin(), alone.found.end());
        alone.found.clear();
    }
    if (!pending.empty())
        runPool(std::move(pending), m_threads);
}

void TemporaryWalk::collect(std::vector<TemporaryFile> &files, const std::function<void(const FileURL &, int)> &onReadError)
{
    if (!m_root)
        return;
    std::size_t count = 0;
    std::vector<Folder *> pending{m_root.get()};
    while (!pending.empty()) {
        const Folder *folder = pending.back();
        pending.pop_back();
        count += folder->files.size();
        for (const std::unique_ptr<Folder> &child : folder->folders)
            pending.push_back(child.get());
    }
    files.reserve(files.size() + count);
    pending.push_back(m_root.get());
    while (!pending.empty()) {
        Folder *folder = pending.back();
        pending.pop_back();
        if (folder->error != 0 && onReadError)
            onReadError(FileURL::fromPath(folder->path), folder->error);
        std::move(folder->files.begin(), folder->files.end(), std::back_inserter(files));
        folder->files.clear();
        for (const std::unique_ptr<Folder> &child : folder->folders)
            pending.push_back(child.get());
    }
}

} // namespace

std::vector<TemporaryFile> filesUnder(const CleanerService &engine, const FileURL &root, std::optional<double> modifiedBefore,
                                      bool includeHiddenFiles, const CancellationToken &cancellation,
                                      const std::function<void(const FileURL &, int)> &onReadError,
                                      const std::function<void()> &onItem, std::optional<WalkSharing> sharing)
{
    std::vector<TemporaryFile> result;
    const FileURL start = root.standardized();
    const std::optional<FileStat> rootStat = FileStatReader::statPath(start.path());
    if (!rootStat || engine.isAnalysisExcludedPath(start) || rootStat->isSymbolicLink() || cancellation.isCancelled())
        return result;
    TemporaryWalk walk(engine, modifiedBefore, includeHiddenFiles, cancellation, onItem, sharing);
    walk.run(start.path());
    walk.collect(result, onReadError);
    return result;
}

} // namespace DeepCleanupScanner
