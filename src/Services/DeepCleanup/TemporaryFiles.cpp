#include "Services/DeepCleanup/TemporaryFiles.h"

#include "Models/CleanupEvent.h"
#include "Models/DisplayText.h"
#include "Platform/FileStat.h"
#include "Platform/MountPoints.h"
#include "Services/Engine/CleanerService.h"
#include "Services/Shared/CleanupScanRules.h"

#include <algorithm>
#include <fcntl.h>
#include <unistd.h>

namespace DeepCleanupScanner {

namespace {

// The status-change time, which no tool can set back: an archive unpacked now keeps its
// members' old modification times, but not their old change times.
double changeDate(const FileStat &stat)
{
    return double(stat.ctimeSec) + double(stat.ctimeNsec) / 1e9 - kReferenceDateOffset;
}

// ".Trash" and ".Trash-<uid>": what was moved to the Trash of this volume must not be
// proposed again.
bool isTrashFolderName(std::string_view name)
{
    if (name == ".Trash")
        return true;
    constexpr std::string_view prefix = ".Trash-";
    if (!name.starts_with(prefix) || name.size() == prefix.size())
        return false;
    return std::all_of(name.begin() + prefix.size(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

bool isOlderThanBoot(const FileStat &stat, double bootDate)
{
    return stat.modificationDate() < bootDate && changeDate(stat) < bootDate;
}

std::vector<FileURL> filesUnder(const CleanerService &engine, const FileURL &root, std::optional<double> modifiedBefore,
                                bool regularFilesOnly, bool includeHiddenFiles, const CancellationToken &cancellation,
                                const std::function<bool(const FileURL &)> &canVisit,
                                const std::function<void(const FileURL &, int)> &onReadError,
                                const std::function<void()> &onItem)
{
    std::vector<FileURL> result;
    const std::optional<FileStat> rootStat = FileStatReader::statPath(root.path());
    if (!rootStat || engine.isAnalysisExcludedPath(root) || rootStat->isSymbolicLink())
        return result;
    const auto report = [&onReadError](const FileURL &url, int error) {
        if (onReadError)
            onReadError(url, error);
    };
    FileManager &files = *engine.fileManager();
    std::vector<FileURL> pending{root.standardized()};
    DirectoryListing listing;
    const std::shared_ptr<const MountPoints> mounts = MountPoints::current();
    while (!pending.empty()) {
        const FileURL folder = std::move(pending.back());
        pending.pop_back();
        if (cancellation.isCancelled())
            continue;
        if (engine.isAnalysisExcludedPath(folder) || !canVisit(folder))
            continue;
        int fd = -1;
        if (const int error = files.openDirectory(AT_FDCWD, folder.path().c_str(), fd); error != 0) {
            report(folder, error);
            continue;
        }
        if (const int error = files.readDirectory(fd, listing); error != 0) {
            files.closeDirectory(fd);
            report(folder, error);
            continue;
        }
        // Another mount is passed over by its name, without a call on it: it may never answer.
        mounts->pass(folder.path(), listing);
        for (size_t i = 0; i < listing.size(); ++i) {
            if (cancellation.isCancelled())
                break;
            const std::string_view name = listing.nameView(i);
            if (!includeHiddenFiles && name.starts_with('.'))
                continue;
            const FileURL child = folder.appending(name);
            if (engine.isAnalysisExcludedPath(child) || !canVisit(child))
                continue;
            FileManager::ItemStatus status;
            if (const int error = files.statAt(fd, listing.name(i), status); error != 0) {
                report(child, error);
                continue;
            }
            if (status.stat.isSymbolicLink())
                continue;
            if (status.stat.isDirectory()) {
                // Another user's folder (a service's private temporary folder) cannot hold
                // this user's files worth proposing, and listing it only fails.
                if (!isTrashFolderName(name) && status.stat.uid == ::getuid())
                    pending.push_back(child);
                continue;
            }
            if (regularFilesOnly && !status.stat.isRegularFile())
                continue;
            if (onItem)
                onItem();
            if (!modifiedBefore || isOlderThanBoot(status.stat, *modifiedBefore))
                result.push_back(child.standardized());
        }
        files.closeDirectory(fd);
    }
    return result;
}

void appendTemporaryCandidate(const FileURL &root, const std::vector<CleanupTarget> &targets, const LocalizedMessage &source,
                              std::vector<CleanupCandidate> &into, const CleanupEventSink &sink,
                              const std::optional<LocalizedMessage> &protectionReason)
{
    if (targets.empty())
        return;
    std::optional<int64_t> byteSize;
    std::optional<int64_t> logicalByteSize;
    std::optional<double> oldest;
    for (const CleanupTarget &target : targets) {
        if (target.byteSize)
            byteSize = byteSize.value_or(0) + *target.byteSize;
        if (target.logicalByteSize)
            logicalByteSize = logicalByteSize.value_or(0) + *target.logicalByteSize;
        if (target.modifiedAt && (!oldest || *target.modifiedAt < *oldest))
            oldest = target.modifiedAt;
    }
    const FileURL url = root.standardized();
    CleanupCandidate candidate({
        .url = url,
        .provider = CleanupProvider::deepCleanup,
        .category = CleanupCategory::routine,
        .displayName = DisplayText::fromBytes(url.lastPathComponent()),
        .byteSize = byteSize,
        .logicalByteSize = logicalByteSize,
        .modifiedAt = oldest,
        .risk = protectionReason ? RiskLevel::protected_ : RiskLevel::review,
        .source = source,
        .deepCleanupKind = DeepCleanupKind::temporaryFiles,
        .targets = targets,
        .displayNameMessage = LocalizedMessage::key(CleanupScanRules::CacheCleanup::temporaryRootDisplayName(root)),
        .protectionReason = protectionReason,
        .isReviewVisible = false,
        .isSelected = false,
    });
    into.push_back(candidate);
    if (sink)
        sink(CleanupEvent::candidateDiscovered(std::move(candidate)));
}

bool temporaryTargetIsStillEligible(const CleanerService &engine, const CleanupTarget &target)
{
    const std::optional<FileStat> stat = FileStatReader::statPath(target.url.path());
    if (!stat || !stat->isRegularFile() || stat->uid != ::getuid())
        return false;
    return isOlderThanBoot(*stat, engine.bootDateProvider()());
}

} // namespace DeepCleanupScanner
