/*
 * Gathers sightings of applications into one record per root identifier and answers whether a key
 * or name belongs to an application whose data must be kept. Each merge updates the records, the
 * owner maps and the set of active owners together, while the mark methods note what could not be
 * established. The queries read that shared state, so they reflect only what was merged or marked
 * before them. Owner maps are keyed by the canonical forms of ApplicationIdentity, and the owner
 * lookups bring their argument to the same form. Namespace keys carry a "bundle:", "script:" or
 * "name:" prefix that selects the map to search.
 */
#include "Models/ApplicationPresence.h"

#include <QDateTime>
#include <QStringList>

#include <algorithm>
#include <array>

namespace {

struct StatusRow
{
    ApplicationPresenceStatus status;
    const char16_t *raw;
    int rank;
    bool protects;
};

// The rows must follow the numeric order of the enum, because row() uses the status as an index. A
// lower rank wins when sightings are merged. The protecting statuses hold ranks 1 to 4 and the
// others 5 and 6, so a merge can turn an unprotected record into a protected one but not the
// reverse; keep that split when adding a status.
constexpr std::array<StatusRow, 6> kStatuses{{
    {ApplicationPresenceStatus::installed, u"installed", 1, true},
    {ApplicationPresenceStatus::running, u"running", 2, true},
    {ApplicationPresenceStatus::trashed, u"trashed", 3, true},
    {ApplicationPresenceStatus::backupCopy, u"backupCopy", 5, false},
    {ApplicationPresenceStatus::absent, u"absent", 6, false},
    {ApplicationPresenceStatus::unknown, u"unknown", 4, true},
}};

const StatusRow &row(ApplicationPresenceStatus status)
{
    return kStatuses[static_cast<std::size_t>(status)];
}

// Indexed by the numeric value of the kind, and fromRawValue casts the index back, so the order
// must match the enum.
constexpr std::array<const char16_t *, 8> kKindRaw{u"standardInstall", u"mountedVolume", u"running",        u"trashed",
                                                   u"applicationData", u"buildDirectory", u"customApproved", u"unknown"};

// Last components that mark a companion of an application; isLifecycleSibling compares them
// exactly, so they must be lower-case.
constexpr std::array<std::u16string_view, 6> kLifecycleComponentNames{u"installer", u"uninstaller", u"updater",
                                                                      u"shipit",    u"helper",      u"settings"};

const QString kBundlePrefix = QStringLiteral("bundle:");
const QString kScriptPrefix = QStringLiteral("script:");
const QString kNamePrefix = QStringLiteral("name:");

std::set<QString> lookup(const ApplicationPresenceIndex::OwnerMap &map, const QString &key)
{
    // Uses find rather than the subscript operator, which would need a mutable map and would add
    // an empty entry for each unknown key.
    const auto found = map.find(key);
    return found == map.end() ? std::set<QString>() : found->second;
}

bool intersects(const std::set<QString> &owners, const std::set<QString> &active)
{
    return std::any_of(owners.begin(), owners.end(), [&](const QString &owner) { return active.count(owner) > 0; });
}

// Equal, inside (`value` under `key`) or a parent namespace of it.
bool isSameOrNested(const QString &value, const QString &key)
{
    if (value == key)
        return true;
    // The dot check stops a match in the middle of a component: "com.example.app.helper" lies
    // under "com.example.app", but "com.example.apple" does not.
    if (value.size() > key.size() && value.startsWith(key) && value[key.size()] == u'.')
        return true;
    return key.size() > value.size() && key.startsWith(value) && key[value.size()] == u'.';
}

} // namespace

int ApplicationPresenceStatusInfo::rank(ApplicationPresenceStatus status)
{
    return row(status).rank;
}

bool ApplicationPresenceStatusInfo::protectsData(ApplicationPresenceStatus status)
{
    return row(status).protects;
}

