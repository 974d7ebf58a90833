/*
 * Decides which message explains a blocked cache row and stores the protection as JSON. A rule is
 * written as an object with one key naming its case, and the payload sits under that key. Reading
 * reverses this strictly: the outer reader needs both a rule and the risk that applies when the
 * program is idle.
 */
#include "Models/CacheActivityProtection.h"

#include "Models/JsonCoding.h"

LocalizedMessage CacheActivityProtection::reason() const
{
    return LocalizedMessage::key(rule.kind() == Rule::Kind::application ? L10nKey::cleanupAppCacheRunning
                                                                        : L10nKey::cleanupNpxRunning);
}

QJsonObject CacheActivityProtection::Rule::toJson() const
{
    // The application case becomes {"application": {"_0": "<identifier>"}}, and the other case
    // {"npx": {}}. The reader below depends on these exact keys.
    if (m_kind == Kind::application)
        return {{QStringLiteral("application"), QJsonObject{{QStringLiteral("_0"), m_bundleIdentifier}}}};
    return {{QStringLiteral("npx"), QJsonObject{}}};
}

std::optional<CacheActivityProtection::Rule> CacheActivityProtection::Rule::fromJson(const QJsonValue &value, QString *error)
{
    // Lets each early exit report and return in one statement; a null error pointer just drops the
    // text.
    auto fail = [error](const QString &message) -> std::optional<Rule> {
        if (error)
            *error = message;
        return std::nullopt;
    };
    if (!value.isObject())
        return fail(QStringLiteral("Expected an object"));
    const QJsonObject object = value.toObject();
    const bool hasApplication = object.contains(QLatin1StringView("application"));
    const bool hasNpx = object.contains(QLatin1StringView("npx"));
    // Other keys are ignored; exactly one case must be named.
    if (hasApplication == hasNpx)
        return fail(QStringLiteral("Invalid number of keys found, expected one."));
    if (hasNpx) {
        // The payload must be an object, but its contents are not looked at, since this case
        // carries no data.
        if (!object.value(QLatin1StringView("npx")).isObject())
            return fail(QStringLiteral("npx: Expected an object"));
        return npx();
    }
    QString bundleIdentifier;
    JsonCoding::ObjectReader reader(object.value(QLatin1StringView("application")), error);
    reader.required("_0", bundleIdentifier);
    if (!reader.ok()) {
        // Puts the case name in front of the reader's own message, so that a nested failure can be
        // located.
        if (error)
            *error = QStringLiteral("application: ") + *error;
        return std::nullopt;
    }
    return application(std::move(bundleIdentifier));
}

QJsonObject CacheActivityProtection::toJson() const
{
    return JsonCoding::ObjectWriter().required("rule", rule).required("availableRisk", availableRisk).object();
}

std::optional<CacheActivityProtection> CacheActivityProtection::fromJson(const QJsonValue &value, QString *error)
{
    // Starts as the npx rule with review risk; these defaults are discarded if reading fails.
    CacheActivityProtection protection;
    JsonCoding::ObjectReader reader(value, error);
    reader.required("rule", protection.rule).required("availableRisk", protection.availableRisk);
    if (!reader.ok())
        return std::nullopt;
    return protection;
}
