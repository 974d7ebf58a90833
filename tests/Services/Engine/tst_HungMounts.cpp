// A FUSE or network mount that stops answering holds any thread that calls on it in the
// kernel for ever (SIGKILL included). Every walk learns the mounts below it from the mount
// table and passes them over by name: a scan with such a mount in the home, a cache, a
// project or a temporary folder ends, proposes what lies elsewhere, and a clean keeps a folder
// that holds one.
#include "Models/CleanupEvent.h"
#include "Platform/MountedVolumes.h"
#include "Services/Engine/CleanerService.h"
#include "Services/Engine/DirectoryWalker.h"
#include "support/BindMounts.h"
#include "support/EngineFixture.h"
#include "support/FixtureDir.h"
#include "support/HungMount.h"
#include "support/ProcessEnd.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include <unistd.h>

HUNG_MOUNT_ISOLATION;

Q_DECLARE_METATYPE(HungMount::Answers)

namespace {

constexpr long long kBig = 1'200'000; // above the default floor on its own
// Generous for a loaded machine: without the mount a scan of these homes takes a fraction.
constexpr auto kDeadline = std::chrono::seconds(15);

// Runs `work` on a thread of its own. Past the deadline the mount is released, which frees
// whatever waits on it, and the run counts as hung.
template <class Work>
bool endsInTime(HungMount &mount, Work &&work)
{
    std::packaged_task<void()> task(std::forward<Work>(work));
    std::future<void> done = task.get_future();
    std::thread thread(std::move(task));
    const bool inTime = done.wait_for(kDeadline) == std::future_status::ready;
    if (!inTime)
        mount.release();
    thread.join();
    return inTime;
}

class NoVolumes final : public MountedVolumes
{
public:
    std::optional<std::vector<MountedVolume>> mountedVolumes() const override { return std::vector<MountedVolume>{}; }
};

// The engine over a fixture home; the application search and the volumes' Trash folders,
// which look inside mounts on purpose, are left out: this is about the walks.
CleanerService::Options engineOptions(const std::string &home, const std::vector<FileURL> &temporaryRoots)
{
    static const std::set<std::string> noOutputs;
    CleanerService::Options options = fixtureEngineOptions(home, FileManager::defaultManager(), noOutputs);
    options.temporaryDirectoryURLs = temporaryRoots;
    options.installedApplicationRoots = std::vector<FileURL>{};
    options.mountedVolumes = std::make_shared<NoVolumes>();
    options.mountedVolumeRootsProvider = [] { return std::vector<FileURL>{}; };
    options.trashRootsProvider = [] { return std::vector<FileURL>{}; };
    return options;
}

// A home with a plain cache and a project whose dependencies are proposed, and one of each
// that the mount goes into, where the row puts it.
struct Home
{
    explicit Home(const FixtureDir &dir)
    {
        home = dir.makeDir("home");
        temporary = dir.makeDir("scratch");
        dir.writeSizedFile("home/Library/Caches/pip/http/blob", kBig);
        dir.writeSizedFile("home/Library/Caches/Homebrew/api/blob", kBig);
        dir.writeFile("home/Documents/web/package.json", "{\"name\": \"web\"}");
        dir.writeSizedFile("home/Documents/web/node_modules/dep/index.js", kBig);
        dir.writeFile("home/Documents/app/package.json", "{\"name\": \"app\"}");
        dir.writeSizedFile("home/Documents/app/node_modules/dep/index.js", kBig);
        dir.writeSizedFile("scratch/old.log", 4096);
    }
    std::string home;
    std::string temporary;
};

std::string placeOf(const FixtureDir &dir, const QString &place)
{
    if (place == u"home")
        return dir.makeDir("home/Documents/remote");
    if (place == u"cache")
        return dir.makeDir("home/Library/Caches/Homebrew/api/remote");
    if (place == u"project")
        return dir.makeDir("home/Documents/app/node_modules/dep/remote");
    if (place == u"user folder")
        return dir.makeDir("home/Movies"); // a share mounted on a folder space analysis starts from
    return dir.makeDir("scratch/remote");
}

bool proposes(const UnifiedScanResult &scan, const std::string &path)
{
    for (const CleanupCandidate &candidate : scan.candidates) {
        for (const CleanupTarget &target : candidate.targets) {
            if (target.url.path() == path)
                return true;
        }
    }
    return false;
}

void addAnswers(const char *name)
{
    QTest::addColumn<HungMount::Answers>("answers");
    QTest::addColumn<QString>("place");
    for (const auto &[answers, how] : {std::pair(HungMount::Answers::None, "answers nothing"),
                                       std::pair(HungMount::Answers::AllButListings, "answers all but listings")}) {
        for (const char *place : {"home", "user folder", "cache", "project", "temporary"}) {
            if (std::string_view(name) == "clean" && std::string_view(place) != "cache" && std::string_view(place) != "project")
                continue;
            QTest::addRow("%s, %s", place, how) << answers << QString::fromUtf8(place);
        }
    }
}

// Opens a folder on a cold disk: each listing waits a little, which turns the ring walk cold
// and starts its warmer.
class SlowListings final : public FileManager
{
public:
    int openDirectory(int parentFd, const char *name, int &fd) override { return m_real->openDirectory(parentFd, name, fd); }
    int readDirectory(int fd, DirectoryListing &listing) override
    {
        const int error = m_real->readDirectory(fd, listing);
        ::usleep(300 + 2 * unsigned(listing.size()));
        return error;
    }
    int statAt(int dirFd, const char *name, ItemStatus &status) override { return m_real->statAt(dirFd, name, status); }
    void closeDirectory(int fd) override { m_real->closeDirectory(fd); }
    std::unique_ptr<Batch> beginBatch() override { return m_real->beginBatch(); }
    bool readsAheadOnThreads() const override { return true; }

private:
    std::shared_ptr<FileManager> m_real = FileManager::linuxManager(true);
};

} // namespace

