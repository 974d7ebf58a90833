#include "Models/L10n.h"

#include "Models/LocalizedMessage.h"
#include "Models/StringsTable.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHash>

#include <memory>
#include <mutex>

namespace {

QString builtInBundleRoot()
{
    return QStringLiteral(":/");
}

struct CachedTable
{
    QDateTime modified;
    qint64 size = -1;
    std::shared_ptr<const QHash<QString, QString>> entries; // null: unreadable table
};

struct TableCache
{
    std::mutex lock;
    QString bundleRoot = builtInBundleRoot();
    QHash<QString, CachedTable> tables;
};

TableCache &cache()
{
    static TableCache instance;
    return instance;
}

// The parsed table at `path`; re-read when the file changed since it was cached.
std::shared_ptr<const QHash<QString, QString>> tableAt(const QString &path)
{
    // The built-in tables are compiled in and never change: no look at their time, which cost a
    // time-zone lookup for every text a screen showed (a scan's progress shows many a second).
    if (path.startsWith(builtInBundleRoot())) {
        TableCache &c = cache();
        std::lock_guard guard(c.lock);
        const auto found = c.tables.constFind(path);
        if (found != c.tables.constEnd())
            return found->entries;
    }
    const QFileInfo info(path);
    const QDateTime modified = info.lastModified();
    const qint64 size = info.size();
    TableCache &c = cache();
    {
        std::lock_guard guard(c.lock);
        const auto found = c.tables.constFind(path);
        if (found != c.tables.constEnd() && found->modified == modified && found->size == size)
            return found->entries;
    }
    std::shared_ptr<const QHash<QString, QString>> entries;
    if (auto parsed = StringsTable::load(path))
        entries = std::make_shared<const QHash<QString, QString>>(std::move(*parsed));
    std::lock_guard guard(c.lock);
    c.tables.insert(path, CachedTable{modified, size, entries});
    return entries;
}

} // namespace

namespace L10n {

QString resolve(L10nKey key, const AppLocale &locale)
{
    const QString raw = rawValue(key);
    const QDir root(bundleRoot());
    for (const QString &candidate : {locale.identifier, locale.languageCode}) {
        if (candidate.isEmpty())
            continue;
        const QString folder = root.filePath(candidate + QStringLiteral(".lproj"));
        if (!QFileInfo(folder).isDir())
            continue;
        const auto table = tableAt(folder + QStringLiteral("/Localizable.strings"));
        if (!table)
            return raw;
        return table->value(raw, raw);
    }
    return raw;
}

QString format(L10nKey key, const AppLocale &locale, const std::vector<FormatArgument> &arguments)
{
    return TextFormat::format(resolve(key, locale), locale.qLocale(), arguments);
}

LocalizedMessage message(L10nKey key)
{
    return LocalizedMessage::key(key);
}

QString countText(L10nKey many, L10nKey one, qint64 count, const AppLocale &locale)
{
    // A count of exactly one has a text of its own ("1 item"); languages without a singular
    // form give both keys the same text.
    return format(count == 1 ? one : many, locale, {count});
}

QString itemCount(qint64 count, const AppLocale &locale)
{
    return countText(L10nKey::viewItemCount, L10nKey::viewItemCountOne, count, locale);
}

QString scannedItems(qint64 count, const AppLocale &locale)
{
    return countText(L10nKey::viewScannedItems, L10nKey::viewScannedItemsOne, count, locale);
}

QString relativeTime(double date, double referenceDate, const AppLocale &locale)
{
    // Whole units, rounded down, the largest that is at least one; a moment in the future
    // (a clock set back) reads as now.
    const double seconds = referenceDate - date;
    if (!(seconds >= 60.0))
        return resolve(L10nKey::dateJustNow, locale);
    const auto whole = [](double value) { return qint64(value); };
    constexpr double minute = 60.0, hour = 3600.0, day = 86400.0;
    if (seconds < hour)
        return format(L10nKey::dateMinutesAgo, locale, {whole(seconds / minute)});
    if (seconds < day)
        return format(L10nKey::dateHoursAgo, locale, {whole(seconds / hour)});
    if (seconds < 7 * day)
        return countText(L10nKey::dateDaysAgo, L10nKey::dateDaysAgoOne, whole(seconds / day), locale);
    if (seconds < 30 * day)
        return format(L10nKey::dateWeeksAgo, locale, {whole(seconds / (7 * day))});
    if (seconds < 365 * day)
        return format(L10nKey::dateMonthsAgo, locale, {whole(seconds / (30 * day))});
    return format(L10nKey::dateYearsAgo, locale, {whole(seconds / (365 * day))});
}

QString selectedSummary(qint64 selectedCount, qint64 totalCount, const QString &selectedSize, const QString &totalSize,
                        const AppLocale &locale)
{
    return format(L10nKey::viewSelectedSummary, locale, {selectedCount, totalCount, selectedSize, totalSize});
}

QString startupDiskHeader(const QString &availableSpace, const AppLocale &locale)
{
    return format(L10nKey::appStartupDiskHeader, locale, {availableSpace});
}

std::vector<FormatArgumentType> argumentTypes(L10nKey key)
{
    using T = FormatArgumentType;
    switch (key) {
    case L10nKey::viewItemCount:
    case L10nKey::viewItemCountOne:
    case L10nKey::viewScannedItems:
    case L10nKey::viewScannedItemsOne:
    case L10nKey::dateMinutesAgo:
    case L10nKey::dateHoursAgo:
    case L10nKey::dateDaysAgo:
    case L10nKey::dateDaysAgoOne:
    case L10nKey::dateWeeksAgo:
    case L10nKey::dateMonthsAgo:
    case L10nKey::dateYearsAgo:
        return {T::integer};
    case L10nKey::viewSelectedSummary:
        return {T::integer, T::integer, T::text, T::text};
    case L10nKey::appStartupDiskHeader:
    case L10nKey::viewFailureMessage:
    case L10nKey::sourceUpdaterCacheNamed:
    case L10nKey::sourceBazelCacheNamed:
    case L10nKey::sourceDeviceSupportNamed:
    case L10nKey::sourceCoreSimulatorNamed:
    case L10nKey::sourceAppCacheNamed:
    case L10nKey::sourceIOSBackupNamed:
    case L10nKey::diagnosticUnansweringShare: // the folder's path
    case L10nKey::updateUpToDate:       // the running version
    case L10nKey::updateDownloadAction: // the processor's name
    case L10nKey::homeSwapHint:         // the used swap, already formatted
    case L10nKey::candidateAddedAt:     // an absolute date, already formatted
    case L10nKey::candidateLastUsed:
        return {T::text};
    case L10nKey::sourcePlatformDeviceSupportNamed: // platform, then folder name
    case L10nKey::updateAvailable:                  // the new version, then the running one
        return {T::text, T::text};
    default:
        return {};
    }
}

QString bundleRoot()
{
    TableCache &c = cache();
    std::lock_guard guard(c.lock);
    return c.bundleRoot;
}

void setBundleRoot(const QString &path)
{
    TableCache &c = cache();
    std::lock_guard guard(c.lock);
    c.bundleRoot = path.isEmpty() ? builtInBundleRoot() : path;
}

} // namespace L10n
