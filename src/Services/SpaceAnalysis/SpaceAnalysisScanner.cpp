#include "Services/SpaceAnalysis/SpaceAnalysisScanner.h"

#include "Models/BuildOutputMatch.h"
#include "Models/CleanupEvent.h"
#include "Models/DisplayText.h"
#include "Platform/DirectoryListing.h"
#include "Platform/FileManager.h"
#include "Platform/FileStat.h"
#include "Platform/FolderReadAhead.h"
#include "Platform/HeldDirectory.h"
#include "Platform/MountPoints.h"
#include "Services/Engine/StartFolders.h"
#include "Services/Engine/CleanerError.h"
#include "Services/Engine/CleanerService.h"
#include "Services/SpaceAnalysis/SpaceAnalysisSources.h"

#include <dirent.h>
#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <unordered_set>

namespace SpaceAnalysisScanner {

namespace {

using namespace SpaceAnalysisSources;

constexpr std::size_t kMaxReadFailureWarnings = 100;
constexpr std::size_t kBatchedFolderEntries = 32;

ScanDiagnostic warning(LocalizedMessage message)
{
    ScanDiagnostic diagnostic;
    diagnostic.category = CleanupCategory::analysis;
    diagnostic.message = std::move(message);
    diagnostic.isWarning = true;
    return diagnostic;
}

// Links resolved, then standardized: the form in which build outputs in use are known.
std::string canonicalPath(const std::string &path)
{
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    return Paths::standardize(resolved ? std::string_view(resolved.get()) : std::string_view(path));
}

// Folders read ahead of the walk and not yet taken up by it: a bound on what their findings
// and handles hold.
constexpr int kMaxFoldersAhead = 512;

// One folder of the walk. It is read, and its entries decided, on whichever thread gets to it
// first; the walk takes up what was found in its own order, folder after folder, so neither
// the results nor their order depend on which thread read what.
struct FolderVisit final : FolderReadAhead::Folder
{
    struct Finding
    {
        enum class Kind { files, readFailure, observation, installerApplication };
        Kind kind = Kind::files;
        int64_t count = 0;  // files counted
        std::string path;   // the folder or entry that could not be read; the application
        std::optional<AnalysisFileObservation> observation;
        std::optional<AnalysisItemValues> values; // the application's
    };

    std::string path;
    // Known to be entered, decided when its parent was read. Otherwise (a start folder, a folder
    // the project scan covered, a subfolder that is also a start folder) the walk decides when it
    // gets there, as it always did.
    bool isDecided = false;
    // Decided: by its name in its parent's place. Otherwise a root, opened by its path.
    std::shared_ptr<DirectoryPlace> place;
    std::shared_ptr<const void> parentKept; // the parent's handle, kept open until this one opens
    // The device and inode its parent's listing showed; the folder opened must be that one.
    std::optional<std::pair<uint64_t, uint64_t>> seenAs;

    std::vector<Finding> findings;
    std::vector<std::shared_ptr<FolderVisit>> subfolders; // in the order the walk stacks them
    bool isCut = false;                                   // the scan was cancelled while it was read

