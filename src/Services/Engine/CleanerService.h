#pragma once

#include "Models/CancellationToken.h"
#include "Models/CandidateResult.h"
#include "Models/CleanupCandidate.h"
#include "Models/CleanupEnums.h"
#include "Models/CleanupPlan.h"
#include "Models/CleanupProviderStatus.h"
#include "Models/CleanupSummary.h"
#include "Models/FileURL.h"
#include "Models/LocalizedMessage.h"
#include "Models/ScanResult.h"
#include "Models/UnifiedScanResult.h"
#include "Platform/ApplicationLookup.h"
#include "Platform/FileManager.h"
#include "Platform/MountedVolumes.h"
#include "Platform/TrashService.h"
#include "Services/Engine/CleanerProviders.h"
#include "Services/Engine/CleanupEventSink.h"
#include "Services/Engine/CleanupWorkService.h"
#include "Services/Engine/DirectoryWalker.h"
#include "Services/Engine/PathPredicates.h"
#include "Services/Shared/ProjectBuildActivity.h"
#include "Services/Shared/RunningApplicationLocation.h"
#include "Services/Engine/ScanCounter.h"
#include "Services/Engine/UnifiedScanContext.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <typeindex>
#include <vector>

class ApplicationColdStartService;
class ApplicationIdentityHistoryStore;
class ApplicationPresenceService;
struct ApplicationSearchResult;
struct RunningApplicationDescriptor;
class CleanupHistoryStore;
class DiskAccessService;
class QSettings;

// The engine: runs the unified scan through the providers, executes a confirmed plan into
// the Trash after re-checking every target, and answers the small queries of the view model.
// Every system source is injected; an empty source means the Linux layer.
//
// Runs are serialised: a scan or a clean waits until the previous one has returned, so a
// cancelled run that has not yet reached its next token check never overlaps the next run
// (the per-scan tables below are shared between a scan and the later clean). A run started
// from inside another on the same thread (an event sink calling back) could only wait for
// itself: it is refused and does nothing.
class CleanerService final : public CleanupWorkService
{
public:
    using RunningBundleIdentifiersProvider = std::function<std::set<QString>()>;
    using RunningApplicationsProvider = std::function<std::vector<RunningApplicationLocation>()>;
    using NPXRunningProvider = std::function<bool()>;
    using BuildActivityProvider = std::function<ProjectBuildActivity()>;
    // Dates are seconds since 2001-01-01 UTC.
    using DateProvider = std::function<double()>;
    using InstalledApplicationURLProvider = std::function<std::optional<FileURL>(const QString &bundleIdentifier)>;
    using URLListProvider = std::function<std::vector<FileURL>()>;
    using FreeSpaceSource = std::function<std::optional<int64_t>()>;

    struct Options
    {
        FileURL homeDirectory;
        FileURL startupVolumeURL = FileURL::fromPath("/");
        std::shared_ptr<FileManager> fileManager;          // empty: the Linux layer
        QSettings *userDefaults = nullptr;                 // accepted, never read
        int64_t minimumReclaimCandidateBytes = 1'048'576;
        // Linux has no Full Disk Access permission: the default probe always reads.
        FileURL fullDiskAccessProbeURL = FileURL::fromPath("/dev/null");
        // Absent: "/tmp", "/var/tmp", then the per-user temporary folder when there is one.
        std::optional<std::vector<FileURL>> temporaryDirectoryURLs;
        // Absent: the installed-application roots of the rule tables.
        std::optional<std::vector<FileURL>> installedApplicationRoots;
        bool includesRunningApplicationIdentities = true;
        RunningBundleIdentifiersProvider runningBundleIdentifiersProvider;
        RunningApplicationsProvider runningApplicationsProvider;
        NPXRunningProvider npxRunningProvider;
        BuildActivityProvider activeProjectBuildActivity;
        DateProvider bootDateProvider;
        InstalledApplicationURLProvider installedApplicationURLProvider;
        std::optional<std::vector<FileURL>> launchItemRoots;
        URLListProvider mountedVolumeRootsProvider;
        URLListProvider trashRootsProvider;
        std::optional<FileURL> coldStartInstallHistoryURL;
        std::optional<FileURL> coldStartReceiptsRoot;
        // ---- application inventory: clock, metadata search, the presence service's own running source ----
        // Seconds since 2001-01-01 UTC; empty: the system clock.
        std::function<double()> applicationClock;
        // Empty: the metadata search, or, when installed roots are passed, an empty complete result.
        std::function<ApplicationSearchResult(const CancellationToken &, bool fresh)> spotlightProvider;
        // Empty: the bundles of the current user's processes.
        std::function<std::vector<RunningApplicationDescriptor>()> presenceRunningApplicationsProvider;

