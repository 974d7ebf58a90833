/*
 * Builds the cleaning engine from its options and passes its work on to services and provider
 * hooks. The constructor settles the sources of time, processes, applications and temporary
 * folders, taking an injected one where given and a Linux default otherwise. RunGuard then
 * brackets a run: it takes the lock, notes the owning thread and starts the application catalogue,
 * and on destruction undoes this in an order that keeps the lock until last. Between the two,
 * setApplicationLookupCancellation() hands the run's token to the catalogue and the providers. The
 * provider steps at the end call hooks that may be empty: a missing scan hook finds nothing, while
 * a missing safety check refuses the item.
 */
#include "Services/Engine/CleanerService.h"

#include "Platform/ApplicationLookup.h"
#include "Platform/FileStat.h"
#include "Platform/ProcessTable.h"
#include "Services/Engine/CleanerError.h"
#include "Services/Shared/BootTimeService.h"
#include "Services/Shared/CleanupHistoryStore.h"
#include "Services/Shared/CleanupScanRules.h"
#include "Services/Shared/DiskAccessService.h"
#include "Services/Shared/LinuxApplicationProcesses.h"

#include <QDateTime>

#include <algorithm>
#include <cstdlib>
#include <unordered_set>

namespace {

double systemNow()
{
    // Dividing by 1000.0 rather than 1000 keeps the milliseconds: 1500 ms becomes 1.5 s. The
    // offset then moves the result from the Unix epoch to the reference date the engine's dates
    // count from.
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0 - kReferenceDateOffset;
}

// Two spellings that standardize to the same path count as one folder. The first one seen keeps
// its place, so the caller's order survives.
std::vector<FileURL> uniqueStandardized(const std::vector<FileURL> &urls)
{
    std::vector<FileURL> accepted;
    std::unordered_set<std::string> seen;
    for (const FileURL &url : urls) {
        FileURL standardized = url.standardized();
        // The set stores its own copy of the path, so the URL can be moved into the result
        // afterwards. A failed insert means the path was already accepted.
        if (seen.insert(standardized.path()).second)
            accepted.push_back(std::move(standardized));
    }
    return accepted;
}

// Absolute roots come first, then those below the given home. Nothing here tests whether a folder
// exists or removes duplicates.
std::vector<FileURL> defaultInstalledApplicationRoots(const std::string &home)
{
    std::vector<FileURL> roots;
    for (const std::string &root : CleanupScanRules::ApplicationLeftovers::installedApplicationAbsoluteRoots())
        roots.push_back(FileURL::fromPath(root));
    for (const std::string &relative : CleanupScanRules::ApplicationLeftovers::installedApplicationHomeRelativeRoots())
        roots.push_back(FileURL::fromPath(Paths::join(home, relative)));
    return roots;
}

// Linux has no application bundles of its own; an application runs as a bundle only when
// its executable lies inside an "X.app/Contents/MacOS/" folder.
std::vector<RunningApplicationLocation> systemRunningApplications(const PathPredicates &predicates)
{
    std::vector<RunningApplicationLocation> applications;
    const ProcessTable &table = ProcessTable::system();
    // An unreadable process list gives the same empty result as a list with no bundles in it;
    // callers cannot tell the two apart.
    const std::optional<std::vector<int32_t>> pids = table.processIDs(ProcessListKind::currentUser);
    if (!pids)
        return applications;
    std::unordered_set<std::string> seen;
    for (int32_t pid : *pids) {
        const std::optional<std::string> commandLine = table.commandLine(pid);
        if (!commandLine || commandLine->empty())
            continue;
        // Building the string from c_str() stops at the first NUL. As Linux separates the
        // arguments of a command line with NULs, this leaves the program path without its
        // arguments.
        const std::string executable(commandLine->c_str());
        // The first match is used, so for one bundle nested inside another's MacOS folder the
        // outer one is taken. The test below also drops relative paths, which could not be turned
        // into a bundle location.
        const size_t marker = executable.find(".app/Contents/MacOS/");
        if (executable.empty() || executable.front() != '/' || marker == std::string::npos)
            continue;
        // The 4 is the length of ".app". For "/opt/X.app/Contents/MacOS/X" the marker is at 6, so
        // the first 10 characters are kept: "/opt/X.app".
        const std::string bundle = Paths::standardize(executable.substr(0, marker + 4));
        // Several processes of one bundle give a single entry, and its property list is read once.
        if (!seen.insert(bundle).second)
            continue;
        RunningApplicationLocation location;
        location.url = FileURL::fromPath(bundle);
        // A missing property list, or an identifier that is empty or not a string, leaves
        // bundleIdentifier unset. The bundle is still reported, so it can be matched by location.
        if (const auto info = predicates.propertyListDictionary(FileURL::fromPath(bundle + "/Contents/Info.plist"))) {
            const QVariant identifier = info->value(QStringLiteral("CFBundleIdentifier"));
            if (identifier.typeId() == QMetaType::QString && !identifier.toString().isEmpty())
                location.bundleIdentifier = identifier.toString();
        }
        applications.push_back(std::move(location));
    }
    return applications;
}

} // namespace

