#pragma once

#include "Models/CancellationToken.h"
#include "Models/CleanupCandidate.h"
#include "Models/CleanupTarget.h"
#include "Models/FileIdentity.h"
#include "Models/FileURL.h"
#include "Models/LocalizedMessage.h"
#include "Models/ScanDiagnostic.h"
#include "Models/ScanResult.h"
#include "Services/Engine/CleanupEventSink.h"
#include "Services/Engine/ScanCounter.h"
#include "Services/Engine/UnifiedScanContext.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

class CleanerService;

// A leftover target measured again: its identity and sizes.
struct ApplicationResidueMeasurement
{
    FileIdentity fileIdentity;
    int64_t allocatedBytes = 0;
    int64_t logicalBytes = 0;
    std::optional<double> modifiedAt;
};

// How the engine re-checks one candidate at clean time beyond the provider's own re-checks:
// chosen by the candidate's provider from what its scan recorded, never from the row's texts.
// The engine runs these in one fixed order around the re-checks; an empty part asks nothing.
struct CleanupRecheckPlan
{
    // The provider no longer knows the candidate: it is skipped with this message, unchecked.
    std::optional<LocalizedMessage> refusal;
    // The application whose running keeps the candidate in place.
    std::optional<QString> runningOwner;
    // Kept while the package runner runs.
    bool waitsForPackageRunner = false;
    // Whether a target is still one the scan would propose; asked before and after the re-checks.
    std::function<bool(const CleanupTarget &)> targetStillEligible;
    // Whether the file at a target is pinned from the first check to the move: any change of
    // it in between keeps it.
    std::function<bool(const FileURL &)> pinsFile;
    // Whether a running build uses the target now.
    std::function<bool(const FileURL &)> isInUse;
};

// The provider steps the engine runs, one function per step and per clean-time re-check.
// The engine calls them through its own members of the same names; a provider plugs in by
// filling its functions in builtIn(), and tests replace any of them with fakes.
//
// A step without a function finds nothing. A re-check without a function refuses: the
// target stays where it is, since nothing proves it is still what was proposed.
// Re-checks signal a refusal by throwing CleanerError.
struct CleanerProviders
{
    using AppendingScan = std::function<void(CleanerService &, std::vector<CleanupCandidate> &into,
                                             std::vector<ScanDiagnostic> &diagnostics, CancellationToken &,
                                             const CleanupEventSink &, ScanCounter &, UnifiedScanContext &)>;
    using TargetCheck = std::function<void(CleanerService &, const CleanupCandidate &narrowed, const FileURL &,
                                           CancellationToken &)>;
    using OwnerLookup = std::function<std::optional<QString>(const CleanerService &, const std::optional<FileURL> &)>;
    using Roots = std::function<std::vector<FileURL>(const CleanerService &)>;

    // ---- called as each scan or clean starts, with the run's token, and as it ends ----
    std::function<void(CleanerService &, const CancellationToken &)> beginRun;
    std::function<void(CleanerService &)> endRun;

    // ---- scan steps, in scan order ----
    AppendingScan scanRoutine;
    std::function<ScanResult(CleanerService &, CancellationToken &, const CleanupEventSink &, ScanCounter &)>
        scanApplicationLeftovers;
    AppendingScan scanDeveloper;
    std::function<ScanResult(CleanerService &, CancellationToken &, const CleanupEventSink &, ScanCounter &,
                             UnifiedScanContext, const std::set<std::string> &ownedCandidatePaths)>
        scanHomeForSpaceCandidates;

    // ---- allowed roots of the execution ----
    Roots projectRoots;             // built-in: Documents, Desktop, Downloads of home
    Roots applicationLeftoverRoots; // built-in: the twelve Library folders of home
    Roots routineRoots;             // built-in: the cache rows, the roots the last scan resolved, the temporary folders
    // Folders an earlier step measured without proposing them whole, which space analysis must
    // leave alone; built-in: every per-application cache folder the last deep-cleanup scan measured.
    Roots claimedRoots;

    // ---- the re-checks each candidate needs, by its provider ----
    std::function<CleanupRecheckPlan(CleanerService &, const CleanupCandidate &)> recheckPlan;

    // ---- deep cleanup ----
    OwnerLookup cacheOwnerBundleIdentifier;  // built-in: the most specific policy owner
    OwnerLookup appBundleIdentifierForAppCacheRoot; // built-in: after "Containers", else "Caches"
    std::function<bool(const CleanerService &, const CleanupTarget &)> temporaryTargetIsStillEligible;
    std::function<void(CleanerService &, const CleanupCandidate &narrowed, const FileURL &)> recheckRoutineIdentity;
    TargetCheck validateRoutineMeasurement;

    // ---- project artefacts ----
    TargetCheck validateProjectArtifact;

    // ---- space analysis: decides alone ----
    TargetCheck validateSpaceAnalysisCandidate;

    // ---- application leftovers ----
    std::function<std::optional<ApplicationResidueMeasurement>(CleanerService &, const FileURL &, CancellationToken &)>
        measureApplicationResidue;
    // A blocking message, or absent when the candidate may still go.
    std::function<std::optional<LocalizedMessage>(CleanerService &, const CleanupCandidate &, CancellationToken &)>
        applicationResidueRecheckFailure;

    // The steps and re-checks that exist in this build.
    static CleanerProviders builtIn();
};