        // ---- Linux layers and test seams ----
        // Empty: the freedesktop.org Trash of the home folder's user.
        std::shared_ptr<TrashService> trashService;
        // The mounted volumes and their identities; empty: the mount table.
        std::shared_ptr<MountedVolumes> mountedVolumes;
        // Empty: the disk-access service's reading of the startup volume.
        FreeSpaceSource availableBytesSource;
        // The wall clock of results and summaries; empty: the system clock.
        DateProvider clock;
        // The progress throttle's clock; empty: the monotonic clock.
        ScanCounter::UptimeClock uptimeClock;
        CleanerProviders providers = CleanerProviders::builtIn();
        // Called when a run has to wait for the previous one to return.
        std::function<void()> runWaiting;
    };

    explicit CleanerService(Options options);
    ~CleanerService() override;
    CleanerService(const CleanerService &) = delete;
    CleanerService &operator=(const CleanerService &) = delete;

    // ---- the engine interface ----
    std::optional<int64_t> availableDiskBytes() const override;
    UnifiedScanResult scanUnified(CancellationToken &cancellation, const CleanupEventSink &sink) override;
    CleanupSummary execute(const CleanupPlan &plan, CancellationToken &cancellation, const CleanupEventSink &sink) override;
    std::vector<CleanupHistoryEntry> loadHistory() const override;
    DiskAccessStatus startupVolumeAccessStatus() const override;
    void openFullDiskAccessSettings() override;
    std::set<QString> runningCacheAppBundleIDs() const override;
    CleanupProcessActivity cleanupProcessActivity(bool checksNPX, bool checksBuilds,
                                                  CancellationToken &cancellation) override;

    // ---- fixed configuration ----
    const FileURL &homeDirectory() const { return m_homeDirectory; }
    const FileURL &startupVolumeURL() const { return m_startupVolumeURL; }
    const std::shared_ptr<FileManager> &fileManager() const { return m_fileManager; }
    int64_t minimumReclaimCandidateBytes() const { return m_minimumReclaimCandidateBytes; }
    const std::vector<FileURL> &temporaryDirectoryURLs() const { return m_temporaryDirectoryURLs; }
    const std::vector<FileURL> &installedApplicationRoots() const { return m_installedApplicationRoots; }
    bool includesRunningApplicationIdentities() const { return m_options.includesRunningApplicationIdentities; }
    const std::vector<std::string> &standardLargeFileRootPaths() const { return m_predicates.standardLargeFileRootPaths(); }
    const std::vector<std::string> &analysisProtectedMediaDirectoryPaths() const { return m_predicates.analysisProtectedMediaDirectoryPaths(); }
    const std::vector<std::string> &foldedProtectedMediaDirectoryPaths() const { return m_predicates.foldedProtectedMediaDirectoryPaths(); }
    const std::vector<std::string> &analysisExcludedHomePaths() const { return m_predicates.analysisExcludedHomePaths(); }
    const std::vector<std::string> &diagnosticLogRootPaths() const { return m_predicates.diagnosticLogRootPaths(); }
    // The options as passed, for the providers' own sources (launch items, volumes, ...).
    const Options &options() const { return m_options; }

    // ---- system sources (never empty) ----
    const RunningBundleIdentifiersProvider &runningBundleIdentifiersProvider() const { return m_runningBundleIdentifiersProvider; }
    const RunningApplicationsProvider &runningApplicationsProvider() const { return m_runningApplicationsProvider; }
    const NPXRunningProvider &npxRunningProvider() const { return m_npxRunningProvider; }
    const BuildActivityProvider &activeProjectBuildActivity() const { return m_activeProjectBuildActivity; }
    const DateProvider &bootDateProvider() const { return m_bootDateProvider; }
    const InstalledApplicationURLProvider &installedApplicationURLProvider() const { return m_installedApplicationURLProvider; }
    // Lets the installed-application lookup of the current run end its walk on `cancellation`
    // (the token must outlive the run). Each run starts the lookup afresh.
    void setApplicationLookupCancellation(const CancellationToken &cancellation);

