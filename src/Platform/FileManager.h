#pragma once

#include "Platform/DirectoryListing.h"
#include "Platform/FileStat.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// The file-system calls of the walkers. Every call is relative to an open folder handle:
// a name met in a listing is examined and entered in that very folder, so a folder swapped
// for a symbolic link between two calls is never followed, and no path text has to exist
// for an item nobody asks about. Tests replace it to make listings or reads fail.
// Results are 0 or an errno value. Implementations must be safe to call from several threads
// at once (space analysis reads folders ahead on threads of its own); a batch belongs to the
// thread that began it.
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

    // Opens and stats queued ahead and answered later, so that the kernel can work on many
    // at once while the walk goes on in order. Each request is answered exactly once by
    // collect(); the memory it names (name, status, error, fd) stays valid and untouched
    // until then. One batch belongs to one thread.
    class Batch
    {
    public:
        virtual ~Batch() = default;
        // The most requests that may be outstanding at once.
        virtual std::size_t capacity() const = 0;
        // As openDirectory: on success *fd is set and *error is 0.
        virtual void queueOpenDirectory(int parentFd, const char *name, int *fd, int *error, uint64_t tag) = 0;
        // As statAt.
        virtual void queueStatAt(int dirFd, const char *name, ItemStatus *status, int *error, uint64_t tag) = 0;
        // As openDirectoryBeneath. False, with nothing queued, where the batch cannot.
        virtual bool queueOpenBeneath(int, const char *, int *, int *, uint64_t) { return false; }
        // As closeDirectory; answered to nobody. Nothing queued before may still name `fd`.
        virtual void queueCloseDirectory(int fd) = 0;
        // Closes queued and not yet carried out: their descriptors are still open.
        virtual std::size_t closesOutstanding() const { return 0; }
        // Appends the tags of answered requests to `done`, first waiting until at least
        // `waitFor` requests are answered (never more than are outstanding).
        virtual void collect(std::vector<uint64_t> &done, std::size_t waitFor) = 0;
        // As collect, once every request queued so far, closes included, is carried out: what
        // a walk out of descriptors waits for before it opens again.
        virtual void settle(std::vector<uint64_t> &done) { collect(done, 0); }
        // How many answers a walk should wait for at once.
        virtual std::size_t answersPerWait() const { return 96; }
        // Where the batch may gather its work: on the processor the thread is on (pack: the
        // cheapest warm), or on every processor the thread may use (spread: for waits on the
        // disk, and for work done without the batch). Either may change answersPerWait().
        virtual void pack() {}
        virtual void spread() {}
        // The walk now waits for the disk at almost every step: each wait should end as soon
        // as its answer comes, whatever else runs on the machine.
        virtual void expectDiskWaits() {}
    };

    virtual ~FileManager() = default;

    // Opens folder `name` inside `parentFd` (AT_FDCWD with an absolute path) for listing.
    // A symbolic link as the last component is not followed: ELOOP. A non-folder: ENOTDIR.
    virtual int openDirectory(int parentFd, const char *name, int &fd) = 0;
    // Opens folder `path` (names joined by '/', no "." or "..") below the open folder `rootFd`,
    // for listing. Refused where any of its names is a symbolic link (ELOOP, or ENOTDIR for the
    // last) or leads onto another mount (EXDEV). This default opens it name by name through openDirectory.
    virtual int openDirectoryBeneath(int rootFd, const char *path, int &fd);
    // Every entry of an open folder except "." and "..", in the platform's order. On
    // failure the listing is partial and must not be used.
    virtual int readDirectory(int fd, DirectoryListing &listing) = 0;
    // Whether folders on the file system of `fd` tell, in the listing itself, that it has
    // reached their end. Asked once per walk.
    virtual bool listingsMarkTheirEnd(int fd);
    // As readDirectory, for a folder on a file system that listingsMarkTheirEnd() answered
    // true for: the listing then ends without a last, empty read.
    virtual int readMarkedDirectory(int fd, DirectoryListing &listing);
    // lstat of `name` inside `dirFd`; an empty name answers for `dirFd` itself.
    virtual int statAt(int dirFd, const char *name, ItemStatus &status) = 0;
    virtual void closeDirectory(int fd) = 0;

    // A batch for one walk on the calling thread, or none: the walk then makes the single
    // calls above one by one. This default answers every request at once through those
    // single calls, so a layer that overrides them sees, and may fail, every request.
    virtual std::unique_ptr<Batch> beginBatch();
    // Whether a walk may read folders ahead on threads of its own through this layer, where the
    // machine lets it run on more than one processor.
    virtual bool readsAheadOnThreads() const { return false; }

    // The Linux layer: openat, getdents64, statx; batches through io_uring where the kernel
    // allows it. Shared by every thread. The environment variable PURLEX_PLAIN_WALK (set,
    // not "0") makes it walk with the single calls only.
    static std::shared_ptr<FileManager> defaultManager();
    // Whether PURLEX_PLAIN_WALK asks for the single calls only, on the walk's own thread.
    static bool plainWalkRequested();

    // The Linux layer with the path chosen: `useRing` false walks with the single calls.
    // `ringSetUp` stands in for the kernel's answer to setting up a ring (0 or an errno),
    // for tests of the fallback.
    static std::shared_ptr<FileManager> linuxManager(bool useRing, std::function<int()> ringSetUp = {});
};
