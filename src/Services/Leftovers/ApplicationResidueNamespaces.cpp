/*
 * Works out which applications a leftover path speaks for and whether the path may still be
 * removed. A path becomes a set of keys prefixed `bundle:`, `script:` or `name:`, drawn from
 * container metadata, its own file name or the contents of a launch agent. The keys are looked up
 * in the presence index for current owners and in the history for earlier ones. The eligibility
 * check combines both: it resolves registered owners first, refuses on a live owner or a gap in
 * the evidence, and at the end requires a known former owner or a cold-start listing.
 */
#include "Services/Leftovers/ApplicationResidueNamespaces.h"

#include "Models/ApplicationIdentity.h"
#include "Platform/ApplicationBundle.h"
#include "Platform/BoundedFileReader.h"
#include "Platform/FileStat.h"
#include "Platform/PropertyListReader.h"
#include "Services/Leftovers/ApplicationDataClassifier.h"
#include "Services/Leftovers/ApplicationIdentityHistoryStore.h"
#include "Services/Leftovers/ApplicationPresenceService.h"
#include "Services/Leftovers/ApplicationResidueRules.h"
#include "Services/Shared/CleanupScanRules.h"

#include <QRegularExpression>
#include <QVariantList>

#include <algorithm>
#include <array>
#include <cerrno>
#include <fcntl.h>

namespace {

using Result = ApplicationContainerMetadata::Result;

constexpr qsizetype kMaximumPropertyListBytes = 4 * 1024 * 1024;

// Malformed UTF-8 turns into replacement characters here, so the result serves for matching only;
// files are opened through the original path bytes.
QString text(const std::string &bytes)
{
    return QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
}

// A launch agent is a property list only under the "plist" extension; launchd loads nothing
// else, so "x.helper" or "x.plist.disabled" speaks for no application.
std::optional<QVariantMap> readDictionary(const FileURL &url)
{
    if (text(url.pathExtension()).toLower() != u"plist")
        return std::nullopt;
    const std::optional<QByteArray> bytes = BoundedFileReader::readRegularFile(url.path(), kMaximumPropertyListBytes);
    return bytes ? PropertyListReader::parseDictionary(*bytes) : std::nullopt;
}

// Yields the part after the prefix, so `bundle:com.example.notes` read with `bundle:` gives
// `com.example.notes`. A key of another kind gives nothing, which lets callers test the kinds in
// turn.
std::optional<QString> keyValue(const QString &key, const QString &prefix)
{
    if (!key.startsWith(prefix))
        return std::nullopt;
    return key.mid(prefix.size());
}

} // namespace

// The home directory is standardized once here because the path checks compare it as text. A null
// file manager is replaced by the default one.
ApplicationResidueNamespaces::ApplicationResidueNamespaces(const FileURL &homeDirectory, std::shared_ptr<FileManager> fileManager,
                                                           const ApplicationPresenceService &presenceService)
    : m_homeDirectory(homeDirectory.standardized()),
      m_fileManager(fileManager ? std::move(fileManager) : FileManager::defaultManager()),
      m_presenceService(presenceService)
{
}

// The directory itself matches as well as anything below it.
bool ApplicationResidueNamespaces::isItem(const FileURL &url, const std::string &homeRelativePath) const
{
    return Paths::isEqualOrUnder(url.standardized().path(), m_homeDirectory.appending(homeRelativePath).standardized().path());
}

// Only direct children match: `Library/Application Support/Notes` does, `Library/Application
// Support/Notes/Cache` does not.
bool ApplicationResidueNamespaces::isApplicationSupportChild(const FileURL &url) const
{
    return url.standardized().deletingLastPathComponent().standardized().path()
        == m_homeDirectory.appending("Library/Application Support").standardized().path();
}

// Climbs from the item to the home directory and refuses if a component on the way is a link,
// since the path could then lead outside the home. The home itself is refused as an item. Being
// strictly under it is also what makes the loop end, because the climb must meet `home` exactly.
bool ApplicationResidueNamespaces::isApplicationResiduePathSafe(const FileURL &url) const
{
    FileURL current = url.standardized();
    const std::string &home = m_homeDirectory.path();
    if (!Paths::isStrictlyUnder(current.path(), home))
        return false;
    while (current.path() != home) {
        FileManager::ItemStatus status;
        // A component that cannot be read counts as a link.
        if (m_fileManager->statAt(AT_FDCWD, current.path().c_str(), status) != 0 || status.stat.isSymbolicLink())
            return false;
        current = current.deletingLastPathComponent().standardized();
    }
    return true;
}

