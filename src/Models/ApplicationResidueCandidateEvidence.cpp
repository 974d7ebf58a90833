/*
 * Converts the evidence to a JSON object and back under identical key names. Only lastSeenAt goes
 * through the optional calls; the other five fields are required in both directions, so a field
 * added on one side needs its counterpart on the other.
 */
#include "Models/ApplicationResidueCandidateEvidence.h"

#include "Models/JsonCoding.h"

QJsonObject ApplicationResidueCandidateEvidence::toJson() const
{
    return JsonCoding::ObjectWriter()
        .required("ownerDisplayName", ownerDisplayName)
        .required("evidenceSummary", evidenceSummary)
        .optional("lastSeenAt", lastSeenAt)
        .required("disposition", disposition)
        .required("confidence", confidence)
        .required("isColdStart", isColdStart)
        .object();
}

std::optional<ApplicationResidueCandidateEvidence> ApplicationResidueCandidateEvidence::fromJson(const QJsonValue &value,
                                                                                                 QString *error)
{
    ApplicationResidueCandidateEvidence evidence;
    JsonCoding::ObjectReader reader(value, error);
    reader.required("ownerDisplayName", evidence.ownerDisplayName)
        .required("evidenceSummary", evidence.evidenceSummary)
        .optional("lastSeenAt", evidence.lastSeenAt)
        .required("disposition", evidence.disposition)
        .required("confidence", evidence.confidence)
        .required("isColdStart", evidence.isColdStart);
    // The reader is asked once, after the whole chain. A failure returns nullopt, so the partly
    // filled local with its default disposition and confidence never reaches the caller.
    if (!reader.ok())
        return std::nullopt;
    return evidence;
}