QString ApplicationPresenceStatusInfo::rawValue(ApplicationPresenceStatus status)
{
    return QString::fromUtf16(row(status).raw);
}

std::optional<ApplicationPresenceStatus> ApplicationPresenceStatusInfo::fromRawValue(const QString &raw)
{
    for (const StatusRow &candidate : kStatuses) {
        // The comparison is case-sensitive, so "Installed" gives no status.
        if (raw == QStringView(candidate.raw))
            return candidate.status;
    }
    return std::nullopt;
}

QString ApplicationLocationKindInfo::rawValue(ApplicationLocationKind kind)
{
    return QString::fromUtf16(kKindRaw[static_cast<std::size_t>(kind)]);
}

std::optional<ApplicationLocationKind> ApplicationLocationKindInfo::fromRawValue(const QString &raw)
{
    for (std::size_t i = 0; i < kKindRaw.size(); ++i) {
        if (raw == QStringView(kKindRaw[i]))
            return static_cast<ApplicationLocationKind>(i);
    }
    return std::nullopt;
}

double systemApplicationNow()
{
    // Seconds between 1970-01-01 and 2001-01-01, UTC.
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0 - 978307200.0;
}

// The root is compared and stored as it comes, so it must already be normalised: isActive and
// isUnresolved normalise what they are asked for and would miss any other spelling.
void ApplicationPresenceIndex::merge(const ApplicationIdentity &identity, ApplicationPresenceStatus status,
                                     const std::optional<ApplicationPresencePath> &path, const ApplicationClock &now)
{
    const QString &root = identity.rootBundleIdentifier;
    if (root.isEmpty())
        return;
    mergeOwnerMaps(identity);
    // Owners are only added here. This agrees with the record's status, which cannot fall from a
    // protecting rank to an unprotected one.
    if (ApplicationPresenceStatusInfo::protectsData(status))
        activeOwnerIdentifiers.insert(root);
    // Without a path the clock is read once, so a new record gets equal first and last times. An
    // empty clock function falls back to the system time; with a path, its own times are used and
    // the clock is not called.
    const double stamp = path ? 0.0 : (now ? now() : systemApplicationNow());
    const double first = path ? path->firstSeenAt : stamp;
    const double last = path ? path->lastSeenAt : stamp;

    const auto existing = std::find_if(records.begin(), records.end(),
                                       [&](const ApplicationPresenceRecord &record) { return record.id() == root; });
    if (existing == records.end()) {
        ApplicationPresenceRecord record;
        record.identity = identity;
        if (path)
            record.paths.push_back(*path);
        record.status = status;
        record.firstSeenAt = first;
        record.lastSeenAt = last;
        records.push_back(std::move(record));
        return;
    }
    ApplicationIdentity &held = existing->identity;
    held.bundleIdentifiers.insert(identity.bundleIdentifiers.begin(), identity.bundleIdentifiers.end());
    held.applicationIdentifiers.insert(identity.applicationIdentifiers.begin(), identity.applicationIdentifiers.end());
    held.applicationGroups.insert(identity.applicationGroups.begin(), identity.applicationGroups.end());
    held.displayNames.insert(identity.displayNames.begin(), identity.displayNames.end());
    // The first team seen is kept; a later, different one is ignored.
    if (!held.teamIdentifier)
        held.teamIdentifier = identity.teamIdentifier;
    // A trashed copy (3) followed by an installed one (1) makes the record installed; a backup
    // copy (5) seen afterwards changes nothing. On equal ranks the status stays.
    if (ApplicationPresenceStatusInfo::rank(status) < ApplicationPresenceStatusInfo::rank(existing->status))
        existing->status = status;
    if (path) {
        // Places are compared by standardised path, so two spellings of one location are listed
        // once. The entry already listed keeps its own times; a repeat sighting only widens the
        // times of the record below.
        const std::string standardized = path->url.standardized().path();
        const bool listed = std::any_of(existing->paths.begin(), existing->paths.end(), [&](const ApplicationPresencePath &place) {
            return place.url.standardized().path() == standardized;
        });
        if (!listed)
            existing->paths.push_back(*path);
    }
    // The span only grows, so sightings may be merged in any order with the same result.
    existing->firstSeenAt = std::min(existing->firstSeenAt, first);
    existing->lastSeenAt = std::max(existing->lastSeenAt, last);
}

