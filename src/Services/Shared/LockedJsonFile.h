#pragma once

#include <QByteArray>

#include <chrono>
#include <optional>
#include <string>

// A small file of the program's own in the state folder that several processes read, change
// and write back: the cleanup history and the identity history. One read-modify-write holds
// the Lock; the new file is written beside the old and renamed over it, so a reader sees a
// whole file, old or new; and a file that did not decode is set aside, never written over.
namespace LockedJsonFile {

// An exclusive flock on the lock file beside the data, held for the object's life. Where the
// lock file cannot be opened (a folder, a link in its place), the folder that holds the data
// is locked instead: every process meets the same failure there, so all of them take the
// folder, and no two writers run at once.
class Lock
{
public:
    // `timeout` absent: waits as long as the holder keeps it.
    Lock(const std::string &lockPath, const std::string &folderPath, std::optional<std::chrono::milliseconds> timeout);
    ~Lock();
    Lock(const Lock &) = delete;
    Lock &operator=(const Lock &) = delete;

    bool isHeld() const { return m_fd >= 0; }
    // Why the lock is not held (errno; EWOULDBLOCK when the wait timed out).
    int error() const { return m_error; }

private:
    int m_fd = -1;
    int m_error = 0;
};

struct Contents
{
    enum class State {
        absent,        // nothing at the path
        read,          // `bytes` hold the whole file
        notRegular,    // a folder, a link, a FIFO or a device: never opened for reading
        tooLarge,      // over the cap: not read in at all
        readFailed,    // could not be opened or read (`error`)
    };
    State state = State::absent;
    QByteArray bytes;
    int error = 0;
};

// The file through the bounded reader: a regular file, no final link followed, non-blocking,
// at most `limit` bytes.
Contents read(const std::string &path, qint64 limit);

// How many set-aside copies of one file are kept; older ones are removed.
inline constexpr int kKeptCopies = 3;

// Renames whatever is at `path` (not a folder) to "<name>.unreadable-<UTC time>" beside it,
// never over another name, and removes all but the newest `keep` such copies. Nothing is
// read or copied, so a huge file costs no more than a small one. True when nothing is at
// `path` afterwards.
bool setAside(const std::string &path, int keep = kKeptCopies);

// How old a temporary file beside the data must be before a write takes it for one that a
// killed writer left behind.
inline constexpr std::chrono::seconds kStaleTemporaryAge{60};

// Replaces the file at `path` with `bytes`: written to a temporary file beside it
// (".<name>.XXXXXX"), flushed, then renamed over it. A folder at `path` is never replaced.
// With `setAsideFirst`, what is there is set aside before, and nothing is written when that
// fails. Regular files of that temporary pattern older than kStaleTemporaryAge are removed
// first. Returns errno, 0 on success.
int replace(const std::string &path, const QByteArray &bytes, bool setAsideFirst);

// Whether the data read must be kept aside before anything replaces it: there was something
// at the path and it did not decode whole.
inline bool mustSetAside(const Contents &contents, bool decoded)
{
    return contents.state != Contents::State::absent && !decoded;
}

} // namespace LockedJsonFile
