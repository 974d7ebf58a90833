#include "Platform/MountedVolumes.h"

#include "Models/FileURL.h"
#include "Platform/BoundedFileReader.h"

#include <QList>

#include <array>
#include <dirent.h>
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

std::optional<QString> MountedVolumes::volumeUUID(const std::string &path) const
{
    struct stat item;
    if (::stat(path.c_str(), &item) != 0)
        return std::nullopt;
    DIR *folder = ::opendir("/dev/disk/by-uuid");
    if (!folder)
        return std::nullopt;
    std::optional<QString> found;
    while (const dirent *entry = ::readdir(folder)) {
        if (entry->d_name[0] == '.')
            continue;
        struct stat device;
        const std::string devicePath = std::string("/dev/disk/by-uuid/") + entry->d_name;
        if (::stat(devicePath.c_str(), &device) == 0 && S_ISBLK(device.st_mode) && device.st_rdev == item.st_dev) {
            found = QString::fromUtf8(entry->d_name);
            break;
        }
    }
    ::closedir(folder);
    return found;
}

std::shared_ptr<MountedVolumes> MountedVolumes::system()
{
    static const std::shared_ptr<MountedVolumes> volumes = std::make_shared<MountedVolumes>();
    return volumes;
}
