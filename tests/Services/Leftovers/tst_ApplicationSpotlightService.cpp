/*
 * Drives the application search through its snapshot() call, first with scripted queries and then
 * with the bundle walk over real folder trees. The scripted queries control when gathering
 * finishes, which exposes the rules for time limits, cancellation and caching. The walk runs on a
 * file layer that can fail, hang or count open folders at a chosen path. Throughout, a result has
 * two parts, the URLs found and whether the search was complete, and a partial result must not
 * pass as a complete one.
 */
#include "Services/Leftovers/ApplicationSpotlightService.h"
#include "Platform/HeldDirectory.h"
#include "support/FixtureDir.h"
#include "support/HandleFixtures.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <future>
#include <optional>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// A metadata query of fixed paths that finishes gathering after a delay on its own thread,
// or refuses to start.
class FixtureQuery final : public MetadataQuery
{
public:
    FixtureQuery(std::vector<std::optional<std::string>> paths, int delayMs, bool refuses)
        : m_paths(std::move(paths)), m_delayMs(delayMs), m_refuses(refuses)
    {
    }
    // Joining does not end the wait by itself: without an earlier stop() the destructor blocks
    // until the delay has run out and onFinish has returned. The join comes before the members go
    // away because the thread uses the lock and the condition variable.
    ~FixtureQuery() override
    {
        if (m_thread.joinable())
            m_thread.join();
    }

    bool start(const std::vector<std::string> &, const QString &contentType, std::function<void()> onFinish) override
    {
        // A refusal leaves both flags false and starts no thread, so onFinish is not called and a
        // caller has to act on the return value.
        if (m_refuses || contentType != u"com.apple.application-bundle"_s)
            return false;
        // Both flags are set before the thread exists. With a delay of 0 the thread may clear
        // m_gathering at once, and setting it afterwards would leave the query gathering for good.
        m_started = true;
        m_gathering = true;
        m_thread = std::thread([this, onFinish] {
            std::unique_lock lock(m_lock);
            // wait_for returns the predicate's value: true after stop(), false once the delay has
            // passed. The predicate is also tested before waiting, so a stop() that came before
            // the thread got here is not lost.
            if (m_stopped.wait_for(lock, std::chrono::milliseconds(m_delayMs), [this] { return m_stop; }))
                return; // stopped while gathering
            // Gathering ends before onFinish runs, so whoever it wakes already sees the finished
            // state. The callback runs with m_lock held and therefore must not call stop(), which
            // takes the same lock.
            m_gathering = false;
            onFinish();
        });
        return true;
    }
    void disableUpdates() override {}
    // The paths are available in any state, even while gathering, which is what gives a timed-out
    // search something to return.
    std::vector<std::optional<std::string>> resultPaths() const override { return m_paths; }
    bool isStarted() const override { return m_started; }
    bool isGathering() const override { return m_gathering; }
    void stop() override
    {
        std::lock_guard lock(m_lock);
        // The flag changes under the lock, so the waiting thread cannot miss it between testing
        // its predicate and going to sleep. stop() only signals; the join is left to the
        // destructor.
        m_stop = true;
        m_stopped.notify_all();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_stopped;
    bool m_stop = false;
    std::vector<std::optional<std::string>> m_paths;
    int m_delayMs;
    bool m_refuses;
    std::atomic<bool> m_started{false};
    std::atomic<bool> m_gathering{false};
    std::thread m_thread;
};

// Holds the script for the queries a service creates, along with its clock. The service's
// callbacks read these fields through this, so a Setup must outlive the service and stay in place,
// and changes made after make() apply to the next query or clock reading.
struct Setup
{
    std::vector<std::optional<std::string>> paths{std::string("/Apps/A.app"), std::nullopt, std::string("/Apps/A.app")};
    int delayMs = 0;
    bool refuses = false;
    int queries = 0;
    double now = 1000;

