#include "Platform/MountedVolumes.h"

#include "Models/FileURL.h"
#include "Platform/BoundedFileReader.h"

#include <QList>

#include <array>
#include <blkid/blkid.h>
#include <cstdlib>
#include <dirent.h>
#include <libmount/libmount.h>
#include <string_view>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

// "\040" and friends: mountinfo escapes space, tab, newline and backslash as octal.
std::string unescape(std::string_view field)
{
    const auto octal = [](char c) { return c >= '0' && c <= '7'; };
    std::string out;
    out.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && octal(field[i + 1]) && octal(field[i + 2]) && octal(field[i + 3])) {
            out.push_back(char(((field[i + 1] - '0') << 6) | ((field[i + 2] - '0') << 3) | (field[i + 3] - '0')));
            i += 3;
            continue;
        }
        out.push_back(field[i]);
    }
    return out;
}

constexpr std::array<std::string_view, 24> kHiddenTypes{
    "proc",      "sysfs",     "devtmpfs",  "devpts",   "tmpfs",      "cgroup",  "cgroup2",   "securityfs",
    "pstore",    "bpf",       "debugfs",   "tracefs",  "mqueue",     "hugetlbfs", "configfs", "fusectl",
    "autofs",    "binfmt_misc", "efivarfs", "ramfs",   "nsfs",       "rpc_pipefs", "selinuxfs", "squashfs"};

constexpr std::array<std::string_view, 4> kHiddenRoots{"/proc", "/sys", "/dev", "/run"};

} // namespace

std::vector<MountedVolume> MountedVolumes::parseMountInfo(const QByteArray &text)
{
    std::vector<MountedVolume> volumes;
    for (const QByteArray &line : text.split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        // id parent major:minor root mountpoint options [optional...] - type source superoptions
        qsizetype separator = -1;
        for (qsizetype i = 6; i < fields.size(); ++i) {
            if (fields[i] == "-") {
                separator = i;
                break;
            }
        }
        if (fields.size() < 7 || separator < 0 || separator + 2 >= fields.size())
            continue;
        const QList<QByteArray> device = fields[2].split(':');
        bool majorOk = false;
        bool minorOk = false;
        MountedVolume volume;
        if (device.size() == 2) {
            volume.major = device[0].toUInt(&majorOk);
            volume.minor = device[1].toUInt(&minorOk);
        }
        if (!majorOk || !minorOk || !fields[4].startsWith('/'))
            continue;
        volume.mountPoint = unescape(std::string_view(fields[4].constData(), size_t(fields[4].size())));
        volume.root = unescape(std::string_view(fields[3].constData(), size_t(fields[3].size())));
        if (separator + 3 < fields.size())
            volume.superOptions = fields[separator + 3].trimmed().toStdString();
        volume.fileSystemType = fields[separator + 1].toStdString();
        volume.source = unescape(std::string_view(fields[separator + 2].constData(), size_t(fields[separator + 2].size())));
        volumes.push_back(std::move(volume));
    }
    return volumes;
}

bool MountedVolumes::isHidden(const MountedVolume &volume)
{
    for (const std::string_view type : kHiddenTypes) {
        if (volume.fileSystemType == type)
            return true;
    }
    if (Paths::isEqualOrUnder(volume.mountPoint, "/run/media"))
        return false;
    for (const std::string_view root : kHiddenRoots) {
        if (Paths::isEqualOrUnder(volume.mountPoint, root))
            return true;
    }
    return false;
}

std::optional<std::vector<MountedVolume>> MountedVolumes::mountedVolumes() const
{
    const std::optional<QByteArray> text = BoundedFileReader::readRegularFile("/proc/self/mountinfo", 16 * 1024 * 1024);
    if (!text)
        return std::nullopt;
    std::vector<MountedVolume> visible;
    for (MountedVolume &volume : parseMountInfo(*text)) {
        if (!isHidden(volume))
            visible.push_back(std::move(volume));
    }
    return visible;
}

