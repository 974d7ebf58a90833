#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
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
    // The file-system UUID of the volume holding `path` (a final link is followed), from
    // /dev/disk/by-uuid; absent when the volume has none or it cannot be read.
    virtual std::optional<QString> volumeUUID(const std::string &path) const;

    static std::shared_ptr<MountedVolumes> system();

    // Every entry of a mountinfo text; malformed lines are skipped.
    static std::vector<MountedVolume> parseMountInfo(const QByteArray &text);
    // Kernel, runtime and container plumbing that no user browses.
    static bool isHidden(const MountedVolume &volume);
};
