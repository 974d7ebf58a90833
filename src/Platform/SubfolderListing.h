#pragma once

#include "Models/FileURL.h"
#include "Platform/DirectoryListing.h"
#include "Platform/FileManager.h"

#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>

// Sub-folders of one folder of a bounded tree search, listed through the file layer. Below the
// search's root no link is followed; the root itself may be reached through one. A folder met
// before (a bind mount or a linked root reaching it twice) is not listed again. Each sub-folder
// is handed to `visit(folderFd, name)`, its type read with lstat where the listing gives none;
// `visit` returns false to stop the listing. False when the folder was not listed.
using VisitedFolders = std::set<std::pair<dev_t, ino_t>>;

template<typename Visit>
bool forEachSubfolderOnce(FileManager &files, const std::string &folder, bool isRoot, VisitedFolders &visited, Visit &&visit)
{
    // The layer never follows a link as the last component: the root is opened where it leads.
    const std::optional<std::string> resolved = isRoot ? Paths::realPath(folder) : std::nullopt;
    int fd = -1;
    if (files.openDirectory(AT_FDCWD, (resolved ? *resolved : folder).c_str(), fd) != 0)
        return false;
    FileManager::ItemStatus self;
    DirectoryListing listing;
    if (files.statAt(fd, "", self) != 0 || !visited.insert({dev_t(self.stat.device), ino_t(self.stat.inode)}).second
        || files.readDirectory(fd, listing) != 0) {
        files.closeDirectory(fd);
        return false;
    }
    for (std::size_t i = 0; i < listing.size(); ++i) {
        bool isFolder = listing.type(i) == DT_DIR;
        if (listing.type(i) == DT_UNKNOWN) {
            FileManager::ItemStatus child;
            isFolder = files.statAt(fd, listing.name(i), child) == 0 && child.stat.isDirectory();
        }
        if (isFolder && !visit(fd, listing.nameView(i)))
            break;
    }
    files.closeDirectory(fd);
    return true;
}

// The same through the Linux layer.
template<typename Visit>
bool forEachSubfolderOnce(const std::string &folder, bool isRoot, VisitedFolders &visited, Visit &&visit)
{
    return forEachSubfolderOnce(*FileManager::defaultManager(), folder, isRoot, visited, std::forward<Visit>(visit));
}
