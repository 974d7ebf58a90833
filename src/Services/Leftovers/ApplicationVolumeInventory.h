#pragma once

#include "Models/ApplicationIdentity.h"
#include "Models/ApplicationPresence.h"
#include "Models/CancellationToken.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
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
    // The mount point of the volume read: one child at a time reads it, and none while one
    // killed earlier there is still alive (the request then counts as not answered).
    std::string volume;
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
// `progress`, when given, grows by the entries the child looked at, as it tells them.
Result run(const Request &request, const CancellationToken &cancellation, std::atomic<uint64_t> *progress = nullptr);
// The same for several requests, one child each, side by side (volumes that do not answer
// then cost one deadline together); the results in the requests' order. `onWait` is called on
// the calling thread a few times a second while the children run, and once after, with the
// entries they looked at since the last call (possibly 0).
std::vector<Result> runEach(const std::vector<Request> &requests, const CancellationToken &cancellation,
                            const std::function<void(uint64_t entries)> &onWait = {});

// The helper program's side: reads the request from `input` and writes the answer
// (ApplicationVolumeInventoryAnswer.h).
int runInChild(std::FILE *input, std::FILE *output);

} // namespace ApplicationVolumeInventory
