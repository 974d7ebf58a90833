#include "Platform/MetadataQuery.h"

#include "Models/FileURL.h"
#include "Platform/DirectoryListing.h"
#include "Platform/FileManager.h"
#include "Platform/FolderReadAhead.h"
#include "Platform/HeldDirectory.h"
#include "Platform/IsolatedProbe.h"
#include "Platform/IsolatedSearchAnswer.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <stdlib.h>
#include <string_view>
#include <sys/stat.h>
#include <thread>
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

// What a search shares with the threads of its walk: an abandoned walk keeps it alive.
struct ApplicationBundleSearchQuery::State
{
    // The folder one reader is inside, so that a search abandoned meanwhile knows where it hangs.
    struct ReadSlot
    {
        std::mutex lock;
        std::string path;
        bool abandoned = false;
    };

    std::shared_ptr<FileManager> files;
    std::shared_ptr<DirectoryHandles> handles;
    std::size_t threads = 0;
    int reserve = 0; // of the handles' budget, for the folders being read
    std::atomic<bool> stopping = false;
    std::atomic<bool> gathering = false;
    std::atomic<bool> missedSomething = false;
    std::atomic<bool> missedHere = false; // by the walk in this process
    std::atomic<uint64_t> walked = 0;
    // Calls on the file system that returned: a walk that gets on, however slowly, moves it.
    std::atomic<uint64_t> examined = 0;
    mutable std::mutex lock;
    std::condition_variable ended;
    bool walkEnded = false;
    std::vector<std::optional<std::string>> results;
    std::vector<std::shared_ptr<ReadSlot>> readers;
    // Mount points the walk in this process passes over by name (searched by child processes).
    std::set<std::string> passedOver;
    // Mount points whose child did not answer in full.
    std::set<std::string> missedMounts;
};

namespace {

// How long stop() lets a walk notice it on its own before it is abandoned.
constexpr auto kStopGrace = std::chrono::milliseconds(100);

// Folders an abandoned search's reader is still inside, for the whole program: a mount that
// does not answer is not asked again, by thread after thread, until it does. Never destroyed,
// since a stuck thread may return after the program's statics are gone.
class StuckFolders
{
public:
    static StuckFolders &instance()
    {
        static StuckFolders *const folders = new StuckFolders;
        return *folders;
    }

    void add(const std::string &path)
    {
        std::lock_guard lock(m_lock);
        m_paths.insert(path);
        m_count.store(int(m_paths.size()));
    }

    void remove(const std::string &path)
    {
        std::lock_guard lock(m_lock);
        if (const auto found = m_paths.find(path); found != m_paths.end())
            m_paths.erase(found);
        m_count.store(int(m_paths.size()));
    }

    bool covers(const std::string &path)
    {
        if (m_count.load() == 0)
            return false;
        std::lock_guard lock(m_lock);
        return std::any_of(m_paths.begin(), m_paths.end(), [&](const std::string &stuck) { return Paths::isEqualOrUnder(path, stuck); });
    }

    std::vector<std::string> paths()
    {
        std::lock_guard lock(m_lock);
        return {m_paths.begin(), m_paths.end()};
    }

private:
    std::mutex m_lock;
    std::multiset<std::string> m_paths;
    std::atomic<int> m_count = 0;
};

using State = ApplicationBundleSearchQuery::State;

} // namespace

