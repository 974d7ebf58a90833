#pragma once

#include "Platform/DirectoryListing.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class FileManager;

// The mount points of this process's mount table. A walk learns from it, before it starts,
// where other mounts lie below it, and passes them over by name: a FUSE or network mount may
// never answer, and any call on it (a stat of its mount point, an open, a listing) could then
// hold a thread in the kernel for ever.
class MountPoints
{
public:
    // The table as it is now. It is read again only when the kernel reports that it changed,
    // so asking once per walk costs one poll.
    static std::shared_ptr<const MountPoints> current();
    // A table of these mount points (tests); absent where the table could not be read.
    // `unanswering`: those of them whose file system may not answer (MountedVolumes::mayNotAnswer).
    explicit MountPoints(std::optional<std::vector<std::string>> points, std::vector<std::string> unanswering = {});
    MountPoints(const MountPoints &) = delete;
    MountPoints &operator=(const MountPoints &) = delete;

    // False where the table could not be read: nothing is then known about mounts.
    bool isKnown() const { return m_known; }
    // Whether a mount lies exactly at `path` (standardised, no links in it).
    bool isMountPoint(std::string_view path) const;
    // Whether a mount lies at `path` or under it.
    bool hasMountAtOrUnder(std::string_view path) const;
    // The mount points strictly under `folder` with no other one between: those a walk of the
    // folder would meet.
    std::vector<std::string> outermostUnder(std::string_view folder) const;

    // Takes the mount points out of a listing of `folder` (as given, links and all), so that
    // nothing asks about them. An entry is matched by its name first (the last components of
    // every mount point); only on a match is the folder's real path worked out. True when it
    // took any out.
    bool pass(const std::string &folder, DirectoryListing &listing) const;
    // Whether `name` in `folder` is a mount point, by the same rule.
    bool isMountPointIn(const std::string &folder, std::string_view name) const;
    // The same for the folder open as `folderFd`, named by the kernel's record of the handle.
    bool isMountPointIn(int folderFd, std::string_view name) const;

    // The mount point of a file system that may not answer which `path` is, or lies under,
    // as the table names it. `path` (absolute) is followed one component at a time, links and
    // "..", as the kernel would; each folder is looked up in the table before any call on it,
    // so nothing ever calls on such a mount. A mount holding `trusted` (a real path, the home
    // folder: a scan calls on it anyway) counts as answering. Absent where no such mount lies
    // on the way, where the way cannot be followed, or where the table could not be read.
    std::optional<std::string> unansweringMountOf(std::string_view path, std::string_view trusted) const;
    // Whether the table knows of any mount that may not answer: without one, no path needs
    // following.
    bool hasUnanswering() const { return !m_unanswering.empty(); }

    // `path` as the table names it: the links of the folder holding it resolved, its last
    // component kept as it is, since resolving that would call on whatever is mounted there.
    // Absent where the folder cannot be resolved.
    static std::optional<std::string> tablePath(const std::string &path);

private:
    bool m_known;
    std::vector<std::string> m_points; // sorted, unique
    std::unordered_set<std::string_view> m_names; // their last components, into m_points
    std::vector<std::string> m_unanswering; // sorted: where the mount on top may not answer
};

// The mounts one walk meets, learnt before it starts, each by the folder that holds it and
// its name there. Every way of walking checks a folder's listing against it before any call
// on an entry, and a folder with no mount in it costs one lookup (none where the walk meets no
// mount at all).
class MountsBelow
{
public:
    MountsBelow() = default;
    // The mounts below `root` (standardised, as the walk names it), whose own status
    // (`rootDevice`, `rootInode`) the walk has read. Each folder holding a mount is identified
    // by a stat of that folder through `files`: never of the mount point itself.
    static MountsBelow of(const MountPoints &table, const std::string &root, uint64_t rootDevice, uint64_t rootInode,
                          FileManager &files);

    bool isEmpty() const { return m_byFolder.empty(); }
    // The mount points' names in the folder `folderPath` names (as the walk names it), or none.
    const std::vector<std::string> *namesIn(std::string_view folderPath) const;
    // The same for the folder `relative` to the root ("" for the root itself, no leading "/").
    const std::vector<std::string> *namesInRelative(std::string_view relative) const;
    // Takes the mount points out of a listing of the folder (device, inode): nothing may then
    // ask about them. True when it took any out.
    bool pass(uint64_t device, uint64_t inode, DirectoryListing &listing) const;
    // Takes `names` out of a listing; true when it took any out.
    static bool pass(const std::vector<std::string> &names, DirectoryListing &listing);

private:
    struct Identity
    {
        uint64_t device;
        uint64_t inode;
        bool operator==(const Identity &) const = default;
    };
    struct IdentityHash
    {
        std::size_t operator()(const Identity &id) const { return std::hash<uint64_t>{}(id.inode * 31 + id.device); }
    };
    std::unordered_map<Identity, std::vector<std::string>, IdentityHash> m_byFolder;
    std::unordered_map<std::string, std::vector<std::string>> m_byPath;
    std::unordered_map<std::string, std::vector<std::string>> m_byRelative;
};