    ApplicationSpotlightService make(double timeout = 1.0)
    {
        return ApplicationSpotlightService({"/home/u"}, timeout,
                                           [this] {
                                               // Counting in the factory shows whether a snapshot
                                               // searched or was answered from the cache.
                                               ++queries;
                                               return std::make_unique<FixtureQuery>(paths, delayMs, refuses);
                                           },
                                           [this] { return now; });
    }
};


// The path an open folder handle stands for.
std::string pathOf(int fd)
{
    // 64 bytes hold the 14 characters of the prefix and any int with its terminator.
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[PATH_MAX];
    // readlink does not terminate the string, so the length it returns bounds the result. A
    // failure gives an empty path, which matches none of the fault paths used here.
    const ssize_t length = ::readlink(link, target, sizeof target);
    return length > 0 ? std::string(target, std::size_t(length)) : std::string();
}

// Mirrors the lookup of the *at calls: an absolute name ignores dirFd, and an empty name means the
// folder itself. With dirFd open on /t/home and the name "Apps" the result is /t/home/Apps. The
// folder part comes from the kernel with links resolved, so a fault path must be spelled that way
// to match.
std::string pathAt(int dirFd, const char *name)
{
    if (name[0] == '/')
        return name;
    const std::string folder = dirFd == AT_FDCWD ? std::string() : pathOf(dirFd);
    return *name ? folder + "/" + name : folder;
}

// The real file layer, with a fault at one place: an open, a listing or a stat answered by an
// error, or a listing that does not return until released (a hung network mount).
class FaultyFileManager final : public FileManager
{
public:
    // The test tables carry these values as int and cast them back, which avoids declaring a
    // metatype.
    enum Call { open, list, stat };
    FaultyFileManager(Call call, std::string path, int error) : m_call(call), m_path(std::move(path)), m_error(error) {}

    int openDirectory(int parentFd, const char *name, int &fd) override
    {
        // The injected error is returned as an errno value and fd is left untouched, so a caller
        // must not use or close it.
        if (m_call == open && pathAt(parentFd, name) == m_path)
            return m_error;
        return m_real->openDirectory(parentFd, name, fd);
    }
    int readDirectory(int fd, DirectoryListing &listing) override
    {
        if (m_call == list && pathOf(fd) == m_path) {
            // The count rises before the call fails or blocks, so another thread can tell that a
            // reader has reached the folder.
            ++hungCalls;
            // An error of 0 selects the hanging behaviour; any other value fails at once.
            if (m_error != 0)
                return m_error;
            std::unique_lock lock(m_lock);
            // After the release the real listing is read, so the late answer is an ordinary one.
            // m_release stays true, and later listings of the folder pass this wait without
            // blocking.
            m_released.wait(lock, [this] { return m_release; });
        }
        return m_real->readDirectory(fd, listing);
    }
    int statAt(int dirFd, const char *name, ItemStatus &status) override
    {
        if (m_call == stat && pathAt(dirFd, name) == m_path)
            return m_error;
        return m_real->statAt(dirFd, name, status);
    }
    void closeDirectory(int fd) override { m_real->closeDirectory(fd); }

    void release()
    {
        std::lock_guard lock(m_lock);
        m_release = true;
        m_released.notify_all();
    }