ApplicationBundleSearchQuery::ApplicationBundleSearchQuery(ScopeSource extraScopes, std::shared_ptr<FileManager> files, int handleBudget,
                                                           MountTableSource mountTable, std::vector<std::string> inventoryRoots)
    : m_extraScopes(std::move(extraScopes)), m_files(files ? std::move(files) : FileManager::defaultManager()),
      m_handleBudget(handleBudget > 0 ? handleBudget : DirectoryHandles::budgetForThisProcess()),
      m_mountTable(mountTable ? std::move(mountTable) : MountTableSource(&MountedVolumes::mountTable))
{
    for (const std::string &root : inventoryRoots) {
        if (const std::string standardized = Paths::standardize(root); !standardized.empty())
            m_inventoryRoots.insert(standardized);
    }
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

std::vector<std::string> ApplicationBundleSearchQuery::stuckFolders()
{
    return StuckFolders::instance().paths();
}

namespace {

// Folders read ahead of the walk and not yet taken up by it.
constexpr int kMaxFoldersAhead = 512;

// One folder of the search and what reading it found.
struct SearchFolder final : FolderReadAhead::Folder
{
    std::string path;
    bool isScope = false;
    // A scope is opened by its path, any other folder by its name in its parent's place.
    std::shared_ptr<DirectoryPlace> place;
    std::shared_ptr<const void> parentKept; // the parent's handle, kept open until this one opens

    bool isListed = false;
    int error = 0;             // why it was not listed
    bool missedEntry = false;  // an entry that could not be examined
    std::pair<dev_t, ino_t> identity{};
    std::vector<std::string> applications;                 // in listing order
    std::vector<std::shared_ptr<SearchFolder>> subfolders; // in listing order
};

bool isMissing(int error)
{
    return error == ENOENT || error == ENOTDIR;
}

class SearchReader final : public FolderReadAhead::Reader
{
public:
    explicit SearchReader(std::shared_ptr<State> state) : m_state(std::move(state)), m_slot(std::make_shared<State::ReadSlot>())
    {
        std::lock_guard lock(m_state->lock);
        m_state->readers.push_back(m_slot);
    }

    void read(FolderReadAhead::Folder &base, std::vector<std::shared_ptr<FolderReadAhead::Folder>> &ahead) override
    {
        auto &folder = static_cast<SearchFolder &>(base);
        if (StuckFolders::instance().covers(folder.path)) {
            folder.parentKept.reset();
            folder.error = ETIMEDOUT;
            return;
        }
        Inside inside(*m_slot, folder.path);
        folder.error = readFolder(folder, ahead);
        folder.parentKept.reset();
        m_listing.release();
    }

private:
    // Marks the reader as inside a folder for as long as it reads it.
    class Inside
    {
    public:
        Inside(State::ReadSlot &slot, const std::string &path) : m_slot(slot)
        {
            std::lock_guard lock(m_slot.lock);
            m_slot.path = path;
        }
        ~Inside()
        {
            std::lock_guard lock(m_slot.lock);
            if (m_slot.abandoned)
                StuckFolders::instance().remove(m_slot.path);
            m_slot.abandoned = false;
            m_slot.path.clear();
        }
        Inside(const Inside &) = delete;
        Inside &operator=(const Inside &) = delete;

    private:
        State::ReadSlot &m_slot;
    };

    FileManager &files() const { return *m_state->files; }

    int open(SearchFolder &folder, std::shared_ptr<HeldDirectory> &held) const
    {
        if (folder.isScope) {
            // A scope may be reached through a link (a home under a linked "/home"); below it
            // nothing is followed.
            char resolved[PATH_MAX];
            if (!::realpath(folder.path.c_str(), resolved))
                return errno;
            folder.place = DirectoryPlace::root(resolved);
        }
        return folder.place->open(m_state->handles, held);
    }

    int readFolder(SearchFolder &folder, std::vector<std::shared_ptr<FolderReadAhead::Folder>> &ahead)
    {
        std::shared_ptr<HeldDirectory> held;
        int error = open(folder, held);
        folder.parentKept.reset();
        if (error != 0)
            return error;
        const int fd = held->fd();
        FileManager::ItemStatus self;
        if ((error = files().statAt(fd, "", self)) != 0 || (error = files().readDirectory(fd, m_listing)) != 0)
            return error;
        m_state->examined.fetch_add(1, std::memory_order_relaxed);
        folder.identity = {dev_t(self.stat.device), ino_t(self.stat.inode)};
        folder.place->setIdentity({self.stat.device, self.stat.inode});
        folder.isListed = true;
        // The folder stays open for its subfolders while the budget has room; past it, they
        // open it again from the nearest ancestor still open.
        std::shared_ptr<const void> kept;
        bool isKeeping = false;
        for (std::size_t i = 0, count = m_listing.size(); i < count; ++i) {
            if (m_state->stopping.load())
                return 0;
            const std::string_view name = m_listing.nameView(i);
            if (ApplicationBundleSearchQuery::isPassedOver(name))
                continue;
            // Before any call on the entry: a mount point's status is the mount's to give.
            if (!m_state->passedOver.empty() && m_state->passedOver.count(Paths::join(folder.path, name)))
                continue;
            const unsigned char type = entryType(fd, i);
            m_state->examined.fetch_add(1, std::memory_order_relaxed);
            if (type == DT_UNKNOWN) {
                folder.missedEntry = true;
                continue;
            }
            const bool isApp = hasExtension(name, "app");
            if (type == DT_LNK) {
                // A bundle linked in from elsewhere is present; its target is not walked.
                if (isApp && bundleStatus(fd, name, folder) == 0)
                    folder.applications.push_back(Paths::join(folder.path, name));
                continue;
            }
            if (type != DT_DIR)
                continue;
            if (isApp) {
                const int status = bundleStatus(fd, name, folder);
                if (status == 0)
                    folder.applications.push_back(Paths::join(folder.path, name));
                if (!isMissing(status))
                    continue;
            }
            bool isBundle = false;
            for (const std::string_view extension : kBundleExtensions)
                isBundle = isBundle || hasExtension(name, extension);
            if (isBundle)
                continue;
            if (!isKeeping) {
                isKeeping = true;
                kept = folder.place->keep(*m_state->handles, held, m_state->reserve);
            }
            auto subfolder = std::make_shared<SearchFolder>();
            subfolder->path = Paths::join(folder.path, name);
            subfolder->placeBelow(folder, uint32_t(folder.subfolders.size()));
            subfolder->place = DirectoryPlace::below(folder.place, std::string(name));
            subfolder->parentKept = kept;
            folder.subfolders.push_back(subfolder);
            ahead.push_back(std::move(subfolder));
        }
        return 0;
    }

    // 0 when "name/Contents/Info.plist" is there; missing (ENOENT, ENOTDIR) when it is not a
    // bundle. Anything else leaves the folder's examination incomplete.
    int bundleStatus(int fd, std::string_view name, SearchFolder &folder) const
    {
        FileManager::ItemStatus info;
        const std::string infoPath = std::string(name) + "/Contents/Info.plist";
        int error = files().statAt(fd, infoPath.c_str(), info);
        m_state->examined.fetch_add(1, std::memory_order_relaxed);
        // A link that leads nowhere, or round in a circle, is no bundle.
        if (error == ELOOP)
            error = ENOENT;
        if (error != 0 && !isMissing(error))
            folder.missedEntry = true;
        return error;
    }

    // DT_DIR, DT_LNK or DT_REG (anything else); DT_UNKNOWN when the entry could not be examined.
    unsigned char entryType(int folderFd, std::size_t i) const
    {
        const unsigned char type = m_listing.type(i);
        if (type != DT_UNKNOWN)
            return type == DT_DIR || type == DT_LNK ? type : (unsigned char)DT_REG;
        FileManager::ItemStatus child;
        if (files().statAt(folderFd, m_listing.name(i), child) != 0)
            return DT_UNKNOWN;
        return (unsigned char)(child.stat.isDirectory() ? DT_DIR : child.stat.isSymbolicLink() ? DT_LNK : DT_REG);
    }

    const std::shared_ptr<State> m_state;
    const std::shared_ptr<State::ReadSlot> m_slot;
    DirectoryListing m_listing;
};

// Limits of one child's search: it tells its progress as it walks, and is ended once it has
// stood still as long as the search in this process may, or at the longest search's end.
constexpr IsolatedProbe::Limits kIsolatedSearchLimits{std::chrono::milliseconds(2000), std::chrono::milliseconds(300000),
                                                      std::size_t(64) * 1024 * 1024};

// A scope searched by a child, and the mount it lies on.
struct IsolatedScope
{
    std::string scope;
    std::string mountPoint;
};

// The search of one scope by a child process. Its lines are outside input: a malformed answer
// (IsolatedSearchAnswer) leaves the scope not gathered.
void searchIsolated(const std::shared_ptr<State> &state, const IsolatedScope &isolated, std::vector<std::string> &found)
{
    IsolatedSearchAnswer answer(isolated.scope);
    const IsolatedProbe::Ending ending = IsolatedProbe::run(
        {{"search", isolated.scope}, isolated.mountPoint}, kIsolatedSearchLimits, [&] { return state->stopping.load(); },
        [&](std::string_view line) {
            const uint64_t progress = answer.progress();
            answer.read(line);
            state->walked.fetch_add(answer.progress() - progress, std::memory_order_relaxed);
        });
    found = answer.found();
    if (ending != IsolatedProbe::Ending::finished || !answer.isComplete()) {
        std::lock_guard lock(state->lock);
        state->missedMounts.insert(isolated.mountPoint);
        state->missedSomething = true;
    }
}

void walk(const std::shared_ptr<State> &state, std::vector<std::string> scopes, std::vector<IsolatedScope> isolatedScopes)
{
    // The children are read on threads of their own, each ending within its limits or at a
    // stop; their finds follow this process's, in scope order.
    std::vector<std::vector<std::string>> isolatedFound(isolatedScopes.size());
    std::vector<std::thread> isolated;
    for (std::size_t i = 0; i < isolatedScopes.size(); ++i)
        isolated.emplace_back([&state, &scope = isolatedScopes[i], &found = isolatedFound[i]] { searchIsolated(state, scope, found); });
    struct JoinIsolated
    {
        const std::shared_ptr<State> &state;
        std::vector<std::thread> &threads;
        std::vector<std::vector<std::string>> &found;
        ~JoinIsolated()
        {
            for (std::thread &thread : threads)
                thread.join();
            if (state->stopping.load())
                return;
            std::lock_guard lock(state->lock);
            for (const std::vector<std::string> &paths : found)
                state->results.insert(state->results.end(), paths.begin(), paths.end());
        }
    } joinIsolated{state, isolated, isolatedFound};

    // Folders are read ahead on a few threads; this thread takes them up in the walk's order,
    // so the results come in the same order however the reading went. Declared before every
    // folder record: a record read ahead reports to it when it ends. Its threads are never
    // waited for: one stuck in the kernel ends on its own.
    FolderReadAhead ahead(state->threads, kMaxFoldersAhead, [state] { return std::make_unique<SearchReader>(state); });
    struct Abandon
    {
        FolderReadAhead &ahead;
        ~Abandon() { ahead.abandon(); }
    } abandon{ahead};
    SearchReader reader(state);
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
        folder->placeAt(uint32_t(seenScopes.size()));
        stack.push_back(std::move(folder));
        while (!stack.empty()) {
            if (state->stopping.load())
                return;
            const std::shared_ptr<SearchFolder> next = std::move(stack.back());
            stack.pop_back();
            ahead.take(*next, reader);
            state->walked.fetch_add(1, std::memory_order_relaxed);
            if (state->stopping.load())
                return;
            if (next->missedEntry || (!next->isListed && !(next->isScope && isMissing(next->error)))) {
                state->missedHere = true;
                state->missedSomething = true;
            }
            // A folder met before (a bind mount or a linked root reaching it twice) is not walked again.
            if (!next->isListed || !visited.insert(next->identity).second)
                continue;
            if (!next->applications.empty()) {
                std::lock_guard lock(state->lock);
                state->results.insert(state->results.end(), next->applications.begin(), next->applications.end());
            }
            // Walked in listing order.
            stack.insert(stack.end(), next->subfolders.rbegin(), next->subfolders.rend());
        }
    }
}

} // namespace

