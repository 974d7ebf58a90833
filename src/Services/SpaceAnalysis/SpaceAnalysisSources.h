#pragma once

#include "Models/CancellationToken.h"
#include "Models/FileIdentity.h"
#include "Models/FileURL.h"
#include "Platform/FileManager.h"
#include "Services/Engine/DirectoryScanMetrics.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

class CleanerService;

// The eight values space analysis reads of every item, all from one lstat-like call, so
// they describe one and the same item. A value the file system did not give is absent.
struct AnalysisItemValues
{
    std::optional<bool> isDirectory;
    std::optional<bool> isRegularFile;
    std::optional<bool> isSymbolicLink;
    std::optional<int64_t> fileAllocatedSize;
    std::optional<int64_t> fileSize;
    std::optional<double> contentModificationDate;
    std::optional<FileIdentity> fileResourceIdentifier;
    std::optional<QString> volumeIdentifier; // st_dev as decimal text, as the walker writes it

    static AnalysisItemValues from(const FileManager::ItemStatus &status);
    // The item at `url` itself (a final link is not followed); absent when it cannot be read.
    static std::optional<AnalysisItemValues> read(FileManager &files, const FileURL &url);
};

// Where space analysis looks and what it counts: the analysis volume, the updater roots,
// the file-kind rule applied to one file, and the measurement of an installer application.
// Stateless: every answer reads the file system afresh.
namespace SpaceAnalysisSources {

// ---- readers of item values ----
std::optional<QString> volumeID(const AnalysisItemValues &values);
std::optional<FileIdentity> fileIdentity(const AnalysisItemValues &values);
std::optional<int64_t> logicalByteSize(const AnalysisItemValues &values);
// The allocation where the file system gives it, else the logical size.
std::optional<int64_t> allocatedByteSize(const AnalysisItemValues &values);

// The identifier of the volume that holds the home folder, when that is the startup volume
// (or the data volume beside a startup volume mounted at "/"), local and not removable, and
// the home folder is a real folder. Absent otherwise.
std::optional<QString> spaceAnalysisVolumeIdentifier(const CleanerService &engine);

// The updater cache folders of the home folder's "Library/Caches" on the analysis volume,
// in listing order: folders ending "-updater" or ".shipit", and the Sparkle folders inside
// cache folders. `canVisit` is asked of each folder before any call on it; listing failures
// go to `onReadFailure`.
std::vector<FileURL> spaceAnalysisUpdaterRoots(const CleanerService &engine, const QString &volume,
                                               const std::function<bool(const FileURL &)> &canVisit,
                                               const std::function<void(const FileURL &)> &onReadFailure);

// A large regular file with a kind, as an observation; absent for anything else.
std::optional<AnalysisFileObservation> analysisObservation(const CleanerService &engine, const FileURL &url,
                                                           const AnalysisItemValues &values, bool isKnownUpdatePayload);

// Strictly below one of the six standard large-file folders.
bool isInStandardAnalysisDirectory(const CleanerService &engine, const FileURL &url);

// The whole bundle, links neither followed nor counted. Absent when cancelled or when any
// item lies on another volume (or its volume cannot be told); incomplete when reads failed.
std::optional<DirectoryScanMetrics> measureAnalysisApp(const CleanerService &engine, const FileURL &bundle,
                                                       const QString &volume, const CancellationToken &cancellation);

} // namespace SpaceAnalysisSources
