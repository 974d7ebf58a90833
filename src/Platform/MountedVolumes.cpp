/*
 * Turns the kernel's text table of mounts into volume records, answers from those records which
 * mount holds a path, and gives each volume a lasting name. Text goes through the parser into one
 * table shared by the whole process, which is filtered down to the visible volumes and then frozen
 * into a snapshot that indexes them by mount point and works out their identities. Path questions
 * match by the deepest mount point, and among mounts stacked at one point by the last listed. File
 * systems that may stall are recognised by type from the table, before the path itself is
 * examined.
 */
#include "Platform/MountedVolumes.h"

#include "Models/FileURL.h"
#include "Platform/BoundedFileReader.h"
#include "Platform/MountTableWatch.h"

#include <QList>

#include <algorithm>
#include <array>
#include <map>
#include <blkid/blkid.h>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <unistd.h>
#include <libmount/libmount.h>
#include <string_view>
#include <unordered_map>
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
        // All three digits must be present and octal, otherwise the backslash is copied as an
        // ordinary character. The bound on i + 3 keeps the look-ahead inside the field.
        if (field[i] == '\\' && i + 3 < field.size() && octal(field[i + 1]) && octal(field[i + 2]) && octal(field[i + 3])) {
            // Each digit carries three bits: "\040" gives (0 << 6) | (4 << 3) | 0 = 32, a space,
            // and "\134" gives 64 + 24 + 4 = 92, a backslash.
            out.push_back(char(((field[i + 1] - '0') << 6) | ((field[i + 2] - '0') << 3) | (field[i + 3] - '0')));
            i += 3;
            continue;
        }
        out.push_back(field[i]);
    }
    return out;
}

// Compared by exact equality. The array size must match the number of names: too small does not
// compile, and too large leaves empty names at the end, which would hide a volume whose type is
// empty.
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
        // Optional fields start at index 6 and there may be none, so everything after them is
        // found relative to the first lone "-". In "31 1 8:2 / /home rw shared:5 - ext4 /dev/sda2
        // rw" it is at 7, which puts the type at 8, the source at 9 and the super options at 10.
        for (qsizetype i = 6; i < fields.size(); ++i) {
            if (fields[i] == "-") {
                separator = i;
                break;
            }
        }
        // Type and source must both follow the separator. The empty piece that split() yields
        // after the final newline is dropped here too.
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
        // The flags start false, so a device field that does not split into exactly two parts is
        // rejected along with one whose numbers do not parse.
        if (!majorOk || !minorOk || !fields[4].startsWith('/'))
            continue;
        // Unescaping has to come after the split on spaces: done earlier, a mount point with a
        // space in its name would break into two fields and shift all that follow.
        volume.mountPoint = unescape(std::string_view(fields[4].constData(), size_t(fields[4].size())));
        volume.root = unescape(std::string_view(fields[3].constData(), size_t(fields[3].size())));
        // A line that ends after the source is still accepted; its super options stay empty.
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
    // This exception must stand between the two loops. An ext4 disk at /run/media/u/disk is shown
    // although "/run" is a hidden root, while a tmpfs at the same place has already been hidden by
    // its type.
    if (Paths::isEqualOrUnder(volume.mountPoint, "/run/media"))
        return false;
    for (const std::string_view root : kHiddenRoots) {
        if (Paths::isEqualOrUnder(volume.mountPoint, root))
            return true;
    }
    return false;
}

std::shared_ptr<const std::vector<MountedVolume>> MountedVolumes::currentMountTable()
{
    // One watch serves every caller in the process, and its lock serialises them. The table handed
    // out is const and shared, so a caller still holding an older one keeps it unchanged after a
    // newer one is read.
    static MountTableWatch<std::vector<MountedVolume>> watch;
    return watch.latest([]() -> std::shared_ptr<const std::vector<MountedVolume>> {
        const std::optional<QByteArray> text = BoundedFileReader::readRegularFile("/proc/self/mountinfo", 16 * 1024 * 1024);
        return text ? std::make_shared<const std::vector<MountedVolume>>(parseMountInfo(*text)) : nullptr;
    });
}

std::optional<std::vector<MountedVolume>> MountedVolumes::mountTable()
{
    const std::shared_ptr<const std::vector<MountedVolume>> table = currentMountTable();
    if (!table)
        return std::nullopt;
    // Copies the whole table; currentMountTable() gives the same content without the copy.
    return *table;
}

