#pragma once

#include "Models/FileURL.h"
#include "Platform/ProcessTable.h"
#include "Services/Projects/ProcessCommand.h"
#include "Services/Shared/ProjectBuildActivity.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

// Which build-output folders running builds use: the Xcode command-line build and the
// package manager's build (swift build, swift-build). Stateless apart from the default
// derived-data folder, computed once.
namespace ProjectBuildProcessService {

using WorkingDirectorySource = std::function<std::optional<FileURL>()>;
using OpenFilesSource = std::function<std::vector<FileURL>()>;

// The outputs in use by all of the current user's processes; an unreadable list gives none.
ProjectBuildActivity activeOutputs(const ProcessTable &table = ProcessTable::system());

// The outputs one process uses. Its working folder and open files are read only when the
// arguments leave the output open.
ProjectBuildActivity outputActivity(const ProcessCommand &command, int32_t pid,
                                    const ProcessTable &table = ProcessTable::system());

// The rule itself, over the arguments and the process's sources.
ProjectBuildActivity outputActivity(const std::vector<std::string> &arguments,
                                    const std::optional<FileURL> &defaultDerivedData,
                                    const std::optional<std::string> &swiftPMBuildDirectory,
                                    const WorkingDirectorySource &workingDirectory,
                                    const OpenFilesSource &openFiles);

// "swift-build ...", or "swift build ...". "swift test" and "swift run" are not builds here.
bool isSwiftPMBuild(const std::vector<std::string> &arguments);

// The build-output match rule: the path is an output, contains one or lies inside one.
// Both sides must be canonical.
bool isUsing(const std::string &path, const std::set<std::string> &outputPaths);

// "Library/Developer/Xcode/DerivedData" in the user's home folder.
const FileURL &defaultDerivedData();

// The form in which build outputs are compared: symbolic links resolved (as far as the path
// exists), then standardized.
std::string canonical(const FileURL &url);

} // namespace ProjectBuildProcessService
