#pragma once

#include "Models/AppLocale.h"
#include "Models/ByteCountFormatter.h"
#include "Models/CleanupEnums.h"
#include "Models/L10n.h"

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

} // namespace CandidateRowText