bool MountedVolumes::hasMountAtOrUnder(const std::vector<MountedVolume> &mounts, const std::string &path)
{
    // The mount point is tested against `path` here, so mounts below are found.
    // unansweringMountHolding() passes the two the other way round to find the mounts above.
    return std::any_of(mounts.begin(), mounts.end(),
                       [&](const MountedVolume &mount) { return Paths::isEqualOrUnder(mount.mountPoint, path); });
}

bool MountedVolumes::mayNotAnswer(const MountedVolume &volume)
{
    static constexpr std::array<std::string_view, 24> kTypes{
        "fuse",   "fuseblk", "nfs",      "nfs4",   "cifs",      "smb3",    "smbfs",  "sshfs",
        "9p",     "afs",     "ceph",     "glusterfs", "davfs",  "ncpfs",   "coda",   "lustre",
        "virtiofs", "vboxsf", "vmhgfs",  "orangefs", "beegfs",  "gpfs",    "afpfs",  "ocfs2"};
    const std::string_view type = volume.fileSystemType;
    // The dot is part of the prefix: "fuse.sshfs" matches, whereas "fusectl", the kernel's control
    // file system, does not.
    if (type.starts_with("fuse.") || type.starts_with("fuseblk."))
        return true;
    return std::find(kTypes.begin(), kTypes.end(), type) != kTypes.end();
}

std::optional<MountedVolume> MountedVolumes::unansweringMountHolding(const std::vector<MountedVolume> &mounts, const std::string &path)
{
    // The last mount listed at the deepest mount point is the one a path reaches.
    const MountedVolume *holding = nullptr;
    for (const MountedVolume &mount : mounts) {
        // Each candidate is an ancestor of `path` or the path itself, so a longer mount point is a
        // deeper one. The >= lets a later mount at the same point replace an earlier one: with nfs
        // and then ext4 both at /a/b, the path /a/b/c is held by the ext4.
        if (Paths::isEqualOrUnder(path, mount.mountPoint) && (!holding || mount.mountPoint.size() >= holding->mountPoint.size()))
            holding = &mount;
    }
    // The type is checked only once the holder is settled. Filtering in the loop would report an
    // outer network mount for a path that really lies on a local disk mounted inside it.
    if (!holding || !mayNotAnswer(*holding))
        return std::nullopt;
    return *holding;
}

std::vector<std::string> MountedVolumes::unansweringMountsAtOrUnder(const std::vector<MountedVolume> &mounts, const std::string &folder)
{
    // The set sorts the points and merges duplicates. A mount covered by another at the same point
    // still counts here, since each one is judged by its own type.
    std::set<std::string> points;
    for (const MountedVolume &mount : mounts) {
        if (mayNotAnswer(mount) && Paths::isEqualOrUnder(mount.mountPoint, folder))
            points.insert(mount.mountPoint);
    }
    // Adds the mount `folder` itself lies on, which the loop misses when its mount point is higher
    // up. If it is at `folder` exactly, the set already has it.
    if (const std::optional<MountedVolume> holding = unansweringMountHolding(mounts, folder))
        points.insert(holding->mountPoint);
    return {points.begin(), points.end()};
}

std::optional<std::string> MountedVolumes::unansweringMountPointOf(const std::string &path) const
{
    // Goes through the virtual mountedVolumes(), so a subclass that supplies its own volumes gets
    // matching answers here.
    const std::optional<std::vector<MountedVolume>> table = mountedVolumes();
    if (!table)
        return std::nullopt;
    const std::optional<MountedVolume> mount = unansweringMountHolding(*table, Paths::standardize(path));
    return mount ? std::optional<std::string>(mount->mountPoint) : std::nullopt;
}

std::optional<std::vector<MountedVolume>> MountedVolumes::mountedVolumes() const
{
    const std::shared_ptr<const std::vector<MountedVolume>> table = currentMountTable();
    if (!table)
        return std::nullopt;
    std::vector<MountedVolume> visible;
    for (const MountedVolume &volume : *table) {
        if (!isHidden(volume))
            visible.push_back(volume);
    }
    return visible;
}