// The trailing dot in the prefixes matters: `com.apple.notes` matches, `com.applesauce.notes` does
// not. Other excluded identifiers must match in full.
bool ApplicationResidueNamespaces::isSystemNamespace(const QString &value)
{
    const QString normalized = ApplicationIdentity::normalizedBundleIdentifier(value);
    if (normalized.startsWith(u"com.apple.") || normalized.startsWith(u"group.com.apple."))
        return true;
    return CleanupScanRules::ApplicationLeftovers::excludedApplicationBundleIdentifiers().count(normalized.toStdString()) > 0;
}

// Adds nothing when the canonical form does not look like a bundle identifier or belongs to the
// system, so callers need no check of their own.
void ApplicationResidueNamespaces::addScriptNamespace(const QString &value, Keys &keys)
{
    const QString canonical = ApplicationIdentity::canonicalScriptNamespace(value);
    if (ApplicationIdentity::looksLikeBundleIdentifier(canonical) && !isSystemNamespace(canonical))
        keys.insert(u"script:"_qs + canonical);
}

std::optional<QString> ApplicationResidueNamespaces::residuePathIdentifier(const FileURL &url) const
{
    QString name = text(url.standardized().lastPathComponent());
    // Per-host preferences carry a 36-character host identifier before the extension, which would
    // otherwise become part of the application's identifier.
    if (isItem(url, "Library/Preferences/ByHost")) {
        static const QRegularExpression hostUUID(QStringLiteral("\\.[0-9A-Fa-f-]{36}"));
        name.remove(hostUUID);
    }
    static const std::array<QString, 3> kSuffixes{u".savedState"_qs, u".plist"_qs, u".binarycookies"_qs};
    // Suffixes can be stacked, so stripping repeats until a pass removes nothing:
    // `com.example.notes.plist.savedState` loses `.savedState`, then `.plist`. Each removal
    // shortens the name, so the loop ends.
    bool stripped = true;
    while (stripped) {
        stripped = false;
        for (const QString &suffix : kSuffixes) {
            if (name.endsWith(suffix, Qt::CaseInsensitive)) {
                name.chop(suffix.size());
                stripped = true;
                break;
            }
        }
    }
    if (!ApplicationIdentity::looksLikeBundleIdentifier(name))
        return std::nullopt;
    return name;
}

ApplicationResidueNamespaces::Keys ApplicationResidueNamespaces::launchItemNamespaceKeys(const FileURL &url) const
{
    Keys keys;
    const std::optional<QVariantMap> dictionary = readDictionary(url);
    if (!dictionary)
        return keys;
    // A label may be free text, so only values that look like bundle identifiers become keys.
    for (const char *key : {"Label", "BundleIdentifier", "AssociatedBundleIdentifiers"}) {
        for (const QString &value : PropertyListReader::strings(dictionary->value(QString::fromLatin1(key)))) {
            if (!ApplicationIdentity::looksLikeBundleIdentifier(value))
                continue;
            const QString normalized = ApplicationIdentity::normalizedBundleIdentifier(value);
            if (!isSystemNamespace(normalized))
                keys.insert(u"bundle:"_qs + normalized);
        }
    }
    // Each argument is tried, not just the first, because the command may be an interpreter with
    // the application's path after it, as in `/bin/sh /Applications/Notes.app/Contents/MacOS/run`.
    // A bundle that cannot be opened or has no identifier adds no key.
    for (const char *key : {"Program", "ProgramArguments"}) {
        for (const QString &value : PropertyListReader::strings(dictionary->value(QString::fromLatin1(key)))) {
            const std::optional<FileURL> bundle = ApplicationPresenceService::containingBundleURL(value.toStdString());
            if (!bundle)
                continue;
            const std::optional<ApplicationBundle> opened = ApplicationBundle::open(bundle->path());
            const std::optional<QString> identifier = opened ? opened->bundleIdentifier() : std::nullopt;
            if (!identifier)
                continue;
            const QString normalized = ApplicationIdentity::normalizedBundleIdentifier(*identifier);
            if (!isSystemNamespace(normalized))
                keys.insert(u"bundle:"_qs + normalized);
        }
    }
    return keys;
}

