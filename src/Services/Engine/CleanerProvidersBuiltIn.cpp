// The one place that knows the built-in providers: their steps and re-checks, and the
// services and system sources they bring to an engine.
#include "Services/Engine/CleanerProviders.h"

#include "Platform/ApplicationSystemFolders.h"
#include "Platform/MetadataQuery.h"
#include "Services/Engine/CleanerService.h"
#include "Services/Engine/RecentSnapshot.h"
#include "Services/Shared/CleanupScanRules.h"
#include "Services/DeepCleanup/RoutineScanMemory.h"
#include "Services/DeepCleanup/RoutineScanner.h"
#include "Services/DeepCleanup/TemporaryFiles.h"
#include "Services/DeepCleanup/UpdaterPayloads.h"
#include "Services/Projects/NPXProcessService.h"
#include "Services/Projects/ProcessInspectionService.h"
#include "Services/Projects/ProjectArtifactScanner.h"
#include "Services/Projects/ProjectBuildProcessService.h"
#include "Services/SpaceAnalysis/SpaceAnalysisScanner.h"
#include "Services/Leftovers/ApplicationColdStartService.h"
#include "Services/Leftovers/ApplicationIdentityHistoryStore.h"
#include "Services/Leftovers/ApplicationLeftoverScan.h"
#include "Services/Leftovers/ApplicationPresenceService.h"
#include "Services/Leftovers/ApplicationResidueCandidates.h"
#include "Services/Leftovers/ApplicationResidueNamespaces.h"
#include "Services/Leftovers/ApplicationResidueRecheck.h"
#include "Services/Leftovers/ApplicationSpotlightService.h"

#include <unistd.h>

namespace {

// Joins each relative path to the home folder, in the given order. Nothing is looked up on disk,
// so a folder that does not exist is returned as well.
std::vector<FileURL> homeFolders(const CleanerService &engine, const std::vector<std::string> &relativePaths)
{
    std::vector<FileURL> roots;
    for (const std::string &relative : relativePaths)
        roots.push_back(FileURL::fromPath(Paths::join(engine.homeDirectory().path(), relative)));
    return roots;
}

// The owner is that of the most specific policy root holding the item, so a tool's cache
// inside a browser's folder is kept while the tool runs.
std::optional<QString> cacheOwner(const CleanerService &engine, const std::optional<FileURL> &url)
{
    if (!url)
        return std::nullopt;
    // The path and each policy root are brought to the same standard form, since the containment
    // test below compares the two.
    const std::string path = Paths::standardize(url->path());
    const CacheRootPolicy *best = nullptr;
    size_t bestLength = 0;
    for (const auto *policies : {&CleanupScanRules::CacheCleanup::userPolicies(), &CleanupScanRules::CacheCleanup::developerPolicyRoots()}) {
        for (const CacheRootPolicy &policy : *policies) {
            // A root without an owner is passed over rather than chosen, so a nested ownerless
            // root does not hide the owner of the folder around it.
            if (!policy.bundleIdentifier)
                continue;
            const std::string root = Paths::standardize(Paths::join(engine.homeDirectory().path(), policy.relativePath));
            // All roots that match contain the same path, so the longest is the innermost. For
            // "/h/.cache/a/b/c", the root "/h/.cache/a/b" (13 characters) beats "/h/.cache/a"
            // (11). On equal length the first one found stays, which puts the user policies ahead
            // of the developer ones.
            if (Paths::isEqualOrUnder(path, root) && (!best || root.size() > bestLength)) {
                best = &policy;
                bestLength = root.size();
            }
        }
    }
    // Lower case, as in appCacheOwner, so identifiers from both lookups come in the same form.
    return best ? std::optional(best->bundleIdentifier->toLower()) : std::nullopt;
}

// Reads the owner from the path text alone: the component after the anchor folder, trimmed and in
// lower case. "/h/Library/Caches/com.Example.App" gives "com.example.app".
std::optional<QString> appCacheOwner(const CleanerService &, const std::optional<FileURL> &root)
{
    if (!root)
        return std::nullopt;
    const std::vector<std::string> components = Paths::components(Paths::standardize(root->path()));
    // "Containers" is tried over the whole path before "Caches", because a container can hold a
    // caches folder of its own. In "/h/Library/Containers/com.a.b/Data/Library/Caches/x" the owner
    // is "com.a.b", not "x".
    for (const char *anchor : {"Containers", "Caches"}) {
        // Stops one short of the end, as an anchor in last place has no component after it.
        // Written as i + 1 < size, the test also holds for an empty list, where size - 1 would
        // wrap around.
        for (size_t i = 0; i + 1 < components.size(); ++i) {
            if (components[i] != anchor)
                continue;
            const QString owner = QString::fromUtf8(components[i + 1]).trimmed().toLower();
            if (!owner.isEmpty())
                return owner;
            // Only the first occurrence of an anchor counts. If the name after it is blank, the
            // search goes on with the next anchor, not with a later folder of the same name.
            break;
        }
    }
    return std::nullopt;
}

} // namespace

