#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

// Runs work(0) on the calling thread and work(1) … work(extra) on threads of their own, and
// returns once all have. A thread the system will not give leaves its share to the others:
// callers queue nothing for a worker before it starts.
template <typename Work>
void workOnThreads(std::size_t extra, const Work &work)
{
    std::vector<std::thread> threads;
    threads.reserve(extra);
    for (std::size_t i = 1; i <= extra; ++i) {
        try {
            threads.emplace_back([&work, i] { work(i); });
        } catch (const std::system_error &) {
            break;
        }
    }
    work(0);
    for (std::thread &thread : threads)
        thread.join();
}

// Runs work(0) … work(extra) each on a thread of its own while the calling thread calls
// tell() at least every `every`, and once more after all have returned: what the workers
// count reaches the caller's callbacks, on the caller's thread, while they work. Where the
// system gives no thread at all, work(0) runs on the calling thread, and tell() once after.
// An exception from tell() is raised again once every worker has returned.
template <typename Work, typename Tell>
void workOnThreadsTelling(std::size_t extra, const Work &work, const Tell &tell, std::chrono::milliseconds every)
{
    std::mutex lock;
    std::condition_variable ended;
    std::size_t running = 0;
    std::vector<std::thread> threads;
    threads.reserve(extra + 1);
    for (std::size_t i = 0; i <= extra; ++i) {
        {
            std::lock_guard guard(lock);
            ++running;
        }
        try {
            threads.emplace_back([&, i] {
                work(i);
                std::lock_guard guard(lock);
                if (--running == 0)
                    ended.notify_all();
            });
        } catch (const std::system_error &) {
            std::lock_guard guard(lock);
            --running;
            break;
        }
    }
    std::exception_ptr failure;
    if (threads.empty()) {
        work(0);
    } else {
        std::unique_lock guard(lock);
        while (!ended.wait_for(guard, every, [&] { return running == 0; })) {
            guard.unlock();
            try {
                if (!failure)
                    tell();
            } catch (...) {
                failure = std::current_exception();
            }
            guard.lock();
        }
    }
    for (std::thread &thread : threads)
        thread.join();
    if (failure)
        std::rethrow_exception(failure);
    tell();
}

// The first exception any of a pool's threads ends with, kept to be raised again on the
// caller's thread once all have returned.
class FirstFailure
{
public:
    void keep(std::exception_ptr failure)
    {
        std::lock_guard guard(m_lock);
        if (!m_failure)
            m_failure = std::move(failure);
    }
    // Called once every thread has returned.
    void rethrowIfAny() const
    {
        if (m_failure)
            std::rethrow_exception(m_failure);
    }

private:
    std::mutex m_lock;
    std::exception_ptr m_failure;
};

// A task for worker `self` of a pool whose workers each keep a locked deque of tasks: its own
// newest, else another's oldest (the folder nearest the top, with the most below it); an empty
// task when none is queued. `queued` counts the tasks of all the deques.
template <typename Workers>
auto takeTask(Workers &workers, std::size_t self, std::atomic<int64_t> &queued)
{
    using Task = typename std::decay_t<decltype(workers[0]->tasks)>::value_type;
    {
        auto &own = *workers[self];
        std::lock_guard guard(own.lock);
        if (!own.tasks.empty()) {
            Task task = std::move(own.tasks.back());
            own.tasks.pop_back();
            queued.fetch_sub(1);
            return task;
        }
    }
    for (std::size_t k = 1, n = workers.size(); k < n && queued.load() > 0; ++k) {
        auto &other = *workers[(self + k) % n];
        std::lock_guard guard(other.lock);
        if (!other.tasks.empty()) {
            Task task = std::move(other.tasks.front());
            other.tasks.pop_front();
            queued.fetch_sub(1);
            return task;
        }
    }
    return Task{};
}
