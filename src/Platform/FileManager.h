#pragma once

#include "Platform/DirectoryListing.h"
#include "Platform/FileStat.h"

#include <memory>

// The file-system calls of the walkers. Every call is relative to an open folder handle:
// a name met in a listing is examined and entered in that very folder, so a folder swapped
// for a symbolic link between two calls is never followed, and no path text has to exist
// for an item nobody asks about. Tests replace it to make listings or reads fail.
// Results are 0 or an errno value.
class FileManager
{
public:
    // An lstat-like answer. A file system may leave out the size or the allocation.
    struct ItemStatus
    {
        FileStat stat;
        bool hasSize = true;
        bool hasAllocatedSize = true;
    };

    virtual ~FileManager() = default;

    // Opens folder `name` inside `parentFd` (AT_FDCWD with an absolute path) for listing.
    // A symbolic link as the last component is not followed: ELOOP. A non-folder: ENOTDIR.
    virtual int openDirectory(int parentFd, const char *name, int &fd) = 0;
    // Every entry of an open folder except "." and "..", in the platform's order. On
    // failure the listing is partial and must not be used.
    virtual int readDirectory(int fd, DirectoryListing &listing) = 0;
    // lstat of `name` inside `dirFd`; an empty name answers for `dirFd` itself.
    virtual int statAt(int dirFd, const char *name, ItemStatus &status) = 0;
    virtual void closeDirectory(int fd) = 0;

    // The Linux layer: openat, getdents64, statx. Stateless, so one instance serves every thread.
    static std::shared_ptr<FileManager> defaultManager();
};
