#include "Services/Engine/DirectoryWalker.h"

#include "Platform/HeldDirectory.h"
#include "Platform/MountPoints.h"
#include "support/FixtureDir.h"
#include "support/HandleFixtures.h"
#include "support/WalkerFixtures.h"

#include <QTest>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <set>
#include <sched.h>
#include <string>
#include <cerrno>
#include <thread>
#include <vector>

// Where the caller's rules may run on any thread, a walk reads and judges folders on every
// processor it may use. Whatever the threads do, what it reports must be what the walk on one
// thread reports: totals (each file once, however many names it has and whichever thread
// meets them), failures in the walk's order, observations in the walk's order, the number of
// items, and a refusal with what came before it.

namespace {

// The real file layer, noting which threads list folders and how many folders it holds open.
class WatchedFiles final : public FileManager
{
public:
    // `ring`: batches go to the kernel's ring, as the walk's own do.
    explicit WatchedFiles(bool ring = false) : m_real(FileManager::linuxManager(ring)) {}
    // Every listing waits this long, as on a cold disk.
    unsigned slowListingMicroseconds = 0;
    int openDirectory(int parentFd, const char *name, int &fd) override
    {
        const int error = m_real->openDirectory(parentFd, name, fd);
        if (error == 0)
            m_open.fetch_add(1);
        return error;
    }
    int readDirectory(int fd, DirectoryListing &listing) override
    {
        {
            std::lock_guard guard(m_lock);
            m_threads.insert(std::this_thread::get_id());
        }
        if (onListing)
            onListing(m_listings.fetch_add(1) + 1);
        if (!unlistable.empty() && unlistable.count(descriptorPath(fd, "")))
            return EACCES;
        if (slowListingMicroseconds > 0)
            ::usleep(slowListingMicroseconds);
        return m_real->readDirectory(fd, listing);
    }
    // Folders whose listing fails, by path; set before the walk.
    std::set<std::string> unlistable;
    // Told of every listing with its number, on the thread that lists.
    std::function<void(int)> onListing;
    int statAt(int dirFd, const char *name, ItemStatus &status) override
    {
        m_stats.fetch_add(1);
        return m_real->statAt(dirFd, name, status);
    }
    void closeDirectory(int fd) override
    {
        m_open.fetch_sub(1);
        m_real->closeDirectory(fd);
    }
    bool readsAheadOnThreads() const override { return onThreads; }
    std::unique_ptr<Batch> beginBatch() override { return m_real->beginBatch(); }
    bool onThreads = true;