    // Atomic because reader threads raise it while the test and its cancelling thread read it.
    std::atomic<int> hungCalls{0};

private:
    const Call m_call;
    const std::string m_path;
    const int m_error;
    std::mutex m_lock;
    std::condition_variable m_released;
    bool m_release = false;
    std::shared_ptr<FileManager> m_real = FileManager::defaultManager();
};

// Sorting makes the comparison independent of delivery order, while repeated paths are kept and
// would still show.
std::vector<std::string> foundPaths(const ApplicationSearchResult &result)
{
    std::vector<std::string> found;
    for (const FileURL &url : result.urls)
        found.push_back(url.path());
    std::sort(found.begin(), found.end());
    return found;
}

// A query that finishes after a while, telling its progress as it goes or standing still.
class ProgressQuery final : public MetadataQuery
{
public:
    ProgressQuery(int finishAfterMs, bool getsOn) : m_finishAfterMs(finishAfterMs), m_getsOn(getsOn) {}
    // stop() joins the thread while the members it uses are still alive. It may run again after an
    // explicit stop(), since a joined thread is no longer joinable.
    ~ProgressQuery() override { stop(); }
    bool start(const std::vector<std::string> &, const QString &, std::function<void()> onFinish) override
    {
        m_gathering = true;
        m_thread = std::thread([this, onFinish] {
            // The delay is cut into 10 ms steps so that stop() is noticed between them. For 1500
            // ms that makes 150 steps, and the progress reaches 150 if the query gets on or stays
            // at 0 if it does not.
            for (int waited = 0; waited < m_finishAfterMs && !m_stop; waited += 10) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                if (m_getsOn)
                    ++m_progress;
            }
            // A stopped query neither reports an end nor calls onFinish, and it remains marked as
            // gathering.
            if (m_stop)
                return;
            m_gathering = false;
            onFinish();
        });
        return true;
    }
    void disableUpdates() override {}
    std::vector<std::optional<std::string>> resultPaths() const override { return {}; }
    bool isStarted() const override { return true; }
    bool isGathering() const override { return m_gathering; }
    uint64_t progress() const override { return m_progress; }
    // Waits for the thread, unlike FixtureQuery::stop(), so it must not be called from onFinish:
    // the thread would be joining itself.
    void stop() override
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    const int m_finishAfterMs;
    const bool m_getsOn;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_gathering{false};
    std::atomic<uint64_t> m_progress{0};
    std::thread m_thread;
};

} // namespace

class TestApplicationSpotlightService : public QObject
{
    Q_OBJECT

private slots:
    void finishedSearchIsComplete();
    void timeoutGivesIncompletePartialResult();
    void refusedQueryEndsAtOnce();
    void cancellationEndsWait();
    void cacheRules();
    void linuxQueryIsEmptyAndComplete();
    void bundleSearchFindsApplicationsAnywhere();
    void bundleSearchOrderDoesNotDependOnReadingAhead();
    // Qt Test calls the slot ending in _data first to fill the table, then runs the slot of the
    // same name once for every row.
    void bundleSearchMissingNothingItMeantToRead_data();
    void bundleSearchMissingNothingItMeantToRead();
    void searchThatGetsOnMayPassItsTimeLimit_data();
    void searchThatGetsOnMayPassItsTimeLimit();
    void hungListingNeverHoldsTheSearch_data();
    void hungListingNeverHoldsTheSearch();
    void bundleSearchReachesPathsLongerThanTheKernelTakes_data();
    void bundleSearchReachesPathsLongerThanTheKernelTakes();
};

void TestApplicationSpotlightService::finishedSearchIsComplete()
{
    Setup setup;
    // 20 ms is well inside the default limit of one second, so the query finishes by itself.
    setup.delayMs = 20;
    ApplicationSpotlightService service = setup.make();
    const ApplicationSearchResult result = service.snapshot(CancellationToken(), false);
    QVERIFY(result.isComplete);
    // Of the three scripted paths the empty one is dropped, and the repeated one is delivered
    // twice.
    QCOMPARE(result.urls, (std::vector<FileURL>{FileURL::fromPath("/Apps/A.app"), FileURL::fromPath("/Apps/A.app")}));
}

void TestApplicationSpotlightService::timeoutGivesIncompletePartialResult()
{
    Setup setup;
    setup.delayMs = 1500;
    ApplicationSpotlightService service = setup.make(0.3);
    QElapsedTimer timer;
    timer.start();
    const ApplicationSearchResult result = service.snapshot(CancellationToken(), false);
    const qint64 waited = timer.elapsed();
    // The limit of 0.3 s lies far below the query's 1500 ms. The result is incomplete yet still
    // holds both paths gathered so far, and the lower bound leaves 20 ms of slack for timer
    // rounding.
    QVERIFY(!result.isComplete);
    QCOMPARE(result.urls.size(), std::size_t(2));
    QVERIFY2(waited >= 280 && waited < 1400, qPrintable(QString::number(waited))); // well before the query would finish
}

void TestApplicationSpotlightService::refusedQueryEndsAtOnce()
{
    Setup setup;
    setup.refuses = true;
    ApplicationSpotlightService service = setup.make(5.0);
    QElapsedTimer timer;
    timer.start();
    const ApplicationSearchResult result = service.snapshot(CancellationToken(), false);
    QVERIFY(!result.isComplete);
    QVERIFY(timer.elapsed() < 2500); // long before the five-second time-out
}

