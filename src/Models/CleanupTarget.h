#pragma once

#include "Models/FileIdentity.h"
#include "Models/FileURL.h"
#include "Models/LocalizedMessage.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <cstdint>
#include <optional>
#include <string>

// One file-system item of a candidate: validation and the move to the Trash go target by target.
struct CleanupTarget
{
    FileURL url;
    std::optional<FileIdentity> fileIdentity;
    std::optional<std::int64_t> byteSize;        // allocated bytes
    std::optional<std::int64_t> logicalByteSize; // sum of file lengths
    std::optional<double> modifiedAt;            // newest modification inside the item
    // A target with a reason is never moved.
    std::optional<LocalizedMessage> protectionReason;
    // The path compared with the build outputs in use.
    std::optional<std::string> buildOutputMatchPath;

    friend bool operator==(const CleanupTarget &, const CleanupTarget &) = default;

    QJsonObject toJson() const;
    static std::optional<CleanupTarget> fromJson(const QJsonValue &value, QString *error = nullptr);
};