// Fills each function of the struct; one left out would find nothing as a step and refuse its
// targets as a re-check. The functions get the engine as an argument at each call, so the returned
// set is not bound to one engine.
CleanerProviders CleanerProviders::builtIn()
{
    CleanerProviders providers;
    providers.projectRoots = [](const CleanerService &engine) {
        return homeFolders(engine, CleanupScanRules::ProjectArtifacts::scanDirectoryNames());
    };
    providers.applicationLeftoverRoots = [](const CleanerService &engine) {
        return homeFolders(engine, CleanupScanRules::ApplicationLeftovers::leftoverRelativeDirectoryNames());
    };
    providers.routineRoots = &DeepCleanupScanner::routineRoots;
    // Answers from what the last deep-cleanup scan stored for this engine, so scanRoutine has to
    // run before the space analysis that asks for these roots.
    providers.claimedRoots = [](const CleanerService &engine) { return RoutineScanMemory::of(engine).genericAppCacheRoots; };
    providers.scanRoutine = &DeepCleanupScanner::scanRoutine;
    providers.cacheOwnerBundleIdentifier = &cacheOwner;
    providers.appBundleIdentifierForAppCacheRoot = &appCacheOwner;
    providers.temporaryTargetIsStillEligible = &DeepCleanupScanner::temporaryTargetIsStillEligible;
    providers.recheckRoutineIdentity = [](CleanerService &engine, const CleanupCandidate &narrowed, const FileURL &url) {
        DeepCleanupScanner::recheckRoutineIdentity(engine, narrowed, url);
    };
    providers.validateRoutineMeasurement = [](CleanerService &engine, const CleanupCandidate &narrowed, const FileURL &url,
                                              CancellationToken &cancellation) {
        DeepCleanupScanner::validateRoutineMeasurement(engine, narrowed, url, cancellation);
    };
    providers.scanDeveloper = &ProjectArtifactScanner::scanDeveloper;
    providers.validateProjectArtifact = &ProjectArtifactScanner::validateProjectArtifact;

    // Space analysis reaches the deep-cleanup provider's updater layouts and the project
    // provider's marker search through the seam.
    const SpaceAnalysisScanner::Neighbours spaceAnalysisNeighbours{
        [](const CleanerService &engine, const FileURL &root, CancellationToken &cancellation,
           const SpaceAnalysisScanner::PathFilter &allowsPayload, const SpaceAnalysisScanner::ReadFailureSink &onReadError) {
            // Drops the error number, which the space analysis sink does not take. onError stays
            // empty when there is no sink: a wrapper around an empty sink would pass the test in
            // updaterPayloads and then be called. Capturing the sink by reference is enough
            // because updaterPayloads uses the callback only before it returns.
            std::function<void(const FileURL &, int)> onError;
            if (onReadError)
                onError = [&onReadError](const FileURL &url, int) { onReadError(url); };
            return DeepCleanupScanner::updaterPayloads(engine, root, cancellation, allowsPayload, onError);
        },
        &ProjectArtifactScanner::hasNewProjectAncestor};
    // The neighbours are captured by value because the local ends with builtIn. The scan here and
    // the check at clean time below get the same functions, so both judge an updater's files and
    // project folders by the same rules.
    providers.scanHomeForSpaceCandidates = [spaceAnalysisNeighbours](CleanerService &engine, CancellationToken &cancellation,
                                                                      const CleanupEventSink &sink, ScanCounter &counter,
                                                                      UnifiedScanContext context,
                                                                      const std::set<std::string> &owned) {
        return SpaceAnalysisScanner::scanHomeForSpaceCandidates(engine, cancellation, sink, counter, context, owned,
                                                                spaceAnalysisNeighbours);
    };
    providers.validateSpaceAnalysisCandidate = [spaceAnalysisNeighbours](CleanerService &engine, const CleanupCandidate &narrowed,
                                                                          const FileURL &url, CancellationToken &cancellation) {
        SpaceAnalysisScanner::validateSpaceAnalysisCandidate(engine, narrowed, url, cancellation, spaceAnalysisNeighbours);
    };

    // Each candidate's clean-time checks come from its own provider; space analysis pins the
    // update downloads it proposes as deep cleanup pins its own.
    providers.recheckPlan = [](CleanerService &engine, const CleanupCandidate &candidate) {
        // Starts empty, and an empty plan adds no checks; candidates of the other providers keep
        // it that way. The pinsFile function set for space analysis refers to the engine, so the
        // plan must not outlive it.
        CleanupRecheckPlan plan;
        if (candidate.provider == CleanupProvider::deepCleanup)
            plan = DeepCleanupScanner::recheckPlan(engine, candidate);
        else if (candidate.provider == CleanupProvider::spaceAnalysis)
            plan.pinsFile = [&engine](const FileURL &url) { return DeepCleanupScanner::isPinnedPayload(engine, url); };
        return plan;
    };

    // The search for applications is begun ahead only where a leftover could be proposed; a
    // cancel of the run ends it, and the helpers it started, wherever the run is then.
    providers.beginRun = [](CleanerService &engine, const CancellationToken &cancellation) {
        // The token is handed over by address, so the caller's token must live for as long as the
        // service may consult it. Each beginRun is matched by the endRun below.
        engine.applicationPresenceService().beginRun(ApplicationLeftoverScan::mayProposeLeftovers(engine), &cancellation);
    };
    providers.endRun = [](CleanerService &engine) { engine.applicationPresenceService().endRun(); };
    providers.scanApplicationLeftovers = &ApplicationLeftoverScan::scanApplicationLeftovers;
    providers.measureApplicationResidue = [](CleanerService &engine, const FileURL &url, CancellationToken &cancellation) {
        return ApplicationResidueCandidates::measureApplicationResidue(engine, url, cancellation);
    };
    providers.applicationResidueRecheckFailure = [](CleanerService &engine, const CleanupCandidate &candidate,
                                                    CancellationToken &cancellation) {
        // Built anew for each re-check from the engine's own home, file manager and presence
        // service. The object lasts for this call only and is not carried from one candidate to
        // the next.
        const ApplicationResidueNamespaces namespaces(engine.homeDirectory(), engine.fileManager(), engine.applicationPresenceService());
        return ApplicationResidueRecheck::failure(candidate, cancellation, engine.applicationIdentityHistoryStore(),
                                                  engine.applicationPresenceService(), engine.applicationColdStartService(), namespaces);
    };
    return providers;
}

