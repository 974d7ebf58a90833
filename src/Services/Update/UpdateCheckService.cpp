/*
 * Decides whether a newer release exists and what to offer for it. A check hands the feed URL to
 * the injected fetch function; the body that comes back is decoded into a Manifest, its version is
 * compared with the current one, and the asset for this machine's processor fills in the download
 * details. The functions in between return an absent value on failure, and the check turns that
 * into the outcome `unavailable`. The service holds only its inputs, so a copy of it can finish
 * the work alone.
 */
#include "Services/Update/UpdateCheckService.h"

#include "Services/Update/UpdateFeedFetcher.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <sys/utsname.h>

#ifndef PURLEX_UPDATE_SERVER
// Must expand to a string literal without a final slash: the functions below join it to path
// literals that begin with "/".
#define PURLEX_UPDATE_SERVER ""
#endif

namespace {

// A URL as the feed may give one: non-empty text that parses strictly.
std::optional<QUrl> parseURL(const QString &text)
{
    if (text.isEmpty())
        return std::nullopt;
    // Strict mode refuses malformed text instead of repairing it. A relative text such as "a/b"
    // still counts as valid, so a caller that needs a web address must also ask isHttps.
    QUrl url(text, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    return url;
}

bool isHttps(const QUrl &url)
{
    return url.scheme() == u"https" && !url.host().isEmpty();
}

// Absent or null is "not given"; any other type is a decoding failure.
enum class Presence { absent, present, wrongType };

// Writes `out` only when the value is present, so an absent or wrongly typed field leaves it as
// the caller set it.
Presence optionalString(const QJsonObject &object, const QString &key, std::optional<QString> &out)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return Presence::absent;
    if (!value.isString())
        return Presence::wrongType;
    out = value.toString();
    return Presence::present;
}

// Whole numbers only: 1.5 or a number beyond the 64-bit range fails instead of being cut.
std::optional<qint64> exactInteger(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    // toInteger returns its argument when the number is not a whole 64-bit one. Two different
    // defaults expose that: 1.5 gives 0 and 1, which differ, while a real 0 gives 0 both times.
    const qint64 a = value.toInteger(0);
    const qint64 b = value.toInteger(1);
    if (a != b)
        return std::nullopt;
    return a;
}

std::optional<UpdateCheckService::Asset> decodeAsset(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const QJsonValue url = object.value(u"url"_qs);
    if (!url.isString())
        return std::nullopt;
    UpdateCheckService::Asset asset;
    const auto parsed = parseURL(url.toString());
    if (!parsed)
        return std::nullopt;
    asset.url = *parsed;
    if (optionalString(object, u"sha256"_qs, asset.sha256) == Presence::wrongType)
        return std::nullopt;
    const QJsonValue size = object.value(u"size"_qs);
    if (!size.isUndefined() && !size.isNull()) {
        asset.size = exactInteger(size);
        if (!asset.size)
            return std::nullopt;
    }
    return asset;
}

} // namespace

std::optional<UpdateCheckService::Manifest> UpdateCheckService::Manifest::decode(const QByteArray &json)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject root = document.object();
    const QJsonValue version = root.value(u"version"_qs);
    if (!version.isString())
        return std::nullopt;
    Manifest manifest;
    // Only the JSON type is checked here; whether the text is a usable release number is settled
    // in evaluate.
    manifest.version = version.toString();
    const QJsonValue assets = root.value(u"assets"_qs);
    // Missing assets are no failure: evaluate can still offer the release through its page,
    // without a download.
    if (!assets.isUndefined() && !assets.isNull()) {
        if (!assets.isObject())
            return std::nullopt;
        std::map<QString, Asset> decoded;
        const QJsonObject object = assets.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            auto asset = decodeAsset(it.value());
            if (!asset)
                return std::nullopt;
            decoded.emplace(it.key(), std::move(*asset));
        }
        manifest.assets = std::move(decoded);
    }
    return manifest;
}

UpdateCheckService::UpdateCheckService(QString currentVersion, std::optional<QUrl> feedURL,
                                       HostArchitecture architecture, Fetch fetch)
    : m_currentVersion(std::move(currentVersion))
    , m_feedURL(std::move(feedURL))
    , m_architecture(architecture)
    , m_fetch(std::move(fetch))
{
}

UpdateCheckService UpdateCheckService::live(const QString &currentVersion, const QSettings &defaults)
{
    return UpdateCheckService(currentVersion, resolveFeedURL(defaults), currentArchitecture(),
                              [](const QUrl &url, FetchDone done) {
                                  UpdateFeedFetcher::fetch(url, UpdateFeedFetcher::Limits{}, std::move(done));
                              });
}

