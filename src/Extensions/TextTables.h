#pragma once

#include <QFont>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

// The string tables as the screens see them: every visible text is looked up here, in the
// locale the panel root hands down. Stateless; the screens pass the locale identifier on
// every call so that a language change re-evaluates every binding at once.
class TextTables : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    explicit TextTables(QObject *parent = nullptr);

    // The key's text; the key itself when it is no key of the tables.
    Q_INVOKABLE QString resolve(const QString &key, const QString &localeIdentifier) const;
    // The key's text used as a format; numbers become counts, everything else text.
    Q_INVOKABLE QString format(const QString &key, const QString &localeIdentifier, const QVariantList &arguments) const;
    // A count of items ("1 item", "3 items").
    Q_INVOKABLE QString itemCount(qint64 count, const QString &localeIdentifier) const;
    Q_INVOKABLE QString scannedItems(qint64 count, const QString &localeIdentifier) const;
    Q_INVOKABLE QString selectedSummary(qint64 selectedCount, qint64 totalCount, qint64 selectedBytes, qint64 totalBytes,
                                        const QString &localeIdentifier) const;
    // A size; an undefined or null value reads "view.unknownSize".
    Q_INVOKABLE QString byteCount(const QVariant &bytes, const QString &localeIdentifier) const;
    // A message in any of the forms a view model hands out: a LocalizedMessage, its keyed
    // JSON form, or a plain text (shown as it is). Empty for nothing.
    Q_INVOKABLE QString message(const QVariant &message, const QString &localeIdentifier) const;
    // Dates are seconds since 2001-01-01 UTC.
    Q_INVOKABLE QString relativeTime(double date, double referenceDate, const QString &localeIdentifier) const;
    Q_INVOKABLE QString absoluteDate(double date, const QString &localeIdentifier) const;
    // Seconds since 2001-01-01 UTC, now.
    Q_INVOKABLE double now() const;
    // "~" for the home folder and "~/…" inside it; any other path unchanged.
    Q_INVOKABLE QString homeAbbreviatedPath(const QString &path) const;
    Q_INVOKABLE QString homeAbbreviatedPath(const QString &path, const QString &home) const;
    // A name, path or message as drawn: its escapes read in their own order inside
    // right-to-left text (DisplayText::forDrawing).
    Q_INVOKABLE QString drawn(const QString &shown) const;
    // A path as drawn: each folder name set apart, so that it reads from the root to the leaf
    // left to right, whatever way its names run (DisplayText::pathForDrawing).
    Q_INVOKABLE QString drawnPath(const QString &shown) const;
    // The monospaced font of a path line, with the colour emoji family after it (DrawingFonts).
    Q_INVOKABLE QFont pathFont(int pixelSize) const;
};