    void add(Finding::Kind kind, std::string itemPath)
    {
        findings.push_back(Finding{kind, 0, std::move(itemPath), std::nullopt, std::nullopt});
    }
    void countFile()
    {
        if (findings.empty() || findings.back().kind != Finding::Kind::files)
            findings.push_back(Finding{});
        ++findings.back().count;
    }
};

// The working state of one scan.
class Scan
{
public:
    Scan(CleanerService &engine, CancellationToken &cancellation, ScanCounter &counter, const UnifiedScanContext &context,
         const std::set<std::string> &ownedCandidatePaths, const Neighbours &neighbours, QString volume)
        : m_engine(engine), m_cancellation(cancellation), m_counter(counter), m_context(context),
          m_neighbours(neighbours), m_volume(std::move(volume)), m_files(*engine.fileManager()),
          m_handles(std::make_shared<DirectoryHandles>(engine.fileManager())),
          m_stage(LocalizedMessage::key(L10nKey::providerSpaceAnalysisDetail))
    {
        m_threads = m_handles->readingThreads(FolderReadAhead::threadsForJudgingReaders());
        m_reserve = DirectoryHandles::reserveFor(m_threads);
        m_owned = ownedCandidatePaths;
        // What a process holds is shown in use by the engine, not passed over: only the build
        // outputs themselves are claimed.
        for (const std::string &output : context.activeProjectOutputs) {
            if (!ProjectBuildActivity::isHeldPathEntry(output))
                m_buildOutputs.insert(output);
        }
        m_owned.insert(m_buildOutputs.begin(), m_buildOutputs.end());
        m_owned.insert(context.recognizedProjectRoots.begin(), context.recognizedProjectRoots.end());
        bool isNumber = false;
        const qulonglong device = m_volume.toULongLong(&isNumber);
        if (isNumber && QString::number(device) == m_volume)
            m_volumeDevice = device;
        m_homeStat = FileStatReader::statPath(engine.homeDirectory().path());
    }

    ScanResult run(const CleanupEventSink &sink);

private:
    int64_t diagnosticsCount() const { return int64_t(m_diagnostics.size()); }

    void recordReadFailure(const FileURL &url)
    {
        m_isPartial = true;
        if (m_diagnostics.size() < kMaxReadFailureWarnings)
            m_diagnostics.push_back(warning(LocalizedMessage::unreadableDirectory(url.displayPath())));
    }

    // A folder the analysis starts from on a mount that may not answer: passed over by name,
    // with one warning naming the mount.
    bool passesOver(const FileURL &folder)
    {
        if (!StartFolders::passesOver(m_engine.homeDirectory(), folder, CleanupCategory::analysis, m_diagnostics))
            return false;
        m_isPartial = true;
        return true;
    }

    bool canVisit(const FileURL &url) const
    {
        if (m_engine.isOwnedByEarlierProvider(url, m_owned))
            return false;
        return !m_engine.isSpaceAnalysisProtectedPath(url);
    }
    const DirectoryScanMetrics *coveredMetrics(const FileURL &url) const
    {
        const DirectoryScanMetrics *covered = m_context.metricsPointer(url);
        return covered && covered->analysisObservations ? covered : nullptr;
    }

    void collectUpdaterPayloads();
    std::vector<std::string> startFolders();
    void walk(std::vector<std::string> startFolders);
    void takeUp(FolderVisit &visit);

    // ---- on any thread: only the file system, the engine's rules and the visit itself ----
    void read(FolderVisit &visit, FileManager::Batch *batch, DirectoryListing &listing) const;
    // Whether an owned path lies directly in `folder`.
    bool hasOwnedEntry(const std::string &folder) const;
    void visitEntries(FolderVisit &visit, int fd, const DirectoryListing &listing, FileManager::Batch *batch) const;
    void visitChild(FolderVisit &visit, std::string_view name, const FileManager::ItemStatus &status) const;
    // Whether a device number is the analysis volume's, without writing it out as text.
    bool isOnVolume(uint64_t device) const
    {
        return m_volumeDevice ? device == *m_volumeDevice : QString::number(device) == m_volume;
    }
    // A bind mount keeps the device number of the file system it shows: only the mount tells
    // that a folder lives elsewhere (and that moving its files would fail).
    bool isOnHomeMount(const FileStat &stat) const { return m_homeStat && stat.isOnSameMount(*m_homeStat); }

    // Reads folders for the walk on one thread.
    class Reader final : public FolderReadAhead::Reader
    {
    public:
        explicit Reader(const Scan &scan) : m_scan(scan), m_batch(scan.m_handles) {}
        void read(FolderReadAhead::Folder &folder, std::vector<std::shared_ptr<FolderReadAhead::Folder>> &ahead) override
        {
            auto &visit = static_cast<FolderVisit &>(folder);
            m_scan.read(visit, m_batch.get(), m_listing);
            for (const std::shared_ptr<FolderVisit> &subfolder : visit.subfolders) {
                if (subfolder->isDecided)
                    ahead.push_back(subfolder);
            }
        }

