#include "Services/Engine/DirectoryWalker.h"

#include "Platform/FolderReadAhead.h"
#include "Platform/HeldDirectory.h"
#include "Platform/MountPoints.h"
#include "support/FixtureDir.h"
#include "support/HandleFixtures.h"
#include "support/WalkerFixtures.h"

#include <QTest>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <filesystem>
#include <fcntl.h>
#include <functional>
#include <limits.h>
#include <memory>
#include <mutex>
#include <optional>
#include <sched.h>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

// The walker reads the file system in two ways: one call at a time, or in batches queued
// ahead (through io_uring on Linux, or answered on the spot by a layer that injects faults).
// Whatever the way, a walk must give the same result and call its callbacks in the same order.

namespace {

// The real file system behind single calls, with faults by path, hooks after each entry is
// examined and after each folder is opened, and a count of open handles. Batches are answered
// through the same calls: at once, or with the stats held back until the walk collects, so
// that folders read ahead are opened before their entries are examined, as a ring may do it.
// With `ring`, batches go to the kernel's ring, past the layer's faults and counts.
class LayeredFileManager final : public FileManager
{
public:
    explicit LayeredFileManager(bool batched, bool statsLater = false, bool ring = false)
        : m_batched(batched), m_statsLater(statsLater), m_ring(ring)
    {
    }

    std::set<std::string> unlistable;
    std::set<std::string> unreadable;
    std::function<void(const std::string &path)> afterStat;
    std::function<void(const std::string &path)> afterOpen;
    // The first this many listings wait as a cold disk makes them wait.
    int slowListings = 0;
    // Lookups of names absent from every listing: the walker's way to bring a folder in.
    int absentLookups = 0;
    int openHandles = 0;
    int mostOpenHandles = 0;
    // Folders opened below the root by path, to bring them in ahead of the walk.
    int opensBeneath = 0;
    // Where every handle opened through the layer leads, when asked.
    bool recordOpened = false;
    std::vector<std::string> openedFolders;

    int openDirectory(int parentFd, const char *name, int &fd) override
    {
        const int error = m_real->openDirectory(parentFd, name, fd);
        if (error == 0) {
            mostOpenHandles = std::max(mostOpenHandles, ++openHandles);
            if (recordOpened)
                openedFolders.push_back(descriptorPath(fd, ""));
        }
        if (afterOpen)
            afterOpen(descriptorPath(parentFd, name));
        return error;
    }
    int openDirectoryBeneath(int rootFd, const char *path, int &fd) override
    {
        ++opensBeneath;
        return FileManager::openDirectoryBeneath(rootFd, path, fd);
    }
    int readDirectory(int fd, DirectoryListing &listing) override
    {
        if (!unlistable.empty() && unlistable.count(descriptorPath(fd, "")))
            return EACCES;
        if (slowListings > 0) {
            --slowListings;
            ::usleep(slowListingMicroseconds);
        }
        return m_real->readDirectory(fd, listing);
    }
    // A disk that answers a listing this fast is still far slower than the cache.
    unsigned slowListingMicroseconds = 200;
    int statAt(int dirFd, const char *name, ItemStatus &status) override
    {
        if (std::string_view(name).find('\x7f') != std::string_view::npos)
            ++absentLookups;
        if (unreadable.empty() && !afterStat)
            return m_real->statAt(dirFd, name, status);
        const std::string path = descriptorPath(dirFd, name);
        const int error = unreadable.count(path) ? EIO : m_real->statAt(dirFd, name, status);
        if (afterStat && *name)
            afterStat(path);
        return error;
    }
    void closeDirectory(int fd) override
    {
        --openHandles;
        m_real->closeDirectory(fd);
    }
    std::unique_ptr<Batch> beginBatch() override;

private:
    const bool m_batched;
    const bool m_statsLater;
    const bool m_ring;
    std::shared_ptr<FileManager> m_real = FileManager::linuxManager(false);
};

class StatsLaterBatch final : public FileManager::Batch
{
public:
    explicit StatsLaterBatch(FileManager &files) : m_files(files) {}
    ~StatsLaterBatch() override { answerStats(); }

    std::size_t capacity() const override { return 1024; }
    void queueOpenDirectory(int parentFd, const char *name, int *fd, int *error, uint64_t tag) override
    {
        *error = m_files.openDirectory(parentFd, name, *fd);
        m_answered.push_back(tag);
    }
    void queueStatAt(int dirFd, const char *name, FileManager::ItemStatus *status, int *error, uint64_t tag) override
    {
        m_stats.push_back({dirFd, name, status, error, tag});
    }
    bool queueOpenBeneath(int rootFd, const char *path, int *fd, int *error, uint64_t tag) override
    {
        *error = m_files.openDirectoryBeneath(rootFd, path, *fd);
        m_answered.push_back(tag);
        return true;
    }
    void queueCloseDirectory(int fd) override
    {
        answerStats();
        m_files.closeDirectory(fd);
    }
    void collect(std::vector<uint64_t> &done, std::size_t) override
    {
        answerStats();
        done.insert(done.end(), m_answered.begin(), m_answered.end());
        m_answered.clear();
    }

private:
    struct Stat
    {
        int dirFd;
        const char *name;
        FileManager::ItemStatus *status;
        int *error;
        uint64_t tag;
    };
    void answerStats()
    {
        for (const Stat &stat : m_stats) {
            *stat.error = m_files.statAt(stat.dirFd, stat.name, *stat.status);
            m_answered.push_back(stat.tag);
        }
        m_stats.clear();
    }

