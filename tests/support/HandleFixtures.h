#pragma once

#include "Platform/FileManager.h"

#include <sys/resource.h>

#include <atomic>
#include <memory>
#include <string>

// A chain of folders deeper than any path the kernel takes (PATH_MAX): built, and removed,
// name by name under open folders. Each of its `levels` folders holds a file and `sides`
// side folders with a file each, beside the next level. Folder names are 40 bytes.
class LongPathTree
{
public:
    LongPathTree(const std::string &root, int levels, int sides);
    ~LongPathTree();
    LongPathTree(const LongPathTree &) = delete;
    LongPathTree &operator=(const LongPathTree &) = delete;

    // The path of the lowest folder (longer than PATH_MAX for deep trees).
    const std::string &bottom() const { return m_bottom; }
    // Files the tree holds, besides what is written at the bottom.
    int fileCount() const { return m_levels * (1 + m_sides); }
    // Writes `relative` (parents made as needed) in the lowest folder; `size` bytes, sparse.
    void writeAtBottom(const std::string &relative, long long size, const std::string &content = "x");

private:
    std::string m_root;
    std::string m_bottom;
    int m_levels;
    int m_sides;
    int m_bottomFd = -1;
};

// The real file layer, counting the folders it holds open at once.
class CountingFileManager final : public FileManager
{
public:
    int openDirectory(int parentFd, const char *name, int &fd) override;
    int readDirectory(int fd, DirectoryListing &listing) override { return m_real->readDirectory(fd, listing); }
    int statAt(int dirFd, const char *name, ItemStatus &status) override { return m_real->statAt(dirFd, name, status); }
    void closeDirectory(int fd) override;

    int mostOpen() const { return m_most.load(); }
    int openNow() const { return m_open.load(); }

private:
    std::shared_ptr<FileManager> m_real = FileManager::defaultManager();
    std::atomic<int> m_open = 0;
    std::atomic<int> m_most = 0;
};

// Lowers the process's soft limit on open files for its lifetime.
class OpenFileLimit
{
public:
    explicit OpenFileLimit(rlim_t soft);
    ~OpenFileLimit();
    OpenFileLimit(const OpenFileLimit &) = delete;
    OpenFileLimit &operator=(const OpenFileLimit &) = delete;

private:
    rlimit m_saved{};
};
