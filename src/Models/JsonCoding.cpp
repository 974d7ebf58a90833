/*
 * Turns values into JSON and back through one overload set each of `decode` and `encode`, picked
 * by the C++ type. A decode checks the kind of JSON value it was given, writes `out` only when it
 * succeeds, and otherwise returns false with a message in `error`. Richer types build on simpler
 * ones: a UUID or file URL is first decoded as a string, then parsed. ObjectReader serves types
 * stored as objects and keeps the first failure it meets, so its caller must check ok() before
 * using the fields.
 */
#include "Models/JsonCoding.h"

namespace JsonCoding {

namespace {

// Compares against ASCII ranges, so digits of other scripts and full-width forms are refused.
bool isHex(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F');
}

// Shared by the enums stored as strings. `fromRaw` answers an optional, and an unknown raw value
// is an error that quotes the text, not a silent default.
template<class E, class FromRaw>
bool decodeEnum(const QJsonValue &v, E &out, QString &error, FromRaw fromRaw)
{
    if (!v.isString()) {
        error = QStringLiteral("Expected a string");
        return false;
    }
    const std::optional<E> value = fromRaw(v.toString());
    if (!value) {
        error = QStringLiteral("Unknown raw value \"%1\"").arg(v.toString());
        return false;
    }
    out = *value;
    return true;
}

} // namespace

// The upper-case form without braces is one that uuidFromString accepts, so a written id reads
// back as the same id.
QString uuidString(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

std::optional<QUuid> uuidFromString(const QString &text)
{
    // The shape is checked by hand because QUuid::fromString also takes other spellings, such as
    // one in braces. 36 is 32 hex digits plus 4 hyphens.
    if (text.size() != 36)
        return std::nullopt;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // Groups of 8, 4, 4, 4 and 12 digits put the hyphens at 8, 13, 18 and 23.
        const bool hyphenPlace = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphenPlace ? text.at(i) != u'-' : !isHex(text.at(i)))
            return std::nullopt;
    }
    const QUuid id = QUuid::fromString(text);
    // fromString answers a null id when it fails, so a null id counts only where the text itself
    // spells it out.
    if (id.isNull() && text != QStringLiteral("00000000-0000-0000-0000-000000000000"))
        return std::nullopt;
    return id;
}

bool decode(const QJsonValue &v, QString &out, QString &error)
{
    if (!v.isString()) {
        error = QStringLiteral("Expected a string");
        return false;
    }
    out = v.toString();
    return true;
}

bool decode(const QJsonValue &v, std::string &out, QString &error)
{
    QString text;
    if (!decode(v, text, error))
        return false;
    // The result is UTF-8.
    out = text.toStdString();
    return true;
}

bool decode(const QJsonValue &v, bool &out, QString &error)
{
    // Nothing is converted: 0, 1 and the string "true" are all refused.
    if (!v.isBool()) {
        error = QStringLiteral("Expected a Boolean");
        return false;
    }
    out = v.toBool();
    return true;
}

// Reads through toInteger because a double holds whole numbers exactly only up to 2^53, and larger
// 64-bit values would be rounded.
bool decode(const QJsonValue &v, std::int64_t &out, QString &error)
{
    if (!v.isDouble()) {
        error = QStringLiteral("Expected a number");
        return false;
    }
    // toInteger() answers 0 for 1.5 or 1e30; only a true 0 may come back as 0.
    const qint64 value = v.toInteger();
    if (value == 0 && v.toDouble() != 0.0) {
        error = QStringLiteral("Expected an integer");
        return false;
    }
    out = value;
    return true;
}

// Whole numbers pass too, since JSON has a single number type: 3 is read as 3.0.
bool decode(const QJsonValue &v, double &out, QString &error)
{
    if (!v.isDouble()) {
        error = QStringLiteral("Expected a number");
        return false;
    }
    out = v.toDouble();
    return true;
}

// A value that is no string keeps the string overload's message; a string of the wrong shape gets
// the UUID one.
bool decode(const QJsonValue &v, QUuid &out, QString &error)
{
    QString text;
    if (!decode(v, text, error))
        return false;
    const std::optional<QUuid> id = uuidFromString(text);
    if (!id) {
        error = QStringLiteral("Invalid UUID string");
        return false;
    }
    out = *id;
    return true;
}

bool decode(const QJsonValue &v, FileURL &out, QString &error)
{
    QString text;
    if (!decode(v, text, error))
        return false;
    // Other schemes, relative paths and broken escapes all end in the same message.
    std::optional<FileURL> url = FileURL::fromAbsoluteString(text);
    if (!url) {
        error = QStringLiteral("Invalid file URL");
        return false;
    }
    out = std::move(*url);
    return true;
}

// Reads into a local first, so `out` keeps its old value unless the reader is still ok at the end.
bool decode(const QJsonValue &v, FileIdentity &out, QString &error)
{
    ObjectReader reader(v, &error);
    FileIdentity identity;
    reader.required("value", identity.value);
    if (!reader.ok())
        return false;
    out = std::move(identity);
    return true;
}

