/*
 * Judges from the file system type that statfs reports whether names differing only in case are
 * distinct at a path. Most listed types settle the answer alone; for kExt and kF2fs the flags of
 * the folder concerned are read too. An empty result means it could not be told, which callers
 * must keep apart from false.
 */
#include "Platform/VolumeCaseSensitivity.h"

#include <cerrno>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#ifndef FS_CASEFOLD_FL
#define FS_CASEFOLD_FL 0x40000000
#endif

namespace {

enum : unsigned long {
    kExt = 0xEF53,
    kF2fs = 0xF2F52010,
    kBtrfs = 0x9123683E,
    kXfs = 0x58465342,
    kTmpfs = 0x01021994,
    kZfs = 0x2FC12FC1,
    kOverlay = 0x794C7630,
    kNfs = 0x6969,
    kReiser = 0x52654973,
    kBcachefs = 0xCA451A4E,
    kMsdos = 0x4D44,
    kExfat = 0x2011BAB0,
    kHfs = 0x4244,
    kHfsPlus = 0x482B,
    kCifs = 0xFF534D42,
    kSmb2 = 0xFE534D42,
    kSmb = 0x517B,
};

// Case folding is a per-folder flag; the folder that holds the name decides.
std::optional<bool> folderFoldsCase(const std::string &path)
{
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0)
        return std::nullopt;
    std::string folder = path;
    // A non-directory is judged by its parent: "/a/b" gives "/a", "/b" gives "/", and a bare "b"
    // gives no answer.
    if (!S_ISDIR(status.st_mode)) {
        const auto slash = folder.rfind('/');
        if (slash == std::string::npos)
            return std::nullopt;
        folder = slash == 0 ? std::string("/") : folder.substr(0, slash);
    }
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return std::nullopt;
    int flags = 0;
    const int result = ::ioctl(fd, FS_IOC_GETFLAGS, &flags);
    // Saved before close(), which may overwrite errno.
    const int error = errno;
    ::close(fd);
    // These two errors mean the file system has no such flags, hence no folding; any other error
    // leaves the question open.
    if (result != 0)
        return (error == ENOTTY || error == EOPNOTSUPP) ? std::optional<bool>(false) : std::nullopt;
    return (flags & FS_CASEFOLD_FL) != 0;
}

} // namespace

namespace VolumeCaseSensitivity {

std::optional<bool> supportsCaseSensitiveNames(const std::string &path)
{
    struct statfs info {};
    if (::statfs(path.c_str(), &info) != 0)
        return std::nullopt;
    switch (static_cast<unsigned long>(info.f_type)) {
    case kExt:
    case kF2fs: {
        const auto folds = folderFoldsCase(path);
        if (!folds)
            return std::nullopt;
        // Inverted, since a folder that folds case does not tell "A" from "a".
        return !*folds;
    }
    case kBtrfs:
    case kXfs:
    case kTmpfs:
    case kZfs:
    case kOverlay:
    case kNfs:
    case kReiser:
    case kBcachefs:
        return true;
    case kMsdos:
    case kExfat:
    case kHfs:
    case kHfsPlus:
    case kCifs:
    case kSmb2:
    case kSmb:
        return false;
    default:
        return std::nullopt;
    }
}

} // namespace VolumeCaseSensitivity