struct MountedVolumes::IdentityProbes
{
    // A failed probe is stored as an empty value, so a device that cannot be read is tried once
    // and not again for each of its mounts.
    std::map<std::string, std::optional<QString>> probed;   // by device path
    // Empty means not read yet, as for `fstab` below; an empty map means it was read and held
    // nothing.
    std::optional<std::map<dev_t, QString>> linked;         // /dev/disk/by-uuid
    std::optional<std::map<std::string, QString>> fstab;    // UUID tags by mount point

    QString identity(const MountedVolume &volume);
};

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
    // The safe probe returns 0 only for a single clear result, so a device with conflicting
    // signatures gets no UUID. `value` points into the probe, hence the copy into a QString before
    // the probe is freed.
    if (::blkid_do_safeprobe(probe) == 0 && ::blkid_probe_lookup_value(probe, "UUID", &value, &length) == 0 && value && value[0])
        uuid = QString::fromUtf8(value);
    ::blkid_free_probe(probe);
    return uuid;
}

// The UUIDs udev named devices by: the links in /dev/disk/by-uuid, by the device they lead to.
std::map<dev_t, QString> linkedUUIDs()
{
    std::map<dev_t, QString> found;
    DIR *folder = ::opendir("/dev/disk/by-uuid");
    if (!folder)
        return found;
    while (const dirent *entry = ::readdir(folder)) {
        if (entry->d_name[0] == '.')
            continue;
        struct stat node;
        const std::string path = std::string("/dev/disk/by-uuid/") + entry->d_name;
        // stat follows the link to the device node, and st_rdev is the number of the device that
        // node stands for; st_dev would be that of the file system holding the node. Dangling
        // links fail the stat and are left out. If two links lead to one device, the first one
        // read stays.
        if (::stat(path.c_str(), &node) == 0 && S_ISBLK(node.st_mode))
            found.try_emplace(node.st_rdev, QString::fromUtf8(entry->d_name));
    }
    ::closedir(folder);
    return found;
}

// The UUIDs the system's own table of file systems mounts its mount points by.
std::map<std::string, QString> fstabUUIDs()
{
    std::map<std::string, QString> found;
    libmnt_table *table = ::mnt_new_table_from_file("/etc/fstab");
    if (!table)
        return found;
    libmnt_iter *iterator = ::mnt_new_iter(MNT_ITER_FORWARD);
    libmnt_fs *entry = nullptr;
    while (iterator && ::mnt_table_next_fs(table, iterator, &entry) == 0) {
        const char *target = ::mnt_fs_get_target(entry);
        const char *name = nullptr;
        const char *value = nullptr;
        // Entries given by a device path, a label or another tag are passed over. The target is
        // standardised because identity() looks it up by a standardised mount point, and the first
        // entry for a target wins.
        if (target && ::mnt_fs_get_tag(entry, &name, &value) == 0 && name && value && value[0] && std::string_view(name) == "UUID")
            found.try_emplace(Paths::standardize(target), QString::fromUtf8(value));
    }
    if (iterator)
        ::mnt_free_iter(iterator);
    ::mnt_unref_table(table);
    return found;
}

QString text(const std::string &bytes)
{
    return QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
}

} // namespace

// Tries the sources of a UUID from the most direct to the least: the device's own superblock, the
// udev link, then fstab. The mount table's own fields are used only when all of them fail.
QString MountedVolumes::IdentityProbes::identity(const MountedVolume &volume)
{
    const bool isDevice = volume.source.starts_with("/dev/");
    std::optional<QString> uuid;
    if (isDevice) {
        auto found = probed.find(volume.source);
        if (found == probed.end()) {
            std::optional<QString> probedValue = probedUUID(volume.source);
            struct stat node;
            // The link directory is consulted only after probing failed, typically for want of
            // permission to read the device, and is then read once for all volumes.
            if (!probedValue && ::stat(volume.source.c_str(), &node) == 0 && S_ISBLK(node.st_mode)) {
                if (!linked)
                    linked = linkedUUIDs();
                if (const auto link = linked->find(node.st_rdev); link != linked->end())
                    probedValue = link->second;
            }
            found = probed.emplace(volume.source, probedValue).first;
        }
        uuid = found->second;
    }
    // Also reached by volumes whose source is not under /dev/. The match is by mount point alone,
    // not by source.
    if (!uuid) {
        if (!fstab)
            fstab = fstabUUIDs();
        if (const auto tagged = fstab->find(Paths::standardize(volume.mountPoint)); tagged != fstab->end())
            uuid = tagged->second;
    }
    const QString folder = text(volume.root);
    // With UUID "ab-12", a mount of the whole file system is "ab-12" and one of its folder /@home
    // is "ab-12/@home", so two subvolumes of one disk keep separate identities.
    if (uuid)
        return volume.root.empty() || volume.root == "/" ? *uuid : *uuid + folder;
    QString identity = QStringLiteral("mount:") + text(volume.fileSystemType) + u':' + text(volume.source) + u':' + folder;
    // An ext4 /dev/sdb1 mounted whole at /mnt becomes "mount:ext4:/dev/sdb1:/:/mnt". An overlay at
    // /mnt/o with options "rw" becomes "mount:overlay:overlay:/:/mnt/o:rw".
    if (isDevice)
        identity += u':' + text(volume.mountPoint);
    else
        identity += u':' + text(volume.mountPoint) + u':' + text(volume.superOptions);
    return identity;
}

