/*
 * Builds the lists of folders and mount points to look into, from the home directory, the user id
 * and the table of mounted volumes. Each function that reads the table copes with its absence by
 * returning what it can without it. Paths are mostly composed without checking that they exist;
 * only the application roots are tested, and only on volumes expected to answer.
 */
#include "Platform/ApplicationSystemFolders.h"

#include "Platform/FileStat.h"

#include <cstdlib>
#include <unistd.h>

namespace ApplicationSystemFolders {

std::vector<FileURL> defaultLaunchItemRoots(const FileURL &homeDirectory)
{
    return {FileURL::fromPath(Paths::join(homeDirectory.path(), "Library/LaunchAgents")), FileURL::fromPath("/Library/LaunchAgents"),
            FileURL::fromPath("/Library/LaunchDaemons")};
}

std::vector<FileURL> mountedVolumeApplicationRoots(const MountedVolumes &volumes)
{
    std::vector<FileURL> roots;
    const std::optional<std::vector<MountedVolume>> mounted = volumes.mountedVolumes();
    if (!mounted)
        return roots;
    for (const MountedVolume &volume : *mounted) {
        // Volumes below "/System", such as one at "/System/Volumes/Data", are left out as well.
        if (volume.mountPoint == "/" || volume.isRootFileSystem() || Paths::isStrictlyUnder(volume.mountPoint, "/System"))
            continue;
        const std::string candidate = Paths::join(volume.mountPoint, "Applications");
        // A volume that may not answer is never asked here: its folder is looked into by a
        // process of its own, where a missing one adds nothing.
        if (MountedVolumes::mayNotAnswer(volume) || FileStatReader::statPathFollowing(candidate))
            roots.push_back(FileURL::fromPath(candidate));
    }
    return roots;
}

std::vector<std::string> userVolumeMountPoints(const MountedVolumes &volumes, uint32_t uid)
{
    std::vector<std::string> points;
    const std::optional<std::vector<MountedVolume>> mounted = volumes.mountedVolumes();
    if (!mounted)
        return points;
    // Compared as a whole mount option, in the form "user_id=1000".
    const std::string owner = "user_id=" + std::to_string(uid);
    for (const MountedVolume &volume : *mounted) {
        if (volume.mountPoint == "/")
            continue;
        bool userMounted = false;
        // A volume mounted directly on one of these folders counts, as well as one below it.
        for (const char *base : {"/media", "/run/media", "/mnt"})
            userMounted = userMounted || Paths::isStrictlyUnder(volume.mountPoint, base) || volume.mountPoint == base;
        // The added commas let the first and last options match like the others, and keep user 100
        // from matching "user_id=1000".
        const std::string options = "," + volume.superOptions + ",";
        userMounted = userMounted || options.find("," + owner + ",") != std::string::npos;
        if (userMounted)
            points.push_back(volume.mountPoint);
    }
    return points;
}

std::vector<FileURL> trashFileRoots(const FileURL &homeDirectory, const std::optional<std::string> &xdgDataHome, uint32_t uid,
                                    const MountedVolumes &volumes)
{
    // Only an absolute path is accepted; an unset, empty or relative value falls back to the home
    // directory. The empty test must come before front(), which needs at least one character.
    const std::string dataHome = xdgDataHome && !xdgDataHome->empty() && xdgDataHome->front() == '/'
        ? *xdgDataHome
        : Paths::join(homeDirectory.path(), ".local/share");
    std::vector<FileURL> roots{FileURL::fromPath(Paths::standardize(Paths::join(dataHome, "Trash/files")))};
    const std::optional<std::vector<MountedVolume>> mounted = volumes.mountedVolumes();
    // Without the mount table the home Trash is still returned.
    if (!mounted)
        return roots;
    const std::string id = std::to_string(uid);
    for (const MountedVolume &volume : *mounted) {
        if (volume.mountPoint == "/")
            continue;
        // For user 1000 and a volume at "/media/usb" these are "/media/usb/.Trash/1000/files" and
        // "/media/usb/.Trash-1000/files".
        roots.push_back(FileURL::fromPath(Paths::join(volume.mountPoint, ".Trash/" + id + "/files")));
        roots.push_back(FileURL::fromPath(Paths::join(volume.mountPoint, ".Trash-" + id + "/files")));
    }
    return roots;
}

std::vector<FileURL> currentTrashFileRoots(const FileURL &homeDirectory)
{
    const char *xdg = std::getenv("XDG_DATA_HOME");
    // getenv gives null for an unset variable, and a std::string must not be built from null,
    // hence the test.
    return trashFileRoots(homeDirectory, xdg ? std::optional<std::string>(xdg) : std::nullopt, uint32_t(::getuid()),
                          *MountedVolumes::system());
}

} // namespace ApplicationSystemFolders
