#pragma once

#include <optional>
#include <string>
#include <vector>

// The command line of one process: its argument vector (never empty) and, for a package
// manager build read with its environment, the build folder that environment names.
struct ProcessCommand
{
    std::vector<std::string> arguments;
    std::optional<std::string> swiftPMBuildDirectory;

    friend bool operator==(const ProcessCommand &, const ProcessCommand &) = default;
};
