#include "Platform/FileManager.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// Large enough that most folders come in one call; one buffer per thread, reused.
constexpr std::size_t kReadBufferSize = 64 * 1024;

bool isDotOrDotDot(const char *name)
{
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

class LinuxFileManager final : public FileManager
{
public:
    int openDirectory(int parentFd, const char *name, int &fd) override
    {
        fd = ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
        return fd < 0 ? errno : 0;
    }

    int readDirectory(int fd, DirectoryListing &listing) override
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
            for (ssize_t pos = 0; pos < n;) {
                const auto *entry = reinterpret_cast<const struct dirent64 *>(buffer.get() + pos);
                pos += entry->d_reclen;
                if (!isDotOrDotDot(entry->d_name))
                    listing.append(entry->d_name, entry->d_type);
            }
        }
    }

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
};

} // namespace

std::shared_ptr<FileManager> FileManager::defaultManager()
{
    static const std::shared_ptr<FileManager> instance = std::make_shared<LinuxFileManager>();
    return instance;
}
