#pragma once

#include "Platform/FileManager.h"

#include <atomic>
#include <functional>
#include <memory>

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
    int held() const { return m_held.load(std::memory_order_relaxed); }
    bool hasRoom(int more = 1) const { return held() + more <= m_budget; }
    // How handles are closed while one thread alone holds them (a walk that closes through its
    // batch, say); empty: closeDirectory on the spot.
    void setCloser(std::function<void(int)> closer) { m_closer = std::move(closer); }
    void close(int fd) const
    {
        if (m_closer)
            m_closer(fd);
        else
            m_files->closeDirectory(fd);
    }

private:
    friend class HeldDirectory;
    const std::shared_ptr<FileManager> m_files;
    std::function<void(int)> m_closer;
    const int m_budget;
    std::atomic<int> m_held = 0;
};

// One open folder, shared by the records that open their entries through it; closed with the last.
class HeldDirectory
{
public:
    HeldDirectory(std::shared_ptr<DirectoryHandles> handles, int fd) : m_handles(std::move(handles)), m_fd(fd)
    {
        m_handles->m_held.fetch_add(1, std::memory_order_relaxed);
    }
    ~HeldDirectory()
    {
        m_handles->close(m_fd);
        m_handles->m_held.fetch_sub(1, std::memory_order_relaxed);
    }
    HeldDirectory(const HeldDirectory &) = delete;
    HeldDirectory &operator=(const HeldDirectory &) = delete;
    int fd() const { return m_fd; }
    static std::shared_ptr<HeldDirectory> hold(const std::shared_ptr<DirectoryHandles> &handles, int fd)
    {
        return std::make_shared<HeldDirectory>(handles, fd);
    }

private:
    const std::shared_ptr<DirectoryHandles> m_handles;
    const int m_fd;
};
