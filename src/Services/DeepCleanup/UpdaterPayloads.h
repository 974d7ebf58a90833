#pragma once

#include "Models/CancellationToken.h"
#include "Models/CleanupCandidate.h"
#include "Models/FileURL.h"
#include "Models/LocalizedMessage.h"
#include "Models/ScanDiagnostic.h"
#include "Services/Engine/CleanupEventSink.h"
#include "Services/Engine/ScanCounter.h"

#include <QByteArray>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

class CleanerService;
struct FileStat;

// The state of an update payload file as lstat reports it. The file that was hashed is the
// file at the path only while this stays the same.
struct UpdatePayloadFileState
{
    uint64_t device = 0;  // the full Linux device number
    uint64_t inode = 0;
    int64_t size = 0;
    int64_t changeTimeSeconds = 0;
    int64_t changeTimeNanoseconds = 0;

    explicit UpdatePayloadFileState(const FileStat &stat);
    // Absent when lstat fails or the item is not a regular file (a link included).
    static std::optional<UpdatePayloadFileState> read(const FileURL &url);

    friend bool operator==(const UpdatePayloadFileState &, const UpdatePayloadFileState &) = default;
};

// The downloaded archives that application updaters keep in the user's cache folder, in the
// three layouts updaters write. Only these files are ever proposed from an updater root.
namespace DeepCleanupScanner {

// Whether the root keeps its one download named in "pending/update-info.json" (a "-updater"
// root): that file is pinned from the first re-check to the move.
bool keepsOnePendingPayload(const FileURL &root);
// Whether the file at `url` is such a download, by where it lies.
bool isPinnedPayload(const CleanerService &engine, const FileURL &url);

// The payload files of one updater root: at most one, checksum-verified, for a "-updater"
// root; sorted by path for the other layouts; empty for any other root. Reports unreadable
// listings, an unreadable "update-info.json" and payloads that cannot be hashed.
std::vector<FileURL> updaterPayloads(const CleanerService &engine, const FileURL &root, const CancellationToken &cancellation,
                                     const std::function<bool(const FileURL &)> &allowsPayload = {},
                                     const std::function<void(const FileURL &, int error)> &onReadError = {});

struct ChecksumOutcome
{
    bool matches = false;
    int error = 0;  // errno when the file could not be opened or read; `matches` is then false
};

// Whether the file's SHA-512 digest is `expected`, read through one descriptor opened without
// following links, and the path still names that very file, unchanged, afterwards.
ChecksumOutcome matchesUpdateChecksum(const CleanerService &engine, const FileURL &url, const QByteArray &expected,
                                      const CancellationToken &cancellation);

// At most one selected, safe candidate for the root's payloads; warnings for what could
// not be read.
void appendUpdaterCandidate(const CleanerService &engine, const FileURL &root, const LocalizedMessage &displayName,
                            std::vector<CleanupCandidate> &candidates, std::vector<ScanDiagnostic> &diagnostics,
                            const CancellationToken &cancellation, ScanCounter &scanCounter, const CleanupEventSink &sink);

} // namespace DeepCleanupScanner
