#include "Services/Shared/LockedJsonFile.h"

#include "Models/FileURL.h"
#include "Platform/BoundedFileReader.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <functional>
#include <string_view>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace LockedJsonFile {

namespace {

constexpr std::string_view kSetAsideMark = ".unreadable-";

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

// "2026-12-17T16-24-55.123Z": sorts as it happened, and no ":" for file systems that refuse one.
std::string utcStamp()
{
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    tm parts {};
    ::gmtime_r(&now.tv_sec, &parts);
    char text[40];
    const size_t length = ::strftime(text, sizeof text, "%Y-%m-%dT%H-%M-%S", &parts);
    char millis[24];
    ::snprintf(millis, sizeof millis, ".%03dZ", int(now.tv_nsec / 1000000 % 1000));
    return std::string(text, length) + millis;
}

bool exclusiveLock(int fd, const std::optional<std::chrono::milliseconds> &timeout, int &error)
{
    if (!timeout) {
        while (::flock(fd, LOCK_EX) != 0) {
            if (errno != EINTR) {
                error = errno;
                return false;
            }
        }
        return true;
    }
    const auto deadline = std::chrono::steady_clock::now() + *timeout;
    while (true) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            return true;
        if (errno != EWOULDBLOCK && errno != EINTR) {
            error = errno;
            return false;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            error = EWOULDBLOCK;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// The names in a folder that start with a prefix, and a handle on the folder they were read
// from, for the calls that follow. unlinkat on that handle never follows a link and refuses a
// folder, so removing one of these names removes nothing but the name itself.
struct FolderNames
{
    int folderFd = -1;
    std::vector<std::string> names;

    FolderNames(const std::string &folder, std::string_view prefix)
    {
        folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folderFd < 0)
            return;
        // The listing takes a handle of its own and closes it when done.
        const int listingFd = ::fcntl(folderFd, F_DUPFD_CLOEXEC, 0);
        DIR *listing = listingFd >= 0 ? ::fdopendir(listingFd) : nullptr;
        if (!listing) {
            if (listingFd >= 0)
                ::close(listingFd);
            return;
        }
        while (const dirent *entry = ::readdir(listing)) {
            const std::string_view name(entry->d_name);
            if (name.size() > prefix.size() && name.starts_with(prefix))
                names.emplace_back(name);
        }
        ::closedir(listing);
    }
    ~FolderNames()
    {
        if (folderFd >= 0)
            ::close(folderFd);
    }
    FolderNames(const FolderNames &) = delete;
    FolderNames &operator=(const FolderNames &) = delete;
};

// The older set-aside copies of `name` beyond the newest `keep`, never `made` (the one just set
// aside: a clock set back must not cost it).
void pruneSetAside(const std::string &folder, const std::string &name, const std::string &made, int keep)
{
    FolderNames copies(folder, name + std::string(kSetAsideMark));
    std::erase(copies.names, made);
    std::ranges::sort(copies.names, std::greater<>());
    for (std::size_t i = std::size_t(std::max(keep - 1, 0)); i < copies.names.size(); ++i)
        ::unlinkat(copies.folderFd, copies.names[i].c_str(), 0);
}

// mkostemp's six characters.
bool isTemporarySuffix(std::string_view suffix)
{
    return suffix.size() == 6 && std::ranges::all_of(suffix, [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    });
}

// The temporary files of writes that never finished (the writer was killed between mkostemp
// and the rename): ".<name>.XXXXXX" beside the file, regular (the name itself, no link
// followed), unchanged for `age`. A younger one may be another writer's at work.
void removeStaleTemporaries(const std::string &folder, const std::string &name, std::chrono::seconds age)
{
    const std::string prefix = "." + name + ".";
    const FolderNames temporaries(folder, prefix);
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    for (const std::string &temporary : temporaries.names) {
        if (!isTemporarySuffix(std::string_view(temporary).substr(prefix.size())))
            continue;
        struct stat st {};
        if (::fstatat(temporaries.folderFd, temporary.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)
            && st.st_mtim.tv_sec + age.count() < now.tv_sec)
            ::unlinkat(temporaries.folderFd, temporary.c_str(), 0);
    }
}

// A file system without RENAME_NOREPLACE still refuses a hard link over an existing name; the
// old name goes only once the new one holds the file.
bool moveWithoutReplacing(const std::string &from, const std::string &to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    if (::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 0) != 0)
        return false;
    if (::unlink(from.c_str()) != 0) {
        const int error = errno;
        ::unlink(to.c_str());
        errno = error;
        return false;
    }
    return true;
}

} // namespace

Lock::Lock(const std::string &lockPath, const std::string &folderPath, std::optional<std::chrono::milliseconds> timeout)
{
    // O_NONBLOCK: a FIFO planted under the lock's name must not stall the open.
    int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0)
        fd = ::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        m_error = errno;
        return;
    }
    if (!exclusiveLock(fd, timeout, m_error)) {
        ::close(fd);
        return;
    }
    m_fd = fd;
}

Lock::~Lock()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

Contents read(const std::string &path, qint64 limit)
{
    Contents contents;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno != ENOENT) {
            contents.state = Contents::State::readFailed;
            contents.error = errno;
        }
        return contents;
    }
    if (!S_ISREG(st.st_mode)) {
        contents.state = Contents::State::notRegular;
        return contents;
    }
    if (st.st_size > limit) {
        contents.state = Contents::State::tooLarge;
        contents.error = EFBIG;
        return contents;
    }
    // The reader gives nothing for an empty file: that one is read, and empty.
    if (st.st_size == 0) {
        contents.state = Contents::State::read;
        return contents;
    }
    std::optional<QByteArray> bytes = BoundedFileReader::readRegularFile(path, qsizetype(limit));
    if (!bytes) {
        // Swapped, grown or unreadable since the lstat: whichever, not a file to decode.
        contents.state = Contents::State::readFailed;
        contents.error = errno ? errno : EIO;
        return contents;
    }
    contents.state = Contents::State::read;
    contents.bytes = std::move(*bytes);
    return contents;
}

bool setAside(const std::string &path, int keep)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return errno == ENOENT;
    if (S_ISDIR(st.st_mode))
        return false;
    const FileURL url = FileURL::fromPath(path);
    const std::string folder = url.deletingLastPathComponent().path();
    const std::string name = url.lastPathComponent();
    const std::string stem = path + std::string(kSetAsideMark) + utcStamp();
    // Never over another name: whatever appeared under one since, the copy takes the next.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string target = attempt == 0 ? stem : stem + "-" + std::to_string(attempt);
        if (moveWithoutReplacing(path, target)) {
            pruneSetAside(folder, name, FileURL::fromPath(target).lastPathComponent(), keep);
            return true;
        }
        if (errno != EEXIST)
            return errno == ENOENT;
    }
    return false;
}

int replace(const std::string &path, const QByteArray &bytes, bool setAsideFirst)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return EISDIR;
    if (setAsideFirst && !setAside(path))
        return errno ? errno : EIO;
    const FileURL url = FileURL::fromPath(path);
    const FileURL folder = url.deletingLastPathComponent();
    removeStaleTemporaries(folder.path(), url.lastPathComponent(), kStaleTemporaryAge);
    std::string temporary = folder.appending("." + url.lastPathComponent() + ".XXXXXX").path();
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return errno;
    int error = 0;
    if (!writeAll(fd, bytes) || ::fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && ::rename(temporary.c_str(), path.c_str()) != 0)
        error = errno;
    if (error != 0) {
        ::unlink(temporary.c_str());
        return error;
    }
    return 0;
}

} // namespace LockedJsonFile
