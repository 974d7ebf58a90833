#pragma once

#include <optional>
#include <string>

namespace VolumeCaseSensitivity {
// Whether names in the folder at `path` are told apart by case: false on file systems that
// fold case (FAT, exFAT, NTFS, HFS+, SMB) and in ext4/f2fs folders with case folding on;
// absent when the file system cannot be read or gives no clear answer (FUSE, ZFS, unknown types).
std::optional<bool> supportsCaseSensitiveNames(const std::string &path);
} // namespace VolumeCaseSensitivity