    // ---- owned services ----
    CleanupHistoryStore &historyStore() const { return *m_historyStore; }
    TrashService &trashService() const { return *m_trashService; }
    ApplicationPresenceService &applicationPresenceService() const { return *m_applicationPresenceService; }
    ApplicationIdentityHistoryStore &applicationIdentityHistoryStore() const { return *m_applicationIdentityHistoryStore; }
    ApplicationColdStartService &applicationColdStartService() const { return *m_applicationColdStartService; }
    const PathPredicates &pathPredicates() const { return m_predicates; }
    const DirectoryWalker &walker() const { return m_walker; }

    // ---- what a provider remembers of the last scan for the clean after it ----
    // One record of each type per engine, made empty on first use; the engine never looks
    // inside. Used only within runs, which are serialised.
    struct ScanMemory
    {
        virtual ~ScanMemory() = default;
    };
    template<typename Memory>
    Memory &scanMemory() const
    {
        std::unique_ptr<ScanMemory> &slot = m_scanMemory[std::type_index(typeid(Memory))];
        if (!slot)
            slot = std::make_unique<Memory>();
        return static_cast<Memory &>(*slot);
    }

    // Canonical display name to the normalized bundle identifiers of the installed and running
    // applications that show it. The stage callback is called while the inventory is taken.
    using DisplayNameOwners = std::map<QString, std::set<QString>>;
    using DisplayNameOwnersSource = std::function<DisplayNameOwners(const CancellationToken &, const std::function<void()> &onScanStage)>;
    // Empty: the presence service's inventory answers. Tests and tools plug in their own.
    DisplayNameOwnersSource installedApplicationDisplayNameOwnersSource;

    // The per-user temporary folder ($TMPDIR), absent when unset or not absolute.
    static std::optional<FileURL> systemUserTemporaryDirectory();

    // ---- the shared walker, with the engine's predicates ----
    std::optional<DirectoryScanMetrics> aggregateDirectoryMetrics(const FileURL &root, const CancellationToken &cancellation,
                                                                  const DirectoryWalker::Options &options = {}) const
    {
        return m_walker.aggregateDirectoryMetrics(root, cancellation, options);
    }
    std::vector<FileURL> directChildren(const FileURL &folder, bool applyAnalysisExclusions,
                                        const std::function<void(const FileURL &, int error)> &onReadError = {},
                                        const std::function<void()> &onItem = {}) const
    {
        return m_walker.directChildren(folder, applyAnalysisExclusions, onReadError, onItem);
    }

    // ---- the shared path predicates ----
    bool isDirectory(const FileURL &url) const { return m_predicates.isDirectory(url); }
    bool isSymbolicLink(const FileURL &url) const { return m_predicates.isSymbolicLink(url); }
    std::optional<double> modificationDate(const FileURL &url) const { return m_predicates.modificationDate(url); }
    std::optional<FileIdentity> fileIdentity(const FileURL &url) const { return m_predicates.fileIdentity(url); }
    bool isRegularProjectFile(const FileURL &url) const { return m_predicates.isRegularProjectFile(url); }
    bool canMoveToTrash(const FileURL &url) const { return m_predicates.canMoveToTrash(url); }
    bool hasQuarantineAttribute(const FileURL &url) const { return m_predicates.hasQuarantineAttribute(url); }
    std::optional<QVariantMap> propertyListDictionary(const FileURL &url) const { return m_predicates.propertyListDictionary(url); }
    std::vector<std::string> analysisPathComponents(const FileURL &url) const { return m_predicates.analysisPathComponents(url); }
    bool isManagedAnalysisLocation(const FileURL &url) const { return m_predicates.isManagedAnalysisLocation(url); }
    std::optional<FileURL> updaterRoot(const FileURL &url) const { return m_predicates.updaterRoot(url); }
    bool isDiagnosticLogPath(const FileURL &url) const { return m_predicates.isDiagnosticLogPath(url); }
    bool isProtectedPath(const FileURL &url) const { return m_predicates.isProtectedPath(url); }
    bool isProtectedMediaPath(const FileURL &url) const { return m_predicates.isProtectedMediaPath(url); }
    bool isAnalysisExcludedPath(const FileURL &url) const { return m_predicates.isAnalysisExcludedPath(url); }
    bool isInsideMachineManagedBundle(std::string_view path) const { return m_predicates.isInsideMachineManagedBundle(path); }
    bool hasAnalysisAppBundleStructure(const FileURL &url) const { return m_predicates.hasAnalysisAppBundleStructure(url); }
    bool isTopLevelInstallerAppBundle(const FileURL &url) const { return m_predicates.isTopLevelInstallerAppBundle(url); }
    bool isSpaceAnalysisProtectedPath(const FileURL &url) const { return m_predicates.isSpaceAnalysisProtectedPath(url); }
    std::optional<SpaceAnalysisCandidateKind> analysisFileKind(const FileURL &url, int64_t logicalSize, bool isKnownUpdatePayload) const
    {
        return m_predicates.analysisFileKind(url, logicalSize, isKnownUpdatePayload);
    }
    bool isPathFreeOfSymbolicLinks(const FileURL &url, const FileURL &root, bool checkRoot) const
    {
        return m_predicates.isPathFreeOfSymbolicLinks(url, root, checkRoot);
    }
    std::optional<uint64_t> routineDevice(const FileURL &url, const FileURL &root) const { return m_predicates.routineDevice(url, root); }
    bool isOwnedByEarlierProvider(const FileURL &url, const std::set<std::string> &ownedCandidatePaths) const
    {
        return m_predicates.isOwnedByEarlierProvider(url, ownedCandidatePaths);
    }
    bool isRunningApplication(const FileURL &bundleURL, const std::vector<RunningApplicationLocation> &running) const
    {
        return m_predicates.isRunningApplication(bundleURL, running);
    }

