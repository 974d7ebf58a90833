#include "Services/Leftovers/ApplicationIdentityHistoryStore.h"

#include "Platform/StateFolder.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Error = ApplicationIdentityHistoryError;
using Kind = ApplicationIdentityHistoryError::Kind;

const QString kSchemaVersionKey = QStringLiteral("schemaVersion");
const QString kEntriesKey = QStringLiteral("entries");
const QString kOwnersKey = QStringLiteral("owners");
const QString kLastSeenAtKey = QStringLiteral("lastSeenAt");
const QString kContainerMetadataPathKey = QStringLiteral("containerMetadataPath");
const QString kVolumeUUIDsKey = QStringLiteral("volumeUUIDs");
const QString kDisplayNamesKey = QStringLiteral("displayNames");

struct FileCloser
{
    int fd;
    ~FileCloser()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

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

QJsonArray stringArray(const std::set<QString> &texts)
{
    QJsonArray array;
    for (const QString &text : texts)
        array.append(text);
    return array;
}

QString trimmedText(const QString &text)
{
    return text.trimmed();
}

bool writeAll(int fd, const QByteArray &bytes)
{
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        written += n;
    }
    return true;
}

} // namespace

void ApplicationIdentityHistoryEntry::merge(const ApplicationIdentityHistoryEntry &other)
{
    if (containerMetadataPath == other.containerMetadataPath) {
        owners.insert(other.owners.begin(), other.owners.end());
        volumeUUIDs.insert(other.volumeUUIDs.begin(), other.volumeUUIDs.end());
        displayNames.insert(other.displayNames.begin(), other.displayNames.end());
        lastSeenAt = std::max(lastSeenAt, other.lastSeenAt);
        return;
    }
    if (containerMetadataPath && !other.containerMetadataPath) {
        *this = other;
        return;
    }
    if (!containerMetadataPath && other.containerMetadataPath)
        return;
    if (other.lastSeenAt > lastSeenAt)
        *this = other;
}

ApplicationIdentityHistoryStore::ApplicationIdentityHistoryStore(const FileURL &homeDirectory, int limit)
    : m_historyURL(FileURL::fromPath(StateFolder::location(homeDirectory.path())).appending("application-identity-history.json")),
      m_limit(limit)
{
}

FileURL ApplicationIdentityHistoryStore::lockURL() const
{
    return m_historyURL.deletingLastPathComponent().appending("application-identity-history.lock");
}

QByteArray ApplicationIdentityHistoryStore::encode(const History &history)
{
    QJsonObject entries;
    for (const auto &[key, entry] : history) {
        QJsonObject object;
        object.insert(kOwnersKey, stringArray(entry.owners));
        object.insert(kLastSeenAtKey, entry.lastSeenAt);
        if (entry.containerMetadataPath)
            object.insert(kContainerMetadataPathKey, *entry.containerMetadataPath);
        object.insert(kVolumeUUIDsKey, stringArray(entry.volumeUUIDs));
        object.insert(kDisplayNamesKey, stringArray(entry.displayNames));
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
        if (!entry.owners.empty())
            history.emplace(it.key(), std::move(entry));
    }
    return history;
}

ApplicationIdentityHistoryStore::History ApplicationIdentityHistoryStore::load() const
{
    struct stat item;
    if (::lstat(m_historyURL.path().c_str(), &item) != 0) {
        if (errno == ENOENT)
            return {};
        throw Error(Kind::invalidFile, errno);
    }
    if (!S_ISREG(item.st_mode))
        throw Error(Kind::invalidFile);
    const int fd = ::open(m_historyURL.path().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        throw Error(errno == ELOOP ? Kind::invalidFile : Kind::readFailed, errno);
    FileCloser closer{fd};
    struct stat opened;
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode))
        throw Error(Kind::invalidFile);
    if (opened.st_size > kMaximumFileBytes)
        throw Error(Kind::invalidFile, EFBIG);
    QByteArray bytes;
    char buffer[65536];
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw Error(Kind::readFailed, errno);
        }
        if (n == 0)
            break;
        bytes.append(buffer, n);
        if (bytes.size() > kMaximumFileBytes)
            throw Error(Kind::invalidFile, EFBIG);
    }
    return decode(bytes);
}

void ApplicationIdentityHistoryStore::record(const QString &namespaceKey, const std::set<QString> &owners,
                                             const std::set<QString> &volumeUUIDs, const std::set<QString> &displayNames,
                                             History &observations, double observedAt)
{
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
    ApplicationIdentityHistoryEntry entry(std::move(normalizedOwners), observedAt, volumeUUIDs, std::move(names));
    const auto found = observations.find(namespaceKey);
    if (found == observations.end())
        observations.emplace(namespaceKey, std::move(entry));
    else
        found->second.merge(entry);
}

void ApplicationIdentityHistoryStore::lock(int fd) const
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (true) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            return;
        if (errno != EWOULDBLOCK && errno != EINTR)
            throw Error(Kind::lockUnavailable, errno);
        if (std::chrono::steady_clock::now() >= deadline)
            throw Error(Kind::lockUnavailable, errno);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void ApplicationIdentityHistoryStore::mergeObservations(const History &observations, const std::set<QString> &keep) const
{
    if (observations.empty())
        return;
    const FileURL folder = m_historyURL.deletingLastPathComponent();
    if (!StateFolder::create(folder.path()))
        throw Error(Kind::folderCreationFailed);
    const int lockFd = ::open(lockURL().path().c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (lockFd < 0)
        throw Error(Kind::lockUnavailable, errno);
    // Closing the descriptor releases the lock, whichever way this function leaves.
    FileCloser lockCloser{lockFd};
    lock(lockFd);

    History history = load();
    for (const auto &[key, observation] : observations) {
        if (observation.owners.empty())
            continue;
        const auto found = history.find(key);
        if (found == history.end())
            history.emplace(key, observation);
        else
            found->second.merge(observation);
    }
    if (m_limit >= 0 && history.size() > std::size_t(m_limit)) {
        std::vector<std::pair<double, QString>> order;
        order.reserve(history.size());
        for (const auto &[key, entry] : history) {
            if (!keep.count(key))
                order.emplace_back(entry.lastSeenAt, key);
        }
        std::sort(order.begin(), order.end());
        const std::size_t excess = std::min(history.size() - std::size_t(m_limit), order.size());
        for (std::size_t i = 0; i < excess; ++i)
            history.erase(order[i].second);
    }
    const QByteArray bytes = encode(history);
    if (bytes.isEmpty())
        throw Error(Kind::encodeFailed);

    // A temporary file beside the history, renamed over it: never a half-written history.
    std::string temporary = folder.appending(".application-identity-history.XXXXXX").path();
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        throw Error(Kind::writeFailed, errno);
    bool written = writeAll(fd, bytes) && ::fsync(fd) == 0;
    const int writeError = errno;
    written = (::close(fd) == 0) && written;
    if (!written || ::rename(temporary.c_str(), m_historyURL.path().c_str()) != 0) {
        const int error = written ? errno : writeError;
        ::unlink(temporary.c_str());
        throw Error(Kind::writeFailed, error);
    }
}
