#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

// Sub-folders of one folder of a bounded tree search. The folder is opened non-blocking and,
// below the search's root, without following a link; a folder met before (a bind mount or a
// linked root reaching it twice) is not listed again. Each sub-folder is handed to
// `visit(folderFd, name)`, its type read with lstat where the listing gives none; `visit`
// returns false to stop the listing. False when the folder was not listed.
using VisitedFolders = std::set<std::pair<dev_t, ino_t>>;

template<typename Visit>
bool forEachSubfolderOnce(const std::string &folder, bool isRoot, VisitedFolders &visited, Visit &&visit)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK | (isRoot ? 0 : O_NOFOLLOW));
    if (fd < 0)
        return false;
    struct stat self;
    if (::fstat(fd, &self) != 0 || !visited.insert({self.st_dev, self.st_ino}).second) {
        ::close(fd);
        return false;
    }
    DIR *listing = ::fdopendir(fd);
    if (!listing) {
        ::close(fd);
        return false;
    }
    while (const dirent *entry = ::readdir(listing)) {
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        bool isFolder = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN) {
            struct stat child;
            isFolder = ::fstatat(::dirfd(listing), entry->d_name, &child, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(child.st_mode);
        }
        if (isFolder && !visit(::dirfd(listing), name))
            break;
    }
    ::closedir(listing);
    return true;
}