QString MountedVolumes::volumeIdentity(const MountedVolume &volume)
{
    // Starts with empty caches, so each call probes anew. FrozenVolumes shares one set of probes
    // over the whole table instead.
    IdentityProbes probes;
    return probes.identity(volume);
}

namespace {

// `path` and each folder above it, deepest first, up to "/", while `visit` returns false.
template<typename Visit>
void forEachHoldingFolder(std::string_view path, const Visit &visit)
{
    // The loop relies on a leading slash: a relative path would run out of slashes without ever
    // becoming "/", and the walk would not end.
    if (path.empty() || path.front() != '/')
        return;
    // The visit comes before the test for "/", so the root is offered too. "/a/b" is visited as
    // "/a/b", "/a", "/".
    while (!visit(path) && path != "/") {
        const std::size_t slash = path.rfind('/');
        // The parent of "/a" has its slash at 0; cutting there would give an empty path, so "/" is
        // put in its place.
        path = slash == 0 ? std::string_view("/") : path.substr(0, slash);
    }
}

// The table read once, with every volume's identity and an index by mount point; names two file
// systems share are left out.
class FrozenVolumes final : public MountedVolumes
{
public:
    explicit FrozenVolumes(std::optional<std::vector<MountedVolume>> volumes) : m_volumes(std::move(volumes))
    {
        if (!m_volumes)
            return;
        IdentityProbes probes;
        // Collects the distinct device numbers seen under each identity. One file system mounted
        // twice as 8:1 adds a single pair and stays usable, while a cloned disk at 8:17 with the
        // same UUID adds a second and makes the identity shared.
        std::map<QString, std::set<std::pair<uint32_t, uint32_t>>> devices;
        for (std::size_t i = 0; i < m_volumes->size(); ++i) {
            const MountedVolume &volume = (*m_volumes)[i];
            m_identities.push_back(probes.identity(volume));
            devices[m_identities.back()].insert({volume.major, volume.minor});
            // Appended in table order, so the last index at a mount point is the mount on top.
            // m_identities is filled in the same loop and uses the same indices.
            m_atMountPoint[volume.mountPoint].push_back(i);
        }
        for (const auto &[identity, numbers] : devices) {
            if (numbers.size() > 1)
                m_shared.insert(identity);
        }
    }

    std::optional<std::vector<MountedVolume>> mountedVolumes() const override { return m_volumes; }

    std::optional<QString> volumeUUID(const std::string &path) const override
    {
        if (!m_volumes)
            return std::nullopt;
        const std::optional<std::size_t> found = holdingVolume(path);
        // A shared identity is withheld rather than returned, since it would not tell which of the
        // two file systems holds the path.
        if (!found || m_shared.count(m_identities[*found]))
            return std::nullopt;
        return m_identities[*found];
    }

    std::optional<std::set<QString>> mountedIdentities() const override
    {
        if (!m_volumes)
            return std::nullopt;
        std::set<QString> identities;
        for (const QString &identity : m_identities) {
            if (!m_shared.count(identity))
                identities.insert(identity);
        }
        return identities;
    }

    std::optional<std::string> unansweringMountPointOf(const std::string &path) const override
    {
        // Gives the same answer as unansweringMountHolding(), but by looking up each parent folder
        // in the index instead of scanning every volume.
        const std::optional<std::size_t> found = unansweringHolding(Paths::standardize(path));
        return found ? std::optional<std::string>((*m_volumes)[*found].mountPoint) : std::nullopt;
    }

