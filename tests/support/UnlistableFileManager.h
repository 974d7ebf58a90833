#pragma once

#include "Platform/FileManager.h"

#include <memory>
#include <set>
#include <string>

// The real file layer, with folders that cannot be listed.
class UnlistableFileManager final : public FileManager
{
public:
    // Absolute paths whose listing fails with EACCES.
    std::set<std::string> unlistable;
    // Whether walks and searches may read on threads of their own through it.
    bool onThreads = false;

    int openDirectory(int parentFd, const char *name, int &fd) override;
    int readDirectory(int fd, DirectoryListing &listing) override;
    int statAt(int dirFd, const char *name, ItemStatus &status) override;
    void closeDirectory(int fd) override;
    bool readsAheadOnThreads() const override { return onThreads; }

private:
    std::shared_ptr<FileManager> m_real = FileManager::defaultManager();
};
