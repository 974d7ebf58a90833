#pragma once

#include "Platform/ProcessTable.h"

#include <string>
#include <vector>

// Whether the package runner (npx, or npm exec) runs anywhere on the machine. Stateless.
namespace NPXProcessService {

// True when a runner process runs, and also when the process list cannot be read: its
// cache is then kept. Processes whose command line cannot be read are skipped.
bool isRunning(const ProcessTable &table = ProcessTable::system());

// One command line: the arguments joined with single spaces, argument 0 included.
bool isNPXCommand(const std::string &commandLine);
// The same test on an argument vector.
bool isNPXCommand(const std::vector<std::string> &arguments);

} // namespace NPXProcessService