void ApplicationPresenceIndex::mergeOwnerMaps(const ApplicationIdentity &identity)
{
    const QString &root = identity.rootBundleIdentifier;
    if (root.isEmpty())
        return;
    // A declared bundle identifier is entered in two maps, since script keys may name it as well.
    // Application identifiers and groups go into the script map alone, so owners() does not find
    // them. The root becomes a key only if the identity also declares it.
    for (const QString &identifier : identity.bundleIdentifiers) {
        const QString normalized = ApplicationIdentity::normalizedBundleIdentifier(identifier);
        ownersByBundleIdentifier[normalized].insert(root);
        ownersByApplicationScriptNamespace[ApplicationIdentity::canonicalScriptNamespace(normalized)].insert(root);
    }
    for (const QString &identifier : identity.applicationIdentifiers)
        ownersByApplicationScriptNamespace[ApplicationIdentity::canonicalScriptNamespace(identifier)].insert(root);
    // The canonical form drops the team prefix: "ab12cd34ef.group.com.example" is stored under
    // "group.com.example".
    for (const QString &group : identity.applicationGroups)
        ownersByApplicationScriptNamespace[ApplicationIdentity::canonicalScriptNamespace(group)].insert(root);
    for (const QString &name : identity.displayNames)
        ownersByDisplayName[ApplicationIdentity::canonicalDisplayName(name)].insert(root);
}

void ApplicationPresenceIndex::markCoverageIssue(const ApplicationPresenceCoverageIssue &issue)
{
    // The list is searched before each insertion, so an issue reported repeatedly appears once and
    // the order of first reports is kept.
    if (std::find(coverageIssues.begin(), coverageIssues.end(), issue) == coverageIssues.end())
        coverageIssues.push_back(issue);
}

void ApplicationPresenceIndex::markIncomplete(const QString &detail)
{
    isComplete = false;
    markCoverageIssue({Scope::installedInventory, detail});
}

void ApplicationPresenceIndex::markUnresolved(const QString &bundleIdentifier, const QString &owner)
{
    const QString identifier = ApplicationIdentity::normalizedBundleIdentifier(bundleIdentifier);
    const QString normalizedOwner = ApplicationIdentity::normalizedBundleIdentifier(owner);
    if (!identifier.isEmpty())
        unresolvedBundleIdentifiers.insert(identifier);
    if (!normalizedOwner.isEmpty())
        unresolvedOwners.insert(normalizedOwner);
    // The issue is recorded even when both identifiers are blank and nothing went into the sets,
    // so hasCoverageIssue still reports the gap. Its detail is the normalised identifier, so
    // spellings that differ only in case share one issue.
    markCoverageIssue({Scope::registeredApplication, identifier});
}

void ApplicationPresenceIndex::protectNames(const std::set<QString> &names)
{
    // Stored in canonical form, because protectedDisplayNames merges them with names in that form.
    for (const QString &name : names)
        additionalProtectedNames.insert(ApplicationIdentity::canonicalDisplayName(name));
}

std::set<QString> ApplicationPresenceIndex::owners(const QString &bundleIdentifier) const
{
    return lookup(ownersByBundleIdentifier, ApplicationIdentity::normalizedBundleIdentifier(bundleIdentifier));
}

std::set<QString> ApplicationPresenceIndex::ownersForApplicationScriptNamespace(const QString &value) const
{
    return lookup(ownersByApplicationScriptNamespace, ApplicationIdentity::canonicalScriptNamespace(value));
}