bool ApplicationBundleSearchQuery::start(const std::vector<std::string> &scopes, const QString &, std::function<void()> onFinishGathering)
{
    if (m_started)
        return false;
    m_started = true;
    std::vector<std::string> all = scopes;
    if (m_extraScopes) {
        const std::vector<std::string> extra = m_extraScopes();
        all.insert(all.end(), extra.begin(), extra.end());
    }
    // What lies on a mount that may not answer is searched by child processes: the scope itself
    // where such a mount holds it, else each such mount below it, passed over here by name.
    std::vector<std::string> inProcess;
    std::vector<IsolatedScope> isolated;
    std::set<std::string> passedOver;
    const std::optional<std::vector<MountedVolume>> table = m_mountTable();
    for (const std::string &scope : all) {
        const std::string root = Paths::standardize(scope);
        if (!table || root.empty() || root.front() != '/') {
            inProcess.push_back(scope);
            continue;
        }
        if (const std::optional<MountedVolume> holding = MountedVolumes::unansweringMountHolding(*table, root)) {
            if (!m_inventoryRoots.count(holding->mountPoint))
                isolated.push_back({root, holding->mountPoint});
            continue;
        }
        inProcess.push_back(root);
        for (const std::string &point : MountedVolumes::unansweringMountsAtOrUnder(*table, root)) {
            if (Paths::isStrictlyUnder(point, root)) {
                if (!m_inventoryRoots.count(point))
                    isolated.push_back({point, point});
                passedOver.insert(point);
            }
        }
    }
    // Each place once: a scope below another isolated one is searched with it. Shorter ones
    // first; the sorted order alone does not put a folder right after its parent ("/a b" lies
    // between "/a" and "/a/b").
    std::sort(isolated.begin(), isolated.end(), [](const IsolatedScope &a, const IsolatedScope &b) {
        return a.scope.size() != b.scope.size() ? a.scope.size() < b.scope.size() : a.scope < b.scope;
    });
    std::vector<IsolatedScope> isolatedScopes;
    for (IsolatedScope &scope : isolated) {
        const bool covered = std::any_of(isolatedScopes.begin(), isolatedScopes.end(),
                                         [&](const IsolatedScope &kept) { return Paths::isEqualOrUnder(scope.scope, kept.scope); });
        if (!covered)
            isolatedScopes.push_back(std::move(scope));
    }
    m_state = std::make_shared<State>();
    m_state->passedOver = std::move(passedOver);
    m_state->files = m_files;
    // The handles own the file layer: an abandoned walk's threads may outlive this query.
    m_state->handles = std::make_shared<DirectoryHandles>(m_files, m_handleBudget);
    m_state->threads = m_state->handles->readingThreads(FolderReadAhead::threadsForJudgingReaders());
    m_state->reserve = DirectoryHandles::reserveFor(m_state->threads);
    m_state->gathering = true;
    m_thread = std::thread([state = m_state, inProcess = std::move(inProcess), isolatedScopes = std::move(isolatedScopes),
                            onFinishGathering = std::move(onFinishGathering)]() mutable {
        walk(state, std::move(inProcess), std::move(isolatedScopes));
        const bool finished = !state->stopping.load();
        state->gathering = false;
        if (finished && onFinishGathering)
            onFinishGathering();
        {
            std::lock_guard lock(state->lock);
            state->walkEnded = true;
        }
        state->ended.notify_all();
    });
    return true;
}

