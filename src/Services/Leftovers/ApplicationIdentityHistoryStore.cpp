/*
 * Keeps a JSON file of which applications owned which data namespaces, and merges new sightings
 * into it. A scan collects sightings in a map through record(), then hands the map to
 * mergeObservations(), which locks, loads, merges, trims to the limit and replaces the file. Both
 * steps combine entries of the same key with the entry's merge(), so its precedence rules hold in
 * memory and on disk alike. decode() is strict, and a file it refuses stops the merge before
 * anything is written.
 */
#include "Services/Leftovers/ApplicationIdentityHistoryStore.h"

#include "Models/JsonCoding.h"
#include "Platform/StateFolder.h"
#include "Services/Shared/LockedJsonFile.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <vector>

namespace {

using Error = ApplicationIdentityHistoryError;
using Kind = ApplicationIdentityHistoryError::Kind;

// These keys are the stored format, shared by encode() and decode(). Renaming "owners" would make
// existing files fail to decode; renaming an optional key such as "displayNames" would silently
// lose its stored values.
const QString kSchemaVersionKey = QStringLiteral("schemaVersion");
const QString kEntriesKey = QStringLiteral("entries");
const QString kOwnersKey = QStringLiteral("owners");
const QString kLastSeenAtKey = QStringLiteral("lastSeenAt");
const QString kContainerMetadataPathKey = QStringLiteral("containerMetadataPath");
const QString kVolumeUUIDsKey = QStringLiteral("volumeUUIDs");
const QString kDisplayNamesKey = QStringLiteral("displayNames");

// One element that is not a string fails the whole decode. A missing key arrives as an undefined
// value, which is not an array, so it fails as well; callers must test optional keys first.
std::set<QString> stringSet(const QJsonValue &value)
{
    if (!value.isArray())
        throw Error(Kind::decodeFailed);
    std::set<QString> texts;
    for (const QJsonValue &item : value.toArray()) {
        if (!item.isString())
            throw Error(Kind::decodeFailed);
        texts.insert(item.toString());
    }
    return texts;
}

QString trimmedText(const QString &text)
{
    return text.trimmed();
}

} // namespace

void ApplicationIdentityHistoryEntry::merge(const ApplicationIdentityHistoryEntry &other)
{
    // Two entries without a path also agree. Owners {a} seen at 100 and {b} seen at 90 become {a,
    // b} seen at 100.
    if (containerMetadataPath == other.containerMetadataPath) {
        owners.insert(other.owners.begin(), other.owners.end());
        volumeUUIDs.insert(other.volumeUUIDs.begin(), other.volumeUUIDs.end());
        displayNames.insert(other.displayNames.begin(), other.displayNames.end());
        lastSeenAt = std::max(lastSeenAt, other.lastSeenAt);
        return;
    }
    // The entry without a container path replaces this one whole, even when it is older. Owners of
    // the two are not mixed.
    if (containerMetadataPath && !other.containerMetadataPath) {
        *this = other;
        return;
    }
    if (!containerMetadataPath && other.containerMetadataPath)
        return;
    // Both have paths, but different ones: the later sighting wins whole, and a tie keeps this
    // entry.
    if (other.lastSeenAt > lastSeenAt)
        *this = other;
}

ApplicationIdentityHistoryStore::ApplicationIdentityHistoryStore(const FileURL &homeDirectory, int limit)
    : m_historyURL(FileURL::fromPath(StateFolder::location(homeDirectory.path())).appending("application-identity-history.json")),
      m_limit(limit)
{
}

// The lock has a file of its own because each write puts a new file at the history's path. A lock
// on the old file would not hold back a process that opens the new one.
FileURL ApplicationIdentityHistoryStore::lockURL() const
{
    return m_historyURL.deletingLastPathComponent().appending("application-identity-history.lock");
}