    // ---- provider steps and re-checks (through the provider seam) ----
    void scanRoutine(std::vector<CleanupCandidate> &into, std::vector<ScanDiagnostic> &diagnostics, CancellationToken &cancellation,
                     const CleanupEventSink &sink, ScanCounter &scanCounter, UnifiedScanContext &scanContext);
    ScanResult scanApplicationLeftovers(CancellationToken &cancellation, const CleanupEventSink &sink, ScanCounter &scanCounter);
    void scanDeveloper(std::vector<CleanupCandidate> &into, std::vector<ScanDiagnostic> &diagnostics, CancellationToken &cancellation,
                       const CleanupEventSink &sink, ScanCounter &scanCounter, UnifiedScanContext &scanContext);
    ScanResult scanHomeForSpaceCandidates(CancellationToken &cancellation, const CleanupEventSink &sink, ScanCounter &scanCounter,
                                          UnifiedScanContext scanContext, const std::set<std::string> &ownedCandidatePaths);
    std::vector<FileURL> projectRoots() const;
    std::vector<FileURL> applicationLeftoverRoots() const;
    std::vector<FileURL> routineRoots() const;
    std::vector<FileURL> claimedRoots() const;
    std::optional<QString> cacheOwnerBundleIdentifier(const std::optional<FileURL> &url) const;
    std::optional<QString> appBundleIdentifier(const std::optional<FileURL> &appCacheRoot) const;
    bool temporaryTargetIsStillEligible(const CleanupTarget &target) const;
    CleanupRecheckPlan recheckPlan(const CleanupCandidate &candidate);
    void recheckRoutineIdentity(const CleanupCandidate &narrowed, const FileURL &url);
    void validateRoutineMeasurement(const CleanupCandidate &narrowed, const FileURL &url, CancellationToken &cancellation);
    void validateProjectArtifact(const CleanupCandidate &narrowed, const FileURL &url, CancellationToken &cancellation);
    void validateSpaceAnalysisCandidate(const CleanupCandidate &narrowed, const FileURL &url, CancellationToken &cancellation);
    std::optional<ApplicationResidueMeasurement> measureApplicationResidue(const FileURL &url, CancellationToken &cancellation);
    std::optional<LocalizedMessage> applicationResidueRecheckFailure(const CleanupCandidate &candidate, CancellationToken &cancellation);

    // ---- end pass of a scan ----
    // Lower is better: deep cleanup, project artefacts, applications, space analysis.
    static int candidateOwnershipPriority(const CleanupCandidate &candidate);
    // Every item is owned by at most one kept target: shallower first, then priority, then order.
    std::vector<CleanupCandidate> removeOverlappingCandidates(const std::vector<CleanupCandidate> &candidates) const;
    // The statuses with counts and bytes taken again from the remaining candidates; `replaced`
    // receives the indexes whose status was replaced (always including space analysis).
    static std::vector<CleanupProviderStatus> recountProviderStatuses(const std::vector<CleanupCandidate> &candidates,
                                                                      const std::vector<CleanupProviderStatus> &statuses,
                                                                      std::vector<size_t> *replaced = nullptr);
    // Largest first, then by display name; stable.
    static void orderCandidates(std::vector<CleanupCandidate> &candidates);
    // By display name under the platform's natural, case-insensitive order; stable.
    static void sortCandidatesByName(std::vector<CleanupCandidate> &candidates);

