#pragma once

#include "Models/CleanupEnums.h"
#include "Models/CleanupHistoryEntry.h"
#include "Models/CleanupSummary.h"
#include "Models/FileURL.h"

#include <string>
#include <vector>

// The record of the cleans carried out: "Library/Application Support/Purlex/operations.json"
// under the home folder, a JSON array of entries, newest first, at most `limit` entries.
// A history that cannot be read is empty; one that cannot be written is left as it was.
class CleanupHistoryStore
{
public:
    explicit CleanupHistoryStore(const std::string &homeDirectory, int limit = 50);

    const FileURL &historyURL() const { return m_historyURL; }
    int limit() const { return m_limit; }

    // Newest first (stable by finishedAt). Any unreadable or undecodable file gives an empty list.
    std::vector<CleanupHistoryEntry> load() const;

    // Adds one entry for the summary. The categories are stored as given. Returns whether the
    // new file was written; callers may ignore it, since the old file stays intact on failure.
    bool save(const CleanupSummary &summary, const std::vector<CleanupCategory> &categories) const;

private:
    FileURL m_historyURL;
    int m_limit;
};
