#include "Platform/TrashService.h"

#include "Platform/FileStat.h"
#include "Platform/MountedVolumes.h"

#include <QRandomGenerator>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char *kInfoSuffix = ".trashinfo";
constexpr size_t kNameMax = 255;
// The item's own name, then "<name>.2" up to this many, as desktop trash tools number them;
// after that a random part, so that a Trash holding thousands of one name costs no more.
constexpr int kNumberedNames = 5;
// Names with a random part are as good as never taken: running out of them means something
// else answers "taken" to every name (EEXIST on any create), and the item stays.
constexpr int kMaxNameAttempts = kNumberedNames + 64;

class UniqueFd
{
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd &&other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
    UniqueFd &operator=(UniqueFd &&other) noexcept
    {
        if (this != &other) {
            reset();
            m_fd = other.m_fd;
            other.m_fd = -1;
        }
        return *this;
    }
    UniqueFd(const UniqueFd &) = delete;
    UniqueFd &operator=(const UniqueFd &) = delete;

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    void reset()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd = -1;
};

QString systemText(int code)
{
    // Untranslated, so the engine's permission test reads the same words on every locale.
    const char *text = strerrordesc_np(code);
    return text ? QString::fromUtf8(text) : QStringLiteral("Unknown error %1").arg(code);
}

TrashResult systemFailure(int code)
{
    return TrashResult::failed(TrashFailure::system, code, systemText(code));
}

TrashResult changedFailure()
{
    return TrashResult::failed(TrashFailure::itemChanged, ESTALE,
                               QStringLiteral("The item changed after it was checked, so it was left in place"));
}

TrashResult noTrashFailure()
{
    return TrashResult::failed(TrashFailure::noUsableTrash, EXDEV,
                               QStringLiteral("The volume that holds the item has no usable Trash folder, so it was left in place"));
}

// A folder of the Trash: created 0700 when absent, and never reached through a link.
UniqueFd openTrashFolder(int parentFd, const char *name, int *error)
{
    if (::mkdirat(parentFd, name, 0700) != 0 && errno != EEXIST) {
        *error = errno;
        return {};
    }
    UniqueFd fd(::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) {
        // O_DIRECTORY|O_NOFOLLOW answers ENOTDIR for a link; say what it is.
        const int openError = errno;
        const auto st = FileStatReader::statAt(parentFd, name);
        *error = (st && st->isSymbolicLink()) ? ELOOP : openError;
    }
    return fd;
}

// A per-user folder on a shared volume must be our own real folder: anyone may have made it.
UniqueFd openOwnTrashFolder(int parentFd, const char *name, uint32_t uid)
{
    int error = 0;
    UniqueFd fd = openTrashFolder(parentFd, name, &error);
    if (!fd.valid())
        return {};
    const auto st = FileStatReader::statFd(fd.get());
    if (!st || !st->isDirectory() || st->uid != uid)
        return {};
    return fd;
}