std::set<QString> ApplicationPresenceIndex::ownersForDisplayName(const QString &value) const
{
    return lookup(ownersByDisplayName, ApplicationIdentity::canonicalDisplayName(value));
}

bool ApplicationPresenceIndex::isActive(const QString &owner) const
{
    return activeOwnerIdentifiers.count(ApplicationIdentity::normalizedBundleIdentifier(owner)) > 0;
}

bool ApplicationPresenceIndex::isUnresolved(const QString &owner) const
{
    return unresolvedOwners.count(ApplicationIdentity::normalizedBundleIdentifier(owner)) > 0;
}

bool ApplicationPresenceIndex::hasCoverageIssue(Scope scope) const
{
    return std::any_of(coverageIssues.begin(), coverageIssues.end(),
                       [scope](const ApplicationPresenceCoverageIssue &issue) { return issue.scope == scope; });
}

// Looks for exact matches only; parent and nested namespaces are not considered, unlike in
// hasProtectedNamespace. One matching key is enough, and a key without a known prefix is passed
// over.
bool ApplicationPresenceIndex::hasUnresolvedNamespace(const std::set<QString> &keys) const
{
    const auto anyUnresolved = [this](const std::set<QString> &owners) {
        return std::any_of(owners.begin(), owners.end(), [this](const QString &owner) { return isUnresolved(owner); });
    };
    for (const QString &key : keys) {
        if (key.startsWith(kBundlePrefix)) {
            const QString value = key.mid(kBundlePrefix.size());
            // The value may itself be unresolved, may be an unresolved owner, or may be declared
            // by an application whose owner is unresolved. The first two tests use the text after
            // the prefix as it stands, so such keys must arrive normalised.
            if (unresolvedBundleIdentifiers.count(value) || unresolvedOwners.count(value) || anyUnresolved(owners(value)))
                return true;
        } else if (key.startsWith(kScriptPrefix)) {
            const QString value = key.mid(kScriptPrefix.size());
            if (unresolvedBundleIdentifiers.count(ApplicationIdentity::canonicalScriptNamespace(value))
                || anyUnresolved(ownersForApplicationScriptNamespace(value)))
                return true;
        } else if (key.startsWith(kNamePrefix)) {
            if (anyUnresolved(ownersForDisplayName(key.mid(kNamePrefix.size()))))
                return true;
        }
    }
    return false;
}

bool ApplicationPresenceIndex::hasProtectedNamespace(const std::set<QString> &keys) const
{
    // With no active owner no test below could succeed, so the scans of the maps are skipped.
    if (activeOwnerIdentifiers.empty())
        return false;
    for (const QString &key : keys) {
        if (key.startsWith(kBundlePrefix)) {
            const QString value = ApplicationIdentity::normalizedBundleIdentifier(key.mid(kBundlePrefix.size()));
            // The lookup settles an exact match before the slower scan over the whole map. When
            // several applications share an identifier, one active owner among them protects it.
            if (intersects(owners(value), activeOwnerIdentifiers))
                return true;
            for (const auto &[identifier, identifierOwners] : ownersByBundleIdentifier) {
                if (!intersects(identifierOwners, activeOwnerIdentifiers))
                    continue;
                // With "com.example.editor" active, this protects "com.example.editor.cache"
                // beneath it, "com.example" above it and the companion "com.example.updater".
                if (isSameOrNested(value, identifier) || isLifecycleSibling(value, identifier))
                    return true;
            }
        } else if (key.startsWith(kScriptPrefix)) {
            const QString value = ApplicationIdentity::canonicalScriptNamespace(key.mid(kScriptPrefix.size()));
            if (intersects(ownersForApplicationScriptNamespace(value), activeOwnerIdentifiers))
                return true;
            // Script namespaces match when equal or nested in either direction; lifecycle siblings
            // are not considered here. Keys starting with "name:" reach neither branch, so they do
            // not count as protected by this method.
            for (const auto &[scriptNamespace, namespaceOwners] : ownersByApplicationScriptNamespace) {
                if (intersects(namespaceOwners, activeOwnerIdentifiers) && isSameOrNested(value, scriptNamespace))
                    return true;
            }
        }
    }
    return false;
}