// Evidence is used in order of strength. Identified metadata settles the matter alone; otherwise
// the path's name and a launch agent's contents are combined, and a display name is used only if
// those gave nothing. An empty set means that the item speaks for no known application, and the
// eligibility check then refuses it.
ApplicationResidueNamespaces::Keys
ApplicationResidueNamespaces::applicationDataNamespaceKeys(const FileURL &url, const std::optional<Result> &passed) const
{
    Keys keys;
    std::optional<Result> metadata = passed;
    const bool inGroupContainers = isItem(url, "Library/Group Containers");
    if (!metadata && (isItem(url, "Library/Containers") || inGroupContainers))
        metadata = ApplicationContainerMetadata::read(url, *m_fileManager);
    if (metadata && metadata->kind == Result::Kind::identified) {
        const QString identifier = ApplicationIdentity::normalizedBundleIdentifier(metadata->identity->identifier());
        // Returning here keeps a system-owned container from gaining a key through its directory
        // name further down.
        if (isSystemNamespace(identifier))
            return keys;
        // A group container can be shared by several applications, so its identifier is looked up
        // as a script namespace and not as the bundle of a single one.
        if (inGroupContainers)
            addScriptNamespace(identifier, keys);
        else
            keys.insert(u"bundle:"_qs + identifier);
        return keys;
    }
    // Unknown metadata leaves the owner open. Guessing from the directory name would hide that
    // doubt, so no key is given.
    if (metadata && metadata->kind == Result::Kind::unknown)
        return keys;
    if (const std::optional<QString> identifier = residuePathIdentifier(url)) {
        const QString normalized = ApplicationIdentity::normalizedBundleIdentifier(*identifier);
        if (!isSystemNamespace(normalized)) {
            keys.insert(u"bundle:"_qs + normalized);
            // Both kinds of key are added for these shared places, so an owner found under either
            // one blocks removal.
            if (isItem(url, "Library/Application Scripts") || inGroupContainers)
                addScriptNamespace(normalized, keys);
        }
    }
    if (isLaunchAgentPath(url)) {
        const Keys launchKeys = launchItemNamespaceKeys(url);
        keys.insert(launchKeys.begin(), launchKeys.end());
    }
    if (!keys.empty() || !isApplicationSupportChild(url))
        return keys;
    const QString canonical = ApplicationIdentity::canonicalDisplayName(text(url.standardized().lastPathComponent()));
    // A directory whose identifier was turned down above as a system one also arrives here; this
    // test keeps it from coming back as a display name.
    if (!canonical.isEmpty() && !ApplicationIdentity::looksLikeBundleIdentifier(canonical))
        keys.insert(u"name:"_qs + canonical);
    return keys;
}

// Maps a path inside a classified root to that root, so that ownership is judged for the whole
// item; other paths stand for themselves.
FileURL ApplicationResidueNamespaces::applicationResidueNamespaceItem(const FileURL &url) const
{
    const ApplicationDataClassifier classifier{m_homeDirectory, m_fileManager};
    return classifier.root(url).value_or(url);
}

ApplicationDataDisposition ApplicationResidueNamespaces::residueDisposition(const FileURL &url) const
{
    // Cookie files can hold sign-ins, so they count as configuration, which the eligibility check
    // passes only when the user selected it. A path without a policy is unknown and does not pass
    // that check.
    if (isItem(url, "Library/HTTPStorages") && text(url.pathExtension()).toLower() == u"binarycookies") {
        FileManager::ItemStatus status;
        if (m_fileManager->statAt(AT_FDCWD, url.standardized().path().c_str(), status) == 0 && status.stat.isRegularFile())
            return ApplicationDataDisposition::configuration;
    }
    const std::optional<ApplicationResidueRules::RootPolicy> policy = ApplicationResidueRules::policy(url, m_homeDirectory);
    return policy ? policy->defaultDisposition : ApplicationDataDisposition::unknown;
}

ApplicationDataDisposition ApplicationResidueNamespaces::residueDisposition(const FileURL &target, const FileURL &container) const
{
    const ApplicationDataClassifier classifier{m_homeDirectory, m_fileManager};
    if (!classifier.root(container))
        return residueDisposition(target);
    return classifier.disposition(target, container);
}

// With any of these gaps, finding no owner does not prove that there is none.
bool ApplicationResidueNamespaces::hasBlindSpot(const ApplicationPresenceIndex &index)
{
    using Scope = ApplicationPresenceCoverageIssue::Scope;
    return !index.isComplete || index.hasCoverageIssue(Scope::trash) || index.hasCoverageIssue(Scope::spotlight);
}

