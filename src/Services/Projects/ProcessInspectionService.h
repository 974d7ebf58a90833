#pragma once

#include "Models/CancellationToken.h"
#include "Models/CleanupProcessActivity.h"
#include "Models/FileURL.h"
#include "Platform/ProcessTable.h"
#include "Services/Projects/ProcessCommand.h"

#include <cstdint>
#include <optional>
#include <vector>

// Reads the process table: lists, command lines with their environment, working folders and
// the open files of a process tree. Stateless; every failure is a result (absent, empty, a
// skipped process), never an error. Each function reads the given table, the machine's by
// default.
namespace ProcessInspectionService {

// A listing holds at most this many ids; a listing that reaches it may be cut short and is
// not trusted.
inline constexpr size_t kProcessListCapacity = 8192;
inline constexpr size_t kDescriptorsPerProcess = 512;
inline constexpr size_t kChildrenPerProcess = 64;
inline constexpr size_t kProcessesPerTree = 64;

// The ids above 0 in listing order; absent when the listing cannot be read, is empty or is full.
std::optional<std::vector<int32_t>> processIDs(ProcessListKind kind,
                                               const ProcessTable &table = ProcessTable::system());
std::optional<FileURL> workingDirectory(int32_t pid, const ProcessTable &table = ProcessTable::system());
// With `readsSwiftPMBuildDirectory`, a package-manager build also gets the build folder its
// environment names.
std::optional<ProcessCommand> command(int32_t pid, bool readsSwiftPMBuildDirectory,
                                      const ProcessTable &table = ProcessTable::system());
std::optional<std::vector<std::string>> arguments(int32_t pid, const ProcessTable &table = ProcessTable::system());
// Files and folders open in the process and its descendants (at most 64 processes, depth
// first, last child first). May hold duplicates.
std::vector<FileURL> openFiles(int32_t inProcessTree, const ProcessTable &table = ProcessTable::system());

// The review-time sweep: whether the package runner runs and which build outputs the user's
// running builds use, with what the user's processes hold (as held-path entries, see
// ProjectBuildActivity::matchablePaths), each only when asked for. A cancelled sweep answers
// nothing at all; an unreadable list of the user's processes answers every output in use.
CleanupProcessActivity cleanupActivity(bool checksNPX, bool checksBuilds, const CancellationToken &cancellation,
                                       const ProcessTable &table = ProcessTable::system());

} // namespace ProcessInspectionService
