#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// Reads the folders of a depth-first walk ahead of it, on a few threads of its own, nearest
// first in the walk's order, so that many folders' calls are in the kernel at once while the
// walk goes on. The walk still takes up each folder itself, one after another in its own
// order, and reads a folder on the spot where no thread has begun it: only the reading runs
// elsewhere, so nothing the walk reports, nor its order, depends on the threads' timing.
class FolderReadAhead
{
public:
    struct Core;
    // One folder of the walk; each walk derives its own record, with what reading it found.
    class Folder
    {
    public:
        virtual ~Folder();
        // Its place in the walk: the walk takes folders up in the ascending order of these.
        std::vector<uint32_t> order;
        // A folder at the top of the walk: the lower `key`, the sooner it is taken up.
        void placeAt(uint32_t key) { order.assign(1, key); }
        // A folder found in `parent`: after the parent, before whatever follows the parent;
        // among its siblings the lower `key`, the sooner.
        void placeBelow(const Folder &parent, uint32_t key)
        {
            order.clear();
            order.reserve(parent.order.size() + 1);
            order.insert(order.end(), parent.order.begin(), parent.order.end());
            order.push_back(key);
        }

    private:
        friend class FolderReadAhead;
        enum State : int { waiting, reading, done };
        std::atomic<int> m_state{waiting};
        std::shared_ptr<Core> m_readAheadBy;       // set when a thread read it
        std::exception_ptr m_failure;               // what the thread's reading threw
    };

    // Reads one folder for the walk. Each thread makes its own, on that thread.
    // `ahead` receives the folders found in it that the walk will take up, to be read next.
    class Reader
    {
    public:
        virtual ~Reader() = default;
        virtual void read(Folder &folder, std::vector<std::shared_ptr<Folder>> &ahead) = 0;
    };

    // `threads` 0 reads everything on the walk's thread. At most `maxAhead` folders read by
    // the threads are alive at once (read and not yet let go by the walk): a bound on memory.
    FolderReadAhead(std::size_t threads, int maxAhead, const std::function<std::unique_ptr<Reader>()> &makeReader);
    // Stops the threads. Every folder they read must be let go before this object ends.
    ~FolderReadAhead();
    FolderReadAhead(const FolderReadAhead &) = delete;
    FolderReadAhead &operator=(const FolderReadAhead &) = delete;

    // Reads `folder` with the walk's own `reader` unless a thread has begun it, else waits until
    // that thread is done (and throws here what its reading threw). A folder the walk lets go of without taking it is never read ahead
    // (nor anything found only through it).
    void take(Folder &folder, Reader &reader);
    // Folders the walk found itself, to be read ahead like those its readers found.
    void offer(std::vector<std::shared_ptr<Folder>> &folders) { m_core->queue(folders); }
    // Ends the threads' work; take() then reads on the walk's thread only.
    void stop();
    // As stop(), without waiting for a thread still inside a read: it ends on its own once the
    // read returns, keeping its reader and what it reads alive until then. A folder such a
    // thread reads is never done: the walk must not take it afterwards.
    void abandon();

    // Threads to use beside the walk's, on this machine.
    static constexpr std::size_t kDefaultThreads = 3;
    static std::size_t defaultThreads();
    // As defaultThreads, or at most `most`, counting only the processors this thread may run
    // on: none where it is held to one, whose walk must not share it with threads of its own.
    static std::size_t threadsForThisThread(std::size_t most = kDefaultThreads);
    // For readers that judge every entry they read by rules of their own (the space analysis,
    // the application search), not only ask the kernel.
    static std::size_t threadsForJudgingReaders();

    // What the threads share with the walk; each thread holds it, so one that was abandoned
    // outlives this object safely.
    struct Core
    {
        struct Entry
        {
            std::vector<uint32_t> order;
            std::weak_ptr<Folder> folder;
        };
        explicit Core(int maxAhead) : maxAhead(maxAhead) {}
        void queue(std::vector<std::shared_ptr<Folder>> &folders);
        void work(const std::shared_ptr<Core> &self, Reader &reader);
        void release();

        const int maxAhead;
        std::mutex lock;
        std::condition_variable wake;
        bool stopping = false;
        bool hasThreads = false;
        std::vector<Entry> queue_; // a heap: the walk's nearest first
        std::atomic<int> ahead{0};
    };

private:
    void end(bool wait);

    std::shared_ptr<Core> m_core;
    std::vector<std::thread> m_threads;
};
