#include "Platform/VolumeProperties.h"

#include "Models/FileURL.h"
#include "Platform/FileStat.h"
#include "Platform/MountedVolumes.h"

#include <QFile>

#include <climits>
#include <cstdlib>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// File systems whose data lives elsewhere: a network share, a user-space file system
// (sshfs and the like, which cannot tell), a host folder shown to a virtual machine.
bool isRemoteFileSystem(unsigned long type)
{
    switch (type) {
    case 0x6969:      // NFS
    case 0x517B:      // SMB
    case 0xFF534D42:  // CIFS
    case 0xFE534D42:  // SMB2
    case 0x5346414F:  // AFS
    case 0x73757245:  // CODA
    case 0x00C36400:  // Ceph
    case 0x01021997:  // 9p
    case 0x65735546:  // FUSE
    case 0x564C:      // NCP
        return true;
    default:
        return false;
    }
}

std::optional<bool> readFlag(const std::string &path)
{
    QFile file(QFile::decodeName(path.c_str()));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray text = file.read(16).trimmed();
    if (text == "1")
        return true;
    if (text == "0")
        return false;
    return std::nullopt;
}

// The kernel's removable flag of the disk holding a device; a partition asks its disk. A
// device without a block device (tmpfs, overlay, btrfs subvolumes) has no removable medium.
std::optional<bool> isRemovableDevice(uint64_t device)
{
    const std::string link = "/sys/dev/block/" + std::to_string(major(device)) + ":" + std::to_string(minor(device));
    const std::optional<std::string> resolved = Paths::realPath(link);
    if (!resolved)
        return ::access("/sys/dev/block", F_OK) == 0 ? std::optional(false) : std::nullopt;
    std::string path = *resolved;
    if (::access((path + "/partition").c_str(), F_OK) == 0)
        path = path.substr(0, path.rfind('/'));
    if (const std::optional<bool> removable = readFlag(path + "/removable"))
        return removable;
    // Device-mapper and loop devices carry no flag of their own here.
    return false;
}

} // namespace

std::optional<VolumeProperties> VolumeProperties::read(const std::string &path)
{
    // On a mount that may not answer, the item is not examined from here at all.
    const std::optional<std::vector<MountedVolume>> table = MountedVolumes::mountTable();
    if (table && MountedVolumes::unansweringMountHolding(*table, Paths::standardize(path)))
        return std::nullopt;
    const std::optional<FileStat> stat = FileStatReader::statPath(path);
    if (!stat)
        return std::nullopt;
    VolumeProperties properties;
    properties.isDirectory = stat->isDirectory();
    properties.isSymbolicLink = stat->isSymbolicLink();
    properties.identifier = QString::number(stat->device);
    // statfs follows a final link; a link answers for its target's volume, which the callers
    // never use, since they refuse a link first.
    struct statfs fs {};
    if (!properties.isSymbolicLink && ::statfs(path.c_str(), &fs) == 0)
        properties.isLocal = !isRemoteFileSystem(static_cast<unsigned long>(fs.f_type) & 0xFFFFFFFFul);
    properties.isRemovable = isRemovableDevice(stat->device);
    return properties;
}
