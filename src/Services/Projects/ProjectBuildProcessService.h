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

// Which build-output folders running builds use, and what the user's processes hold. The
// Xcode command-line build and the package manager's build (swift build, swift-build) name
// their output folders; the build tools of Linux (cargo, make, ninja, cmake, go, Gradle, Maven,
// Bazel, npm and the other JavaScript runners) use the project they work in, all of it.
// Stateless apart from the default derived-data folder, computed once.
namespace ProjectBuildProcessService {

using WorkingDirectorySource = std::function<std::optional<FileURL>()>;
using OpenFilesSource = std::function<std::vector<FileURL>()>;

// The outputs in use by all of the current user's processes and what they hold, this process
// aside. A list that cannot be read leaves the processes unknown, and every item held.
ProjectBuildActivity activeOutputs(const ProcessTable &table = ProcessTable::system());

// The outputs one process uses. Its working folder and open files are read only when the
// command leaves the output open; its executable only when the arguments do not name the tool.
ProjectBuildActivity outputActivity(const ProcessCommand &command, int32_t pid,
                                    const ProcessTable &table = ProcessTable::system());

// Whether a process is a build tool of Linux at work, from its arguments (as it may have
// rewritten them) and the executable the kernel runs. A shell, an editor or a bare
// interpreter prompt is not.
bool isLinuxBuildTool(const std::vector<std::string> &arguments, const std::optional<std::string> &executablePath);

// The project a build tool working in `directory` builds: the outermost folder, from it up to
// the home folder (not included), that holds a project or build manifest; the directory itself
// where none does or it lies outside the home folder; none for "/", the home folder, a folder
// holding it and the temporary folders. No call is made on a folder on a mount that may not
// answer.
std::optional<std::string> buildProject(const std::string &directory, const std::string &homeDirectory);

// Adds what one process holds (working folder, executable, open and mapped files) to `into`.
// System folders are left out: nothing there is ever proposed.
void addHeldPaths(int32_t pid, const ProcessTable &table, std::set<std::string> &into);

// The rule itself, over the arguments and the process's sources.
ProjectBuildActivity outputActivity(const std::vector<std::string> &arguments,
                                    const std::optional<FileURL> &defaultDerivedData,
                                    const std::optional<std::string> &swiftPMBuildDirectory,
                                    const WorkingDirectorySource &workingDirectory,
                                    const OpenFilesSource &openFiles);

// "swift-build ...", or "swift build ...". "swift test" and "swift run" are not builds here.
bool isSwiftPMBuild(const std::vector<std::string> &arguments);

// The build-output match rule: the path is an output, contains one or lies inside one.
// Both sides must be canonical. A lookup per ancestor and one prefix search, so a large set
// (every held path of a snapshot) costs little per item.
bool isUsing(const std::string &path, const std::set<std::string> &outputPaths);

// "Library/Developer/Xcode/DerivedData" in the user's home folder.
const FileURL &defaultDerivedData();

// The form in which build outputs are compared: symbolic links resolved (as far as the path
// exists), then standardized.
std::string canonical(const FileURL &url);

} // namespace ProjectBuildProcessService
