#include "Services/Engine/Walker/ParallelWalk.h"
#include "Services/Engine/Walker/WorkOnThreads.h"

#include <QString>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <deque>
#include <string>
#include <thread>

namespace {

// Entries a thread reads between two looks at the caller's cancel.
constexpr std::size_t kCheckEvery = 64;
// A thread with nothing to take looks again at least this often, whatever wakes it.
constexpr auto kIdleWait = std::chrono::milliseconds(2);
// How often the caller's thread tells the items the threads counted, while they count.
constexpr auto kTellEvery = std::chrono::milliseconds(100);

} // namespace

struct ParallelWalk::Node
{
    // Set when the folder is met, never changed while threads may read it.
    std::shared_ptr<Node> parent;
    std::shared_ptr<DirectoryPlace> place;
    // The parent's handle, kept open for this folder until it is opened.
    std::shared_ptr<const void> parentKept;
    uint64_t device = 0;
    uint64_t inode = 0;
    uint32_t rank = 0; // its entry in its parent's listing; for the first below the levels, its place among them
    bool isLevel = false;
    std::string levelPath; // a level's path, as the walk names it
};

// A thread's own tallies, and the folders it has taken on.
struct ParallelWalk::Worker
{
    std::mutex lock;
    std::deque<std::shared_ptr<Node>> tasks; // its own end: the back

    int64_t allocated = 0;
    int64_t logical = 0;
    int64_t files = 0;
    // Written by its own thread alone, read by the caller's as the walk goes.
    std::atomic<int64_t> items = 0;
    bool complete = true;
    std::optional<double> latest;
    // What needs the walk's order, with its place in it: a failure, or an observation.
    struct Event
    {
        std::vector<uint32_t> key;
        FileURL url;
        std::optional<AnalysisFileObservation> observation;
    };
    std::vector<Event> events;

    std::string path;
    DirectoryListing listing;
    FileManager::ItemStatus status;
    std::vector<std::shared_ptr<Node>> found;
};

// Files with several names met by any thread; a file is counted by whichever thread meets
// it first, which the totals do not depend on.
struct ParallelWalk::SharedLinks
{
    explicit SharedLinks(const LinkedFileSet &before) : before(before) {}
    // False when the file was met before, by the walk before the threads or by any thread.
    bool insert(const FileStat &stat)
    {
        if (before.contains(stat))
            return false;
        Shard &shard = shards[std::size_t((stat.inode * 0x9E3779B97F4A7C15ull) >> 58)];
        std::lock_guard guard(shard.lock);
        return shard.set.insert(stat);
    }

    struct Shard
    {
        std::mutex lock;
        LinkedFileSet set;
    };
    const LinkedFileSet &before;
    std::array<Shard, 64> shards;
};

ParallelWalk::ParallelWalk(WalkTally &tally, FolderLevels levels, std::size_t threads)
    : m_tally(tally), m_files(tally.files()), m_handles(levels.handles()), m_threads(threads),
      m_reserve(DirectoryHandles::reserveFor(threads)),
      m_needsPaths(tally.excludes() || tally.observes() || bool(tally.options().allowsDescendant)
                   || bool(tally.options().canReadDirectory))
{
    // The levels' places, each keeping its handle where it still holds one: a folder below
    // is opened beneath it, and one let go is opened again by name from the nearest kept.
    const std::string &path = tally.pathText();
    for (std::size_t depth = 0; depth < levels.size(); ++depth) {
        const FolderLevels::Level &level = levels[depth];
        auto node = std::make_shared<Node>();
        node->isLevel = true;
        node->device = level.device;
        node->inode = level.inode;
        node->levelPath.assign(path, 0, level.pathLength);
        if (depth == 0) {
            node->place = DirectoryPlace::root(tally.rootPath());
        } else {
            const std::size_t parentLength = levels[depth - 1].pathLength;
            node->parent = m_levels.back();
            node->place = DirectoryPlace::below(m_levels.back()->place,
                                                path.substr(parentLength + 1, level.pathLength - parentLength - 1));
        }
        node->place->setIdentity({level.device, level.inode});
        if (level.handle) {
            if (auto kept = node->place->keep(*m_handles, level.handle, m_reserve))
                m_levelsKept.push_back(std::move(kept));
        }
        m_levels.push_back(std::move(node));
    }
}

