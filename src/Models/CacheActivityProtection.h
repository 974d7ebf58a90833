#pragma once

#include "Models/CleanupEnums.h"
#include "Models/LocalizedMessage.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

// Protects a cache row while the program that uses it runs.
struct CacheActivityProtection
{
    // Either an application (by its lower-case bundle identifier) or the package runner.
    class Rule
    {
    public:
        enum class Kind { application, npx };

        static Rule application(QString bundleIdentifier) { return Rule(Kind::application, std::move(bundleIdentifier)); }
        static Rule npx() { return Rule(Kind::npx, {}); }

        Kind kind() const { return m_kind; }
        // Empty for npx.
        const QString &bundleIdentifier() const { return m_bundleIdentifier; }

        friend bool operator==(const Rule &, const Rule &) = default;

        QJsonObject toJson() const;
        static std::optional<Rule> fromJson(const QJsonValue &value, QString *error = nullptr);

    private:
        Rule(Kind kind, QString bundleIdentifier) : m_kind(kind), m_bundleIdentifier(std::move(bundleIdentifier)) {}
        Kind m_kind = Kind::npx;
        QString m_bundleIdentifier;
    };

    Rule rule = Rule::npx();
    // The risk while the rule's subject is not active.
    RiskLevel availableRisk = RiskLevel::review;

    // "cleanup.appCacheRunning" for an application, "cleanup.npxRunning" for the package runner.
    LocalizedMessage reason() const;

    friend bool operator==(const CacheActivityProtection &, const CacheActivityProtection &) = default;

    QJsonObject toJson() const;
    static std::optional<CacheActivityProtection> fromJson(const QJsonValue &value, QString *error = nullptr);
};
