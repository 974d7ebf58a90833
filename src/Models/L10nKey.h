/*
 * Generates the key type and its companions from a single X-macro list. PURLEX_L10N_KEYS applies
 * the macro it is given to every entry, and it is expanded twice below, into the enum and into an
 * array in the same order. The enumerators have no explicit values, so they count up from 0 and
 * element i of allL10nKeys has the number i. The key count is taken from that array. Both hash
 * functions go through rawValue, so keys hash by their dotted text and not by their number.
 */
#pragma once

#include <QHash>
#include <QString>

#include <array>
#include <cstddef>
#include <functional>
#include <optional>

// Every user-visible text is one of these keys, listed once below: the enumerator and its
// dotted raw value, which is also the text shown when a table lacks it. A new text is one line
// here plus its two translations in resources/*.lproj/Localizable.strings.
#define PURLEX_L10N_KEYS(X) \
    X(menuTheme, "menu.theme") \
    X(menuFollowSystem, "menu.followSystem") \
    X(menuLight, "menu.light") \
    X(menuDark, "menu.dark") \
    X(menuLanguage, "menu.language") \
    X(menuLanguageSystemName, "menu.language.systemName") \
    X(menuLanguageSimplifiedChineseName, "menu.language.simplifiedChineseName") \
    X(menuLanguageEnglishName, "menu.language.englishName") \
    X(menuAbout, "menu.about") \
    X(menuCheckForUpdates, "menu.checkForUpdates") \
    X(updateAlertTitle, "update.alertTitle") \
    X(updateAvailable, "update.available") \
    X(updateUpToDate, "update.upToDate") \
    X(updateFailed, "update.failed") \
    X(updateOpenPage, "update.openPage") \
    X(updateDownloadAction, "update.downloadAction") \
    X(updateArchArm64, "update.archArm64") \
    X(updateArchX86_64, "update.archX86_64") \
    X(updateLater, "update.later") \
    X(menuQuit, "menu.quit") \
    X(appZeroKilobytes, "app.zeroKilobytes") \
    X(appUnknownValue, "app.unknownValue") \
    X(idleCleanNow, "idle.cleanNow") \
    X(idleSafeScanDescription, "idle.safeScanDescription") \
    X(idleFullDiskAccessRecommended, "idle.fullDiskAccessRecommended") \
    X(idleMoreCompleteScanResults, "idle.moreCompleteScanResults") \
    X(idleOpenSettings, "idle.openSettings") \
    X(homeSwapHint, "home.swapHint") \
    X(homeSwapHintHelp, "home.swapHintHelp") \
    X(viewScanning, "view.scanning") \
    X(viewScanComplete, "view.scanComplete") \
    X(viewCleaning, "view.cleaning") \
    X(viewCleanupComplete, "view.cleanupComplete") \
    X(viewProcessing, "view.processing") \
    X(viewPreparingUnifiedScan, "view.preparingUnifiedScan") \
    X(viewNoCleanupItems, "view.noCleanupItems") \
    X(viewCancel, "view.cancel") \
    X(viewUnknownSize, "view.unknownSize") \
    X(viewCleanupItems, "view.cleanupItems") \
    X(viewMoveToTrash, "view.moveToTrash") \
    X(viewDone, "view.done") \
    X(viewCleaned, "view.cleaned") \
    X(viewFailed, "view.failed") \
    X(providerDeepCleanupTitle, "provider.deepCleanupTitle") \
    X(providerApplicationsTitle, "provider.applicationsTitle") \
    X(providerProjectArtifactsTitle, "provider.projectArtifactsTitle") \
    X(providerSpaceAnalysisTitle, "provider.spaceAnalysisTitle") \
    X(providerDeepCleanupDetail, "provider.deepCleanupDetail") \
    X(providerApplicationsDetail, "provider.applicationsDetail") \
    X(providerProjectArtifactsDetail, "provider.projectArtifactsDetail") \
    X(providerSpaceAnalysisDetail, "provider.spaceAnalysisDetail") \
    X(providerPartial, "provider.partial") \
    X(outcomeMovedToTrash, "outcome.movedToTrash") \
    X(outcomePartiallyCompleted, "outcome.partiallyCompleted") \
    X(outcomeSkipped, "outcome.skipped") \
    X(outcomeCancelled, "outcome.cancelled") \
    X(diagnosticUnreadable, "diagnostic.unreadable") \
    X(diagnosticUnansweringShare, "diagnostic.unansweringShare") \
    X(errorSafetyCheck, "error.safetyCheck") \
    X(errorTaskFailed, "error.taskFailed") \
    X(errorFeatureUnavailable, "error.featureUnavailable") \
    X(scanCancelledBeforeStart, "scan.cancelledBeforeStart") \
    X(scanCompleteReviewTrashItems, "scan.completeReviewTrashItems") \
    X(scanPhaseCacheCleanup, "scan.phaseCacheCleanup") \
    X(scanPhaseProjectArtifacts, "scan.phaseProjectArtifacts") \
    X(scanPhaseAppRemnants, "scan.phaseAppRemnants") \
    X(scanPhaseLargeFiles, "scan.phaseLargeFiles") \
    X(scanAnalyzingStartupDisk, "scan.analyzingStartupDisk") \
    X(scanFindingInstalledApps, "scan.findingInstalledApps") \
    X(scanCalculatingAppRemnantSizes, "scan.calculatingAppRemnantSizes") \
    X(scanNoAppRemnants, "scan.noAppRemnants") \
    X(scanCachesScanned, "scan.cachesScanned") \
    X(scanNoSafeCleanupItems, "scan.noSafeCleanupItems") \
    X(scanInvalidStartupDisk, "scan.invalidStartupDisk") \
    X(scanReadingStartupDisk, "scan.readingStartupDisk") \
    X(scanWalkingStartupDisk, "scan.walkingStartupDisk") \
    X(scanCancelledPreserved, "scan.cancelledPreserved") \
    X(scanStartupDiskTimeout, "scan.startupDiskTimeout") \
    X(scanUnreadableDirectory, "scan.unreadableDirectory") \
    X(scanProtectedPathOverview, "scan.protectedPathOverview") \
    X(scanStartupDiskLargeFile, "scan.startupDiskLargeFile") \
    X(scanNoMeasurableUserFiles, "scan.noMeasurableUserFiles") \
    X(scanPartiallyComplete, "scan.partiallyComplete") \
    X(scanCalculatingProjectArtifactSizes, "scan.calculatingProjectArtifactSizes") \
    X(scanNoProjectArtifacts, "scan.noProjectArtifacts") \
    X(sourceSafariCache, "source.safariCache") \
    X(sourceXcodeCache, "source.xcodeCache") \
    X(sourcePipCache, "source.pipCache") \
    X(sourcePnpmCache, "source.pnpmCache") \
    X(sourceCodexCache, "source.codexCache") \
    X(sourceTypescriptCache, "source.typescriptCache") \
    X(sourceWeTypeCache, "source.weTypeCache") \
    X(sourceNpmCache, "source.npmCache") \
    X(sourceNpxCache, "source.npxCache") \
    X(sourceHomebrewCache, "source.homebrewCache") \
    X(sourceXcodeDerivedData, "source.xcodeDerivedData") \
    X(sourceCocoaPodsCache, "source.cocoaPodsCache") \
    X(sourceSwiftPMCache, "source.swiftPMCache") \
    X(sourceYarnCache, "source.yarnCache") \
    X(sourceYarnBerryCache, "source.yarnBerryCache") \
    X(sourceBunCache, "source.bunCache") \
    X(sourceCargoRegistryCache, "source.cargoRegistryCache") \
    X(sourceCargoRegistryIndex, "source.cargoRegistryIndex") \
    X(sourceCargoGitCache, "source.cargoGitCache") \
    X(sourceGradleCache, "source.gradleCache") \
    X(sourceGoBuildCache, "source.goBuildCache") \
    X(sourceGoModuleDownloadCache, "source.goModuleDownloadCache") \
    X(sourceXcodeDeviceSupport, "source.xcodeDeviceSupport") \
    X(sourcePlatformDeviceSupportNamed, "source.platformDeviceSupportNamed") \
    X(sourceCoreSimulatorCaches, "source.coreSimulatorCaches") \
    X(sourceCoreSimulatorDevices, "source.coreSimulatorDevices") \
    X(sourceAppCache, "source.appCache") \
    X(sourceAppCacheNamed, "source.appCacheNamed") \
    X(sourceGradleWrapper, "source.gradleWrapper") \
    X(sourceChromeCache, "source.chromeCache") \
    X(sourceFirefoxCache, "source.firefoxCache") \
    X(sourceUvCache, "source.uvCache") \
    X(sourceCocoaPodsRepos, "source.cocoaPodsRepos") \
    X(sourceMavenRepository, "source.mavenRepository") \
    X(sourceCcacheCache, "source.ccacheCache") \
    X(sourceCargoRegistrySource, "source.cargoRegistrySource") \
    X(sourceNvmCache, "source.nvmCache") \
    X(sourceElectronCache, "source.electronCache") \
    X(sourceNodeGypCache, "source.nodeGypCache") \
    X(sourceUpdaterCache, "source.updaterCache") \
    X(sourceUpdaterCacheNamed, "source.updaterCacheNamed") \
    X(sourceBazelCacheNamed, "source.bazelCacheNamed") \
    X(sourceDeviceSupportNamed, "source.deviceSupportNamed") \
    X(sourceCoreSimulatorNamed, "source.coreSimulatorNamed") \
    X(sourceXcodeArchives, "source.xcodeArchives") \
    X(sourceIOSDeviceBackup, "source.iosDeviceBackup") \
    X(sourceIOSBackupNamed, "source.iosBackupNamed") \
    X(sourceBazelCache, "source.bazelCache") \
    X(sourceTemporaryFiles, "source.temporaryFiles") \
    X(sourceTemporaryFilesSystem, "source.temporaryFilesSystem") \
    X(sourceTemporaryFilesUser, "source.temporaryFilesUser") \
    X(sourceInstallers, "source.installers") \
    X(sourceProjectBuildArtifacts, "source.projectBuildArtifacts") \
    X(sourceAppSupportCache, "source.appSupportCache") \
    X(candidateExpandDetails, "candidate.expandDetails") \
    X(candidateCollapseDetails, "candidate.collapseDetails") \
    X(candidateInUse, "candidate.inUse") \
    X(candidateBuildOutputsInUse, "candidate.buildOutputsInUse") \
    X(candidateLastUsed, "candidate.lastUsed") \
    X(candidateAddedAt, "candidate.addedAt") \
    X(cleanupNoTrashPermission, "cleanup.noTrashPermission") \
    X(cleanupRecheckingItems, "cleanup.recheckingItems") \
    X(applicationHistoryUnavailable, "cleanup.applicationHistoryUnavailable") \
    X(cleanupNothingSelected, "cleanup.nothingSelected") \
    X(cleanupMissingFilePath, "cleanup.missingFilePath") \
    X(cleanupTrashPermissionRetry, "cleanup.trashPermissionRetry") \
    X(cleanupCandidateChanged, "cleanup.candidateChanged") \
    X(cleanupCandidateMissing, "cleanup.candidateMissing") \
    X(cleanupAppCacheRunning, "cleanup.appCacheRunning") \
    X(cleanupNpxRunning, "cleanup.npxRunning") \
    X(cleanupProjectArtifactInUse, "cleanup.projectArtifactInUse") \
    X(cleanupCacheHoldsSettings, "cleanup.cacheHoldsSettings") \
    X(cleanupUnknownError, "cleanup.unknownError") \
    X(viewItemCount, "view.itemCount") \
    X(viewScannedItems, "view.scannedItems") \
    X(viewSelectedSummary, "view.selectedSummary") \
    X(viewFailureMessage, "view.failureMessage") \
    X(appStartupDiskHeader, "app.startupDiskHeader") \
    X(viewItemCountOne, "view.itemCountOne") \
    X(viewScannedItemsOne, "view.scannedItemsOne") \
    X(dateJustNow, "date.justNow") \
    X(dateMinutesAgo, "date.minutesAgo") \
    X(dateHoursAgo, "date.hoursAgo") \
    X(dateDaysAgo, "date.daysAgo") \
    X(dateDaysAgoOne, "date.daysAgoOne") \
    X(dateWeeksAgo, "date.weeksAgo") \
    X(dateMonthsAgo, "date.monthsAgo") \
    X(dateYearsAgo, "date.yearsAgo")

