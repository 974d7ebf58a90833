#include "Services/Shared/CleanupHistoryStore.h"

#include "Models/JsonCoding.h"
#include "Platform/StateFolder.h"
#include "Services/Shared/LockedJsonFile.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <cerrno>
#include <optional>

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

} // namespace

CleanupHistoryStore::CleanupHistoryStore(const std::string &homeDirectory, int limit, qsizetype maximumFileBytes)
    : m_historyURL(FileURL::fromPath(StateFolder::location(homeDirectory)).appending("operations.json"))
    , m_limit(limit)
    , m_maximumFileBytes(maximumFileBytes)
{
}

qsizetype CleanupHistoryStore::entryRoom() const
{
    // So many entries of this size fit with the array's brackets and commas.
    return m_maximumFileBytes / kEntriesThatAlwaysFit - 2;
}

std::vector<CleanupHistoryEntry> CleanupHistoryStore::load() const noexcept
{
    try {
        return decoded(LockedJsonFile::read(m_historyURL.path(), m_maximumFileBytes)).value_or(std::vector<CleanupHistoryEntry>());
    } catch (...) {
        return {};
    }
}

std::optional<std::vector<CleanupHistoryEntry>> CleanupHistoryStore::decoded(const LockedJsonFile::Contents &contents)
{
    if (contents.state != LockedJsonFile::Contents::State::read)
        return std::nullopt;
    return decode(contents.bytes);
}

std::optional<std::vector<CleanupHistoryEntry>> CleanupHistoryStore::decode(const QByteArray &bytes)
{
    // One bad entry discards the whole history rather than showing a doctored one.
    std::optional<std::vector<CleanupHistoryEntry>> entries = decodeEntries(bytes);
    if (!entries)
        return std::nullopt;
    std::ranges::stable_sort(*entries, [](const CleanupHistoryEntry &a, const CleanupHistoryEntry &b) {
        return a.finishedAt > b.finishedAt;
    });
    return entries;
}

bool CleanupHistoryStore::save(const CleanupSummary &summary, const std::vector<CleanupCategory> &categories) const noexcept
{
    try {
        const FileURL folder = m_historyURL.deletingLastPathComponent();
        if (!StateFolder::create(folder.path()))
            return false;
        // Held by another process for a second: this clean goes unrecorded rather than keep
        // the panel on "Cleaning..." for as long as the holder likes. Where nothing can be
        // locked at all (neither the lock file nor the folder), the entry is still written, as
        // a single clean always was.
        const LockedJsonFile::Lock lock(m_historyURL.path() + ".lock", folder.path(), kLockWait);
        if (!lock.isHeld() && lock.error() == EWOULDBLOCK)
            return false;
        const LockedJsonFile::Contents contents = LockedJsonFile::read(m_historyURL.path(), m_maximumFileBytes);
        std::optional<std::vector<CleanupHistoryEntry>> held = decoded(contents);
        // A file that did not decode reads as empty, but is kept aside, never written over.
        const bool setAside = LockedJsonFile::mustSetAside(contents, held.has_value());
        std::vector<CleanupHistoryEntry> entries = std::move(held).value_or(std::vector<CleanupHistoryEntry>());
        entries.insert(entries.begin(), CleanupHistoryEntry::recording(summary, categories));
        if (m_limit >= 0 && entries.size() > static_cast<std::size_t>(m_limit))
            entries.resize(static_cast<std::size_t>(m_limit));
        // However many rows a clean selected, its entry keeps within its room: it is recorded,
        // and pushes out no more than its share of the earlier ones. Entries of older files
        // may still hold every unselected row, or more selected ones than that: counted now,
        // they no longer crowd the newer ones out of the file.
        for (CleanupHistoryEntry &entry : entries) {
            entry.countUnselectedResults();
            entry.keepResultsWithin(entryRoom());
        }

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
        const QByteArray data = encode(entries);
        if (data.size() > m_maximumFileBytes)
            return false;
        // A value JSON cannot hold (a NaN date) would be written as null and make the whole
        // history unreadable next time; such a file is not written.
        if (!decodeEntries(data))
            return false;
        return LockedJsonFile::replace(m_historyURL.path(), data, setAside) == 0;
    } catch (...) {
        // Out of memory, most likely: the old file is still whole.
        return false;
    }
}

QByteArray CleanupHistoryStore::encode(const std::vector<CleanupHistoryEntry> &entries)
{
    return QJsonDocument(JsonCoding::encode(entries).toArray()).toJson(QJsonDocument::Compact);
}