    // ---- execution ----
    CandidateResult applyUserCandidate(const CleanupCandidate &candidate, CancellationToken &cancellation,
                                       const std::set<QString> &runningBundleIdentifiers);
    // Throws CleanerError when the target must not be moved.
    void validate(const CleanupCandidate &narrowed, const FileURL &url, CancellationToken &cancellation);
    bool isAllowedPath(const FileURL &url, CleanupCategory category, CleanupProvider provider) const;
    CandidateResult result(const CleanupCandidate &candidate, CandidateOutcome outcome, const LocalizedMessage &message,
                           std::optional<int64_t> byteSize, std::optional<std::vector<FileURL>> movedTargetURLs) const;
    CandidateResult cancelledResult(const CleanupCandidate &candidate) const;
    CandidateResult failedResult(const CleanupCandidate &candidate, const LocalizedMessage &message) const;
    // The summary of a clean: per-category counts of the plan and its results.
    CleanupSummary makeSummary(double startedAt, std::optional<int64_t> before, std::optional<int64_t> after,
                               const std::vector<CandidateResult> &results, const std::vector<CleanupCandidate> &allCandidates) const;

    double now() const { return m_clock(); }

    // Held for the whole of one scan or clean.
    class RunGuard
    {
    public:
        explicit RunGuard(CleanerService &engine);
        ~RunGuard();
        RunGuard(const RunGuard &) = delete;
        RunGuard &operator=(const RunGuard &) = delete;
        // True for a run started inside another on the same thread: it must do nothing.
        bool isRefused() const { return !m_lock.owns_lock(); }

    private:
        CleanerService &m_engine;
        std::unique_lock<std::mutex> m_lock;
    };

private:
    RunGuard beginRun() { return RunGuard(*this); }
    // The summary of a refused clean: every selected candidate cancelled, nothing written.
    CleanupSummary refusedExecute(const CleanupPlan &plan) const;
    UnifiedScanResult runUnifiedScan(CancellationToken &cancellation, const CleanupEventSink &sink);
    CleanupSummary runExecute(const CleanupPlan &plan, CancellationToken &cancellation, const CleanupEventSink &sink);
    std::vector<FileURL> allowedRoots(CleanupCategory category, CleanupProvider provider) const;
    // The services and system sources the built-in providers bring, for every one the options
    // leave empty. Defined beside the providers, so that the engine itself includes none.
    void makeProviderServices();

    Options m_options;
    FileURL m_homeDirectory;
    FileURL m_startupVolumeURL;
    std::shared_ptr<FileManager> m_fileManager;
    int64_t m_minimumReclaimCandidateBytes;
    std::vector<FileURL> m_temporaryDirectoryURLs;
    std::vector<FileURL> m_installedApplicationRoots;
    PathPredicates m_predicates;
    DirectoryWalker m_walker;
    RunningBundleIdentifiersProvider m_runningBundleIdentifiersProvider;
    RunningApplicationsProvider m_runningApplicationsProvider;
    NPXRunningProvider m_npxRunningProvider;
    BuildActivityProvider m_activeProjectBuildActivity;
    DateProvider m_bootDateProvider;
    InstalledApplicationURLProvider m_installedApplicationURLProvider;
    std::function<CleanupProcessActivity(bool checksNPX, bool checksBuilds, CancellationToken &)> m_processActivity;
    std::shared_ptr<ApplicationLookup::Catalog> m_applicationCatalog; // empty when a lookup was given
    DateProvider m_clock;
    std::shared_ptr<DiskAccessService> m_diskAccessService;
    std::shared_ptr<CleanupHistoryStore> m_historyStore;
    std::shared_ptr<TrashService> m_trashService;
    std::shared_ptr<ApplicationPresenceService> m_applicationPresenceService;
    std::shared_ptr<ApplicationIdentityHistoryStore> m_applicationIdentityHistoryStore;
    std::shared_ptr<ApplicationColdStartService> m_applicationColdStartService;
    CleanerProviders m_providers;
    mutable std::map<std::type_index, std::unique_ptr<ScanMemory>> m_scanMemory;
    std::mutex m_runLock;
    std::atomic<std::thread::id> m_runOwner;
};
