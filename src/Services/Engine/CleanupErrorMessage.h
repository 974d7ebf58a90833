#pragma once

#include "Models/LocalizedMessage.h"
#include "Services/Engine/CleanerError.h"

#include <QString>

#include <memory>

struct TrashResult;

// A system error as the file layers report it: a domain, a code, the system's own text and,
// where one failure was caused by another, the underlying error.
struct CleanupSystemError
{
    enum class Domain {
        posix, // code is an errno value
        file,  // the file layer's own codes (fileWriteNoPermission)
        other,
        trash, // the item's volume has no Trash that may be used; code is EXDEV
    };
    static constexpr int fileWriteNoPermission = 513;

    Domain domain = Domain::other;
    int code = 0;
    QString localizedDescription;
    std::shared_ptr<const CleanupSystemError> underlying;

    static CleanupSystemError posix(int errorNumber, QString description = {});
    // The error of a failed move to the Trash (a description from strerror when it has none).
    static CleanupSystemError fromTrashResult(const TrashResult &result);
};

// Turns any error met during a clean into the message shown on the candidate's result.
namespace CleanupErrorMessage {
LocalizedMessage message(const CleanerError &error);
// Permission failures ask the user to grant access and retry; a volume without a usable Trash
// says the item cannot be moved there; other errors keep the system's own text (errno values
// in the user's language where the system has it).
LocalizedMessage message(const CleanupSystemError &error);
bool isPermissionError(const CleanupSystemError &error);
} // namespace CleanupErrorMessage
