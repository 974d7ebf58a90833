// A FUSE or network mount that stops answering holds any thread that calls on it in the
// kernel for ever (SIGKILL included). Every walk learns the mounts below it from the mount
// table and passes them over by name: a scan with such a mount in the home, a cache, a
// project or a temporary folder ends, proposes what lies elsewhere, and a clean keeps a folder
// that holds one. A folder a scan starts from that is itself such a mount (or lies on one) is
// decided by the table before any call on it, passed over with a warning that names it.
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
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <set>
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

// A home with plain caches and projects whose dependencies are proposed, and one of each
// that the mount goes into or lies on, where the row puts it.
struct Home
{
    explicit Home(const FixtureDir &dir)
    {
        home = dir.makeDir("home");
        temporary = dir.makeDir("scratch");
        dir.writeSizedFile("home/Library/Caches/pip/http/blob", kBig);
        dir.writeSizedFile("home/Library/Caches/Homebrew/api/blob", kBig);
        dir.writeSizedFile("home/.npm/_cacache/content-v2/blob", kBig);
        dir.writeFile("home/Documents/web/package.json", "{\"name\": \"web\"}");
        dir.writeSizedFile("home/Documents/web/node_modules/dep/index.js", kBig);
        dir.writeFile("home/Documents/app/package.json", "{\"name\": \"app\"}");
        dir.writeSizedFile("home/Documents/app/node_modules/dep/index.js", kBig);
        dir.writeFile("home/Desktop/site/package.json", "{\"name\": \"site\"}");
        dir.writeSizedFile("home/Desktop/site/node_modules/dep/index.js", kBig);
        dir.writeSizedFile("scratch/old.log", 4096);
    }
    // What a scan proposes without any mount.
    std::vector<std::string> proposed() const
    {
        return {home + "/Library/Caches/pip", home + "/Library/Caches/Homebrew", home + "/.npm/_cacache",
                home + "/Documents/web/node_modules", home + "/Documents/app/node_modules", home + "/Desktop/site/node_modules"};
    }
    std::string home;
    std::string temporary;
};

// Where a row puts the mount, and which provider starts from that very folder ("" where the
// mount lies below the folders the scans start from).
struct Place
{
    const char *name;
    const char *mountAt;
    const char *startOf;
};
constexpr Place kPlaces[] = {
    {"home", "home/Documents/remote", ""},
    {"cache", "home/Library/Caches/Homebrew/api/remote", ""},
    {"project", "home/Documents/app/node_modules/dep/remote", ""},
    {"temporary", "scratch/remote", ""},
    {"user folder", "home/Movies", "spaceAnalysis"},
    {"Documents", "home/Documents", "projectArtifacts"},
    {"Downloads", "home/Downloads", "projectArtifacts"},
    {"cache root", "home/Library/Caches/Homebrew", "deepCleanup"},
    {"npm", "home/.npm", "deepCleanup"},
    {"cache folder", "home/.cache", "deepCleanup"},
    // Every cache root below it starts deep cleanup; the launch items are read from it too.
    {"Library", "home/Library", "deepCleanup"},
    {"temporary root", "scratch", "deepCleanup"},
};

const Place &placeNamed(const QString &name)
{
    for (const Place &place : kPlaces) {
        if (name == QLatin1String(place.name))
            return place;
    }
    qFatal("no place %s", qPrintable(name));
}

std::string placeOf(const FixtureDir &dir, const QString &place)
{
    return dir.makeDir(placeNamed(place).mountAt);
}