// Creates the services that the functions from builtIn reach through the engine, so it has to come
// before the first scan or clean. It reads the home folder, the file manager, the
// installed-application roots and the application URL lookup from members, which must be set by
// then.
void CleanerService::makeProviderServices()
{
    // A source that is already set is kept, here and for the build activity below; the real
    // process check only fills the gap.
    if (!m_npxRunningProvider)
        m_npxRunningProvider = [] { return NPXProcessService::isRunning(); };
    if (!m_activeProjectBuildActivity) {
        // The clean asks before every item; one reading serves all the items of a moment.
        auto snapshot = std::make_shared<RecentSnapshot<ProjectBuildActivity>>([] { return ProjectBuildProcessService::activeOutputs(); });
        // Copies of a std::function copy what it captures. Holding the snapshot through a shared
        // pointer makes all copies use one reading instead of each taking its own.
        m_activeProjectBuildActivity = [snapshot] { return (*snapshot)(); };
    }
    m_processActivity = [](bool checksNPX, bool checksBuilds, CancellationToken &cancellation) {
        return ProcessInspectionService::cleanupActivity(checksNPX, checksBuilds, cancellation);
    };

    // One object for both the presence service and the application search below, so the two work
    // from the same view of the mounts. The system's volumes are used only when the options bring
    // none.
    const std::shared_ptr<MountedVolumes> mountedVolumes = m_options.mountedVolumes ? m_options.mountedVolumes : MountedVolumes::system();
    ApplicationPresenceService::Options presence;
    presence.mountedVolumes = mountedVolumes;
    presence.homeDirectory = m_options.homeDirectory;
    presence.fileManager = m_fileManager;
    presence.installedApplicationRoots = m_installedApplicationRoots;
    presence.launchItemRoots = m_options.launchItemRoots;
    presence.includesRunningApplicationIdentities = m_options.includesRunningApplicationIdentities;
    presence.runningApplicationsProvider = m_options.presenceRunningApplicationsProvider;
    presence.installedApplicationURLProvider = m_installedApplicationURLProvider;
    presence.clock = m_options.applicationClock;
    // Three cases in order of precedence: a search given in the options, no search at all when the
    // options fix the installed-application roots, and otherwise the real walk.
    if (m_options.spotlightProvider) {
        presence.spotlightProvider = m_options.spotlightProvider;
    } else if (m_options.installedApplicationRoots) {
        // An empty result instead of a walk: with the roots fixed by the caller, what is found
        // does not depend on the applications lying in the home folder or on mounted volumes.
        presence.spotlightProvider = [](const CancellationToken &, bool) { return ApplicationSearchResult(); };
    } else {
        // Linux keeps no index of application bundles: the search walks the home folder and
        // the volumes the user mounts, as they are at each search.
        // The walk goes on for as long as it gets on (a home of a million folders), and ends
        // once it has stood still for the search's time limit (a mount that does not answer).
        // A share mounted on an installed-applications folder is left to the inventory, whose
        // helper reads every folder of it anyway.
        std::vector<std::string> inventoryRoots;
        // Collected in standard form and moved into the query below, so the list is not usable
        // after that call.
        for (const FileURL &root : m_installedApplicationRoots)
            inventoryRoots.push_back(root.standardized().path());
        // The mount points are asked for inside a function, not listed once here, so a volume
        // mounted later is included in the next search. The function holds its own shared pointer
        // to the volumes and can therefore run after this method has returned.
        auto spotlight = std::make_shared<ApplicationSpotlightService>(
            std::vector<std::string>{m_homeDirectory.path()}, 2.0, ApplicationBundleSearchQuery::factory([volumes = mountedVolumes] {
                return ApplicationSystemFolders::userVolumeMountPoints(*volumes, uint32_t(::getuid()));
            }, {}, 0, {}, std::move(inventoryRoots)), ApplicationSpotlightService::Clock(), 300.0);
        presence.spotlightProvider = [spotlight](const CancellationToken &cancellation, bool fresh) {
            return spotlight->snapshot(cancellation, fresh);
        };
        // Set only in this branch, as the other two have no walk whose progress could be told.
        // Both functions share the one search service, so the progress is that of the search the
        // presence service started, and they keep it alive.
        presence.searchProgressProvider = [spotlight] { return spotlight->progress(); };
    }
    presence.mountedVolumeRootsProvider = m_options.mountedVolumeRootsProvider;
    presence.trashRootsProvider = m_options.trashRootsProvider;
    // Takes the options by move, so each field of presence has to be filled before this line; a
    // later assignment would not reach the service.
    m_applicationPresenceService = std::make_shared<ApplicationPresenceService>(std::move(presence));
    m_applicationIdentityHistoryStore = std::make_shared<ApplicationIdentityHistoryStore>(m_options.homeDirectory);
    // Together with the presence service and the history store, this is what
    // applicationResidueRecheckFailure consults before a leftover may go.
    m_applicationColdStartService = std::make_shared<ApplicationColdStartService>(ApplicationColdStartService::Options{
        m_options.homeDirectory, m_fileManager, std::nullopt, m_options.coldStartInstallHistoryURL, m_options.coldStartReceiptsRoot});
}