bool ApplicationBundleSearchQuery::isGathering() const
{
    return m_state && m_state->gathering.load();
}

bool ApplicationBundleSearchQuery::gatheredEverything() const
{
    return !m_state || !m_state->missedSomething.load();
}

std::vector<std::string> ApplicationBundleSearchQuery::missedMountsOnly() const
{
    if (!m_state || m_state->missedHere.load())
        return {};
    std::lock_guard lock(m_state->lock);
    return {m_state->missedMounts.begin(), m_state->missedMounts.end()};
}

uint64_t ApplicationBundleSearchQuery::progress() const
{
    return m_state ? m_state->walked.load(std::memory_order_relaxed) + m_state->examined.load(std::memory_order_relaxed) : 0;
}

std::vector<std::optional<std::string>> ApplicationBundleSearchQuery::resultPaths() const
{
    if (!m_state)
        return {};
    std::lock_guard lock(m_state->lock);
    return m_state->results;
}

void ApplicationBundleSearchQuery::stop()
{
    if (!m_state)
        return;
    m_state->stopping = true;
    std::vector<std::shared_ptr<State::ReadSlot>> readers;
    bool ended = false;
    {
        std::unique_lock lock(m_state->lock);
        ended = m_state->ended.wait_for(lock, kStopGrace, [this] { return m_state->walkEnded; });
        readers = m_state->readers;
    }
    // Whatever a reader is still inside now does not answer: later searches pass over it until
    // the reader returns.
    for (const std::shared_ptr<State::ReadSlot> &slot : readers) {
        std::lock_guard lock(slot->lock);
        if (!slot->path.empty() && !slot->abandoned) {
            StuckFolders::instance().add(slot->path);
            slot->abandoned = true;
        }
    }
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) {
        if (ended)
            m_thread.join();
        else
            m_thread.detach();
    }
}

