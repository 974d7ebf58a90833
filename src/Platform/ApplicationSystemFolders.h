#pragma once

#include "Models/FileURL.h"
#include "Platform/MountedVolumes.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The folders the application inventory looks into by default on this machine.
namespace ApplicationSystemFolders {

// The launchd property-list folders: the user's "Library/LaunchAgents", then
// "/Library/LaunchAgents" and "/Library/LaunchDaemons".
std::vector<FileURL> defaultLaunchItemRoots(const FileURL &homeDirectory);

// The "Applications" folder of every visible volume other than the root file system and the
// volume mounted at "/", when it exists; on a volume that may not answer, unchecked.
std::vector<FileURL> mountedVolumeApplicationRoots(const MountedVolumes &volumes);

// The mount points of the volumes a user mounts: those under /media, /run/media and /mnt,
// and FUSE file systems mounted by user `uid`. The metadata search looks into these.
std::vector<std::string> userVolumeMountPoints(const MountedVolumes &volumes, uint32_t uid);

// The folders that hold trashed items themselves (the freedesktop.org Trash's "files"):
// $XDG_DATA_HOME/Trash/files (else home/.local/share/Trash/files), then for every visible
// volume other than "/" its "$topdir/.Trash/$uid/files" and "$topdir/.Trash-$uid/files".
// Nothing is checked for existence: a missing Trash folder is an empty one.
std::vector<FileURL> trashFileRoots(const FileURL &homeDirectory, const std::optional<std::string> &xdgDataHome, uint32_t uid,
                                    const MountedVolumes &volumes);
// The same, for the running process.
std::vector<FileURL> currentTrashFileRoots(const FileURL &homeDirectory);

} // namespace ApplicationSystemFolders
