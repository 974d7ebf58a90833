/*
 * Carries one file-system item of a candidate to JSON and back. The two directions must name the
 * same keys, or a written target would not read back equal.
 */
#include "Models/CleanupTarget.h"

#include "Models/JsonCoding.h"

QJsonObject CleanupTarget::toJson() const
{
    return JsonCoding::ObjectWriter()
        .required("url", url)
        .optional("fileIdentity", fileIdentity)
        .optional("byteSize", byteSize)
        .optional("logicalByteSize", logicalByteSize)
        .optional("modifiedAt", modifiedAt)
        .optional("protectionReason", protectionReason)
        .optional("buildOutputMatchPath", buildOutputMatchPath)
        .object();
}

std::optional<CleanupTarget> CleanupTarget::fromJson(const QJsonValue &value, QString *error)
{
    CleanupTarget target;
    JsonCoding::ObjectReader reader(value, error);
    // Only the url is required. The other fields go through optional reads, among them
    // protectionReason, which must survive the round trip because it keeps the target from being
    // moved.
    reader.required("url", target.url)
        .optional("fileIdentity", target.fileIdentity)
        .optional("byteSize", target.byteSize)
        .optional("logicalByteSize", target.logicalByteSize)
        .optional("modifiedAt", target.modifiedAt)
        .optional("protectionReason", target.protectionReason)
        .optional("buildOutputMatchPath", target.buildOutputMatchPath);
    if (!reader.ok())
        return std::nullopt;
    return target;
}
