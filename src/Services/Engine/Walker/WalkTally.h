#pragma once

#include "Models/FileIdentity.h"
#include "Models/FileURL.h"
#include "Platform/DirectoryListing.h"
#include "Platform/MountPoints.h"
#include "Services/Engine/DirectoryWalker.h"
#include "Services/Engine/Walker/LinkedFileSet.h"

#include <cstdint>
#include <optional>
#include <string>

// An entry's URL, built at most once, and only when someone asks for it: most entries are
// counted without one.
class EntryURL
{
public:
    EntryURL(std::string &path, std::size_t base, const char *name, std::size_t nameLength)
        : m_path(path), m_base(base), m_name(name), m_nameLength(nameLength)
    {
    }
    const FileURL &operator()() const
    {
        if (!m_url) {
            m_path.resize(m_base);
            m_path += '/';
            m_path.append(m_name, m_nameLength);
            m_url = FileURL::fromPath(m_path);
        }
        return *m_url;
    }

private:
    std::string &m_path;
    const std::size_t m_base;
    const char *const m_name;
    const std::size_t m_nameLength;
    mutable std::optional<FileURL> m_url;
};

// One entry's answer: its status, or the error that kept it.
struct EntryAnswer
{
    const FileManager::ItemStatus *status;
    int error;
};

// What every way of walking counts alike: the inputs, the root, the counting rules and the
// totals so far. A walk that hands over to another hands its tally along.
// The walks keep one order, whatever the file layer: folders last in, first out; entries in
// listing order; every callback on the walk's thread. Reading ahead only moves the file-system
// work earlier.
class WalkTally
{
public:
    enum class Outcome { proceed, refuse };

    WalkTally(FileManager &fileManager, const DirectoryWalker::Predicates &predicates,
              const DirectoryWalker::Options &options, const CancellationToken &cancellation)
        : m_files(fileManager), m_predicates(predicates), m_options(options), m_cancellation(cancellation),
          m_excludes(options.applyAnalysisExclusions && predicates.isAnalysisExcludedPath),
          m_wantsRegular(options.collectAnalysisObservations),
          m_wantsDate(options.collectAnalysisObservations || options.collectModificationDate),
          m_wantsVolume(options.collectAnalysisObservations || options.includeVolumeIdentifier),
          m_observes(options.collectAnalysisObservations && bool(predicates.analysisFileKind))
    {
    }
    WalkTally(WalkTally &&) = default;

    // Opens the root for listing and records its status, mount and listing kind. False when the
    // walk ends here: `result` is then what it returns.
    bool openRoot(const FileURL &root, int &fd, std::optional<DirectoryScanMetrics> &result);
    // A folder is entered only when it is still the one that was examined: a swap between the
    // listing and the open must not send the walk elsewhere.
    int openVerified(int parentFd, const char *name, uint64_t device, uint64_t inode, int &fd) const;
    // Lists the folder (device, inode), the mounts below the root already taken out: no way of
    // walking may stat, open or list them. Safe on any thread.
    int readListing(int fd, uint64_t device, uint64_t inode, DirectoryListing &listing) const
    {
        const int error = m_listingsMarked && device == m_rootStat.device ? m_files.readMarkedDirectory(fd, listing)
                                                                          : m_files.readDirectory(fd, listing);
        if (error == 0)
            m_mounts.pass(device, inode, listing);
        return error;
    }
    // The mounts below the root, learnt from the mount table before the root was listed.
    const MountsBelow &mounts() const { return m_mounts; }
    bool isSymbolicLink(int dirFd, const char *name) const
    {
        FileManager::ItemStatus status;
        return m_files.statAt(dirFd, name, status) == 0 && status.stat.isSymbolicLink();
    }
    void readFailure(const FileURL &url)
    {
        m_metrics.isComplete = false;
        if (m_options.onReadFailure)
            m_options.onReadFailure(url);
    }
    void readFailureOfPath() { readFailure(FileURL::fromPath(m_path)); }

    // The walk is about to enter `name` below the folder whose path ends at `parentLength`:
    // the path now names it. False when the caller refuses it, which refuses the walk.
    bool enter(std::size_t parentLength, const char *name, std::size_t nameLength)
    {
        m_path.resize(parentLength);
        m_path += '/';
        m_path.append(name, nameLength);
        return !m_options.canReadDirectory || m_options.canReadDirectory(FileURL::fromPath(m_path));
    }
    // A folder that could not be opened after all: it was a folder when listed, and a link may
    // stand there now, which refuses a walk that counts links.
    Outcome openFailed(int parentFd, const char *name)
    {
        if (m_options.includeSymbolicLinks && parentFd != -1 && isSymbolicLink(parentFd, name))
            return Outcome::refuse;
        readFailureOfPath();
        return Outcome::proceed;
    }

