#pragma once

#include "Models/CacheActivityProtection.h"
#include "Models/CancellationToken.h"
#include "Models/CleanupCandidate.h"
#include "Models/FileURL.h"
#include "Models/LocalizedMessage.h"
#include "Models/ScanDiagnostic.h"
#include "Services/Engine/CleanerProviders.h"
#include "Services/Engine/CleanupEventSink.h"
#include "Services/Engine/ScanCounter.h"
#include "Services/Engine/UnifiedScanContext.h"

#include <QString>

#include <optional>
#include <set>
#include <vector>

class CleanerService;

// The deep-cleanup provider: caches and developer data named by the rule tables, folders the
// root patterns match (updater caches, build-tool caches), per-application and Application
// Support caches, and old temporary files, each measured completely before it is proposed and
// re-checked just before it moves. Runs on the caller's thread; never fails as a whole.
namespace DeepCleanupScanner {

// The provider step of the unified scan. Empties and refills what it records for the clean
// (its scan memory and the engine's claimed cache roots).
void scanRoutine(CleanerService &engine, std::vector<CleanupCandidate> &into, std::vector<ScanDiagnostic> &diagnostics,
                 CancellationToken &cancellation, const CleanupEventSink &sink, ScanCounter &scanCounter,
                 UnifiedScanContext &scanContext);

// Measures one cache root and appends at most one candidate. `keptBecause` is a reason the
// caller already knows to keep the root (a running build uses it, it holds settings).
void appendCacheRootCandidate(CleanerService &engine, const FileURL &root, const LocalizedMessage &source, DeepCleanupKind kind,
                              const LocalizedMessage &displayNameMessage, bool selectedByDefault,
                              const std::optional<CacheActivityProtection::Rule> &activityRule,
                              const std::set<QString> &runningBundleIdentifiers,
                              const std::optional<LocalizedMessage> &keptBecause,
                              std::vector<CleanupCandidate> &into, std::vector<ScanDiagnostic> &diagnostics,
                              const CancellationToken &cancellation, ScanCounter &scanCounter, const CleanupEventSink &sink);

// Throws CleanerError::invalidPath unless the target is still reached from its root (its
// temporary folder, else the home folder) through real folders on one device, and
// candidateChanged unless it is still the item the scan identified.
void recheckRoutineIdentity(const CleanerService &engine, const CleanupCandidate &narrowed, const FileURL &url);

// Throws unless the target still measures exactly as scanned: a file's sizes (an updater
// payload must also still be listed by its root), a folder's complete walk under the rules
// of the scan, and a row's folder still without its tool's settings file.
void validateRoutineMeasurement(const CleanerService &engine, const CleanupCandidate &narrowed, const FileURL &url,
                                const CancellationToken &cancellation);

// Where a deep-cleanup target may lie: the rows' roots, the roots the last scan resolved or
// measured, the temporary folders.
std::vector<FileURL> routineRoots(const CleanerService &engine);

// The clean-time checks a deep-cleanup candidate needs, by its kind: the application whose
// running keeps it, the package runner, a running build, a temporary file's eligibility, a
// pinned update download. An Application Support cache the last scan did not match to an
// application is refused.
CleanupRecheckPlan recheckPlan(CleanerService &engine, const CleanupCandidate &candidate);

} // namespace DeepCleanupScanner
