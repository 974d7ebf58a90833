/*
 * Asks the kernel about a file-system item through statx and turns the answer into a FileStat. The
 * public readers differ only in the starting folder and the flags they hand to doStatx, which
 * passes a successful answer through fromStatx. A failure comes back as an empty optional, with
 * the errno in *error where the caller gave a pointer. The FileStat methods then work from the
 * stored fields alone, without another call.
 */
#include "Platform/FileStat.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

std::optional<FileStat> doStatx(int dirfd, const char *name, int flags, int *error)
{
    struct statx sx;
    if (::statx(dirfd, name, flags | AT_STATX_SYNC_AS_STAT, FileStatReader::kStatxMask, &sx) != 0) {
        if (error)
            *error = errno;
        return std::nullopt;
    }
    if (error)
        *error = 0;
    return FileStatReader::fromStatx(sx);
}

} // namespace

namespace FileStatReader {

const unsigned kStatxMask = STATX_TYPE | STATX_MODE | STATX_NLINK | STATX_UID | STATX_INO | STATX_SIZE
    | STATX_BLOCKS | STATX_MTIME | STATX_CTIME | STATX_BTIME | STATX_MNT_ID;

FileStat fromStatx(const struct statx &sx)
{
    FileStat st;
    st.device = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    st.inode = sx.stx_ino;
    st.mode = sx.stx_mode;
    st.uid = sx.stx_uid;
    st.linkCount = sx.stx_nlink;
    st.size = int64_t(sx.stx_size);
    st.blocks = int64_t(sx.stx_blocks);
    st.mtimeSec = sx.stx_mtime.tv_sec;
    st.mtimeNsec = sx.stx_mtime.tv_nsec;
    st.ctimeSec = sx.stx_ctime.tv_sec;
    st.ctimeNsec = sx.stx_ctime.tv_nsec;
    // The kernel marks in stx_mask what it filled in. Without the bit the flag stays false, so
    // that a zero time is not taken for a real birth time.
    if (sx.stx_mask & STATX_BTIME) {
        st.hasBirthTime = true;
        st.btimeSec = sx.stx_btime.tv_sec;
        st.btimeNsec = sx.stx_btime.tv_nsec;
    }
    if (sx.stx_mask & STATX_MNT_ID) {
        st.hasMountId = true;
        st.mountId = sx.stx_mnt_id;
    }
    return st;
}

} // namespace FileStatReader

bool FileStat::isDirectory() const { return S_ISDIR(mode); }
bool FileStat::isRegularFile() const { return S_ISREG(mode); }
bool FileStat::isSymbolicLink() const { return S_ISLNK(mode); }

double FileStat::modificationDate() const
{
    // For example, mtimeSec 978307201 with mtimeNsec 500000000 gives 1.5; times before 2001 come
    // out negative.
    return double(mtimeSec) + double(mtimeNsec) / 1e9 - kReferenceDateOffset;
}

std::optional<double> FileStat::birthDate() const
{
    if (!hasBirthTime)
        return std::nullopt;
    return double(btimeSec) + double(btimeNsec) / 1e9 - kReferenceDateOffset;
}

std::string FileStat::identityText() const
{
    std::string text = std::to_string(device) + ":" + std::to_string(inode);
    // Nanoseconds get no leading zeros: 5 s and 7 ns append ":5.7", a text to compare, not a
    // decimal fraction.
    if (hasBirthTime)
        text += ":" + std::to_string(btimeSec) + "." + std::to_string(btimeNsec);
    return text;
}

namespace FileStatReader {

std::optional<FileStat> statAt(int dirfd, const char *name, int *error)
{
    return doStatx(dirfd, name, AT_SYMLINK_NOFOLLOW, error);
}

std::optional<FileStat> statPath(const std::string &path, int *error)
{
    return doStatx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, error);
}

std::optional<FileStat> statPathFollowing(const std::string &path, int *error)
{
    return doStatx(AT_FDCWD, path.c_str(), 0, error);
}

std::optional<FileStat> statFd(int fd, int *error)
{
    // With AT_EMPTY_PATH the empty name makes statx answer for the descriptor itself.
    return doStatx(fd, "", AT_EMPTY_PATH, error);
}

} // namespace FileStatReader
