#include "Platform/FolderReadAhead.h"

#include "Platform/FileManager.h"
#include "Platform/SystemProbes.h"

#include <algorithm>
#include <sched.h>
#include <utility>

namespace {

// Later in the walk's order: sinks in the heap.
template<typename Entry>
bool isLater(const Entry &a, const Entry &b)
{
    return a.order > b.order;
}

} // namespace

FolderReadAhead::Folder::~Folder()
{
    if (m_readAheadBy)
        m_readAheadBy->release();
}

FolderReadAhead::FolderReadAhead(std::size_t threads, int maxAhead, const std::function<std::unique_ptr<Reader>()> &makeReader)
    : m_core(std::make_shared<Core>(maxAhead))
{
    m_core->hasThreads = threads > 0;
    // Each reader is made on its own thread: what it sets up (a ring, say) may belong to the
    // thread that made it.
    for (std::size_t i = 0; i < threads; ++i) {
        m_threads.emplace_back([core = m_core, makeReader] {
            const std::unique_ptr<Reader> reader = makeReader();
            core->work(core, *reader);
        });
    }
}

FolderReadAhead::~FolderReadAhead()
{
    stop();
}

std::size_t FolderReadAhead::defaultThreads()
{
    // The plain walk, asked for by the environment, keeps every call on the walk's thread.
    if (FileManager::plainWalkRequested())
        return 0;
    const unsigned processors = std::thread::hardware_concurrency();
    return processors > 1 ? std::min<std::size_t>(kDefaultThreads, processors - 1) : 0;
}

std::size_t FolderReadAhead::threadsForThisThread(std::size_t most)
{
    // defaultThreads() is 0 for the plain walk and on one processor, else at most processors - 1.
    const std::size_t threads = defaultThreads() == 0 ? 0 : std::min<std::size_t>(most, std::thread::hardware_concurrency() - 1);
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (threads == 0 || sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        return threads;
    const int processors = CPU_COUNT(&allowed);
    return processors > 1 ? std::min<std::size_t>(threads, std::size_t(processors - 1)) : 0;
}

std::size_t FolderReadAhead::threadsForJudgingReaders()
{
    // Such readers spend about as long in their rules as in the kernel, and three of them
    // leave the walk waiting for folders: two more keep pace with it. Where other programs
    // take every processor, the two more only take turns with them.
    return threadsForThisThread(SystemProbes::otherProgramsTakeEveryProcessor() ? kDefaultThreads : kDefaultThreads + 2);
}

void FolderReadAhead::stop()
{
    end(true);
}

void FolderReadAhead::abandon()
{
    end(false);
}

void FolderReadAhead::end(bool wait)
{
    {
        std::lock_guard lock(m_core->lock);
        m_core->stopping = true;
        m_core->queue_.clear();
    }
    m_core->wake.notify_all();
    for (std::thread &thread : m_threads) {
        if (wait)
            thread.join();
        else
            thread.detach();
    }
    m_threads.clear();
}

void FolderReadAhead::take(Folder &folder, Reader &reader)
{
    int state = Folder::waiting;
    if (folder.m_state.compare_exchange_strong(state, Folder::reading, std::memory_order_acq_rel)) {
        std::vector<std::shared_ptr<Folder>> ahead;
        reader.read(folder, ahead);
        folder.m_state.store(Folder::done, std::memory_order_release);
        m_core->queue(ahead);
        return;
    }
    for (; state != Folder::done; state = folder.m_state.load(std::memory_order_acquire))
        folder.m_state.wait(state, std::memory_order_acquire);
    if (folder.m_failure)
        std::rethrow_exception(std::exchange(folder.m_failure, nullptr));
}

void FolderReadAhead::Core::queue(std::vector<std::shared_ptr<Folder>> &folders)
{
    if (!hasThreads || folders.empty())
        return;
    {
        std::lock_guard guard(lock);
        if (stopping)
            return;
        for (const std::shared_ptr<Folder> &folder : folders) {
            queue_.push_back(Entry{folder->order, folder});
            std::push_heap(queue_.begin(), queue_.end(), isLater<Entry>);
        }
    }
    wake.notify_all();
}

void FolderReadAhead::Core::release()
{
    if (ahead.fetch_sub(1, std::memory_order_acq_rel) == maxAhead) {
        std::lock_guard guard(lock);
        wake.notify_one();
    }
}

void FolderReadAhead::Core::work(const std::shared_ptr<Core> &self, Reader &reader)
{
    std::vector<std::shared_ptr<Folder>> found;
    for (;;) {
        std::shared_ptr<Folder> folder;
        {
            std::unique_lock guard(lock);
            wake.wait(guard, [this] { return stopping || (!queue_.empty() && ahead.load(std::memory_order_acquire) < maxAhead); });
            if (stopping)
                return;
            std::pop_heap(queue_.begin(), queue_.end(), isLater<Entry>);
            folder = queue_.back().folder.lock();
            queue_.pop_back();
            // Counted under the lock, so that the threads together never pass the bound.
            ahead.fetch_add(1, std::memory_order_acq_rel);
        }
        int state = Folder::waiting;
        // Let go of by the walk meanwhile (nobody will take it up), or taken by the walk first.
        if (!folder || !folder->m_state.compare_exchange_strong(state, Folder::reading, std::memory_order_acq_rel)) {
            release();
            continue;
        }
        folder->m_readAheadBy = self;
        try {
            reader.read(*folder, found);
        } catch (...) {
            folder->m_failure = std::current_exception();
            found.clear();
        }
        folder->m_state.store(Folder::done, std::memory_order_release);
        folder->m_state.notify_all();
        queue(found);
        // Held no longer than queued: a folder the walk lets go of must be free to end.
        found.clear();
    }
}