bool ApplicationResidueNamespaces::hasIncompleteSharedOwnership(const FileURL &url, const ApplicationPresenceIndex &index) const
{
    using Scope = ApplicationPresenceCoverageIssue::Scope;
    // Signing and nested-component gaps matter only where data is shared between applications; for
    // other locations they are ignored here.
    if (!isItem(url, "Library/Group Containers") && !isItem(url, "Library/Application Scripts"))
        return false;
    return index.hasCoverageIssue(Scope::rootSigning) || index.hasCoverageIssue(Scope::nestedComponent);
}

std::set<QString> ApplicationResidueNamespaces::currentOwners(const Keys &keys, const ApplicationPresenceIndex &index)
{
    std::set<QString> owners;
    for (const QString &key : keys) {
        std::set<QString> found;
        if (const auto value = keyValue(key, u"bundle:"_qs))
            found = index.owners(*value);
        else if (const auto script = keyValue(key, u"script:"_qs))
            found = index.ownersForApplicationScriptNamespace(*script);
        else if (const auto name = keyValue(key, u"name:"_qs))
            found = index.ownersForDisplayName(*name);
        owners.insert(found.begin(), found.end());
    }
    return owners;
}

// An application on a detached disk looks the same as a removed one, so each volume remembered for
// a key must be mounted. With remembered volumes {A, B} and mounted {A, C}, B is missing and the
// result is true. Keys without remembered volumes do not count.
bool ApplicationResidueNamespaces::historyVolumeIsUnavailable(const Keys &keys, const History &history,
                                                              const std::set<QString> &mountedVolumeUUIDs)
{
    for (const QString &key : keys) {
        const auto entry = history.find(key);
        if (entry == history.end() || entry->second.volumeUUIDs.empty())
            continue;
        // `std::includes` needs both ranges sorted in the same order.
        if (!std::includes(mountedVolumeUUIDs.begin(), mountedVolumeUUIDs.end(), entry->second.volumeUUIDs.begin(),
                           entry->second.volumeUUIDs.end()))
            return true;
    }
    return false;
}

// The container is read again now, because it may have changed since the entry was recorded. An
// entry without a container path has nothing to recheck and passes; a container that no longer
// identifies an owner from the entry fails.
bool ApplicationResidueNamespaces::containerEvidenceIsCurrent(const ApplicationIdentityHistoryEntry &entry) const
{
    if (!entry.containerMetadataPath)
        return true;
    const std::string path = ApplicationIdentityHistoryStore::containerPath(*entry.containerMetadataPath);
    const Result result = ApplicationContainerMetadata::read(FileURL::fromPath(path), *m_fileManager);
    if (result.kind != Result::Kind::identified)
        return false;
    return entry.owners.count(ApplicationIdentity::normalizedBundleIdentifier(result.identity->identifier())) > 0;
}

// True only when the agent demonstrably has nothing to run. An unreadable or oddly typed property
// list gives false, which keeps the agent. `BundleProgram` is relative to an application bundle,
// so its target cannot be checked from this file alone.
bool ApplicationResidueNamespaces::launchAgentHasNoExistingProgram(const FileURL &url) const
{
    const std::optional<QVariantMap> dictionary = readDictionary(url);
    if (!dictionary || dictionary->contains(u"BundleProgram"_qs))
        return false;
    QString program;
    // `Program` takes precedence over `ProgramArguments`, as it does in launchd.
    if (dictionary->contains(u"Program"_qs)) {
        const QVariant value = dictionary->value(u"Program"_qs);
        if (value.typeId() != QMetaType::QString)
            return false;
        program = value.toString();
    } else {
        if (!dictionary->contains(u"ProgramArguments"_qs))
            return true;
        const QVariant value = dictionary->value(u"ProgramArguments"_qs);
        if (value.typeId() != QMetaType::QVariantList)
            return false;
        const QStringList arguments = PropertyListReader::strings(value);
        // A differing count means that some element did not come through as a string. The command
        // is then unclear, so the agent is kept.
        if (arguments.isEmpty() || arguments.size() != value.toList().size())
            return false;
        program = arguments.front();
    }
    // A relative name depends on how it is looked up, and a null character would cut the path
    // short in the system call.
    if (!program.startsWith(u'/') || program.contains(QChar(0)))
        return false;
    int error = 0;
    if (FileStatReader::statPath(program.toStdString(), &error))
        return false;
    // Only these two errors prove that the program is absent. With others, such as EACCES, it may
    // still exist.
    return error == ENOENT || error == ENOTDIR;
}

