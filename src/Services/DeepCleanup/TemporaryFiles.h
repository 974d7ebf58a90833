#pragma once

#include "Models/CancellationToken.h"
#include "Models/CleanupCandidate.h"
#include "Models/CleanupTarget.h"
#include "Models/FileURL.h"
#include "Models/LocalizedMessage.h"
#include "Platform/FileStat.h"
#include "Services/Engine/CleanupEventSink.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

class CleanerService;

// The user's own regular files in the temporary folders that were last changed before the
// machine last started: nothing running can still hold them open from before.
namespace DeepCleanupScanner {

// Both the modification and the status-change time strictly before the boot.
bool isOlderThanBoot(const FileStat &stat, double bootDate);

// A regular file the walk found, with the status it was judged by.
struct TemporaryFile
{
    FileURL url; // standardized
    FileStat stat;
};

// How a walk shares its folders out: the threads beside the caller's, and the entries it
// lists alone before they start. Where not given, the file layer, the machine's processors
// and their load choose.
struct WalkSharing
{
    std::size_t threads = 0;
    int64_t aloneEntries = 0;
};

// The regular files below `root`, in the order of a depth-first walk with one stack of
// folders (a folder's own entries in listing order, then its sub-folders, the last listed
// first); `onReadError` hears of each folder that could not be opened or listed, in that order
// too. Only folders and regular files reached from the root through real folders on the root's
// own mount count: links are never followed, another mount is passed over by its name, and a
// folder is entered only when it belongs to this user and is not a Trash folder. An item whose
// path would pass PATH_MAX is not looked at (nothing after the walk could reach it by its
// path), nor one whose status cannot be read. With a cut-off, only files older than it by
// `isOlderThanBoot`. Stops quietly at cancellation with what was found. Large folders are read
// on threads where the file layer allows it; the callbacks run on the caller's thread.
std::vector<TemporaryFile> filesUnder(const CleanerService &engine, const FileURL &root, std::optional<double> modifiedBefore,
                                      bool includeHiddenFiles, const CancellationToken &cancellation,
                                      const std::function<void(const FileURL &, int error)> &onReadError,
                                      const std::function<void()> &onItem = {},
                                      std::optional<WalkSharing> sharing = std::nullopt);

// One review candidate for the root listing the targets; nothing without targets. With a
// protection reason the row is shown protected, never offered.
void appendTemporaryCandidate(const FileURL &root, std::vector<CleanupTarget> targets, const LocalizedMessage &source,
                              std::vector<CleanupCandidate> &into, const CleanupEventSink &sink,
                              const std::optional<LocalizedMessage> &protectionReason = std::nullopt);

// Still a regular file of this user, older than the last boot (read now).
bool temporaryTargetIsStillEligible(const CleanerService &engine, const CleanupTarget &target);

} // namespace DeepCleanupScanner