void TestApplicationSpotlightService::cancellationEndsWait()
{
    Setup setup;
    // The query would take 3 s and the limit is 5 s, so an end within 2.5 s can only come from the
    // cancellation at 100 ms.
    setup.delayMs = 3000;
    ApplicationSpotlightService service = setup.make(5.0);
    CancellationToken token;
    std::thread canceller([&token] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        token.cancel();
    });
    QElapsedTimer timer;
    timer.start();
    const ApplicationSearchResult result = service.snapshot(token, false);
    // The join precedes the checks because a failing QVERIFY returns from the function, and
    // destroying a thread that is still joinable terminates the process.
    canceller.join();
    QVERIFY(!result.isComplete);
    QVERIFY(timer.elapsed() < 2500); // long before the five-second time-out
}

void TestApplicationSpotlightService::cacheRules()
{
    FixtureDir dir;
    Setup setup;
    // The cached path has to be a real folder, since a cached result is reused only while its
    // bundles still exist.
    setup.paths = {dir.makeDir("A.app")};
    ApplicationSpotlightService service = setup.make();
    service.snapshot(CancellationToken(), false);
    QCOMPARE(setup.queries, 1);
    // The clock is moved by hand from 1000 to 1029.9, just short of the 30 seconds for which a
    // result is kept.
    setup.now += 29.9;
    service.snapshot(CancellationToken(), false);
    QCOMPARE(setup.queries, 1); // young and not empty: reused
    service.snapshot(CancellationToken(), true);
    QCOMPARE(setup.queries, 2); // fresh always searches
    // The forced search at 1029.9 renewed the cache, so the age is counted from there and is
    // exactly 30 at 1059.9: the limit itself already counts as too old.
    setup.now += 30;
    service.snapshot(CancellationToken(), false);
    QCOMPARE(setup.queries, 3); // 30 seconds old: searched again
    // The clock stands still from here on, so only the missing folder can cause the next search.
    QVERIFY(::rmdir((dir / "A.app").c_str()) == 0);
    service.snapshot(CancellationToken(), false);
    QCOMPARE(setup.queries, 4); // a bundle gone since (moved elsewhere, perhaps): searched again

    Setup empty;
    empty.paths.clear();
    ApplicationSpotlightService emptyService = empty.make();
    emptyService.snapshot(CancellationToken(), false);
    emptyService.snapshot(CancellationToken(), false);
    QCOMPARE(empty.queries, 2); // an empty result is never reused
}

void TestApplicationSpotlightService::linuxQueryIsEmptyAndComplete()
{
    // No query factory is passed, so this covers the service's default query.
    ApplicationSpotlightService service({"/home/u"}, 2.0);
    const ApplicationSearchResult result = service.snapshot(CancellationToken(), true);
    QVERIFY(result.isComplete);
    QVERIFY(result.urls.empty());
}

