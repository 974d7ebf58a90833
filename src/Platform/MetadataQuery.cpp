#include "Platform/MetadataQuery.h"

#include "Models/FileURL.h"
#include "Platform/DirectoryListing.h"
#include "Platform/FileManager.h"
#include "Platform/FolderReadAhead.h"

#include <array>
#include <atomic>
#include <memory>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

bool DisabledMetadataQuery::start(const std::vector<std::string> &, const QString &, std::function<void()> onFinishGathering)
{
    m_started = true;
    if (onFinishGathering)
        onFinishGathering();
    return true;
}

MetadataQueryFactory DisabledMetadataQuery::factory()
{
    return [] { return std::make_unique<DisabledMetadataQuery>(); };
}

namespace {

bool hasExtension(std::string_view name, std::string_view extension)
{
    if (name.size() <= extension.size() + 1 || name[name.size() - extension.size() - 1] != '.')
        return false;
    const std::string_view tail = name.substr(name.size() - extension.size());
    for (std::size_t i = 0; i < tail.size(); ++i) {
        const char c = (tail[i] >= 'A' && tail[i] <= 'Z') ? char(tail[i] - 'A' + 'a') : tail[i];
        if (c != extension[i])
            return false;
    }
    return true;
}

// Bundles other than applications: never entered.
constexpr std::array<std::string_view, 12> kBundleExtensions{"appex",   "bundle", "framework",   "plugin", "xpc",      "kext",
                                                             "prefpane", "saver", "qlgenerator", "mdimporter", "photoslibrary", "lproj"};

} // namespace

ApplicationBundleSearchQuery::ApplicationBundleSearchQuery(ScopeSource extraScopes)
    : m_extraScopes(std::move(extraScopes))
{
}

ApplicationBundleSearchQuery::~ApplicationBundleSearchQuery()
{
    stop();
}

bool ApplicationBundleSearchQuery::isPassedOver(std::string_view name)
{
    static constexpr std::array<std::string_view, 7> kNames{"node_modules", "bower_components", "jspm_packages", "__pycache__",
                                                            "CVS",          "_darcs",           "Pods"};
    if (name.empty() || name.front() == '.')
        return true;
    for (const std::string_view passed : kNames) {
        if (name == passed)
            return true;
    }
    return false;
}

bool ApplicationBundleSearchQuery::start(const std::vector<std::string> &scopes, const QString &, std::function<void()> onFinishGathering)
{
    if (m_started.exchange(true))
        return false;
    std::vector<std::string> all = scopes;
    if (m_extraScopes) {
        const std::vector<std::string> extra = m_extraScopes();
        all.insert(all.end(), extra.begin(), extra.end());
    }
    m_gathering = true;
    m_thread = std::thread([this, all = std::move(all), onFinishGathering = std::move(onFinishGathering)]() mutable {
        walk(std::move(all));
        const bool finished = !m_stopping.load();
        m_gathering = false;
        if (finished && onFinishGathering)
            onFinishGathering();
    });
    return true;
}

namespace {

// Folders held open while their subfolders wait to be read, so each subfolder is opened by its
// name within its parent: a deep path is not walked again by the kernel, one component after
// another, for every folder. Past the bound a subfolder is opened by its path.
constexpr int kMaxHeldFolders = 256;
// Folders read ahead of the walk and not yet taken up by it.
constexpr int kMaxFoldersAhead = 512;

class HeldFolder
{
public:
    HeldFolder(int fd, std::atomic<int> &openCount) : m_fd(fd), m_openCount(openCount) { m_openCount.fetch_add(1); }
    ~HeldFolder()
    {
        ::close(m_fd);
        m_openCount.fetch_sub(1);
    }
    HeldFolder(const HeldFolder &) = delete;
    HeldFolder &operator=(const HeldFolder &) = delete;
    int fd() const { return m_fd; }

private:
    const int m_fd;
    std::atomic<int> &m_openCount;
};

// One folder of the search and what reading it found.
struct SearchFolder final : FolderReadAhead::Folder
{
    std::string path;
    bool isScope = false;
    std::shared_ptr<HeldFolder> parent; // null: opened by its path
    std::string name;                   // its name in `parent`

    bool isListed = false;
    std::pair<dev_t, ino_t> identity{};
    std::vector<std::string> applications;                 // in listing order
    std::vector<std::shared_ptr<SearchFolder>> subfolders; // in listing order
};

class SearchReader final : public FolderReadAhead::Reader
{
public:
    SearchReader(std::atomic<int> &openCount, const std::atomic<bool> &stopping) : m_openCount(openCount), m_stopping(stopping)
    {
    }