// Members are initialised in the order the class declares them: m_options comes first because the
// others read it, and m_fileManager and m_predicates come before the walker that uses them. After
// the move, only m_options may be read, not the parameter. The walker's callbacks capture this,
// which ties them to the engine's address; the class is not copyable.
CleanerService::CleanerService(Options options)
    : m_options(std::move(options)),
      m_homeDirectory(m_options.homeDirectory.standardized()),
      m_startupVolumeURL(m_options.startupVolumeURL.standardized()),
      m_fileManager(m_options.fileManager ? m_options.fileManager : FileManager::defaultManager()),
      m_minimumReclaimCandidateBytes(m_options.minimumReclaimCandidateBytes),
      m_predicates(m_homeDirectory.path()),
      m_walker(m_fileManager,
               DirectoryWalker::Predicates{
                   [this](const FileURL &url) { return m_predicates.isAnalysisExcludedPath(url); },
                   [this](const FileURL &url, int64_t logicalSize) { return m_predicates.analysisFileKind(url, logicalSize, false); }}),
      m_providers(m_options.providers)
{
    // A list that was passed replaces the defaults even when it is empty; only an absent one
    // brings in the rule tables.
    m_installedApplicationRoots = m_options.installedApplicationRoots ? *m_options.installedApplicationRoots
                                                                      : defaultInstalledApplicationRoots(m_homeDirectory.path());

    m_runningApplicationsProvider = m_options.runningApplicationsProvider;
    // The default takes a new process list at each call, so its answer follows applications that
    // start or quit while the engine lives.
    if (!m_runningApplicationsProvider)
        m_runningApplicationsProvider = [this] { return systemRunningApplications(m_predicates); };
    m_runningBundleIdentifiersProvider = m_options.runningBundleIdentifiersProvider;
    if (!m_runningBundleIdentifiersProvider) {
        m_runningBundleIdentifiersProvider = [this] {
            std::set<QString> identifiers;
            // Bundles without an identifier add nothing here, and identifiers are lower-cased, so
            // lookups in this set need lower case too. The process table is read directly: an
            // injected runningApplicationsProvider does not change this set.
            for (const RunningApplicationLocation &application : systemRunningApplications(m_predicates)) {
                if (application.bundleIdentifier)
                    identifiers.insert(application.bundleIdentifier->toLower());
            }
            // A browser on Linux is a program, not a bundle, and its cache is as live.
            identifiers.merge(LinuxApplicationProcesses::runningOwners(ProcessTable::system()));
            return identifiers;
        };
    }
    // These two are taken as passed and may still be empty at this point; makeProviderServices()
    // runs after them.
    m_npxRunningProvider = m_options.npxRunningProvider;
    m_activeProjectBuildActivity = m_options.activeProjectBuildActivity;
    m_bootDateProvider = m_options.bootDateProvider ? m_options.bootDateProvider : [] { return BootTimeService::currentBootDate(); };
    // The fallback that finds nothing is only a placeholder: when no lookup was passed, the
    // catalogue's lookup replaces it further down.
    m_installedApplicationURLProvider = m_options.installedApplicationURLProvider
        ? m_options.installedApplicationURLProvider
        : [](const QString &) { return std::optional<FileURL>(); };
    m_clock = m_options.clock ? m_options.clock : DateProvider(&systemNow);

    if (m_options.temporaryDirectoryURLs) {
        // A passed list is used alone, even when empty; the system folders are not added to it.
        m_temporaryDirectoryURLs = uniqueStandardized(*m_options.temporaryDirectoryURLs);
    } else {
        std::vector<FileURL> roots{FileURL::fromPath("/tmp"), FileURL::fromPath("/var/tmp")};
        if (const std::optional<FileURL> user = systemUserTemporaryDirectory())
            roots.push_back(*user);
        // Removing duplicates here matters when two of the roots standardize to one path, as a
        // folder listed twice would otherwise be handled twice.
        m_temporaryDirectoryURLs = uniqueStandardized(roots);
    }

    m_diskAccessService = std::make_shared<DiskAccessService>(m_startupVolumeURL, m_options.fullDiskAccessProbeURL.standardized());
    // The history lives in the state folder of the home as passed (the user's own, or a fixture's).
    m_historyStore = std::make_shared<CleanupHistoryStore>(m_options.homeDirectory.path());
    m_trashService = m_options.trashService
        ? m_options.trashService
        : std::make_shared<FreedesktopTrashService>(TrashEnvironment::current(m_homeDirectory.path()));

    // The application inventory. Linux keeps no registry of applications: without a lookup
    // of its own, the engine searches the installed roots for the bundle.
    // One walk per scan or clean answers all its questions.
    if (!m_options.installedApplicationURLProvider) {
        // The installed roots must be settled before this line, since the catalogue is built from
        // them.
        m_applicationCatalog = std::make_shared<ApplicationLookup::Catalog>(m_installedApplicationRoots, m_fileManager);
        // The lambda shares ownership of the catalogue, so a copy of this provider keeps working
        // independently of the engine's own pointer.
        m_installedApplicationURLProvider = [catalog = m_applicationCatalog](const QString &identifier) {
            return catalog->find(identifier);
        };
    }
    // Comes last, when the sources, folders and services above are in place for it to build on.
    makeProviderServices();
}