namespace {

// The file-system UUID of a device, when this process may read the device.
std::optional<QString> probedUUID(const std::string &device)
{
    blkid_probe probe = ::blkid_new_probe_from_filename(device.c_str());
    if (!probe)
        return std::nullopt;
    std::optional<QString> uuid;
    ::blkid_probe_enable_superblocks(probe, 1);
    ::blkid_probe_set_superblocks_flags(probe, BLKID_SUBLKS_UUID);
    const char *value = nullptr;
    size_t length = 0;
    if (::blkid_do_safeprobe(probe) == 0 && ::blkid_probe_lookup_value(probe, "UUID", &value, &length) == 0 && value && value[0])
        uuid = QString::fromUtf8(value);
    ::blkid_free_probe(probe);
    return uuid;
}

// The UUID udev named the device by: the link in /dev/disk/by-uuid that leads to it.
std::optional<QString> linkedUUID(dev_t device)
{
    DIR *folder = ::opendir("/dev/disk/by-uuid");
    if (!folder)
        return std::nullopt;
    std::optional<QString> found;
    while (const dirent *entry = ::readdir(folder)) {
        if (entry->d_name[0] == '.')
            continue;
        struct stat node;
        const std::string path = std::string("/dev/disk/by-uuid/") + entry->d_name;
        if (::stat(path.c_str(), &node) == 0 && S_ISBLK(node.st_mode) && node.st_rdev == device) {
            found = QString::fromUtf8(entry->d_name);
            break;
        }
    }
    ::closedir(folder);
    return found;
}

// The UUID the system's own table of file systems mounts this mount point by.
std::optional<QString> fstabUUID(const std::string &mountPoint)
{
    libmnt_table *table = ::mnt_new_table_from_file("/etc/fstab");
    if (!table)
        return std::nullopt;
    std::optional<QString> uuid;
    if (libmnt_fs *entry = ::mnt_table_find_target(table, mountPoint.c_str(), MNT_ITER_FORWARD)) {
        const char *name = nullptr;
        const char *value = nullptr;
        if (::mnt_fs_get_tag(entry, &name, &value) == 0 && name && value && value[0] && std::string_view(name) == "UUID")
            uuid = QString::fromUtf8(value);
    }
    ::mnt_unref_table(table);
    return uuid;
}

} // namespace

QString MountedVolumes::volumeIdentity(const MountedVolume &volume)
{
    const bool isDevice = volume.source.starts_with("/dev/");
    std::optional<QString> uuid;
    if (isDevice) {
        uuid = probedUUID(volume.source);
        struct stat node;
        if (!uuid && ::stat(volume.source.c_str(), &node) == 0 && S_ISBLK(node.st_mode))
            uuid = linkedUUID(node.st_rdev);
    }
    if (!uuid)
        uuid = fstabUUID(volume.mountPoint);
    const QString folder = QString::fromUtf8(volume.root.data(), qsizetype(volume.root.size()));
    if (uuid)
        return volume.root.empty() || volume.root == "/" ? *uuid : *uuid + folder;
    QString identity = QStringLiteral("mount:") + QString::fromUtf8(volume.fileSystemType.data(), qsizetype(volume.fileSystemType.size()))
        + u':' + QString::fromUtf8(volume.source.data(), qsizetype(volume.source.size())) + u':' + folder;
    if (isDevice)
        identity += u':' + QString::fromUtf8(volume.mountPoint.data(), qsizetype(volume.mountPoint.size()));
    return identity;
}

std::optional<QString> MountedVolumes::volumeUUID(const std::string &path) const
{
    const std::optional<std::vector<MountedVolume>> volumes = mountedVolumes();
    if (!volumes)
        return std::nullopt;
    struct stat item;
    const bool known = ::stat(path.c_str(), &item) == 0;
    const std::string real = Paths::resolvedOrStandardized(path);
    const MountedVolume *best = nullptr;
    for (const MountedVolume &volume : *volumes) {
        if (!Paths::isEqualOrUnder(real, volume.mountPoint))
            continue;
        const bool listedWithoutDevice = volume.major == 0 && volume.minor == 0;
        if (!listedWithoutDevice && (!known || makedev(volume.major, volume.minor) != item.st_dev))
            continue;
        if (!best || volume.mountPoint.size() >= best->mountPoint.size())
            best = &volume;
    }
    if (!best)
        return std::nullopt;
    return volumeIdentity(*best);
}

std::shared_ptr<MountedVolumes> MountedVolumes::system()
{
    static const std::shared_ptr<MountedVolumes> volumes = std::make_shared<MountedVolumes>();
    return volumes;
}
