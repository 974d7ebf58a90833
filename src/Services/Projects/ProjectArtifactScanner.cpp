#include "Services/Projects/ProjectArtifactScanner.h"

#include "Models/CleanupEvent.h"
#include "Models/LocalizedMessage.h"
#include "Platform/DirectoryListing.h"
#include "Platform/FileManager.h"
#include "Platform/FileStat.h"
#include "Platform/FolderReadAhead.h"
#include "Platform/HeldDirectory.h"
#include "Platform/MountPoints.h"
#include "Services/Engine/CleanerError.h"
#include "Services/Engine/CleanerService.h"
#include "Services/Engine/CleanupErrorMessage.h"
#include "Services/Engine/StartFolders.h"
#include "Services/Engine/Walker/WorkOnThreads.h"
#include "Services/Shared/CleanupScanRules.h"
#include "Services/Projects/ProjectArtifactRecognizer.h"
#include "Services/Projects/ProjectBuildProcessService.h"
#include "Services/Projects/ProjectWorkspaceResolver.h"

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace ProjectArtifactScanner {

namespace {

// How often the scan's thread tells what the search counted, while it counts.
constexpr auto kTellEvery = std::chrono::milliseconds(100);

namespace Rules = CleanupScanRules::ProjectArtifacts;
using ProjectArtifactRecognizer::EntryType;
using ProjectArtifactRecognizer::ListedFolder;

ScanDiagnostic unreadableWarning(const FileURL &url)
{
    ScanDiagnostic diagnostic;
    diagnostic.category = CleanupCategory::developer;
    diagnostic.message = LocalizedMessage::unreadableDirectory(url.displayPath());
    diagnostic.isWarning = true;
    return diagnostic;
}

struct ProjectArtifactGroup
{
    QString name;
    std::vector<CleanupTarget> targets;
};

// What the search met that the provider takes up in the search's order, on its own thread:
// a project folder, a folder or entry that could not be read, or a measured artefact.
struct SearchFinding
{
    enum class Kind { projectRoot, unreadable, artifact };
    // The folder's place in the search's order, then the entry's within it (0: the folder itself).
    std::vector<uint32_t> key;
    Kind kind = Kind::unreadable;
    FileURL url;
    std::optional<FileURL> marker;
    std::optional<FileIdentity> identity;
    DirectoryScanMetrics metrics;
};

// One project folder tree searched on every processor the scan may use, each folder listed
// once: each thread lists a folder whole, tells its sub-folders by the listing, searches the
// evidence of the artefacts it meets and measures them, with tallies of its own. Links,
// excluded paths, version-control folders and disk-image bundles are never entered. What needs an order, or the provider's own
// state, is kept with its place in the one-thread search's order and taken up afterwards.
class ProjectSearch
{
public:
    ProjectSearch(const CleanerService &engine, const FileURL &root, const CancellationToken &cancellation,
                  std::size_t threads, int handlesEach)
        : m_engine(engine), m_files(*engine.fileManager()), m_root(root), m_cancellation(cancellation),
          m_mounts(MountPoints::current()), m_threads(threads), m_handlesEach(handlesEach)
    {
    }

    // The files met and the items measured since it was last told, on the caller's thread.
    using Progress = std::function<void(int64_t files, int64_t measuredItems)>;

    // The findings in the search's order. `onProgress` hears of the files met and the items
    // measured while the search goes on, and of the last of them before this returns.
    void run(std::vector<SearchFinding> &findings, const Progress &onProgress)
    {
        auto top = std::make_shared<Folder>();
        top->path = m_root.path();
        m_pending.push_back(std::move(top));
        m_outstanding = 1;
        for (std::size_t i = 0; i <= m_threads; ++i)
            m_tallies.push_back(std::make_unique<Tally>());
        m_onProgress = &onProgress;
        m_lastTold = std::chrono::steady_clock::now();
        if (m_threads == 0) {
            work(0);
            tell();
        } else {
            workOnThreadsTelling(m_threads, [this](std::size_t i) { work(i); }, [this] { tell(); }, kTellEvery);
        }
        if (m_failure)
            std::rethrow_exception(m_failure);
        for (const std::unique_ptr<Tally> &tally : m_tallies)
            std::move(tally->findings.begin(), tally->findings.end(), std::back_inserter(findings));
        std::sort(findings.begin(), findings.end(),
                  [](const SearchFinding &a, const SearchFinding &b) { return a.key < b.key; });
    }

private:
    struct Folder
    {
        std::shared_ptr<const Folder> parent;
        uint32_t rank = 0;
        std::string path;
        std::optional<FileURL> generalMarker;
        std::optional<FileURL> dotNetMarker;
    };
    struct Tally
    {
        // Written by its own thread alone, read by the caller's as the search goes.
        std::atomic<int64_t> files = 0;
        std::atomic<int64_t> measuredItems = 0;
        std::vector<SearchFinding> findings;

        static void add(std::atomic<int64_t> &count) { count.store(count.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed); }
    };

    // On the caller's thread: what the tallies counted since the last time.
    void tell()
    {
        int64_t files = 0;
        int64_t measured = 0;
        for (const std::unique_ptr<Tally> &tally : m_tallies) {
            files += tally->files.load(std::memory_order_relaxed);
            measured += tally->measuredItems.load(std::memory_order_relaxed);
        }
        m_lastTold = std::chrono::steady_clock::now();
        if (files == m_toldFiles && measured == m_toldMeasured)
            return;
        (*m_onProgress)(files - std::exchange(m_toldFiles, files), measured - std::exchange(m_toldMeasured, measured));
    }
    // The search on the caller's thread alone tells as it goes, as often as the threads' would.
    void tellWhenDue()
    {
        if (m_threads == 0 && std::chrono::steady_clock::now() - m_lastTold >= kTellEvery)
            tell();
    }

    void work(std::size_t self)
    {
        Tally &tally = *m_tallies[self];
        DirectoryListing listing;
        std::vector<std::shared_ptr<Folder>> found;
        // The threads already share the search out: each artefact is measured on the thread
        // that met it.
        std::optional<DirectoryWalker::OnThisThreadOnly> oneThread;
        if (m_threads > 0)
            oneThread.emplace(m_handlesEach);
        try {
            for (;;) {
                std::shared_ptr<Folder> next;
                {
                    std::unique_lock guard(m_lock);
                    m_wake.wait(guard, [this] { return !m_pending.empty() || m_outstanding == 0 || m_failure; });
                    if (m_pending.empty() || m_failure)
                        return;
                    next = std::move(m_pending.back());
                    m_pending.pop_back();
                }
                read(next, tally, listing, found);
                next.reset();
                tellWhenDue();
                bool wake = !found.empty();
                {
                    std::lock_guard guard(m_lock);
                    if (m_failure) {
                        found.clear();
                        return;
                    }
                    for (std::shared_ptr<Folder> &folder : found)
                        m_pending.push_back(std::move(folder));
                    m_outstanding += found.size();
                    wake = --m_outstanding == 0 || wake;
                }
                found.clear();
                if (wake)
                    m_wake.notify_all();
            }
        } catch (...) {
            found.clear();
            std::lock_guard guard(m_lock);
            if (!m_failure)
                m_failure = std::current_exception();
            // The others end once what they hold is read: nothing more is handed out.
            m_pending.clear();
            m_wake.notify_all();
        }
    }

    static void keyOf(const Folder &folder, uint32_t index, std::vector<uint32_t> &key)
    {
        key.clear();
        for (const Folder *at = &folder; at->parent; at = at->parent.get())
            key.push_back(~at->rank);
        std::reverse(key.begin(), key.end());
        key.push_back(index);
    }

    SearchFinding &find(Tally &tally, const Folder &folder, uint32_t index, SearchFinding::Kind kind, FileURL url)
    {
        SearchFinding &finding = tally.findings.emplace_back();
        keyOf(folder, index, finding.key);
        finding.kind = kind;
        finding.url = std::move(url);
        return finding;
    }

    void read(const std::shared_ptr<Folder> &current, Tally &tally, DirectoryListing &listing,
              std::vector<std::shared_ptr<Folder>> &found)
    {
        if (m_cancellation.isCancelled())
            return;
        const PathPredicates &predicates = m_engine.pathPredicates();
        ListedFolder folder(m_files, listing, m_mounts.get());
        if (folder.open(current->path) != 0) {
            find(tally, *current, 0, SearchFinding::Kind::unreadable, FileURL::fromPath(current->path));
            return;
        }

        // Markers first: every sub-folder must know the nearest project of its family.
        bool holdsGeneral = false;
        bool holdsDotNet = false;
        for (std::size_t i = 0; i < folder.size() && !(holdsGeneral && holdsDotNet); ++i) {
            const std::string_view name = folder.name(i);
            if (!ProjectArtifactRecognizer::isMarkerName(name))
                continue;
            const auto kind = ProjectArtifactRecognizer::markerKind(name, folder.type(i));
            holdsGeneral = holdsGeneral || kind == ProjectMarkerKind::general;
            holdsDotNet = holdsDotNet || kind == ProjectMarkerKind::dotNet;
        }
        std::optional<FileURL> generalMarker = current->generalMarker;
        std::optional<FileURL> dotNetMarker = current->dotNetMarker;
        if (holdsGeneral)
            generalMarker = FileURL::fromPath(current->path);
        if (holdsDotNet)
            dotNetMarker = FileURL::fromPath(current->path);
        if ((holdsGeneral || holdsDotNet) && current->path != m_root.path())
            find(tally, *current, 0, SearchFinding::Kind::projectRoot, FileURL::fromPath(current->path));

        for (std::size_t i = 0; i < folder.size(); ++i) {
            if (i % 64 == 63 && m_cancellation.isCancelled())
                return;
            const std::string_view name = folder.name(i);
            std::string path = Paths::join(current->path, name);
            if (predicates.isAnalysisExcludedPath(std::string_view(path)) || predicates.isInsideMachineManagedBundle(path))
                continue;
            const EntryType type = folder.type(i);
            if (type == EntryType::unknown) {
                find(tally, *current, uint32_t(i + 1), SearchFinding::Kind::unreadable, FileURL::fromPath(path));
                continue;
            }
            if (type == EntryType::symbolicLink)
                continue;
            if (type != EntryType::directory) {
                Tally::add(tally.files);
                continue;
            }
            const FileURL url = FileURL::fromPath(path);
            const bool isDotNetName = Rules::dotNetArtifactNames().contains(std::string(name));
            const std::optional<FileURL> &marker = isDotNetName ? dotNetMarker : generalMarker;
            if (!measureOrDescend(url, marker, tally, *current, uint32_t(i + 1)))
                continue;
            auto child = std::make_shared<Folder>();
            child->parent = current;
            child->rank = uint32_t(i);
            child->path = std::move(path);
            child->generalMarker = generalMarker;
            child->dotNetMarker = dotNetMarker;
            found.push_back(std::move(child));
        }
    }

    // An artefact folder is measured and never entered, unless it is too small to propose;
    // any other folder is entered unless it is a dependency tree.
    bool measureOrDescend(const FileURL &folder, const std::optional<FileURL> &marker, Tally &tally,
                          const Folder &parent, uint32_t index)
    {
        const std::string name = folder.lastPathComponent();
        const bool isDependency = Rules::dependencyDirectoryNames().contains(name);
        if (!Rules::directoryNames().contains(name) || !m_engine.isPathFreeOfSymbolicLinks(folder, m_root, true)
            || !ProjectArtifactRecognizer::isProjectArtifact(m_files, folder, marker))
            return !isDependency;

        std::atomic<bool> metProtectedMedia = false;
        const std::optional<FileIdentity> identity = m_engine.fileIdentity(folder);
        std::optional<DirectoryScanMetrics> metrics;
        if (identity) {
            metrics = measureProjectArtifact(
                m_engine, folder, m_cancellation, !m_engine.isSpaceAnalysisProtectedPath(folder), true,
                [&metProtectedMedia] { metProtectedMedia.store(true); },
                [this, &tally] {
                    Tally::add(tally.measuredItems);
                    if ((tally.measuredItems.load(std::memory_order_relaxed) & 255) == 0)
                        tellWhenDue();
                });
        }
        // Measured while the tree may change: the folder must still be the one read.
        const bool unchanged = identity && metrics && metrics->isComplete
            && m_engine.isPathFreeOfSymbolicLinks(folder, m_root, true) && m_engine.fileIdentity(folder) == identity;
        if (!unchanged) {
            if (!m_cancellation.isCancelled() && !metProtectedMedia.load())
                find(tally, parent, index, SearchFinding::Kind::unreadable, folder);
            return false;
        }
        SearchFinding &finding = find(tally, parent, index, SearchFinding::Kind::artifact, folder);
        finding.marker = marker;
        finding.identity = identity;
        finding.metrics = std::move(*metrics);
        return finding.metrics.allocatedBytes < m_engine.minimumReclaimCandidateBytes() && !isDependency;
    }

    const CleanerService &m_engine;
    FileManager &m_files;
    const FileURL m_root;
    const CancellationToken &m_cancellation;
    const std::shared_ptr<const MountPoints> m_mounts;
    const std::size_t m_threads;
    const int m_handlesEach;

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::vector<std::shared_ptr<Folder>> m_pending; // last in, first out
    std::size_t m_outstanding = 0;                  // pending or being read
    std::exception_ptr m_failure;
    std::vector<std::unique_ptr<Tally>> m_tallies;
    const Progress *m_onProgress = nullptr;
    std::chrono::steady_clock::time_point m_lastTold;
    int64_t m_toldFiles = 0;
    int64_t m_toldMeasured = 0;
};

// Threads beside the scan's own for the project search: every processor the scan may use, as
// the descriptors allow (each thread lists a folder, searches evidence and measures an
// artefact with a share of the walk's budget of its own). On a machine other programs keep
// busy they take turns with those programs, and with each other rather than wait: none holds
// up another but at the very end.
struct SearchThreads
{
    std::size_t threads = 0;
    int handlesEach = 0; // each measurement's share of the budget

    static SearchThreads forThisScan(const CleanerService &engine)
    {
        SearchThreads answer;
        if (!engine.fileManager()->readsAheadOnThreads())
            return answer;
        const int budget = DirectoryHandles::budgetForThisProcess();
        answer.threads = std::min<std::size_t>(FolderReadAhead::threadsForThisThread(63),
                                               std::size_t(std::max(0, budget / 12 - 1)));
        answer.handlesEach = budget / int(answer.threads + 1) - 3;
        return answer;
    }
};

} // namespace

std::optional<DirectoryScanMetrics> measureProjectArtifact(const CleanerService &engine, const FileURL &folder,
                                                           const CancellationToken &cancellation,
                                                           bool collectAnalysisObservations, bool collectModificationDate,
                                                           const std::function<void()> &onProtectedMedia,
                                                           const std::function<void()> &onItem)
{
    if (engine.isProtectedMediaPath(folder))
        return std::nullopt;
    DirectoryWalker::Options options;
    options.applyAnalysisExclusions = false;
    options.collectAnalysisObservations = collectAnalysisObservations;
    options.collectModificationDate = collectModificationDate;
    options.includeSymbolicLinks = true;
    options.includeVolumeIdentifier = false;
    options.canReadDirectory = [&engine, &onProtectedMedia](const FileURL &directory) {
        if (!engine.isProtectedMediaPath(directory))
            return true;
        if (onProtectedMedia)
            onProtectedMedia();
        return false;
    };
    options.onItem = onItem;
    // The test only reads the engine's tables; onProtectedMedia must be safe from any thread.
    options.rulesOnAnyThread = true;
    return engine.aggregateDirectoryMetrics(folder, cancellation, options);
}

void scanDeveloper(CleanerService &engine, std::vector<CleanupCandidate> &into, std::vector<ScanDiagnostic> &diagnostics,
                   CancellationToken &cancellation, const CleanupEventSink &sink, ScanCounter &scanCounter,
                   UnifiedScanContext &scanContext)
{
    ProjectWorkspaceResolver resolver;
    std::map<std::string, ProjectArtifactGroup> groups; // by owner root path, in plain byte order
    const LocalizedMessage walkingStage = LocalizedMessage::key(L10nKey::providerProjectArtifactsDetail);
    const LocalizedMessage measuringStage = LocalizedMessage::key(L10nKey::scanCalculatingProjectArtifactSizes);
    const LocalizedMessage inUse = LocalizedMessage::key(L10nKey::cleanupProjectArtifactInUse);
    const LocalizedMessage noTrashPermission = LocalizedMessage::key(L10nKey::cleanupNoTrashPermission);
    const SearchThreads threads = SearchThreads::forThisScan(engine);

    for (const FileURL &projectRoot : engine.projectRoots()) {
        const FileURL root = projectRoot.standardized();
        if (StartFolders::passesOver(engine.homeDirectory(), root, CleanupCategory::developer, diagnostics)
            || !FileStatReader::statPath(root.path()))
            continue;
        const std::string canonicalRoot = ProjectBuildProcessService::canonical(root);

        std::vector<SearchFinding> findings;
        const PathPredicates &predicates = engine.pathPredicates();
        // Progress, told on the scan's thread while the search goes on: every item measured,
        // every file the search met.
        const auto progress = [&](int64_t files, int64_t measuredItems) {
            scanCounter.record(measuredItems, measuringStage, 0);
            scanCounter.record(files, walkingStage, 0);
        };
        if (!predicates.isAnalysisExcludedPath(root) && !engine.isSymbolicLink(root))
            ProjectSearch(engine, root, cancellation, threads.threads, threads.handlesEach).run(findings, progress);

        for (SearchFinding &finding : findings) {
            if (finding.kind == SearchFinding::Kind::projectRoot) {
                scanContext.recognizedProjectRoots.insert(finding.url.path());
                continue;
            }
            if (finding.kind == SearchFinding::Kind::unreadable) {
                diagnostics.push_back(unreadableWarning(finding.url));
                continue;
            }
            const FileURL &folder = finding.url;
            const DirectoryScanMetrics &metrics = finding.metrics;
            scanContext.register_(folder, metrics);
            if (metrics.allocatedBytes < engine.minimumReclaimCandidateBytes())
                continue;

            // Reached through real folders only, so this is its canonical path.
            const std::string matchPath = canonicalRoot + folder.path().substr(root.path().size());
            const ProjectWorkspaceResolver::Owner owner = resolver.owner(folder, finding.marker, root);

            CleanupTarget target;
            target.url = folder;
            target.fileIdentity = finding.identity;
            target.byteSize = metrics.allocatedBytes;
            target.logicalByteSize = metrics.logicalBytes;
            target.modifiedAt = metrics.latestModificationDate;
            if (!engine.canMoveToTrash(folder)) {
                target.protectionReason = noTrashPermission;
            } else {
                target.buildOutputMatchPath = matchPath;
                if (ProjectBuildProcessService::isUsing(matchPath, scanContext.activeProjectOutputs))
                    target.protectionReason = inUse;
            }

            auto [group, created] = groups.try_emplace(owner.root.path());
            if (created)
                group->second.name = owner.name;
            group->second.targets.push_back(std::move(target));
        }
    }

    for (auto &[ownerPath, group] : groups) {
        std::stable_sort(group.targets.begin(), group.targets.end(),
                         [](const CleanupTarget &a, const CleanupTarget &b) { return a.url.path() < b.url.path(); });
        const bool single = group.targets.size() == 1;
        CleanupCandidate::Init init;
        init.url = single ? group.targets.front().url : FileURL::fromPath(ownerPath);
        init.fileIdentity = single ? group.targets.front().fileIdentity : std::nullopt;
        init.provider = CleanupProvider::projectArtifacts;
        init.category = CleanupCategory::developer;
        init.displayName = group.name;
        init.risk = RiskLevel::review;
        init.removalMode = RemovalMode::trash;
        init.source = LocalizedMessage::key(L10nKey::sourceProjectBuildArtifacts);
        init.targets = group.targets;
        init.isReviewVisible = false;
        init.isSelected = false;
        const CleanupCandidate built(std::move(init));
        CleanupCandidate candidate = built.keeping(built.targets);
        into.push_back(candidate);
        if (sink)
            sink(CleanupEvent::candidateDiscovered(std::move(candidate)));
    }

    if (into.empty() && diagnostics.empty()) {
        ScanDiagnostic nothing;
        nothing.category = CleanupCategory::developer;
        nothing.message = LocalizedMessage::key(L10nKey::scanNoProjectArtifacts);
        nothing.isWarning = false;
        diagnostics.push_back(std::move(nothing));
    }
}

void validateProjectArtifact(CleanerService &engine, const CleanupCandidate &narrowed, const FileURL &given,
                             CancellationToken &cancellation)
{
    const FileURL url = FileURL::fromPath(given.path());
    const std::string &path = url.path();

    std::optional<FileURL> root;
    for (const FileURL &candidateRoot : engine.projectRoots()) {
        if (engine.isPathFreeOfSymbolicLinks(url, candidateRoot, true)) {
            root = candidateRoot.standardized();
            break;
        }
    }
    if (!root)
        throw CleanerError::invalidPath(path);

    const std::optional<FileURL> marker = Rules::unambiguousNames().contains(url.lastPathComponent())
        ? std::nullopt : ProjectArtifactRecognizer::nearestProjectMarker(*engine.fileManager(), url, *root);

    if (!engine.isDirectory(url) || !narrowed.fileIdentity)
        throw CleanerError::candidateChanged(path);
    const std::optional<FileIdentity> identity = engine.fileIdentity(url);
    if (!identity || *identity != *narrowed.fileIdentity)
        throw CleanerError::candidateChanged(path);

    // The evidence that made it an artefact is searched again: a rebuilt or emptied folder
    // may no longer be what the scan proposed.
    if (!ProjectArtifactRecognizer::isProjectArtifact(*engine.fileManager(), url, marker))
        throw CleanerError::candidateChanged(path);

    const std::optional<DirectoryScanMetrics> metrics = measureProjectArtifact(engine, url, cancellation, false, false);
    if (!metrics || !metrics->isComplete)
        throw CleanerError::unreadableDirectory(path);

    if (engine.activeProjectBuildActivity()().protectsBeforeRemoval(url, true, *engine.fileManager()))
        throw CleanerError::projectArtifactInUse();

    const bool unchanged = narrowed.byteSize && *narrowed.byteSize == metrics->allocatedBytes && narrowed.logicalByteSize
        && *narrowed.logicalByteSize == metrics->logicalBytes && engine.isPathFreeOfSymbolicLinks(url, *root, true)
        && engine.fileIdentity(FileURL::fromPath(path)) == narrowed.fileIdentity;
    if (!unchanged)
        throw CleanerError::candidateChanged(path);
}

bool hasNewProjectAncestor(const CleanerService &engine, const FileURL &item)
{
    const std::string itemPath = Paths::standardize(item.path());
    std::optional<std::string> rootPath;
    for (const FileURL &root : engine.projectRoots()) {
        const std::string candidate = Paths::standardize(root.path());
        if (Paths::isStrictlyUnder(itemPath, candidate)) {
            rootPath = candidate;
            break;
        }
    }
    if (!rootPath)
        return false;

    FileManager &files = *engine.fileManager();
    DirectoryListing listing;
    std::string current = FileURL::fromPath(itemPath).deletingLastPathComponent().standardized().path();
    // The project folder itself is never listed: a marker there says nothing about the item.
    while (current != *rootPath && Paths::isStrictlyUnder(current, *rootPath)) {
        ListedFolder folder(files, listing);
        if (const int error = folder.open(current); error != 0)
            throw CleanupSystemError::posix(error);
        for (std::size_t i = 0; i < folder.size(); ++i) {
            const std::string_view name = folder.name(i);
            if (ProjectArtifactRecognizer::isMarkerName(name) && ProjectArtifactRecognizer::markerKind(name, folder.type(i)))
                return true;
        }
        current = FileURL::fromPath(current).deletingLastPathComponent().standardized().path();
    }
    return false;
}

} // namespace ProjectArtifactScanner
