#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

// One mounted file system, as /proc/self/mountinfo lists it.
struct MountedVolume
{
    std::string mountPoint; // unescaped path bytes
    std::string source;
    std::string fileSystemType;
    uint32_t major = 0;
    uint32_t minor = 0;
    std::string root = {};         // the folder of the file system mounted here ("/" for all of it)
    std::string superOptions = {}; // the file system's own options ("subvolid=256,...", "user_id=1000,...")

    bool isRootFileSystem() const { return mountPoint == "/"; }
    friend bool operator==(const MountedVolume &, const MountedVolume &) = default;
};

// The mounted volumes and their identifiers. Tests replace it.
class MountedVolumes
{
public:
    virtual ~MountedVolumes() = default;
    // The volumes a user would see (kernel and runtime file systems left out), in mount
    // order; absent when the mount table cannot be read.
    virtual std::optional<std::vector<MountedVolume>> mountedVolumes() const;
    // The identity of the volume holding `path` (a final link is followed): the volume of
    // mountedVolumes() whose mount point holds the path most closely and whose device is the
    // path's (a volume listed without a device number is taken by its mount point alone),
    // identified by volumeIdentity(). Absent when no listed volume holds the path.
    virtual std::optional<QString> volumeUUID(const std::string &path) const;
    // The identities of every listed volume that no other listed volume shares (two file
    // systems with one name cannot be told apart: neither counts as mounted); absent when the
    // mount table cannot be read.
    virtual std::optional<std::set<QString>> mountedIdentities() const;
    // The mount point of the volume holding `path` (absolute, taken as written) when it is one
    // that may not answer (unansweringMountHolding() of mountedVolumes()); learnt from the
    // table alone, without any call on the path.
    virtual std::optional<std::string> unansweringMountPointOf(const std::string &path) const;
    // The table as it is now, read once and indexed by mount point, each identity worked out
    // once (each device probed once, the system's tables read once), for the many questions of
    // one scan or clean: each answered in time that grows with the path's depth, not with the
    // table. Answers as this object would have answered now.
    virtual std::shared_ptr<MountedVolumes> snapshot() const;

    // A volume's identity: the file system's UUID, read by libblkid from the source device, else
    // named by the source's link in /dev/disk/by-uuid or by its UUID tag in /etc/fstab (through
    // libmount); a subvolume or a bind mount of a folder adds the folder it mounts. Without a
    // UUID, a stable identity from the mount table: "mount:" with the type, the source, the
    // folder mounted and, for a device (whose kernel name can pass to another disk), the
    // mount point. A volume with neither device nor UUID (an overlay, a network share) is named
    // by its mount point and the file system's own options as well, so that another such
    // volume cannot take its name.
    static QString volumeIdentity(const MountedVolume &volume);
    // What volumeIdentity() reads of the system, kept for one snapshot.
    struct IdentityProbes;

    static std::shared_ptr<MountedVolumes> system();

    // Every entry of a mountinfo text; malformed lines are skipped.
    static std::vector<MountedVolume> parseMountInfo(const QByteArray &text);
    // Every mount of this process's table, hidden ones included; absent where it cannot be read.
    static std::optional<std::vector<MountedVolume>> mountTable();
    // The same, shared: read again only once the kernel reports that the table changed, so
    // that asking many times costs one poll each (null where it cannot be read).
    static std::shared_ptr<const std::vector<MountedVolume>> currentMountTable();
    // Whether one of the mounts lies at `path` or under it (a path with no links in it).
    static bool hasMountAtOrUnder(const std::vector<MountedVolume> &mounts, const std::string &path);
    // Kernel, runtime and container plumbing that no user browses.
    static bool isHidden(const MountedVolume &volume);

    // A file system whose answers come from a process or a machine that may stop answering
    // (FUSE, network shares, host folders of a virtual machine), told by its type alone: a
    // call on it can wait for ever, so this process makes none.
    static bool mayNotAnswer(const MountedVolume &volume);
    // The mount of `mounts` that holds `path` (a standardized absolute path, taken as written),
    // when it is one that may not answer; learnt from the table alone, without any call.
    static std::optional<MountedVolume> unansweringMountHolding(const std::vector<MountedVolume> &mounts, const std::string &path);
    // The mount points of mounts that may not answer at `folder` or below it, or holding it.
    static std::vector<std::string> unansweringMountsAtOrUnder(const std::vector<MountedVolume> &mounts, const std::string &folder);
};