// Each check can only refuse, and removal is allowed at the two ends: a known former owner, or an
// entry in `coldStartPaths`. The index is taken by value, so changes made to it here do not reach
// the caller's copy.
bool ApplicationResidueNamespaces::isApplicationResidueURLStillEligible(const FileURL &url, ApplicationPresenceIndex catalog,
                                                                        const History &history,
                                                                        const std::set<std::string> &coldStartPaths,
                                                                        const std::set<QString> &mountedVolumeUUIDs,
                                                                        bool checkDisposition,
                                                                        std::optional<bool> configurationSelectedByUser,
                                                                        std::optional<Result> containerMetadata) const
{
    using Scope = ApplicationPresenceCoverageIssue::Scope;
    if (hasBlindSpot(catalog))
        return false;
    if (!isApplicationResiduePathSafe(url))
        return false;
    if (isLaunchAgentPath(url) && (catalog.hasCoverageIssue(Scope::launchItems) || !launchAgentHasNoExistingProgram(url)))
        return false;
    // Ownership is judged for the enclosing item, while path safety and disposition concern the
    // exact path to be removed.
    const FileURL item = applicationResidueNamespaceItem(url);
    // Read here rather than left to the key lookup, because the component parents below need the
    // same metadata.
    if (!containerMetadata && isItem(item, "Library/Containers"))
        containerMetadata = ApplicationContainerMetadata::read(item, *m_fileManager);
    const Keys keys = applicationDataNamespaceKeys(item, containerMetadata);
    if (keys.empty())
        return false;
    std::optional<ApplicationDataDisposition> disposition;
    if (checkDisposition) {
        disposition = residueDisposition(url, item);
        // Regenerable data passes. Configuration needs an explicit yes, and a missing choice
        // counts as no. Other dispositions are refused.
        const bool passes = *disposition == ApplicationDataDisposition::regenerable
            || (*disposition == ApplicationDataDisposition::configuration && configurationSelectedByUser.value_or(false));
        if (!passes)
            return false;
    }
    std::set<QString> historicalOwners;
    for (const QString &key : keys) {
        if (const auto entry = history.find(key); entry != history.end())
            historicalOwners.insert(entry->second.owners.begin(), entry->second.owners.end());
    }
    std::set<QString> parents;
    if (containerMetadata && containerMetadata->kind == Result::Kind::identified) {
        for (const auto &[parent, group] : containerMetadata->identity->componentProductGroups())
            parents.insert(parent);
    }
    std::set<QString> additional = parents;
    additional.insert(historicalOwners.begin(), historicalOwners.end());
    // Has to come before the ownership checks, which read the index it is handed. The blind-spot
    // test is repeated afterwards because the first one saw the index as it was before this call.
    m_presenceService.resolveRegisteredOwners(keys, additional, catalog);
    if (hasBlindSpot(catalog) || hasIncompleteSharedOwnership(item, catalog) || catalog.hasUnresolvedNamespace(keys)
        || catalog.hasProtectedNamespace(keys) || !currentOwners(keys, catalog).empty())
        return false;
    // A container may belong to a component of a larger product, so a parent that is active or
    // unresolved protects it even if the component has no current owner.
    for (const QString &parent : parents) {
        if (isSystemNamespace(parent) || catalog.isActive(parent) || catalog.isUnresolved(parent))
            return false;
    }
    const std::set<QString> protectedNames = catalog.protectedDisplayNames();
    for (const QString &key : keys) {
        if (const auto name = keyValue(key, u"name:"_qs); name && protectedNames.count(*name))
            return false;
    }
    for (const QString &key : keys) {
        if (const auto entry = history.find(key); entry != history.end() && !containerEvidenceIsCurrent(entry->second))
            return false;
    }
    // Former owners are checked by identifier too, since one may be active again without being
    // linked to any of the current keys.
    for (const QString &owner : historicalOwners) {
        if (catalog.isActive(owner) || catalog.isUnresolved(owner))
            return false;
    }
    if (historyVolumeIsUnavailable(keys, history, mountedVolumeUUIDs))
        return false;
    // A former owner is on record and none of the checks found it present, which is enough.
    // Cold-start listing is not needed then.
    if (!historicalOwners.empty())
        return true;
    // Without history the rule is stricter: configuration that the user selected passed the
    // earlier check but is refused here. When dispositions are not checked, the value is empty and
    // this test is skipped.
    if (disposition && *disposition != ApplicationDataDisposition::regenerable)
        return false;
    return coldStartPaths.count(item.standardized().path()) > 0;
}
