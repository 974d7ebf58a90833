#pragma once

#include <cstdint>
#include <optional>
#include <string>

// What one lstat-like call tells about an item, read with statx so that the birth time
// (where the file system keeps it) can join the identity: ext4 reuses inode numbers fast.
struct FileStat
{
    uint64_t device = 0;   // st_dev, as one number (makedev of major/minor)
    uint64_t inode = 0;
    uint32_t mode = 0;     // file type and permission bits
    uint32_t uid = 0;
    uint64_t linkCount = 0;
    int64_t size = 0;      // logical bytes
    int64_t blocks = 0;    // 512-byte blocks allocated
    int64_t mtimeSec = 0;
    int64_t mtimeNsec = 0;
    int64_t ctimeSec = 0;
    int64_t ctimeNsec = 0;
    bool hasBirthTime = false;
    int64_t btimeSec = 0;
    int64_t btimeNsec = 0;
    // The mount the item was reached through: a bind mount shares st_dev with the folder it
    // sits in, and only this tells them apart. Unknown (false) on kernels before 5.8.
    bool hasMountId = false;
    uint64_t mountId = 0;

    bool isDirectory() const;
    bool isRegularFile() const;
    bool isSymbolicLink() const;
    // On the same device and, where both know it, through the same mount.
    bool isOnSameMount(const FileStat &other) const
    {
        return device == other.device && (!hasMountId || !other.hasMountId || mountId == other.mountId);
    }
    int64_t allocatedBytes() const { return blocks * 512; }
    // Seconds since 2001-01-01 UTC, the date form of every record.
    double modificationDate() const;
    std::optional<double> birthDate() const;

    // The textual file identity: "dev:ino", plus ":btime_sec.btime_nsec" where the birth
    // time is known. Equal texts mean the same item, not merely the same inode number.
    std::string identityText() const;
};

struct statx;

namespace FileStatReader {
// The statx mask every reader asks for, and the conversion of what came back.
extern const unsigned kStatxMask;
FileStat fromStatx(const struct statx &sx);

// statx relative to dirfd (AT_FDCWD for a path); never follows a final symbolic link.
// Returns errno on failure.
std::optional<FileStat> statAt(int dirfd, const char *name, int *error = nullptr);
std::optional<FileStat> statPath(const std::string &path, int *error = nullptr);
// Follows links: for the rare checks that must see the link's target.
std::optional<FileStat> statPathFollowing(const std::string &path, int *error = nullptr);
// fstat of an open descriptor.
std::optional<FileStat> statFd(int fd, int *error = nullptr);
} // namespace FileStatReader

// Seconds between 1970-01-01 and 2001-01-01, UTC.
inline constexpr double kReferenceDateOffset = 978307200.0;
