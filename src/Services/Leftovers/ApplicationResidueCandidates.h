#pragma once

#include "Models/ApplicationResidueCandidateEvidence.h"
#include "Models/CancellationToken.h"
#include "Models/CleanupCandidate.h"
#include "Models/FileURL.h"
#include "Models/ScanDiagnostic.h"
#include "Services/Engine/CleanerProviders.h"
#include "Services/Engine/CleanupEventSink.h"
#include "Services/Engine/ScanCounter.h"
#include "Services/Leftovers/ApplicationIdentityHistoryEntry.h"
#include "Services/Leftovers/ApplicationResidueDisplayName.h"

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <vector>

class CleanerService;

// The removable targets of a leftover, their measurement, one-target candidates with their
// evidence, and the merge of one owner group into the candidate the user reviews.
namespace ApplicationResidueCandidates {

inline constexpr int64_t kMeasurementEntryLimit = 100'000;

// The classifier's targets of a namespace item; any other item is its own only target.
std::vector<FileURL> applicationResidueTargets(const CleanerService &engine, const FileURL &item,
                                               const std::function<void(const FileURL &, int error)> &onReadError);

// Nothing for a link, an unreadable item, protected content (reported through
// `onProtectedContent`), an incomplete walk or a cancelled token.
std::optional<ApplicationResidueMeasurement> measureApplicationResidue(const CleanerService &engine, const FileURL &target,
                                                                       const CancellationToken &cancellation,
                                                                       const std::function<void()> &onProtectedContent = {},
                                                                       const std::function<void()> &onItem = {});

void appendApplicationResidueTarget(const CleanerService &engine, const FileURL &target,
                                    const ApplicationResidueCandidateEvidence &evidence, const CancellationToken &cancellation,
                                    ScanCounter &scanCounter, std::vector<CleanupCandidate> &candidates,
                                    std::vector<ScanDiagnostic> &diagnostics, const CleanupEventSink &sink);

// The merged candidate first, then the parts that could not join it, unchanged.
std::vector<CleanupCandidate> aggregateApplicationResidueCandidates(const std::vector<CleanupCandidate> &candidates,
                                                                    const QString &displayName);

ApplicationResidueNameEvidence applicationResidueNameEvidence(const std::map<QString, ApplicationIdentityHistoryEntry> &history,
                                                              const std::set<QString> &owners);

} // namespace ApplicationResidueCandidates
