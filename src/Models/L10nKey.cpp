/*
 * Translates between L10nKey values and their dotted texts. One constexpr table holds the pairs:
 * key to text indexes it by the enumerator's number, while text to key goes through a hash built
 * from the same table at the first lookup. A compile-time check compares each entry's position
 * with its key, so an entry out of place stops the build instead of yielding another key's text. A
 * miss is reported in both directions, as an empty string for a number outside the table and as an
 * absent optional for an unknown text.
 */
#include "Models/L10nKey.h"

namespace {

// Plain data with no constructor, so the whole table can be a compile-time constant and be checked
// by static_assert.
struct KeyEntry
{
    // Position alone would be enough to find the text. The key is stored as well because the order
    // check compares it with the index, and because the reverse map takes its values from here.
    L10nKey key;
    // Points at a literal that lives as long as the program, so nothing is owned or freed. It must
    // end in a zero character, because fromUtf16 is called without a length. L10n::resolve uses
    // this text both to look up the translation and as the fallback, so changing it also means
    // changing the entry's name in the strings tables.
    const char16_t *raw;
};

// The size comes from the key list in the header, not from the rows here. A surplus row does not
// compile. A shortage leaves zero-filled rows at the end, whose key is enumerator 0 and whose text
// pointer is null; the order check rejects these, since their index is not 0. The text cannot be
// derived from the enumerator's name: applicationHistoryUnavailable, for one, sits under
// "cleanup.", and sourceIOSBackupNamed is spelled "source.iosBackupNamed".
constexpr KeyEntry keyTable[l10nKeyCount] = {
    {L10nKey::menuTheme, u"menu.theme"},
    {L10nKey::menuFollowSystem, u"menu.followSystem"},
    {L10nKey::menuLight, u"menu.light"},
    {L10nKey::menuDark, u"menu.dark"},
    {L10nKey::menuLanguage, u"menu.language"},
    {L10nKey::menuLanguageSystemName, u"menu.language.systemName"},
    {L10nKey::menuLanguageSimplifiedChineseName, u"menu.language.simplifiedChineseName"},
    {L10nKey::menuLanguageEnglishName, u"menu.language.englishName"},
    {L10nKey::menuAbout, u"menu.about"},
    {L10nKey::menuCheckForUpdates, u"menu.checkForUpdates"},
    {L10nKey::updateAlertTitle, u"update.alertTitle"},
    {L10nKey::updateAvailable, u"update.available"},
    {L10nKey::updateUpToDate, u"update.upToDate"},
    {L10nKey::updateFailed, u"update.failed"},
    {L10nKey::updateOpenPage, u"update.openPage"},
    {L10nKey::updateDownloadAction, u"update.downloadAction"},
    {L10nKey::updateArchAppleSilicon, u"update.archAppleSilicon"},
    {L10nKey::updateArchIntel, u"update.archIntel"},
    {L10nKey::updateLater, u"update.later"},
    {L10nKey::menuQuit, u"menu.quit"},
    {L10nKey::appZeroKilobytes, u"app.zeroKilobytes"},
    {L10nKey::appUnknownValue, u"app.unknownValue"},
    {L10nKey::idleCleanNow, u"idle.cleanNow"},
    {L10nKey::idleSafeScanDescription, u"idle.safeScanDescription"},
    {L10nKey::idleFullDiskAccessRecommended, u"idle.fullDiskAccessRecommended"},
    {L10nKey::idleMoreCompleteScanResults, u"idle.moreCompleteScanResults"},
    {L10nKey::idleOpenSettings, u"idle.openSettings"},
    {L10nKey::homeSwapHint, u"home.swapHint"},
    {L10nKey::homeSwapHintHelp, u"home.swapHintHelp"},
    {L10nKey::viewScanning, u"view.scanning"},
    {L10nKey::viewScanComplete, u"view.scanComplete"},
    {L10nKey::viewCleaning, u"view.cleaning"},
    {L10nKey::viewCleanupComplete, u"view.cleanupComplete"},
    {L10nKey::viewProcessing, u"view.processing"},
    {L10nKey::viewPreparingUnifiedScan, u"view.preparingUnifiedScan"},
    {L10nKey::viewNoCleanupItems, u"view.noCleanupItems"},
    {L10nKey::viewCancel, u"view.cancel"},
    {L10nKey::viewUnknownSize, u"view.unknownSize"},
    {L10nKey::viewCleanupItems, u"view.cleanupItems"},
    {L10nKey::viewMoveToTrash, u"view.moveToTrash"},
    {L10nKey::viewDone, u"view.done"},
    {L10nKey::viewCleaned, u"view.cleaned"},
    {L10nKey::viewFailed, u"view.failed"},
    {L10nKey::providerDeepCleanupTitle, u"provider.deepCleanupTitle"},
    {L10nKey::providerApplicationsTitle, u"provider.applicationsTitle"},
    {L10nKey::providerProjectArtifactsTitle, u"provider.projectArtifactsTitle"},
    {L10nKey::providerSpaceAnalysisTitle, u"provider.spaceAnalysisTitle"},
    {L10nKey::providerDeepCleanupDetail, u"provider.deepCleanupDetail"},
    {L10nKey::providerApplicationsDetail, u"provider.applicationsDetail"},
    {L10nKey::providerProjectArtifactsDetail, u"provider.projectArtifactsDetail"},
    {L10nKey::providerSpaceAnalysisDetail, u"provider.spaceAnalysisDetail"},
    {L10nKey::providerPartial, u"provider.partial"},
    {L10nKey::outcomeMovedToTrash, u"outcome.movedToTrash"},
    {L10nKey::outcomePartiallyCompleted, u"outcome.partiallyCompleted"},
    {L10nKey::outcomeSkipped, u"outcome.skipped"},
    {L10nKey::outcomeCancelled, u"outcome.cancelled"},
    {L10nKey::diagnosticUnreadable, u"diagnostic.unreadable"},
    {L10nKey::errorSafetyCheck, u"error.safetyCheck"},
    {L10nKey::errorTaskFailed, u"error.taskFailed"},
    {L10nKey::errorFeatureUnavailable, u"error.featureUnavailable"},
    {L10nKey::scanCancelledBeforeStart, u"scan.cancelledBeforeStart"},
    {L10nKey::scanCompleteReviewTrashItems, u"scan.completeReviewTrashItems"},
    {L10nKey::scanPhaseCacheCleanup, u"scan.phaseCacheCleanup"},
    {L10nKey::scanPhaseProjectArtifacts, u"scan.phaseProjectArtifacts"},
    {L10nKey::scanPhaseAppRemnants, u"scan.phaseAppRemnants"},
    {L10nKey::scanPhaseLargeFiles, u"scan.phaseLargeFiles"},
    {L10nKey::scanAnalyzingStartupDisk, u"scan.analyzingStartupDisk"},
    {L10nKey::scanFindingInstalledApps, u"scan.findingInstalledApps"},
    {L10nKey::scanCalculatingAppRemnantSizes, u"scan.calculatingAppRemnantSizes"},
    {L10nKey::scanNoAppRemnants, u"scan.noAppRemnants"},
    {L10nKey::scanCachesScanned, u"scan.cachesScanned"},
    {L10nKey::scanNoSafeCleanupItems, u"scan.noSafeCleanupItems"},
    {L10nKey::scanInvalidStartupDisk, u"scan.invalidStartupDisk"},
    {L10nKey::scanReadingStartupDisk, u"scan.readingStartupDisk"},
    {L10nKey::scanWalkingStartupDisk, u"scan.walkingStartupDisk"},
    {L10nKey::scanCancelledPreserved, u"scan.cancelledPreserved"},
    {L10nKey::scanStartupDiskTimeout, u"scan.startupDiskTimeout"},
    {L10nKey::scanUnreadableDirectory, u"scan.unreadableDirectory"},
    {L10nKey::scanProtectedPathOverview, u"scan.protectedPathOverview"},
    {L10nKey::scanStartupDiskLargeFile, u"scan.startupDiskLargeFile"},
    {L10nKey::scanNoMeasurableUserFiles, u"scan.noMeasurableUserFiles"},
    {L10nKey::scanPartiallyComplete, u"scan.partiallyComplete"},
    {L10nKey::scanCalculatingProjectArtifactSizes, u"scan.calculatingProjectArtifactSizes"},
    {L10nKey::scanNoProjectArtifacts, u"scan.noProjectArtifacts"},
    {L10nKey::sourceSafariCache, u"source.safariCache"},
    {L10nKey::sourceXcodeCache, u"source.xcodeCache"},
    {L10nKey::sourcePipCache, u"source.pipCache"},
    {L10nKey::sourcePnpmCache, u"source.pnpmCache"},
    {L10nKey::sourceCodexCache, u"source.codexCache"},
    {L10nKey::sourceTypescriptCache, u"source.typescriptCache"},
    {L10nKey::sourceWeTypeCache, u"source.weTypeCache"},
    {L10nKey::sourceNpmCache, u"source.npmCache"},
    {L10nKey::sourceNpxCache, u"source.npxCache"},
    {L10nKey::sourceHomebrewCache, u"source.homebrewCache"},
    {L10nKey::sourceXcodeDerivedData, u"source.xcodeDerivedData"},
    {L10nKey::sourceCocoaPodsCache, u"source.cocoaPodsCache"},
    {L10nKey::sourceSwiftPMCache, u"source.swiftPMCache"},
    {L10nKey::sourceYarnCache, u"source.yarnCache"},
    {L10nKey::sourceYarnBerryCache, u"source.yarnBerryCache"},
    {L10nKey::sourceBunCache, u"source.bunCache"},
    {L10nKey::sourceCargoRegistryCache, u"source.cargoRegistryCache"},
    {L10nKey::sourceCargoRegistryIndex, u"source.cargoRegistryIndex"},
    {L10nKey::sourceCargoGitCache, u"source.cargoGitCache"},
    {L10nKey::sourceGradleCache, u"source.gradleCache"},
    {L10nKey::sourceGoBuildCache, u"source.goBuildCache"},
    {L10nKey::sourceGoModuleDownloadCache, u"source.goModuleDownloadCache"},
    {L10nKey::sourceXcodeDeviceSupport, u"source.xcodeDeviceSupport"},
    {L10nKey::sourcePlatformDeviceSupportNamed, u"source.platformDeviceSupportNamed"},
    {L10nKey::sourceCoreSimulatorCaches, u"source.coreSimulatorCaches"},
    {L10nKey::sourceCoreSimulatorDevices, u"source.coreSimulatorDevices"},
    {L10nKey::sourceAppCache, u"source.appCache"},
    {L10nKey::sourceAppCacheNamed, u"source.appCacheNamed"},
    {L10nKey::sourceGradleWrapper, u"source.gradleWrapper"},
    {L10nKey::sourceChromeCache, u"source.chromeCache"},
    {L10nKey::sourceFirefoxCache, u"source.firefoxCache"},
    {L10nKey::sourceUvCache, u"source.uvCache"},
    {L10nKey::sourceCocoaPodsRepos, u"source.cocoaPodsRepos"},
    {L10nKey::sourceMavenRepository, u"source.mavenRepository"},
    {L10nKey::sourceCcacheCache, u"source.ccacheCache"},
    {L10nKey::sourceCargoRegistrySource, u"source.cargoRegistrySource"},
    {L10nKey::sourceNvmCache, u"source.nvmCache"},
    {L10nKey::sourceElectronCache, u"source.electronCache"},
    {L10nKey::sourceNodeGypCache, u"source.nodeGypCache"},
    {L10nKey::sourceUpdaterCache, u"source.updaterCache"},
    {L10nKey::sourceUpdaterCacheNamed, u"source.updaterCacheNamed"},
    {L10nKey::sourceBazelCacheNamed, u"source.bazelCacheNamed"},
    {L10nKey::sourceDeviceSupportNamed, u"source.deviceSupportNamed"},
    {L10nKey::sourceCoreSimulatorNamed, u"source.coreSimulatorNamed"},
    {L10nKey::sourceXcodeArchives, u"source.xcodeArchives"},
    {L10nKey::sourceIOSDeviceBackup, u"source.iosDeviceBackup"},
    {L10nKey::sourceIOSBackupNamed, u"source.iosBackupNamed"},
    {L10nKey::sourceBazelCache, u"source.bazelCache"},
    {L10nKey::sourceTemporaryFiles, u"source.temporaryFiles"},
    {L10nKey::sourceTemporaryFilesSystem, u"source.temporaryFilesSystem"},
    {L10nKey::sourceTemporaryFilesUser, u"source.temporaryFilesUser"},
    {L10nKey::sourceInstallers, u"source.installers"},
    {L10nKey::sourceProjectBuildArtifacts, u"source.projectBuildArtifacts"},
    {L10nKey::sourceAppSupportCache, u"source.appSupportCache"},
    {L10nKey::candidateExpandDetails, u"candidate.expandDetails"},
    {L10nKey::candidateCollapseDetails, u"candidate.collapseDetails"},
    {L10nKey::candidateInUse, u"candidate.inUse"},
    {L10nKey::candidateBuildOutputsInUse, u"candidate.buildOutputsInUse"},
    {L10nKey::candidateLastUsed, u"candidate.lastUsed"},
    {L10nKey::candidateAddedAt, u"candidate.addedAt"},
    {L10nKey::cleanupNoTrashPermission, u"cleanup.noTrashPermission"},
    {L10nKey::cleanupRecheckingItems, u"cleanup.recheckingItems"},
    {L10nKey::applicationHistoryUnavailable, u"cleanup.applicationHistoryUnavailable"},
    {L10nKey::cleanupNothingSelected, u"cleanup.nothingSelected"},
    {L10nKey::cleanupMissingFilePath, u"cleanup.missingFilePath"},
    {L10nKey::cleanupTrashPermissionRetry, u"cleanup.trashPermissionRetry"},
    {L10nKey::cleanupCandidateChanged, u"cleanup.candidateChanged"},
    {L10nKey::cleanupCandidateMissing, u"cleanup.candidateMissing"},
    {L10nKey::cleanupAppCacheRunning, u"cleanup.appCacheRunning"},
    {L10nKey::cleanupNpxRunning, u"cleanup.npxRunning"},
    {L10nKey::cleanupProjectArtifactInUse, u"cleanup.projectArtifactInUse"},
    {L10nKey::cleanupUnknownError, u"cleanup.unknownError"},
    {L10nKey::viewItemCount, u"view.itemCount"},
    {L10nKey::viewScannedItems, u"view.scannedItems"},
    {L10nKey::viewSelectedSummary, u"view.selectedSummary"},
    {L10nKey::viewFailureMessage, u"view.failureMessage"},
    {L10nKey::appStartupDiskHeader, u"app.startupDiskHeader"},
    {L10nKey::viewItemCountOne, u"view.itemCountOne"},
    {L10nKey::viewScannedItemsOne, u"view.scannedItemsOne"},
    {L10nKey::dateJustNow, u"date.justNow"},
    {L10nKey::dateMinutesAgo, u"date.minutesAgo"},
    {L10nKey::dateHoursAgo, u"date.hoursAgo"},
    {L10nKey::dateDaysAgo, u"date.daysAgo"},
    {L10nKey::dateDaysAgoOne, u"date.daysAgoOne"},
    {L10nKey::dateWeeksAgo, u"date.weeksAgo"},
    {L10nKey::dateMonthsAgo, u"date.monthsAgo"},
    {L10nKey::dateYearsAgo, u"date.yearsAgo"},
    {L10nKey::updateArchArm64, u"update.archArm64"},
    {L10nKey::updateArchX86_64, u"update.archX86_64"},
};

// The table is indexed by the enumerator's value; keep both lists in the same order.
constexpr bool tableFollowsDeclarationOrder()
{
    // Swapping the rows of menuLight (2) and menuDark (3) would put key 3 at index 2, and the loop
    // would stop there with false.
    for (std::size_t i = 0; i < l10nKeyCount; ++i) {
        // The cast is needed because a scoped enum does not convert to an integer by itself.
        if (static_cast<std::size_t>(keyTable[i].key) != i)
            return false;
    }
    // True says that the keys are in place and nothing about the texts. A dotted text that differs
    // between this table and the header's list is not noticed here.
    return true;
}
// Forces the check to run during compilation, so rawValue can index the table directly and needs
// no search or comparison at run time.
static_assert(tableFollowsDeclarationOrder());

// The map is built on the first call and lives until the program ends, so the returned reference
// stays valid for callers. C++ guarantees that a local static is initialised once even when
// several threads arrive together, and the map is const afterwards, so lookups need no lock.
const QHash<QString, L10nKey> &keysByRawValue()
{
    // The lambda is called on the spot: it fills a modifiable map and hands it over as the const
    // one.
    static const QHash<QString, L10nKey> table = [] {
        QHash<QString, L10nKey> byRaw;
        // Makes room for the full table up front, so the map does not rehash while it fills. The
        // cast is there because Qt counts in signed sizes.
        byRaw.reserve(qsizetype(l10nKeyCount));
        // Inserting a text that is already in the map replaces its key. If two rows shared a text,
        // the later one would win and the earlier key could no longer be found by text, so the raw
        // values must be unique.
        for (const KeyEntry &entry : keyTable)
            byRaw.insert(QString::fromUtf16(entry.raw), entry.key);
        return byRaw;
    }();
    return table;
}

} // namespace

