#include "Platform/FileManager.h"

#include "Platform/IoRingBatch.h"
#include "Platform/MountPoints.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// Large enough that most folders come in one call; one buffer per thread, reused.
constexpr std::size_t kReadBufferSize = 64 * 1024;

bool isDotOrDotDot(const char *name)
{
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Answers each request on the spot through the manager's single calls.
class ImmediateBatch final : public FileManager::Batch
{
public:
    explicit ImmediateBatch(FileManager &files) : m_files(files) {}

    std::size_t capacity() const override { return 256; }

    void queueOpenDirectory(int parentFd, const char *name, int *fd, int *error, uint64_t tag) override
    {
        *error = m_files.openDirectory(parentFd, name, *fd);
        m_answered.push_back(tag);
    }

    void queueStatAt(int dirFd, const char *name, FileManager::ItemStatus *status, int *error, uint64_t tag) override
    {
        *error = m_files.statAt(dirFd, name, *status);
        m_answered.push_back(tag);
    }

    bool queueOpenBeneath(int rootFd, const char *path, int *fd, int *error, uint64_t tag) override
    {
        *error = m_files.openDirectoryBeneath(rootFd, path, *fd);
        m_answered.push_back(tag);
        return true;
    }

    void queueCloseDirectory(int fd) override { m_files.closeDirectory(fd); }

    void collect(std::vector<uint64_t> &done, std::size_t) override
    {
        done.insert(done.end(), m_answered.begin(), m_answered.end());
        m_answered.clear();
    }

private:
    FileManager &m_files;
    std::vector<uint64_t> m_answered;
};

class LinuxFileManager final : public FileManager
{
public:
    LinuxFileManager(bool useRing, std::function<int()> ringSetUp)
        : m_useRing(useRing), m_ringSetUp(std::move(ringSetUp))
    {
    }

    int openDirectory(int parentFd, const char *name, int &fd) override
    {
        fd = ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
        return fd < 0 ? errno : 0;
    }

    int openDirectoryBeneath(int rootFd, const char *path, int &fd) override
    {
        open_how how{};
        how.flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_XDEV;
        fd = int(::syscall(SYS_openat2, rootFd, path, &how, sizeof how));
        if (fd >= 0)
            return 0;
        if (errno == ENOSYS)
            return FileManager::openDirectoryBeneath(rootFd, path, fd);
        return errno;
    }

    int readDirectory(int fd, DirectoryListing &listing) override { return read(fd, listing, false); }

    bool listingsMarkTheirEnd(int fd) override
    {
        struct statfs fs;
        return ::fstatfs(fd, &fs) == 0 && fs.f_type == EXT4_SUPER_MAGIC;
    }

    int readMarkedDirectory(int fd, DirectoryListing &listing) override { return read(fd, listing, true); }

    int statAt(int dirFd, const char *name, ItemStatus &status) override
    {
        struct statx sx;
        const int flags = AT_SYMLINK_NOFOLLOW | AT_STATX_SYNC_AS_STAT | (*name ? 0 : AT_EMPTY_PATH);
        if (::statx(dirFd, name, flags, FileStatReader::kStatxMask, &sx) != 0)
            return errno;
        status.stat = FileStatReader::fromStatx(sx);
        status.hasSize = (sx.stx_mask & STATX_SIZE) != 0;
        status.hasAllocatedSize = (sx.stx_mask & STATX_BLOCKS) != 0;
        return 0;
    }

    void closeDirectory(int fd) override { ::close(fd); }

    bool readsAheadOnThreads() const override { return m_useRing; }

    std::unique_ptr<Batch> beginBatch() override
    {
        if (!m_useRing || m_refused.load(std::memory_order_relaxed))
            return nullptr;
        int error = 0;
        auto batch = IoRingBatch::begin(m_ringSetUp, error);
        // These refusals do not go away while the program runs: ask the kernel only once.
        if (!batch && (error == ENOSYS || error == EPERM || error == EINVAL || error == EOPNOTSUPP))
            m_refused.store(true, std::memory_order_relaxed);
        return batch;
    }

private:
    // ext4 moves a listing's position to this value once it has handed out the last entry,
    // and never gives it to an entry (its name hashes are kept below it). The last record of
    // a read carries the position the read stopped at, so that record says whether the
    // listing is through. ext2 counts positions in bytes and never gets near it.
    static constexpr int64_t kExt4ListingEnd = INT64_MAX;

    // A short read is not the end of the folder (a pending signal or ring work can cut a
    // call short): only 0 is, or, where `endMarked`, the position of the end.
    static int read(int fd, DirectoryListing &listing, bool endMarked)
    {
        thread_local std::unique_ptr<char[]> buffer(new char[kReadBufferSize]);
        listing.clear();
        for (;;) {
            const ssize_t n = ::getdents64(fd, buffer.get(), kReadBufferSize);
            if (n == 0)
                return 0;
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return errno;
            }
            int64_t stoppedAt = 0;
            for (ssize_t pos = 0; pos < n;) {
                const auto *entry = reinterpret_cast<const struct dirent64 *>(buffer.get() + pos);
                pos += entry->d_reclen;
                stoppedAt = entry->d_off;
                if (!isDotOrDotDot(entry->d_name))
                    listing.append(entry->d_name, entry->d_type, entry->d_ino);
            }
            if (endMarked && stoppedAt == kExt4ListingEnd)
                return 0;
        }
    }

    const bool m_useRing;
    const std::function<int()> m_ringSetUp;
    std::atomic<bool> m_refused{false};
};

} // namespace

