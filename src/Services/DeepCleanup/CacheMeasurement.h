#pragma once

#include "Models/CancellationToken.h"
#include "Models/CleanupTarget.h"
#include "Models/FileIdentity.h"
#include "Models/FileURL.h"
#include "Models/ScanDiagnostic.h"
#include "Platform/FileStat.h"
#include "Services/Engine/DirectoryScanMetrics.h"

#include <functional>
#include <optional>
#include <utility>
#include <vector>

class CleanerService;

// The measurement every deep-cleanup folder passes before it is proposed, and the small file
// tests the deep-cleanup scanners share. A folder counts only when it is reached from the home
// folder through real folders on the home folder's device, measures completely without
// leaving that device, keeps its identity through the walk and, inside the Library's
// application-data folders, holds nothing that looks like user state.
namespace DeepCleanupScanner {

using Measurement = std::pair<FileIdentity, DirectoryScanMetrics>;

// Absent when the folder cannot be proposed; adds at most one warning (none when cancelled,
// nor when protected data was refused before any unreadable item was met).
std::optional<Measurement> scanCacheDirectory(const CleanerService &engine, const FileURL &url,
                                              std::vector<ScanDiagnostic> &diagnostics, const CancellationToken &cancellation,
                                              bool protectsAppData, const std::function<void()> &onItem = {});

// One walk: links counted by their own size and never followed, every folder reached through
// real folders on the root's device, and any special file or foreign device refusing the whole
// tree. With protection on, protected content refuses it as well. The folders are read on
// several threads: onProtectedData may be called from any of them, and for protected content
// met past what refused the walk first.
std::optional<DirectoryScanMetrics> measureCacheDirectory(const CleanerService &engine, const FileURL &root,
                                                          const CancellationToken &cancellation, bool protectsAppData,
                                                          const std::function<void()> &onProtectedData = {},
                                                          const std::function<void(const FileURL &)> &onReadFailure = {},
                                                          const std::function<void()> &onItem = {});

// Whether the folder lies in "Library/Caches", "Library/Containers" or "Library/Application
// Support" (the device-backup folder excepted), where caches sit beside user state, or in the
// Linux form of a row whose own folder lies there.
bool protectsAppData(const CleanerService &engine, const FileURL &url);

// The children of a folder that are real folders or regular files on the home folder's
// device, links and analysis-excluded children left out, in listing order.
std::vector<FileURL> routineChildren(const CleanerService &engine, const FileURL &folder,
                                     const std::function<void(const FileURL &, int error)> &onReadError = {});
// The same, adding one warning for the last read error of the listing.
std::vector<FileURL> routineChildren(const CleanerService &engine, const FileURL &folder,
                                     std::vector<ScanDiagnostic> &diagnostics);

// Whether a folder deep cleanup starts from is, or lies on, a mount that may not answer: it is
// then passed over without a call on it, and one warning names the mount.
bool isPassedOver(const CleanerService &engine, const FileURL &folder, std::vector<ScanDiagnostic> &diagnostics);

// The item's owner is the user running this program.
bool isOwnedByCurrentUser(const FileURL &url);

// A regular file reached from `root` through real folders on its device, as a target.
std::optional<CleanupTarget> makeCleanupTarget(const CleanerService &engine, const FileURL &file, const FileURL &root);
// The target for a regular file, from the status that admitted it (`file` standardized).
CleanupTarget cleanupTargetOf(FileURL file, const FileStat &stat);

ScanDiagnostic unreadableWarning(const std::string &path);

} // namespace DeepCleanupScanner
