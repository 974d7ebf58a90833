#pragma once

#include <optional>
#include <string>

namespace VolumeCaseSensitivity {

// Whether names on the file system holding `path` are compared case-sensitively: true for
// the usual Linux file systems, false for FAT, exFAT, HFS and SMB shares and for ext4 or
// F2FS folders with case folding on. Absent when the file system cannot be told.
std::optional<bool> supportsCaseSensitiveNames(const std::string &path);

} // namespace VolumeCaseSensitivity
