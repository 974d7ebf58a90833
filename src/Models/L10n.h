#pragma once

#include "Models/AppLocale.h"
#include "Models/L10nKey.h"
#include "Models/TextFormat.h"

#include <QString>

#include <vector>

class LocalizedMessage;

// Looking texts up in the string tables, and the formatted texts built on them. Stateless for
// callers and safe from any thread.
namespace L10n {

// The key's text in the locale. Folders tried in order: "<identifier>.lproj", then
// "<language code>.lproj"; the first folder that exists decides, even when its table lacks
// the key. The key's dotted raw value is the text whenever no table gives one.
QString resolve(L10nKey key, const AppLocale &locale);

// The key's text used as a template, filled with the arguments in order (TextFormat).
QString format(L10nKey key, const AppLocale &locale, const std::vector<FormatArgument> &arguments);

// The message that shows this key.
LocalizedMessage message(L10nKey key);

// Counts pick the key's singular text for exactly one.
QString itemCount(qint64 count, const AppLocale &locale);
QString scannedItems(qint64 count, const AppLocale &locale);
// How long before `referenceDate` the `date` was, in the largest whole unit (short style:
// "3 days ago"); both are seconds since 2001-01-01 UTC.
QString relativeTime(double date, double referenceDate, const AppLocale &locale);
// Sizes come already formatted by the size formatter.
QString selectedSummary(qint64 selectedCount, qint64 totalCount, const QString &selectedSize, const QString &totalSize,
                        const AppLocale &locale);
QString startupDiskHeader(const QString &availableSpace, const AppLocale &locale);
inline QString appStartupDiskHeader(const QString &availableSpace, const AppLocale &locale)
{
    return startupDiskHeader(availableSpace, locale);
}

// The arguments the code passes when it formats this key; empty for a key that is only
// looked up. Every table text must ask for exactly these.
std::vector<FormatArgumentType> argumentTypes(L10nKey key);

// The folder that holds the "<id>.lproj" folders: the built-in tables (":/") unless replaced.
QString bundleRoot();
// Replaces the folder for the whole process; an empty path restores the built-in tables.
void setBundleRoot(const QString &path);

} // namespace L10n
