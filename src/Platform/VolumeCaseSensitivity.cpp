#include "Platform/VolumeCaseSensitivity.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace {

// Magic numbers of statfs(2); spelled out because not every header set defines them all.
constexpr long kExt4Magic = 0xEF53;
constexpr long kF2fsMagic = 0xF2F52010;
constexpr long kMsdosMagic = 0x4d44;
constexpr long kExfatMagic = 0x2011BAB0;
constexpr long kNtfsMagic = 0x5346544e;
constexpr long kHfsPlusMagic = 0x482b;
constexpr long kSmbMagic = 0x517B;
constexpr long kCifsMagic = 0xFF534D42;
constexpr long kSmb2Magic = 0xFE534D42;
constexpr long kFuseMagic = 0x65735546;
constexpr long kBtrfsMagic = 0x9123683E;
constexpr long kXfsMagic = 0x58465342;
constexpr long kTmpfsMagic = 0x01021994;
constexpr long kOverlayMagic = 0x794c7630;

// The per-folder case-folding flag of ext4 and f2fs.
constexpr unsigned kCasefoldFlag = 0x40000000;

} // namespace

namespace VolumeCaseSensitivity {

std::optional<bool> supportsCaseSensitiveNames(const std::string &path)
{
    struct statfs fs {};
    if (::statfs(path.c_str(), &fs) != 0)
        return std::nullopt;
    const long type = long(fs.f_type);
    switch (type) {
    case kMsdosMagic:
    case kExfatMagic:
    case kNtfsMagic:
    case kHfsPlusMagic:
    case kSmbMagic:
    case kCifsMagic:
    case kSmb2Magic:
        return false;
    case kExt4Magic:
    case kF2fsMagic: {
        const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return std::nullopt;
        unsigned flags = 0;
        const int result = ::ioctl(fd, FS_IOC_GETFLAGS, &flags);
        ::close(fd);
        if (result != 0)
            return std::nullopt;
        return (flags & kCasefoldFlag) == 0;
    }
    case kBtrfsMagic:
    case kXfsMagic:
    case kTmpfsMagic:
    case kOverlayMagic:
        return true;
    case kFuseMagic:
    default:
        return std::nullopt;
    }
}

} // namespace VolumeCaseSensitivity