// Replaces the last component of the active identifier: "com.example.editor" gives the parent
// "com.example.", so "com.example.updater" is a sibling, while "com.example.viewer" and
// "com.example.updater.log" are not. Both arguments must be normalised, as the comparison is
// exact.
bool ApplicationPresenceIndex::isLifecycleSibling(const QString &candidate, const QString &active)
{
    QStringList components = active.split(u'.', Qt::SkipEmptyParts);
    // A single component has no parent; going on would leave "." as the prefix to compare.
    if (components.size() < 2)
        return false;
    components.removeLast();
    const QString parent = components.join(u'.') + u'.';
    if (!candidate.startsWith(parent))
        return false;
    const QStringView rest = QStringView(candidate).mid(parent.size());
    if (rest.contains(u'.'))
        return false;
    return std::any_of(kLifecycleComponentNames.begin(), kLifecycleComponentNames.end(),
                       [&](std::u16string_view name) { return rest == QStringView(name.data(), qsizetype(name.size())); });
}

std::set<QString> ApplicationPresenceIndex::displayNames(const QString &owner) const
{
    const QString normalized = ApplicationIdentity::normalizedBundleIdentifier(owner);
    std::set<QString> names;
    for (const ApplicationPresenceRecord &record : records) {
        // Names are returned as gathered, not in canonical form, so spellings that differ in case
        // remain separate entries. An unknown owner gives an empty set.
        if (ApplicationIdentity::normalizedBundleIdentifier(record.id()) == normalized)
            names.insert(record.identity.displayNames.begin(), record.identity.displayNames.end());
    }
    return names;
}

std::set<QString> ApplicationPresenceIndex::volumeUUIDs(const std::set<QString> &ownerSet) const
{
    std::set<QString> normalized;
    // The owners are normalised once up front, so each record needs only one set lookup.
    for (const QString &owner : ownerSet)
        normalized.insert(ApplicationIdentity::normalizedBundleIdentifier(owner));
    std::set<QString> volumes;
    for (const ApplicationPresenceRecord &record : records) {
        if (!normalized.count(ApplicationIdentity::normalizedBundleIdentifier(record.id())))
            continue;
        for (const ApplicationPresencePath &place : record.paths) {
            // A place without a volume identifier adds nothing, so an empty result does not mean
            // that the owners have no paths.
            if (place.volumeUUID)
                volumes.insert(*place.volumeUUID);
        }
    }
    return volumes;
}

std::set<QString> ApplicationPresenceIndex::protectedDisplayNames() const
{
    // Names added through protectNames are included whatever the records say; names from records
    // count only while the status protects data.
    std::set<QString> names = additionalProtectedNames;
    for (const ApplicationPresenceRecord &record : records) {
        if (!ApplicationPresenceStatusInfo::protectsData(record.status))
            continue;
        for (const QString &name : record.identity.displayNames)
            names.insert(ApplicationIdentity::canonicalDisplayName(name));
    }
    return names;
}

std::set<QString> ApplicationPresenceIndex::protectedBundleIdentifiers() const
{
    std::set<QString> identifiers;
    for (const ApplicationPresenceRecord &record : records) {
        if (!ApplicationPresenceStatusInfo::protectsData(record.status))
            continue;
        // Identities hold bundle identifiers in any case, so they are normalised here, and
        // spellings that differ only in case merge into one entry.
        for (const QString &identifier : record.identity.bundleIdentifiers)
            identifiers.insert(ApplicationIdentity::normalizedBundleIdentifier(identifier));
    }
    return identifiers;
}