CleanerService::~CleanerService() = default;

std::optional<FileURL> CleanerService::systemUserTemporaryDirectory()
{
    // An empty value is rejected by the same test as a relative one, because its first character
    // is the terminating NUL.
    const char *value = std::getenv("TMPDIR");
    if (!value || value[0] != '/')
        return std::nullopt;
    // Only a per-user folder inside the system's temporary folders counts: everything under a
    // temporary root may be proposed, so "/" or the home folder must never become one.
    const std::string path = Paths::standardize(value);
    // The test is strict: "/tmp/user" is accepted, but "/tmp" itself gives no per-user folder. The
    // constructor lists both system folders anyway.
    if (!Paths::isStrictlyUnder(path, "/tmp") && !Paths::isStrictlyUnder(path, "/var/tmp"))
        return std::nullopt;
    return FileURL::fromPath(path);
}

// A thread that already owns the run returns early with an empty m_lock. isRefused() then answers
// true and the destructor does nothing, where locking again would wait on itself forever.
CleanerService::RunGuard::RunGuard(CleanerService &engine)
    : m_engine(engine)
{
    // Only this thread ever stores its own id, so the test cannot be fooled by another run.
    if (engine.m_runOwner.load() == std::this_thread::get_id())
        return;
    // Trying first tells a free lock from a busy one, so runWaiting is called only when there is a
    // wait, and before the thread blocks.
    m_lock = std::unique_lock(engine.m_runLock, std::try_to_lock);
    if (!m_lock.owns_lock()) {
        if (engine.m_options.runWaiting)
            engine.m_options.runWaiting();
        m_lock.lock();
    }
    // Stored only once the lock is held, so a waiting thread never overwrites the id of the run in
    // progress.
    engine.m_runOwner.store(std::this_thread::get_id());
    if (engine.m_applicationCatalog)
        engine.m_applicationCatalog->beginRun();
}

CleanerService::RunGuard::~RunGuard()
{
    // A refused guard must leave everything alone: ending the catalogue or clearing the owner here
    // would break the outer run that still holds the lock.
    if (!m_lock.owns_lock())
        return;
    // Before the run's token can go: the providers read it only while the run lasts.
    if (m_engine.m_providers.endRun)
        m_engine.m_providers.endRun(m_engine);
    if (m_engine.m_applicationCatalog)
        m_engine.m_applicationCatalog->endRun();
    // The owner is cleared while the lock is still held, as m_lock is released only after this
    // body. Clearing it later could wipe the id just stored by the next run.
    m_engine.m_runOwner.store(std::thread::id());
}

void CleanerService::setApplicationLookupCancellation(const CancellationToken &cancellation)
{
    // RunGuard has already begun the catalogue without a token; this begins it again with one.
    // Call it inside a run, before the first lookup, since a restart drops the earlier start.
    if (m_applicationCatalog)
        m_applicationCatalog->beginRun(&cancellation);
    // The providers' beginRun is called here and not by RunGuard, whereas endRun follows every run
    // that held the lock. A run that ends before reaching this line therefore gets endRun alone.
    if (m_providers.beginRun)
        m_providers.beginRun(*this, cancellation);
}