// The Linux search: bundles anywhere in the scopes, never inside another bundle, a hidden
// folder, a dependency tree or behind a link.
void TestApplicationSpotlightService::bundleSearchFindsApplicationsAnywhere()
{
    FixtureDir dir;
    const auto bundle = [&](const std::string &relative) {
        dir.writeFile(relative + "/Contents/Info.plist", "<plist/>");
        return dir / relative;
    };
    // These three must be found. The .APP spelling shows that the suffix is matched without regard
    // to case, and the volume is reached through the factory's callback, not through a scope.
    const std::string downloads = bundle("home/Downloads/Editor.app");
    const std::string deep = bundle("home/Projects/tools/Deep.APP");
    const std::string onVolume = bundle("volume/Tool.app");
    // None of the next five may be found: one inside another bundle, one below a hidden folder,
    // one in node_modules, one inside a framework, and one reachable only through the folder link
    // made below.
    bundle("home/Downloads/Editor.app/Contents/Helpers/Helper.app");
    bundle("home/.cache/Hidden.app");
    bundle("home/Projects/web/node_modules/pkg/Packaged.app");
    bundle("home/Library/Frameworks/Kit.framework/Versions/A/Helpers/Kit.app");
    bundle("outside/Linked.app");
    dir.makeSymlink("home/Link", dir / "outside");
    // A bundle linked in from elsewhere is found, but its target never walked.
    bundle("opt/Tool.app");
    bundle("opt/Tool.app/Contents/Helpers/Inner.app");
    dir.makeSymlink("home/Applications/Tool.app", dir / "opt/Tool.app");
    // This link leads nowhere and the next one leads to a folder without Contents/Info.plist.
    // Neither counts as a bundle, and neither makes the search incomplete.
    dir.makeSymlink("home/Applications/Gone.app", dir / "opt/Gone.app");
    dir.makeSymlink("home/Applications/Plain.app", dir / "outside");
    dir.makeDir("home/Library/Caches/com.example.app"); // a data folder that only looks like one
    // The second scope does not exist, which must not spoil completeness either.
    ApplicationSpotlightService service({dir / "home", dir / "missing"}, 10.0,
                                        ApplicationBundleSearchQuery::factory([&] { return std::vector<std::string>{dir / "volume"}; }));
    const ApplicationSearchResult result = service.snapshot(CancellationToken(), true);
    QVERIFY(result.isComplete);
    std::vector<std::string> found;
    for (const FileURL &url : result.urls)
        found.push_back(url.path());
    std::sort(found.begin(), found.end());
    // The linked bundle is reported under the path of its link, not under that of its target.
    std::vector<std::string> expected{downloads, deep, onVolume, dir / "home/Applications/Tool.app"};
    std::sort(expected.begin(), expected.end());
    QCOMPARE(found, expected);
}

// The search reads folders ahead on other threads and still delivers in its walk's order, the
// same as when it reads every folder itself; deeper than it holds folders open, too.
void TestApplicationSpotlightService::bundleSearchOrderDoesNotDependOnReadingAhead()
{
    FixtureDir dir;
    std::vector<std::string> expected;
    const auto bundle = [&](const std::string &relative) {
        dir.writeFile(relative + "/Contents/Info.plist", "<plist/>");
        expected.push_back(dir / relative);
    };
    // Twenty sibling folders give readers something to fetch in parallel, with bundles at two
    // depths and empty branches between them. Together with the three from the deep chain, 43
    // bundles are expected.
    for (int i = 0; i < 20; ++i) {
        bundle("home/w" + std::to_string(i) + "/A.app");
        bundle("home/w" + std::to_string(i) + "/x/y/B.app");
        dir.makeDir("home/w" + std::to_string(i) + "/x/z/q");
    }
    std::string deep = "home/deep";
    // The chain goes 300 folders down, each with a side folder next to the way down, and puts a
    // bundle at levels 99, 199 and 299.
    for (int level = 0; level < 300; ++level) {
        deep += "/d";
        dir.makeDir(deep + "/side");
        if (level % 100 == 99)
            bundle(deep + "/Level.app");
    }

    const auto search = [&](bool readAhead) {
        // The environment variable switches reading ahead off for the whole process, so it is set
        // before the search and cleared once the snapshot has returned.
        if (readAhead)
            ::unsetenv("PURLEX_PLAIN_WALK");
        else
            ::setenv("PURLEX_PLAIN_WALK", "1", 1);
        ApplicationSpotlightService service({dir / "home"}, 60.0, ApplicationBundleSearchQuery::factory());
        const ApplicationSearchResult result = service.snapshot(CancellationToken(), true);
        ::unsetenv("PURLEX_PLAIN_WALK");
        std::vector<std::string> found;
        for (const FileURL &url : result.urls)
            found.push_back(url.path());
        return std::make_pair(result.isComplete, found);
    };
    const auto [plainComplete, plain] = search(false);
    QVERIFY(plainComplete);
    // Only a copy is sorted to check the content; plain keeps the walk's own order as the
    // reference for the runs below.
    std::vector<std::string> sorted = plain;
    std::sort(sorted.begin(), sorted.end());
    std::sort(expected.begin(), expected.end());
    QCOMPARE(sorted, expected);
    // Thread timing differs between runs, so the comparison is repeated, and it is made on
    // unsorted lists because the order is the point.
    for (int run = 0; run < 3; ++run)
        QCOMPARE(search(true), std::make_pair(true, plain));
}

