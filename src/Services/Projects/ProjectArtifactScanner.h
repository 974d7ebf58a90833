#pragma once

#include "Models/CancellationToken.h"
#include "Models/CleanupCandidate.h"
#include "Models/FileURL.h"
#include "Models/ScanDiagnostic.h"
#include "Services/Engine/CleanupEventSink.h"
#include "Services/Engine/DirectoryScanMetrics.h"
#include "Services/Engine/ScanCounter.h"
#include "Services/Engine/UnifiedScanContext.h"

#include <functional>
#include <optional>
#include <vector>

class CleanerService;

// The project-artefact provider: finds the build outputs, dependency folders and tool caches
// of developer projects under the user's project folders, measures each once, groups them by
// the project or workspace that owns them, and re-checks each one just before it is moved.
// The scan shares the project folders out among threads of its own and takes what they found
// up on the caller's thread; nothing is kept between calls.
namespace ProjectArtifactScanner {

// The provider step of the unified scan. Appends one candidate per owner and its diagnostics;
// registers every complete measurement and every project folder in the scan context.
void scanDeveloper(CleanerService &engine, std::vector<CleanupCandidate> &into, std::vector<ScanDiagnostic> &diagnostics,
                   CancellationToken &cancellation, const CleanupEventSink &sink, ScanCounter &scanCounter,
                   UnifiedScanContext &scanContext);

// The whole tree of one artefact folder: links counted by their own size and never followed,
// a protected media folder never entered (reported, and the measurement refused). The folders
// are read on several threads: onProtectedMedia may be called from any of them.
std::optional<DirectoryScanMetrics> measureProjectArtifact(const CleanerService &engine, const FileURL &folder,
                                                           const CancellationToken &cancellation,
                                                           bool collectAnalysisObservations, bool collectModificationDate,
                                                           const std::function<void()> &onProtectedMedia = {},
                                                           const std::function<void()> &onItem = {});

// Throws CleanerError unless the target is still the very artefact the scan measured, under
// a project folder through real folders, and no running build uses it.
void validateProjectArtifact(CleanerService &engine, const CleanupCandidate &narrowed, const FileURL &url,
                             CancellationToken &cancellation);

// Whether a folder between the item and its project folder now holds a project marker.
// Throws CleanupSystemError when one of those folders cannot be listed.
bool hasNewProjectAncestor(const CleanerService &engine, const FileURL &item);

} // namespace ProjectArtifactScanner
