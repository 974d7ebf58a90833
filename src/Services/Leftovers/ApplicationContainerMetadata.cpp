/*
 * Reads the metadata property list of a container folder and works out which containers are
 * components of others. read() checks the file and yields missing, unknown or an identity; the
 * identity carries a GroupMembership when the entitlements in the list are complete and agree with
 * the container's identifier. componentParents() then takes a map of such identities and compares
 * their teams and groups. Data that is malformed or ambiguous leads to an unknown result, no
 * membership or no parent, not to a partial answer.
 */
#include "Services/Leftovers/ApplicationContainerMetadata.h"

#include "Models/ApplicationIdentity.h"
#include "Platform/BoundedFileReader.h"
#include "Platform/FileStat.h"
#include "Platform/PropertyListReader.h"

#include <QUuid>
#include <QVariantList>

#include <cerrno>
#include <fcntl.h>

namespace ApplicationContainerMetadata {

namespace {

// An absent key gives an invalid QVariant, so it is treated like a value of the wrong type. An
// empty dictionary is still returned.
std::optional<QVariantMap> dictionaryAt(const QVariantMap &map, const QString &key)
{
    const QVariant value = map.value(key);
    if (value.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    return value.toMap();
}

// Limited to ASCII on purpose: QChar's own letter test would also accept other alphabets.
bool isAsciiAlphanumeric(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9');
}

// The standard textual form: 8-4-4-4-12 hexadecimal digits.
bool isUUIDText(const QString &text)
{
    if (text.size() != 36)
        return false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        const char16_t c = text[i].unicode();
        const bool hex = (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
        if (dash ? c != u'-' : !hex)
            return false;
    }
    // fromString() returns the null UUID both for text it cannot parse and for the all-zero UUID,
    // so the latter is recognized by its text.
    return !QUuid::fromString(text).isNull() || text == u"00000000-0000-0000-0000-000000000000";
}

} // namespace

// Succeeds only if the whole chain of dictionaries is there and each value has the expected type.
// An empty group list is accepted and gives a membership without groups.
std::optional<GroupMembership> GroupMembership::make(const QString &normalizedIdentifier, const QVariantMap &plist)
{
    const std::optional<QVariantMap> info = dictionaryAt(plist, QStringLiteral("MCMMetadataInfo"));
    const std::optional<QVariantMap> validation = info ? dictionaryAt(*info, QStringLiteral("SandboxProfileDataValidationInfo")) : std::nullopt;
    const std::optional<QVariantMap> entitlements = validation ? dictionaryAt(*validation, QStringLiteral("Entitlements")) : std::nullopt;
    if (!entitlements)
        return std::nullopt;
    const QVariant team = entitlements->value(QStringLiteral("com.apple.developer.team-identifier"));
    // The prefixed key wins whenever it is present. If its value is not a string, the check below
    // fails rather than falling back to the shorter key.
    const QString applicationKey = entitlements->contains(QStringLiteral("com.apple.application-identifier"))
        ? QStringLiteral("com.apple.application-identifier")
        : QStringLiteral("application-identifier");
    const QVariant applicationIdentifier = entitlements->value(applicationKey);
    const QVariant groups = entitlements->value(QStringLiteral("com.apple.security.application-groups"));
    if (team.typeId() != QMetaType::QString || applicationIdentifier.typeId() != QMetaType::QString
        || groups.typeId() != QMetaType::QVariantList)
        return std::nullopt;
    GroupMembership membership;
    membership.team = ApplicationIdentity::normalizedBundleIdentifier(team.toString());
    if (membership.team.size() != 10 || !std::all_of(membership.team.begin(), membership.team.end(), isAsciiAlphanumeric))
        return std::nullopt;
    // Ties the entitlements to this container: with team "ab12cd34ef" and identifier
    // "com.example.app", the application identifier must normalize to
    // "ab12cd34ef.com.example.app".
    if (ApplicationIdentity::normalizedBundleIdentifier(applicationIdentifier.toString()) != membership.team + u'.' + normalizedIdentifier)
        return std::nullopt;
    for (const QVariant &group : groups.toList()) {
        if (group.typeId() != QMetaType::QString)
            return std::nullopt;
        membership.groups.insert(ApplicationIdentity::normalizedBundleIdentifier(group.toString()));
    }
    return membership;
}

QString Identity::identifier() const
{
    return ApplicationIdentity::normalizedBundleIdentifier(spelling);
}

// Pairs each product this container may belong to with the group that names it. For team
// "ab12cd34ef" and container "com.example.suite.helper", the group "ab12cd34ef.com.example.suite"
// gives the product "com.example.suite"; "group.com.example.suite" gives the same one, so a
// product can occur twice.
std::vector<std::pair<QString, QString>> Identity::componentProductGroups() const
{
    std::vector<std::pair<QString, QString>> pairs;
    if (!membership)
        return pairs;
    const QString teamPrefix = membership->team + u'.';
    QString container = identifier();
    if (container.startsWith(teamPrefix))
        container = container.mid(teamPrefix.size());
    for (const QString &group : membership->groups) {
        const QString prefix = group.startsWith(teamPrefix) ? teamPrefix : QStringLiteral("group.");
        if (!group.startsWith(prefix))
            continue;
        const QString product = group.mid(prefix.size());
        // The added dot keeps "com.example.suite2" from counting as part of "com.example.suite",
        // and keeps a container from being paired with itself.
        if (ApplicationIdentity::looksLikeBundleIdentifier(product) && container.startsWith(product + u'.'))
            pairs.emplace_back(product, group);
    }
    return pairs;
}

Result read(const FileURL &containerFolder, FileManager &fileManager)
{
    const FileURL metadata = containerFolder.appending(kMetadataFileName);
    // Only ENOENT and ENOTDIR mean that there is no metadata. Another failure, such as EACCES,
    // goes on to the checks below, so it is not mistaken for absence.
    int error = 0;
    // A link whose target is missing counts as nothing, as it would for any reader.
    if (!FileStatReader::statPathFollowing(metadata.path(), &error) && (error == ENOENT || error == ENOTDIR))
        return Result::missing();
    FileManager::ItemStatus status;
    if (fileManager.statAt(AT_FDCWD, metadata.path().c_str(), status) != 0)
        return Result::unknown();
    if (!status.stat.isRegularFile() || status.stat.isSymbolicLink() || !status.hasSize || status.stat.size > kMaximumMetadataBytes)
        return Result::unknown();
    // The limit is applied again here because the file may have grown since its size was checked.
    const std::optional<QByteArray> bytes = BoundedFileReader::readRegularFile(metadata.path(), kMaximumMetadataBytes);
    if (!bytes)
        return Result::unknown();
    const std::optional<QVariantMap> plist = PropertyListReader::parseDictionary(*bytes);
    if (!plist || plist->isEmpty())
        return Result::unknown();
    const QVariant stored = plist->value(QStringLiteral("MCMMetadataIdentifier"));
    if (stored.typeId() != QMetaType::QString)
        return Result::unknown();
    const QString identifier = ApplicationIdentity::normalizedBundleIdentifier(stored.toString());
    if (!ApplicationIdentity::looksLikeBundleIdentifier(identifier))
        return Result::unknown();
    const std::string folderName = containerFolder.standardized().lastPathComponent();
    const QString normalizedFolder =
        ApplicationIdentity::normalizedBundleIdentifier(QString::fromUtf8(folderName.data(), qsizetype(folderName.size())));
    // The folder must be named after the identifier it stores or by a UUID; with another name it
    // is uncertain whose container it is.
    if (normalizedFolder != identifier && !isUUIDText(normalizedFolder))
        return Result::unknown();
    // The stored spelling is kept and normalized on demand by identifier(). A container without a
    // valid membership is still identified.
    return Result::identified({stored.toString(), GroupMembership::make(identifier, *plist)});
}

// Maps a component's identifier to its parent's. The parent must itself be in the map, have the
// same team and list the very group that named it. Confirmed roots get no parent here but may
// serve as one.
std::map<QString, QString> componentParents(const std::map<QString, Identity> &containers, const std::set<QString> &confirmedRoots)
{
    std::map<QString, QString> parents;
    for (const auto &[child, identity] : containers) {
        if (confirmedRoots.count(child) || !identity.membership)
            continue;
        std::set<QString> counted;
        for (const auto &[parent, group] : identity.componentProductGroups()) {
            const auto found = containers.find(parent);
            if (found == containers.end() || !found->second.membership)
                continue;
            const GroupMembership &parentMembership = *found->second.membership;
            if (parentMembership.team == identity.membership->team && parentMembership.groups.count(group))
                counted.insert(parent);
        }
        // The set merges a parent reached through two groups. Two different parents, such as
        // "com.example" and "com.example.suite" for "com.example.suite.helper", leave the child
        // without one.
        if (counted.size() == 1)
            parents.emplace(child, *counted.begin());
    }
    // Chains are not followed: a parent that is itself a component gives its children none.
    std::set<QString> children;
    // Collected before anything is erased, so the outcome does not depend on map order. With a
    // under b and b under c, the entry for a goes because b is a component, and b under c stays.
    for (const auto &entry : parents)
        children.insert(entry.first);
    for (auto it = parents.begin(); it != parents.end();) {
        if (children.count(it->second))
            it = parents.erase(it);
        else
            ++it;
    }
    return parents;
}

} // namespace ApplicationContainerMetadata