ParallelWalk::~ParallelWalk() = default;

std::vector<std::shared_ptr<ParallelWalk::Node>> ParallelWalk::topFolders(const WalkHandOff &handOff) const
{
    std::vector<std::shared_ptr<Node>> tops;
    tops.reserve(handOff.pending.size());
    for (std::size_t k = 0; k < handOff.pending.size(); ++k) {
        const WalkHandOff::Folder &pending = handOff.pending[k];
        auto node = std::make_shared<Node>();
        node->parent = m_levels[pending.depth - 1];
        node->place = DirectoryPlace::below(node->parent->place, pending.name);
        node->place->setIdentity({pending.device, pending.inode});
        node->device = pending.device;
        node->inode = pending.inode;
        node->rank = uint32_t(k);
        tops.push_back(std::move(node));
    }
    return tops;
}

namespace {

// A folder's place in the walk's order, then the entry's within it: 0 for the folder itself,
// i + 1 for its entry i. Ascending keys follow the one-thread walk: a folder's own entries
// before what lies below it, sub-folders last listed first.
template<typename Node>
void keyOf(const Node &node, uint32_t index, std::vector<uint32_t> &key)
{
    key.clear();
    for (const Node *at = &node; !at->isLevel; at = at->parent.get())
        key.push_back(~at->rank);
    std::reverse(key.begin(), key.end());
    key.push_back(index);
}

template<typename Node>
void pathOf(const Node &node, std::string &path)
{
    std::vector<const Node *> way;
    const Node *at = &node;
    for (; !at->isLevel; at = at->parent.get())
        way.push_back(at);
    path = at->levelPath;
    for (auto it = way.rbegin(); it != way.rend(); ++it) {
        path += '/';
        path += (*it)->place->name();
    }
}

} // namespace

bool ParallelWalk::isOwnAncestor(const Node &node) const
{
    for (const Node *at = node.parent.get(); at; at = at->parent.get()) {
        if (at->inode == node.inode && at->device == node.device)
            return true;
    }
    return false;
}

bool ParallelWalk::standsALink(const Node &node) const
{
    std::shared_ptr<HeldDirectory> parent;
    if (!node.place->parent() || node.place->parent()->open(m_handles, parent) != 0)
        return false;
    return m_tally.isSymbolicLink(parent->fd(), node.place->name().c_str());
}