    // Threads that listed a folder, the caller's own left out.
    std::size_t listingThreads(std::thread::id caller)
    {
        std::lock_guard guard(m_lock);
        return m_threads.size() - m_threads.count(caller);
    }
    int64_t stats() const { return m_stats.load(); }
    int openNow() const { return m_open.load(); }

private:
    std::shared_ptr<FileManager> m_real;
    std::mutex m_lock;
    std::set<std::thread::id> m_threads;
    std::atomic<int> m_open = 0;
    std::atomic<int> m_listings = 0;
    std::atomic<int64_t> m_stats = 0;
};

void emptyFiles(const FixtureDir &fx, const std::string &folder, int count)
{
    for (int i = 0; i < count; ++i)
        fx.writeSizedFile(folder + "/f" + std::to_string(i), 100 + i);
}

// Projects, packages and files with several names spread over folders the threads share out.
void buildTree(const FixtureDir &fx, const std::string &shape)
{
    if (shape == "wide") {
        for (int p = 0; p < 40; ++p) {
            for (int m = 0; m < 6; ++m)
                emptyFiles(fx, "root/p" + std::to_string(p) + "/m" + std::to_string(m), 12);
            fx.writeSizedFile("root/p" + std::to_string(p) + "/big.bin", 20000 + p);
        }
    } else if (shape == "deep") {
        std::string folder = "root";
        for (int level = 0; level < 60; ++level) {
            emptyFiles(fx, folder + "/side", 8);
            fx.writeSizedFile(folder + "/g.bin", 12000 + level);
            folder += "/d";
        }
    } else if (shape == "linked") {
        // Every file has a name in each of eight folders far apart in the walk.
        emptyFiles(fx, "root/store", 200);
        for (int copy = 0; copy < 8; ++copy) {
            for (int n = 0; n < 10; ++n)
                fx.makeDir("root/c" + std::to_string(copy) + "/n" + std::to_string(n));
            for (int i = 0; i < 200; ++i) {
                hardLink(fx / ("root/store/f" + std::to_string(i)),
                         fx / ("root/c" + std::to_string(copy) + "/n" + std::to_string(i % 10) + "/l" + std::to_string(i)));
            }
        }
        fx.writeSizedFile("root/c3/big.bin", 50000);
        hardLink(fx / "root/c3/big.bin", fx / "root/c7/n2/big-again.bin");
    }
    fx.makeSymlink("root/link", "root");
    fx.writeSizedFile("root/skip/hidden.bin", 40000);
}

struct Scenario
{
    bool everything = false;  // links, observations, dates, volume
    bool exclusions = false;
    std::string refuseEntry;  // allowsDescendant answers false for this path's last component
    std::string refuseFolder; // canReadDirectory answers false for this path's last component
    std::string unreadable;   // this folder cannot be listed
};

struct Walked
{
    std::string result;
    std::vector<std::string> failures; // in the order told
    int64_t items = 0;
    std::set<std::thread::id> onItemThreads;
};

std::string describe(const std::optional<DirectoryScanMetrics> &metrics, const std::string &root)
{
    if (!metrics)
        return "refused";
    std::string text = std::to_string(metrics->allocatedBytes) + " " + std::to_string(metrics->logicalBytes) + " "
        + std::to_string(metrics->fileCount) + (metrics->isComplete ? " complete" : " incomplete");
    if (metrics->latestModificationDate)
        text += " date " + std::to_string(*metrics->latestModificationDate);
    if (metrics->analysisObservations) {
        for (const AnalysisFileObservation &o : *metrics->analysisObservations)
            text += "\nobservation " + o.url.path().substr(root.size()) + " " + std::to_string(o.byteSize);
    }
    return text;
}

bool endsWithName(const std::string &path, const std::string &name)
{
    return !name.empty() && path.size() > name.size() && path.compare(path.size() - name.size(), name.size(), name) == 0
        && path[path.size() - name.size() - 1] == '/';
}

// `threadsAfter` empty: the plain loop on one thread, the caller's rules made there.
Walked walk(const std::shared_ptr<FileManager> &files, const std::string &root, const Scenario &scenario,
            std::optional<int64_t> threadsAfter, CancellationToken *cancel = nullptr)
{
    DirectoryWalker::Predicates predicates;
    predicates.isAnalysisExcludedPath = [](const FileURL &url) { return endsWithName(url.path(), "skip"); };
    predicates.analysisFileKind = [](const FileURL &, int64_t size) -> std::optional<SpaceAnalysisCandidateKind> {
        return size > 10000 ? std::optional(SpaceAnalysisCandidateKind::file) : std::nullopt;
    };
    DirectoryWalker::Options options;
    options.applyAnalysisExclusions = scenario.exclusions;
    options.includeSymbolicLinks = options.collectAnalysisObservations = options.collectModificationDate
        = options.includeVolumeIdentifier = scenario.everything;
    options.rulesOnAnyThread = threadsAfter.has_value();
    if (!scenario.refuseFolder.empty())
        options.canReadDirectory = [&](const FileURL &url) { return !endsWithName(url.path(), scenario.refuseFolder); };
    if (!scenario.refuseEntry.empty()) {
        options.allowsDescendant = [&](const FileURL &url, const DirectoryWalker::EntryValues &) {
            return !endsWithName(url.path(), scenario.refuseEntry);
        };
    }
    Walked walked;
    options.onReadFailure = [&](const FileURL &url) { walked.failures.push_back(url.path().substr(root.size())); };
    options.onItem = [&] {
        ++walked.items;
        walked.onItemThreads.insert(std::this_thread::get_id());
    };
    DirectoryWalker walker(files, predicates);
    walker.setHeedsLoad(false);
    if (threadsAfter)
        walker.setThreadsAfterEntries(*threadsAfter);
    CancellationToken token;
    walked.result = describe(walker.aggregateDirectoryMetrics(FileURL::fromPath(root), cancel ? *cancel : token, options), root);
    return walked;
}

} // namespace

