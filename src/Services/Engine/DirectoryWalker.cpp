#include "Services/Engine/DirectoryWalker.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <unordered_set>

namespace {

// Deep trees keep one handle per level; beyond this many, the shallowest handles are closed
// and reopened, name by name, when the walk climbs back to them.
constexpr std::size_t kMaxOpenFolders = 64;

// Only files with more than one name enter the seen set: a file with one name cannot be met
// twice in one walk, and keeping every file would make the set as large as the tree.
struct LinkedFileKey
{
    uint64_t device;
    uint64_t inode;
    int64_t birthSec;
    int64_t birthNsec;

    friend bool operator==(const LinkedFileKey &, const LinkedFileKey &) = default;
};

struct LinkedFileKeyHash
{
    std::size_t operator()(const LinkedFileKey &key) const noexcept
    {
        uint64_t h = key.inode * 0x9E3779B97F4A7C15ull;
        h ^= key.device + 0x632BE59BD9B4E019ull + (h << 6) + (h >> 2);
        h ^= uint64_t(key.birthNsec) + (h << 6) + (h >> 2);
        return std::size_t(h);
    }
};

FileIdentity identityOf(const FileStat &stat)
{
    return FileIdentity{QString::fromStdString(stat.identityText())};
}

class Walk
{
public:
    Walk(FileManager &fileManager, const DirectoryWalker::Predicates &predicates,
         const DirectoryWalker::Options &options, const CancellationToken &cancellation)
        : m_files(fileManager), m_predicates(predicates), m_options(options), m_cancellation(cancellation),
          m_excludes(options.applyAnalysisExclusions && predicates.isAnalysisExcludedPath)
    {
    }

    ~Walk()
    {
        for (const Frame &frame : m_frames) {
            if (frame.fd >= 0)
                m_files.closeDirectory(frame.fd);
        }
    }

    Walk(const Walk &) = delete;
    Walk &operator=(const Walk &) = delete;

    std::optional<DirectoryScanMetrics> run(const FileURL &root);

private:
    enum class Outcome { proceed, refuse };

    struct Frame
    {
        int fd;
        std::size_t pathLength; // m_path up to this folder
        uint64_t device;
        uint64_t inode;
    };

    struct PendingFolder
    {
        std::size_t parentDepth;
        std::size_t nameOffset; // in m_pendingNames
        std::size_t nameLength;
        uint64_t device;
        uint64_t inode;
    };

    Outcome listTopFolder();
    bool isOwnAncestor(std::size_t parentDepth, uint64_t device, uint64_t inode) const
    {
        for (std::size_t i = 0; i <= parentDepth; ++i) {
            if (m_frames[i].inode == inode && m_frames[i].device == device)
                return true;
        }
        return false;
    }
    bool isSymbolicLink(int dirFd, const char *name)
    {
        FileManager::ItemStatus status;
        return m_files.statAt(dirFd, name, status) == 0 && status.stat.isSymbolicLink();
    }
    int openVerified(int parentFd, const char *name, uint64_t device, uint64_t inode, int &fd);
    bool ensureOpen(std::size_t depth);
    void pushFrame(int fd, uint64_t device, uint64_t inode);
    void popFramesAbove(std::size_t depth);
    void closeShallowHandles(std::size_t below);

    void readFailure(const FileURL &url)
    {
        m_metrics.isComplete = false;
        if (m_options.onReadFailure)
            m_options.onReadFailure(url);
    }

    FileManager &m_files;
    const DirectoryWalker::Predicates &m_predicates;
    const DirectoryWalker::Options &m_options;
    const CancellationToken &m_cancellation;
    const bool m_excludes;

