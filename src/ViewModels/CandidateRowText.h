#pragma once

#include "Models/AppLocale.h"
#include "Models/ByteCountFormatter.h"
#include "Models/CleanupEnums.h"
#include "Models/CleanupTexts.h"
#include "Models/L10n.h"
#include "Models/LocalizedMessage.h"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <optional>

// Texts of a review row that the view model, the panel's text tables and the preview's fake
// view model all show the same way.
namespace CandidateRowText {

// "~" for the home folder itself and "~/..." inside it; any other path unchanged.
inline QString homeAbbreviatedPath(const QString &path, const QString &home)
{
    if (home.isEmpty())
        return path;
    if (path == home)
        return QStringLiteral("~");
    if (path.startsWith(home) && path.size() > home.size() && path.at(home.size()) == u'/')
        return u'~' + path.mid(home.size());
    return path;
}

// An unknown size says so rather than showing zero.
inline QString sizeText(const std::optional<int64_t> &size, const AppLocale &locale)
{
    return size ? formatByteCount(*size, locale) : L10n::resolve(L10nKey::viewUnknownSize, locale);
}

inline QString outcomeIcon(CandidateOutcome outcome)
{
    switch (outcome) {
    case CandidateOutcome::movedToTrash:
    case CandidateOutcome::removed: return QStringLiteral("checkmark.circle");
    case CandidateOutcome::partiallyCompleted: return QStringLiteral("exclamationmark.circle");
    case CandidateOutcome::skipped: return QStringLiteral("minus.circle");
    case CandidateOutcome::failed: return QStringLiteral("xmark.circle");
    case CandidateOutcome::cancelled: return QStringLiteral("pause.circle");
    }
    return {};
}

// A theme token.
inline QString outcomeColor(CandidateOutcome outcome)
{
    switch (outcome) {
    case CandidateOutcome::movedToTrash:
    case CandidateOutcome::removed: return QStringLiteral("success");
    case CandidateOutcome::partiallyCompleted: return QStringLiteral("auxiliary");
    case CandidateOutcome::skipped:
    case CandidateOutcome::cancelled: return QStringLiteral("textSecondary");
    case CandidateOutcome::failed: return QStringLiteral("failure");
    }
    return {};
}

// Year, abbreviated month, day, hour and minute in the locale's manner.
inline QString absoluteDate(const QDateTime &date, const AppLocale &locale)
{
    const QLocale qLocale = locale.qLocale();
    if (locale.isChinese())
        return qLocale.toString(date, QStringLiteral("yyyy年M月d日 HH:mm"));
    const bool twelveHour = qLocale.timeFormat(QLocale::ShortFormat).contains(u'a', Qt::CaseInsensitive);
    return qLocale.toString(date, twelveHour ? QStringLiteral("MMM d, yyyy, h:mm AP") : QStringLiteral("d MMM yyyy, HH:mm"));
}

// The line under a cleaned row: nothing after a move, the outcome's title after a cancel,
// otherwise the outcome's message, or its title when there is none.
inline QString outcomeText(const std::optional<CandidateOutcome> &outcome, const std::optional<LocalizedMessage> &message,
                           const AppLocale &locale)
{
    if (!outcome)
        return {};
    switch (*outcome) {
    case CandidateOutcome::movedToTrash:
    case CandidateOutcome::removed: return {};
    case CandidateOutcome::cancelled: return title(*outcome, locale);
    case CandidateOutcome::partiallyCompleted:
    case CandidateOutcome::skipped:
    case CandidateOutcome::failed: {
        const QString text = message ? message->resolve(locale) : QString();
        return text.isEmpty() ? title(*outcome, locale) : text;
    }
    }
    return {};
}

// A running application, the package runner or a running build holds the row.
inline bool isInUseReason(const LocalizedMessage &message)
{
    const std::optional<L10nKey> key = message.l10nKey();
    return key
        && (*key == L10nKey::cleanupAppCacheRunning || *key == L10nKey::cleanupNpxRunning
            || *key == L10nKey::cleanupProjectArtifactInUse);
}

// The badge at a row's end: "in use" first, then when a large file was added or when a
// project's outputs were last used. An empty kind shows none.
struct Badge
{
    QString kind;
    QString text;
    QDateTime date;
    QString explanation;
};

inline Badge badge(const std::optional<LocalizedMessage> &inUse, CleanupProvider provider,
                   const std::optional<QDateTime> &addedAt, const std::optional<QDateTime> &modifiedAt,
                   const AppLocale &locale)
{
    Badge badge;
    if (inUse) {
        badge.kind = QStringLiteral("inUse");
        badge.text = L10n::resolve(L10nKey::candidateInUse, locale);
        badge.explanation = inUse->l10nKey() == L10nKey::cleanupProjectArtifactInUse
            ? L10n::resolve(L10nKey::candidateBuildOutputsInUse, locale)
            : inUse->resolve(locale);
    } else if (provider == CleanupProvider::spaceAnalysis && addedAt) {
        badge.kind = QStringLiteral("addedAt");
        badge.date = *addedAt;
        badge.explanation = L10n::format(L10nKey::candidateAddedAt, locale, {absoluteDate(badge.date, locale)});
    } else if (provider == CleanupProvider::projectArtifacts && modifiedAt) {
        badge.kind = QStringLiteral("lastUsed");
        badge.date = *modifiedAt;
        badge.explanation = L10n::format(L10nKey::candidateLastUsed, locale, {absoluteDate(badge.date, locale)});
    }
    return badge;
}

inline QString selectionSymbol(bool selected)
{
    return selected ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("circle");
}

// A theme token: the accent while selected, muted once cleaned or when protected.
inline QString selectionColor(bool hasOutcome, bool selected, bool isProtected)
{
    if (!hasOutcome && selected)
        return QStringLiteral("accent");
    return !hasOutcome && !isProtected ? QStringLiteral("textSecondary") : QStringLiteral("disabled");
}

} // namespace CandidateRowText
