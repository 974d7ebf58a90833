#include "Services/Engine/DirectoryWalker.h"

#include "Platform/FolderReadAhead.h"
#include "Platform/HeldDirectory.h"
#include "Platform/MountPoints.h"
#include "Platform/SystemProbes.h"
#include "Services/Engine/Walker/MachineLoad.h"
#include "Services/Engine/Walker/ParallelWalk.h"
#include "Services/Engine/Walker/RingWalk.h"
#include "Services/Engine/Walker/ThreadedWalk.h"
#include "Services/Engine/Walker/WalkTally.h"

#include <algorithm>
#include <fcntl.h>
#include <utility>

FileIdentity DirectoryWalker::EntryValues::identityOf(const FileStat &stat)
{
    return FileIdentity{QString::fromStdString(stat.identityText())};
}

std::optional<int64_t> DirectoryWalker::EntryValues::fileSize() const
{
    return m_status.hasSize ? std::optional<int64_t>(m_status.stat.size) : std::nullopt;
}

std::optional<int64_t> DirectoryWalker::EntryValues::fileAllocatedSize() const
{
    return m_status.hasAllocatedSize ? std::optional<int64_t>(m_status.stat.allocatedBytes()) : std::nullopt;
}

std::optional<FileIdentity> DirectoryWalker::EntryValues::fileResourceIdentifier() const
{
    return identityOf(m_status.stat);
}

std::optional<bool> DirectoryWalker::EntryValues::isRegularFile() const
{
    return m_hasRegularFile ? std::optional<bool>(m_status.stat.isRegularFile()) : std::nullopt;
}

std::optional<double> DirectoryWalker::EntryValues::contentModificationDate() const
{
    return m_hasModificationDate ? std::optional<double>(m_status.stat.modificationDate()) : std::nullopt;
}

std::optional<uint64_t> DirectoryWalker::EntryValues::volumeIdentifier() const
{
    return m_hasVolumeIdentifier ? std::optional<uint64_t>(m_status.stat.device) : std::nullopt;
}

DirectoryWalker::DirectoryWalker(std::shared_ptr<FileManager> fileManager, Predicates predicates)
    : m_fileManager(fileManager ? std::move(fileManager) : FileManager::defaultManager()),
      m_predicates(std::move(predicates))
{
}

namespace {

// Set on a thread whose walks keep to it: their share of the handle budget.
thread_local int t_onThisThreadOnly = 0;

} // namespace

DirectoryWalker::OnThisThreadOnly::OnThisThreadOnly(int handles)
    : m_before(std::exchange(t_onThisThreadOnly, std::max(handles, 1)))
{
}

DirectoryWalker::OnThisThreadOnly::~OnThisThreadOnly()
{
    t_onThisThreadOnly = m_before;
}

namespace {

// Where nothing the caller gave needs the walk's thread, the walk may judge entries anywhere.
bool rulesRunAnywhere(const DirectoryWalker::Options &options, const DirectoryWalker::Predicates &predicates)
{
    if (options.rulesOnAnyThread)
        return true;
    return !options.canReadDirectory && !options.allowsDescendant
        && !(options.applyAnalysisExclusions && predicates.isAnalysisExcludedPath)
        && !(options.collectAnalysisObservations && predicates.analysisFileKind);
}

// Threads beside the walk's own for a walk that reads folders whole on each: every processor
// the walk's thread may use.
constexpr std::size_t kMostParallelThreads = 63;

} // namespace

