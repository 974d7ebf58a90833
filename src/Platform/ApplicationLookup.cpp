#include "Platform/ApplicationLookup.h"

#include "Models/ApplicationIdentity.h"
#include "Platform/ApplicationBundle.h"

#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

bool hasAppExtension(std::string_view name)
{
    if (name.size() <= 4)
        return false;
    const std::string_view tail = name.substr(name.size() - 4);
    return tail[0] == '.' && (tail[1] | 0x20) == 'a' && (tail[2] | 0x20) == 'p' && (tail[3] | 0x20) == 'p';
}

} // namespace

namespace ApplicationLookup {

std::optional<FileURL> applicationURL(const QString &bundleIdentifier, const std::vector<FileURL> &roots)
{
    const QString wanted = ApplicationIdentity::normalizedBundleIdentifier(bundleIdentifier);
    if (wanted.isEmpty())
        return std::nullopt;
    std::set<std::pair<dev_t, ino_t>> visited;
    for (const FileURL &root : roots) {
        std::vector<std::string> stack{root.standardized().path()};
        while (!stack.empty()) {
            const std::string folder = std::move(stack.back());
            stack.pop_back();
            const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (folder == root.standardized().path() ? 0 : O_NOFOLLOW));
            if (fd < 0)
                continue;
            struct stat self;
            if (::fstat(fd, &self) != 0 || !visited.insert({self.st_dev, self.st_ino}).second) {
                ::close(fd);
                continue;
            }
            DIR *listing = ::fdopendir(fd);
            if (!listing) {
                ::close(fd);
                continue;
            }
            std::vector<std::string> children;
            while (const dirent *entry = ::readdir(listing)) {
                const std::string_view name(entry->d_name);
                if (name == "." || name == "..")
                    continue;
                struct stat child;
                if (::fstatat(::dirfd(listing), entry->d_name, &child, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(child.st_mode))
                    continue;
                const std::string path = Paths::join(folder, name);
                if (hasAppExtension(name)) {
                    const std::optional<ApplicationBundle> bundle = ApplicationBundle::open(path);
                    const std::optional<QString> declared = bundle ? bundle->bundleIdentifier() : std::nullopt;
                    if (declared && ApplicationIdentity::normalizedBundleIdentifier(*declared) == wanted) {
                        ::closedir(listing);
                        return FileURL::fromPath(path);
                    }
                    continue;
                }
                children.push_back(path);
            }
            ::closedir(listing);
            // Later-listed children sit on top: push in reverse to walk in listing order.
            for (auto it = children.rbegin(); it != children.rend(); ++it)
                stack.push_back(std::move(*it));
        }
    }
    return std::nullopt;
}

} // namespace ApplicationLookup