// The numbers are list positions: menuTheme is 0, menuFollowSystem 1, menuLight 2, menuDark 3. A
// new entry between the last two would make menuDark 4 and shift everything after it, so do not
// store or exchange the number; the dotted text is the form that survives reordering. The lookup
// table behind rawValue is indexed by these numbers, so its rows have to move together with the
// entries of this list.
enum class L10nKey {
// Keeps the first argument and drops the text, so X(menuLight, "menu.light") turns into
// "menuLight,". The comma after the last entry is legal in an enum. The helper macro is undefined
// again right after use, so it does not leak into the sources that include this header.
#define PURLEX_L10N_ENUMERATOR(name, raw) name,
    // The list is handed the name of the helper macro and calls it through its parameter X. That
    // is why the same entries can serve for the enum here and for the array below without being
    // written out again.
    PURLEX_L10N_KEYS(PURLEX_L10N_ENUMERATOR)
#undef PURLEX_L10N_ENUMERATOR
};

// The dotted key, e.g. "scan.phaseLargeFiles".
QString rawValue(L10nKey key);
// Absent for any text that is not exactly some key's raw value.
std::optional<L10nKey> l10nKeyFromRawValue(const QString &raw);

// Every key, in declaration order.
inline constexpr std::array allL10nKeys{
#define PURLEX_L10N_LISTED(name, raw) L10nKey::name,
    PURLEX_L10N_KEYS(PURLEX_L10N_LISTED)
#undef PURLEX_L10N_LISTED
};

