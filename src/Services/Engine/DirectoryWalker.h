#pragma once

#include "Models/CancellationToken.h"
#include "Models/CleanupEnums.h"
#include "Models/FileIdentity.h"
#include "Models/FileURL.h"
#include "Platform/FileManager.h"
#include "Services/Engine/DirectoryScanMetrics.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// The one walker every provider measures folders with. It reads each folder once, examines
// each entry relative to the open folder, never follows a symbolic link, and counts a file
// with several names once. Path text is built only when a callback or an observation needs it.
class DirectoryWalker
{
public:
    // The values of one entry as allowsDescendant sees them. A value the walk's flags did not
    // ask for is absent.
    class EntryValues
    {
    public:
        EntryValues(const FileManager::ItemStatus &status, bool hasRegularFile, bool hasModificationDate,
                    bool hasVolumeIdentifier)
            : m_status(status), m_hasRegularFile(hasRegularFile), m_hasModificationDate(hasModificationDate),
              m_hasVolumeIdentifier(hasVolumeIdentifier)
        {
        }

        bool isDirectory() const { return m_status.stat.isDirectory(); }
        bool isSymbolicLink() const { return m_status.stat.isSymbolicLink(); }
        std::optional<int64_t> fileSize() const;
        std::optional<int64_t> fileAllocatedSize() const;
        std::optional<FileIdentity> fileResourceIdentifier() const;
        // The identity a status gives its item: the walk's, wherever it tells one.
        static FileIdentity identityOf(const FileStat &stat);
        std::optional<bool> isRegularFile() const;
        // The entry's type as its own status gave it, whatever the walk's flags: every entry's
        // status is read before the entry is offered, so this costs no call.
        bool isRegularFileType() const { return m_status.stat.isRegularFile(); }
        std::optional<double> contentModificationDate() const;
        // The device number (st_dev).
        std::optional<uint64_t> volumeIdentifier() const;

    private:
        const FileManager::ItemStatus &m_status;
        bool m_hasRegularFile;
        bool m_hasModificationDate;
        bool m_hasVolumeIdentifier;
    };

    // The engine's path predicates. Either may be empty: nothing is then excluded, and no
    // file becomes an observation.
    struct Predicates
    {
        std::function<bool(const FileURL &)> isAnalysisExcludedPath;
        // Called with the payload flag already fixed to false by the engine.
        std::function<std::optional<SpaceAnalysisCandidateKind>(const FileURL &, int64_t logicalSize)> analysisFileKind;
    };

    struct Options
    {
        bool applyAnalysisExclusions = false;
        std::optional<int64_t> entryLimit;
        bool collectAnalysisObservations = false;
        bool collectModificationDate = false;
        bool includeSymbolicLinks = false;
        bool includeVolumeIdentifier = false;
        // Asked for every folder before it is listed; false refuses the whole walk.
        std::function<bool(const FileURL &)> canReadDirectory;
        // Asked for every entry that could be read; false refuses the whole walk.
        std::function<bool(const FileURL &, const EntryValues &)> allowsDescendant;
        // Every folder that could not be listed and every item that could not be read.
        std::function<void(const FileURL &)> onReadFailure;
        // Once per counted item.
        std::function<void()> onItem;
        // canReadDirectory, allowsDescendant and the walker's predicates may be called from
        // several threads at once, in any order, and about entries a walk on one thread would
        // not reach before it was refused: the walk then reads and judges folders on every
        // processor it may use. onReadFailure and onItem are always called on the caller's
        // thread: failures in the walk's order once the threads are done, items a few times a
        // second while they read.
        bool rulesOnAnyThread = false;
    };

    explicit DirectoryWalker(std::shared_ptr<FileManager> fileManager = FileManager::defaultManager(),
                             Predicates predicates = {});

    // Absent when the walk was refused or cancelled. Never throws for file-system reasons.
    std::optional<DirectoryScanMetrics> aggregateDirectoryMetrics(const FileURL &root,
                                                                  const CancellationToken &cancellation,
                                                                  const Options &options) const;

    // The entries of one folder level that are not symbolic links, in listing order. An
    // analysis-excluded folder gives an empty list whatever applyAnalysisExclusions says.
    // onReadError receives the item and the errno value.
    std::vector<FileURL> directChildren(const FileURL &folder, bool applyAnalysisExclusions,
                                        const std::function<void(const FileURL &, int error)> &onReadError = {},
                                        const std::function<void()> &onItem = {}) const;

    const std::shared_ptr<FileManager> &fileManager() const { return m_fileManager; }
    // Entries a walk lists on its own thread before it goes on reading ahead on threads, where
    // it may use more than one processor: most walks are small, and for them threads cost more
    // than they save. Tests lower it to reach the threads with small trees.
    void setThreadsAfterEntries(int64_t entries) { m_threadsAfterEntries = entries; }
    // Walks whose rules may run on any thread go on on threads sooner: each thread reads a
    // folder whole, so a few thousand entries already pay for them.
    static constexpr int64_t kParallelAfterEntries = 4096;
    // Whether a walk heeds what else runs on the machine: where no processor stands free it
    // starts without the kernel's workers, and its threads wait for one. Tests turn it off, so
    // that each way of walking is taken whatever runs beside them.
    void setHeedsLoad(bool heeds) { m_heedsLoad = heeds; }
    const Predicates &predicates() const { return m_predicates; }

    // While one lives on a thread, the walks begun on that thread keep to it, each within
    // `handles` folder handles: for walks made by threads that already share a larger piece of
    // work out among the processors, and the process's descriptors with it.
    class OnThisThreadOnly
    {
    public:
        explicit OnThisThreadOnly(int handles);
        ~OnThisThreadOnly();
        OnThisThreadOnly(const OnThisThreadOnly &) = delete;
        OnThisThreadOnly &operator=(const OnThisThreadOnly &) = delete;

    private:
        int m_before;
    };

private:
    std::shared_ptr<FileManager> m_fileManager;
    Predicates m_predicates;
    std::optional<int64_t> m_threadsAfterEntries;
    bool m_heedsLoad = true;
};
