/*
 * Gathers the owners whose programs the current user is running, by testing the listed processes
 * against the table of Linux executables, by path and by kernel name.
 */
#include "Services/Shared/LinuxApplicationProcesses.h"

#include "Platform/ProcessTable.h"
#include "Services/Shared/CleanupScanRules.h"

#include <string>
#include <string_view>

namespace LinuxApplicationProcesses {

namespace {

// The kernel keeps the first 15 bytes of a program's name.
constexpr std::size_t kCommandNameLength = 15;

bool names(std::string_view executable, const std::optional<std::string> &path, const std::optional<std::string> &command)
{
    if (path) {
        const std::size_t slash = path->rfind('/');
        if (std::string_view(*path).substr(slash == std::string::npos ? 0 : slash + 1) == executable)
            return true;
    }
    // A longer name is cut before comparing: "chromium-browser" matches the command
    // "chromium-browse", as would any other name with those first 15 bytes.
    return command && *command == executable.substr(0, kCommandNameLength);
}

} // namespace

std::set<QString> runningOwners(const ProcessTable &table)
{
    std::set<QString> owners;
    const std::optional<std::vector<int32_t>> pids = table.processIDs(ProcessListKind::currentUser);
    // A failed listing gives the same empty set as no match.
    if (!pids)
        return owners;
    const auto &executables = CleanupScanRules::CacheCleanup::linuxExecutablesByOwner();
    for (const int32_t pid : *pids) {
        // Every owner is already found, so further processes can add nothing.
        if (owners.size() == executables.size())
            break;
        const std::optional<std::string> path = table.executablePath(pid);
        const std::optional<std::string> command = table.commandName(pid);
        if (!path && !command)
            continue;
        for (const auto &[owner, programs] : executables) {
            for (const std::string &program : programs) {
                if (names(program, path, command)) {
                    owners.insert(owner);
                    // Ends only this owner's programs; the same process may still match other
                    // owners.
                    break;
                }
            }
        }
    }
    return owners;
}

} // namespace LinuxApplicationProcesses