    // Copies the frozen data and does not read the table again, so a snapshot of a snapshot
    // answers as the first one does.
    std::shared_ptr<MountedVolumes> snapshot() const override { return std::make_shared<FrozenVolumes>(*this); }

private:
    // The volumes listed at `folder`, in listing order; none when no mount lies there.
    const std::vector<std::size_t> *atMountPoint(std::string_view folder) const
    {
        const auto found = m_atMountPoint.find(std::string(folder));
        return found == m_atMountPoint.end() ? nullptr : &found->second;
    }

    // The volume a standardised path reaches (the last listed at the deepest mount point holding
    // it), when it is one that may not answer.
    std::optional<std::size_t> unansweringHolding(const std::string &path) const
    {
        if (!m_volumes)
            return std::nullopt;
        std::optional<std::size_t> holding;
        forEachHoldingFolder(path, [&](std::string_view folder) {
            // The walk goes upwards, so the first folder with a mount is the deepest, and it ends
            // the search whatever the type of that mount.
            if (const std::vector<std::size_t> *listed = atMountPoint(folder))
                holding = listed->back();
            return holding.has_value();
        });
        if (!holding || !mayNotAnswer((*m_volumes)[*holding]))
            return std::nullopt;
        return holding;
    }

    // The volume holding `path` most closely, on the path's own device.
    std::optional<std::size_t> holdingVolume(const std::string &path) const
    {
        // On a mount that may not answer, the table alone tells: the path is never examined.
        if (const std::optional<std::size_t> remote = unansweringHolding(Paths::standardize(path)))
            return remote;
        struct stat item;
        // When the stat fails, as for a missing path, no device can be compared and only volumes
        // listed as 0:0 can still match.
        const bool known = ::stat(path.c_str(), &item) == 0;
        // Mount points are compared with the resolved path, so a link leading to another volume is
        // credited to the volume it leads to, in line with the stat above, which follows links as
        // well.
        const std::string real = Paths::resolvedOrStandardized(path);
        std::optional<std::size_t> best;
        forEachHoldingFolder(real, [&](std::string_view folder) {
            const std::vector<std::size_t> *listed = atMountPoint(folder);
            // Runs from the last listed to the first, so the mount on top is preferred; a null
            // list gives zero rounds.
            for (std::size_t k = listed ? listed->size() : 0; k-- > 0 && !best;) {
                const MountedVolume &volume = (*m_volumes)[(*listed)[k]];
                const bool listedWithoutDevice = volume.major == 0 && volume.minor == 0;
                // A mount on another device is passed over and the walk goes on upwards. A file on
                // a tmpfs that was left out of the list therefore does not pass for one on the
                // disk at "/": the devices differ and the result is absent.
                if (listedWithoutDevice || (known && makedev(volume.major, volume.minor) == item.st_dev))
                    best = (*listed)[k];
            }
            return best.has_value();
        });
        return best;
    }

    std::optional<std::vector<MountedVolume>> m_volumes;
    std::vector<QString> m_identities; // by volume
    // Identities found under more than one device number; volumeUUID() and mountedIdentities()
    // both leave them out.
    std::set<QString> m_shared;
    std::unordered_map<std::string, std::vector<std::size_t>> m_atMountPoint; // into m_volumes, in listing order
};

} // namespace

std::optional<QString> MountedVolumes::volumeUUID(const std::string &path) const
{
    // Builds a full snapshot for one question, probing devices on the way, so repeated questions
    // belong on a snapshot kept by the caller. A snapshot() override must return an object with
    // its own volumeUUID(), or this call would recurse without end.
    return snapshot()->volumeUUID(path);
}

std::optional<std::set<QString>> MountedVolumes::mountedIdentities() const
{
    return snapshot()->mountedIdentities();
}

std::shared_ptr<MountedVolumes> MountedVolumes::snapshot() const
{
    // Takes the volumes from the virtual mountedVolumes(), so a subclass that overrides only that
    // still gets identities and path lookups over its own list.
    return std::make_shared<FrozenVolumes>(mountedVolumes());
}

std::shared_ptr<MountedVolumes> MountedVolumes::system()
{
    // Created on first use and shared from then on. The object holds no table itself, so it keeps
    // following mount changes, unlike the snapshots made from it.
    static const std::shared_ptr<MountedVolumes> volumes = std::make_shared<MountedVolumes>();
    return volumes;
}
