#pragma once

#include <cstddef>
#include <system_error>
#include <thread>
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