    private:
        const Scan &m_scan;
        const CountedBatch m_batch;
        DirectoryListing m_listing;
    };

    void proposeInstallerApplication(const FileURL &url, const AnalysisItemValues &values);

    CleanerService &m_engine;
    CancellationToken &m_cancellation;
    ScanCounter &m_counter;
    const UnifiedScanContext &m_context;
    const Neighbours &m_neighbours;
    const QString m_volume;
    std::optional<uint64_t> m_volumeDevice;
    std::optional<FileStat> m_homeStat;
    const std::shared_ptr<const MountPoints> m_mounts = MountPoints::current();
    FileManager &m_files;
    const std::shared_ptr<DirectoryHandles> m_handles;
    std::size_t m_threads = 0;
    int m_reserve = 0;
    const LocalizedMessage m_stage;

    std::set<std::string> m_owned;
    std::set<std::string> m_buildOutputs;
    std::unordered_set<std::string> m_startPaths;
    bool m_isPartial = false;
    std::vector<ScanDiagnostic> m_diagnostics;
    std::vector<AnalysisFileObservation> m_observations;
    std::vector<CleanupCandidate> m_applications;
    std::vector<RunningApplicationLocation> m_running;
};

ScanResult Scan::run(const CleanupEventSink &sink)
{
    m_counter.report(m_stage, 0);
    collectUpdaterPayloads();
    std::vector<std::string> stack = startFolders();
    m_running = m_engine.runningApplicationsProvider()();
    walk(std::move(stack));

    // Under a standard folder first, then by plain path order: of two names of one file,
    // the one a person put there wins.
    std::stable_sort(m_observations.begin(), m_observations.end(),
                     [this](const AnalysisFileObservation &a, const AnalysisFileObservation &b) {
                         const bool aStandard = isInStandardAnalysisDirectory(m_engine, a.url);
                         const bool bStandard = isInStandardAnalysisDirectory(m_engine, b.url);
                         if (aStandard != bStandard)
                             return aStandard;
                         return a.url.path() < b.url.path();
                     });
    std::vector<CleanupCandidate> candidates = std::move(m_applications);
    std::unordered_set<std::string> seenPaths;
    std::unordered_set<FileIdentity> seenIdentities;
    for (const AnalysisFileObservation &observation : m_observations) {
        if (!seenPaths.insert(observation.url.path()).second)
            continue;
        if (observation.fileIdentity && !seenIdentities.insert(*observation.fileIdentity).second)
            continue;
        candidates.push_back(makeAnalysisCandidate(m_engine, observation.url, observation.byteSize,
                                                   observation.logicalByteSize, observation.modifiedAt,
                                                   observation.fileIdentity, observation.kind, m_cancellation));
    }
    CleanerService::orderCandidates(candidates);
    if (sink) {
        for (const CleanupCandidate &candidate : candidates)
            sink(CleanupEvent::candidateDiscovered(candidate));
    }
    if (m_cancellation.isCancelled()) {
        m_isPartial = true;
        m_diagnostics.push_back(warning(LocalizedMessage::key(L10nKey::scanCancelledPreserved)));
    }
    m_counter.report(LocalizedMessage::key(m_isPartial ? L10nKey::scanPartiallyComplete : L10nKey::viewScanComplete),
                     diagnosticsCount());
    return ScanResult{CleanupCategory::analysis, std::move(candidates), std::move(m_diagnostics), m_counter.count(),
                      m_isPartial};
}

void Scan::collectUpdaterPayloads()
{
    const PathFilter visit = [this](const FileURL &url) { return canVisit(url); };
    const PathFilter visitRoot = [this](const FileURL &url) { return canVisit(url) && !passesOver(url); };
    const ReadFailureSink failure = [this](const FileURL &url) { recordReadFailure(url); };
    const std::vector<FileURL> roots = spaceAnalysisUpdaterRoots(m_engine, m_volume, visitRoot, failure);
    if (!m_neighbours.updaterPayloads)
        return;
    // Space analysis runs only in the unified scan, after deep cleanup has read these same
    // updater folders and reported what it could not read: one report per scan is enough.
    for (const FileURL &root : roots) {
        for (const FileURL &payload : m_neighbours.updaterPayloads(m_engine, root, m_cancellation, visit, {})) {
            if (!canVisit(payload))
                continue;
            const std::optional<AnalysisItemValues> values = AnalysisItemValues::read(m_files, payload);
            if (!values || volumeID(*values) != m_volume)
                continue;
            if (std::optional<AnalysisFileObservation> observation = analysisObservation(m_engine, payload, *values, true)) {
                m_observations.push_back(std::move(*observation));
                m_counter.record(m_stage, diagnosticsCount());
            }
        }
    }
}

std::vector<std::string> Scan::startFolders()
{
    std::vector<std::string> stack{m_engine.homeDirectory().path()};
    const std::vector<std::string> &roots = m_engine.standardLargeFileRootPaths();
    for (auto it = roots.rbegin(); it != roots.rend(); ++it) {
        const FileURL url = FileURL::fromPath(*it);
        if (!canVisit(url) || passesOver(url))
            continue;
        // A share mounted on one of them is another volume, known without a call on it.
        if (const std::optional<std::string> real = MountPoints::tablePath(url.path()); real && m_mounts->isMountPoint(*real))
            continue;
        const std::optional<AnalysisItemValues> values = AnalysisItemValues::read(m_files, url);
        if (values && values->isDirectory == true && values->isSymbolicLink == false && volumeID(*values) == m_volume)
            stack.push_back(url.path());
    }
    return stack;
}

void Scan::walk(std::vector<std::string> startFolders)
{
    m_startPaths.insert(startFolders.begin(), startFolders.end());
    // Declared before every folder record: a record read ahead reports to it when it ends.
    FolderReadAhead ahead(m_threads, kMaxFoldersAhead,
                          [this] { return std::make_unique<Reader>(*this); });
    Reader reader(*this);
    std::vector<std::shared_ptr<FolderVisit>> stack;
    for (const std::string &path : startFolders) {
        auto visit = std::make_shared<FolderVisit>();
        visit->path = path;
        visit->place = DirectoryPlace::root(path);
        visit->placeAt(uint32_t(startFolders.size() - 1 - stack.size()));
        stack.push_back(std::move(visit));
    }
    std::unordered_set<std::string> visited;
    while (!stack.empty()) {
        const std::shared_ptr<FolderVisit> visit = std::move(stack.back());
        stack.pop_back();
        if (m_cancellation.isCancelled())
            break;
        if (!visited.insert(visit->path).second)
            continue;
        if (!visit->isDecided) {
            const FileURL url = FileURL::fromPath(visit->path);
            if (!canVisit(url))
                continue;
            // The project scan measured this folder completely: what it saw is what is there.
            if (const DirectoryScanMetrics *covered = coveredMetrics(url)) {
                m_counter.record(covered->fileCount, m_stage, diagnosticsCount());
                for (const AnalysisFileObservation &observation : *covered->analysisObservations) {
                    if (observation.volumeIdentifier == m_volume && canVisit(observation.url))
                        m_observations.push_back(observation);
                }
                continue;
            }
        }
        ahead.take(*visit, reader);
        takeUp(*visit);
        if (visit->isCut)
            break;
        stack.insert(stack.end(), visit->subfolders.begin(), visit->subfolders.end());
    }
    ahead.stop();
}

void Scan::takeUp(FolderVisit &visit)
{
    using Kind = FolderVisit::Finding::Kind;
    for (FolderVisit::Finding &finding : visit.findings) {
        switch (finding.kind) {
        case Kind::files:
            for (int64_t i = 0; i < finding.count; ++i)
                m_counter.record(m_stage, diagnosticsCount());
            break;
        case Kind::readFailure: recordReadFailure(FileURL::fromPath(finding.path)); break;
        case Kind::observation: m_observations.push_back(std::move(*finding.observation)); break;
        case Kind::installerApplication: proposeInstallerApplication(FileURL::fromPath(finding.path), *finding.values); break;
        }
    }
    visit.findings.clear();
    visit.findings.shrink_to_fit();
}

void Scan::read(FolderVisit &visit, FileManager::Batch *batch, DirectoryListing &listing) const
{
    std::shared_ptr<HeldDirectory> folder;
    const int opened = visit.place->open(m_handles, folder);
    visit.parentKept.reset();
    if (opened != 0) {
        visit.add(FolderVisit::Finding::Kind::readFailure, visit.path);
        return;
    }
    const int fd = folder->fd();
    // A mount may have been put on the name, or the folder swapped, since the parent's
    // listing was read: the folder opened is read only when it is the one decided on.
    FileManager::ItemStatus status;
    if (m_files.statAt(fd, "", status) != 0 || !status.stat.isDirectory()
        || (visit.seenAs && *visit.seenAs != std::pair(status.stat.device, status.stat.inode))) {
        visit.add(FolderVisit::Finding::Kind::readFailure, visit.path);
        return;
    }
    visit.place->setIdentity({status.stat.device, status.stat.inode});
    if (!isOnHomeMount(status.stat))
        return;
    if (m_files.readDirectory(fd, listing) != 0) {
        visit.add(FolderVisit::Finding::Kind::readFailure, visit.path);
        return;
    }
    // Another mount is passed over by its name, without a call on it: it may never answer.
    m_mounts->pass(visit.path, listing);
    // A few entries are read at once by the walk itself: handing them to the batch's
    // workers and waking for the answers costs more than the reads.
    visitEntries(visit, fd, listing, listing.size() >= kBatchedFolderEntries ? batch : nullptr);
    listing.release();
    // The folder stays open for its subfolders while the budget has room; past it, they
    // open it again from the nearest ancestor still open.
    std::shared_ptr<const void> kept;
    bool isKeeping = false;
    for (std::size_t i = 0, count = visit.subfolders.size(); i < count; ++i) {
        FolderVisit &subfolder = *visit.subfolders[i];
        // Subfolders are stacked in listing order, so the last is walked first.
        subfolder.placeBelow(visit, uint32_t(count - 1 - i));
        if (!subfolder.isDecided)
            continue;
        if (!isKeeping) {
            isKeeping = true;
            kept = visit.place->keep(*m_handles, folder, m_reserve);
        }
        subfolder.parentKept = kept;
    }
}

bool Scan::hasOwnedEntry(const std::string &folder) const
{
    // Owned paths directly in the folder sort between "folder/" and "folder0".
    const std::string first = folder.ends_with('/') ? folder : folder + '/';
    for (auto it = m_owned.lower_bound(first); it != m_owned.end() && it->starts_with(first); ++it) {
        if (it->find('/', first.size()) == std::string::npos)
            return true;
    }
    return false;
}

void Scan::visitEntries(FolderVisit &visit, int fd, const DirectoryListing &listing, FileManager::Batch *batch) const
{
    const std::string &path = visit.path;
    // The folder itself passed canVisit, so what its path says holds for every entry: an
    // entry is owned only when its own path is, and protected only for what its name adds.
    const PathPredicates &predicates = m_engine.pathPredicates();
    const PathPredicates::AnalysisFolder rules = predicates.analysisFolder(path);
    const bool mayOwnEntries = hasOwnedEntry(path);
    const std::size_t capacity = batch ? std::max<std::size_t>(1, batch->capacity()) : 1;
    struct Pending
    {
        std::size_t index = 0;
        FileManager::ItemStatus status;
        int error = 0;
    };
    std::vector<Pending> pending;
    pending.reserve(std::min(capacity, listing.size()));
    std::vector<uint64_t> done;
    const auto childPath = [&](std::size_t index) { return Paths::join(path, listing.nameView(index)); };

    // Entries are read in batches, then visited in listing order.
    const auto visitPending = [&]() {
        if (batch && !pending.empty()) {
            for (std::size_t k = 0; k < pending.size(); ++k)
                batch->queueStatAt(fd, listing.name(pending[k].index), &pending[k].status, &pending[k].error, k);
            for (std::size_t answered = 0; answered < pending.size(); answered = done.size())
                batch->collect(done, pending.size() - answered);
            done.clear();
        }
        for (Pending &entry : pending) {
            if (m_cancellation.isCancelled())
                return false;
            if (!batch)
                entry.error = m_files.statAt(fd, listing.name(entry.index), entry.status);
            if (entry.error != 0) {
                visit.add(FolderVisit::Finding::Kind::readFailure, childPath(entry.index));
                continue;
            }
            visitChild(visit, listing.nameView(entry.index), entry.status);
        }
        pending.clear();
        return true;
    };

    for (std::size_t i = 0, count = listing.size(); i < count; ++i) {
        if (m_cancellation.isCancelled()) {
            visit.isCut = true;
            return;
        }
        // A link is never followed; where the listing says so, it costs no read at all.
        // Folders and files are read: a folder's device keeps the walk on the volume, and
        // a file's size decides whether it is large.
        if (listing.type(i) == DT_LNK)
            continue;
        if (mayOwnEntries && m_owned.contains(childPath(i)))
            continue;
        if (predicates.isSpaceAnalysisProtectedEntry(rules, listing.nameView(i)))
            continue;
        pending.push_back(Pending{i, {}, 0});
        if (pending.size() == capacity && !visitPending()) {
            visit.isCut = true;
            return;
        }
    }
    if (!visitPending())
        visit.isCut = true;
}

void Scan::visitChild(FolderVisit &visit, std::string_view name, const FileManager::ItemStatus &status) const
{
    const FileStat &stat = status.stat;
    if (stat.isSymbolicLink() || !isOnVolume(stat.device) || !isOnHomeMount(stat))
        return;
    if (stat.isDirectory()) {
        const FileURL url = FileURL::fromPath(Paths::join(visit.path, name));
        if (m_engine.isTopLevelInstallerAppBundle(url)) {
            visit.add(FolderVisit::Finding::Kind::installerApplication, url.path());
            visit.findings.back().values = AnalysisItemValues::from(status);
            return;
        }
        // The Library folder, hidden folders and build-tool trees of the home folder belong
        // to programs: they are never descended.
        if (m_engine.isManagedAnalysisLocation(url))
            return;
        // What the walk would decide on reaching the subfolder, decided now, so that it can be
        // read ahead: the same rules give the same answers.
        if (!canVisit(url))
            return;
        auto subfolder = std::make_shared<FolderVisit>();
        subfolder->path = url.path();
        subfolder->seenAs = std::pair(stat.device, stat.inode);
        subfolder->isDecided = !coveredMetrics(url) && !m_startPaths.contains(subfolder->path);
        subfolder->place = subfolder->isDecided ? DirectoryPlace::below(visit.place, std::string(name))
                                                : DirectoryPlace::root(subfolder->path);
        visit.subfolders.push_back(std::move(subfolder));
        return;
    }
    visit.countFile();
    // Only a large regular file can have a kind: the rest is counted and left.
    if (!stat.isRegularFile() || !status.hasSize || stat.size <= PathPredicates::kAnalysisFileSizeFloor)
        return;
    if (std::optional<AnalysisFileObservation> observation =
            analysisObservation(m_engine, FileURL::fromPath(Paths::join(visit.path, name)), AnalysisItemValues::from(status), false)) {
        visit.findings.push_back(FolderVisit::Finding{FolderVisit::Finding::Kind::observation, 0, {}, std::move(observation), std::nullopt});
    }
}

void Scan::proposeInstallerApplication(const FileURL &url, const AnalysisItemValues &values)
{
    if (!m_buildOutputs.empty() && BuildOutputMatch::isUsing(canonicalPath(url.path()), m_buildOutputs))
        return;
    if (m_engine.isRunningApplication(url, m_running))
        return;
    const std::optional<DirectoryScanMetrics> metrics = measureAnalysisApp(m_engine, url, m_volume, m_cancellation);
    if (!metrics || !metrics->isComplete) {
        if (!m_cancellation.isCancelled())
            recordReadFailure(url);
        return;
    }
    m_counter.record(metrics->fileCount, m_stage, diagnosticsCount());
    if (metrics->allocatedBytes < m_engine.minimumReclaimCandidateBytes())
        return;
    m_applications.push_back(makeAnalysisCandidate(m_engine, url, metrics->allocatedBytes, metrics->logicalBytes,
                                                   values.contentModificationDate, fileIdentity(values),
                                                   SpaceAnalysisCandidateKind::applicationBundle, m_cancellation));
}

} // namespace

ScanResult scanHomeForSpaceCandidates(CleanerService &engine, CancellationToken &cancellation, const CleanupEventSink &sink,
                                      ScanCounter &scanCounter, const UnifiedScanContext &scanContext,
                                      const std::set<std::string> &ownedCandidatePaths, const Neighbours &neighbours)
{
    const std::optional<QString> volume = spaceAnalysisVolumeIdentifier(engine);
    if (!volume)
        return ScanResult{CleanupCategory::analysis, {}, {warning(LocalizedMessage::key(L10nKey::scanInvalidStartupDisk))}, 0, true};
    Scan scan(engine, cancellation, scanCounter, scanContext, ownedCandidatePaths, neighbours, *volume);
    return scan.run(sink);
}

CleanupCandidate makeAnalysisCandidate(const CleanerService &, const FileURL &url, int64_t size, int64_t logicalSize,
                                       std::optional<double> modifiedAt, std::optional<FileIdentity> fileIdentity,
                                       SpaceAnalysisCandidateKind kind, const CancellationToken &cancellation)
{
    const FileURL standardized = url.standardized();
    std::optional<double> addedAt;
    if (!cancellation.isCancelled()) {
        // The birth time stands for the date the item was put in its folder.
        if (const std::optional<FileStat> status = FileStatReader::statPath(standardized.path()))
            addedAt = status->birthDate();
    }
    CleanupCandidate::Init init;
    init.url = standardized;
    init.fileIdentity = fileIdentity;
    init.provider = CleanupProvider::spaceAnalysis;
    init.category = CleanupCategory::analysis;
    init.displayName = DisplayText::fromBytes(standardized.lastPathComponent());
    init.byteSize = size;
    init.logicalByteSize = logicalSize;
    init.modifiedAt = modifiedAt;
    init.addedAt = addedAt;
    init.risk = RiskLevel::review;
    init.removalMode = RemovalMode::trash;
    init.source = LocalizedMessage::key(kind == SpaceAnalysisCandidateKind::file ? L10nKey::scanStartupDiskLargeFile
                                                                                 : L10nKey::sourceInstallers);
    init.spaceAnalysisKind = kind;
    init.isReviewVisible = false;
    init.isSelected = false;
    return CleanupCandidate(std::move(init));
}

void validateSpaceAnalysisCandidate(CleanerService &engine, const CleanupCandidate &narrowed, const FileURL &at,
                                    CancellationToken &cancellation, const Neighbours &neighbours)
{
    const std::string &path = at.path();
    const FileURL item = FileURL::fromPath(path);
    const FileURL &home = engine.homeDirectory();

    if (engine.analysisPathComponents(item).empty())
        throw CleanerError::invalidPath(path);
    if (!FileStatReader::statPath(path))
        throw CleanerError::missingPath(path);
    if (!engine.isPathFreeOfSymbolicLinks(item, home, true) || engine.isSpaceAnalysisProtectedPath(item))
        throw CleanerError::invalidPath(path);
    const std::optional<QString> volume = spaceAnalysisVolumeIdentifier(engine);
    if (!volume)
        throw CleanerError::invalidPath(path);
    // Without the marker search nothing proves the item is still outside a project.
    if (!neighbours.hasNewProjectAncestor || neighbours.hasNewProjectAncestor(engine, item))
        throw CleanerError::invalidPath(path);

    const std::optional<AnalysisItemValues> values = AnalysisItemValues::read(*engine.fileManager(), item);
    if (!values || volumeID(*values) != volume)
        throw CleanerError::invalidPath(path);
    const std::optional<FileStat> itemStat = FileStatReader::statPath(path);
    const std::optional<FileStat> homeStat = FileStatReader::statPath(home.path());
    if (!itemStat || !homeStat || !itemStat->isOnSameMount(*homeStat))
        throw CleanerError::invalidPath(path);
    if (narrowed.fileIdentity && fileIdentity(*values) != narrowed.fileIdentity)
        throw CleanerError::candidateChanged(path);

    SpaceAnalysisCandidateKind observedKind;
    int64_t observedAllocated = 0;
    int64_t observedLogical = 0;
    if (values->isDirectory == true && engine.isTopLevelInstallerAppBundle(item)) {
        const std::optional<DirectoryScanMetrics> metrics = measureAnalysisApp(engine, item, *volume, cancellation);
        if (!metrics || !metrics->isComplete)
            throw CleanerError::unreadableDirectory(path);
        if (metrics->allocatedBytes < engine.minimumReclaimCandidateBytes())
            throw CleanerError::candidateChanged(path);
        observedKind = SpaceAnalysisCandidateKind::applicationBundle;
        observedAllocated = metrics->allocatedBytes;
        observedLogical = metrics->logicalBytes;
    } else {
        bool isKnownPayload = false;
        if (const std::optional<FileURL> root = engine.updaterRoot(item); root && neighbours.updaterPayloads) {
            for (const FileURL &payload : neighbours.updaterPayloads(engine, *root, cancellation, {}, {})) {
                if (payload.standardized().path() == path) {
                    isKnownPayload = true;
                    break;
                }
            }
        }
        const std::optional<AnalysisFileObservation> observation = analysisObservation(engine, item, *values, isKnownPayload);
        if (!observation)
            throw CleanerError::candidateChanged(path);
        observedKind = observation->kind;
        observedAllocated = observation->byteSize;
        observedLogical = observation->logicalByteSize;
    }

    if (narrowed.spaceAnalysisKind && *narrowed.spaceAnalysisKind != observedKind)
        throw CleanerError::candidateChanged(path);
    // A size the scan did not record proves nothing: the item stays.
    if (narrowed.byteSize != observedAllocated || narrowed.logicalByteSize != observedLogical)
        throw CleanerError::candidateChanged(path);

    // What a process holds, or may hold where the processes are unknown, the engine keeps as
    // in use just before the move; here only builds.
    ProjectBuildActivity builds = engine.activeProjectBuildActivity()();
    builds.heldPaths.reset();
    builds.processesUnknown = false;
    if (builds.protectsBeforeRemoval(item, values->isDirectory == true, *engine.fileManager()))
        throw CleanerError::projectArtifactInUse();

    const FileURL again = FileURL::fromPath(path);
    if (!engine.isPathFreeOfSymbolicLinks(again, home, true))
        throw CleanerError::candidateChanged(path);
    if (narrowed.fileIdentity && engine.fileIdentity(again) != narrowed.fileIdentity)
        throw CleanerError::candidateChanged(path);
}

} // namespace SpaceAnalysisScanner