// Whatever the search meant to read and could not makes it incomplete: a present application
// there would otherwise be taken as removed.
void TestApplicationSpotlightService::bundleSearchMissingNothingItMeantToRead_data()
{
    QTest::addColumn<int>("call");
    QTest::addColumn<QString>("where");
    QTest::addColumn<int>("error");
    QTest::addColumn<bool>("complete");
    QTest::newRow("folder holding the bundle refused") << int(FaultyFileManager::open) << u"home/Apps"_s << EACCES << false;
    // The folder was already seen in its parent's listing, so its absence means something went
    // unread. A scope that is missing from the start, as in the last row, is nothing lost.
    QTest::newRow("folder gone mid-walk") << int(FaultyFileManager::open) << u"home/Apps"_s << ENOENT << false;
    QTest::newRow("folder turned into a file") << int(FaultyFileManager::open) << u"home/Apps"_s << ENOTDIR << false;
    QTest::newRow("listing fails") << int(FaultyFileManager::list) << u"home/Apps"_s << EIO << false;
    QTest::newRow("scope refused") << int(FaultyFileManager::open) << u"home"_s << EACCES << false;
    QTest::newRow("bundle's Contents refused") << int(FaultyFileManager::stat) << u"home/Apps/Kept.app/Contents/Info.plist"_s << EACCES << false;
    QTest::newRow("linked bundle's target refused") << int(FaultyFileManager::stat) << u"home/Applications/Linked.app/Contents/Info.plist"_s << EIO << false;
    // Only the absence of the dictionary settles that the folder is no bundle. The EACCES row at
    // the same path leaves that open and must be incomplete.
    QTest::newRow("bundle without its dictionary is a plain folder") << int(FaultyFileManager::stat) << u"home/Apps/Kept.app/Contents/Info.plist"_s << ENOENT << true;
    QTest::newRow("missing scope") << int(FaultyFileManager::open) << u"missing"_s << ENOENT << true;
}

void TestApplicationSpotlightService::bundleSearchMissingNothingItMeantToRead()
{
    QFETCH(int, call);
    QFETCH(QString, where);
    QFETCH(int, error);
    QFETCH(bool, complete);
    FixtureDir dir;
    dir.writeFile("home/Apps/Kept.app/Contents/Info.plist", "<plist/>");
    dir.writeFile("home/Other/Seen.app/Contents/Info.plist", "<plist/>");
    dir.writeFile("opt/Linked.app/Contents/Info.plist", "<plist/>");
    dir.makeSymlink("home/Applications/Linked.app", dir / "opt/Linked.app");
    const auto files = std::make_shared<FaultyFileManager>(FaultyFileManager::Call(call), dir / where.toStdString(), error);
    ApplicationSpotlightService service({dir / "home", dir / "missing"}, 60.0, ApplicationBundleSearchQuery::factory({}, files));
    const ApplicationSearchResult result = service.snapshot(CancellationToken(), true);
    QCOMPARE(result.isComplete, complete);
    if (complete) {
        const std::vector<std::string> found = foundPaths(result);
        // Just the bundle common to both complete rows is checked: Kept.app drops out when its
        // dictionary is reported absent but is found in the missing scope row.
        QVERIFY(std::count(found.begin(), found.end(), dir / "home/Other/Seen.app"));
    }
}

// A search that keeps getting on goes past its time limit (a large home is walked to its end);
// one that stands still ends at the limit; none goes past the longest wait.
void TestApplicationSpotlightService::searchThatGetsOnMayPassItsTimeLimit_data()
{
    QTest::addColumn<bool>("getsOn");
    QTest::addColumn<double>("longest");
    QTest::addColumn<bool>("complete");
    // The query needs 1.5 s against a limit of 0.5 s. Progress carries the first row past the
    // limit, the second row makes none, and the third is cut off at 0.8 s although it still gets
    // on.
    QTest::newRow("getting on") << true << 600.0 << true;
    QTest::newRow("standing still") << false << 600.0 << false;
    QTest::newRow("past the longest wait") << true << 0.8 << false;
}

