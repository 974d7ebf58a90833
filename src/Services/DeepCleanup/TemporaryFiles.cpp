/*
 * Judges temporary files by age and folds the accepted ones of a root into a single candidate. The
 * walk that gathers files under a cut-off and the later check of one target share the same age
 * test, so both apply one rule. Nothing is kept between calls: the status, the boot date and the
 * target list come from the arguments or are read anew.
 */
#include "Services/DeepCleanup/TemporaryFiles.h"

#include "Models/CleanupEvent.h"
#include "Models/DisplayText.h"
#include "Platform/FileStat.h"
#include "Services/Engine/CleanerService.h"
#include "Services/Shared/CleanupScanRules.h"

#include <unistd.h>

namespace DeepCleanupScanner {

namespace {

// The status-change time, which no tool can set back: an archive unpacked now keeps its
// members' old modification times, but not their old change times.
double changeDate(const FileStat &stat)
{
    // Shifted to the reference-date scale so that it compares directly with the boot date, as the
    // modification time does.
    return double(stat.ctimeSec) + double(stat.ctimeNsec) / 1e9 - kReferenceDateOffset;
}

} // namespace

bool isOlderThanBoot(const FileStat &stat, double bootDate)
{
    // With a boot at 100, a file modified at 50 but changed at 120 fails, as does one at exactly
    // 100.
    return stat.modificationDate() < bootDate && changeDate(stat) < bootDate;
}

void appendTemporaryCandidate(const FileURL &root, std::vector<CleanupTarget> targets, const LocalizedMessage &source,
                              std::vector<CleanupCandidate> &into, const CleanupEventSink &sink,
                              const std::optional<LocalizedMessage> &protectionReason)
{
    if (targets.empty())
        return;
    // Stays empty until a target has a known size: 5, unknown and 7 give 12, while all unknown
    // gives no size rather than 0.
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
        .targets = std::move(targets),
        .displayNameMessage = LocalizedMessage::key(CleanupScanRules::CacheCleanup::temporaryRootDisplayName(root)),
        .protectionReason = protectionReason,
        .isReviewVisible = false,
        .isSelected = false,
    });
    // Copied here first, because the sink's event takes the candidate by move.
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
