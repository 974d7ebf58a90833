/*
 * Settles which volume space analysis may work on, finds updater folders in the home cache folder,
 * and turns file status into observations. One status read fills an AnalysisItemValues, and the
 * accessors and filters below work from that snapshot without going back to the disk. The volume
 * text handed to the updater search and the app measurement is matched against device numbers
 * written in decimal, so it has to be in that form. Missing information ends in an empty result
 * rather than a guess.
 */
#include "Services/SpaceAnalysis/SpaceAnalysisSources.h"

#include "Platform/FileStat.h"
#include "Platform/VolumeProperties.h"
#include "Services/Engine/CleanerService.h"
#include "Services/Shared/CleanupScanRules.h"

#include <fcntl.h>

namespace {

// The identifier must be present because the caller compares two of them, and two empty optionals
// would compare equal.
bool isUsableVolume(const VolumeProperties &volume)
{
    return volume.isLocal == true && volume.isRemovable == false && volume.identifier.has_value();
}

// The top folder of the file system that holds `path`: the highest ancestor still on the
// same device. It stands in for the data volume that lies beside a startup volume at "/".
std::optional<std::string> mountRootOf(const std::string &path, uint64_t device)
{
    // With /home/user and /home on device 8 and "/" on device 5, the first step moves up to /home,
    // and the second sees the device change and returns /home. If no device change is met, the
    // loop ends at "/". The device passed in must be that of the path itself.
    std::string current = Paths::standardize(path);
    while (current != "/") {
        const std::string parent = FileURL::fromPath(current).deletingLastPathComponent().standardized().path();
        const std::optional<FileStat> status = FileStatReader::statPath(parent);
        // An ancestor that can't be read could hide the boundary, so there is no answer.
        if (!status)
            return std::nullopt;
        if (status->device != device)
            return current;
        current = parent;
    }
    return current;
}

} // namespace

AnalysisItemValues AnalysisItemValues::from(const FileManager::ItemStatus &status)
{
    AnalysisItemValues values;
    const FileStat &stat = status.stat;
    values.isDirectory = stat.isDirectory();
    values.isRegularFile = stat.isRegularFile();
    values.isSymbolicLink = stat.isSymbolicLink();
    // Sizes are set only when the status reports them, which keeps "unknown" apart from a real 0.
    if (status.hasAllocatedSize)
        values.fileAllocatedSize = stat.allocatedBytes();
    if (status.hasSize)
        values.fileSize = stat.size;
    values.contentModificationDate = stat.modificationDate();
    values.fileResourceIdentifier = FileIdentity{QString::fromLatin1(stat.identityText())};
    // measureAnalysisApp formats device numbers the same way; change both together or its
    // comparison fails.
    values.volumeIdentifier = QString::number(stat.device);
    return values;
}

std::optional<AnalysisItemValues> AnalysisItemValues::read(FileManager &files, const FileURL &url)
{
    FileManager::ItemStatus status;
    if (url.path().empty() || files.statAt(AT_FDCWD, url.path().c_str(), status) != 0)
        return std::nullopt;
    return from(status);
}