CleanupSummary CleanerService::refusedExecute(const CleanupPlan &plan) const
{
    // One cancelled result is made for each selected candidate, so a plan with three selected
    // gives three results. Free space is left unset before and after because nothing was measured.
    std::vector<CandidateResult> results;
    for (const CleanupCandidate &candidate : plan.selectedCandidates)
        results.push_back(cancelledResult(candidate));
    return makeSummary(now(), std::nullopt, std::nullopt, results, plan.allCandidates);
}

// ---- small queries ----

std::optional<int64_t> CleanerService::availableDiskBytes() const
{
    // An injected source has the final word: if it returns nothing, the disk-access service is not
    // asked instead.
    if (m_options.availableBytesSource)
        return m_options.availableBytesSource();
    return m_diskAccessService->availableBytes();
}

std::vector<CleanupHistoryEntry> CleanerService::loadHistory() const
{
    return m_historyStore->load();
}

DiskAccessStatus CleanerService::startupVolumeAccessStatus() const
{
    return m_diskAccessService->accessStatus();
}

void CleanerService::openFullDiskAccessSettings()
{
    m_diskAccessService->openSettings();
}

std::set<QString> CleanerService::runningCacheAppBundleIDs() const
{
    return m_runningBundleIdentifiersProvider();
}

CleanupProcessActivity CleanerService::cleanupProcessActivity(bool checksNPX, bool checksBuilds, CancellationToken &cancellation)
{
    // Absent output paths are passed on as absent and not turned into an empty list, so the caller
    // can still tell them apart.
    CleanupProcessActivity activity = m_processActivity(checksNPX, checksBuilds, cancellation);
    if (!activity.buildOutputPaths)
        return activity;
    // The review applies the outputs to project rows only: what processes hold elsewhere (a
    // browser's profile, the desktop's files) would only make every row's lookup longer.
    std::vector<std::string> roots;
    for (const FileURL &root : projectRoots()) {
        const std::string path = Paths::standardize(root.path());
        // Entries are compared as text, so a root reached through a symbolic link is replaced by
        // its real location. A root that cannot be resolved, such as one that does not exist,
        // keeps its standardized path.
        roots.push_back(Paths::realPath(path).value_or(path));
    }
    // With the root "/data/code", the held path "/data/code/app/build" stays and
    // "/data/other/file" goes; the root itself goes too, since the test is strict. Entries that
    // are not held paths stay untouched. Without any project root, none_of() is true for every
    // held path and all of them are removed.
    std::erase_if(*activity.buildOutputPaths, [&roots](const std::string &entry) {
        if (!ProjectBuildActivity::isHeldPathEntry(entry))
            return false;
        return std::none_of(roots.begin(), roots.end(), [&entry](const std::string &root) {
            return Paths::isStrictlyUnder(entry, root);
        });
    });
    return activity;
}

// ---- provider steps: through the seam ----

void CleanerService::scanRoutine(std::vector<CleanupCandidate> &into, std::vector<ScanDiagnostic> &diagnostics,
                                 CancellationToken &cancellation, const CleanupEventSink &sink, ScanCounter &scanCounter,
                                 UnifiedScanContext &scanContext)
{
    // Without a hook, the candidates and diagnostics gathered so far stay as they are, and the
    // scan goes on to its next step.
    if (m_providers.scanRoutine)
        m_providers.scanRoutine(*this, into, diagnostics, cancellation, sink, scanCounter, scanContext);
}

ScanResult CleanerService::scanApplicationLeftovers(CancellationToken &cancellation, const CleanupEventSink &sink, ScanCounter &scanCounter)
{
    if (m_providers.scanApplicationLeftovers)
        return m_providers.scanApplicationLeftovers(*this, cancellation, sink, scanCounter);
    // Stands for a step that found nothing: no candidates, no diagnostics and a zero count.
    return ScanResult{CleanupCategory::analysis, {}, {}, 0, false};
}

void CleanerService::scanDeveloper(std::vector<CleanupCandidate> &into, std::vector<ScanDiagnostic> &diagnostics,
                                   CancellationToken &cancellation, const CleanupEventSink &sink, ScanCounter &scanCounter,
                                   UnifiedScanContext &scanContext)
{
    if (m_providers.scanDeveloper)
        m_providers.scanDeveloper(*this, into, diagnostics, cancellation, sink, scanCounter, scanContext);
}

ScanResult CleanerService::scanHomeForSpaceCandidates(CancellationToken &cancellation, const CleanupEventSink &sink,
                                                      ScanCounter &scanCounter, UnifiedScanContext scanContext,
                                                      const std::set<std::string> &ownedCandidatePaths)
{
    // The context is passed by value and moved on, so the hook's changes to it do not reach the
    // caller's copy.
    if (m_providers.scanHomeForSpaceCandidates)
        return m_providers.scanHomeForSpaceCandidates(*this, cancellation, sink, scanCounter, std::move(scanContext),
                                                      ownedCandidatePaths);
    return ScanResult{CleanupCategory::analysis, {}, {}, 0, false};
}

