#pragma once

#include "Models/CancellationToken.h"
#include "Models/CleanupCandidate.h"
#include "Models/CleanupTarget.h"
#include "Models/FileURL.h"
#include "Models/LocalizedMessage.h"
#include "Services/Engine/CleanupEventSink.h"

#include <functional>
#include <optional>
#include <vector>

class CleanerService;
struct FileStat;

// The user's own regular files in the temporary folders that were last changed before the
// machine last started: nothing running can still hold them open from before.
namespace DeepCleanupScanner {

// Both the modification and the status-change time strictly before the boot.
bool isOlderThanBoot(const FileStat &stat, double bootDate);

// The standardized files below `root`, depth first with one stack of folders; links are
// never followed and `canVisit` refuses folders and files alike. Folders of other users and
// Trash folders are not entered. With a cut-off, only files older than it by
// `isOlderThanBoot`. Stops quietly at cancellation with what was found.
std::vector<FileURL> filesUnder(const CleanerService &engine, const FileURL &root, std::optional<double> modifiedBefore,
                                bool regularFilesOnly, bool includeHiddenFiles, const CancellationToken &cancellation,
                                const std::function<bool(const FileURL &)> &canVisit,
                                const std::function<void(const FileURL &, int error)> &onReadError,
                                const std::function<void()> &onItem = {});

// One review candidate for the root listing the targets; nothing without targets. With a
// protection reason the row is shown protected, never offered.
void appendTemporaryCandidate(const FileURL &root, const std::vector<CleanupTarget> &targets, const LocalizedMessage &source,
                              std::vector<CleanupCandidate> &into, const CleanupEventSink &sink,
                              const std::optional<LocalizedMessage> &protectionReason = std::nullopt);

// Still a regular file of this user, older than the last boot (read now).
bool temporaryTargetIsStillEligible(const CleanerService &engine, const CleanupTarget &target);

} // namespace DeepCleanupScanner