// Takes constant time: the enumerator's number is the row. For menuLight that number is 2, and row
// 2 gives "menu.light". Each successful call builds a new QString from the literal, so keep the
// result when it is needed repeatedly in a tight loop.
QString rawValue(L10nKey key)
{
    // The conversion to an unsigned type lets one comparison cover both ends of the range: a
    // negative number cast into the enum becomes a huge index and fails the test below.
    const auto index = static_cast<std::size_t>(key);
    // An enum variable can hold a number that names no enumerator, for instance after a cast from
    // an integer. Such a value gets a null string instead of a read past the table.
    if (index >= l10nKeyCount)
        return {};
    return QString::fromUtf16(keyTable[index].raw);
}

// The inverse of rawValue as long as the texts are unique. The match is exact and case-sensitive:
// "menu.light" is found, while "Menu.light", "menu.light " with a trailing space and the empty
// string are not.
std::optional<L10nKey> l10nKeyFromRawValue(const QString &raw)
{
    const auto &table = keysByRawValue();
    // An iterator is used because value() would answer a miss with a default L10nKey. That is
    // number 0, a real key, and the caller could not tell it from a hit.
    const auto found = table.constFind(raw);
    if (found == table.constEnd())
        return std::nullopt;
    // Dereferencing a QHash iterator gives the mapped value, here the key, and not the text it was
    // found under.
    return *found;
}
