#include "Services/Leftovers/ApplicationVolumeInventory.h"

#include "Models/JsonCoding.h"
#include "Platform/FileStat.h"
#include "Platform/IsolatedProbe.h"
#include "Services/Leftovers/ApplicationPresenceService.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <array>
#include <chrono>
#include <fcntl.h>

namespace ApplicationVolumeInventory {

namespace {

using Scope = ApplicationPresenceCoverageIssue::Scope;

// The child tells its progress as it reads; one that stands still this long is ended.
constexpr IsolatedProbe::Limits kLimits{std::chrono::milliseconds(2000), std::chrono::milliseconds(120000),
                                        std::size_t(64) * 1024 * 1024};
// Bounds on what one answer may hold: far above any real bundle, low enough to stay small.
constexpr qsizetype kMaximumTexts = 4096;
constexpr qsizetype kMaximumTextLength = 4096;
constexpr std::size_t kMaximumItems = 100000;

constexpr std::array<std::pair<Scope, const char *>, 7> kScopeNames{{{Scope::installedInventory, "installedInventory"},
                                                                     {Scope::spotlight, "spotlight"},
                                                                     {Scope::launchItems, "launchItems"},
                                                                     {Scope::trash, "trash"},
                                                                     {Scope::registeredApplication, "registeredApplication"},
                                                                     {Scope::rootSigning, "rootSigning"},
                                                                     {Scope::nestedComponent, "nestedComponent"}}};
constexpr std::array<std::pair<Item::Source, const char *>, 3> kSourceNames{
    {{Item::Source::applications, "applications"}, {Item::Source::trash, "trash"}, {Item::Source::given, "given"}}};
constexpr std::array<std::pair<Item::State, const char *>, 4> kStateNames{{{Item::State::identified, "identified"},
                                                                          {Item::State::unidentified, "unidentified"},
                                                                          {Item::State::missing, "missing"},
                                                                          {Item::State::link, "link"}}};

template<typename T, std::size_t N>
const char *nameOf(const std::array<std::pair<T, const char *>, N> &names, T value)
{
    for (const auto &[known, name] : names) {
        if (known == value)
            return name;
    }
    return "";
}

template<typename T, std::size_t N>
std::optional<T> valueOf(const std::array<std::pair<T, const char *>, N> &names, const QJsonValue &value)
{
    if (!value.isString())
        return std::nullopt;
    for (const auto &[known, name] : names) {
        if (value.toString() == QLatin1String(name))
            return known;
    }
    return std::nullopt;
}

QJsonObject issueObject(const ApplicationPresenceCoverageIssue &issue)
{
    return QJsonObject{{QStringLiteral("scope"), QLatin1String(nameOf(kScopeNames, issue.scope))},
                       {QStringLiteral("detail"), issue.detail}};
}

bool isText(const QJsonValue &value)
{
    return value.isString() && value.toString().size() <= kMaximumTextLength;
}

std::optional<std::set<QString>> texts(const QJsonValue &value)
{
    if (!value.isArray() || value.toArray().size() > kMaximumTexts)
        return std::nullopt;
    std::set<QString> result;
    for (const QJsonValue &entry : value.toArray()) {
        if (!isText(entry))
            return std::nullopt;
        result.insert(entry.toString());
    }
    return result;
}

std::optional<ApplicationPresenceCoverageIssue> parseIssue(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const std::optional<Scope> scope = valueOf(kScopeNames, object.value(u"scope"));
    if (object.size() != 2 || !scope || !isText(object.value(u"detail")))
        return std::nullopt;
    return ApplicationPresenceCoverageIssue{*scope, object.value(u"detail").toString()};
}

std::optional<ApplicationIdentity> parseIdentity(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    if (object.size() != 6 || !isText(object.value(u"root")) || object.value(u"root").toString().isEmpty())
        return std::nullopt;
    ApplicationIdentity identity;
    identity.rootBundleIdentifier = object.value(u"root").toString();
    const auto bundles = texts(object.value(u"bundles"));
    const auto applications = texts(object.value(u"applications"));
    const auto groups = texts(object.value(u"groups"));
    const auto names = texts(object.value(u"names"));
    const QJsonValue team = object.value(u"team");
    if (!bundles || !applications || !groups || !names || !(team.isNull() || isText(team)))
        return std::nullopt;
    identity.bundleIdentifiers = *bundles;
    identity.applicationIdentifiers = *applications;
    identity.applicationGroups = *groups;
    identity.displayNames = *names;
    if (team.isString())
        identity.teamIdentifier = team.toString();
    return identity;
}

// One "item" line's JSON, or nothing when it is not exactly what the child writes.
std::optional<Item> parseItem(const QByteArray &json, const std::vector<std::string> &places)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    Item item;
    const std::optional<Item::Source> source = valueOf(kSourceNames, object.value(u"source"));
    const std::optional<Item::State> state = valueOf(kStateNames, object.value(u"state"));
    const QJsonValue path = object.value(u"path");
    const QJsonValue contentsMissing = object.value(u"contentsMissing");
    const QJsonValue issues = object.value(u"issues");
    if (object.size() != 6 || !source || !state || !path.isString() || !contentsMissing.isBool() || !issues.isArray()
        || issues.toArray().size() > kMaximumTexts)
        return std::nullopt;
    item.source = *source;
    item.state = *state;
    item.contentsMissing = contentsMissing.toBool();
    // The path is one the request named, or lies below one of its folders.
    if (!IsolatedProbe::fromHex(path.toString().toStdString(), item.path) || item.path.find('\0') != std::string::npos
        || Paths::standardize(item.path) != item.path)
        return std::nullopt;
    bool isPlaceOfRequest = false;
    for (const std::string &place : places)
        isPlaceOfRequest = isPlaceOfRequest || Paths::isEqualOrUnder(item.path, place);
    if (!isPlaceOfRequest)
        return std::nullopt;
    for (const QJsonValue &entry : issues.toArray()) {
        const std::optional<ApplicationPresenceCoverageIssue> issue = parseIssue(entry);
        if (!issue)
            return std::nullopt;
        item.issues.push_back(*issue);
    }
    const QJsonValue identity = object.value(u"identity");
    if (item.state == Item::State::identified) {
        item.identity = parseIdentity(identity);
        if (!item.identity)
            return std::nullopt;
    } else if (!identity.isNull()) {
        return std::nullopt;
    }
    return item;
}

QByteArray itemJson(const Item &item)
{
    QJsonObject object{{QStringLiteral("source"), QLatin1String(nameOf(kSourceNames, item.source))},
                       {QStringLiteral("state"), QLatin1String(nameOf(kStateNames, item.state))},
                       {QStringLiteral("path"), QString::fromStdString(IsolatedProbe::toHex(item.path))},
                       {QStringLiteral("contentsMissing"), item.contentsMissing}};
    QJsonArray issues;
    for (const ApplicationPresenceCoverageIssue &issue : item.issues)
        issues.append(issueObject(issue));
    object.insert(QStringLiteral("issues"), issues);
    if (item.identity) {
        const ApplicationIdentity &identity = *item.identity;
        object.insert(QStringLiteral("identity"),
                      QJsonObject{{QStringLiteral("root"), identity.rootBundleIdentifier},
                                  {QStringLiteral("bundles"), JsonCoding::textArray(identity.bundleIdentifiers)},
                                  {QStringLiteral("applications"), JsonCoding::textArray(identity.applicationIdentifiers)},
                                  {QStringLiteral("groups"), JsonCoding::textArray(identity.applicationGroups)},
                                  {QStringLiteral("names"), JsonCoding::textArray(identity.displayNames)},
                                  {QStringLiteral("team"), identity.teamIdentifier ? QJsonValue(*identity.teamIdentifier)
                                                                                   : QJsonValue(QJsonValue::Null)}});
    } else {
        object.insert(QStringLiteral("identity"), QJsonValue(QJsonValue::Null));
    }
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace

Result run(const Request &request, const CancellationToken &cancellation)
{
    std::vector<std::string> arguments{"inventory", "--home", request.homeDirectory};
    std::vector<std::string> places;
    for (const auto &[flag, paths] : {std::pair{"--applications", &request.applicationRoots}, std::pair{"--trash", &request.trashRoots},
                                      std::pair{"--bundle", &request.bundles}}) {
        for (const std::string &path : *paths) {
            arguments.push_back(flag);
            arguments.push_back(path);
            places.push_back(Paths::standardize(path));
        }
    }
    Result result;
    bool ended = false;
    bool malformed = false;
    const IsolatedProbe::Ending ending = IsolatedProbe::run(
        arguments, kLimits, [&] { return cancellation.isCancelled(); }, [&](std::string_view line) {
            if (ended || malformed) {
                malformed = true;
            } else if (line == "walking") {
            } else if (line.starts_with("item ")) {
                std::optional<Item> item = parseItem(QByteArray(line.data() + 5, qsizetype(line.size() - 5)), places);
                if (!item || result.items.size() >= kMaximumItems)
                    malformed = true;
                else
                    result.items.push_back(std::move(*item));
            } else if (line.starts_with("issue ")) {
                const QJsonDocument document = QJsonDocument::fromJson(QByteArray(line.data() + 6, qsizetype(line.size() - 6)));
                const std::optional<ApplicationPresenceCoverageIssue> issue = parseIssue(document.object());
                if (!document.isObject() || !issue || result.issues.size() >= kMaximumItems)
                    malformed = true;
                else
                    result.issues.push_back(*issue);
            } else if (line == "end") {
                ended = true;
            } else {
                malformed = true;
            }
        });
    result.finished = ending == IsolatedProbe::Ending::finished && ended && !malformed;
    return result;
}

int runInChild(const std::vector<std::string> &arguments, std::FILE *output)
{
    Request request;
    for (std::size_t i = 0; i + 1 < arguments.size(); i += 2) {
        const std::string &flag = arguments[i];
        const std::string &value = arguments[i + 1];
        if (flag == "--home")
            request.homeDirectory = value;
        else if (flag == "--applications")
            request.applicationRoots.push_back(value);
        else if (flag == "--trash")
            request.trashRoots.push_back(value);
        else if (flag == "--bundle")
            request.bundles.push_back(value);
        else
            return 2;
    }
    if (arguments.size() % 2 != 0 || request.homeDirectory.empty())
        return 2;

    ApplicationPresenceService::Options options;
    options.homeDirectory = FileURL::fromPath(request.homeDirectory);
    options.launchItemRoots = std::vector<FileURL>();
    options.includesRunningApplicationIdentities = false;
    const ApplicationPresenceService presence(std::move(options));
    const CancellationToken never;
    bool failed = false;
    const auto write = [&](const char *kind, const QByteArray &json) {
        failed = failed || std::fprintf(output, "%s %s\n", kind, json.constData()) < 0 || std::fflush(output) != 0;
    };
    // A line now and then while a walk or a bundle goes on, so the parent sees it getting on.
    auto lastTold = std::chrono::steady_clock::now();
    const ApplicationPresenceService::ScanStage tell = [&] {
        const auto now = std::chrono::steady_clock::now();
        if (now - lastTold >= std::chrono::milliseconds(200)) {
            lastTold = now;
            failed = failed || std::fputs("walking\n", output) < 0 || std::fflush(output) != 0;
        }
    };
    const auto examine = [&](const std::string &path, Item::Source source) {
        Item item;
        item.source = source;
        item.path = Paths::standardize(path);
        const std::optional<FileStat> stat = FileStatReader::statPath(item.path);
        if (!stat) {
            item.state = Item::State::missing;
        } else if (stat->isSymbolicLink()) {
            item.state = Item::State::link;
        } else {
            const FileURL url = FileURL::fromPath(item.path);
            auto [identity, issues] = presence.installedApplicationIdentity(url, std::nullopt, tell);
            item.issues = std::move(issues);
            item.identity = std::move(identity);
            item.state = item.identity ? Item::State::identified : Item::State::unidentified;
            if (!item.identity)
                item.contentsMissing = !FileStatReader::statPath(Paths::join(item.path, "Contents"));
        }
        write("item", itemJson(item));
    };
    ApplicationPresenceIndex walks;
    for (const auto &[roots, source] : {std::pair{&request.applicationRoots, Item::Source::applications},
                                        std::pair{&request.trashRoots, Item::Source::trash}}) {
        for (const std::string &root : *roots) {
            const FileURL url = FileURL::fromPath(root);
            // A folder that is not there holds nothing (the parent looked at none of them).
            if (source == Item::Source::applications && !presence.itemExists(url))
                continue;
            for (const FileURL &bundle : presence.applicationBundleURLs(url, never, walks, tell, source == Item::Source::trash))
                examine(bundle.path(), source);
        }
    }
    for (const std::string &bundle : request.bundles)
        examine(bundle, Item::Source::given);
    for (const ApplicationPresenceCoverageIssue &issue : walks.coverageIssues)
        write("issue", QJsonDocument(issueObject(issue)).toJson(QJsonDocument::Compact));
    failed = failed || std::fputs("end\n", output) < 0 || std::fflush(output) != 0;
    return failed ? 1 : 0;
}

} // namespace ApplicationVolumeInventory