MetadataQueryFactory ApplicationBundleSearchQuery::factory(ScopeSource extraScopes, std::shared_ptr<FileManager> files, int handleBudget,
                                                          MountTableSource mountTable, std::vector<std::string> inventoryRoots)
{
    return [extraScopes = std::move(extraScopes), files = std::move(files), handleBudget, mountTable = std::move(mountTable),
            inventoryRoots = std::move(inventoryRoots)] {
        return std::make_unique<ApplicationBundleSearchQuery>(extraScopes, files, handleBudget, mountTable, inventoryRoots);
    };
}

int ApplicationBundleSearchQuery::runIsolatedSearch(const std::string &scope, std::FILE *output)
{
    // This process is the isolation: nothing in it is handed on again.
    ApplicationBundleSearchQuery query({}, {}, 0, [] { return std::optional<std::vector<MountedVolume>>(std::vector<MountedVolume>()); });
    std::atomic<bool> finished = false;
    if (!query.start({scope}, QString(), [&finished] { finished = true; })) {
        std::fputs("end incomplete\n", output);
        std::fflush(output);
        return 1;
    }
    const auto write = [output](const std::string &line) {
        return std::fprintf(output, "%s\n", line.c_str()) >= 0 && std::fflush(output) == 0;
    };
    // A line whenever the walk got on, if only by one entry: a share that answers slowly is
    // told from one that does not answer at all, which leaves the parent without a line until
    // its deadline.
    uint64_t told = 0;
    while (!finished.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (const uint64_t progress = query.progress(); progress != told) {
            told = progress;
            if (!write(IsolatedSearchAnswer::progressLine(progress)))
                return 1;
        }
    }
    for (const std::optional<std::string> &path : query.resultPaths()) {
        if (path)
            std::fprintf(output, "%s\n", IsolatedSearchAnswer::appLine(*path).c_str());
    }
    return write(IsolatedSearchAnswer::endLine(query.gatheredEverything())) ? 0 : 1;
}