    DirectoryScanMetrics m_metrics;
    std::string m_rootPath;
    // The path of the folder being read, then of one entry in it; reused, never shrunk.
    std::string m_path;
    std::vector<Frame> m_frames;
    std::size_t m_openCount = 0;
    // Last in, first out: the names of folders met and not yet read, packed.
    std::vector<PendingFolder> m_pending;
    std::string m_pendingNames;
    std::string m_scratchName;
    DirectoryListing m_listing;
    FileManager::ItemStatus m_status;
    std::unordered_set<LinkedFileKey, LinkedFileKeyHash> m_seenLinkedFiles;
    int64_t m_listedEntries = 0;
};

std::optional<DirectoryScanMetrics> Walk::run(const FileURL &root)
{
    m_rootPath = Paths::standardize(root.path());
    const FileURL rootURL = FileURL::fromPath(m_rootPath);
    if (m_excludes && m_predicates.isAnalysisExcludedPath(rootURL))
        return std::nullopt;
    if (m_options.collectAnalysisObservations)
        m_metrics.analysisObservations.emplace();

    FileManager::ItemStatus rootStatus;
    const bool rootKnown = m_files.statAt(AT_FDCWD, m_rootPath.c_str(), rootStatus) == 0;
    if (m_options.collectModificationDate && rootKnown)
        m_metrics.latestModificationDate = rootStatus.stat.modificationDate();

    if (m_cancellation.isCancelled())
        return std::nullopt;
    if (m_options.canReadDirectory && !m_options.canReadDirectory(rootURL))
        return std::nullopt;
    // A linked root is refused where links count as items, and never listed through.
    if (rootKnown && rootStatus.stat.isSymbolicLink()) {
        if (m_options.includeSymbolicLinks)
            return std::nullopt;
        readFailure(rootURL);
        return m_metrics;
    }

    int fd = -1;
    const int error = rootKnown
        ? openVerified(AT_FDCWD, m_rootPath.c_str(), rootStatus.stat.device, rootStatus.stat.inode, fd)
        : m_files.openDirectory(AT_FDCWD, m_rootPath.c_str(), fd);
    if (error != 0) {
        if (m_options.includeSymbolicLinks && isSymbolicLink(AT_FDCWD, m_rootPath.c_str()))
            return std::nullopt;
        readFailure(rootURL);
        return m_metrics;
    }
    uint64_t device = rootStatus.stat.device;
    uint64_t inode = rootStatus.stat.inode;
    if (!rootKnown) {
        FileManager::ItemStatus opened;
        if (m_files.statAt(fd, "", opened) != 0) {
            m_files.closeDirectory(fd);
            readFailure(rootURL);
            return m_metrics;
        }
        device = opened.stat.device;
        inode = opened.stat.inode;
    }

    if (m_rootPath != "/")
        m_path = m_rootPath;
    pushFrame(fd, device, inode);
    if (listTopFolder() == Outcome::refuse)
        return std::nullopt;

    while (!m_pending.empty()) {
        if (m_cancellation.isCancelled())
            return std::nullopt;
        const PendingFolder next = m_pending.back();
        m_pending.pop_back();
        popFramesAbove(next.parentDepth);
        const std::size_t parentLength = m_frames[next.parentDepth].pathLength;
        m_path.resize(parentLength);
        m_path += '/';
        m_path.append(m_pendingNames, next.nameOffset, next.nameLength);
        m_pendingNames.resize(next.nameOffset);

        if (m_options.canReadDirectory && !m_options.canReadDirectory(FileURL::fromPath(m_path)))
            return std::nullopt;
        // A bind mount can show a folder inside itself; entering it would never end.
        if (isOwnAncestor(next.parentDepth, next.device, next.inode)) {
            readFailure(FileURL::fromPath(m_path));
            continue;
        }
        int childFd = -1;
        const char *name = m_path.c_str() + parentLength + 1;
        const bool parentOpen = ensureOpen(next.parentDepth);
        if (!parentOpen
            || openVerified(m_frames[next.parentDepth].fd, name, next.device, next.inode, childFd) != 0) {
            // It was a folder when listed; a link may stand there now.
            if (parentOpen && m_options.includeSymbolicLinks && isSymbolicLink(m_frames[next.parentDepth].fd, name))
                return std::nullopt;
            readFailure(FileURL::fromPath(m_path));
            continue;
        }
        pushFrame(childFd, next.device, next.inode);
        if (listTopFolder() == Outcome::refuse)
            return std::nullopt;
    }
    return std::move(m_metrics);
}

Walk::Outcome Walk::listTopFolder()
{
    const std::size_t depth = m_frames.size() - 1;
    const int fd = m_frames[depth].fd;
    const std::size_t base = m_frames[depth].pathLength;
    if (m_files.readDirectory(fd, m_listing) != 0) {
        m_path.resize(base);
        readFailure(FileURL::fromPath(depth == 0 ? m_rootPath : m_path));
        return Outcome::proceed;
    }
    if (m_options.entryLimit) {
        m_listedEntries += int64_t(m_listing.size());
        if (m_listedEntries > *m_options.entryLimit)
            return Outcome::refuse;
    }

    const bool wantsRegular = m_options.collectAnalysisObservations;
    const bool wantsDate = m_options.collectAnalysisObservations || m_options.collectModificationDate;
    const bool wantsVolume = m_options.collectAnalysisObservations || m_options.includeVolumeIdentifier;
    const bool observes = m_options.collectAnalysisObservations && bool(m_predicates.analysisFileKind);

    for (std::size_t i = 0, count = m_listing.size(); i < count; ++i) {
        if (m_cancellation.isCancelled())
            return Outcome::refuse;
        const char *name = m_listing.name(i);
        const std::size_t nameLength = m_listing.nameLength(i);
        // Built at most once per entry, and only when someone asks for it.
        std::optional<FileURL> url;
        auto entryURL = [&]() -> const FileURL & {
            if (!url) {
                m_path.resize(base);
                m_path += '/';
                m_path.append(name, nameLength);
                url = FileURL::fromPath(m_path);
            }
            return *url;
        };

        if (m_excludes && m_predicates.isAnalysisExcludedPath(entryURL()))
            continue;
        if (m_files.statAt(fd, name, m_status) != 0) {
            readFailure(entryURL());
            continue;
        }
        const FileStat &stat = m_status.stat;
        if (m_options.allowsDescendant
            && !m_options.allowsDescendant(entryURL(), DirectoryWalker::EntryValues(m_status, wantsRegular, wantsDate, wantsVolume)))
            return Outcome::refuse;

        // A link is never followed: its own blocks are what it occupies.
        if (stat.isSymbolicLink()) {
            if (!m_options.includeSymbolicLinks)
                continue;
            m_metrics.allocatedBytes += m_status.hasAllocatedSize ? stat.allocatedBytes() : stat.size;
            m_metrics.logicalBytes += stat.size;
            ++m_metrics.fileCount;
            if (m_options.onItem)
                m_options.onItem();
            continue;
        }
        if (m_options.collectModificationDate) {
            const double date = stat.modificationDate();
            if (!m_metrics.latestModificationDate || date > *m_metrics.latestModificationDate)
                m_metrics.latestModificationDate = date;
        }
        if (stat.isDirectory()) {
            m_pending.push_back({depth, m_pendingNames.size(), nameLength, stat.device, stat.inode});
            m_pendingNames.append(name, nameLength);
            continue;
        }

        // Before the duplicate test: every name of a large file is reported, and space
        // analysis settles which one it proposes.
        if (observes && stat.isRegularFile() && m_status.hasSize) {
            if (const auto kind = m_predicates.analysisFileKind(entryURL(), stat.size)) {
                const int64_t bytes = m_status.hasAllocatedSize ? stat.allocatedBytes() : stat.size;
                if (bytes >= 1) {
                    m_metrics.analysisObservations->push_back({entryURL(), bytes, stat.size, stat.modificationDate(),
                                                               identityOf(stat), QString::number(stat.device), *kind});
                }
            }
        }
        if (stat.linkCount > 1
            && !m_seenLinkedFiles.insert({stat.device, stat.inode, stat.btimeSec, stat.btimeNsec}).second)
            continue;
        if (m_options.onItem)
            m_options.onItem();
        if (!m_status.hasSize) {
            readFailure(entryURL());
            continue;
        }
        ++m_metrics.fileCount;
        m_metrics.allocatedBytes += m_status.hasAllocatedSize ? stat.allocatedBytes() : stat.size;
        m_metrics.logicalBytes += stat.size;
    }
    return Outcome::proceed;
}

// A folder is entered only when it is still the one that was examined: a swap between the
// listing and the open must not send the walk elsewhere.
int Walk::openVerified(int parentFd, const char *name, uint64_t device, uint64_t inode, int &fd)
{
    fd = -1;
    if (const int error = m_files.openDirectory(parentFd, name, fd); error != 0)
        return error;
    FileManager::ItemStatus opened;
    int error = m_files.statAt(fd, "", opened);
    if (error == 0 && (opened.stat.device != device || opened.stat.inode != inode))
        error = ESTALE;
    if (error != 0) {
        m_files.closeDirectory(fd);
        fd = -1;
    }
    return error;
}

bool Walk::ensureOpen(std::size_t depth)
{
    if (m_frames[depth].fd >= 0)
        return true;
    std::size_t first = depth;
    while (first > 0 && m_frames[first - 1].fd < 0)
        --first;
    for (std::size_t j = first; j <= depth; ++j) {
        Frame &frame = m_frames[j];
        int parentFd = AT_FDCWD;
        const char *name = m_rootPath.c_str();
        if (j > 0) {
            const std::size_t parentLength = m_frames[j - 1].pathLength;
            m_scratchName.assign(m_path, parentLength + 1, frame.pathLength - parentLength - 1);
            parentFd = m_frames[j - 1].fd;
            name = m_scratchName.c_str();
        }
        if (openVerified(parentFd, name, frame.device, frame.inode, frame.fd) != 0)
            return false;
        ++m_openCount;
        closeShallowHandles(j);
    }
    return true;
}

void Walk::pushFrame(int fd, uint64_t device, uint64_t inode)
{
    m_frames.push_back({fd, m_path.size(), device, inode});
    ++m_openCount;
    closeShallowHandles(m_frames.size() - 1);
}

void Walk::popFramesAbove(std::size_t depth)
{
    while (m_frames.size() > depth + 1) {
        if (m_frames.back().fd >= 0) {
            m_files.closeDirectory(m_frames.back().fd);
            --m_openCount;
        }
        m_frames.pop_back();
    }
}

void Walk::closeShallowHandles(std::size_t below)
{
    for (std::size_t i = 0; m_openCount > kMaxOpenFolders && i < below; ++i) {
        if (m_frames[i].fd >= 0) {
            m_files.closeDirectory(m_frames[i].fd);
            m_frames[i].fd = -1;
            --m_openCount;
        }
    }
}

} // namespace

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

std::optional<DirectoryScanMetrics> DirectoryWalker::aggregateDirectoryMetrics(const FileURL &root,
                                                                               const CancellationToken &cancellation,
                                                                               const Options &options) const
{
    Walk walk(*m_fileManager, m_predicates, options, cancellation);
    return walk.run(root);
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
