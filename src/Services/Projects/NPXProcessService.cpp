/*
 * Looks through all listed processes for one whose command line matches a package runner marker.
 * isRunning() reads each argument vector, which is joined into one line and tested as text; the
 * first match ends the search.
 */
#include "Services/Projects/NPXProcessService.h"

#include "Services/Projects/ProcessInspectionService.h"

#include <string_view>

namespace NPXProcessService {

bool isRunning(const ProcessTable &table)
{
    const auto ids = ProcessInspectionService::processIDs(ProcessListKind::allProcesses, table);
    if (!ids)
        return true;
    for (int32_t pid : *ids) {
        const auto arguments = ProcessInspectionService::arguments(pid, table);
        if (arguments && isNPXCommand(*arguments))
            return true;
    }
    return false;
}

bool isNPXCommand(const std::string &commandLine)
{
    // The markers are ASCII, so folding ASCII letters is enough and leaves other bytes alone.
    std::string line = commandLine;
    for (char &c : line) {
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    }
    const std::string_view text(line);
    // The last two markers count only at the start of the line, and their trailing space keeps a
    // longer program name such as "npxfoo" from matching.
    return text.find("npx-cli.js") != std::string_view::npos
        || text.find("npm-cli.js exec") != std::string_view::npos
        || text.find("/.npm/_npx/") != std::string_view::npos
        || text.starts_with("npx ")
        || text.starts_with("npm exec ");
}

bool isNPXCommand(const std::vector<std::string> &arguments)
{
    // Joining lets a marker span two arguments: {"node", "/x/npm-cli.js", "exec"} becomes "node
    // /x/npm-cli.js exec", which holds "npm-cli.js exec".
    std::string line;
    for (size_t i = 0; i < arguments.size(); ++i) {
        if (i > 0)
            line.push_back(' ');
        line.append(arguments[i]);
    }
    return isNPXCommand(line);
}

} // namespace NPXProcessService
