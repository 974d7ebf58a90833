/*
 * Answers process queries from the `processes` map, keyed by pid, without asking the system. Tests
 * fill it through add() and the public fields; the overrides then look a pid up through find(), or
 * through ownProcess() where another user's process must look unreadable. Counters go up before
 * the lookup, so a query for a missing pid counts too. Counters and maps are plain members without
 * a lock, so calls from several threads must not overlap.
 */
#pragma once

#include "Platform/ProcessTable.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

// A process table held in memory. Listings default to the processes it holds (the user's
// listing to those marked as the user's own); each can be replaced, made unreadable, or
// observed through the read counters and hooks.
class FakeProcessTable final : public ProcessTable
{
public:
    struct Process
    {
        // An unset optional reads as unavailable, which differs from an empty string: that is a
        // successful read of nothing.
        std::optional<std::string> commandLine;
        std::optional<std::string> environment;
        std::optional<std::string> workingDirectory;
        std::vector<std::pair<int, std::string>> descriptors; // number, target text
        std::vector<int32_t> children;
        std::optional<std::string> executablePath;
        std::optional<std::string> commandName;
        std::vector<std::string> mappedFiles;
        // When false, the pid leaves the user's listing, and its environment, working directory,
        // descriptors, children and mapped files read as absent. Command line, executable path and
        // command name stay readable.
        bool isUsersOwn = true;
    };

    // The argument area of a command line: each argument followed by a NUL.
    static std::string argumentArea(const std::vector<std::string> &arguments)
    {
        // {"node", "a.js"} becomes 10 bytes: four letters and a NUL, twice. An empty argument
        // leaves a lone NUL, while an empty list gives an empty string.
        std::string area;
        for (const std::string &argument : arguments) {
            area.append(argument);
            area.push_back('\0');
        }
        return area;
    }

    Process &add(int32_t pid, const std::vector<std::string> &arguments)
    {
        // Adding a pid again replaces its command line and keeps the other fields. The returned
        // reference survives later additions, since a std::map does not move its entries.
        Process &process = processes[pid];
        process.commandLine = argumentArea(arguments);
        return process;
    }

    std::map<int32_t, Process> processes;
    // When set, the listing answers exactly this (absent = unreadable).
    std::optional<std::optional<std::vector<int32_t>>> allListing;
    // The outer optional says whether to override, the inner one is the answer. Assigning
    // std::nullopt removes the override; an unreadable listing needs an outer value that holds an
    // empty std::optional<std::vector<int32_t>>.
    std::optional<std::optional<std::vector<int32_t>>> userListing;
    std::function<void(ProcessListKind)> onList;
    std::function<void(int32_t)> onCommandLine;

    mutable int listings = 0;
    mutable std::map<int32_t, int> commandLineReads;
    mutable std::map<int32_t, int> environmentReads;
    mutable int workingDirectoryReads = 0;
    mutable int descriptorReads = 0;
    mutable int mapReads = 0;

    int totalCommandLineReads() const
    {
        int total = 0;
        for (const auto &[pid, count] : commandLineReads)
            total += count;
        return total;
    }

    std::optional<std::vector<int32_t>> processIDs(ProcessListKind kind) const override
    {
        ++listings;
        // The hook runs before the answer is chosen, so it can still change the processes or the
        // fixed listing for this same call.
        if (onList)
            onList(kind);
        const auto &fixed = kind == ProcessListKind::allProcesses ? allListing : userListing;
        if (fixed)
            return *fixed;
        // Without an override the pids come out in ascending order, the order of the map's keys.
        std::vector<int32_t> ids;
        for (const auto &[pid, process] : processes) {
            if (kind == ProcessListKind::allProcesses || process.isUsersOwn)
                ids.push_back(pid);
        }
        return ids;
    }

    std::optional<std::string> commandLine(int32_t pid) const override
    {
        ++commandLineReads[pid];
        // Called after counting but before the lookup: a hook that erases the pid makes this read
        // fail as if the process had just exited.
        if (onCommandLine)
            onCommandLine(pid);
        const Process *process = find(pid);
        return process ? process->commandLine : std::nullopt;
    }

    std::optional<std::string> environment(int32_t pid) const override
    {
        ++environmentReads[pid];
        const Process *process = ownProcess(pid);
        return process ? process->environment : std::nullopt;
    }

    std::optional<std::string> workingDirectory(int32_t pid) const override
    {
        ++workingDirectoryReads;
        const Process *process = ownProcess(pid);
        return process ? process->workingDirectory : std::nullopt;
    }

    std::vector<int> descriptors(int32_t pid) const override
    {
        ++descriptorReads;
        std::vector<int> numbers;
        // Another user's process gives the same empty list as one with no descriptors; the return
        // type has no way to tell them apart.
        if (const Process *process = ownProcess(pid)) {
            for (const auto &[fd, target] : process->descriptors)
                numbers.push_back(fd);
        }
        return numbers;
    }

    std::optional<std::string> descriptorTarget(int32_t pid, int fd) const override
    {
        if (const Process *process = ownProcess(pid)) {
            // If a number was entered twice, the first entry wins. These lookups are not part of
            // descriptorReads.
            for (const auto &[number, target] : process->descriptors) {
                if (number == fd)
                    return target;
            }
        }
        return std::nullopt;
    }

    std::vector<int32_t> childProcessIDs(int32_t pid) const override
    {
        const Process *process = ownProcess(pid);
        return process ? process->children : std::vector<int32_t>{};
    }

    std::optional<std::string> executablePath(int32_t pid) const override
    {
        const Process *process = find(pid);
        return process ? process->executablePath : std::nullopt;
    }

    std::optional<std::string> commandName(int32_t pid) const override
    {
        const Process *process = find(pid);
        return process ? process->commandName : std::nullopt;
    }

    std::vector<std::string> mappedFiles(int32_t pid) const override
    {
        ++mapReads;
        const Process *process = ownProcess(pid);
        return process ? process->mappedFiles : std::vector<std::string>{};
    }

private:
    // The pointer leads into `processes` and holds until that entry is erased.
    const Process *find(int32_t pid) const
    {
        const auto it = processes.find(pid);
        return it == processes.end() ? nullptr : &it->second;
    }
    const Process *ownProcess(int32_t pid) const
    {
        const Process *process = find(pid);
        return process && process->isUsersOwn ? process : nullptr;
    }
};