class TestHungMounts : public QObject
{
    Q_OBJECT

private slots:
    // The walk is refused as for any other mount below it, having named the mount point as
    // what it could not read, on every way of walking: the plain loop, the ring with its stats
    // and opens, the threads reading ahead, the warmer of a cold walk.
    void walkPassesOverTheMount_data()
    {
        QTest::addColumn<HungMount::Answers>("answers");
        QTest::addColumn<QString>("way");
        QTest::addColumn<QString>("mountAt");
        for (const auto &[answers, how] : {std::pair(HungMount::Answers::None, "answers nothing"),
                                           std::pair(HungMount::Answers::AllButListings, "answers all but listings")}) {
            for (const char *way : {"plain", "ring", "threads", "cold"}) {
                QTest::addRow("%s, right inside, %s", way, how) << answers << QString::fromUtf8(way) << u"root/remote"_qs;
                QTest::addRow("%s, deep inside, %s", way, how) << answers << QString::fromUtf8(way) << u"root/d7/s3/remote"_qs;
            }
        }
    }
    void walkPassesOverTheMount()
    {
        QFETCH(HungMount::Answers, answers);
        QFETCH(QString, way);
        QFETCH(QString, mountAt);
        FixtureDir dir;
        // Enough folders for the threads to take over and for the warmer to run ahead.
        for (int d = 0; d < 12; ++d) {
            for (int s = 0; s < 6; ++s) {
                for (int f = 0; f < 4; ++f)
                    dir.writeFile("root/d" + std::to_string(d) + "/s" + std::to_string(s) + "/f" + std::to_string(f), "x");
            }
        }
        const std::string point = dir.makeDir(mountAt.toStdString());
        HungMount mount(point, answers);
        HUNG_MOUNT_OR_SKIP(mount);

        std::shared_ptr<FileManager> files;
        if (way == u"cold")
            files = std::make_shared<SlowListings>();
        else
            files = FileManager::linuxManager(way != u"plain");
        DirectoryWalker walker(files);
        walker.setHeedsLoad(false);
        if (way == u"threads")
            walker.setThreadsAfterEntries(1);
        DirectoryWalker::Options options;
        std::vector<std::string> failures;
        options.onReadFailure = [&](const FileURL &url) { failures.push_back(url.path()); };
        CancellationToken token;
        std::optional<DirectoryScanMetrics> metrics;
        QVERIFY2(endsInTime(mount, [&] { metrics = walker.aggregateDirectoryMetrics(FileURL::fromPath(dir / "root"), token, options); }),
                 "the walk called on the mount");
        QVERIFY(!metrics);
        QCOMPARE(failures, std::vector<std::string>{point});
    }

    // Each scan ends, proposes what lies elsewhere and nothing that holds the mount; so does a
    // second scan in the same process.
    void scanEndsAndProposesTheRest_data() { addAnswers("scan"); }
    void scanEndsAndProposesTheRest()
    {
        QFETCH(HungMount::Answers, answers);
        QFETCH(QString, place);
        FixtureDir dir;
        const Home home(dir);
        const std::string point = placeOf(dir, place);
        HungMount mount(point, answers);
        HUNG_MOUNT_OR_SKIP(mount);

        CleanerService engine(engineOptions(home.home, {FileURL::fromPath(home.temporary)}));
        for (int run = 0; run < 2; ++run) {
            UnifiedScanResult scan;
            CancellationToken token;
            QVERIFY2(endsInTime(mount, [&] { scan = engine.scanUnified(token, {}); }), "the scan called on the mount");
            QVERIFY(proposes(scan, home.home + "/Library/Caches/pip"));
            QVERIFY(proposes(scan, home.home + "/Documents/web/node_modules"));
            QCOMPARE(proposes(scan, home.home + "/Library/Caches/Homebrew"), place != u"cache");
            QCOMPARE(proposes(scan, home.home + "/Documents/app/node_modules"), place != u"project");
            for (const CleanupCandidate &candidate : scan.candidates) {
                for (const CleanupTarget &target : candidate.targets)
                    QVERIFY2(!Paths::isEqualOrUnder(point, target.url.path()), target.url.path().c_str());
            }
        }
    }

