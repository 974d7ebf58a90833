#pragma once

#include "Models/CacheActivityProtection.h"
#include "Models/FileURL.h"
#include "Models/LocalizedMessage.h"
#include "Models/ScanDiagnostic.h"
#include "Services/Shared/CleanupScanRules.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <set>
#include <utility>
#include <vector>

class CleanerService;

// Names what the deep-cleanup scanners find after the application that owns it, and tells
// which caches belong to a running application or the package runner.
namespace DeepCleanupScanner {

struct ResolvedPatternRoot
{
    FileURL url;
    LocalizedMessage displayName;
};

// An application's Chinese and English names.
struct AppDisplayNames
{
    QString zh;
    QString en;
};

// The folders a root pattern matches, in listing order, with the message naming each.
std::vector<ResolvedPatternRoot> resolveCachePattern(const CleanerService &engine,
                                                     const CleanupScanRules::CacheCleanup::RootPattern &pattern,
                                                     std::vector<ScanDiagnostic> &diagnostics);

// "cleanup.appCacheRunning" while the owner runs, "cleanup.npxRunning" while the package
// runner runs (asked now), else nothing.
std::optional<LocalizedMessage> cacheActivityReason(const CleanerService &engine, const CacheActivityProtection &protection,
                                                    const std::set<QString> &runningBundleIdentifiers);

// The application with this identifier, only when it lies in one of the installed roots.
std::optional<FileURL> installedAppURL(const CleanerService &engine, const QString &bundleIdentifier);

// The first non-empty display name or bundle name of the language folders, in order.
QString localizedAppDisplayName(const FileURL &application, const QStringList &languages, const QString &fallback);
AppDisplayNames appDisplayNames(const CleanerService &engine, const FileURL &application);
// The bundle's own name: its file name unless that is a bundle identifier, then its
// Info.plist's display or bundle name.
QString baseAppDisplayName(const CleanerService &engine, const FileURL &application);
std::optional<AppDisplayNames> appDisplayNames(const CleanerService &engine, const QString &bundleIdentifier);

// The device name a backup folder records, else the folder's name.
QString iosBackupDisplayName(const FileURL &backupFolder);

} // namespace DeepCleanupScanner
