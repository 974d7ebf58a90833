/*
 * Turns a request and its answer into lines of text and back, so that both processes go by one set
 * of names and rules. The asking side sends requestText() and feeds the returned lines to an
 * AnswerReader; the helper side parses the request and answers with itemLine() and issueLine().
 * Parsing is strict: a JSON object must have exactly the known keys with the expected types, and
 * one bad field discards the whole line. AnswerReader keeps the state between lines, so they must
 * reach it in order and without their line ends.
 */
#include "Services/Leftovers/ApplicationVolumeInventoryAnswer.h"

#include "Models/FileURL.h"
#include "Models/JsonCoding.h"
#include "Platform/IsolatedProbe.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <array>
#include <charconv>

namespace ApplicationVolumeInventory {

namespace {

using Scope = ApplicationPresenceCoverageIssue::Scope;

// This table and the two below serve both directions: nameOf() writes from them and valueOf()
// reads from them. A new enum value needs a row here and a larger array size, or its lines will
// not be read back.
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
    // No row of the three tables has an empty name, so a value without a row is refused by
    // valueOf() on the reading side rather than taken for another value.
    return "";
}

template<typename T, std::size_t N>
std::optional<T> valueOf(const std::array<std::pair<T, const char *>, N> &names, const QJsonValue &value)
{
    // A key that is absent from its object arrives here as an undefined value, which is no string,
    // so absent and mistyped fields are refused alike.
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

// An empty array gives an empty set, but a single entry that is not a string voids the whole
// array. Duplicates collapse and the order is lost: "b", "a", "b" becomes the set of "a" and "b".
std::optional<std::set<QString>> texts(const QJsonValue &value)
{
    if (!value.isArray())
        return std::nullopt;
    std::set<QString> result;
    for (const QJsonValue &entry : value.toArray()) {
        if (!entry.isString())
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
    // The exact count together with the check of both keys by name lets neither an unknown nor a
    // missing key through.
    if (object.size() != 2 || !scope || !object.value(u"detail").isString())
        return std::nullopt;
    return ApplicationPresenceCoverageIssue{*scope, object.value(u"detail").toString()};
}

// Needs a non-empty root, four arrays of strings and a team, six keys in all. The team may be
// null, which leaves teamIdentifier unset, but its key must be there: an absent key reads as
// undefined, which is neither null nor a string.
std::optional<ApplicationIdentity> parseIdentity(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    if (object.size() != 6 || !object.value(u"root").isString() || object.value(u"root").toString().isEmpty())
        return std::nullopt;
    ApplicationIdentity identity;
    identity.rootBundleIdentifier = object.value(u"root").toString();
    const auto bundles = texts(object.value(u"bundles"));
    const auto applications = texts(object.value(u"applications"));
    const auto groups = texts(object.value(u"groups"));
    const auto names = texts(object.value(u"names"));
    const QJsonValue team = object.value(u"team");
    if (!bundles || !applications || !groups || !names || !(team.isNull() || team.isString()))
        return std::nullopt;
    identity.bundleIdentifiers = *bundles;
    identity.applicationIdentifiers = *applications;
    identity.applicationGroups = *groups;
    identity.displayNames = *names;
    if (team.isString())
        identity.teamIdentifier = team.toString();
    return identity;
}

// The text is copied into a QByteArray for the parser. Anything left over after the object counts
// as a parse error, and a top-level array is refused too.
std::optional<QJsonObject> jsonObject(std::string_view text)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray(text.data(), qsizetype(text.size())), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

// One "item" line's JSON, or nothing when it is not exactly what the child writes.
std::optional<Item> parseItem(std::string_view json, const std::vector<std::string> &places)
{
    const std::optional<QJsonObject> parsed = jsonObject(json);
    if (!parsed)
        return std::nullopt;
    const QJsonObject &object = *parsed;
    Item item;
    const std::optional<Item::Source> source = valueOf(kSourceNames, object.value(u"source"));
    const std::optional<Item::State> state = valueOf(kStateNames, object.value(u"state"));
    const QJsonValue path = object.value(u"path");
    const QJsonValue contentsMissing = object.value(u"contentsMissing");
    const QJsonValue issues = object.value(u"issues");
    // All six keys are accounted for: five are checked here, and the sixth, the identity, is
    // checked further down because what it may hold depends on the state.
    if (object.size() != 6 || !source || !state || !path.isString() || !contentsMissing.isBool() || !issues.isArray())
        return std::nullopt;
    item.source = *source;
    item.state = *state;
    item.contentsMissing = contentsMissing.toBool();
    // The path is one the request named, or lies below one of its folders.
    if (!IsolatedProbe::fromHex(path.toString().toStdString(), item.path) || item.path.find('\0') != std::string::npos
        || Paths::standardize(item.path) != item.path)
        return std::nullopt;
    // Here the path holds no NUL, at which a C call would cut it short, and is in standard form.
    // The places went through the same Paths::standardize(), so both sides are compared in one
    // form.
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
    // State and identity must agree: an identified bundle needs a full identity, and the other
    // three states need an explicit null.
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

// Compact JSON escapes line breaks inside strings and adds none of its own, so the result is a
// single line. It has no line end; whoever writes it out must add one.
std::string line(const char *kind, const QJsonObject &object)
{
    return std::string(kind) + ' ' + QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

// requestText() and parseRequest() both pick these by index, so changing the order changes nothing
// between them, but the uses of each index must keep their meaning.
constexpr std::array<const char *, 4> kRequestKinds{"home", "applications", "trash", "bundle"};

} // namespace

// The home directory goes first, as parseRequest() demands. The volume is not written, so it is
// empty in the request the helper parses. One application root and two bundles give five lines:
// home, applications, bundle, bundle, end.
std::string requestText(const Request &request)
{
    std::string text;
    const auto add = [&](const char *kind, const std::string &path) {
        text += kind;
        text += ' ';
        text += IsolatedProbe::toHex(path);
        text += '\n';
    };
    add(kRequestKinds[0], request.homeDirectory);
    for (const std::string &path : request.applicationRoots)
        add(kRequestKinds[1], path);
    for (const std::string &path : request.trashRoots)
        add(kRequestKinds[2], path);
    for (const std::string &path : request.bundles)
        add(kRequestKinds[3], path);
    return text + "end\n";
}

std::optional<Request> parseRequest(std::string_view text)
{
    Request request;
    bool hasHome = false;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        // A last line without its line end means the text was cut off, so even a bare "end" is
        // refused then.
        if (end == std::string_view::npos)
            return std::nullopt;
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end + 1);
        // Tested before the split at the space, since "end" has none. It must be the very last
        // line and come after a home directory that is not empty.
        if (line == "end")
            return text.empty() && hasHome && !request.homeDirectory.empty() ? std::optional(request) : std::nullopt;
        const std::size_t space = line.find(' ');
        std::string path;
        if (space == std::string_view::npos || !IsolatedProbe::fromHex(line.substr(space + 1), path))
            return std::nullopt;
        const std::string_view kind = line.substr(0, space);
        // One comparison keeps two rules. Before the home line, any other kind gives false ==
        // false and is refused; after it, a second home line gives true == true and is refused. So
        // home comes exactly once, and first.
        if (hasHome == (kind == kRequestKinds[0]))
            return std::nullopt;
        if (kind == kRequestKinds[0]) {
            request.homeDirectory = std::move(path);
            hasHome = true;
        } else if (kind == kRequestKinds[1]) {
            request.applicationRoots.push_back(std::move(path));
        } else if (kind == kRequestKinds[2]) {
            request.trashRoots.push_back(std::move(path));
        } else if (kind == kRequestKinds[3]) {
            request.bundles.push_back(std::move(path));
        } else {
            return std::nullopt;
        }
    }
    // The text ran out before "end", which includes an empty text.
    return std::nullopt;
}

// Writes the six keys parseItem() counts. The path goes in hexadecimal because file names are
// bytes that need not be valid UTF-8, and a QString would alter those.
std::string itemLine(const Item &item)
{
    QJsonObject object{{QStringLiteral("source"), QLatin1String(nameOf(kSourceNames, item.source))},
                       {QStringLiteral("state"), QLatin1String(nameOf(kStateNames, item.state))},
                       {QStringLiteral("path"), QString::fromStdString(IsolatedProbe::toHex(item.path))},
                       {QStringLiteral("contentsMissing"), item.contentsMissing}};
    QJsonArray issues;
    for (const ApplicationPresenceCoverageIssue &issue : item.issues)
        issues.append(issueObject(issue));
    object.insert(QStringLiteral("issues"), issues);
    // Written by whether an identity is present, not by the state. The item must have one exactly
    // when its state is identified, or the reading side refuses the line.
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
    return line("item", object);
}

std::string issueLine(const ApplicationPresenceCoverageIssue &issue)
{
    return line("issue", issueObject(issue));
}

// The home directory is left out of the places: an item that lies only under it is not accepted.
AnswerReader::AnswerReader(const Request &request)
{
    for (const std::vector<std::string> *paths : {&request.applicationRoots, &request.trashRoots, &request.bundles}) {
        for (const std::string &path : *paths)
            m_places.push_back(Paths::standardize(path));
    }
}

// A line that fails adds nothing to the result, but items and issues from earlier lines stay in
// it. So isMalformed() and hasEnded() must be asked before the result is taken as complete.
void AnswerReader::read(std::string_view line)
{
    if (m_malformed)
        return;
    // Checked ahead of the line forms, so that a second "end" is malformed as well.
    if (m_ended) {
        m_malformed = true;
    } else if (line.starts_with("walking ")) {
        const std::string_view digits = line.substr(8);
        uint64_t entries = 0;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), entries);
        // The whole rest of the line must be one number that fits 64 bits: "12x" stops early and
        // an overlong number reports an error. The count may stay the same but not fall, so after
        // 40 a further 40 passes and 12 does not.
        if (error != std::errc() || end != digits.data() + digits.size() || digits.empty() || digits.front() == '+'
            || entries < m_progress)
            m_malformed = true;
        else
            m_progress = entries;
    } else if (line.starts_with("item ")) {
        std::optional<Item> item = parseItem(line.substr(5), m_places);
        if (!item)
            m_malformed = true;
        else
            m_result.items.push_back(std::move(*item));
    } else if (line.starts_with("issue ")) {
        const std::optional<QJsonObject> object = jsonObject(line.substr(6));
        const std::optional<ApplicationPresenceCoverageIssue> issue = object ? parseIssue(*object) : std::nullopt;
        if (!issue)
            m_malformed = true;
        else
            m_result.issues.push_back(*issue);
    } else if (line == "end") {
        m_ended = true;
    } else {
        m_malformed = true;
    }
}

} // namespace ApplicationVolumeInventory
