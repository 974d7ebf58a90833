#include "Services/Shared/CleanupHistoryStore.h"

#include "Models/JsonCoding.h"
#include "Platform/BoundedFileReader.h"
#include "Platform/StateFolder.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <optional>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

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

// The lock file beside the history, held for one read-modify-write: two cleans finishing at
// once would otherwise each write the file they read, and one entry would be lost.
class HistoryLock
{
public:
    explicit HistoryLock(const std::string &historyPath)
        : m_fd(::open((historyPath + ".lock").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600))
    {
        while (m_fd >= 0 && ::flock(m_fd, LOCK_EX) != 0) {
            if (errno != EINTR) {
                ::close(m_fd);
                m_fd = -1;
            }
        }
    }
    ~HistoryLock()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    HistoryLock(const HistoryLock &) = delete;
    HistoryLock &operator=(const HistoryLock &) = delete;

private:
    int m_fd;
};

} // namespace

CleanupHistoryStore::CleanupHistoryStore(const std::string &homeDirectory, int limit, qsizetype maximumFileBytes)
    : m_historyURL(FileURL::fromPath(StateFolder::location(homeDirectory)).appending("operations.json"))
    , m_limit(limit)
    , m_maximumFileBytes(maximumFileBytes)
{
}

std::vector<CleanupHistoryEntry> CleanupHistoryStore::load() const noexcept
{
    try {
        // Bounded, not through a link, never blocking on a FIFO: the file is the user's to change.
        const std::optional<QByteArray> data = BoundedFileReader::readRegularFile(m_historyURL.path(), m_maximumFileBytes);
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
    } catch (...) {
        return {};
    }
}

bool CleanupHistoryStore::save(const CleanupSummary &summary, const std::vector<CleanupCategory> &categories) const noexcept
{
    try {
        const FileURL folder = m_historyURL.deletingLastPathComponent();
        if (!StateFolder::create(folder.path()))
            return false;
        // Without the lock (a file that cannot be made there) the entry is still written, as
        // a single clean always was.
        const HistoryLock lock(m_historyURL.path());
        std::vector<CleanupHistoryEntry> entries = load();
        CleanupHistoryEntry entry;
        entry.id = QUuid::createUuid();
        entry.finishedAt = summary.finishedAt;
        entry.categories = categories;
        entry.summary = summary;
        entries.insert(entries.begin(), std::move(entry));
        if (m_limit >= 0 && entries.size() > static_cast<std::size_t>(m_limit))
            entries.resize(static_cast<std::size_t>(m_limit));

        // A file over the read cap would be discarded whole at the next load: keep the newest
        // entries that fit. The array's text is its entries' texts, a comma apart, in brackets.
        const QJsonArray encoded = JsonCoding::encode(entries).toArray();
        qsizetype total = 1;
        std::size_t fitting = 0;
        for (const QJsonValue &value : encoded) {
            total += QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact).size() + 1;
            if (total > m_maximumFileBytes)
                break;
            ++fitting;
        }
        entries.resize(fitting);
        if (entries.empty())
            return false;
        const QByteArray data = QJsonDocument(JsonCoding::encode(entries).toArray()).toJson(QJsonDocument::Compact);
        if (data.size() > m_maximumFileBytes)
            return false;
        // A value JSON cannot hold (a NaN date) would be written as null and make the whole
        // history unreadable next time; such a file is not written.
        if (!decodeEntries(data))
            return false;
        return writeAtomically(m_historyURL.path(), data);
    } catch (...) {
        // Out of memory, most likely: the old file is still whole.
        return false;
    }
}
