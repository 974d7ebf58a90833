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

// The user's own regular files in the temporary folders that were last changed before the
// machine last started: nothing running can still hold them open from before.
namespace DeepCleanupScanner {

// The standardized files below `root`, depth first with one stack of folders; links are
// never followed and `canVisit` refuses folders and files alike. With a cut-off, only files
// modified strictly before it. Stops quietly at cancellation with what was found.
std::vector<FileURL> filesUnder(const CleanerService &engine, const FileURL &root, std::optional<double> modifiedBefore,
                                bool regularFilesOnly, bool includeHiddenFiles, const CancellationToken &cancellation,
                                const std::function<bool(const FileURL &)> &canVisit,
                                const std::function<void(const FileURL &, int error)> &onReadError,
                                const std::function<void()> &onItem = {});

// One review candidate for the root listing the targets; nothing without targets.
void appendTemporaryCandidate(const FileURL &root, const std::vector<CleanupTarget> &targets, const LocalizedMessage &source,
                              std::vector<CleanupCandidate> &into, const CleanupEventSink &sink);

// Still a regular file of this user, last modified before the last boot (read now).
bool temporaryTargetIsStillEligible(const CleanerService &engine, const CleanupTarget &target);

} // namespace DeepCleanupScanner
