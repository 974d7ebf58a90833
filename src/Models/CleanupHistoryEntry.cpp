#include "Models/CleanupHistoryEntry.h"

#include "Models/JsonCoding.h"

QJsonObject CleanupHistoryEntry::toJson() const
{
    return JsonCoding::ObjectWriter()
        .required("id", id)
        .required("finishedAt", finishedAt)
        .required("categories", categories)
        .required("summary", summary)
        .object();
}

std::optional<CleanupHistoryEntry> CleanupHistoryEntry::fromJson(const QJsonValue &value, QString *error)
{
    CleanupHistoryEntry entry;
    JsonCoding::ObjectReader reader(value, error);
    reader.required("id", entry.id)
        .required("finishedAt", entry.finishedAt)
        .required("categories", entry.categories)
        .required("summary", entry.summary);
    if (!reader.ok())
        return std::nullopt;
    return entry;
}