void TestApplicationSpotlightService::searchThatGetsOnMayPassItsTimeLimit()
{
    QFETCH(bool, getsOn);
    QFETCH(double, longest);
    QFETCH(bool, complete);
    // The injected clock stays at 1000, so the time limit has to be measured by some other clock
    // for the rows to come out as expected.
    ApplicationSpotlightService service({"/home/u"}, 0.5, [getsOn] { return std::make_unique<ProgressQuery>(1500, getsOn); },
                                        [] { return 1000.0; }, longest);
    QCOMPARE(service.snapshot(CancellationToken(), true).isComplete, complete);
}

// A listing that never returns: the search ends on time (or at once on cancel), abandoning the
// stuck reader; later searches pass over that folder, incomplete, without asking it again,
// until it answers.
void TestApplicationSpotlightService::hungListingNeverHoldsTheSearch_data()
{
    QTest::addColumn<bool>("cancels");
    QTest::newRow("past the deadline") << false;
    QTest::newRow("cancelled") << true;
}

void TestApplicationSpotlightService::hungListingNeverHoldsTheSearch()
{
    QFETCH(bool, cancels);
    FixtureDir dir;
    dir.writeFile("home/Apps/Kept.app/Contents/Info.plist", "<plist/>");
    dir.writeFile("home/Hung/Far.app/Contents/Info.plist", "<plist/>");
    const auto files = std::make_shared<FaultyFileManager>(FaultyFileManager::list, dir / "home/Hung", 0);
    // A failing check returns early, and this guard then frees the blocked reader. Calling
    // release() twice does no harm.
    const auto released = qScopeGuard([&] { files->release(); });
    const auto search = [&](double timeout, bool cancel) {
        // The search runs on its own thread so that a hang shows as a failed wait instead of
        // blocking the test. timeout and cancel are captured by value because search() returns
        // while the task is still running.
        return std::async(std::launch::async, [&, timeout, cancel] {
            ApplicationSpotlightService service({dir / "home"}, timeout, ApplicationBundleSearchQuery::factory({}, files));
            CancellationToken cancellation;
            std::thread canceller;
            if (cancel) {
                canceller = std::thread([&] {
                    // Cancelling only after the reader has entered the listing makes sure that the
                    // hung state is what gets cancelled.
                    while (files->hungCalls.load() == 0)
                        std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    cancellation.cancel();
                });
            }
            ApplicationSearchResult result = service.snapshot(cancellation, true);
            if (canceller.joinable())
                canceller.join();
            return result;
        });
    };

    // In the cancelling row the limit of 600 s is far beyond the 60 s waited here, so only the
    // cancellation can end the search in time.
    auto first = search(cancels ? 600.0 : 0.3, cancels);
    QVERIFY(first.wait_for(std::chrono::seconds(60)) == std::future_status::ready);
    QVERIFY(!first.get().isComplete);
    // The stuck folders are kept outside any single query, so the next search knows of them
    // although it builds a new service.
    const std::vector<std::string> stuck = ApplicationBundleSearchQuery::stuckFolders();
    QCOMPARE(stuck, std::vector<std::string>{dir / "home/Hung"});

    // With a limit of 600 s, finishing within 60 s shows that the folder was skipped and not
    // waited for. The call count of 1 confirms that it was not asked again.
    auto second = search(600.0, false);
    QVERIFY(second.wait_for(std::chrono::seconds(60)) == std::future_status::ready);
    const ApplicationSearchResult passedOver = second.get();
    QVERIFY(!passedOver.isComplete);
    QCOMPARE(foundPaths(passedOver), std::vector<std::string>{dir / "home/Apps/Kept.app"});
    QCOMPARE(files->hungCalls.load(), 1);

    files->release();
    // The abandoned reader wakes on its own thread, so the list empties some time after release()
    // and has to be polled. Waiting for it also keeps the entry from reaching the next row.
    QTRY_VERIFY_WITH_TIMEOUT(ApplicationBundleSearchQuery::stuckFolders().empty(), 60000);
    auto third = search(600.0, false);
    QVERIFY(third.wait_for(std::chrono::seconds(60)) == std::future_status::ready);
    const ApplicationSearchResult answered = third.get();
    QVERIFY(answered.isComplete);
    std::vector<std::string> expected{dir / "home/Apps/Kept.app", dir / "home/Hung/Far.app"};
    // Apps sorts before Hung, so the expected list is already in the order foundPaths() gives.
    QCOMPARE(foundPaths(answered), expected);
}

