#pragma once

#include "Services/Update/ReleaseVersion.h"

#include <QByteArray>
#include <QSettings>
#include <QString>
#include <QUrl>

#include <functional>
#include <map>
#include <optional>

// One update check: fetches the feed, decodes it, compares versions. A value made for one check;
// nothing is remembered between checks.
class UpdateCheckService
{
public:
    enum class HostArchitecture { arm64, x86_64 };

    struct Asset
    {
        QUrl url;
        std::optional<QString> sha256;
        std::optional<qint64> size;
        friend bool operator==(const Asset &, const Asset &) = default;
    };

    struct Manifest
    {
        QString version;
        std::optional<std::map<QString, Asset>> assets;

        // Strict: a wrongly typed field anywhere, or an asset without a usable "url", fails the
        // whole document. Unknown keys are ignored.
        static std::optional<Manifest> decode(const QByteArray &json);
    };

    struct Release
    {
        QString version;
        std::optional<QUrl> downloadURL;
        QUrl pageURL;
        std::optional<QString> artifactSHA256;
        std::optional<qint64> artifactSize;
        friend bool operator==(const Release &, const Release &) = default;
    };

    struct Outcome
    {
        enum class Kind { available, upToDate, unavailable };
        Kind kind = Kind::unavailable;
        std::optional<Release> release; // only with `available`

        static Outcome available(Release release) { return {Kind::available, std::move(release)}; }
        static Outcome upToDate() { return {Kind::upToDate, std::nullopt}; }
        static Outcome unavailable() { return {Kind::unavailable, std::nullopt}; }
        friend bool operator==(const Outcome &, const Outcome &) = default;
    };

    // Hands the body to `done`, or nothing on any failure. `done` is called exactly once, later
    // on the calling thread's event loop.
    using FetchDone = std::function<void(std::optional<QByteArray>)>;
    using Fetch = std::function<void(const QUrl &, FetchDone)>;

    UpdateCheckService(QString currentVersion, std::optional<QUrl> feedURL, HostArchitecture architecture, Fetch fetch);

    // The feed from the settings or the built-in one, this machine's processor, the network.
    static UpdateCheckService live(const QString &currentVersion, const QSettings &defaults);

    // "Purlex.updateFeedURL" when it holds a URL, else the built-in feed.
    static std::optional<QUrl> resolveFeedURL(const QSettings &defaults);
    static QString feedURLSettingsKey() { return QStringLiteral("Purlex.updateFeedURL"); }
    // The feed on the update server named at build time; absent when none was configured.
    static std::optional<QUrl> builtInFeedURL();
    // The release-notes page of a version on the update server.
    static std::optional<QUrl> releasePageURL(const QString &version);

    static QString rawValue(HostArchitecture architecture);
    // From uname's machine name: "aarch64" and "arm64" are arm64, everything else x86_64.
    static HostArchitecture architectureForMachine(const QString &machine);
    static HostArchitecture currentArchitecture();

    // Never fails: every failure ends as `unavailable`. `done` runs on the calling thread.
    void check(std::function<void(Outcome)> done) const;

    // The outcome for a fetched body (decoding and comparing only).
    Outcome evaluate(const QByteArray &body) const;

    const QString &currentVersion() const { return m_currentVersion; }
    const std::optional<QUrl> &feedURL() const { return m_feedURL; }
    HostArchitecture architecture() const { return m_architecture; }

private:
    QString m_currentVersion;
    std::optional<QUrl> m_feedURL;
    HostArchitecture m_architecture;
    Fetch m_fetch;
};