bool FileManager::plainWalkRequested()
{
    const char *value = std::getenv("PURLEX_PLAIN_WALK");
    return value && *value && std::strcmp(value, "0") != 0;
}

bool FileManager::listingsMarkTheirEnd(int)
{
    return false;
}

int FileManager::readMarkedDirectory(int fd, DirectoryListing &listing)
{
    return readDirectory(fd, listing);
}

int FileManager::openDirectoryBeneath(int rootFd, const char *path, int &fd)
{
    fd = -1;
    ItemStatus root;
    if (const int error = statAt(rootFd, "", root); error != 0)
        return error;
    int current = rootFd;
    std::string name;
    const std::shared_ptr<const MountPoints> mounts = MountPoints::current();
    for (const char *at = path; *at;) {
        const char *end = std::strchr(at, '/');
        name.assign(at, end ? std::size_t(end - at) : std::strlen(at));
        at = end ? end + 1 : at + name.size();
        int next = -1;
        // Another mount is known from the table before anything is opened: opening it would
        // call on it, and it may never answer.
        int error = name.empty() || name == "." || name == ".." ? EINVAL
            : mounts->isMountPointIn(current, name)              ? EXDEV
                                                                  : openDirectory(current, name.c_str(), next);
        ItemStatus opened;
        if (error == 0 && (error = statAt(next, "", opened)) == 0 && !opened.stat.isOnSameMount(root.stat))
            error = EXDEV;
        if (error != 0 && next >= 0)
            closeDirectory(next);
        if (current != rootFd)
            closeDirectory(current);
        if (error != 0)
            return error;
        current = next;
    }
    if (current == rootFd)
        return EINVAL;
    fd = current;
    return 0;
}

std::unique_ptr<FileManager::Batch> FileManager::beginBatch()
{
    return std::make_unique<ImmediateBatch>(*this);
}

std::shared_ptr<FileManager> FileManager::defaultManager()
{
    static const std::shared_ptr<FileManager> instance = linuxManager(!plainWalkRequested());
    return instance;
}

std::shared_ptr<FileManager> FileManager::linuxManager(bool useRing, std::function<int()> ringSetUp)
{
    return std::make_shared<LinuxFileManager>(useRing, std::move(ringSetUp));
}
