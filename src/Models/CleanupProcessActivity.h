#pragma once

#include <optional>
#include <set>
#include <string>

// The result of one check of running processes. A part is absent when it was not asked
// for, when the check was cancelled, or (build outputs) when the process list was unreadable.
struct CleanupProcessActivity
{
    std::optional<bool> npxIsRunning;
    std::optional<std::set<std::string>> buildOutputPaths;

    friend bool operator==(const CleanupProcessActivity &, const CleanupProcessActivity &) = default;
};