// Each of these overloads only pairs an enum with its raw-value lookup; decodeEnum does the checks
// and words the errors. A new string enum needs such a line and an encode to match.
bool decode(const QJsonValue &v, CleanupCategory &out, QString &error) { return decodeEnum(v, out, error, cleanupCategoryFromRawValue); }
bool decode(const QJsonValue &v, CleanupProvider &out, QString &error) { return decodeEnum(v, out, error, cleanupProviderFromRawValue); }
bool decode(const QJsonValue &v, CleanupProviderOutcome &out, QString &error) { return decodeEnum(v, out, error, cleanupProviderOutcomeFromRawValue); }
bool decode(const QJsonValue &v, RiskLevel &out, QString &error) { return decodeEnum(v, out, error, riskLevelFromRawValue); }
bool decode(const QJsonValue &v, RemovalMode &out, QString &error) { return decodeEnum(v, out, error, removalModeFromRawValue); }
bool decode(const QJsonValue &v, CandidateOutcome &out, QString &error) { return decodeEnum(v, out, error, candidateOutcomeFromRawValue); }
bool decode(const QJsonValue &v, SpaceAnalysisCandidateKind &out, QString &error) { return decodeEnum(v, out, error, spaceAnalysisCandidateKindFromRawValue); }
bool decode(const QJsonValue &v, ApplicationDataDisposition &out, QString &error) { return decodeEnum(v, out, error, applicationDataDispositionFromRawValue); }

// This enum is stored as a number, so it goes through the integer overload instead of decodeEnum:
// a string, or a fraction like 1.5, is refused before the lookup.
bool decode(const QJsonValue &v, ApplicationOwnershipConfidence &out, QString &error)
{
    std::int64_t raw = 0;
    if (!decode(v, raw, error))
        return false;
    const std::optional<ApplicationOwnershipConfidence> value = applicationOwnershipConfidenceFromRawValue(raw);
    if (!value) {
        error = QStringLiteral("Unknown raw value %1").arg(raw);
        return false;
    }
    out = *value;
    return true;
}

bool decode(const QJsonValue &v, LocalizedMessage &out, QString &error)
{
    LocalizedMessage::DecodingError messageError;
    std::optional<LocalizedMessage> message = LocalizedMessage::fromJson(v, &messageError);
    if (!message) {
        // The place of the failure goes in front when there is one: path "a" and description "b"
        // give "a: b", and an empty path leaves "b" alone.
        error = messageError.codingPath.isEmpty() ? messageError.description
                                                  : messageError.codingPath + QStringLiteral(": ") + messageError.description;
        return false;
    }
    out = std::move(*message);
    return true;
}

QJsonValue encode(const QString &v) { return QJsonValue(v); }
// Read as UTF-8, so bytes that are not valid UTF-8 do not survive. A path goes out as a FileURL
// instead, whose percent-encoding keeps every byte.
QJsonValue encode(const std::string &v) { return QJsonValue(QString::fromStdString(v)); }
QJsonValue encode(bool v) { return QJsonValue(v); }
// The cast picks the integer constructor: where std::int64_t is `long`, it is a different type
// from qint64, and the call would be ambiguous.
QJsonValue encode(std::int64_t v) { return QJsonValue(qint64(v)); }
QJsonValue encode(double v) { return QJsonValue(v); }
QJsonValue encode(const QUuid &v) { return QJsonValue(uuidString(v)); }
QJsonValue encode(const FileURL &v) { return QJsonValue(v.absoluteQString()); }
// The key must stay the one that the FileIdentity decode asks for.
QJsonValue encode(const FileIdentity &v) { return QJsonObject{{QStringLiteral("value"), v.value}}; }
QJsonValue encode(CleanupCategory v) { return rawValue(v); }
QJsonValue encode(CleanupProvider v) { return rawValue(v); }
QJsonValue encode(CleanupProviderOutcome v) { return rawValue(v); }
QJsonValue encode(RiskLevel v) { return rawValue(v); }
QJsonValue encode(RemovalMode v) { return rawValue(v); }
QJsonValue encode(CandidateOutcome v) { return rawValue(v); }
QJsonValue encode(SpaceAnalysisCandidateKind v) { return rawValue(v); }
QJsonValue encode(ApplicationDataDisposition v) { return rawValue(v); }
// Written as a number, which is what the matching decode expects.
QJsonValue encode(ApplicationOwnershipConfidence v) { return QJsonValue(qint64(static_cast<int>(v))); }

QJsonValue encode(const LocalizedMessage &v) { return QJsonValue(v.toJson()); }

// `error` may be null, and then only ok() tells of a failure. The pointer is kept for later
// messages, so the string must outlive the reader.
ObjectReader::ObjectReader(const QJsonValue &value, QString *error)
    : m_error(error)
{
    if (!value.isObject()) {
        m_ok = false;
        if (m_error)
            *m_error = QStringLiteral("Expected an object");
        return;
    }
    m_object = value.toObject();
}

ObjectReader::~ObjectReader() = default;

// Only the first failure writes its message; later ones leave it alone, so the text names the
// field that went wrong first. Returns the reader so that calls can be chained.
ObjectReader &ObjectReader::fail(const char *key, const QString &message)
{
    // Key and message are put in by one `arg` call, so a "%1" inside a message that quotes outside
    // text is not filled in again. Key "value" gives "value: Expected a string".
    if (m_ok && m_error)
        *m_error = QStringLiteral("%1: %2").arg(QLatin1StringView(key), message);
    m_ok = false;
    return *this;
}

} // namespace JsonCoding