    void read(FolderReadAhead::Folder &base, std::vector<std::shared_ptr<FolderReadAhead::Folder>> &ahead) override
    {
        auto &folder = static_cast<SearchFolder &>(base);
        // A scope may be reached through a link (a home under a linked "/home"); below it
        // nothing is followed. Opened non-blocking: nothing here may wait on a device.
        const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK | (folder.isScope ? 0 : O_NOFOLLOW);
        const int fd = folder.parent ? ::openat(folder.parent->fd(), folder.name.c_str(), flags) : ::open(folder.path.c_str(), flags);
        folder.parent.reset();
        if (fd < 0)
            return;
        const auto held = std::make_shared<HeldFolder>(fd, m_openCount);
        struct stat self;
        if (::fstat(fd, &self) != 0 || m_files.readDirectory(fd, m_listing) != 0)
            return;
        folder.identity = {self.st_dev, self.st_ino};
        folder.isListed = true;
        const std::shared_ptr<HeldFolder> parent = m_openCount.load() <= kMaxHeldFolders ? held : nullptr;
        for (std::size_t i = 0, count = m_listing.size(); i < count; ++i) {
            if (m_stopping.load())
                return;
            const std::string_view name = m_listing.nameView(i);
            if (ApplicationBundleSearchQuery::isPassedOver(name) || !isFolderEntry(fd, i))
                continue;
            if (hasExtension(name, "app")) {
                struct stat info;
                const std::string infoPath = std::string(name) + "/Contents/Info.plist";
                if (::fstatat(fd, infoPath.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
                    folder.applications.push_back(Paths::join(folder.path, name));
                    continue;
                }
            }
            bool isBundle = false;
            for (const std::string_view extension : kBundleExtensions)
                isBundle = isBundle || hasExtension(name, extension);
            if (isBundle)
                continue;
            auto subfolder = std::make_shared<SearchFolder>();
            subfolder->path = Paths::join(folder.path, name);
            subfolder->order = folder.order;
            subfolder->order.push_back(uint32_t(folder.subfolders.size()));
            if (parent) {
                subfolder->parent = parent;
                subfolder->name = std::string(name);
            }
            folder.subfolders.push_back(subfolder);
            ahead.push_back(std::move(subfolder));
        }
        m_listing.release();
    }

private:
    bool isFolderEntry(int folderFd, std::size_t i) const
    {
        const unsigned char type = m_listing.type(i);
        if (type != DT_UNKNOWN)
            return type == DT_DIR;
        struct stat child;
        return ::fstatat(folderFd, m_listing.name(i), &child, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(child.st_mode);
    }

    FileManager &m_files = *FileManager::defaultManager();
    std::atomic<int> &m_openCount;
    const std::atomic<bool> &m_stopping;
    DirectoryListing m_listing;
};

} // namespace

void ApplicationBundleSearchQuery::walk(std::vector<std::string> scopes)
{
    std::atomic<int> openFolders = 0;
    // Folders are read ahead on a few threads; this thread takes them up in the walk's order,
    // so the results come in the same order however the reading went. Declared before every
    // folder record: a record read ahead reports to it when it ends.
    FolderReadAhead ahead(FolderReadAhead::defaultThreads(), kMaxFoldersAhead,
                          [&] { return std::make_unique<SearchReader>(openFolders, m_stopping); });
    SearchReader reader(openFolders, m_stopping);
    std::set<std::pair<dev_t, ino_t>> visited;
    std::set<std::string> seenScopes;
    std::vector<std::shared_ptr<SearchFolder>> stack;
    for (const std::string &scope : scopes) {
        const std::string root = Paths::standardize(scope);
        if (root.empty() || root.front() != '/' || !seenScopes.insert(root).second)
            continue;
        auto folder = std::make_shared<SearchFolder>();
        folder->path = root;
        folder->isScope = true;
        folder->order = {uint32_t(seenScopes.size())};
        stack.push_back(std::move(folder));
        while (!stack.empty()) {
            if (m_stopping.load())
                return;
            const std::shared_ptr<SearchFolder> next = std::move(stack.back());
            stack.pop_back();
            ahead.take(*next, reader);
            if (m_stopping.load())
                return;
            // A folder met before (a bind mount or a linked root reaching it twice) is not walked again.
            if (!next->isListed || !visited.insert(next->identity).second)
                continue;
            if (!next->applications.empty()) {
                std::lock_guard lock(m_lock);
                m_results.insert(m_results.end(), next->applications.begin(), next->applications.end());
            }
            // Walked in listing order.
            stack.insert(stack.end(), next->subfolders.rbegin(), next->subfolders.rend());
        }
    }
}

std::vector<std::optional<std::string>> ApplicationBundleSearchQuery::resultPaths() const
{
    std::lock_guard lock(m_lock);
    return m_results;
}

void ApplicationBundleSearchQuery::stop()
{
    m_stopping = true;
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
        m_thread.join();
}

MetadataQueryFactory ApplicationBundleSearchQuery::factory(ScopeSource extraScopes)
{
    return [extraScopes = std::move(extraScopes)] { return std::make_unique<ApplicationBundleSearchQuery>(extraScopes); };
}
