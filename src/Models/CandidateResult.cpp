/*
 * Stores one cleaning result as JSON and restores it. The single "path" key serves two fields: it
 * holds the absolute file URL when there is one and the plain display text otherwise. Reading
 * therefore tries the text as a URL first and, on success, fills both fields from it.
 */
#include "Models/CandidateResult.h"

#include "Models/JsonCoding.h"

QJsonObject CandidateResult::toJson() const
{
    return JsonCoding::ObjectWriter()
        .required("id", id)
        .required("category", category)
        .required("displayName", displayName)
        .required("path", url && url->isAbsolute() ? url->absoluteQString() : path)
        .optional("byteSize", byteSize)
        .required("removalMode", removalMode)
        .required("outcome", outcome)
        .required("message", message)
        .optional("displayNameMessage", displayNameMessage)
        .required("finishedAt", finishedAt)
        .optional("movedTargetURLs", movedTargetURLs)
        .object();
}

std::optional<CandidateResult> CandidateResult::fromJson(const QJsonValue &value, QString *error)
{
    CandidateResult result;
    JsonCoding::ObjectReader reader(value, error);
    reader.required("id", result.id)
        .required("category", result.category)
        .required("displayName", result.displayName)
        .required("path", result.path)
        .optional("byteSize", result.byteSize)
        .required("removalMode", result.removalMode)
        .required("outcome", result.outcome)
        .required("message", result.message)
        .optional("displayNameMessage", result.displayNameMessage)
        .required("finishedAt", result.finishedAt)
        .optional("movedTargetURLs", result.movedTargetURLs);
    // Checked before the path is interpreted, as result.path means nothing after a failed read.
    if (!reader.ok())
        return std::nullopt;
    // Older files hold the display text, which stays as it was read.
    if (std::optional<FileURL> url = FileURL::fromAbsoluteString(result.path)) {
        // The display form must be taken before the URL is moved into the result. It replaces the
        // URL text just read, so path is again something to show.
        result.path = url->displayPath();
        result.url = std::move(url);
    }
    return result;
}
