#include "Services/Shared/CleanupHistoryStore.h"

#include "Models/JsonCoding.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::optional<QByteArray> readRegularFile(const std::string &path)
{
    // O_NONBLOCK: a FIFO under the history's name must not hang the start-up that loads it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    // A folder or a device in that place is not a history.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    QByteArray data;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0)
            break;
        data.append(buffer, n);
    }
    ::close(fd);
    return data;
}

std::optional<std::vector<CleanupHistoryEntry>> decodeEntries(const QByteArray &data)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(data, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isArray())
        return std::nullopt;
    std::vector<CleanupHistoryEntry> entries;
    QString error;
    if (!JsonCoding::decode(QJsonValue(document.array()), entries, error))
        return std::nullopt;
    return entries;
}

bool writeAll(int fd, const QByteArray &data)
{
    const char *p = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, static_cast<size_t>(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        left -= n;
    }
    return true;
}

// Written beside the target and renamed over it, so a reader sees the old or the new file.
// rename() refuses to replace a folder, and one is checked for first anyway: whatever the
// user keeps in that place is never removed.
bool writeAtomically(const std::string &path, const QByteArray &data)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return false;
    std::string temporary = path + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool written = writeAll(fd, data) && ::fsync(fd) == 0;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || ::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

} // namespace

CleanupHistoryStore::CleanupHistoryStore(const std::string &homeDirectory, int limit)
    : m_historyURL(FileURL::fromPath(homeDirectory)
                       .appending("Library")
                       .appending("Application Support")
                       .appending("Purlex")
                       .appending("operations.json"))
    , m_limit(limit)
{
}

std::vector<CleanupHistoryEntry> CleanupHistoryStore::load() const
{
    const std::optional<QByteArray> data = readRegularFile(m_historyURL.path());
    if (!data)
        return {};
    // One bad entry discards the whole history rather than showing a doctored one.
    std::optional<std::vector<CleanupHistoryEntry>> entries = decodeEntries(*data);
    if (!entries)
        return {};
    std::ranges::stable_sort(*entries, [](const CleanupHistoryEntry &a, const CleanupHistoryEntry &b) {
        return a.finishedAt > b.finishedAt;
    });
    return std::move(*entries);
}

bool CleanupHistoryStore::save(const CleanupSummary &summary, const std::vector<CleanupCategory> &categories) const
{
    std::vector<CleanupHistoryEntry> entries = load();
    CleanupHistoryEntry entry;
    entry.id = QUuid::createUuid();
    entry.finishedAt = summary.finishedAt;
    entry.categories = categories;
    entry.summary = summary;
    entries.insert(entries.begin(), std::move(entry));
    if (m_limit >= 0 && entries.size() > static_cast<std::size_t>(m_limit))
        entries.resize(static_cast<std::size_t>(m_limit));

    const QByteArray data = QJsonDocument(JsonCoding::encode(entries).toArray()).toJson(QJsonDocument::Compact);
    // A value JSON cannot hold (a NaN date) would be written as null and make the whole
    // history unreadable next time; such a file is not written.
    if (!decodeEntries(data))
        return false;

    std::error_code error;
    const std::filesystem::path folder = std::filesystem::path(m_historyURL.path()).parent_path();
    std::filesystem::create_directories(folder, error);
    if (error || !std::filesystem::is_directory(folder, error))
        return false;
    return writeAtomically(m_historyURL.path(), data);
}
