/*
 * Settles where a walk starts and what each entry adds to its totals. The root is examined, opened
 * and verified first, which fixes the status, mounts and path prefix that the counting loop relies
 * on, so this has to succeed before anything is counted. The loop then puts each entry through
 * admission, and what is neither link nor folder goes on to be measured. Both steps add to one
 * shared set of metrics without locking, so they belong on the walk's own thread. A read failure
 * alone marks the totals incomplete and lets the walk go on, while a refusal ends it.
 */
#include "Services/Engine/Walker/WalkTally.h"

#include <fcntl.h>

// True leaves the caller an open `fd` to close. False with `result` empty means the walk is
// refused; false with metrics means the root could not be read, and they are already marked
// incomplete.
bool WalkTally::openRoot(const FileURL &root, int &fd, std::optional<DirectoryScanMetrics> &result)
{
    result.reset();
    m_rootPath = Paths::standardize(root.path());
    const FileURL rootURL = FileURL::fromPath(m_rootPath);
    if (m_excludes && m_predicates.isAnalysisExcludedPath(rootURL))
        return false;
    if (m_options.collectAnalysisObservations)
        m_metrics.analysisObservations.emplace();

    FileManager::ItemStatus rootStatus;
    // A failed stat does not end the walk: the open below is still tried, and its handle then
    // supplies the status.
    const bool rootKnown = m_files.statAt(AT_FDCWD, m_rootPath.c_str(), rootStatus) == 0;
    if (m_options.collectModificationDate && rootKnown)
        m_metrics.latestModificationDate = rootStatus.stat.modificationDate();

    if (m_cancellation.isCancelled())
        return false;
    if (m_options.canReadDirectory && !m_options.canReadDirectory(rootURL))
        return false;
    // A linked root is refused where links count as items, and never listed through.
    if (rootKnown && rootStatus.stat.isSymbolicLink()) {
        if (m_options.includeSymbolicLinks)
            return false;
        // Has to come before the copy into `result`, which must carry the cleared isComplete.
        readFailure(rootURL);
        result = m_metrics;
        return false;
    }

    fd = -1;
    const int error = rootKnown
        ? openVerified(AT_FDCWD, m_rootPath.c_str(), rootStatus.stat.device, rootStatus.stat.inode, fd)
        : m_files.openDirectory(AT_FDCWD, m_rootPath.c_str(), fd);
    if (error != 0) {
        if (m_options.includeSymbolicLinks && isSymbolicLink(AT_FDCWD, m_rootPath.c_str()))
            return false;
        readFailure(rootURL);
        result = m_metrics;
        return false;
    }
    m_rootStat = rootStatus.stat;
    if (!rootKnown) {
        FileManager::ItemStatus opened;
        if (m_files.statAt(fd, "", opened) != 0) {
            m_files.closeDirectory(fd);
            fd = -1;
            readFailure(rootURL);
            result = m_metrics;
            return false;
        }
        m_rootStat = opened.stat;
    }
    m_listingsMarked = m_files.listingsMarkTheirEnd(fd);
    // Learnt before the root is listed: below it, no call may touch another mount.
    m_mounts = MountsBelow::of(*MountPoints::current(), m_rootPath, m_rootStat.device, m_rootStat.inode, m_files);
    // For "/" the path stays empty: names are appended after a slash, so "usr" gives "/usr", where
    // a prefix of "/" would give "//usr".
    if (m_rootPath != "/")
        m_path = m_rootPath;
    return true;
}

int WalkTally::openVerified(int parentFd, const char *name, uint64_t device, uint64_t inode, int &fd) const
{
    fd = -1;
    if (const int error = m_files.openDirectory(parentFd, name, fd); error != 0)
        return error;
    // Asks the open handle, not the name, which could be swapped again between two calls. A
    // mismatch, such as inode 12 expected and 15 opened, returns ESTALE with the handle closed and
    // `fd` back at -1.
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

// The error is tested first, since a failed stat leaves no status to judge. `next` means the entry
// needs nothing more, `refuse` ends the whole walk, and `measure` leaves a folder or file to the
// loop.
WalkTally::EntryStep WalkTally::admitEntry(int error, const FileManager::ItemStatus &status, const EntryURL &entryURL)
{
    if (error != 0) {
        readFailure(entryURL());
        return EntryStep::next;
    }
    const FileStat &stat = status.stat;
    // Measuring through a mount would count, and let a move carry along, a folder that
    // lives elsewhere: the whole walk is refused, as for any item it cannot account for.
    if (!stat.isOnSameMount(m_rootStat)) {
        readFailure(entryURL());
        return EntryStep::refuse;
    }
    if (m_options.allowsDescendant
        && !m_options.allowsDescendant(entryURL(),
                                       DirectoryWalker::EntryValues(status, m_wantsRegular, m_wantsDate, m_wantsVolume)))
        return EntryStep::refuse;

    // A link is never followed: its own blocks are what it occupies.
    if (stat.isSymbolicLink()) {
        if (!m_options.includeSymbolicLinks)
            return EntryStep::next;
        m_metrics.allocatedBytes += status.hasAllocatedSize ? stat.allocatedBytes() : stat.size;
        m_metrics.logicalBytes += stat.size;
        ++m_metrics.fileCount;
        if (m_options.onItem)
            m_options.onItem();
        return EntryStep::next;
    }
    // Links have returned by now, so their dates do not count; those of folders do.
    if (m_options.collectModificationDate) {
        const double date = stat.modificationDate();
        if (!m_metrics.latestModificationDate || date > *m_metrics.latestModificationDate)
            m_metrics.latestModificationDate = date;
    }
    return EntryStep::measure;
}

void WalkTally::measureFile(const FileManager::ItemStatus &status, const EntryURL &entryURL)
{
    const FileStat &stat = status.stat;
    // Before the duplicate test: every name of a large file is reported, and space
    // analysis settles which one it proposes.
    if (m_observes && stat.isRegularFile() && status.hasSize) {
        if (const auto kind = m_predicates.analysisFileKind(entryURL(), stat.size)) {
            const int64_t bytes = status.hasAllocatedSize ? stat.allocatedBytes() : stat.size;
            // A file with no blocks allocated, such as a fully sparse one, occupies nothing and is
            // not observed.
            if (bytes >= 1) {
                m_metrics.analysisObservations->push_back({entryURL(), bytes, stat.size, stat.modificationDate(),
                                                           DirectoryWalker::EntryValues::identityOf(stat),
                                                           QString::number(stat.device), *kind});
            }
        }
    }
    // Files with a single name skip the set. Of a file met under three names, each may be observed
    // above, but only the first reaches the callback and the totals.
    if (stat.linkCount > 1 && !m_seenLinkedFiles.insert(stat))
        return;
    if (m_options.onItem)
        m_options.onItem();
    // The callback has already run: a file without a known size is announced, yet adds nothing to
    // the totals and leaves them incomplete.
    if (!status.hasSize) {
        readFailure(entryURL());
        return;
    }
    ++m_metrics.fileCount;
    m_metrics.allocatedBytes += status.hasAllocatedSize ? stat.allocatedBytes() : stat.size;
    m_metrics.logicalBytes += stat.size;
}
