#pragma once

#include <QString>

#include <set>

class ProcessTable;

// The rows' owners that run as Linux programs rather than as bundles: the current user's
// processes whose executable (its file name, or the kernel's name of the program) is one the
// rule tables give an owner. Never a command line, which a process may set to anything.
namespace LinuxApplicationProcesses {

// Lower-case bundle identifiers, as the running-applications source gives them.
std::set<QString> runningOwners(const ProcessTable &table);

} // namespace LinuxApplicationProcesses
