#pragma once

#include "Models/CleanupEnums.h"
#include "Models/FileURL.h"
#include "Models/ScanDiagnostic.h"

#include <optional>
#include <string>
#include <vector>

// Every folder a scan or a clean starts from is decided by the mount table before any call on
// it. One that is, or lies on, a mount of a file system that may not answer (a network share,
// a FUSE server: MountedVolumes::mayNotAnswer) would hold the calling thread in the kernel for
// ever once its server went away, so it is passed over by name. The mount holding the home
// folder counts as answering: every scan calls on the home anyway.
namespace StartFolders {

// The mount point of such a mount that `folder` is or lies on, named from `home` where it
// lies in the home; absent where there is none or the mount table cannot be read.
std::optional<std::string> unansweringMountOf(const FileURL &home, const FileURL &folder);

// Whether `folder` is passed over for such a mount. A warning that names the mount goes to
// `diagnostics`, once for all the folders that lie on it.
bool passesOver(const FileURL &home, const FileURL &folder, CleanupCategory category, std::vector<ScanDiagnostic> &diagnostics);

} // namespace StartFolders
