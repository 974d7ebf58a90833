#pragma once

#include <QString>

#include <optional>
#include <string>

// What the engine asks of the volume holding an item: whether it is local and removable,
// its identifier, and whether the item itself is a folder or a symbolic link (never
// followed). A file system reached over a network (NFS, SMB, 9p, FUSE and the like) is not
// local; a block device whose disk the kernel marks removable is removable.
struct VolumeProperties
{
    std::optional<bool> isLocal;
    std::optional<bool> isRemovable;
    std::optional<QString> identifier; // the device number (st_dev) as decimal text
    bool isDirectory = false;
    bool isSymbolicLink = false;

    // Absent when the item cannot be examined, and for one on a mount that may not answer
    // (told by the mount table, without any call there).
    static std::optional<VolumeProperties> read(const std::string &path);
};
