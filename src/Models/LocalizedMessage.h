#pragma once

#include "Models/AppLocale.h"
#include "Models/L10nKey.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

// A user-visible message held as data: a key, or a key with a path, a detail or a name. It
// becomes text only when shown, so a change of language re-renders everything on screen.
class LocalizedMessage
{
public:
    // The order is the case index that hashing feeds first.
    enum class Kind {
        key,
        unreadableDirectory,
        failure,
        invalidPath,
        candidateChanged,
        candidateMissing,
        taskFailed,
        unavailable,
        updaterCacheNamed,
        updaterCacheNamedApp,
        bazelCacheNamed,
        deviceSupportNamed,
        platformDeviceSupportNamed,
        simulatorDeviceNamed,
        appCacheNamed,
        iosBackupNamed,
        raw,
        // A system call's error: its errno and the system's own English text, shown in the
        // user's language where the system has a translation of it.
        systemError,
        // A folder a scan passed over, a mount of a file system that may not answer.
        unansweringShare,
    };

    // Why a stored message could not be read back.
    struct DecodingError
    {
        enum class Kind { typeMismatch, dataCorrupted };
        Kind kind = Kind::dataCorrupted;
        QString codingPath;  // member names from the outermost object, joined with "."
        QString description;
    };

    // An empty raw text; records need a default, real messages come from the factories.
    LocalizedMessage();

    static LocalizedMessage key(L10nKey key);
    static LocalizedMessage unreadableDirectory(const QString &path);
    static LocalizedMessage failure(const LocalizedMessage &nested);
    static LocalizedMessage invalidPath(const QString &path);
    static LocalizedMessage candidateChanged(const QString &path);
    static LocalizedMessage candidateMissing(const QString &path);
    static LocalizedMessage taskFailed(const QString &detail);
    static LocalizedMessage unavailable(const QString &detail);
    static LocalizedMessage updaterCacheNamed(const QString &name);
    static LocalizedMessage updaterCacheNamedApp(const QString &zhName, const QString &enName);
    static LocalizedMessage bazelCacheNamed(const QString &name);
    static LocalizedMessage deviceSupportNamed(const QString &name);
    static LocalizedMessage platformDeviceSupportNamed(const QString &platform, const QString &name);
    static LocalizedMessage simulatorDeviceNamed(const QString &name);
    static LocalizedMessage appCacheNamed(const QString &zhName, const QString &enName);
    static LocalizedMessage iosBackupNamed(const QString &name);
    static LocalizedMessage raw(const QString &text);
    static LocalizedMessage systemError(int code, const QString &description);
    static LocalizedMessage unansweringShare(const QString &path);

    Kind kind() const { return m_kind; }
    // The key of a `key` message; absent for every other case.
    std::optional<L10nKey> l10nKey() const;
    // The one text of a single-text case (path, detail, name or raw text); empty otherwise.
    QString text() const;
    // The pair of the two application-named cases; empty otherwise.
    QString zhName() const;
    QString enName() const;
    // The pair of platformDeviceSupportNamed; empty otherwise.
    QString platform() const;
    QString name() const;
    // The errno of a systemError; 0 otherwise.
    int systemErrorCode() const;
    // The message inside a failure; null otherwise.
    const LocalizedMessage *nested() const { return m_nested.get(); }

    // The text in a locale. Never fails: a missing table or key shows the dotted key.
    QString resolve(const AppLocale &locale) const;

    // In Chinese, a name ending in a Latin letter or digit gets a space before the Chinese
    // text that follows it; everywhere else the name is unchanged.
    static QString nameWithChineseBoundarySpace(const QString &name, const AppLocale &locale);

    // The keyed JSON form stored in the cleanup history: always one object.
    QJsonObject toJson() const;
    // Reads the keyed form back; also a bare JSON string, as a raw text. Absent on any error,
    // which is described in `error` when given.
    static std::optional<LocalizedMessage> fromJson(const QJsonValue &value, DecodingError *error = nullptr);

    // Same case and equal payloads; texts compare by canonical equivalence.
    friend bool operator==(const LocalizedMessage &a, const LocalizedMessage &b);

private:
    LocalizedMessage(Kind kind, const QString &first, const QString &second = QString());

    Kind m_kind = Kind::raw;
    L10nKey m_key = L10nKey::menuTheme; // meaningful for Kind::key only
    QString m_first;
    QString m_second;
    std::shared_ptr<const LocalizedMessage> m_nested;

    friend size_t qHash(const LocalizedMessage &message, size_t seed) noexcept;
};

// Equal messages hash equally: the case index, then the payload in order.
size_t qHash(const LocalizedMessage &message, size_t seed = 0) noexcept;

template<>
struct std::hash<LocalizedMessage>
{
    std::size_t operator()(const LocalizedMessage &message) const noexcept { return qHash(message); }
};
