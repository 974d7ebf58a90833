/*
 * Chooses the localized message for a failure: a CleanerError goes by its kind, a
 * CleanupSystemError by its domain and by whether it looks like a permission problem. Errno values
 * and failed Trash moves are first put into a CleanupSystemError, so the same tests serve both.
 */
#include "Services/Engine/CleanupErrorMessage.h"

#include "Models/FileURL.h"
#include "Platform/TrashService.h"

#include <cerrno>
#include <cstring>

namespace {

QString pathText(const std::string &bytes)
{
    return FileURL::fromPath(bytes).displayPath();
}

} // namespace

CleanupSystemError CleanupSystemError::posix(int errorNumber, QString description)
{
    CleanupSystemError error;
    error.domain = Domain::posix;
    error.code = errorNumber;
    // The system's English text: the interface shows it in the user's language from the
    // system's own translations, whatever the process locale.
    const char *english = strerrordesc_np(errorNumber);
    // A description from the caller wins. strerrordesc_np gives null for a number it does not
    // know, which leaves a text such as "Unknown error 9999".
    error.localizedDescription = !description.isEmpty() ? std::move(description)
        : english                                        ? QString::fromUtf8(english)
                                                         : QStringLiteral("Unknown error %1").arg(errorNumber);
    return error;
}

CleanupSystemError CleanupSystemError::fromTrashResult(const TrashResult &result)
{
    CleanupSystemError error = posix(result.errorCode, result.errorDescription);
    // Only the domain changes; the code and text set by posix stay.
    if (result.failure == TrashFailure::noUsableTrash)
        error.domain = Domain::trash;
    return error;
}

namespace CleanupErrorMessage {

LocalizedMessage message(const CleanerError &error)
{
    const std::string &payload = error.payload();
    switch (error.kind()) {
    case CleanerError::Kind::invalidPath: return LocalizedMessage::invalidPath(pathText(payload));
    case CleanerError::Kind::missingPath: return LocalizedMessage::candidateMissing(pathText(payload));
    case CleanerError::Kind::unreadableDirectory: return LocalizedMessage::unreadableDirectory(pathText(payload));
    case CleanerError::Kind::candidateChanged: return LocalizedMessage::candidateChanged(pathText(payload));
    // This payload is read as UTF-8 text, not as a path.
    case CleanerError::Kind::taskFailed: return LocalizedMessage::taskFailed(QString::fromUtf8(payload));
    case CleanerError::Kind::unavailable: return LocalizedMessage::unavailable(pathText(payload));
    case CleanerError::Kind::projectArtifactInUse: return LocalizedMessage::key(L10nKey::cleanupProjectArtifactInUse);
    case CleanerError::Kind::unknown: break;
    }
    return LocalizedMessage::key(L10nKey::cleanupUnknownError);
}

LocalizedMessage message(const CleanupSystemError &error)
{
    // Tested before permissions, so that words in the description cannot turn a missing Trash into
    // a request for access.
    if (error.domain == CleanupSystemError::Domain::trash)
        return LocalizedMessage::key(L10nKey::cleanupNoTrashPermission);
    // Must precede the posix case, or EACCES would show the plain system text instead of the
    // advice to retry.
    if (isPermissionError(error))
        return LocalizedMessage::key(L10nKey::cleanupTrashPermissionRetry);
    if (error.domain == CleanupSystemError::Domain::posix)
        return LocalizedMessage::systemError(error.code, error.localizedDescription);
    return LocalizedMessage::raw(error.localizedDescription);
}

bool isPermissionError(const CleanupSystemError &error)
{
    if (error.domain == CleanupSystemError::Domain::file && error.code == CleanupSystemError::fileWriteNoPermission)
        return true;
    if (error.domain == CleanupSystemError::Domain::posix && (error.code == EPERM || error.code == EACCES))
        return true;
    // Follows the chain of causes, so a permission failure wrapped in another error is still
    // found.
    if (error.underlying && isPermissionError(*error.underlying))
        return true;
    const QString folded = error.localizedDescription.toLower();
    // The last resort for errors whose codes say nothing: a substring match on the lower-cased
    // text, in English or Chinese, whatever the domain.
    static const char16_t *const needles[] = {u"permission", u"not permitted", u"access", u"denied", u"权限", u"拒绝", u"访问"};
    for (const char16_t *needle : needles) {
        if (folded.contains(QStringView(needle)))
            return true;
    }
    return false;
}

} // namespace CleanupErrorMessage
