/*
 * Passes each call on to the real file manager, but reading a directory whose path is in
 * `unlistable` fails with EACCES. Opening or statting that directory still goes through, so the
 * failure appears only at the listing step.
 */
#include "support/UnlistableFileManager.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <unistd.h>

namespace {

// The walker hands over only descriptors, so the path is read back from the kernel.
std::string pathOf(int fd)
{
    char link[64];
    char target[PATH_MAX];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = ::readlink(link, target, sizeof target - 1);
    return std::string(target, n > 0 ? std::size_t(n) : 0);
}

} // namespace

int UnlistableFileManager::openDirectory(int parentFd, const char *name, int &fd)
{
    return m_real->openDirectory(parentFd, name, fd);
}

int UnlistableFileManager::readDirectory(int fd, DirectoryListing &listing)
{
    // The match is on the exact string the kernel reports, so an entry spelled with a symlink or a
    // trailing slash never matches.
    if (unlistable.contains(pathOf(fd)))
        return EACCES;
    return m_real->readDirectory(fd, listing);
}

int UnlistableFileManager::statAt(int dirFd, const char *name, ItemStatus &status)
{
    return m_real->statAt(dirFd, name, status);
}

void UnlistableFileManager::closeDirectory(int fd)
{
    m_real->closeDirectory(fd);
}