    // A mount that came after the scan, inside a folder it proposed: the clean's re-checks
    // refuse that folder without a call on the mount, and move the rest.
    void cleanKeepsAFolderHoldingTheMount_data() { addAnswers("clean"); }
    void cleanKeepsAFolderHoldingTheMount()
    {
        QFETCH(HungMount::Answers, answers);
        QFETCH(QString, place);
        FixtureDir dir;
        const Home home(dir);
        const std::string point = placeOf(dir, place);
        const std::string holder = home.home + (place == u"cache" ? "/Library/Caches/Homebrew" : "/Documents/app/node_modules");

        CleanerService engine(engineOptions(home.home, {}));
        CancellationToken token;
        const UnifiedScanResult scan = engine.scanUnified(token, {});
        QVERIFY(proposes(scan, holder));
        CleanupPlan plan;
        for (CleanupCandidate candidate : scan.candidates) {
            candidate.isSelected = true;
            plan.selectedCandidates.push_back(candidate);
        }
        plan.allCandidates = plan.selectedCandidates;

        HungMount mount(point, answers);
        HUNG_MOUNT_OR_SKIP(mount);
        CleanupSummary summary;
        QVERIFY2(endsInTime(mount, [&] { summary = engine.execute(plan, token, {}); }), "the clean called on the mount");
        QCOMPARE(summary.results.size(), plan.selectedCandidates.size());
        for (const CandidateResult &result : summary.results) {
            const auto candidate = std::find_if(plan.selectedCandidates.begin(), plan.selectedCandidates.end(),
                                                [&](const CleanupCandidate &c) { return c.id == result.id; });
            QVERIFY(candidate != plan.selectedCandidates.end());
            const std::string &target = candidate->targets.front().url.path();
            QVERIFY2((result.outcome == CandidateOutcome::failed) == (target == holder), target.c_str());
        }
        QVERIFY(!std::filesystem::exists(home.home + "/Library/Caches/pip"));
        QCOMPARE(mountsUnder(holder), std::vector<std::string>{point});
    }

    // The harness prints its summary and ends at once, with nothing of it left in the kernel.
    void harnessEndsAfterItsSummary_data()
    {
        QTest::addColumn<HungMount::Answers>("answers");
        QTest::newRow("answers nothing") << HungMount::Answers::None;
        QTest::newRow("answers all but listings") << HungMount::Answers::AllButListings;
    }
    void harnessEndsAfterItsSummary()
    {
        QFETCH(HungMount::Answers, answers);
        FixtureDir dir;
        const Home home(dir);
        const std::string empty = dir.makeDir("empty");
        HungMount mount(placeOf(dir, u"home"_qs), answers);
        HUNG_MOUNT_OR_SKIP(mount);

        QProcess harness;
        harness.setProcessChannelMode(QProcess::SeparateChannels);
        // The application search and the volumes have processes of their own: left out here, as
        // is the machine's temporary folder.
        const QString none = QString::fromStdString(empty);
        harness.start(QStringLiteral(PURLEX_HARNESS_PATH),
                      {u"scan"_qs, u"--home"_qs, QString::fromStdString(home.home), u"--applications-root"_qs, none,
                       u"--volume"_qs, none, u"--temporary-root"_qs, none});
        QVERIFY(harness.waitForStarted());
        QByteArray out;
        QElapsedTimer clock;
        clock.start();
        while (!out.contains("{\"summary\"") && clock.elapsed() < 30000) {
            harness.waitForReadyRead(200);
            out += harness.readAllStandardOutput();
        }
        const bool summarised = out.contains("{\"summary\"");
        const bool ended = summarised && endsWithin(harness, 1000);
        if (!ended) {
            mount.release();
            harness.kill();
            harness.waitForFinished(5000);
        }
        QVERIFY2(summarised, "no summary");
        QVERIFY2(ended, "the harness did not end within a second of its summary");
        QCOMPARE(harness.exitCode(), 0);
        QVERIFY(out.contains("Library/Caches/pip"));
    }
};

QTEST_GUILESS_MAIN(TestHungMounts)
#include "tst_HungMounts.moc"