ParallelWalk::Step ParallelWalk::read(Worker &w, const std::shared_ptr<Node> &nodePointer, bool immediate)
{
    const Node &node = *nodePointer;
    const DirectoryWalker::Options &options = m_tally.options();
    const DirectoryWalker::Predicates &predicates = m_tally.predicates();
    const CancellationToken &cancellation = m_tally.cancellation();
    const auto stopped = [&] {
        if (cancellation.isCancelled()) {
            m_cancelled.store(true, std::memory_order_relaxed);
            return true;
        }
        return !immediate && m_stop.load(std::memory_order_relaxed);
    };
    if (stopped())
        return Step::stop;

    bool havePath = false;
    std::size_t base = 0;
    const auto ensurePath = [&] {
        if (!havePath) {
            pathOf(node, w.path);
            base = w.path.size();
            havePath = true;
        }
    };
    const auto folderURL = [&] {
        ensurePath();
        w.path.resize(base);
        return FileURL::fromPath(w.path);
    };
    const auto failure = [&](uint32_t index, const FileURL &url) {
        w.complete = false;
        if (immediate) {
            if (options.onReadFailure)
                options.onReadFailure(url);
            return;
        }
        Worker::Event &event = w.events.emplace_back();
        keyOf(node, index, event.key);
        event.url = url;
    };
    const auto item = [&] {
        if (!immediate)
            w.items.store(w.items.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        else if (m_toldAhead > 0)
            --m_toldAhead;
        else if (options.onItem)
            options.onItem();
    };

    if (options.canReadDirectory && !options.canReadDirectory(folderURL()))
        return Step::refuse;
    // A bind mount can show a folder inside itself; entering it would never end.
    if (isOwnAncestor(node)) {
        failure(0, folderURL());
        return Step::proceed;
    }

    // Opened by its name beneath its parent's handle, and entered only when it is still the
    // folder that was examined: a swap between the listing and the open must not send the
    // walk elsewhere.
    std::shared_ptr<HeldDirectory> handle;
    int error = node.place->open(m_handles, handle);
    if (error == 0) {
        FileManager::ItemStatus opened;
        error = m_files.statAt(handle->fd(), "", opened);
        if (error == 0 && (opened.stat.device != node.device || opened.stat.inode != node.inode))
            error = ESTALE;
        if (error != 0)
            handle.reset();
    }
    nodePointer->parentKept.reset();
    if (error != 0) {
        // It was a folder when listed; a link standing there now refuses a walk that counts links.
        if (options.includeSymbolicLinks && standsALink(node))
            return Step::refuse;
        failure(0, folderURL());
        return Step::proceed;
    }

    DirectoryListing &listing = w.listing;
    if (m_tally.readListing(handle->fd(), node.device, node.inode, listing) != 0) {
        failure(0, folderURL());
        return Step::proceed;
    }
    // A mount below the root was taken out of the listing before anything asked about it: it
    // refuses the walk as another mount does, met by name alone.
    if (!m_tally.mounts().isEmpty()) {
        ensurePath();
        w.path.resize(base);
        if (const std::vector<std::string> *mounts = m_tally.mounts().namesIn(w.path)) {
            for (const std::string &name : *mounts) {
                const EntryURL entryURL(w.path, base, name.data(), name.size());
                if (m_tally.excludes() && predicates.isAnalysisExcludedPath(entryURL()))
                    continue;
                failure(0, entryURL());
                return Step::refuse;
            }
        }
    }

    if (m_needsPaths)
        ensurePath();
    const int fd = handle->fd();
    const FileStat &rootStat = m_tally.rootStat();
    FileManager::ItemStatus &status = w.status;
    for (std::size_t i = 0, count = listing.size(); i < count; ++i) {
        // Another thread's stop is seen at once; the caller's cancel every few entries, as its
        // token is shared by every thread.
        if (!immediate && m_stop.load(std::memory_order_relaxed))
            return Step::stop;
        if ((immediate || i % kCheckEvery == kCheckEvery - 1) && stopped())
            return Step::stop;
        const char *name = listing.name(i);
        const std::size_t nameLength = listing.nameLength(i);
        const EntryURL entryURL(w.path, base, name, nameLength);
        const auto entryFailure = [&] {
            if (havePath) {
                failure(uint32_t(i + 1), entryURL());
            } else {
                ensurePath();
                failure(uint32_t(i + 1), EntryURL(w.path, base, name, nameLength)());
            }
        };

        if (m_tally.excludes() && predicates.isAnalysisExcludedPath(entryURL()))
            continue;
        if (m_files.statAt(fd, name, status) != 0) {
            entryFailure();
            continue;
        }
        const FileStat &stat = status.stat;
        // Measuring through a mount would count, and let a move carry along, a folder that
        // lives elsewhere: the whole walk is refused, as for any item it cannot account for.
        if (!stat.isOnSameMount(rootStat)) {
            entryFailure();
            return Step::refuse;
        }
        if (options.allowsDescendant && !options.allowsDescendant(entryURL(), m_tally.valuesOf(status)))
            return Step::refuse;
        // A link is never followed: its own blocks are what it occupies.
        if (stat.isSymbolicLink()) {
            if (!options.includeSymbolicLinks)
                continue;
            w.allocated += status.hasAllocatedSize ? stat.allocatedBytes() : stat.size;
            w.logical += stat.size;
            ++w.files;
            item();
            continue;
        }
        if (options.collectModificationDate) {
            const double date = stat.modificationDate();
            if (!w.latest || date > *w.latest)
                w.latest = date;
        }
        if (stat.isDirectory()) {
            auto child = std::make_shared<Node>();
            child->parent = nodePointer;
            child->place = DirectoryPlace::below(node.place, std::string(name, nameLength));
            child->place->setIdentity({stat.device, stat.inode});
            child->device = stat.device;
            child->inode = stat.inode;
            child->rank = uint32_t(i);
            w.found.push_back(std::move(child));
            continue;
        }
        // Before the duplicate test: every name of a large file is reported, and space
        // analysis settles which one it proposes.
        if (m_tally.observes() && stat.isRegularFile() && status.hasSize) {
            if (const auto kind = predicates.analysisFileKind(entryURL(), stat.size)) {
                const int64_t bytes = status.hasAllocatedSize ? stat.allocatedBytes() : stat.size;
                if (bytes >= 1) {
                    AnalysisFileObservation observation{entryURL(), bytes, stat.size, stat.modificationDate(),
                                                        DirectoryWalker::EntryValues::identityOf(stat),
                                                        QString::number(stat.device), *kind};
                    if (immediate) {
                        m_tally.metrics().analysisObservations->push_back(std::move(observation));
                    } else {
                        Worker::Event &event = w.events.emplace_back();
                        keyOf(node, uint32_t(i + 1), event.key);
                        event.observation = std::move(observation);
                    }
                }
            }
        }
        if (stat.linkCount > 1 && !m_links->insert(stat))
            continue;
        item();
        if (!status.hasSize) {
            entryFailure();
            continue;
        }
        ++w.files;
        w.allocated += status.hasAllocatedSize ? stat.allocatedBytes() : stat.size;
        w.logical += stat.size;
    }
    // The folders below open beneath this one's handle while it can be kept.
    if (!w.found.empty()) {
        std::shared_ptr<const void> kept = node.place->keep(*m_handles, std::move(handle), m_reserve);
        for (const std::shared_ptr<Node> &child : w.found)
            child->parentKept = kept;
    }
    return Step::proceed;
}

std::shared_ptr<ParallelWalk::Node> ParallelWalk::nextTask(std::size_t self)
{
    if (m_stop.load(std::memory_order_relaxed))
        return nullptr;
    return takeTask(m_workers, self, m_queued);
}

void ParallelWalk::push(Worker &worker, std::vector<std::shared_ptr<Node>> &found)
{
    if (found.empty())
        return;
    m_outstanding.fetch_add(int64_t(found.size()));
    {
        std::lock_guard guard(worker.lock);
        for (std::shared_ptr<Node> &folder : found)
            worker.tasks.push_back(std::move(folder));
    }
    m_queued.fetch_add(int64_t(found.size()));
    found.clear();
    if (m_sleepers.load() > 0) {
        std::lock_guard guard(m_sleepLock);
        m_wake.notify_all();
    }
}

void ParallelWalk::stop()
{
    m_stop.store(true);
    std::lock_guard guard(m_sleepLock);
    m_wake.notify_all();
}

void ParallelWalk::work(std::size_t self)
{
    Worker &worker = *m_workers[self];
    try {
        for (;;) {
            std::shared_ptr<Node> task = nextTask(self);
            if (!task) {
                if (m_stop.load() || m_outstanding.load() == 0)
                    return;
                std::unique_lock guard(m_sleepLock);
                m_sleepers.fetch_add(1);
                m_wake.wait_for(guard, kIdleWait, [this] {
                    return m_queued.load() > 0 || m_outstanding.load() == 0 || m_stop.load();
                });
                m_sleepers.fetch_sub(1);
                guard.unlock();
                if (m_tally.cancellation().isCancelled()) {
                    m_cancelled.store(true);
                    stop();
                }
                continue;
            }
            const Step step = read(worker, task, false);
            task.reset();
            if (step == Step::proceed) {
                push(worker, worker.found);
            } else {
                worker.found.clear();
                if (step == Step::refuse)
                    m_refused.store(true);
                stop();
            }
            if (m_outstanding.fetch_sub(1) == 1) {
                std::lock_guard guard(m_sleepLock);
                m_wake.notify_all();
            }
        }
    } catch (...) {
        m_failure.keep(std::current_exception());
        worker.found.clear();
        stop();
    }
}

ParallelWalk::Step ParallelWalk::runPool(std::vector<std::shared_ptr<Node>> tops)
{
    m_workers.clear();
    for (std::size_t i = 0; i <= m_threads; ++i)
        m_workers.push_back(std::make_unique<Worker>());
    // The caller's thread starts with them all, and the others take from the far end.
    Worker &own = *m_workers[0];
    m_outstanding.store(int64_t(tops.size()));
    m_queued.store(int64_t(tops.size()));
    for (std::shared_ptr<Node> &top : tops)
        own.tasks.push_back(std::move(top));
    m_stop.store(false);
    m_refused.store(false);
    m_cancelled.store(false);

    // Every worker on a thread of its own: the caller's thread tells what they count as they go.
    workOnThreadsTelling(m_threads, [this](std::size_t i) { work(i); }, [this] { tellItems(); }, kTellEvery);
    // Folders left queued by a stopped walk let go of their handles before anything else.
    for (const std::unique_ptr<Worker> &worker : m_workers)
        worker->tasks.clear();
    m_failure.rethrowIfAny();
    if (m_cancelled.load() || m_tally.cancellation().isCancelled())
        return Step::stop;
    return m_refused.load() ? Step::refuse : Step::proceed;
}

void ParallelWalk::tellItems()
{
    if (m_tally.cancellation().isCancelled()) {
        m_cancelled.store(true);
        stop();
    }
    // A stopped walk tells no more: a refused one is told again in the walk's order.
    if (m_stop.load())
        return;
    int64_t counted = 0;
    for (const std::unique_ptr<Worker> &worker : m_workers)
        counted += worker->items.load(std::memory_order_relaxed);
    const std::function<void()> &onItem = m_tally.options().onItem;
    for (; m_told < counted; ++m_told) {
        if (onItem)
            onItem();
    }
}

void ParallelWalk::addTotals(const Worker &worker)
{
    DirectoryScanMetrics &metrics = m_tally.metrics();
    metrics.allocatedBytes += worker.allocated;
    metrics.logicalBytes += worker.logical;
    metrics.fileCount += worker.files;
    metrics.isComplete = metrics.isComplete && worker.complete;
    if (worker.latest && (!metrics.latestModificationDate || *worker.latest > *metrics.latestModificationDate))
        metrics.latestModificationDate = worker.latest;
}

std::optional<DirectoryScanMetrics> ParallelWalk::walkAlone(const WalkHandOff &handOff)
{
    m_links = std::make_unique<SharedLinks>(m_tally.seenLinkedFiles());
    Worker worker;
    std::vector<std::shared_ptr<Node>> pending = topFolders(handOff);
    while (!pending.empty()) {
        const std::shared_ptr<Node> next = std::move(pending.back());
        pending.pop_back();
        if (read(worker, next, true) != Step::proceed)
            return std::nullopt;
        for (std::shared_ptr<Node> &folder : worker.found)
            pending.push_back(std::move(folder));
        worker.found.clear();
    }
    addTotals(worker);
    return m_tally.result();
}

std::optional<DirectoryScanMetrics> ParallelWalk::resume(const WalkHandOff &handOff)
{
    if (m_threads == 0)
        return walkAlone(handOff);
    m_links = std::make_unique<SharedLinks>(m_tally.seenLinkedFiles());
    const Step step = runPool(topFolders(handOff));
    if (step == Step::stop)
        return std::nullopt;
    if (step == Step::refuse) {
        // Which items and failures come before the refusal is the walk's order's to say. The
        // items the threads told already are not told twice: where they met more than the walk
        // in order reaches, those stay told, as items that were looked at.
        m_workers.clear();
        m_toldAhead = m_told;
        return walkAlone(handOff);
    }

    std::vector<Worker::Event> events;
    for (const std::unique_ptr<Worker> &worker : m_workers) {
        addTotals(*worker);
        std::move(worker->events.begin(), worker->events.end(), std::back_inserter(events));
    }
    m_workers.clear();
    std::sort(events.begin(), events.end(), [](const Worker::Event &a, const Worker::Event &b) { return a.key < b.key; });
    for (Worker::Event &event : events) {
        if (event.observation)
            m_tally.metrics().analysisObservations->push_back(std::move(*event.observation));
        else
            m_tally.readFailure(event.url);
    }
    // A cancel during the walk, told only now, is a cancel all the same.
    if (m_tally.cancellation().isCancelled())
        return std::nullopt;
    return m_tally.result();
}
