/*
 * Converts typed values to and from Qt JSON through two overload sets, decode and encode, chosen
 * by the C++ type of the value. ObjectReader and ObjectWriter sit on top: a member call passes a
 * key and a typed variable, vectors recurse into their element type, and self-coded records go
 * through their own fromJson and toJson. Failure travels as a false return plus an error text, to
 * which an array adds the failing index. A reader stays failed after its first failure, so a chain
 * of reads can be written without checks and judged once through ok().
 */
#pragma once

#include "Models/CleanupEnums.h"
#include "Models/FileIdentity.h"
#include "Models/FileURL.h"
#include "Models/LocalizedMessage.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QUuid>

#include <concepts>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

// Strict JSON coding shared by the cleanup records. Qt's readers are lenient (toInteger()
// turns 1.5 into 0, toString() turns a number into ""), so every value is type-checked here
// and a record whose required key is missing or mistyped fails as a whole.
namespace JsonCoding {

// Canonical upper-case 36-character form.
QString uuidString(const QUuid &id);
// Accepts only the 36-character hyphenated form (either case); QUuid alone also takes braces.
std::optional<QUuid> uuidFromString(const QString &text);

// ---- values -------------------------------------------------------------------------
bool decode(const QJsonValue &v, QString &out, QString &error);
bool decode(const QJsonValue &v, std::string &out, QString &error);
bool decode(const QJsonValue &v, bool &out, QString &error);
bool decode(const QJsonValue &v, std::int64_t &out, QString &error);
bool decode(const QJsonValue &v, double &out, QString &error);
bool decode(const QJsonValue &v, QUuid &out, QString &error);
bool decode(const QJsonValue &v, FileURL &out, QString &error);
bool decode(const QJsonValue &v, FileIdentity &out, QString &error);
bool decode(const QJsonValue &v, CleanupCategory &out, QString &error);
bool decode(const QJsonValue &v, CleanupProvider &out, QString &error);
bool decode(const QJsonValue &v, CleanupProviderOutcome &out, QString &error);
bool decode(const QJsonValue &v, RiskLevel &out, QString &error);
bool decode(const QJsonValue &v, RemovalMode &out, QString &error);
bool decode(const QJsonValue &v, CandidateOutcome &out, QString &error);
bool decode(const QJsonValue &v, SpaceAnalysisCandidateKind &out, QString &error);
bool decode(const QJsonValue &v, ApplicationDataDisposition &out, QString &error);
bool decode(const QJsonValue &v, ApplicationOwnershipConfidence &out, QString &error);
bool decode(const QJsonValue &v, LocalizedMessage &out, QString &error);

// Mirrors the decode overloads type for type, which lets the templates below call either by
// overload alone. Convert string literals to QString first: a char pointer converts to bool by a
// standard conversion, which beats the user-defined one to QString.
QJsonValue encode(const QString &v);
QJsonValue encode(const std::string &v);
QJsonValue encode(bool v);
QJsonValue encode(std::int64_t v);
QJsonValue encode(double v);
QJsonValue encode(const QUuid &v);
QJsonValue encode(const FileURL &v);
QJsonValue encode(const FileIdentity &v);
QJsonValue encode(CleanupCategory v);
QJsonValue encode(CleanupProvider v);
QJsonValue encode(CleanupProviderOutcome v);
QJsonValue encode(RiskLevel v);
QJsonValue encode(RemovalMode v);
QJsonValue encode(CandidateOutcome v);
QJsonValue encode(SpaceAnalysisCandidateKind v);
QJsonValue encode(ApplicationDataDisposition v);
QJsonValue encode(ApplicationOwnershipConfidence v);
QJsonValue encode(const LocalizedMessage &v);

// Records (and messages) that carry their own coding.
template<class T>
concept SelfCoded = requires(const T &t, const QJsonValue &v, QString *e) {
    { t.toJson() };
    { T::fromJson(v, e) } -> std::same_as<std::optional<T>>;
};

// The record reports failure by returning an empty optional and writing its reason into error; out
// then keeps its old value.
template<SelfCoded T>
bool decode(const QJsonValue &v, T &out, QString &error)
{
    std::optional<T> decoded = T::fromJson(v, &error);
    if (!decoded)
        return false;
    out = std::move(*decoded);
    return true;
}

template<SelfCoded T>
QJsonValue encode(const T &v)
{
    return QJsonValue(v.toJson());
}

template<class T>
bool decode(const QJsonValue &v, std::vector<T> &out, QString &error)
{
    // toArray() gives an empty array for any other type, so without this test a mistyped value
    // would pass as an empty list.
    if (!v.isArray()) {
        error = QStringLiteral("Expected an array");
        return false;
    }
    const QJsonArray array = v.toArray();
    // Elements collect here first, so out is unchanged when a later element fails.
    std::vector<T> items;
    items.reserve(array.size());
    for (qsizetype i = 0; i < array.size(); ++i) {
        T item{};
        if (!decode(array.at(i), item, error)) {
            // Prefixes build up from the inside out: a bad first entry in the third inner list
            // reads "[2]: [0]: ..." by the time the outer call returns.
            error = QStringLiteral("[%1]: %2").arg(i).arg(error);
            return false;
        }
        items.push_back(std::move(item));
    }
    out = std::move(items);
    return true;
}

// An empty vector becomes an empty array, not null, so a required list still reads back.
template<class T>
QJsonValue encode(const std::vector<T> &items)
{
    QJsonArray array;
    for (const T &item : items)
        array.append(encode(item));
    return array;
}

// A set of texts, in its order.
inline QJsonArray textArray(const std::set<QString> &texts)
{
    QJsonArray array;
    for (const QString &text : texts)
        array.append(text);
    return array;
}

// ---- objects ------------------------------------------------------------------------
// Reads the members of one object; the first failure is kept and every later read fails.
class ObjectReader
{
public:
    ObjectReader(const QJsonValue &value, QString *error);
    ~ObjectReader();