namespace SpaceAnalysisSources {

std::optional<QString> volumeID(const AnalysisItemValues &values)
{
    return values.volumeIdentifier;
}

std::optional<FileIdentity> fileIdentity(const AnalysisItemValues &values)
{
    return values.fileResourceIdentifier;
}

std::optional<int64_t> logicalByteSize(const AnalysisItemValues &values)
{
    return values.fileSize;
}

// Falls back to the logical size only when the allocated size is unknown. A reported 0 stands: 0
// allocated with 4096 logical gives 0, which analysisObservation then drops.
std::optional<int64_t> allocatedByteSize(const AnalysisItemValues &values)
{
    return values.fileAllocatedSize ? values.fileAllocatedSize : values.fileSize;
}

std::optional<QString> spaceAnalysisVolumeIdentifier(const CleanerService &engine)
{
    const std::optional<VolumeProperties> startup = VolumeProperties::read(engine.startupVolumeURL().path());
    if (!startup || !isUsableVolume(*startup))
        return std::nullopt;
    const std::string &homePath = engine.homeDirectory().path();
    const std::optional<VolumeProperties> home = VolumeProperties::read(homePath);
    if (!home || !home->isDirectory || home->isSymbolicLink || !isUsableVolume(*home))
        return std::nullopt;
    if (home->identifier == startup->identifier)
        return home->identifier;
    // A home folder on a different volume is accepted only when the startup volume is "/"; with
    // any other startup path there is no analysis volume.
    if (Paths::standardize(engine.startupVolumeURL().path()) != "/")
        return std::nullopt;
    // A system on "/" with the home folder on a partition of its own, the usual Linux set-up:
    // the file system holding the home folder plays the data volume.
    const std::optional<FileStat> homeStatus = FileStatReader::statPath(homePath);
    if (!homeStatus)
        return std::nullopt;
    const std::optional<std::string> dataRoot = mountRootOf(homePath, homeStatus->device);
    const std::optional<VolumeProperties> data = dataRoot ? VolumeProperties::read(*dataRoot) : std::nullopt;
    // The mount root was found by device number, so its identifier must also agree with that of
    // the home folder before it is accepted.
    if (!data || !data->identifier || data->identifier != home->identifier)
        return std::nullopt;
    return home->identifier;
}

std::vector<FileURL> spaceAnalysisUpdaterRoots(const CleanerService &engine, const QString &volume,
                                               const std::function<bool(const FileURL &)> &canVisit,
                                               const std::function<void(const FileURL &)> &onReadFailure)
{
    const FileURL home = engine.homeDirectory();
    const FileURL caches = FileURL::fromPath(Paths::join(home.path(), "Library/Caches"));
    if (!canVisit(caches) || !FileStatReader::statPath(caches.path()) || !engine.isPathFreeOfSymbolicLinks(caches, home, true))
        return {};

    FileManager &files = *engine.fileManager();
    // Asks canVisit before reading any status, so a refused path isn't touched. Folders on another
    // volume and links are turned away here, for the cache folder, its children and the inner
    // folders alike.
    const auto isLocalDirectory = [&](const FileURL &url) {
        if (!canVisit(url))
            return false;
        const std::optional<AnalysisItemValues> values = AnalysisItemValues::read(files, url);
        return values && values->isDirectory == true && values->isSymbolicLink == false && volumeID(*values) == volume;
    };
    if (!isLocalDirectory(caches))
        return {};

    std::vector<FileURL> roots;
    const std::vector<FileURL> children = engine.directChildren(caches, true, [&onReadFailure](const FileURL &url, int) {
        if (onReadFailure)
            onReadFailure(url);
    });
    for (const FileURL &child : children) {
        if (!isLocalDirectory(child))
            continue;
        // A child that is itself an updater root ends its turn here, so its inner folders aren't
        // listed as further roots.
        if (engine.updaterRoot(child)) {
            roots.push_back(child);
            continue;
        }
        for (const auto &rule : CleanupScanRules::CacheCleanup::rootPatterns()) {
            if (rule.pattern.kind != CleanupScanRules::CacheCleanup::RootPattern::Kind::cachesChildDirectory)
                continue;
            // The pattern text is used as a literal folder name below each child: text "pending"
            // and child "Foo" give Library/Caches/Foo/pending.
            const FileURL inner = FileURL::fromPath(Paths::join(child.path(), rule.pattern.text));
            if (isLocalDirectory(inner))
                roots.push_back(inner);
        }
    }
    return roots;
}

std::optional<AnalysisFileObservation> analysisObservation(const CleanerService &engine, const FileURL &url,
                                                           const AnalysisItemValues &values, bool isKnownUpdatePayload)
{
    if (values.isRegularFile != true || values.isSymbolicLink != false)
        return std::nullopt;
    const std::optional<int64_t> logical = logicalByteSize(values);
    if (!logical)
        return std::nullopt;
    const FileURL standardized = url.standardized();
    // The kind is chosen from the logical size, while the allocated size only decides below
    // whether the file takes up any space.
    const std::optional<SpaceAnalysisCandidateKind> kind = engine.analysisFileKind(standardized, *logical, isKnownUpdatePayload);
    if (!kind)
        return std::nullopt;
    const std::optional<int64_t> allocated = allocatedByteSize(values);
    if (!allocated || *allocated <= 0)
        return std::nullopt;
    return AnalysisFileObservation{standardized, *allocated, *logical, values.contentModificationDate,
                                   fileIdentity(values), volumeID(values), *kind};
}

bool isInStandardAnalysisDirectory(const CleanerService &engine, const FileURL &url)
{
    const std::string &path = url.path();
    for (const std::string &root : engine.standardLargeFileRootPaths()) {
        // Accepts items at any depth below a root but not the root itself. For root /h/Downloads,
        // /h/Downloads/a passes, while /h/Downloads2/a fails on the separator check. The length
        // test comes first and keeps the index in range.
        if (path.size() > root.size() + 1 && path.starts_with(root) && path[root.size()] == '/')
            return true;
    }
    return false;
}

std::optional<DirectoryScanMetrics> measureAnalysisApp(const CleanerService &engine, const FileURL &bundle,
                                                       const QString &volume, const CancellationToken &cancellation)
{
    DirectoryWalker::Options options;
    options.applyAnalysisExclusions = false;
    options.collectAnalysisObservations = false;
    options.collectModificationDate = false;
    options.includeSymbolicLinks = false;
    // The filter below reads this identifier and refuses any entry without one, links excepted.
    options.includeVolumeIdentifier = true;
    options.allowsDescendant = [&volume](const FileURL &, const DirectoryWalker::EntryValues &values) {
        // Links pass without a device check; everything else must lie on the given volume, so a
        // file system mounted inside the bundle isn't counted.
        if (values.isSymbolicLink())
            return true;
        const std::optional<uint64_t> device = values.volumeIdentifier();
        return device && QString::number(*device) == volume;
    };
    // The filter only reads the captured volume text. Keep it free of shared changing state, since
    // this flag lets it run on any thread.
    options.rulesOnAnyThread = true;
    return engine.aggregateDirectoryMetrics(bundle, cancellation, options);
}

} // namespace SpaceAnalysisSources