// Derived from the array, whose length the compiler deduces from the list, so it follows when an
// entry is added or removed. It is one more than the highest enumerator number, which makes it
// both the size of the raw value table and the exclusive upper bound in rawValue's range test.
inline constexpr std::size_t l10nKeyCount = allL10nKeys.size();

// Lets L10nKey be a key in QHash and QSet, which find this overload through the type's namespace.
// The inner call receives a QString and so picks Qt's own overload; it does not call itself. The
// seed has to be passed on, because Qt's containers supply their own. Hashing builds the dotted
// string each time, which costs more than hashing the number. Numbers outside the list share the
// empty text and therefore one hash, but they still compare as different keys.
inline size_t qHash(L10nKey key, size_t seed = 0) noexcept { return qHash(rawValue(key), seed); }

// Serves std::unordered_map and std::unordered_set, which do not look for qHash. The standard
// library already has a hash for enums that this one replaces, so the specialisation must be seen
// before the first use of such a container with L10nKey. Keeping it in the header that defines the
// enum ensures that order.
template<>
struct std::hash<L10nKey>
{
    // Passes no seed, so the result equals qHash(key) with its default seed of 0. Equal keys have
    // equal texts and so equal hashes, as the containers require. Telling apart two keys whose
    // hashes collide is left to the enum's own ==.
    std::size_t operator()(L10nKey key) const noexcept { return qHash(rawValue(key)); }
};
