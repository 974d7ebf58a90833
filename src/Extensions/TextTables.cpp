/*
 * Turns keys, counts, byte sizes, dates and paths into the text and fonts the screens show. Each
 * call takes the locale as an identifier, converts it through localeOf(), and passes the work to
 * the L10n, DisplayText and CandidateRowText helpers. Values from QML arrive as loosely typed
 * variants, so much of the code here decides what a missing, null or unexpected value becomes. The
 * calls store nothing in the object, so their order does not matter.
 */
#include "Extensions/TextTables.h"

#include "Extensions/DrawingFonts.h"
#include "Models/ByteCountFormatter.h"
#include "Models/DisplayText.h"
#include "Models/L10n.h"
#include "Models/LocalizedMessage.h"
#include "ViewModels/CandidateRowText.h"

#include <QDateTime>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <cmath>

namespace {

// Seconds from the Unix epoch to the start of 2001 in UTC; dates here are counted from 2001, and
// this offset converts between the two.
constexpr double unixSecondsAt2001 = 978307200.0;

AppLocale localeOf(const QString &identifier)
{
    // An empty identifier means English, so a screen that has no language yet still gets text.
    return AppLocale::fromIdentifier(identifier.isEmpty() ? QStringLiteral("en") : identifier);
}

// Script numbers may arrive as doubles even when they are counts, so every number is rounded to a
// whole one, halves away from zero: 2.5 becomes 3. Other types are passed as their text.
FormatArgument argumentOf(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
        return qint64(std::llround(value.toDouble()));
    default:
        return value.toString();
    }
}

} // namespace

TextTables::TextTables(QObject *parent)
    : QObject(parent)
{
}

QString TextTables::resolve(const QString &key, const QString &localeIdentifier) const
{
    const auto found = l10nKeyFromRawValue(key);
    // An unknown key comes back unchanged, so it shows up on the screen instead of leaving an
    // empty label.
    return found ? L10n::resolve(*found, localeOf(localeIdentifier)) : key;
}

QString TextTables::format(const QString &key, const QString &localeIdentifier, const QVariantList &arguments) const
{
    const auto found = l10nKeyFromRawValue(key);
    if (!found)
        return key;
    std::vector<FormatArgument> values;
    values.reserve(std::size_t(arguments.size()));
    for (const QVariant &argument : arguments)
        values.push_back(argumentOf(argument));
    return L10n::format(*found, localeOf(localeIdentifier), values);
}

QString TextTables::itemCount(qint64 count, const QString &localeIdentifier) const
{
    return L10n::itemCount(count, localeOf(localeIdentifier));
}

QString TextTables::scannedItems(qint64 count, const QString &localeIdentifier) const
{
    return L10n::scannedItems(count, localeOf(localeIdentifier));
}

QString TextTables::selectedSummary(qint64 selectedCount, qint64 totalCount, qint64 selectedBytes, qint64 totalBytes,
                                    const QString &localeIdentifier) const
{
    const AppLocale locale = localeOf(localeIdentifier);
    return L10n::selectedSummary(selectedCount, totalCount, formatByteCount(selectedBytes, locale),
                                 formatByteCount(totalBytes, locale), locale);
}

QString TextTables::byteCount(const QVariant &bytes, const QString &localeIdentifier) const
{
    const AppLocale locale = localeOf(localeIdentifier);
    // Undefined or null means the size is not known and gets its own wording; a real 0 is
    // formatted as a size.
    if (!bytes.isValid() || bytes.isNull())
        return L10n::resolve(L10nKey::viewUnknownSize, locale);
    return formatByteCount(std::int64_t(std::llround(bytes.toDouble())), locale);
}

// Accepts a message in several forms: the C++ type is resolved directly, a plain string is taken
// as finished text, and anything else is converted to JSON and decoded. A missing value or one
// that does not decode gives an empty string.
QString TextTables::message(const QVariant &value, const QString &localeIdentifier) const
{
    if (!value.isValid() || value.isNull())
        return {};
    // The typed message is tested first because its type id is assigned at run time and cannot be
    // a case label in the switch below.
    if (value.metaType() == QMetaType::fromType<LocalizedMessage>())
        return value.value<LocalizedMessage>().resolve(localeOf(localeIdentifier));
    QJsonValue json;
    switch (value.typeId()) {
    case QMetaType::QString:
        return value.toString();
    case QMetaType::QVariantMap:
        json = QJsonObject::fromVariantMap(value.toMap());
        break;
    case QMetaType::QJsonObject:
        json = value.toJsonObject();
        break;
    case QMetaType::QJsonValue:
        json = value.toJsonValue();
        break;
    default:
        json = QJsonValue::fromVariant(value);
        break;
    }
    if (const auto decoded = LocalizedMessage::fromJson(json))
        return decoded->resolve(localeOf(localeIdentifier));
    return {};
}

QString TextTables::relativeTime(double date, double referenceDate, const QString &localeIdentifier) const
{
    return L10n::relativeTime(date, referenceDate, localeOf(localeIdentifier));
}

QString TextTables::absoluteDate(double date, const QString &localeIdentifier) const
{
    const AppLocale locale = localeOf(localeIdentifier);
    // The offset is added before scaling to milliseconds: a date of 0 becomes 978307200000, the
    // first moment of 2001 in UTC, shown in the local time zone.
    const QDateTime moment = QDateTime::fromMSecsSinceEpoch(qint64((date + unixSecondsAt2001) * 1000.0));
    // Year, abbreviated month, day, hour and minute, in the order the language writes them.
    const QString pattern = locale.isChinese() ? QStringLiteral("yyyy年M月d日 HH:mm") : QStringLiteral("MMM d, yyyy, h:mm AP");
    return locale.qLocale().toString(moment, pattern);
}

// The current time on the same 2001 scale that absoluteDate() reads, with fractions of a second
// kept.
double TextTables::now() const
{
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0 - unixSecondsAt2001;
}

QString TextTables::homeAbbreviatedPath(const QString &path) const
{
    return homeAbbreviatedPath(path, QDir::homePath());
}

QString TextTables::homeAbbreviatedPath(const QString &path, const QString &home) const
{
    return CandidateRowText::homeAbbreviatedPath(path, home);
}

QString TextTables::drawn(const QString &shown) const
{
    return DisplayText::forDrawing(shown);
}

QString TextTables::drawnPath(const QString &shown) const
{
    return DisplayText::pathForDrawing(shown);
}

QFont TextTables::pathFont(int pixelSize) const
{
    // The family lookup runs once, on the first call; later calls copy the result and change only
    // the size.
    static const QFont monospaced = [] {
        QFont font(QStringLiteral("monospace"));
        font.setStyleHint(QFont::Monospace);
        return DrawingFonts::withColourEmoji(font);
    }();
    QFont font = monospaced;
    // Must be above zero: Qt ignores other pixel sizes with a warning, and the font would keep its
    // default size.
    font.setPixelSize(pixelSize);
    return font;
}
