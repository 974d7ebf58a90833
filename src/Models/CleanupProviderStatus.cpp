/*
 * Turns a provider's scan status into a JSON object and back, with the same keys and the same
 * split into required and optional ones in both directions.
 */
#include "Models/CleanupProviderStatus.h"

#include "Models/JsonCoding.h"

QJsonObject CleanupProviderStatus::toJson() const
{
    return JsonCoding::ObjectWriter()
        .required("provider", provider)
        .required("outcome", outcome)
        .required("candidateCount", candidateCount)
        .optional("candidateBytes", candidateBytes)
        .optional("message", message)
        .object();
}

std::optional<CleanupProviderStatus> CleanupProviderStatus::fromJson(const QJsonValue &value, QString *error)
{
    CleanupProviderStatus status;
    JsonCoding::ObjectReader reader(value, error);
    reader.required("provider", status.provider)
        .required("outcome", status.outcome)
        .required("candidateCount", status.candidateCount)
        .optional("candidateBytes", status.candidateBytes)
        .optional("message", status.message);
    // Checked once, after the whole chain: a status filled only in part is dropped here, never
    // returned.
    if (!reader.ok())
        return std::nullopt;
    return status;
}
