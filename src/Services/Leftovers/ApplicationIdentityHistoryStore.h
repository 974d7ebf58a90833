#pragma once

#include "Models/FileURL.h"
#include "Services/Leftovers/ApplicationIdentityHistoryEntry.h"

#include <QString>

#include <exception>
#include <map>
#include <set>
#include <string>

// Why the identity history could not be read or written. Callers never show it.
class ApplicationIdentityHistoryError : public std::exception
{
public:
    enum class Kind {
        invalidFile,        // the path exists but is not a regular file, or cannot be examined
        unsupportedVersion, // another schema version
        lockUnavailable,    // the lock file cannot be opened, or stays held for a second
        readFailed,
        decodeFailed,
        folderCreationFailed,
        encodeFailed,
        writeFailed,
    };

    explicit ApplicationIdentityHistoryError(Kind kind, int error = 0) : m_kind(kind), m_error(error) {}
    Kind kind() const { return m_kind; }
    int error() const { return m_error; }
    const char *what() const noexcept override { return "application identity history unavailable"; }

private:
    Kind m_kind;
    int m_error;
};

// The memory of which applications owned which data namespaces, kept across scans in
// "application-identity-history.json" in the program's state folder (StateFolder). Merges
// between processes are serialised by an exclusive lock on "application-identity-history.lock"
// beside it; every write replaces the file atomically, so a reader sees a whole file, old or new.
class ApplicationIdentityHistoryStore
{
public:
    using History = std::map<QString, ApplicationIdentityHistoryEntry>;

    static constexpr int kSchemaVersion = 2;
    static constexpr int kDefaultLimit = 2000;
    // A history of 2000 entries takes well under a megabyte; anything far larger is not ours.
    static constexpr qint64 kMaximumFileBytes = 32LL * 1024 * 1024;

    ApplicationIdentityHistoryStore(const FileURL &homeDirectory, int limit = kDefaultLimit);

    const FileURL &historyURL() const { return m_historyURL; }
    FileURL lockURL() const;
    int limit() const { return m_limit; }

    // Throws ApplicationIdentityHistoryError. No file yet: an empty history.
    History load() const;
    // Merges one scan's observations into the file under the lock. Throws; on any failure
    // the file is left exactly as it was. At the cap the oldest entries go first, but never
    // one whose key is in `keep`: a scan's candidates are re-checked against those entries at
    // clean time, and without them could never be cleaned. Only when the kept keys alone
    // exceed the cap does the file hold more than the limit.
    void mergeObservations(const History &observations, const std::set<QString> &keep = {}) const;

    // Adds one observation to a scan's map; touches no file.
    static void record(const QString &namespaceKey, const std::set<QString> &owners, const std::set<QString> &volumeUUIDs,
                       const std::set<QString> &displayNames, History &observations, double observedAt);

    // A container path as an entry keeps it: the path itself where it is UTF-8, else its file
    // URL, which percent-encodes the other bytes. Either form reads back to the same bytes.
    static QString containerPathText(const std::string &path);
    static std::string containerPath(const QString &text);

    // The JSON form, and its strict reading (throws decodeFailed or unsupportedVersion).
    static QByteArray encode(const History &history);
    static History decode(const QByteArray &bytes);

private:
    FileURL m_historyURL;
    int m_limit;
};
