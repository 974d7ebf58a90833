#pragma once

#include "Models/CleanupEnums.h"
#include "Models/CleanupHistoryEntry.h"
#include "Models/CleanupSummary.h"
#include "Models/FileURL.h"
#include "Services/Shared/LockedJsonFile.h"

#include <QByteArray>
#include <QtGlobal>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

// The record of the cleans carried out: "operations.json" in the program's state folder
// (StateFolder), a JSON array of entries, newest first, at most `limit` entries.
// A history that cannot be read is empty; one that cannot be written is left as it was. A file
// that did not decode is set aside beside it ("operations.json.unreadable-<time>", the newest
// few kept) before a save writes a new one: what it held is never lost to the next clean.
class CleanupHistoryStore
{
public:
    // Fifty cleans of a few dozen items each take well under a megabyte, and saves keep the
    // file within the cap. A larger file is not one this store wrote: it reads as corrupt.
    static constexpr qsizetype kMaximumFileBytes = 4 * 1024 * 1024;
    // An entry keeps as many of its results as fit in this share of the cap and counts the
    // rest, so the newest entries always fit, whatever their cleans selected.
    static constexpr int kEntriesThatAlwaysFit = 4;
    // How long a save waits for another process's lock, trying every 10 ms.
    static constexpr std::chrono::milliseconds kLockWait{1000};

    explicit CleanupHistoryStore(const std::string &homeDirectory, int limit = 50,
                                 qsizetype maximumFileBytes = kMaximumFileBytes);

    const FileURL &historyURL() const { return m_historyURL; }
    int limit() const { return m_limit; }
    qsizetype maximumFileBytes() const { return m_maximumFileBytes; }
    // The most bytes one entry's text takes (CleanupHistoryEntry::keepResultsWithin).
    qsizetype entryRoom() const;

    // Newest first (stable by finishedAt). Any unreadable, undecodable or oversized file gives
    // an empty list. Never throws.
    std::vector<CleanupHistoryEntry> load() const noexcept;

    // Adds one entry for the summary (CleanupHistoryEntry::recording: the rows that were not
    // selected are counted, not kept; of the selected ones, as many as fit in entryRoom(),
    // failures first, then the largest). The categories are stored as given. Returns whether the
    // new file was written; callers may ignore it, since the old file stays intact on failure.
    // Never throws, and waits at most kLockWait for another process's lock: the clean's summary
    // is sent after it whatever happens here. Where the entries would outgrow the file cap,
    // the oldest go first, so the file stays readable.
    bool save(const CleanupSummary &summary, const std::vector<CleanupCategory> &categories) const noexcept;

    // The file's bytes as load() reads them: the entries newest first, or nothing when any of
    // them does not decode. And the form save() writes.
    static std::optional<std::vector<CleanupHistoryEntry>> decode(const QByteArray &bytes);
    static QByteArray encode(const std::vector<CleanupHistoryEntry> &entries);

private:
    // The entries, newest first, when the file was read and every entry decoded.
    static std::optional<std::vector<CleanupHistoryEntry>> decoded(const LockedJsonFile::Contents &contents);

    FileURL m_historyURL;
    int m_limit;
    qsizetype m_maximumFileBytes;
};
