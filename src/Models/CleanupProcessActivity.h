#pragma once

#include <optional>
#include <set>
#include <string>

// The result of one check of running processes. A part is absent when it was not asked
// for or when the check was cancelled. Where the process list was unreadable, the package
// runner counts as running and the build outputs hold "/", in use with every item.
struct CleanupProcessActivity
{
    std::optional<bool> npxIsRunning;
    std::optional<std::set<std::string>> buildOutputPaths;

    friend bool operator==(const CleanupProcessActivity &, const CleanupProcessActivity &) = default;
};