QByteArray ApplicationIdentityHistoryStore::encode(const History &history)
{
    QJsonObject entries;
    for (const auto &[key, entry] : history) {
        QJsonObject object;
        object.insert(kOwnersKey, JsonCoding::textArray(entry.owners));
        object.insert(kLastSeenAtKey, entry.lastSeenAt);
        // The key is left out when there is no path, and decode() reads its absence as none. A
        // stored null would be refused there.
        if (entry.containerMetadataPath)
            object.insert(kContainerMetadataPathKey, *entry.containerMetadataPath);
        object.insert(kVolumeUUIDsKey, JsonCoding::textArray(entry.volumeUUIDs));
        object.insert(kDisplayNamesKey, JsonCoding::textArray(entry.displayNames));
        entries.insert(key, object);
    }
    QJsonObject envelope;
    envelope.insert(kSchemaVersionKey, kSchemaVersion);
    envelope.insert(kEntriesKey, entries);
    return QJsonDocument(envelope).toJson(QJsonDocument::Compact);
}

ApplicationIdentityHistoryStore::History ApplicationIdentityHistoryStore::decode(const QByteArray &bytes)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        throw Error(Kind::decodeFailed);
    const QJsonObject envelope = document.object();
    const QJsonValue version = envelope.value(kSchemaVersionKey);
    // toInteger() would read 2.5 as 2: the number must be whole.
    if (!version.isDouble() || version.toDouble() != std::floor(version.toDouble()))
        throw Error(Kind::decodeFailed);
    // A version of 1 or 3 ends here as unsupported, while 2.5, the text "2" or no version at all
    // has already failed as malformed.
    if (version.toDouble() != kSchemaVersion)
        throw Error(Kind::unsupportedVersion);
    const QJsonValue entriesValue = envelope.value(kEntriesKey);
    if (!entriesValue.isObject())
        throw Error(Kind::decodeFailed);
    History history;
    const QJsonObject entries = entriesValue.toObject();
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        if (!it.value().isObject())
            throw Error(Kind::decodeFailed);
        const QJsonObject object = it.value().toObject();
        ApplicationIdentityHistoryEntry entry;
        entry.owners = stringSet(object.value(kOwnersKey));
        const QJsonValue lastSeenAt = object.value(kLastSeenAtKey);
        // mergeObservations() sorts by this number, and a NaN would break the ordering that
        // std::sort relies on.
        if (!lastSeenAt.isDouble() || !std::isfinite(lastSeenAt.toDouble()))
            throw Error(Kind::decodeFailed);
        entry.lastSeenAt = lastSeenAt.toDouble();
        if (object.contains(kContainerMetadataPathKey)) {
            const QJsonValue path = object.value(kContainerMetadataPathKey);
            if (!path.isString())
                throw Error(Kind::decodeFailed);
            entry.containerMetadataPath = path.toString();
        }
        if (object.contains(kVolumeUUIDsKey))
            entry.volumeUUIDs = stringSet(object.value(kVolumeUUIDsKey));
        if (object.contains(kDisplayNamesKey))
            entry.displayNames = stringSet(object.value(kDisplayNamesKey));
        // An entry without owners is dropped rather than refused, which keeps the rule that a
        // loaded entry has at least one owner.
        if (!entry.owners.empty())
            history.emplace(it.key(), std::move(entry));
    }
    return history;
}

QString ApplicationIdentityHistoryStore::containerPathText(const std::string &path)
{
    const QString text = QString::fromUtf8(path.data(), qsizetype(path.size()));
    // Decoding replaces invalid UTF-8 with a substitute character, so a path containing the byte
    // 0xFF does not survive the round trip and is kept as a URL instead.
    if (text.toUtf8() == QByteArray::fromStdString(path))
        return text;
    return FileURL::fromPath(path).absoluteQString();
}

std::string ApplicationIdentityHistoryStore::containerPath(const QString &text)
{
    // A path is absolute, so only the URL form starts with a scheme.
    if (const std::optional<FileURL> url = FileURL::fromAbsoluteString(text))
        return url->path();
    return text.toStdString();
}

