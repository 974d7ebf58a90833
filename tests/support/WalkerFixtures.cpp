/*
 * Both descriptor helpers work through /proc/self/fd: one counts its entries, the other reads one
 * of its links.
 */
#include "support/WalkerFixtures.h"

#include <QtGlobal>

#include <cstdio>

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

void hardLink(const std::string &existing, const std::string &path)
{
    if (::link(existing.c_str(), path.c_str()) != 0)
        qFatal("link %s", path.c_str());
}

int openDescriptorCount()
{
    int count = 0;
    if (DIR *dir = ::opendir("/proc/self/fd")) {
        // Counts "." and ".." and the descriptor opendir holds too: 3 open files give 6, so only
        // compare results with each other.
        while (::readdir(dir))
            ++count;
        ::closedir(dir);
    }
    return count;
}

std::string descriptorPath(int dirFd, const char *name)
{
    // AT_FDCWD has no link in /proc, so a relative name stays relative.
    if (dirFd == AT_FDCWD)
        return name;
    char link[64];
    char target[PATH_MAX];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", dirFd);
    const ssize_t n = ::readlink(link, target, sizeof target - 1);
    const std::string folder(target, n > 0 ? std::size_t(n) : 0);
    return *name ? folder + "/" + name : folder;
}