bool makeDirectories(const std::string &path)
{
    std::string prefix;
    for (const std::string &component : Paths::components(path)) {
        prefix += "/" + component;
        if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    return true;
}

// What the attempt adds to the name: nothing, a number, then 64 random bits in hex.
std::string trashNameSuffix(int attempt)
{
    if (attempt <= 1)
        return {};
    if (attempt <= kNumberedNames)
        return "." + std::to_string(attempt);
    char random[17];
    std::snprintf(random, sizeof random, "%016llx", static_cast<unsigned long long>(QRandomGenerator::system()->generate64()));
    return "." + std::string(random);
}

// Fits "<name><suffix>.trashinfo" into one file-name length, cutting at a UTF-8 boundary. A
// UTF-8 character is at most four bytes, so the cut backs down at most three: a name that is
// not UTF-8 there is cut at the limit itself, and the result is never empty.
std::string trashNameFor(const std::string &name, const std::string &suffix)
{
    const size_t limit = kNameMax - std::strlen(kInfoSuffix) - suffix.size();
    std::string base = name;
    if (base.size() > limit) {
        size_t cut = limit;
        while (cut > limit - 3 && (static_cast<unsigned char>(base[cut]) & 0xC0) == 0x80)
            --cut;
        if ((static_cast<unsigned char>(base[cut]) & 0xC0) == 0x80)
            cut = limit;
        base.resize(cut);
    }
    return base + suffix;
}

bool writeAll(int fd, const std::string &text)
{
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

struct TrashLocation
{
    UniqueFd filesFd;
    UniqueFd infoFd;
    std::string rootPath;  // the Trash folder itself, as a path for the resulting URL
    std::string pathValue; // the Path= value before encoding
};

// A real folder this user can add to, or one that could be made: the nearest existing
// ancestor is then a real folder this user can add to. Creates nothing.
bool folderIsUsable(const std::string &path)
{
    std::string current = path;
    while (true) {
        const auto st = FileStatReader::statPath(current);
        if (st)
            return st->isDirectory() && ::access(current.c_str(), W_OK | X_OK) == 0;
        if (current == "/" || current.empty())
            return false;
        current = FileURL::fromPath(current).deletingLastPathComponent().path();
    }
}

// A per-user Trash folder as `openOwnTrashFolder` would accept it, with room for its
// "files" and "info" folders; absent, it must be possible to make it in `parent`.
bool ownTrashFolderIsUsable(const std::string &parent, const std::string &name, uint32_t uid)
{
    const std::string path = Paths::join(parent, name);
    const auto st = FileStatReader::statPath(path);
    if (!st)
        return folderIsUsable(parent);
    return st->isDirectory() && st->uid == uid && folderIsUsable(Paths::join(path, "files"))
        && folderIsUsable(Paths::join(path, "info"));
}


// The folders from "/" down to an item's parent, each opened without following a link, and
// each level's status, whose device and mount mark mounts. Once the parent is held open,
// nothing done to the path can redirect the move.
struct ParentChain
{
    std::vector<UniqueFd> folders;
    std::vector<FileStat> stats;
};

// 0 or the errno of the step that failed (ELOOP where a link stands in the way).
int openParentChain(const std::vector<std::string> &components, ParentChain &chain)
{
    chain.folders.emplace_back(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!chain.folders.back().valid())
        return errno;
    for (size_t i = 0;; ++i) {
        const auto st = FileStatReader::statFd(chain.folders.back().get());
        if (!st)
            return EIO;
        chain.stats.push_back(*st);
        if (i + 1 >= components.size())
            return 0;
        UniqueFd next(::openat(chain.folders.back().get(), components[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.valid()) {
            const int openError = errno;
            const auto linkStat = FileStatReader::statAt(chain.folders.back().get(), components[i].c_str());
            return (linkStat && linkStat->isSymbolicLink()) ? ELOOP : openError;
        }
        chain.folders.push_back(std::move(next));
    }
}

// The folder at `path`, opened from "/" without following any link.
UniqueFd openWithoutLinks(const std::string &path)
{
    UniqueFd fd(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    const std::vector<std::string> components = Paths::components(path);
    for (size_t i = 0; i < components.size() && fd.valid(); ++i) {
        const int access = i + 1 == components.size() ? O_RDONLY : O_PATH;
        fd = UniqueFd(::openat(fd.get(), components[i].c_str(), access | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    return fd;
}

// The home Trash, made where missing; absent on success. A Trash that is the user's own link
// is the folder it names, which is never made here.
std::optional<TrashResult> openHomeTrash(const HomeTrashFolder &homeTrash, uint32_t uid, const std::string &itemPath,
                                         TrashLocation &location)
{
    int error = 0;
    UniqueFd rootFd;
    if (homeTrash.throughLink) {
        rootFd = openWithoutLinks(homeTrash.folder);
        const auto st = rootFd.valid() ? FileStatReader::statFd(rootFd.get()) : std::nullopt;
        if (!st || !st->isDirectory() || st->uid != uid)
            return noTrashFailure();
    } else {
        const std::string dataHome = FileURL::fromPath(homeTrash.folder).deletingLastPathComponent().path();
        if (!makeDirectories(dataHome))
            return systemFailure(errno);
        UniqueFd dataHomeFd(::open(dataHome.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!dataHomeFd.valid())
            return systemFailure(errno);
        rootFd = openTrashFolder(dataHomeFd.get(), "Trash", &error);
        if (!rootFd.valid())
            return systemFailure(error);
    }
    location.filesFd = openTrashFolder(rootFd.get(), "files", &error);
    if (!location.filesFd.valid())
        return systemFailure(error);
    location.infoFd = openTrashFolder(rootFd.get(), "info", &error);
    if (!location.infoFd.valid())
        return systemFailure(error);
    location.rootPath = homeTrash.shownPath;
    location.pathValue = itemPath;
    return std::nullopt;
}

} // namespace

bool TrashService::hasUsableTrash(const FileURL &) const
{
    return false;
}

TrashResult TrashResult::moved(FileURL inTrash)
{
    TrashResult result;
    result.resultingItemURL = std::move(inTrash);
    return result;
}

TrashResult TrashResult::failed(TrashFailure failure, int errorCode, QString description)
{
    TrashResult result;
    result.failure = failure;
    result.errorCode = errorCode;
    result.errorDescription = description.isEmpty() ? systemText(errorCode) : std::move(description);
    return result;
}

TrashEnvironment TrashEnvironment::current(const std::string &homeDirectory)
{
    TrashEnvironment environment;
    environment.homeDirectory = homeDirectory;
    if (const char *dataHome = std::getenv("XDG_DATA_HOME"))
        environment.xdgDataHome = std::string(dataHome);
    environment.uid = ::getuid();
    return environment;
}

FreedesktopTrashService::FreedesktopTrashService(TrashEnvironment environment)
    : m_environment(std::move(environment))
{
}

std::string FreedesktopTrashService::homeTrashPath() const
{
    // A relative $XDG_DATA_HOME is invalid and ignored, never resolved against the working folder.
    const auto &dataHome = m_environment.xdgDataHome;
    const std::string base = (dataHome && !dataHome->empty() && dataHome->front() == '/')
        ? *dataHome
        : Paths::join(m_environment.homeDirectory, ".local/share");
    return Paths::join(Paths::standardize(base), "Trash");
}

bool FreedesktopTrashService::isOnUnansweringMount(const std::string &path) const
{
    const std::optional<std::vector<MountedVolume>> table = m_environment.mountTable ? m_environment.mountTable()
                                                                                     : MountedVolumes::mountTable();
    return table && MountedVolumes::unansweringMountHolding(*table, path).has_value();
}

bool FreedesktopTrashService::hasUsableTrash(const FileURL &folder) const
{
    if (!folder.isAbsolute())
        return false;
    const std::string folderPath = Paths::standardize(folder.path());
    if (isOnUnansweringMount(folderPath))
        return false;
    const auto folderStat = FileStatReader::statPath(folderPath);
    if (!folderStat || !folderStat->isDirectory())
        return false;
    const uint64_t device = folderStat->device;

    // The same choice of Trash as a move makes.
    if (homeTrashHolds(*folderStat)) {
        const std::optional<HomeTrashFolder> homeTrash = homeTrashFolder();
        return homeTrash && folderIsUsable(Paths::join(homeTrash->folder, "files"))
            && folderIsUsable(Paths::join(homeTrash->folder, "info"));
    }

    const std::vector<std::string> components = Paths::components(folderPath);
    std::optional<std::string> topdir;
    if (m_environment.mountPointOf) {
        topdir = m_environment.mountPointOf(folderPath, device);
        if (topdir)
            topdir = Paths::standardize(*topdir);
    } else {
        // Up from the folder while the mount stays the same, never through a link.
        size_t depth = components.size();
        while (depth > 0) {
            std::string parent = "/";
            for (size_t i = 0; i + 1 < depth; ++i)
                parent = Paths::join(parent, components[i]);
            const auto parentStat = FileStatReader::statPath(parent);
            if (!parentStat || !parentStat->isDirectory() || !parentStat->isOnSameMount(*folderStat))
                break;
            --depth;
        }
        std::string top = "/";
        for (size_t i = 0; i < depth; ++i)
            top = Paths::join(top, components[i]);
        topdir = top;
    }
    if (!topdir || !Paths::isEqualOrUnder(folderPath, *topdir))
        return false;
    const auto topStat = FileStatReader::statPath(*topdir);
    if (!topStat || !topStat->isDirectory() || !topStat->isOnSameMount(*folderStat))
        return false;

    const std::string uidText = std::to_string(m_environment.uid);
    const std::string shared = Paths::join(*topdir, ".Trash");
    if (const auto sharedStat = FileStatReader::statPath(shared); sharedStat && sharedStat->isDirectory() && (sharedStat->mode & S_ISVTX)) {
        if (ownTrashFolderIsUsable(shared, uidText, m_environment.uid))
            return true;
    }
    return ownTrashFolderIsUsable(*topdir, ".Trash-" + uidText, m_environment.uid);
}

std::string FreedesktopTrashService::trashInfoText(const std::string &pathValue, std::time_t deletionTime)
{
    struct tm local {};
    ::localtime_r(&deletionTime, &local);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    return "[Trash Info]\nPath=" + Paths::percentEncode(pathValue) + "\nDeletionDate=" + date + "\n";
}

namespace {

// The Trash of the item's own volume (".Trash/$uid" in a sticky ".Trash" at its top, else
// ".Trash-$uid"), never made anywhere else; absent on success.
std::optional<TrashResult> openVolumeTrash(const TrashEnvironment &environment, const std::string &itemPath,
                                           const std::vector<std::string> &components, const ParentChain &chain,
                                           const FileStat &item, TrashLocation &location)
{
    const std::vector<FileStat> &levels = chain.stats;
    const uint64_t itemDevice = item.device;
    if (!levels.back().isOnSameMount(item))
        return noTrashFailure(); // the item is itself a mount point
    const std::string parentPath = components.size() == 1 ? std::string("/") : FileURL::fromPath(itemPath).deletingLastPathComponent().path();
    std::optional<std::string> topdir;
    if (environment.mountPointOf) {
        topdir = environment.mountPointOf(parentPath, itemDevice);
        if (topdir)
            topdir = Paths::standardize(*topdir);
    } else {
        size_t depth = levels.size() - 1;
        while (depth > 0 && levels[depth - 1].isOnSameMount(item))
            --depth;
        topdir = depth == 0 ? std::string("/") : "/" + components[0];
        for (size_t i = 1; i < depth; ++i)
            topdir = *topdir + "/" + components[i];
    }
    if (!topdir || !Paths::isEqualOrUnder(parentPath, *topdir))
        return noTrashFailure();
    const size_t topDepth = Paths::components(*topdir).size();
    const int topFd = chain.folders[topDepth].get();
    if (topDepth >= levels.size() || !levels[topDepth].isOnSameMount(item))
        return noTrashFailure();

    const std::string uidText = std::to_string(environment.uid);
    UniqueFd rootFd;
    std::string rootPath;
    // A shared ".Trash" counts only as a real folder with the sticky bit: otherwise any
    // user could take another's per-user folder in it.
    if (const auto shared = FileStatReader::statAt(topFd, ".Trash"); shared && shared->isDirectory() && (shared->mode & S_ISVTX)) {
        UniqueFd sharedFd(::openat(topFd, ".Trash", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (sharedFd.valid()) {
            rootFd = openOwnTrashFolder(sharedFd.get(), uidText.c_str(), environment.uid);
            rootPath = Paths::join(Paths::join(*topdir, ".Trash"), uidText);
        }
    }
    if (!rootFd.valid()) {
        const std::string own = ".Trash-" + uidText;
        rootFd = openOwnTrashFolder(topFd, own.c_str(), environment.uid);
        rootPath = Paths::join(*topdir, own);
    }
    if (!rootFd.valid())
        return noTrashFailure();
    int error = 0;
    location.filesFd = openTrashFolder(rootFd.get(), "files", &error);
    if (location.filesFd.valid())
        location.infoFd = openTrashFolder(rootFd.get(), "info", &error);
    if (!location.infoFd.valid())
        return noTrashFailure();
    location.rootPath = rootPath;
    location.pathValue = itemPath.substr(*topdir == "/" ? 1 : topdir->size() + 1);
    return std::nullopt;
}

// Whether a mount lies at or under `name` in the folder: one put on a folder inside the item
// while it moved went with it, and emptying the Trash would delete what it shows. True where
// it cannot be told.
bool hasMountAtOrUnder(int folderFd, const std::string &name)
{
    char buffer[PATH_MAX];
    const std::string link = "/proc/self/fd/" + std::to_string(folderFd);
    const ssize_t length = ::readlink(link.c_str(), buffer, sizeof buffer);
    if (length <= 0 || size_t(length) >= sizeof buffer || buffer[0] != '/')
        return true;
    const std::string item = Paths::join(std::string(buffer, size_t(length)), name);
    const std::optional<std::vector<MountedVolume>> table = MountedVolumes::mountTable();
    return !table || MountedVolumes::hasMountAtOrUnder(*table, item);
}

// Reserves a name with its info file, then renames the item in, checking it before and after.
template<typename IsStillTheItem>
TrashResult moveIntoTrash(const TrashEnvironment &environment, int parentFd, const std::string &name,
                          const TrashLocation &location, bool isFolder, const IsStillTheItem &isStillTheItem)
{
    const std::string infoText = FreedesktopTrashService::trashInfoText(location.pathValue, std::time(nullptr));
    for (int attempt = 1; attempt <= kMaxNameAttempts; ++attempt) {
        const std::string trashName = trashNameFor(name, trashNameSuffix(attempt));
        const std::string infoName = trashName + kInfoSuffix;
        // The info file comes first and is created exclusively: it reserves the name.
        UniqueFd infoFile(::openat(location.infoFd.get(), infoName.c_str(),
                                   O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!infoFile.valid()) {
            if (errno == EEXIST)
                continue;
            return systemFailure(errno);
        }
        const bool written = writeAll(infoFile.get(), infoText);
        const int writeError = errno;
        infoFile.reset();
        const auto dropInfo = [&] { ::unlinkat(location.infoFd.get(), infoName.c_str(), 0); };
        if (!written) {
            dropInfo();
            return systemFailure(writeError ? writeError : EIO);
        }

        if (!isStillTheItem(parentFd, name)) {
            dropInfo();
            return changedFailure();
        }
        if (environment.beforeRename)
            environment.beforeRename();
        if (::renameat2(parentFd, name.c_str(), location.filesFd.get(), trashName.c_str(), RENAME_NOREPLACE) != 0) {
            const int renameError = errno;
            dropInfo();
            // An item in files/ without its info file holds the name: on to a fresh one.
            if (renameError == EEXIST)
                continue;
            return systemFailure(renameError);
        }
        // The name could still be swapped between the check and the rename; whatever moved
        // is checked once more and put back when it is not the item that was confirmed.
        // A mount put on a folder inside it meanwhile moved along: that is put back the same way.
        if (!isStillTheItem(location.filesFd.get(), trashName) || (isFolder && hasMountAtOrUnder(location.filesFd.get(), trashName))) {
            if (::renameat2(location.filesFd.get(), trashName.c_str(), parentFd, name.c_str(), RENAME_NOREPLACE) == 0)
                dropInfo();
            return changedFailure();
        }
        return TrashResult::moved(FileURL::fromPath(Paths::join(Paths::join(location.rootPath, "files"), trashName)));
    }
    return systemFailure(EEXIST);
}

} // namespace

TrashResult FreedesktopTrashService::trashItem(const FileURL &url, const std::optional<FileIdentity> &expectedIdentity)
{
    if (!url.isAbsolute())
        return systemFailure(EINVAL);
    const std::string itemPath = Paths::standardize(url.path());
    const std::vector<std::string> components = Paths::components(itemPath);
    if (components.empty())
        return systemFailure(EBUSY);
    const std::string &name = components.back();
    if (isOnUnansweringMount(itemPath))
        return noTrashFailure();

    ParentChain chain;
    if (const int error = openParentChain(components, chain); error != 0)
        return systemFailure(error);
    const int parentFd = chain.folders.back().get();

    int statError = 0;
    const auto itemStat = FileStatReader::statAt(parentFd, name.c_str(), &statError);
    if (!itemStat)
        return systemFailure(statError);
    const QString referenceIdentity = expectedIdentity ? expectedIdentity->value : QString::fromStdString(itemStat->identityText());
    const auto isStillTheItem = [&](int folderFd, const std::string &entry) {
        const auto now = FileStatReader::statAt(folderFd, entry.c_str());
        return now && QString::fromStdString(now->identityText()) == referenceIdentity;
    };
    if (!isStillTheItem(parentFd, name))
        return changedFailure();

    TrashLocation location;
    std::optional<TrashResult> failure;
    if (homeTrashHolds(*itemStat)) {
        const std::optional<HomeTrashFolder> homeTrash = homeTrashFolder();
        failure = homeTrash ? openHomeTrash(*homeTrash, m_environment.uid, itemPath, location) : noTrashFailure();
    } else {
        failure = openVolumeTrash(m_environment, itemPath, components, chain, *itemStat, location);
    }
    if (failure)
        return *failure;
    return moveIntoTrash(m_environment, parentFd, name, location, itemStat->isDirectory(), isStillTheItem);
}

std::optional<HomeTrashFolder> FreedesktopTrashService::homeTrashFolder() const
{
    const std::string designated = homeTrashPath();
    const auto entry = FileStatReader::statPath(designated);
    if (!entry || !entry->isSymbolicLink())
        return HomeTrashFolder{designated, designated, false};
    // The user's own link in their own data folder, as the desktop's trash tools follow it; a
    // link anyone else made, or one leading on through another link, is not followed.
    if (entry->uid != m_environment.uid)
        return std::nullopt;
    char buffer[PATH_MAX];
    const ssize_t length = ::readlink(designated.c_str(), buffer, sizeof buffer);
    if (length <= 0 || size_t(length) >= sizeof buffer)
        return std::nullopt;
    std::string target(buffer, size_t(length));
    if (target.front() != '/')
        target = Paths::join(FileURL::fromPath(designated).deletingLastPathComponent().path(), target);
    target = Paths::standardize(target);
    // Told by the mount table before anything there is asked.
    if (isOnUnansweringMount(target))
        return std::nullopt;
    std::string prefix = "/";
    std::optional<FileStat> level;
    for (const std::string &component : Paths::components(target)) {
        prefix = Paths::join(prefix, component);
        level = FileStatReader::statPath(prefix);
        if (!level || !level->isDirectory())
            return std::nullopt;
    }
    if (!level || level->uid != m_environment.uid)
        return std::nullopt;
    return HomeTrashFolder{target, designated, true};
}

bool FreedesktopTrashService::homeTrashHolds(const FileStat &item) const
{
    // The nearest of the folders the home Trash is made in that exists tells its mount. A
    // Trash that is a link not followed leaves it to the folder the link stands in: items
    // there then have no usable Trash.
    const std::string designated = homeTrashPath();
    const std::string dataHome = FileURL::fromPath(designated).deletingLastPathComponent().path();
    const std::optional<HomeTrashFolder> homeTrash = homeTrashFolder();
    const std::string folder = homeTrash ? homeTrash->folder : dataHome;
    for (const std::string &place : {Paths::join(folder, "files"), folder, dataHome, m_environment.homeDirectory}) {
        if (const std::optional<FileStat> trashVolume = FileStatReader::statPathFollowing(place))
            return trashVolume->isOnSameMount(item);
    }
    return false;
}