Q_DECLARE_METATYPE(Scenario)

class TestParallelWalk : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { MountPoints::current(); }

    void sameAsTheWalkOnOneThread_data()
    {
        QTest::addColumn<QByteArray>("shape");
        QTest::addColumn<Scenario>("scenario");
        for (const QByteArray shape : {"wide", "deep", "linked"}) {
            auto row = [&](const char *name, const Scenario &scenario) {
                QTest::addRow("%s: %s", shape.constData(), name) << shape << scenario;
            };
            row("counting", {});
            Scenario everything;
            everything.everything = true;
            row("everything asked", everything);
            Scenario exclusions = everything;
            exclusions.exclusions = true;
            row("exclusions", exclusions);
            Scenario unreadable = everything;
            unreadable.unreadable = shape == "deep" ? "root/d/d/d/side" : shape == "wide" ? "root/p17/m3" : "root/c5/n4";
            row("an unreadable folder", unreadable);
            Scenario refusedEntry = unreadable;
            refusedEntry.refuseEntry = shape == "deep" ? "g.bin" : "big.bin";
            row("refused at an entry, a failure before", refusedEntry);
            Scenario refusedFolder = unreadable;
            refusedFolder.refuseFolder = shape == "deep" ? "side" : shape == "wide" ? "m5" : "n9";
            row("refused at a folder", refusedFolder);
        }
    }
    // Threads from the root on, or from inside the tree; run several times, as the threads
    // share the folders out differently each time.
    void sameAsTheWalkOnOneThread()
    {
        QFETCH(QByteArray, shape);
        QFETCH(Scenario, scenario);
        FixtureDir fx;
        buildTree(fx, shape.toStdString());
        const std::string root = fx / "root";
        auto layer = [&] {
            auto files = std::make_shared<WatchedFiles>();
            if (!scenario.unreadable.empty())
                files->unlistable.insert(fx / scenario.unreadable);
            return files;
        };

        const int descriptorsBefore = openDescriptorCount();
        const auto oneThread = layer();
        oneThread->onThreads = false;
        const Walked expected = walk(oneThread, root, scenario, std::nullopt);
        if (scenario.refuseEntry.empty() && scenario.refuseFolder.empty())
            QCOMPARE(expected.failures.empty(), scenario.unreadable.empty());
        QVERIFY(expected.result != "refused" || !scenario.refuseEntry.empty() || !scenario.refuseFolder.empty());
        Scenario unrefused = scenario;
        unrefused.refuseEntry.clear();
        unrefused.refuseFolder.clear();
        const Walked whole = walk(oneThread, root, unrefused, std::nullopt);
        for (int round = 0; round < 4; ++round) {
            for (const int64_t threadsAfter : {1, 37}) {
                auto files = layer();
                const Walked walked = walk(files, root, scenario, threadsAfter);
                QCOMPARE(walked.result, expected.result);
                QCOMPARE(walked.failures, expected.failures);
                // Items the threads told before the refusal stay told: they were looked at.
                if (expected.result == "refused")
                    QVERIFY(walked.items >= expected.items && walked.items <= whole.items);
                else
                    QCOMPARE(walked.items, expected.items);
                // Progress is told on the caller's thread alone.
                QVERIFY(walked.onItemThreads.size() <= 1);
                if (!walked.onItemThreads.empty())
                    QCOMPARE(*walked.onItemThreads.begin(), std::this_thread::get_id());
                QCOMPARE(files->openNow(), 0);
            }
        }
        QCOMPARE(openDescriptorCount(), descriptorsBefore);
    }

    // The work is shared out among threads, as many as the processors the caller may use.
    void usesTheProcessorsAllowed_data()
    {
        QTest::addColumn<int>("processors");
        QTest::newRow("two") << 2;
        QTest::newRow("every one") << 0;
    }
    void usesTheProcessorsAllowed()
    {
        QFETCH(int, processors);
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        QCOMPARE(sched_getaffinity(0, sizeof allowed, &allowed), 0);
        if (CPU_COUNT(&allowed) < 2)
            QSKIP("this test runs on one processor");
        FixtureDir fx;
        buildTree(fx, "wide");
        for (int i = 0; i < 30; ++i)
            emptyFiles(fx, "root/more/q" + std::to_string(i), 40);
        std::size_t threads = 0;
        std::thread([&] {
            if (processors > 0) {
                cpu_set_t some;
                CPU_ZERO(&some);
                for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < processors; ++cpu) {
                    if (CPU_ISSET(cpu, &allowed)) {
                        CPU_SET(cpu, &some);
                        ++taken;
                    }
                }
                if (sched_setaffinity(0, sizeof some, &some) != 0)
                    return;
            }
            auto files = std::make_shared<WatchedFiles>();
            walk(files, fx / "root", {}, 1);
            threads = files->listingThreads(std::this_thread::get_id());
        }).join();
        const std::size_t most = processors > 0 ? std::size_t(processors) : std::size_t(CPU_COUNT(&allowed));
        QVERIFY2(threads >= 2 && threads <= most, QByteArray::number(qulonglong(threads)));
    }

    // A cancel ends the walk soon, whichever thread is reading what, and leaves no handle
    // open: each thread reads at most a few dozen entries more, however long it is held up.
    void cancelEndsTheWalkSoon_data()
    {
        QTest::addColumn<int>("atListing");
        QTest::newRow("first folders") << 3;
        QTest::newRow("midway") << 300;
        QTest::newRow("near the end") << 590;
    }
    void cancelEndsTheWalkSoon()
    {
        QFETCH(int, atListing);
        FixtureDir fx;
        for (int p = 0; p < 60; ++p) {
            for (int m = 0; m < 10; ++m)
                emptyFiles(fx, "root/p" + std::to_string(p) + "/m" + std::to_string(m), 40);
        }
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        QCOMPARE(sched_getaffinity(0, sizeof allowed, &allowed), 0);
        // Every reading thread may be in the middle of its entries between two looks at the
        // token; none goes further.
        const int64_t most = int64_t(CPU_COUNT(&allowed) + 1) * 65;
        const int descriptorsBefore = openDescriptorCount();
        for (int round = 0; round < 5; ++round) {
            CancellationToken token;
            std::atomic<int64_t> statsAtCancel = -1;
            auto files = std::make_shared<WatchedFiles>();
            files->onListing = [&](int listing) {
                if (listing == atListing) {
                    statsAtCancel = files->stats();
                    token.cancel();
                }
            };
            const Walked walked = walk(files, fx / "root", {}, 1, &token);
            QVERIFY(statsAtCancel.load() >= 0);
            QCOMPARE(walked.result, std::string("refused"));
            const int64_t after = files->stats() - statsAtCancel.load();
            QVERIFY2(after <= most, (std::to_string(after) + " entries read after the cancel").c_str());
            QCOMPARE(files->openNow(), 0);
        }
        QCOMPARE(openDescriptorCount(), descriptorsBefore);
    }

    // The items the threads count reach the caller while they read, on the caller's thread:
    // a thread that stops reading until some item has been told would otherwise wait for ever.
    void progressIsToldWhileTheThreadsRead()
    {
        FixtureDir fx;
        buildTree(fx, "wide");
        for (int i = 0; i < 30; ++i)
            emptyFiles(fx, "root/more/q" + std::to_string(i), 40);
        const std::string root = fx / "root";
        const Walked expected = walk(FileManager::linuxManager(false), root, {}, std::nullopt);
        for (int round = 0; round < 3; ++round) {
            auto files = std::make_shared<WatchedFiles>();
            std::atomic<int64_t> told = 0;
            std::atomic<bool> toldWhileHeld = false;
            std::set<std::thread::id> tellingThreads;
            files->onListing = [&](int listing) {
                if (listing != 60)
                    return;
                // A bound only against a walk that never tells: a correct one tells within moments.
                for (int waited = 0; waited < 2000 && told.load() == 0; ++waited)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                toldWhileHeld = told.load() > 0;
            };
            DirectoryWalker::Options options;
            options.rulesOnAnyThread = true;
            options.onItem = [&] {
                told.fetch_add(1);
                tellingThreads.insert(std::this_thread::get_id());
            };
            DirectoryWalker walker(files);
            walker.setHeedsLoad(false);
            walker.setThreadsAfterEntries(1);
            CancellationToken token;
            const std::optional<DirectoryScanMetrics> metrics = walker.aggregateDirectoryMetrics(FileURL::fromPath(root), token, options);
            QVERIFY(metrics);
            QVERIFY(toldWhileHeld.load());
            QCOMPARE(told.load(), expected.items);
            QCOMPARE(tellingThreads, std::set<std::thread::id>{std::this_thread::get_id()});
        }
    }

    void aColdWalkHandsOverWhileWarming_data()
    {
        QTest::addColumn<int>("threadsAfter");
        QTest::newRow("early") << 300;
        QTest::newRow("midway") << 1500;
        QTest::newRow("late") << 3000;
    }
    // On a cold disk the walk on its own thread brings folders in ahead of it through the ring;
    // it may hand over to the threads while folders it opened that way are still out. The
    // threads go on with the walk's handles; what it opened ahead is closed, and the totals
    // are the warm walk's.
    void aColdWalkHandsOverWhileWarming()
    {
        QFETCH(int, threadsAfter);
        if (!FileManager::linuxManager(true)->beginBatch())
            QSKIP("this kernel refuses an io_uring ring here");
        FixtureDir fx;
        buildTree(fx, "wide");
        for (int i = 0; i < 40; ++i)
            emptyFiles(fx, "root/more/q" + std::to_string(i) + "/r", 30);
        const std::string root = fx / "root";
        const Walked expected = walk(FileManager::linuxManager(false), root, {}, std::nullopt);
        const int descriptorsBefore = openDescriptorCount();
        for (int round = 0; round < 3; ++round) {
            auto files = std::make_shared<WatchedFiles>(true);
            files->slowListingMicroseconds = 300;
            const Walked walked = walk(files, root, {}, threadsAfter);
            QCOMPARE(walked.result, expected.result);
            QCOMPARE(walked.items, expected.items);
        }
        // The ring opens past the layer's count: the process's own is what counts.
        QCOMPARE(openDescriptorCount(), descriptorsBefore);
    }

    void keepsWithinTheDescriptorLimit_data()
    {
        QTest::addColumn<int>("limit");
        QTest::newRow("64") << 64;
        QTest::newRow("256") << 256;
    }
    // However low the process's limit, the threads together keep to the walk's share of it
    // and the walk ends with the totals of the walk on one thread: a tree past PATH_MAX,
    // opened only name by name beneath open folders, and a wide one.
    void keepsWithinTheDescriptorLimit()
    {
        QFETCH(int, limit);
        FixtureDir fx;
        LongPathTree deep(fx / "long", 120, 2);
        deep.writeAtBottom("bottom/file.bin", 30000);
        buildTree(fx, "wide");
        for (const std::string &root : {fx / "long", fx / "root"}) {
            Scenario everything;
            everything.everything = true;
            const Walked expected = walk(FileManager::linuxManager(false), root, everything, std::nullopt);
            QVERIFY(expected.result.find(" complete") != std::string::npos);
            const OpenFileLimit low{rlim_t(limit)};
            const int budget = DirectoryHandles::budgetForThisProcess();
            for (const int64_t threadsAfter : {1, 37}) {
                auto files = std::make_shared<WatchedFiles>();
                std::atomic<bool> stop = false;
                std::atomic<int> most = 0;
                std::thread sampler([&] {
                    while (!stop.load())
                        most = std::max(most.load(), files->openNow());
                });
                const Walked walked = walk(files, root, everything, threadsAfter);
                stop = true;
                sampler.join();
                QCOMPARE(walked.result, expected.result);
                QCOMPARE(walked.failures, expected.failures);
                QVERIFY2(most.load() <= budget, (std::to_string(most.load()) + " open, budget " + std::to_string(budget)).c_str());
                QCOMPARE(files->openNow(), 0);
            }
        }
    }
};

QTEST_GUILESS_MAIN(TestParallelWalk)
#include "tst_ParallelWalk.moc"
