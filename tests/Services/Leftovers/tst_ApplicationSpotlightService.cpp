#include "Services/Leftovers/ApplicationSpotlightService.h"
#include "support/FixtureDir.h"

#include <QElapsedTimer>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <condition_variable>
#include <mutex>
#include <thread>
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
    ~FixtureQuery() override
    {
        if (m_thread.joinable())
            m_thread.join();
    }

    bool start(const std::vector<std::string> &, const QString &contentType, std::function<void()> onFinish) override
    {
        if (m_refuses || contentType != u"com.apple.application-bundle"_s)
            return false;
        m_started = true;
        m_gathering = true;
        m_thread = std::thread([this, onFinish] {
            std::unique_lock lock(m_lock);
            if (m_stopped.wait_for(lock, std::chrono::milliseconds(m_delayMs), [this] { return m_stop; }))
                return; // stopped while gathering
            m_gathering = false;
            onFinish();
        });
        return true;
    }
    void disableUpdates() override {}
    std::vector<std::optional<std::string>> resultPaths() const override { return m_paths; }
    bool isStarted() const override { return m_started; }
    bool isGathering() const override { return m_gathering; }
    void stop() override
    {
        std::lock_guard lock(m_lock);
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
                                               ++queries;
                                               return std::make_unique<FixtureQuery>(paths, delayMs, refuses);
                                           },
                                           [this] { return now; });
    }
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
};

void TestApplicationSpotlightService::finishedSearchIsComplete()
{
    Setup setup;
    setup.delayMs = 20;
    ApplicationSpotlightService service = setup.make();
    const ApplicationSearchResult result = service.snapshot(CancellationToken(), false);
    QVERIFY(result.isComplete);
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
    canceller.join();
    QVERIFY(!result.isComplete);
    QVERIFY(timer.elapsed() < 2500); // long before the five-second time-out
}

void TestApplicationSpotlightService::cacheRules()
{
    FixtureDir dir;
    Setup setup;
    setup.paths = {dir.makeDir("A.app")};
    ApplicationSpotlightService service = setup.make();
    service.snapshot(CancellationToken(), false);
    QCOMPARE(setup.queries, 1);
    setup.now += 29.9;
    service.snapshot(CancellationToken(), false);
    QCOMPARE(setup.queries, 1); // young and not empty: reused
    service.snapshot(CancellationToken(), true);
    QCOMPARE(setup.queries, 2); // fresh always searches
    setup.now += 30;
    service.snapshot(CancellationToken(), false);
    QCOMPARE(setup.queries, 3); // 30 seconds old: searched again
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
    const std::string downloads = bundle("home/Downloads/Editor.app");
    const std::string deep = bundle("home/Projects/tools/Deep.APP");
    const std::string onVolume = bundle("volume/Tool.app");
    bundle("home/Downloads/Editor.app/Contents/Helpers/Helper.app");
    bundle("home/.cache/Hidden.app");
    bundle("home/Projects/web/node_modules/pkg/Packaged.app");
    bundle("home/Library/Frameworks/Kit.framework/Versions/A/Helpers/Kit.app");
    bundle("outside/Linked.app");
    dir.makeSymlink("home/Link", dir / "outside");
    dir.makeDir("home/Library/Caches/com.example.app"); // a data folder that only looks like one
    ApplicationSpotlightService service({dir / "home", dir / "missing"}, 10.0,
                                        ApplicationBundleSearchQuery::factory([&] { return std::vector<std::string>{dir / "volume"}; }));
    const ApplicationSearchResult result = service.snapshot(CancellationToken(), true);
    QVERIFY(result.isComplete);
    std::vector<std::string> found;
    for (const FileURL &url : result.urls)
        found.push_back(url.path());
    std::sort(found.begin(), found.end());
    std::vector<std::string> expected{downloads, deep, onVolume};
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
    for (int i = 0; i < 20; ++i) {
        bundle("home/w" + std::to_string(i) + "/A.app");
        bundle("home/w" + std::to_string(i) + "/x/y/B.app");
        dir.makeDir("home/w" + std::to_string(i) + "/x/z/q");
    }
    std::string deep = "home/deep";
    for (int level = 0; level < 300; ++level) {
        deep += "/d";
        dir.makeDir(deep + "/side");
        if (level % 100 == 99)
            bundle(deep + "/Level.app");
    }

    const auto search = [&](bool readAhead) {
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
    std::vector<std::string> sorted = plain;
    std::sort(sorted.begin(), sorted.end());
    std::sort(expected.begin(), expected.end());
    QCOMPARE(sorted, expected);
    for (int run = 0; run < 3; ++run)
        QCOMPARE(search(true), std::make_pair(true, plain));
}

QTEST_GUILESS_MAIN(TestApplicationSpotlightService)
#include "tst_ApplicationSpotlightService.moc"
