#pragma once

#include "Services/Engine/CleanerService.h"

#include <memory>
#include <set>
#include <string>

// Engine options over a fixture home with its own freedesktop Trash: no temporary folders,
// nothing running, boot at zero, no free space reported. The build outputs in use are read
// from `outputsInUse` at each call, so a test may change them between the scan and the clean;
// so are the paths processes hold, from `heldPaths` where given.
CleanerService::Options fixtureEngineOptions(const std::string &home, std::shared_ptr<FileManager> files,
                                             const std::set<std::string> &outputsInUse,
                                             const std::set<std::string> *heldPaths = nullptr);