    // Check this after the last read. Outputs read before a failure hold new values and those
    // after it hold their old ones, so the set is usable as a whole only when this is true.
    bool ok() const { return m_ok; }

    template<class T>
    ObjectReader &required(const char *key, T &out)
    {
        if (!m_ok)
            return *this;
        const QJsonValue v = m_object.value(QLatin1StringView(key));
        // An absent key comes back as undefined. Null is refused as well, so a required member
        // cannot be satisfied by an explicit null.
        if (v.isUndefined() || v.isNull())
            return fail(key, QStringLiteral("No value for required key"));
        QString error;
        if (!decode(v, out, error))
            return fail(key, error);
        return *this;
    }

    // A missing key or null reads as absent.
    template<class T>
    ObjectReader &optional(const char *key, std::optional<T> &out)
    {
        if (!m_ok)
            return *this;
        const QJsonValue v = m_object.value(QLatin1StringView(key));
        if (v.isUndefined() || v.isNull()) {
            // Clears whatever the caller's variable held before, so a reused variable cannot pass
            // off an old value as read.
            out.reset();
            return *this;
        }
        T value{};
        QString error;
        // A value that is present but mistyped fails the whole reader; it is not treated as
        // absent.
        if (!decode(v, value, error))
            return fail(key, error);
        out = std::move(value);
        return *this;
    }

    const QJsonObject &object() const { return m_object; }
    ObjectReader &fail(const char *key, const QString &message);

private:
    QJsonObject m_object;
    QString *m_error;
    bool m_ok = true;
};

// Builds the object that ObjectReader takes apart. An empty optional leaves its key out, which the
// reader turns back into an empty optional. Writing the same key twice keeps the later value.
class ObjectWriter
{
public:
    template<class T>
    ObjectWriter &required(const char *key, const T &value)
    {
        m_object.insert(QLatin1StringView(key), encode(value));
        return *this;
    }

    template<class T>
    ObjectWriter &optional(const char *key, const std::optional<T> &value)
    {
        if (value)
            m_object.insert(QLatin1StringView(key), encode(*value));
        return *this;
    }

    QJsonObject object() const { return m_object; }

private:
    QJsonObject m_object;
};

} // namespace JsonCoding
