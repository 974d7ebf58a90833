#include "Platform/FolderReadAhead.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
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
    : m_maxAhead(maxAhead)
{
    // Each reader is made on its own thread: what it sets up (a ring, say) may belong to the
    // thread that made it.
    for (std::size_t i = 0; i < threads; ++i) {
        m_threads.emplace_back([this, makeReader] {
            const std::unique_ptr<Reader> reader = makeReader();
            work(*reader);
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
    const char *plain = std::getenv("PURLEX_PLAIN_WALK");
    if (plain && *plain && std::strcmp(plain, "0") != 0)
        return 0;
    const unsigned processors = std::thread::hardware_concurrency();
    return processors > 1 ? std::min<std::size_t>(3, processors - 1) : 0;
}

std::size_t FolderReadAhead::threadsForThisThread()
{
    const std::size_t threads = defaultThreads();
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (threads == 0 || sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        return threads;
    const int processors = CPU_COUNT(&allowed);
    return processors > 1 ? std::min<std::size_t>(threads, std::size_t(processors - 1)) : 0;
}

void FolderReadAhead::stop()
{
    {
        std::lock_guard lock(m_lock);
        m_stopping = true;
        m_queue.clear();
    }
    m_wake.notify_all();
    for (std::thread &thread : m_threads)
        thread.join();
    m_threads.clear();
}

void FolderReadAhead::take(Folder &folder, Reader &reader)
{
    int state = Folder::waiting;
    if (folder.m_state.compare_exchange_strong(state, Folder::reading, std::memory_order_acq_rel)) {
        std::vector<std::shared_ptr<Folder>> ahead;
        reader.read(folder, ahead);
        folder.m_state.store(Folder::done, std::memory_order_release);
        queue(ahead);
        return;
    }
    for (; state != Folder::done; state = folder.m_state.load(std::memory_order_acquire))
        folder.m_state.wait(state, std::memory_order_acquire);
    if (folder.m_failure)
        std::rethrow_exception(std::exchange(folder.m_failure, nullptr));
}

void FolderReadAhead::queue(std::vector<std::shared_ptr<Folder>> &folders)
{
    if (m_threads.empty() || folders.empty())
        return;
    {
        std::lock_guard lock(m_lock);
        if (m_stopping)
            return;
        for (const std::shared_ptr<Folder> &folder : folders) {
            m_queue.push_back(Entry{folder->order, folder});
            std::push_heap(m_queue.begin(), m_queue.end(), isLater<Entry>);
        }
    }
    m_wake.notify_all();
}

void FolderReadAhead::release()
{
    if (m_ahead.fetch_sub(1, std::memory_order_acq_rel) == m_maxAhead) {
        std::lock_guard lock(m_lock);
        m_wake.notify_one();
    }
}

void FolderReadAhead::work(Reader &reader)
{
    std::vector<std::shared_ptr<Folder>> ahead;
    for (;;) {
        std::shared_ptr<Folder> folder;
        {
            std::unique_lock lock(m_lock);
            m_wake.wait(lock, [this] {
                return m_stopping || (!m_queue.empty() && m_ahead.load(std::memory_order_acquire) < m_maxAhead);
            });
            if (m_stopping)
                return;
            std::pop_heap(m_queue.begin(), m_queue.end(), isLater<Entry>);
            folder = m_queue.back().folder.lock();
            m_queue.pop_back();
            // Counted under the lock, so that the threads together never pass the bound.
            m_ahead.fetch_add(1, std::memory_order_acq_rel);
        }
        int state = Folder::waiting;
        // Let go of by the walk meanwhile (nobody will take it up), or taken by the walk first.
        if (!folder || !folder->m_state.compare_exchange_strong(state, Folder::reading, std::memory_order_acq_rel)) {
            release();
            continue;
        }
        folder->m_readAheadBy = this;
        try {
            reader.read(*folder, ahead);
        } catch (...) {
            folder->m_failure = std::current_exception();
            ahead.clear();
        }
        folder->m_state.store(Folder::done, std::memory_order_release);
        folder->m_state.notify_all();
        queue(ahead);
        // Held no longer than queued: a folder the walk lets go of must be free to end.
        ahead.clear();
    }
}