// Takes no lock itself; mergeObservations() calls it while holding one. A file over the size limit
// shares its kind with one that is not regular and is told apart by EFBIG.
ApplicationIdentityHistoryStore::History ApplicationIdentityHistoryStore::load() const
{
    using State = LockedJsonFile::Contents::State;
    const LockedJsonFile::Contents contents = LockedJsonFile::read(m_historyURL.path(), kMaximumFileBytes);
    switch (contents.state) {
    case State::absent:
        return {};
    case State::read:
        return decode(contents.bytes);
    case State::notRegular:
        throw Error(Kind::invalidFile);
    case State::tooLarge:
        throw Error(Kind::invalidFile, EFBIG);
    case State::readFailed:
        break;
    }
    throw Error(Kind::readFailed, contents.error);
}

void ApplicationIdentityHistoryStore::record(const QString &namespaceKey, const std::set<QString> &owners,
                                             const std::set<QString> &volumeUUIDs, const std::set<QString> &displayNames,
                                             History &observations, double observedAt)
{
    // " Com.Example.App " and "com.example.app" become one owner, and blank ones vanish. Volume
    // identifiers are stored as given.
    std::set<QString> normalizedOwners;
    for (const QString &owner : owners) {
        const QString normalized = trimmedText(owner).toLower();
        if (!normalized.isEmpty())
            normalizedOwners.insert(normalized);
    }
    std::set<QString> names;
    for (const QString &name : displayNames) {
        const QString trimmed = trimmedText(name);
        if (!trimmed.isEmpty())
            names.insert(trimmed);
    }
    if (namespaceKey.isEmpty() || normalizedOwners.empty())
        return;
    // The new entry has no container path, so merge() lets it replace an entry in the map that was
    // seeded from container metadata.
    ApplicationIdentityHistoryEntry entry(std::move(normalizedOwners), observedAt, volumeUUIDs, std::move(names));
    const auto found = observations.find(namespaceKey);
    if (found == observations.end())
        observations.emplace(namespaceKey, std::move(entry));
    else
        found->second.merge(entry);
}

void ApplicationIdentityHistoryStore::mergeObservations(const History &observations, const std::set<QString> &keep) const
{
    // Without observations nothing is locked or written, and an oversized file is not trimmed
    // either.
    if (observations.empty())
        return;
    const FileURL folder = m_historyURL.deletingLastPathComponent();
    // The folder must exist before the lock is taken, because the lock file lives in it.
    if (!StateFolder::create(folder.path()))
        throw Error(Kind::folderCreationFailed);
    // Released whichever way this function leaves.
    const LockedJsonFile::Lock lock(lockURL().path(), folder.path(), std::chrono::seconds(1));
    if (!lock.isHeld())
        throw Error(Kind::lockUnavailable, lock.error());

    // A file that does not decode is refused, not replaced: the scan then reports the history
    // unavailable and proposes nothing, and the file stays for the user to look at.
    History history = load();
    // The history was loaded under the lock, which is held until the replacement is done. Loading
    // it earlier would let another process's merge slip in between and be overwritten.
    for (const auto &[key, observation] : observations) {
        if (observation.owners.empty())
            continue;
        const auto found = history.find(key);
        if (found == history.end())
            history.emplace(key, observation);
        else
            found->second.merge(observation);
    }
    // A negative limit means no cap. Entries merged just now can be removed too, unless their key
    // is in `keep`.
    if (m_limit >= 0 && history.size() > std::size_t(m_limit)) {
        std::vector<std::pair<double, QString>> order;
        order.reserve(history.size());
        for (const auto &[key, entry] : history) {
            if (!keep.count(key))
                order.emplace_back(entry.lastSeenAt, key);
        }
        // Oldest first; entries seen at the same time go in key order, so the choice is
        // repeatable.
        std::sort(order.begin(), order.end());
        // With a limit of 2000, 2003 entries and only 2 of them not kept, the excess is min(3, 2)
        // = 2, and 2001 entries remain.
        const std::size_t excess = std::min(history.size() - std::size_t(m_limit), order.size());
        for (std::size_t i = 0; i < excess; ++i)
            history.erase(order[i].second);
    }
    const QByteArray bytes = encode(history);
    if (bytes.isEmpty())
        throw Error(Kind::encodeFailed);

    // Only a file that decoded, or none, is replaced here.
    if (const int error = LockedJsonFile::replace(m_historyURL.path(), bytes, false))
        throw Error(Kind::writeFailed, error);
}
