#pragma once

#include "Models/CancellationToken.h"
#include "Models/CleanupCandidate.h"
#include "Models/FileIdentity.h"
#include "Models/FileURL.h"
#include "Models/ScanResult.h"
#include "Services/Engine/CleanupEventSink.h"
#include "Services/Engine/ScanCounter.h"
#include "Services/Engine/UnifiedScanContext.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

class CleanerService;

// The space-analysis provider: large files and installers in the home folder on the
// analysis volume, installer applications lying directly in Downloads or Desktop, and large
// installer payloads that updaters left in the cache folder. Everything is a review item,
// never pre-selected; each is measured again, byte for byte, just before it moves.
namespace SpaceAnalysisScanner {

using PathFilter = std::function<bool(const FileURL &)>;
using ReadFailureSink = std::function<void(const FileURL &)>;

// What the provider needs of its neighbours, handed in by the engine's seam.
struct Neighbours
{
    // The payload files of one updater root (the deep-cleanup provider knows the layouts).
    // Empty: no payload is known, so updater caches contribute nothing.
    std::function<std::vector<FileURL>(const CleanerService &, const FileURL &root, CancellationToken &,
                                       const PathFilter &allowsPayload, const ReadFailureSink &onReadError)>
        updaterPayloads;
    // Whether a project marker now lies between an item and its project folder; may throw
    // CleanupSystemError. Empty: every item counts as surrounded, so nothing moves.
    std::function<bool(const CleanerService &, const FileURL &)> hasNewProjectAncestor;
};

// The provider step of the unified scan. Skips every path in `ownedCandidatePaths`, every
// build output in use and every recognised project folder, with everything below them, and
// reuses the observations of the folders the project scan measured completely.
ScanResult scanHomeForSpaceCandidates(CleanerService &engine, CancellationToken &cancellation, const CleanupEventSink &sink,
                                      ScanCounter &scanCounter, const UnifiedScanContext &scanContext,
                                      const std::set<std::string> &ownedCandidatePaths, const Neighbours &neighbours);

// One proposal. `addedAt` is read from the item unless the run is cancelled.
CleanupCandidate makeAnalysisCandidate(const CleanerService &engine, const FileURL &url, int64_t size, int64_t logicalSize,
                                       std::optional<double> modifiedAt, std::optional<FileIdentity> fileIdentity,
                                       SpaceAnalysisCandidateKind kind, const CancellationToken &cancellation);

// Throws CleanerError unless the target is still, byte for byte, the item the scan proposed:
// same identity, kind and both sizes, on the analysis volume, reached without links, not
// protected, not inside a project made since, not used by a running build.
void validateSpaceAnalysisCandidate(CleanerService &engine, const CleanupCandidate &narrowed, const FileURL &url,
                                    CancellationToken &cancellation, const Neighbours &neighbours);

} // namespace SpaceAnalysisScanner