    FileManager &m_files;
    std::vector<Stat> m_stats;
    std::vector<uint64_t> m_answered;
};

std::unique_ptr<FileManager::Batch> LayeredFileManager::beginBatch()
{
    if (!m_batched)
        return nullptr;
    if (m_ring)
        return FileManager::linuxManager(true)->beginBatch();
    if (m_statsLater)
        return std::make_unique<StatsLaterBatch>(*this);
    return FileManager::beginBatch();
}

void emptyFiles(const std::string &folder, int count, const char *prefix)
{
    for (int i = 0; i < count; ++i) {
        const std::string path = folder + "/" + prefix + std::to_string(i);
        const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        if (fd < 0)
            qFatal("create %s", path.c_str());
        ::close(fd);
    }
}

// Many small folders at several levels (more than are read ahead at once), a folder with more
// entries than requests in flight, hard links across folders, links of every kind, empty
// folders and a name that is not UTF-8.
void buildMixedTree(const FixtureDir &fx)
{
    const std::string shared = fx.writeSizedFile("root/shared.bin", 200000);
    for (int a = 0; a < 12; ++a) {
        const std::string top = "root/p" + std::to_string(a);
        fx.writeSizedFile(top + "/package.json", 100 + a);
        for (int b = 0; b < 5; ++b) {
            const std::string mid = top + "/m" + std::to_string(b);
            fx.writeSizedFile(mid + "/index.js", 1000 * (b + 1));
            fx.writeSizedFile(mid + "/skip/lib/x" + std::to_string(b), 20000);
            if (b == 2)
                fx.makeDir(mid + "/empty");
        }
        if (a % 4 == 0)
            hardLink(shared, fx / (top + "/shared-again.bin"));
    }
    fx.writeSizedFile("root/big\xff.iso", 40000);
    fx.makeSymlink("root/p1/link-to-big", fx / "root/big\xff.iso");
    fx.makeSymlink("root/p2/link-to-folder", fx / "root/p3");
    fx.makeSymlink("root/p3/dangling", fx / "nowhere");
    emptyFiles(fx.makeDir("root/p5/many"), 600, "f");
    emptyFiles(fx.makeDir("root/p5/many/inner"), 3, "g");
}

void buildDeepTree(const FixtureDir &fx)
{
    std::string relative = "root";
    for (int level = 0; level < 150; ++level) {
        fx.writeSizedFile(relative + "/f", 10 + level);
        fx.writeSizedFile(relative + "/a/g", 1);
        relative += "/z";
    }
}

// Chains of small folders, long enough that a walk takes several turns through the batch and
// on its own thread.
void buildTurnsTree(const FixtureDir &fx)
{
    const std::string shared = fx.writeSizedFile("root/shared.bin", 30000);
    for (int chain = 0; chain < 40; ++chain) {
        std::string folder = fx.makeDir("root/c" + std::to_string(chain));
        for (int level = 0; level < 20; ++level) {
            emptyFiles(folder, 11, "f");
            fx.writeSizedFile(folder.substr(fx.path().size() + 1) + "/s", 100 * (level + 1));
            if (level % 7 == 3)
                hardLink(shared, folder + "/shared-again");
            folder = fx.makeDir(folder.substr(fx.path().size() + 1) + "/d" + std::to_string(level % 3));
        }
    }
}

// The plain result of a counting walk, summed here without the walker: every file that is not
// a folder or a link, each once however many names it has, name by name from the root.
std::string independentSum(const std::string &root)
{
    struct Sum
    {
        int64_t allocated = 0, logical = 0, files = 0;
        std::set<std::pair<dev_t, ino_t>> linked;
        void add(int fd)
        {
            DIR *dir = ::fdopendir(::dup(fd));
            QVERIFY(dir);
            std::vector<std::string> names;
            while (const dirent *entry = ::readdir(dir)) {
                const std::string_view name = entry->d_name;
                if (name != "." && name != "..")
                    names.emplace_back(name);
            }
            ::closedir(dir);
            for (const std::string &name : names) {
                struct stat st;
                QCOMPARE(::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW), 0);
                if (S_ISDIR(st.st_mode)) {
                    const int inner = ::openat(fd, name.c_str(), O_DIRECTORY | O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
                    QVERIFY(inner >= 0);
                    add(inner);
                    ::close(inner);
                } else if (!S_ISLNK(st.st_mode) && (st.st_nlink < 2 || linked.insert({st.st_dev, st.st_ino}).second)) {
                    allocated += int64_t(st.st_blocks) * 512;
                    logical += st.st_size;
                    ++files;
                }
            }
        }
    } sum;
    const int fd = ::open(root.c_str(), O_DIRECTORY | O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return "unopenable";
    sum.add(fd);
    ::close(fd);
    return std::to_string(sum.allocated) + " " + std::to_string(sum.logical) + " " + std::to_string(sum.files) + " complete";
}

// One folder of 100,000 entries, with sub-folders among them.
void buildWideTree(const FixtureDir &fx)
{
    const std::string folder = fx.makeDir("root/wide");
    emptyFiles(folder, 99997, "e");
    fx.writeSizedFile("root/wide/sub-a/data", 5000);
    fx.writeSizedFile("root/wide/sub-b/data", 7000);
    fx.writeSizedFile("root/wide/sub-c/more/data", 9000);
}

// Folders each holding many small folders, as Git's objects or node_modules do: a walk passes
// through them faster than a reading thread hands on what it found.
void buildBushyTree(const FixtureDir &fx)
{
    for (int project = 0; project < 24; ++project) {
        for (int leaf = 0; leaf < 64; ++leaf) {
            const std::string folder = "root/p" + std::to_string(project) + "/objects/" + std::to_string(leaf);
            fx.writeSizedFile(folder + "/a", 100);
            fx.writeSizedFile(folder + "/b", 5000);
        }
    }
}

// What the caller asks of a walk, and where it stops it.
struct Scenario
{
    bool includeSymbolicLinks = false;
    bool observations = false;
    bool dates = false;
    bool volume = false;
    bool exclusions = false;
    std::optional<int64_t> entryLimit;
    int refuseAtEntry = 0;     // allowsDescendant answers false at its n-th call
    int refuseAtFolder = 0;    // canReadDirectory answers false at its n-th call
    int cancelAtItem = 0;      // the token is cancelled at the n-th counted item
};

Scenario everythingAsked()
{
    Scenario scenario;
    scenario.includeSymbolicLinks = scenario.observations = scenario.dates = scenario.volume = true;
    return scenario;
}

std::string describe(const std::optional<DirectoryScanMetrics> &metrics)
{
    if (!metrics)
        return "refused";
    std::string text = std::to_string(metrics->allocatedBytes) + " " + std::to_string(metrics->logicalBytes) + " "
        + std::to_string(metrics->fileCount) + (metrics->isComplete ? " complete" : " incomplete");
    if (metrics->latestModificationDate)
        text += " date " + std::to_string(*metrics->latestModificationDate);
    if (metrics->analysisObservations) {
        for (const AnalysisFileObservation &o : *metrics->analysisObservations)
            text += "\nobservation " + o.url.path() + " " + std::to_string(o.byteSize) + " "
                + std::to_string(o.logicalByteSize) + " " + o.fileIdentity->value.toStdString() + " "
                + o.volumeIdentifier->toStdString();
    }
    return text;
}

template<typename T>
std::string optionalText(const std::optional<T> &value)
{
    if (!value)
        return "-";
    if constexpr (std::is_same_v<T, FileIdentity>)
        return value->value.toStdString();
    else
        return std::to_string(*value);
}

// Every callback and predicate call of one walk, in order, then its result. With
// `threadsAfter`, a walk that may use several processors goes on with threads from there.
std::vector<std::string> record(const std::shared_ptr<FileManager> &files, const std::string &root, const Scenario &scenario,
                                std::optional<int64_t> threadsAfter = {})
{
    std::vector<std::string> events;
    CancellationToken token;
    DirectoryWalker::Predicates predicates;
    predicates.isAnalysisExcludedPath = [&](const FileURL &url) {
        events.push_back("excluded? " + url.path());
        const std::string &path = url.path();
        return path.size() >= 5 && path.compare(path.size() - 5, 5, "/skip") == 0;
    };
    predicates.analysisFileKind = [&](const FileURL &url, int64_t size) -> std::optional<SpaceAnalysisCandidateKind> {
        events.push_back("kind " + url.path() + " " + std::to_string(size));
        return size > 10000 ? std::optional(SpaceAnalysisCandidateKind::installer) : std::nullopt;
    };
    DirectoryWalker::Options options;
    options.applyAnalysisExclusions = scenario.exclusions;
    options.entryLimit = scenario.entryLimit;
    options.collectAnalysisObservations = scenario.observations;
    options.collectModificationDate = scenario.dates;
    options.includeSymbolicLinks = scenario.includeSymbolicLinks;
    options.includeVolumeIdentifier = scenario.volume;
    int folders = 0;
    options.canReadDirectory = [&](const FileURL &url) {
        events.push_back("read " + url.path());
        return ++folders != scenario.refuseAtFolder;
    };
    int entries = 0;
    options.allowsDescendant = [&](const FileURL &url, const DirectoryWalker::EntryValues &values) {
        events.push_back("allow " + url.path() + (values.isDirectory() ? " dir" : "") + (values.isSymbolicLink() ? " link" : "")
                         + " size " + optionalText(values.fileSize()) + " allocated " + optionalText(values.fileAllocatedSize())
                         + " id " + optionalText(values.fileResourceIdentifier()) + " regular "
                         + optionalText(values.isRegularFile()) + " date " + optionalText(values.contentModificationDate())
                         + " volume " + optionalText(values.volumeIdentifier()));
        return ++entries != scenario.refuseAtEntry;
    };
    options.onReadFailure = [&](const FileURL &url) { events.push_back("failure " + url.path()); };
    int items = 0;
    options.onItem = [&] {
        events.push_back("item");
        if (++items == scenario.cancelAtItem)
            token.cancel();
    };
    DirectoryWalker walker(files, predicates);
    walker.setHeedsLoad(false);
    if (threadsAfter)
        walker.setThreadsAfterEntries(*threadsAfter);
    const auto metrics = walker.aggregateDirectoryMetrics(FileURL::fromPath(root), token, options);
    events.push_back(describe(metrics));
    return events;
}

// The first difference, for a readable failure message.
QByteArray firstDifference(const std::vector<std::string> &expected, const std::vector<std::string> &actual)
{
    const std::size_t n = std::min(expected.size(), actual.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (expected[i] != actual[i])
            return QByteArray("event ") + QByteArray::number(qulonglong(i)) + ": expected \"" + expected[i].c_str()
                + "\", got \"" + actual[i].c_str() + "\"";
    }
    return QByteArray("lengths ") + QByteArray::number(qulonglong(expected.size())) + " and "
        + QByteArray::number(qulonglong(actual.size()));
}

bool ringAvailable()
{
    return FileManager::linuxManager(true)->beginBatch() != nullptr;
}

// Beside a walk, another thread of the program opens a file every 200 µs, as the rest of a
// program does, and the most descriptors open at once are sampled.
class DescriptorWatch
{
public:
    DescriptorWatch() : m_before(openDescriptorCount())
    {
        m_sampler = std::thread([this] {
            while (!m_stop.load())
                m_most = std::max(m_most.load(), openDescriptorCount());
        });
        m_opener = std::thread([this] {
            while (!m_stop.load()) {
                if (const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC); fd >= 0)
                    ::close(fd);
                else if (errno == EMFILE || errno == ENFILE)
                    ++m_refused;
                ::usleep(200);
            }
        });
    }
    ~DescriptorWatch() { stop(); }

    // Stops watching; what the walk held at most beyond what was open before, the file the
    // other thread opens included, and how often that thread was refused a descriptor.
    std::pair<int, int> stop()
    {
        m_stop.store(true);
        if (m_sampler.joinable())
            m_sampler.join();
        if (m_opener.joinable())
            m_opener.join();
        return {m_most.load() - m_before, m_refused.load()};
    }

private:
    const int m_before;
    std::atomic<bool> m_stop = false;
    std::atomic<int> m_most = 0;
    std::atomic<int> m_refused = 0;
    std::thread m_sampler;
    std::thread m_opener;
};

// The Linux layer with its ring, whose listings all wait as a cold disk makes them wait; safe
// from several threads, so that the walk reads ahead on threads where it may. Notes the
// thread and scheduling class of each listing.
class SlowListingsOnThreads final : public FileManager
{
public:
    struct Listing
    {
        std::thread::id thread;
        int policy;
    };