std::vector<FileURL> CleanerService::projectRoots() const
{
    return m_providers.projectRoots ? m_providers.projectRoots(*this) : std::vector<FileURL>();
}

std::vector<FileURL> CleanerService::applicationLeftoverRoots() const
{
    return m_providers.applicationLeftoverRoots ? m_providers.applicationLeftoverRoots(*this) : std::vector<FileURL>();
}

std::vector<FileURL> CleanerService::routineRoots() const
{
    return m_providers.routineRoots ? m_providers.routineRoots(*this) : std::vector<FileURL>();
}

std::vector<FileURL> CleanerService::claimedRoots() const
{
    return m_providers.claimedRoots ? m_providers.claimedRoots(*this) : std::vector<FileURL>();
}

CleanupRecheckPlan CleanerService::recheckPlan(const CleanupCandidate &candidate)
{
    return m_providers.recheckPlan ? m_providers.recheckPlan(*this, candidate) : CleanupRecheckPlan();
}

std::optional<QString> CleanerService::cacheOwnerBundleIdentifier(const std::optional<FileURL> &url) const
{
    return m_providers.cacheOwnerBundleIdentifier ? m_providers.cacheOwnerBundleIdentifier(*this, url) : std::nullopt;
}

std::optional<QString> CleanerService::appBundleIdentifier(const std::optional<FileURL> &appCacheRoot) const
{
    return m_providers.appBundleIdentifierForAppCacheRoot ? m_providers.appBundleIdentifierForAppCacheRoot(*this, appCacheRoot)
                                                          : std::nullopt;
}

bool CleanerService::temporaryTargetIsStillEligible(const CleanupTarget &target) const
{
    // A missing hook means not eligible, so a temporary item is never approved merely because
    // nobody could check it.
    return m_providers.temporaryTargetIsStillEligible && m_providers.temporaryTargetIsStillEligible(*this, target);
}

void CleanerService::recheckRoutineIdentity(const CleanupCandidate &narrowed, const FileURL &url)
{
    // This check has no return value: coming back normally means the item passed. A missing hook
    // must therefore throw, or the unchecked item would count as accepted. The three validate
    // functions below follow the same rule.
    if (!m_providers.recheckRoutineIdentity)
        throw CleanerError::unavailable(url.path());
    m_providers.recheckRoutineIdentity(*this, narrowed, url);
}

void CleanerService::validateRoutineMeasurement(const CleanupCandidate &narrowed, const FileURL &url, CancellationToken &cancellation)
{
    if (!m_providers.validateRoutineMeasurement)
        throw CleanerError::unavailable(url.path());
    m_providers.validateRoutineMeasurement(*this, narrowed, url, cancellation);
}

void CleanerService::validateProjectArtifact(const CleanupCandidate &narrowed, const FileURL &url, CancellationToken &cancellation)
{
    if (!m_providers.validateProjectArtifact)
        throw CleanerError::unavailable(url.path());
    m_providers.validateProjectArtifact(*this, narrowed, url, cancellation);
}

void CleanerService::validateSpaceAnalysisCandidate(const CleanupCandidate &narrowed, const FileURL &url, CancellationToken &cancellation)
{
    if (!m_providers.validateSpaceAnalysisCandidate)
        throw CleanerError::unavailable(url.path());
    m_providers.validateSpaceAnalysisCandidate(*this, narrowed, url, cancellation);
}

std::optional<ApplicationResidueMeasurement> CleanerService::measureApplicationResidue(const FileURL &url, CancellationToken &cancellation)
{
    // An empty result means there is no measurement, which also covers a missing hook; it must not
    // be read as a size of zero.
    return m_providers.measureApplicationResidue ? m_providers.measureApplicationResidue(*this, url, cancellation) : std::nullopt;
}

std::optional<LocalizedMessage> CleanerService::applicationResidueRecheckFailure(const CleanupCandidate &candidate,
                                                                                 CancellationToken &cancellation)
{
    // Here an empty result would mean that no failure was found, so a missing hook has to return a
    // message. This is the reverse of measureApplicationResidue(), where empty is the cautious
    // answer.
    if (!m_providers.applicationResidueRecheckFailure)
        return LocalizedMessage::unavailable(candidate.pathDescription());
    return m_providers.applicationResidueRecheckFailure(*this, candidate, cancellation);
}
