#include "support/WalkerFixtures.h"

#include <QtGlobal>

#include <dirent.h>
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
        while (::readdir(dir))
            ++count;
        ::closedir(dir);
    }
    return count;
}