    // Set before the walk: opens on any other thread are refused, so that the walk lists
    // every folder itself, as on a quiet machine where it reaches folders before any thread.
    std::optional<std::thread::id> onlyThread;

    int openDirectory(int parentFd, const char *name, int &fd) override
    {
        if (onlyThread && std::this_thread::get_id() != *onlyThread)
            return EAGAIN;
        return m_real->openDirectory(parentFd, name, fd);
    }
    int readDirectory(int fd, DirectoryListing &listing) override
    {
        const int error = m_real->readDirectory(fd, listing);
        ::usleep(300 + 2 * unsigned(listing.size()));
        std::lock_guard lock(m_lock);
        m_listings.push_back({std::this_thread::get_id(), sched_getscheduler(0)});
        return error;
    }
    int statAt(int dirFd, const char *name, ItemStatus &status) override { return m_real->statAt(dirFd, name, status); }
    void closeDirectory(int fd) override { m_real->closeDirectory(fd); }
    std::unique_ptr<Batch> beginBatch() override { return m_real->beginBatch(); }
    bool readsAheadOnThreads() const override { return true; }

    std::vector<Listing> listings()
    {
        std::lock_guard lock(m_lock);
        return m_listings;
    }

private:
    std::shared_ptr<FileManager> m_real = FileManager::linuxManager(true);
    std::mutex m_lock;
    std::vector<Listing> m_listings;
};

} // namespace