void TestApplicationSpotlightService::bundleSearchReachesPathsLongerThanTheKernelTakes_data()
{
    QTest::addColumn<bool>("readAhead");
    QTest::addColumn<int>("budget");    // 0: the process's share
    QTest::addColumn<int>("fileLimit"); // 0: the process's own
    QTest::newRow("one reader, more folders waiting than the budget keeps open") << false << 0 << 0;
    QTest::newRow("one reader, a small budget") << false << 16 << 0;
    QTest::newRow("reading ahead, a small budget") << true << 16 << 0;
    QTest::newRow("one reader under a low limit on open files") << false << 0 << 64;
    QTest::newRow("reading ahead under a low limit on open files") << true << 0 << 64;
}

// Every folder below a scope is opened by its name, so a bundle deeper than PATH_MAX is found
// and the search is complete, with no more folders open at once than its budget.
void TestApplicationSpotlightService::bundleSearchReachesPathsLongerThanTheKernelTakes()
{
    QFETCH(bool, readAhead);
    QFETCH(int, budget);
    QFETCH(int, fileLimit);
    FixtureDir dir;
    // Side folders on every level keep their level waiting while the levels below are walked.
    LongPathTree tree(dir / "home", 400, 4);
    // Checks the premise: a tree whose bottom could still be opened by its full path would prove
    // nothing.
    QVERIFY(tree.bottom().size() > PATH_MAX);
    tree.writeAtBottom("Deep.app/Contents/Info.plist", 0, "<plist/>");
    dir.writeFile("home/Near.app/Contents/Info.plist", "<plist/>");

    std::optional<OpenFileLimit> limit;
    // The limit is lowered after the tree is built, so it applies to the search and not to the
    // setup.
    if (fileLimit > 0)
        limit.emplace(rlim_t(fileLimit));
    // For a budget of 0 the share is asked for while the lowered limit is in force, so the bound
    // compared below belongs to the same conditions as the search.
    const int expectedBudget = budget > 0 ? budget : DirectoryHandles::budgetForThisProcess();
    const auto files = std::make_shared<CountingFileManager>();
    std::vector<std::string> found;
    bool isComplete = false;
    if (!readAhead)
        ::setenv("PURLEX_PLAIN_WALK", "1", 1);
    {
        // The service lives in an inner scope and is gone before the variable is cleared and the
        // file limit is restored. Its results are copied out first.
        ApplicationSpotlightService service({dir / "home"}, 60.0, ApplicationBundleSearchQuery::factory({}, files, budget));
        const ApplicationSearchResult result = service.snapshot(CancellationToken(), true);
        isComplete = result.isComplete;
        found = foundPaths(result);
    }
    ::unsetenv("PURLEX_PLAIN_WALK");
    limit.reset();

    // The checks wait until the variable and the limit are restored, because a failing one returns
    // at once and would leave both in place for the next row.
    QVERIFY(isComplete);
    std::sort(found.begin(), found.end());
    std::vector<std::string> expected{tree.bottom() + "/Deep.app", dir / "home/Near.app"};
    std::sort(expected.begin(), expected.end());
    QCOMPARE(found, expected);
    // The count is the highest number open at any moment of the search, so a brief overshoot also
    // fails.
    QVERIFY2(files->mostOpen() <= expectedBudget, qPrintable(QString::number(files->mostOpen())));
}

QTEST_GUILESS_MAIN(TestApplicationSpotlightService)
#include "tst_ApplicationSpotlightService.moc"
