#include "Services/Projects/ProcessInspectionService.h"

#include "Services/Projects/NPXProcessService.h"
#include "Services/Shared/ProjectBuildActivity.h"
#include "Services/Projects/ProjectBuildProcessService.h"

#include <memory>
#include <set>
#include <string_view>
#include <unordered_set>

#include <unistd.h>

namespace {

// The argument area is a run of NUL-terminated strings; two NULs in a row are an empty
// argument. A process that rewrote its title (setproctitle) may leave the last string
// without its NUL: it still is the process's own text, so it is kept as the last argument.
// Arguments are bytes like every path here: a name that is not UTF-8 is still a name.
std::optional<std::vector<std::string>> parseArguments(std::string_view data)
{
    if (data.empty())
        return std::nullopt;
    std::vector<std::string> arguments;
    size_t position = 0;
    while (position < data.size()) {
        const size_t end = data.find('\0', position);
        if (end == std::string_view::npos) {
            arguments.emplace_back(data.substr(position));
            break;
        }
        arguments.emplace_back(data.substr(position, end - position));
        position = end + 1;
    }
    return arguments;
}

// The first SWIFTPM_BUILD_DIR entry names the build folder, unless the environment also
// carries the test module cache, which marks a test run that builds elsewhere. An empty
// entry ends the environment.
std::optional<std::string> parseSwiftPMBuildDirectory(std::string_view environment)
{
    constexpr std::string_view buildDirectory = "SWIFTPM_BUILD_DIR=";
    constexpr std::string_view testsModuleCache = "SWIFTPM_TESTS_MODULECACHE=";
    std::optional<std::string> found;
    size_t position = 0;
    while (position < environment.size()) {
        if (environment[position] == '\0')
            break;
        size_t end = environment.find('\0', position);
        if (end == std::string_view::npos)
            end = environment.size();
        const std::string_view entry = environment.substr(position, end - position);
        if (entry.starts_with(testsModuleCache))
            return std::nullopt;
        if (!found && entry.starts_with(buildDirectory))
            found = std::string(entry.substr(buildDirectory.size()));
        position = end + 1;
    }
    return found;
}

} // namespace

