#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Which processes a listing covers: every process on the machine, or only those that run
// under the current user's id.
enum class ProcessListKind { allProcesses, currentUser };

// The raw process table as the kernel shows it. Every read answers "nothing known" on any
// failure and never throws; the inspection services apply their own limits and parsing on
// top, so a fake table in a test goes through exactly the same rules.
//
// Environment, working directory, descriptors and children are read only for the current
// user's own processes: another user's process answers nothing, as it would without root.
class ProcessTable
{
public:
    virtual ~ProcessTable() = default;

    // Every process id of the listing in kernel order; absent when the table cannot be read.
    virtual std::optional<std::vector<int32_t>> processIDs(ProcessListKind kind) const = 0;
    // The argument area as stored: NUL-terminated strings, argument 0 first.
    virtual std::optional<std::string> commandLine(int32_t pid) const = 0;
    // The environment the process started with: NUL-terminated "NAME=value" entries.
    virtual std::optional<std::string> environment(int32_t pid) const = 0;
    // The working directory's path bytes.
    virtual std::optional<std::string> workingDirectory(int32_t pid) const = 0;
    // Open descriptor numbers in ascending order; empty when unreadable.
    virtual std::vector<int> descriptors(int32_t pid) const = 0;
    // What a descriptor refers to: an absolute path for a file or folder, some other text
    // ("socket:[…]", "pipe:[…]") for anything else.
    virtual std::optional<std::string> descriptorTarget(int32_t pid, int fd) const = 0;
    // What every open descriptor refers to, in descriptor order; empty when unreadable. One
    // look at the process for all of them: a snapshot of every process asks this.
    virtual std::vector<std::string> descriptorTargets(int32_t pid) const
    {
        std::vector<std::string> targets;
        for (int fd : descriptors(pid)) {
            if (auto target = descriptorTarget(pid, fd))
                targets.push_back(std::move(*target));
        }
        return targets;
    }
    // The direct children of every thread of the process, in kernel order.
    virtual std::vector<int32_t> childProcessIDs(int32_t pid) const = 0;
    // What the kernel knows the process runs, which the process cannot set itself: the
    // executable's path (" (deleted)" kept off, as after an upgrade) and the kernel's short
    // name of the program (at most 15 bytes).
    virtual std::optional<std::string> executablePath(int32_t) const { return std::nullopt; }
    virtual std::optional<std::string> commandName(int32_t) const { return std::nullopt; }
    // The files the process maps (its libraries, native modules, mapped data), each once, as
    // the kernel names them; empty when unreadable. Only the user's own processes answer.
    virtual std::vector<std::string> mappedFiles(int32_t) const { return {}; }

    // The machine's table, read from /proc.
    static const ProcessTable &system();
};
