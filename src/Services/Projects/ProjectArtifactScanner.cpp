#include "Services/Projects/ProjectArtifactScanner.h"

#include "Models/CleanupEvent.h"
#include "Models/LocalizedMessage.h"
#include "Platform/DirectoryListing.h"
#include "Platform/FileManager.h"
#include "Platform/FileStat.h"
#include "Services/Engine/CleanerError.h"
#include "Services/Engine/CleanerService.h"
#include "Services/Engine/CleanupErrorMessage.h"
#include "Services/Engine/StartFolders.h"
#include "Services/Shared/CleanupScanRules.h"
#include "Services/Projects/ProjectArtifactRecognizer.h"
#include "Services/Projects/ProjectBuildProcessService.h"
#include "Services/Projects/ProjectWorkspaceResolver.h"

#include <fcntl.h>

#include <algorithm>
#include <map>
#include <string>

namespace ProjectArtifactScanner {

namespace {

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

} // namespace

void walkProjectDirectories(const CleanerService &engine, const FileURL &root, const CancellationToken &cancellation,
                            const std::function<void()> &onFile, const std::function<void(const FileURL &)> &onProjectRoot,
                            const std::function<void(const FileURL &)> &onReadError,
                            const std::function<bool(const FileURL &, const std::optional<FileURL> &)> &shouldDescend)
{
    const PathPredicates &predicates = engine.pathPredicates();
    const FileURL rootURL = root.standardized();
    if (predicates.isAnalysisExcludedPath(rootURL) || engine.isSymbolicLink(rootURL))
        return;

    struct Pending
    {
        std::string path;
        std::optional<FileURL> generalMarker;
        std::optional<FileURL> dotNetMarker;
    };
    std::vector<Pending> stack{{rootURL.path(), std::nullopt, std::nullopt}};
    FileManager &files = *engine.fileManager();
    DirectoryListing listing;
    const std::shared_ptr<const MountPoints> mounts = MountPoints::current();

    while (!stack.empty()) {
        Pending current = std::move(stack.back());
        stack.pop_back();
        if (cancellation.isCancelled())
            return;

        ListedFolder folder(files, listing, mounts.get());
        if (folder.open(current.path) != 0) {
            if (onReadError)
                onReadError(FileURL::fromPath(current.path));
            continue;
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
        if (holdsGeneral)
            current.generalMarker = FileURL::fromPath(current.path);
        if (holdsDotNet)
            current.dotNetMarker = FileURL::fromPath(current.path);
        if ((holdsGeneral || holdsDotNet) && current.path != rootURL.path() && onProjectRoot)
            onProjectRoot(FileURL::fromPath(current.path));

        for (std::size_t i = 0; i < folder.size(); ++i) {
            if (cancellation.isCancelled())
                return;
            const std::string_view name = folder.name(i);
            const std::string path = Paths::join(current.path, name);
            if (predicates.isAnalysisExcludedPath(std::string_view(path)) || predicates.isInsideMachineManagedBundle(path))
                continue;
            const EntryType type = folder.type(i);
            if (type == EntryType::unknown) {
                if (onReadError)
                    onReadError(FileURL::fromPath(path));
                continue;
            }
            if (type == EntryType::symbolicLink)
                continue;
            if (type == EntryType::directory) {
                const FileURL url = FileURL::fromPath(path);
                const bool isDotNetName = Rules::dotNetArtifactNames().contains(std::string(name));
                const std::optional<FileURL> &marker = isDotNetName ? current.dotNetMarker : current.generalMarker;
                if (!shouldDescend || shouldDescend(url, marker))
                    stack.push_back({path, current.generalMarker, current.dotNetMarker});
                continue;
            }
            if (onFile)
                onFile();
        }
    }
}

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

    for (const FileURL &projectRoot : engine.projectRoots()) {
        const FileURL root = projectRoot.standardized();
        if (StartFolders::passesOver(engine.homeDirectory(), root, CleanupCategory::developer, diagnostics)
            || !FileStatReader::statPath(root.path()))
            continue;
        const std::string canonicalRoot = ProjectBuildProcessService::canonical(root);

        // An artefact folder is measured, registered and grouped here, and never entered;
        // any other folder is entered unless it is a dependency tree.
        const auto recordArtifactOrDescend = [&](const FileURL &folder, const std::optional<FileURL> &marker) {
            const std::string name = folder.lastPathComponent();
            const bool isDependency = Rules::dependencyDirectoryNames().contains(name);
            if (!Rules::directoryNames().contains(name) || !engine.isPathFreeOfSymbolicLinks(folder, root, true)
                || !ProjectArtifactRecognizer::isProjectArtifact(*engine.fileManager(), folder, marker))
                return !isDependency;

            bool metProtectedMedia = false;
            const std::optional<FileIdentity> identity = engine.fileIdentity(folder);
            std::optional<DirectoryScanMetrics> metrics;
            if (identity) {
                metrics = measureProjectArtifact(
                    engine, folder, cancellation, !engine.isSpaceAnalysisProtectedPath(folder), true,
                    [&metProtectedMedia] { metProtectedMedia = true; },
                    [&scanCounter, &measuringStage] { scanCounter.record(measuringStage, 0); });
            }
            // Measured while the tree may change: the folder must still be the one read.
            const bool unchanged = identity && metrics && metrics->isComplete
                && engine.isPathFreeOfSymbolicLinks(folder, root, true) && engine.fileIdentity(folder) == identity;
            if (!unchanged) {
                if (!cancellation.isCancelled() && !metProtectedMedia)
                    diagnostics.push_back(unreadableWarning(folder));
                return false;
            }

            scanContext.register_(folder, *metrics);
            if (metrics->allocatedBytes < engine.minimumReclaimCandidateBytes())
                return !isDependency;

            // Reached through real folders only, so this is its canonical path.
            const std::string matchPath = canonicalRoot + folder.path().substr(root.path().size());
            const ProjectWorkspaceResolver::Owner owner = resolver.owner(folder, marker, root);

            CleanupTarget target;
            target.url = folder;
            target.fileIdentity = identity;
            target.byteSize = metrics->allocatedBytes;
            target.logicalByteSize = metrics->logicalBytes;
            target.modifiedAt = metrics->latestModificationDate;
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
            return false;
        };

        walkProjectDirectories(
            engine, root, cancellation, [&scanCounter, &walkingStage] { scanCounter.record(walkingStage, 0); },
            [&scanContext](const FileURL &folder) { scanContext.recognizedProjectRoots.insert(folder.path()); },
            [&diagnostics](const FileURL &url) { diagnostics.push_back(unreadableWarning(url)); }, recordArtifactOrDescend);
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