namespace ProcessInspectionService {

std::optional<std::vector<int32_t>> processIDs(ProcessListKind kind, const ProcessTable &table)
{
    const auto listed = table.processIDs(kind);
    // An empty table cannot be true (this process is in it), and a full one may be cut short.
    if (!listed || listed->empty() || listed->size() >= kProcessListCapacity)
        return std::nullopt;
    std::vector<int32_t> ids;
    ids.reserve(listed->size());
    for (int32_t pid : *listed) {
        if (pid > 0)
            ids.push_back(pid);
    }
    return ids;
}

std::optional<FileURL> workingDirectory(int32_t pid, const ProcessTable &table)
{
    const auto path = table.workingDirectory(pid);
    if (!path || path->empty() || path->front() != '/' || path->find('\0') != std::string::npos)
        return std::nullopt;
    return FileURL::fromPath(*path);
}

std::optional<ProcessCommand> command(int32_t pid, bool readsSwiftPMBuildDirectory, const ProcessTable &table)
{
    const auto data = table.commandLine(pid);
    if (!data)
        return std::nullopt;
    auto arguments = parseArguments(*data);
    if (!arguments)
        return std::nullopt;
    ProcessCommand result;
    result.arguments = std::move(*arguments);
    if (!readsSwiftPMBuildDirectory || !ProjectBuildProcessService::isSwiftPMBuild(result.arguments))
        return result;
    if (const auto environment = table.environment(pid))
        result.swiftPMBuildDirectory = parseSwiftPMBuildDirectory(*environment);
    return result;
}

std::optional<std::vector<std::string>> arguments(int32_t pid, const ProcessTable &table)
{
    auto result = command(pid, false, table);
    if (!result)
        return std::nullopt;
    return std::move(result->arguments);
}

std::vector<FileURL> openFiles(int32_t inProcessTree, const ProcessTable &table)
{
    std::vector<int32_t> stack{inProcessTree};
    std::unordered_set<int32_t> visited;
    std::vector<FileURL> files;
    while (visited.size() < kProcessesPerTree && !stack.empty()) {
        const int32_t pid = stack.back();
        stack.pop_back();
        if (!visited.insert(pid).second)
            continue;

        const std::vector<int> descriptors = table.descriptors(pid);
        const size_t descriptorCount = std::min(descriptors.size(), kDescriptorsPerProcess);
        for (size_t i = 0; i < descriptorCount; ++i) {
            // Sockets, pipes and anonymous objects have no path; only files and folders count.
            const auto target = table.descriptorTarget(pid, descriptors[i]);
            if (!target || target->empty() || target->front() != '/' || target->find('\0') != std::string::npos)
                continue;
            files.push_back(FileURL::fromPath(*target));
        }

        const std::vector<int32_t> children = table.childProcessIDs(pid);
        const size_t childCount = std::min(children.size(), kChildrenPerProcess);
        for (size_t i = 0; i < childCount; ++i) {
            if (children[i] > 0)
                stack.push_back(children[i]);
        }
    }
    return files;
}

CleanupProcessActivity cleanupActivity(bool checksNPX, bool checksBuilds, const CancellationToken &cancellation,
                                       const ProcessTable &table)
{
    if (cancellation.isCancelled())
        return {};
    std::optional<std::vector<int32_t>> buildList;
    if (checksBuilds)
        buildList = processIDs(ProcessListKind::currentUser, table);
    if (cancellation.isCancelled())
        return {};
    std::optional<std::vector<int32_t>> runnerList;
    if (checksNPX)
        runnerList = processIDs(ProcessListKind::allProcesses, table);

    const std::set<int32_t> buildIDs = buildList ? std::set<int32_t>(buildList->begin(), buildList->end())
                                                 : std::set<int32_t>{};
    const std::set<int32_t> runnerIDs = runnerList ? std::set<int32_t>(runnerList->begin(), runnerList->end())
                                                   : std::set<int32_t>{};
    // Without a readable list of all processes the runner counts as running: its cache is
    // then kept.
    bool runnerFound = !runnerList.has_value();
    ProjectBuildActivity buildActivity;
    auto held = std::make_shared<std::set<std::string>>();
    const int32_t self = int32_t(::getpid());

    std::set<int32_t> allIDs = buildIDs;
    allIDs.insert(runnerIDs.begin(), runnerIDs.end());
    for (int32_t pid : allIDs) {
        if (cancellation.isCancelled())
            return {};
        const bool needsBuildRule = buildIDs.contains(pid);
        const bool needsRunnerRule = !runnerFound && runnerIDs.contains(pid);
        std::optional<ProcessCommand> processCommand;
        if (needsBuildRule) {
            processCommand = command(pid, true, table);
            if (!processCommand)
                continue;
            buildActivity.formUnion(ProjectBuildProcessService::outputActivity(*processCommand, pid, table));
            if (pid != self)
                ProjectBuildProcessService::addHeldPaths(pid, table, *held);
        } else if (needsRunnerRule) {
            processCommand = command(pid, false, table);
            if (!processCommand)
                continue;
        } else {
            continue;
        }
        if (needsRunnerRule && NPXProcessService::isNPXCommand(processCommand->arguments)) {
            runnerFound = true;
            if (buildIDs.empty())
                break;
        }
    }

    CleanupProcessActivity result;
    if (checksNPX)
        result.npxIsRunning = runnerFound;
    if (checksBuilds) {
        // Without a readable list of the user's processes every output counts as in use.
        if (buildList)
            buildActivity.heldPaths = std::move(held);
        else
            buildActivity.processesUnknown = true;
        result.buildOutputPaths = buildActivity.matchablePaths();
    }
    return result;
}

} // namespace ProcessInspectionService