// A folder the mount is in, or one that holds it: nothing there is proposed or moved.
bool meetsTheMount(const std::string &path, const std::string &point)
{
    return Paths::isEqualOrUnder(path, point) || Paths::isStrictlyUnder(point, path);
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
    // A clean meets the mount only where one of its targets is in it or holds it.
    static const std::set<std::string_view> cleaned{"cache", "project", "Documents", "cache root", "npm"};
    for (const auto &[answers, how] : {std::pair(HungMount::Answers::None, "answers nothing"),
                                       std::pair(HungMount::Answers::AllButListings, "answers all but listings")}) {
        for (const Place &place : kPlaces) {
            if (std::string_view(name) == "clean" && !cleaned.contains(place.name))
                continue;
            QTest::addRow("%s, %s", place.name, how) << answers << QString::fromUtf8(place.name);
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
    // second scan in the same process. A folder a scan starts from that is the mount is named
    // in one warning, and the provider that starts there is partial where warnings make it so.
    void scanEndsAndProposesTheRest_data() { addAnswers("scan"); }
    void scanEndsAndProposesTheRest()
    {
        QFETCH(HungMount::Answers, answers);
        QFETCH(QString, place);
        FixtureDir dir;
        const Home home(dir);
        const std::string point = placeOf(dir, place);
        const QString startOf = QString::fromUtf8(placeNamed(place).startOf);
        HungMount mount(point, answers);
        HUNG_MOUNT_OR_SKIP(mount);

        CleanerService engine(engineOptions(home.home, {FileURL::fromPath(home.temporary)}));
        for (int run = 0; run < 2; ++run) {
            UnifiedScanResult scan;
            CancellationToken token;
            QVERIFY2(endsInTime(mount, [&] { scan = engine.scanUnified(token, {}); }), "the scan called on the mount");
            for (const std::string &item : home.proposed())
                QVERIFY2(proposes(scan, item) == !meetsTheMount(item, point), item.c_str());
            for (const CleanupCandidate &candidate : scan.candidates) {
                for (const CleanupTarget &target : candidate.targets)
                    QVERIFY2(!Paths::isEqualOrUnder(point, target.url.path()), target.url.path().c_str());
            }

            const LocalizedMessage named = LocalizedMessage::unansweringShare(QString::fromStdString(point));
            const auto warnings = std::count_if(scan.diagnostics.begin(), scan.diagnostics.end(),
                                                [&](const ScanDiagnostic &d) { return d.isWarning && d.message == named; });
            QCOMPARE(warnings, startOf.isEmpty() ? 0 : 1);
            if (startOf.isEmpty())
                continue;
            for (const CleanupProviderStatus &status : scan.providers) {
                if (rawValue(status.provider) != startOf)
                    continue;
                // Deep cleanup's warnings are remarks; the other providers' make them partial.
                QCOMPARE(status.outcome == CleanupProviderOutcome::partial, startOf != u"deepCleanup");
            }
        }
    }

    // A mount that came after the scan, inside a folder it proposed or on the folder it started
    // from: the clean's re-checks refuse what meets it without a call on the mount, and move
    // the rest.
    void cleanKeepsAFolderHoldingTheMount_data() { addAnswers("clean"); }
    void cleanKeepsAFolderHoldingTheMount()
    {
        QFETCH(HungMount::Answers, answers);
        QFETCH(QString, place);
        FixtureDir dir;
        const Home home(dir);
        const std::string point = placeOf(dir, place);

        CleanerService engine(engineOptions(home.home, {}));
        CancellationToken token;
        const UnifiedScanResult scan = engine.scanUnified(token, {});
        for (const std::string &item : home.proposed())
            QVERIFY2(proposes(scan, item), item.c_str());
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
            QVERIFY2((result.outcome == CandidateOutcome::failed) == meetsTheMount(target, point), target.c_str());
        }
        QVERIFY(!std::filesystem::exists(home.home + "/Library/Caches/pip"));
        QCOMPARE(mountsUnder(home.home), std::vector<std::string>{point});
    }

    // The harness prints its summary and ends at once, with nothing of it left in the kernel;
    // a folder its scans start from that is a dead share is named in a warning.
    void harnessEndsAfterItsSummary_data()
    {
        QTest::addColumn<HungMount::Answers>("answers");
        QTest::addColumn<QStringList>("places");
        for (const auto &[answers, how] : {std::pair(HungMount::Answers::None, "answers nothing"),
                                           std::pair(HungMount::Answers::AllButListings, "answers all but listings")}) {
            QTest::addRow("in Documents, %s", how) << answers << QStringList{u"home"_qs};
            QTest::addRow("on Documents, Downloads and the cache folder, %s", how)
                << answers << QStringList{u"Documents"_qs, u"Downloads"_qs, u"cache folder"_qs};
        }
    }
    void harnessEndsAfterItsSummary()
    {
        QFETCH(HungMount::Answers, answers);
        QFETCH(QStringList, places);
        FixtureDir dir;
        const Home home(dir);
        const std::string empty = dir.makeDir("empty");
        std::vector<std::unique_ptr<HungMount>> mounts;
        for (const QString &place : places) {
            mounts.push_back(std::make_unique<HungMount>(placeOf(dir, place), answers));
            HUNG_MOUNT_OR_SKIP(*mounts.back());
        }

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
            for (const std::unique_ptr<HungMount> &mount : mounts)
                mount->release();
            harness.kill();
            harness.waitForFinished(5000);
        }
        QVERIFY2(summarised, "no summary");
        QVERIFY2(ended, "the harness did not end within a second of its summary");
        QCOMPARE(harness.exitCode(), 0);
        out += harness.readAllStandardOutput();
        for (const char *proposed : {"Library/Caches/pip", ".npm/_cacache", "Desktop/site/node_modules"})
            QVERIFY2(out.contains(proposed), proposed);

        const QList<QByteArray> lines = out.trimmed().split('\n');
        const QJsonObject summary = QJsonDocument::fromJson(lines.last()).object().value(u"summary").toObject();
        QStringList named;
        for (const QJsonValue &diagnostic : summary.value(u"diagnostics").toArray()) {
            const QJsonObject object = diagnostic.toObject();
            if (object.value(u"isWarning").toBool() && object.value(u"message").toObject().contains(u"unansweringShare"))
                named.append(object.value(u"message").toObject().value(u"unansweringShare").toString());
        }
        named.sort();
        QStringList expected;
        for (const QString &place : places) {
            if (*placeNamed(place).startOf)
                expected.append(QString::fromStdString(dir / placeNamed(place).mountAt));
        }
        expected.sort();
        QCOMPARE(named, expected);
    }

    // The harness's own check of the folders it is given makes no call on a dead share: it
    // refuses them by the mount table, saying why, before the scan or walk starts.
    void harnessRefusesADeadShareItIsGiven_data()
    {
        QTest::addColumn<HungMount::Answers>("answers");
        QTest::addColumn<QString>("option");
        for (const auto &[answers, how] : {std::pair(HungMount::Answers::None, "answers nothing"),
                                           std::pair(HungMount::Answers::AllButListings, "answers all but listings")}) {
            for (const char *option : {"--volume", "--temporary-root", "--applications-root", "walk"})
                QTest::addRow("%s, %s", option, how) << answers << QString::fromUtf8(option);
        }
    }
    void harnessRefusesADeadShareItIsGiven()
    {
        QFETCH(HungMount::Answers, answers);
        QFETCH(QString, option);
        FixtureDir dir;
        const std::string home = dir.makeDir("home");
        const std::string share = dir.makeDir("share");
        dir.makeDir("share/inside");
        HungMount mount(share, answers);
        HUNG_MOUNT_OR_SKIP(mount);

        // The share itself, and a folder on it named through a link.
        const std::string link = dir / "link";
        QCOMPARE(::symlink((share + "/inside").c_str(), link.c_str()), 0);
        for (const std::string &given : {share, link}) {
            QStringList arguments{option, QString::fromStdString(given)};
            if (option != u"walk")
                arguments = QStringList{u"scan"_qs, u"--home"_qs, QString::fromStdString(home)} + arguments;
            QProcess harness;
            harness.start(QStringLiteral(PURLEX_HARNESS_PATH), arguments);
            QVERIFY(harness.waitForStarted());
            const bool ended = endsWithin(harness, 10000);
            if (!ended) {
                mount.release();
                harness.kill();
                harness.waitForFinished(5000);
            }
            QVERIFY2(ended, "the harness called on the share");
            QCOMPARE(harness.exitCode(), 2);
            const QByteArray error = harness.readAllStandardError();
            QVERIFY2(error.contains(QFile::encodeName(QString::fromStdString(share))) && error.contains("may not answer"),
                     error.constData());
        }
    }
};

QTEST_GUILESS_MAIN(TestHungMounts)
#include "tst_HungMounts.moc"