Q_DECLARE_METATYPE(Scenario)

class TestDirectoryWalkerPaths : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The walks' watch on the mount table is one handle for the whole process, opened at
        // the first walk: opened here, it is not counted as one a walk left open.
        MountPoints::current();
        buildMixedTree(m_mixed);
        buildDeepTree(m_deep);
        buildWideTree(m_wide);
        buildBushyTree(m_bushy);
        buildTurnsTree(m_turns);
        // Paths twice past PATH_MAX, with side folders left for later at every level while the
        // walk goes down, each holding its level.
        m_long = std::make_unique<LongPathTree>(m_longFixture / "root", 220, 2);
    }

    void samePathsSameWalk_data()
    {
        QTest::addColumn<QByteArray>("tree");
        QTest::addColumn<Scenario>("scenario");
        const std::vector<QByteArray> trees{"mixed", "deep", "wide", "turns", "past PATH_MAX"};
        for (const QByteArray &tree : trees) {
            auto row = [&](const char *name, const Scenario &scenario) {
                QTest::newRow((tree + ": " + name).constData()) << tree << scenario;
            };
            row("counting", {});
            row("everything asked", everythingAsked());
            Scenario exclusions;
            exclusions.includeSymbolicLinks = true;
            exclusions.exclusions = true;
            row("exclusions", exclusions);
            Scenario limited;
            limited.entryLimit = tree == "wide" ? 60000 : 150;
            row("entry limit reached", limited);
            Scenario refusedEntry;
            refusedEntry.includeSymbolicLinks = true;
            refusedEntry.dates = true;
            refusedEntry.refuseAtEntry = 250;
            row("refused at an entry", refusedEntry);
            Scenario refusedFolder;
            refusedFolder.refuseAtFolder = 40;
            row("refused at a folder", refusedFolder);
            Scenario cancelled;
            cancelled.cancelAtItem = 120;
            row("cancelled", cancelled);
        }
    }
    // Batched through io_uring, batched through a layer answering on the spot, and one call at
    // a time, each against the plain loop.
    void samePathsSameWalk()
    {
        QFETCH(QByteArray, tree);
        QFETCH(Scenario, scenario);
        const std::string root = rootOf(tree);

        // The thread's ring, once set up, keeps its own descriptor: set it up before counting.
        const bool ring = ringAvailable();
        const int descriptorsBefore = openDescriptorCount();
        const auto expected = record(FileManager::linuxManager(false), root, scenario);
        QVERIFY(expected.size() > 1);
        if (QTest::currentDataTag() == tree + ": counting")
            QCOMPARE(expected.back(), independentSum(root));
        // A container may refuse io_uring; the other paths are compared all the same.
        if (ring) {
            cpu_set_t before;
            CPU_ZERO(&before);
            QCOMPARE(sched_getaffinity(0, sizeof before, &before), 0);
            const auto ringed = record(FileManager::linuxManager(true), root, scenario);
            QVERIFY2(ringed == expected, firstDifference(expected, ringed).constData());
            // Threads take over right after the root, or somewhere inside the tree.
            for (const int64_t threadsAfter : {1, 37, 700}) {
                const auto threaded = record(FileManager::linuxManager(true), root, scenario, threadsAfter);
                QVERIFY2(threaded == expected, firstDifference(expected, threaded).constData());
            }
            // A ring walk may hold its thread to one processor for a while, never beyond the walk.
            cpu_set_t after;
            CPU_ZERO(&after);
            QCOMPARE(sched_getaffinity(0, sizeof after, &after), 0);
            QVERIFY(CPU_EQUAL(&before, &after));
            // On one processor a ring walk waits for more answers at a time.
            std::vector<std::string> pinned;
            std::thread([&] {
                cpu_set_t one;
                CPU_ZERO(&one);
                CPU_SET(sched_getcpu(), &one);
                if (sched_setaffinity(0, sizeof one, &one) == 0)
                    pinned = record(FileManager::linuxManager(true), root, scenario);
            }).join();
            QVERIFY2(pinned == expected, firstDifference(expected, pinned).constData());
            // Refused and cancelled walks included: every handle is given back.
            QCOMPARE(openDescriptorCount(), descriptorsBefore);
        } else {
            qWarning("this kernel refuses an io_uring ring here: only the layered paths are compared");
        }

        for (const bool batched : {true, false}) {
            auto layer = std::make_shared<LayeredFileManager>(batched);
            const auto layered = record(layer, root, scenario);
            QVERIFY2(layered == expected, firstDifference(expected, layered).constData());
            QCOMPARE(layer->openHandles, 0);
        }

        // Listings that wait for a disk: the walk warms folders ahead across branches, through
        // the layer (answered at once or stats later) and through the ring.
        for (const int kind : {0, 1, 2}) {
            if (kind == 2 && !ring)
                continue;
            auto layer = std::make_shared<LayeredFileManager>(true, kind == 1, kind == 2);
            layer->slowListings = 24;
            const int descriptors = openDescriptorCount();
            const auto cold = record(layer, root, scenario);
            QVERIFY2(cold == expected, firstDifference(expected, cold).constData());
            // The ring opens and closes past the layer's count.
            if (kind != 2)
                QCOMPARE(layer->openHandles, 0);
            QCOMPARE(openDescriptorCount(), descriptors);
        }
    }

    void faultsThroughTheLayer_data()
    {
        QTest::addColumn<QByteArray>("fault");
        QTest::addColumn<bool>("cold");
        for (const bool cold : {false, true}) {
            auto row = [&](const char *name, const char *fault) {
                QTest::addRow("%s%s", name, cold ? ", cold" : "") << QByteArray(fault) << cold;
            };
            row("unlistable folders", "unlistable");
            row("unreadable entries", "unreadable");
            row("folder swapped for a link", "link");
            row("folder swapped for another folder", "folder");
            row("folder removed", "removed");
        }
    }
    // Faults reach a batched walk through the layer's single calls and end it the same way. Cold,
    // the walk warms folders ahead of it, and a folder that changes after that was listed is
    // met as the plain loop meets it; nothing is opened through a link.
    void faultsThroughTheLayer()
    {
        QFETCH(QByteArray, fault);
        QFETCH(bool, cold);
        std::vector<std::vector<std::string>> walks;
        for (const bool batched : {false, true}) {
            for (const bool links : {false, true}) {
                FixtureDir fx;
                buildMixedTree(fx);
                fx.writeSizedFile("elsewhere/precious.bin", 800000);
                fx.writeSizedFile("elsewhere/inner/more.bin", 4000);
                fx.writeSizedFile("impostor/other.bin", 3000);
                auto layer = std::make_shared<LayeredFileManager>(batched);
                layer->recordOpened = true;
                if (cold)
                    layer->slowListings = 24;
                if (fault == "unlistable") {
                    layer->unlistable = {fx / "root/p4", fx / "root/p7/m3", fx / "root/p5/many"};
                } else if (fault == "unreadable") {
                    layer->unreadable = {fx / "root/p2/m1", fx / "root/p9/package.json", fx / "root/shared.bin"};
                } else {
                    const std::string swapped = fx / "root/p6/m2";
                    layer->afterStat = [&, swapped](const std::string &path) {
                        if (path != swapped || ::rename(swapped.c_str(), (fx / "moved").c_str()) != 0)
                            return;
                        if (fault == "link")
                            fx.makeSymlink("root/p6/m2", fx / "elsewhere");
                        else if (fault == "folder")
                            ::rename((fx / "impostor").c_str(), swapped.c_str());
                    };
                }
                Scenario scenario;
                scenario.includeSymbolicLinks = links;
                scenario.dates = true;
                auto events = record(layer, fx / "root", scenario);
                // The fixture folder differs from walk to walk: compare what lies below it.
                for (std::string &event : events) {
                    for (std::size_t at; (at = event.find(fx.path())) != std::string::npos;)
                        event.replace(at, fx.path().size(), "<fx>");
                }
                walks.push_back(std::move(events));
                QCOMPARE(layer->openHandles, 0);
                // Slow listings make the walk warm the folders ahead; on a warm tree whether it
                // does hangs on the machine's load, and either way the walk is the same.
                if (cold && batched)
                    QVERIFY(layer->opensBeneath > 0);
                else if (!batched)
                    QCOMPARE(layer->opensBeneath, 0);
                for (const std::string &opened : layer->openedFolders)
                    QVERIFY2(opened.rfind(fx / "elsewhere", 0) != 0, opened.c_str());
            }
        }
        // Each fault shows in the walk; identities differ between fixtures, so those lines are
        // compared between the two paths only.
        const auto &plainWithoutLinks = walks[0];
        QVERIFY(std::any_of(plainWithoutLinks.begin(), plainWithoutLinks.end(),
                            [](const std::string &e) { return e.rfind("failure", 0) == 0; }));
        auto withoutIdentities = [](std::vector<std::string> events) {
            for (std::string &event : events) {
                for (const char *field : {" id ", " date ", " volume "}) {
                    if (const auto at = event.find(field); at != std::string::npos)
                        event.erase(at);
                }
                if (const auto at = event.find("\nobservation"); at != std::string::npos)
                    event.erase(at);
            }
            return events;
        };
        QVERIFY2(withoutIdentities(walks[2]) == withoutIdentities(walks[0]),
                 firstDifference(withoutIdentities(walks[0]), withoutIdentities(walks[2])).constData());
        QVERIFY2(withoutIdentities(walks[3]) == withoutIdentities(walks[1]),
                 firstDifference(withoutIdentities(walks[1]), withoutIdentities(walks[3])).constData());
    }

    // A folder read ahead is opened before its entry is examined; swapped in between, the walk
    // must go by the examination, not by the handle it opened first: it walks what stands
    // there, exactly as a walk of the tree after the swap.
    void openedAheadThenSwapped()
    {
        FixtureDir fx;
        buildMixedTree(fx);
        fx.writeSizedFile("impostor/other.bin", 3000);
        const std::string swapped = fx / "root/p6/m2";
        auto layer = std::make_shared<LayeredFileManager>(true, true);
        bool done = false;
        layer->afterOpen = [&](const std::string &path) {
            if (path != swapped || done)
                return;
            done = true;
            QCOMPARE(::rename(swapped.c_str(), (fx / "moved").c_str()), 0);
            QCOMPARE(::rename((fx / "impostor").c_str(), swapped.c_str()), 0);
        };
        // No dates: the swap itself changes the date of the folder around it.
        Scenario scenario;
        scenario.includeSymbolicLinks = scenario.volume = true;
        const auto walked = record(layer, fx / "root", scenario);
        QVERIFY(done);
        QCOMPARE(layer->openHandles, 0);
        const auto expected = record(FileManager::linuxManager(false), fx / "root", scenario);
        QVERIFY2(walked == expected, firstDifference(expected, walked).constData());
        QVERIFY(std::any_of(walked.begin(), walked.end(),
                            [](const std::string &e) { return e.find("/root/p6/m2/other.bin") != std::string::npos; }));
    }

    // While a ring answers, the walking thread runs as a batch thread (so that it does not
    // preempt the ring's workers at every answer); the caller's class comes back after the
    // walk, and a thread of another class is left as it is.
    void schedulingClassRestored()
    {
        if (!ringAvailable())
            QSKIP("this kernel refuses an io_uring ring here");
        auto policiesOfWalk = [this](int before) {
            std::vector<int> seen;
            std::thread([&] {
                sched_param param{};
                if (sched_setscheduler(0, before, &param) != 0)
                    return;
                DirectoryWalker::Options options;
                options.onItem = [&] { seen.push_back(sched_getscheduler(0)); };
                CancellationToken token;
                DirectoryWalker(FileManager::linuxManager(true)).aggregateDirectoryMetrics(FileURL::fromPath(m_mixed / "root"), token, options);
                seen.push_back(sched_getscheduler(0));
            }).join();
            return seen;
        };
        const auto ordinary = policiesOfWalk(SCHED_OTHER);
        QVERIFY(ordinary.size() > 2);
        // A walk whose listings come slowly (on a crowded machine as on a cold disk) leaves
        // the batch class for good once it takes them for waits on the disk.
        QCOMPARE(ordinary.front(), SCHED_BATCH);
        const auto left = std::find(ordinary.begin(), ordinary.end(), SCHED_OTHER);
        QVERIFY(std::all_of(ordinary.begin(), left, [](int p) { return p == SCHED_BATCH; }));
        QVERIFY(std::all_of(left, ordinary.end(), [](int p) { return p == SCHED_OTHER; }));
        QCOMPARE(ordinary.back(), SCHED_OTHER);
        const auto idle = policiesOfWalk(SCHED_IDLE);
        QVERIFY(idle.size() > 2);
        QVERIFY(std::all_of(idle.begin(), idle.end(), [](int p) { return p == SCHED_IDLE; }));
    }

    // Once listings wait for the disk, folders read ahead are brought in by a lookup first;
    // the walk itself stays the same.
    void coldCacheSameWalk()
    {
        const std::string root = m_mixed / "root";
        const auto expected = record(FileManager::linuxManager(false), root, everythingAsked());
        auto layer = std::make_shared<LayeredFileManager>(true);
        layer->slowListings = 12;
        QCOMPARE(record(layer, root, everythingAsked()), expected);
        QVERIFY(layer->absentLookups > 0);
        // Folders beyond the one chain the walk reads ahead on are brought in as well.
        QVERIFY(layer->opensBeneath > 0);
        QCOMPARE(layer->openHandles, 0);
    }

    void coldWalkLeavesTheBatchClass_data()
    {
        QTest::addColumn<bool>("onThreads");
        QTest::addColumn<bool>("walkListsItself");
        QTest::newRow("one thread") << false << false;
        QTest::newRow("reading ahead on threads") << true << false;
        QTest::newRow("on threads, the walk ahead of them") << true << true;
    }
    // A walk that waits for the disk at every step must be woken as soon as its answers come:
    // as a batch thread on a busy machine it waited a time slice each time, ten times longer
    // than the plain loop (and its reading threads, which took the class from it, as long).
    // Once its listings turn slow, every thread of the walk is an ordinary one again.
    void coldWalkLeavesTheBatchClass()
    {
        QFETCH(bool, onThreads);
        QFETCH(bool, walkListsItself);
        if (!ringAvailable())
            QSKIP("this kernel refuses an io_uring ring here");
        if (onThreads && FolderReadAhead::threadsForThisThread() == 0)
            QSKIP("held to one processor: the walk reads on its own thread");
        std::shared_ptr<FileManager> layer;
        auto slowOnThreads = std::make_shared<SlowListingsOnThreads>();
        if (onThreads) {
            layer = slowOnThreads;
        } else {
            auto oneThread = std::make_shared<LayeredFileManager>(true, false, true);
            oneThread->slowListings = 1000;
            layer = oneThread;
        }
        std::vector<int> seen;
        std::thread::id walking;
        std::thread([&] {
            walking = std::this_thread::get_id();
            DirectoryWalker::Options options;
            options.onItem = [&] { seen.push_back(sched_getscheduler(0)); };
            if (walkListsItself) {
                slowOnThreads->onlyThread = walking;
                // A rule not declared safe on any thread keeps the walk's own thread taking
                // every folder up, the threads only reading ahead of it.
                options.canReadDirectory = [](const FileURL &) { return true; };
            }
            CancellationToken token;
            DirectoryWalker walker(layer);
            walker.setHeedsLoad(false);
            walker.setThreadsAfterEntries(128);
            walker.aggregateDirectoryMetrics(FileURL::fromPath(m_turns / "root"), token, options);
            seen.push_back(sched_getscheduler(0));
        }).join();
        QVERIFY(seen.size() > 100);
        QCOMPARE(seen[seen.size() / 2], SCHED_OTHER);
        QCOMPARE(seen.back(), SCHED_OTHER);
        if (!onThreads || walkListsItself)
            return;
        std::vector<int> byReadingThreads;
        for (const SlowListingsOnThreads::Listing &listing : slowOnThreads->listings()) {
            if (listing.thread != walking)
                byReadingThreads.push_back(listing.policy);
        }
        QVERIFY(byReadingThreads.size() > 20);
        QCOMPARE(byReadingThreads.back(), SCHED_OTHER);
    }

    void ringRefused_data()
    {
        QTest::addColumn<int>("error");
        QTest::addColumn<int>("setUpsAsked");
        QTest::newRow("no io_uring in this kernel") << ENOSYS << 1;
        QTest::newRow("disabled by sysctl or seccomp") << EPERM << 1;
        QTest::newRow("flags unknown to an older kernel") << EINVAL << 1;
        QTest::newRow("out of memory for now") << ENOMEM << 2;
    }
    // A refused ring leaves the plain loop, with the same result; lasting refusals are not
    // asked about again.
    void ringRefused()
    {
        QFETCH(int, error);
        QFETCH(int, setUpsAsked);
        int asked = 0;
        auto files = FileManager::linuxManager(true, [&] {
            ++asked;
            return error;
        });
        QVERIFY(!files->beginBatch());
        const std::string root = m_mixed / "root";
        const Scenario scenario = everythingAsked();
        const auto expected = record(FileManager::linuxManager(false), root, scenario);
        QCOMPARE(record(files, root, scenario), expected);
        QCOMPARE(asked, setUpsAsked);
    }

    // Read-ahead handles and the handles of the levels above come out of one budget, however
    // wide and deep the tree.
    void openHandlesStayBounded()
    {
        FixtureDir fx;
        std::string relative = "root";
        for (int level = 0; level < 100; ++level) {
            for (int sibling = 0; sibling < 4; ++sibling)
                fx.writeSizedFile(relative + "/s" + std::to_string(sibling) + "/t/u/f", 1);
            relative += "/z";
        }
        for (int i = 0; i < 200; ++i)
            fx.writeSizedFile("root/w" + std::to_string(i) + "/x/f", 1);

        auto layer = std::make_shared<LayeredFileManager>(true);
        CancellationToken token;
        QVERIFY(DirectoryWalker(layer).aggregateDirectoryMetrics(FileURL::fromPath(fx / "root"), token, {}));
        QVERIFY2(layer->mostOpenHandles <= 256, QByteArray::number(layer->mostOpenHandles));
        QCOMPARE(layer->openHandles, 0);

        if (!ringAvailable())
            QSKIP("this kernel refuses an io_uring ring here");
        // The walk's budget at this process's limit; the reading threads may each be one over.
        const int budget = DirectoryHandles::budgetForThisProcess() + int(FolderReadAhead::threadsForThisThread());
        for (const int64_t threadsAfter : {int64_t(1) << 40, int64_t(1), int64_t(300)}) {
            const int before = openDescriptorCount();
            int most = before;
            int items = 0;
            DirectoryWalker::Options options;
            options.onItem = [&] {
                if (++items % 7 == 0)
                    most = std::max(most, openDescriptorCount());
            };
            DirectoryWalker walker(FileManager::linuxManager(true));
            walker.setHeedsLoad(false);
            walker.setThreadsAfterEntries(threadsAfter);
            QVERIFY(walker.aggregateDirectoryMetrics(FileURL::fromPath(fx / "root"), token, options));
            // One more for the listing of /proc/self/fd itself, one for the threads' ring.
            QVERIFY2(most - before <= budget + 2, QByteArray::number(most - before));
            QCOMPARE(openDescriptorCount(), before);
        }
    }

    void keepsWithinTheDescriptorLimit_data()
    {
        QTest::addColumn<QByteArray>("tree");
        QTest::addColumn<int>("limit");
        QTest::addColumn<int>("leftFree"); // 0: all the program does not hold itself
        for (const int limit : {64, 256}) {
            for (const QByteArray tree : {"mixed", "deep", "bushy", "turns", "past PATH_MAX"})
                QTest::addRow("%s, %d descriptors", tree.constData(), limit) << tree << limit << 0;
        }
        for (const QByteArray tree : {"mixed", "deep", "bushy", "turns", "past PATH_MAX"})
            QTest::addRow("%s, 6 descriptors left by the program", tree.constData()) << tree << 256 << 6;
    }
    // However low the process's descriptor limit, and however few descriptors the rest of the
    // program leaves, every way of walking finishes the walk with the plain loop's callbacks and
    // totals: it keeps within a share of the limit, and where a folder cannot be opened for
    // want of descriptors it lets go of handles and opens it again. Within that share means
    // every descriptor it has open, those a ring has yet to close among them: another thread
    // of the program, opening a file as the walk goes, is never refused one.
    void keepsWithinTheDescriptorLimit()
    {
        QFETCH(QByteArray, tree);
        QFETCH(int, limit);
        QFETCH(int, leftFree);
        const std::string root = rootOf(tree);
        const Scenario scenario = everythingAsked();
        const bool ring = ringAvailable();
        const auto expected = record(FileManager::linuxManager(false), root, scenario);
        if (openDescriptorCount() > limit / 4)
            QSKIP("this test program already holds too many descriptors");
        rlimit before{};
        QCOMPARE(::getrlimit(RLIMIT_NOFILE, &before), 0);
        rlimit low = before;
        low.rlim_cur = rlim_t(limit);
        std::vector<std::pair<std::string, std::vector<std::string>>> walks;
        std::vector<std::string> beyondBudget;
        QCOMPARE(::setrlimit(RLIMIT_NOFILE, &low), 0);
        const int budget = DirectoryHandles::budgetForThisProcess();
        // The rest of the program holding all but a few.
        std::vector<int> heldElsewhere;
        if (leftFree > 0) {
            for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
                heldElsewhere.push_back(fd);
            for (int i = 0; i < leftFree && !heldElsewhere.empty(); ++i) {
                ::close(heldElsewhere.back());
                heldElsewhere.pop_back();
            }
        }
        // Where the program leaves the walk its whole share, the walk is watched.
        // One over the budget: the file the other thread opens.
        auto walk = [&](const std::string &name, const std::function<std::vector<std::string>()> &run) {
            std::optional<DescriptorWatch> watch;
            if (leftFree == 0)
                watch.emplace();
            walks.emplace_back(name, run());
            if (!watch)
                return;
            const auto [most, refused] = watch->stop();
            if (most > budget + 1 || refused > 0)
                beyondBudget.push_back(name + ": " + std::to_string(most) + " open at most against a budget of "
                                       + std::to_string(budget) + ", the other thread refused "
                                       + std::to_string(refused) + " times");
        };
        walk("plain loop", [&] { return record(FileManager::linuxManager(false), root, scenario); });
        if (ring) {
            // Each on a thread of its own: the thread's ring is set up within the walk, and is
            // one of its descriptors.
            auto onNewThread = [&](const std::function<std::vector<std::string>()> &run, bool pinned = false) {
                return [run, pinned] {
                    std::vector<std::string> events;
                    std::thread([&] {
                        cpu_set_t one;
                        CPU_ZERO(&one);
                        CPU_SET(sched_getcpu(), &one);
                        if (!pinned || sched_setaffinity(0, sizeof one, &one) == 0)
                            events = run();
                    }).join();
                    return events;
                };
            };
            const auto ringed = [&] { return record(FileManager::linuxManager(true), root, scenario); };
            walk("ring", onNewThread(ringed));
            for (const int64_t threadsAfter : {1, 37, 700}) {
                const std::function<std::vector<std::string>()> threaded = [&, threadsAfter] {
                    return record(FileManager::linuxManager(true), root, scenario, threadsAfter);
                };
                walk("threads after " + std::to_string(threadsAfter), onNewThread(threaded));
            }
            walk("pinned", onNewThread(ringed, true));
        }
        for (const int kind : {0, 1, 2}) {
            if (kind == 2 && !ring)
                continue;
            walk("cold " + std::to_string(kind), [&] {
                auto layer = std::make_shared<LayeredFileManager>(true, kind == 1, kind == 2);
                layer->slowListings = 24;
                return record(layer, root, scenario);
            });
        }
        walk("layered", [&] { return record(std::make_shared<LayeredFileManager>(true), root, scenario); });
        for (const int fd : heldElsewhere)
            ::close(fd);
        QCOMPARE(::setrlimit(RLIMIT_NOFILE, &before), 0);
        for (const auto &[name, events] : walks)
            QVERIFY2(events == expected, (name + ": " + firstDifference(expected, events).toStdString()).c_str());
        for (const std::string &beyond : beyondBudget)
            qWarning("%s", beyond.c_str());
        QVERIFY(beyondBudget.empty());
    }

    void aFolderRemovedWhileHeld_data()
    {
        QTest::addColumn<QByteArray>("way");
        QTest::addColumn<int>("depth"); // of the branch taken away
        for (const QByteArray way : {"plain loop", "ring", "threads after 1", "threads after 37", "pinned"}) {
            for (const int depth : {1, 12})
                QTest::addRow("%s, branch %d deep", way.constData(), depth) << way << depth;
        }
    }
    // One branch is taken away as the walk enters the other, while handles on it may be held
    // (read ahead, or handed to threads). Every way of walking ends, lets go of every handle,
    // reports failures only where the branches were, and never counts more than was there, nor,
    // calling itself complete, less than is left.
    void aFolderRemovedWhileHeld()
    {
        QFETCH(QByteArray, way);
        QFETCH(int, depth);
        const bool ring = way != "plain loop";
        if (ring && !ringAvailable())
            QSKIP("this kernel refuses an io_uring ring here");
        FixtureDir fx;
        for (const char *branch : {"a", "b"}) {
            std::string folder = std::string("root/") + branch;
            for (int level = 0; level < depth; ++level) {
                for (int i = 0; i < 6; ++i)
                    fx.writeSizedFile(folder + "/s" + std::to_string(i) + "/f", 100 + level);
                fx.writeSizedFile(folder + "/g" + std::to_string(level), 4000);
                folder += "/d";
            }
        }
        const std::string root = fx / "root";
        const std::string whole = independentSum(root);
        const int before = openDescriptorCount();

        std::optional<DirectoryScanMetrics> metrics;
        auto walk = [&] {
            DirectoryWalker::Options options;
            bool removed = false;
            std::vector<std::string> failures;
            options.canReadDirectory = [&](const FileURL &url) {
                const std::string &path = url.path();
                if (!removed && (path == root + "/a" || path == root + "/b")) {
                    removed = true;
                    std::error_code error;
                    std::filesystem::remove_all(path == root + "/a" ? root + "/b" : root + "/a", error);
                }
                return true;
            };
            options.onReadFailure = [&](const FileURL &url) { failures.push_back(url.path()); };
            DirectoryWalker walker(FileManager::linuxManager(ring));
            walker.setHeedsLoad(false);
            if (way.startsWith("threads"))
                walker.setThreadsAfterEntries(way.endsWith(" 1") ? 1 : 37);
            CancellationToken token;
            metrics = walker.aggregateDirectoryMetrics(FileURL::fromPath(root), token, options);
            for (const std::string &failure : failures)
                QVERIFY2(failure.starts_with(root + "/a") || failure.starts_with(root + "/b"), failure.c_str());
        };
        if (way == "pinned") {
            std::thread([&] {
                cpu_set_t one;
                CPU_ZERO(&one);
                CPU_SET(sched_getcpu(), &one);
                sched_setaffinity(0, sizeof one, &one);
                walk();
            }).join();
        } else {
            walk();
        }
        QVERIFY(metrics);
        // What the threads read as the branch went may be any state between the two.
        const std::string left = independentSum(root);
        auto numbers = [](const std::string &text) {
            std::istringstream in(text);
            int64_t allocated = 0, logical = 0, files = 0;
            in >> allocated >> logical >> files;
            return std::array<int64_t, 3>{allocated, logical, files};
        };
        const auto counted = numbers(describe(metrics));
        for (std::size_t i = 0; i < 3; ++i) {
            QVERIFY2(counted[i] <= numbers(whole)[i], describe(metrics).c_str());
            if (metrics->isComplete)
                QVERIFY2(counted[i] >= numbers(left)[i], (describe(metrics) + " / " + left).c_str());
        }
        QCOMPARE(openDescriptorCount(), before);
    }

private:
    std::string rootOf(const QByteArray &tree) const
    {
        return tree == "mixed" ? m_mixed / "root"
            : tree == "deep"   ? m_deep / "root"
            : tree == "turns"  ? m_turns / "root"
            : tree == "wide"   ? m_wide / "root"
            : tree == "bushy"  ? m_bushy / "root"
                               : m_longFixture / "root";
    }

    FixtureDir m_mixed;
    FixtureDir m_deep;
    FixtureDir m_wide;
    FixtureDir m_bushy;
    FixtureDir m_turns;
    FixtureDir m_longFixture;
    std::unique_ptr<LongPathTree> m_long;
};

QTEST_GUILESS_MAIN(TestDirectoryWalkerPaths)
#include "tst_DirectoryWalkerPaths.moc"