std::optional<DirectoryScanMetrics> DirectoryWalker::aggregateDirectoryMetrics(const FileURL &root,
                                                                               const CancellationToken &cancellation,
                                                                               const Options &options) const
{
    WalkTally tally(*m_fileManager, m_predicates, options, cancellation);
    LoadMeter load;
    // Every processor taken by other programs: the kernel's workers would wait for one, and
    // threads of the walk's own would only take turns with the others: the walk goes as it
    // always went there, its readers waiting while the machine stays busy.
    const bool busy = m_heedsLoad && SystemProbes::otherProgramsTakeEveryProcessor();
    // The order of a walk against a limit on entries is the order it lists them in.
    bool parallel = !busy && !options.entryLimit && rulesRunAnywhere(options, m_predicates);
    // A walk held to one processor keeps to its own thread; so does a small one, which threads
    // would only slow down: each folder handed across costs more than reading it.
    const bool mayUseThreads = m_fileManager->readsAheadOnThreads() && t_onThisThreadOnly == 0;
    const std::size_t readers = mayUseThreads ? FolderReadAhead::threadsForThisThread() : 0;
    const std::size_t everyProcessor = mayUseThreads ? FolderReadAhead::threadsForThisThread(kMostParallelThreads) : 0;
    const std::size_t threads = parallel ? everyProcessor : readers;
    const auto handles = t_onThisThreadOnly > 0 ? std::make_shared<DirectoryHandles>(m_fileManager, t_onThisThreadOnly)
                                                : std::make_shared<DirectoryHandles>(m_fileManager);
    const int64_t handOffAfter = m_threadsAfterEntries.value_or(parallel ? kParallelAfterEntries : 16384);
    auto walk = std::make_unique<RingWalk>(tally, handles, threads ? std::optional<int64_t>(handOffAfter) : std::nullopt,
                                           busy, m_heedsLoad ? &load : nullptr);
    std::optional<DirectoryScanMetrics> result = walk->run(root);
    if (!walk->handedOff())
        return result;
    FolderLevels levels = std::move(walk->levels());
    const WalkHandOff handOff = std::move(walk->handOff());
    const bool cold = walk->foundTheCacheCold();
    // Its ring and what it read ahead go before the threads begin; its levels, handles and
    // all, go on with them.
    walk.reset();
    const std::optional<MachineLoad> loadSoFar = m_heedsLoad ? load.sinceStart() : std::nullopt;
    // Other programs took the machine while the walk went on alone.
    if (parallel && loadSoFar && !loadSoFar->threadsMayRun(false) && !cold)
        parallel = false;
    if (parallel) {
        ParallelWalk parallelWalk(tally, std::move(levels), handles->readingThreads(everyProcessor));
        return parallelWalk.resume(handOff);
    }
    ThreadedWalk threaded(tally, std::move(levels), cold, readers, loadSoFar, m_heedsLoad);
    return threaded.resume(handOff);
}

std::vector<FileURL> DirectoryWalker::directChildren(const FileURL &folder, bool applyAnalysisExclusions,
                                                     const std::function<void(const FileURL &, int)> &onReadError,
                                                     const std::function<void()> &onItem) const
{
    const FileURL folderURL = folder.standardized();
    const auto &isExcluded = m_predicates.isAnalysisExcludedPath;
    if (isExcluded && isExcluded(folderURL))
        return {};

    FileManager &files = *m_fileManager;
    int fd = -1;
    int error = files.openDirectory(AT_FDCWD, folderURL.path().c_str(), fd);
    DirectoryListing listing;
    if (error == 0) {
        error = files.readDirectory(fd, listing);
        if (error != 0)
            files.closeDirectory(fd);
    }
    // Another mount is passed over without a call on it: it may never answer.
    if (error == 0)
        MountPoints::current()->pass(folderURL.path(), listing);
    if (error != 0) {
        if (onReadError)
            onReadError(folderURL, error);
        return {};
    }

    std::vector<FileURL> children;
    children.reserve(listing.size());
    FileManager::ItemStatus status;
    for (std::size_t i = 0; i < listing.size(); ++i) {
        FileURL child = FileURL::fromPath(Paths::join(folderURL.path(), listing.nameView(i)));
        if (applyAnalysisExclusions && isExcluded && isExcluded(child))
            continue;
        if (const int statError = files.statAt(fd, listing.name(i), status); statError != 0) {
            if (onReadError)
                onReadError(child, statError);
            continue;
        }
        if (status.stat.isSymbolicLink())
            continue;
        if (!status.stat.isDirectory() && onItem)
            onItem();
        children.push_back(std::move(child));
    }
    files.closeDirectory(fd);
    return children;
}