std::optional<QUrl> UpdateCheckService::resolveFeedURL(const QSettings &defaults)
{
    const QVariant stored = defaults.value(feedURLSettingsKey());
    // A stored value of another type is not converted but passed over for the built-in feed, as is
    // text that does not parse. The scheme is not looked at here: a stored http address is
    // returned, and the fetcher used by live then refuses it, so the check ends as unavailable.
    if (stored.typeId() == QMetaType::QString) {
        const QString trimmed = stored.toString().trimmed();
        if (auto url = parseURL(trimmed))
            return url;
    }
    return builtInFeedURL();
}

std::optional<QUrl> UpdateCheckService::builtInFeedURL()
{
    const auto server = parseURL(QStringLiteral(PURLEX_UPDATE_SERVER));
    if (!server || !isHttps(*server))
        return std::nullopt;
    return parseURL(QStringLiteral(PURLEX_UPDATE_SERVER "/updates/appcast.json"));
}

std::optional<QUrl> UpdateCheckService::releasePageURL(const QString &version)
{
    const auto server = parseURL(QStringLiteral(PURLEX_UPDATE_SERVER));
    if (!server || !isHttps(*server))
        return std::nullopt;
    // evaluate passes the output of display(), which holds only digits and dots, so the text needs
    // no escaping in the fragment; a feed version "v1.04" leads to "#release-v1.4".
    return parseURL(QStringLiteral(PURLEX_UPDATE_SERVER "/changelog/#release-v") + version);
}

QString UpdateCheckService::rawValue(HostArchitecture architecture)
{
    return architecture == HostArchitecture::arm64 ? QStringLiteral("arm64") : QStringLiteral("x86_64");
}

UpdateCheckService::HostArchitecture UpdateCheckService::architectureForMachine(const QString &machine)
{
    if (machine == u"aarch64" || machine == u"arm64" || machine == u"aarch64_be")
        return HostArchitecture::arm64;
    return HostArchitecture::x86_64;
}

UpdateCheckService::HostArchitecture UpdateCheckService::currentArchitecture()
{
    struct utsname name{};
    // A failed uname is not reported; the machine then counts as x86_64.
    if (uname(&name) != 0)
        return HostArchitecture::x86_64;
    return architectureForMachine(QString::fromLatin1(name.machine));
}

void UpdateCheckService::check(std::function<void(Outcome)> done) const
{
    // On this path `done` runs before check returns, while with a feed it runs when the fetch
    // function delivers, so callers must be ready for both.
    if (!m_feedURL || !m_fetch) {
        done(Outcome::unavailable());
        return;
    }
    // The service may be gone when the body arrives: the callback keeps its own copy.
    m_fetch(*m_feedURL, [self = *this, done = std::move(done)](std::optional<QByteArray> body) {
        done(body ? self.evaluate(*body) : Outcome::unavailable());
    });
}

UpdateCheckService::Outcome UpdateCheckService::evaluate(const QByteArray &body) const
{
    const auto manifest = Manifest::decode(body);
    if (!manifest)
        return Outcome::unavailable();
    const auto remote = ReleaseVersion::parse(manifest->version);
    const auto current = ReleaseVersion::parse(m_currentVersion);
    if (!remote || !current)
        return Outcome::unavailable();
    // An equal or older feed version counts as up to date: with 1.9.3 running, a feed of 1.9 is no
    // update, while 1.10 is one.
    if (remote->compare(*current) != ReleaseVersion::Ordering::descending)
        return Outcome::upToDate();
    const QString display = remote->display();
    const auto pageURL = releasePageURL(display);
    // pageURL is a required field of Release and the fallback when there is no download, so a
    // newer version without a page cannot be offered.
    if (!pageURL)
        return Outcome::unavailable();
    // Filled by position: the values must follow the order of the fields in Release.
    Release release{display, std::nullopt, *pageURL, std::nullopt, std::nullopt};
    if (manifest->assets) {
        const auto it = manifest->assets->find(rawValue(m_architecture));
        if (it != manifest->assets->end()) {
            // Only a secure download is offered; otherwise the release page stands in for it.
            if (isHttps(it->second.url))
                release.downloadURL = it->second.url;
            // Checksum and size are copied as the feed gives them, even when downloadURL stays
            // absent, so their presence does not mean there is a download.
            release.artifactSHA256 = it->second.sha256;
            release.artifactSize = it->second.size;
        }
    }
    return Outcome::available(std::move(release));
}
