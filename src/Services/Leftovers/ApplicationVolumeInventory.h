#pragma once

#include "Models/ApplicationIdentity.h"
#include "Models/ApplicationPresence.h"
#include "Models/CancellationToken.h"

#include <QString>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

// The application inventory's reading of a volume that may not answer, done by the helper
// program in a child process (IsolatedProbe): the bundles of its "Applications" and Trash
// folders, and given bundles, each with its identity. This process only reads the answer,
// which it takes as outside input.
namespace ApplicationVolumeInventory {

struct Request
{
    std::string homeDirectory;
    std::vector<std::string> applicationRoots; // walked for bundles, as installed ones
    std::vector<std::string> trashRoots;       // walked for bundles, as trashed ones
    std::vector<std::string> bundles;          // examined one by one
};

struct Item
{
    enum class Source { applications, trash, given };
    enum class State {
        identified,   // `identity` holds what the bundle says
        unidentified, // a folder that names no identity
        missing,      // gone or unreadable
        link,         // a symbolic link (never followed there)
    };

    Source source = Source::given;
    std::string path;
    State state = State::missing;
    bool contentsMissing = false; // an unidentified folder without "Contents"
    std::optional<ApplicationIdentity> identity;
    std::vector<ApplicationPresenceCoverageIssue> issues;
};

struct Result
{
    bool finished = false; // the child answered in full and in time
    std::vector<Item> items;
    // What the walks in the child could not read.
    std::vector<ApplicationPresenceCoverageIssue> issues;
};

// Runs the request in a child process; `finished` is false when it did not answer in full
// within its time (what came before is kept, but counts for nothing more).
Result run(const Request &request, const CancellationToken &cancellation);

// The helper program's side: reads the request from its arguments and writes the answer.
int runInChild(const std::vector<std::string> &arguments, std::FILE *output);

} // namespace ApplicationVolumeInventory