    // Counts one listed folder, `depth` levels below the root, whose path ends at `base`:
    // `source.answer(i)` gives each entry's status, `source.before(i)` runs before each entry is
    // looked at, and `onFolder(i, stat, name, nameLength)` takes each sub-folder met.
    template <class Source, class OnFolder>
    Outcome count(const DirectoryListing &listing, int listError, std::size_t depth, std::size_t base, Source &source,
                  OnFolder &&onFolder);

    int64_t listedEntries() const { return m_listedEntries; }
    const std::string &rootPath() const { return m_rootPath; }
    const FileStat &rootStat() const { return m_rootStat; }
    std::string &path() { return m_path; }
    const std::string &pathText() const { return m_path; }
    FileManager &files() const { return m_files; }
    const CancellationToken &cancellation() const { return m_cancellation; }
    std::optional<DirectoryScanMetrics> result() { return std::move(m_metrics); }

    // For a walk that counts on several threads at once, each with tallies of its own: the
    // rules, and the totals and seen files of the walk so far, to add its own to.
    const DirectoryWalker::Options &options() const { return m_options; }
    const DirectoryWalker::Predicates &predicates() const { return m_predicates; }
    bool excludes() const { return m_excludes; }
    bool observes() const { return m_observes; }
    DirectoryWalker::EntryValues valuesOf(const FileManager::ItemStatus &status) const
    {
        return DirectoryWalker::EntryValues(status, m_wantsRegular, m_wantsDate, m_wantsVolume);
    }
    DirectoryScanMetrics &metrics() { return m_metrics; }
    const LinkedFileSet &seenLinkedFiles() const { return m_seenLinkedFiles; }

private:
    enum class EntryStep { next, refuse, measure };
    // What every entry of a listing meets before it is measured: its stat's error, another
    // mount, the caller's veto, a link (counted, never followed) and its date.
    EntryStep admitEntry(int error, const FileManager::ItemStatus &status, const EntryURL &entryURL);
    // Counts one file (not a folder, not a link) once, however many names it has.
    void measureFile(const FileManager::ItemStatus &status, const EntryURL &entryURL);

    FileManager &m_files;
    const DirectoryWalker::Predicates &m_predicates;
    const DirectoryWalker::Options &m_options;
    const CancellationToken &m_cancellation;
    bool m_excludes;
    bool m_wantsRegular;
    bool m_wantsDate;
    bool m_wantsVolume;
    bool m_observes;

    DirectoryScanMetrics m_metrics;
    int64_t m_listedEntries = 0;
    std::string m_rootPath;
    // The root's own status: an entry reached through another mount is another volume, even
    // where a bind mount gives it the root's device number.
    FileStat m_rootStat;
    bool m_listingsMarked = false; // on the root's file system
    MountsBelow m_mounts;
    // The path of the folder being read, then of one entry in it; reused, never shrunk.
    std::string m_path;
    LinkedFileSet m_seenLinkedFiles;
};

template <class Source, class OnFolder>
WalkTally::Outcome WalkTally::count(const DirectoryListing &listing, int listError, std::size_t depth,
                                    std::size_t base, Source &source, OnFolder &&onFolder)
{
    if (listError != 0) {
        m_path.resize(base);
        readFailure(FileURL::fromPath(depth == 0 ? m_rootPath : m_path));
        return Outcome::proceed;
    }
    // A mount below the root was taken out of the listing before anything asked about it: it
    // refuses the walk as another mount does, met by name alone.
    if (const std::vector<std::string> *mounts = m_mounts.namesIn(depth == 0 ? std::string_view(m_rootPath)
                                                                             : std::string_view(m_path).substr(0, base))) {
        for (const std::string &name : *mounts) {
            m_path.resize(base);
            const EntryURL entryURL(m_path, base, name.data(), name.size());
            if (m_excludes && m_predicates.isAnalysisExcludedPath(entryURL()))
                continue;
            readFailure(entryURL());
            return Outcome::refuse;
        }
    }
    m_listedEntries += int64_t(listing.size());
    if (m_options.entryLimit && m_listedEntries > *m_options.entryLimit)
        return Outcome::refuse;

    for (std::size_t i = 0, count = listing.size(); i < count; ++i) {
        source.before(i);
        if (m_cancellation.isCancelled())
            return Outcome::refuse;
        const char *name = listing.name(i);
        const std::size_t nameLength = listing.nameLength(i);
        const EntryURL entryURL(m_path, base, name, nameLength);

        if (m_excludes && m_predicates.isAnalysisExcludedPath(entryURL()))
            continue;
        const EntryAnswer answer = source.answer(i);
        const EntryStep step = admitEntry(answer.error, *answer.status, entryURL);
        if (step == EntryStep::refuse)
            return Outcome::refuse;
        if (step == EntryStep::next)
            continue;
        if (answer.status->stat.isDirectory())
            onFolder(i, answer.status->stat, name, nameLength);
        else
            measureFile(*answer.status, entryURL);
    }
    return Outcome::proceed;
}
