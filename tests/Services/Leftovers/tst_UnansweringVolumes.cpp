// Volumes that may not answer: the application search, the inventory and the Trash choice never
// wait on them, count them as not read, and still find what lies elsewhere. A FUSE mount that
// stops answering shows the fault; a local folder the mount table calls a network share shows
// that what the child processes read comes back whole.
#include "Models/CleanupEvent.h"
#include "Platform/ApplicationLookup.h"
#include "Platform/IsolatedProbe.h"
#include "Platform/MetadataQuery.h"
#include "Platform/MountedVolumes.h"
#include "Platform/TrashService.h"
#include "Services/Engine/CleanerService.h"
#include "Services/Leftovers/ApplicationPresenceService.h"
#include "Services/Leftovers/ApplicationSpotlightService.h"
#include "Services/Leftovers/ApplicationVolumeInventory.h"
#include "Services/Leftovers/ApplicationFixtures.h"
#include "support/EngineFixture.h"
#include "support/FixtureDir.h"
#include "support/HungMount.h"
#include "support/ProcessEnd.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <future>
#include <thread>
#include <unistd.h>

HUNG_MOUNT_ISOLATION;

using namespace ApplicationFixtures;

Q_DECLARE_METATYPE(HungMount::Answers)

namespace {

// What a search or an inventory may take at most with a mount that does not answer.
constexpr qint64 kPromptMs = 6000;

void writeBundle(const FixtureDir &dir, const std::string &relative, const QString &identifier)
{
    dir.writeFile(relative + "/Contents/Info.plist",
                  xmlPlist({{u"CFBundleIdentifier"_qs, identifier}, {u"CFBundleName"_qs, identifier.section(u'.', -1)}})
                      .toStdString());
}

MountedVolume volumeAt(const std::string &mountPoint, const std::string &type)
{
    MountedVolume volume;
    volume.mountPoint = mountPoint;
    volume.source = "server:/share";
    volume.fileSystemType = type;
    volume.major = 0;
    volume.minor = 99;
    return volume;
}

// A silent volume and one that answers all but listings.
void addAnswerRows()
{
    QTest::addColumn<HungMount::Answers>("answers");
    QTest::newRow("silent") << HungMount::Answers::None;
    QTest::newRow("without listings") << HungMount::Answers::AllButListings;
}

// The machine's own table with some volumes added, for the layers that take a table.
class ListedVolumes final : public MountedVolumes
{
public:
    explicit ListedVolumes(std::vector<MountedVolume> volumes) : m_volumes(std::move(volumes)) {}
    std::optional<std::vector<MountedVolume>> mountedVolumes() const override { return m_volumes; }

private:
    std::vector<MountedVolume> m_volumes;
};

std::vector<std::string> paths(const std::vector<FileURL> &urls)
{
    std::vector<std::string> result;
    for (const FileURL &url : urls)
        result.push_back(url.path());
    std::sort(result.begin(), result.end());
    return result;
}

// The inventory of a home whose only volumes are `volumes` (listed as shares), with the given
// Applications and Trash folders and search.
ApplicationPresenceService::Options shareOptions(const std::string &home, std::vector<MountedVolume> volumes,
                                                 std::vector<FileURL> applicationRoots, std::vector<FileURL> trashRoots,
                                                 ApplicationPresenceService::SpotlightProvider search)
{
    ApplicationPresenceService::Options options;
    options.homeDirectory = FileURL::fromPath(home);
    options.launchItemRoots = std::vector<FileURL>();
    options.includesRunningApplicationIdentities = false;
    options.mountedVolumes = std::make_shared<ListedVolumes>(std::move(volumes));
    options.mountedVolumeRootsProvider = [applicationRoots] { return applicationRoots; };
    options.trashRootsProvider = [trashRoots] { return trashRoots; };
    options.spotlightProvider = std::move(search);
    return options;
}

// This process's helper children still there: running, held in the kernel, or ended and not
// yet reaped.
int helperChildren()
{
    int count = 0;
    const QString self = QString::number(::getpid());
    for (const QString &entry : QDir(u"/proc"_qs).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(u"/proc/"_qs + entry + u"/stat"_qs);
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (name) state ppid ..."
        const QByteArray text = stat.readAll();
        const qsizetype open = text.indexOf('(');
        const qsizetype close = text.lastIndexOf(')');
        if (open < 0 || close < open)
            continue;
        const QList<QByteArray> rest = text.mid(close + 2).split(' ');
        if (text.mid(open + 1, close - open - 1) == "purlex-probe" && rest.size() > 1 && rest[1] == self.toLatin1())
            ++count;
    }
    return count;
}

// A slow share served as the run's search walks it, and its Applications folder is read
// by the inventory's helper once the search lets go of the share.
struct SlowShareRun
{
    FixtureDir dir;
    std::string home;
    std::string share;
    std::optional<HungMount> mount;
    std::shared_ptr<ApplicationSpotlightService> search;

    explicit SlowShareRun(int folders)
    {
        home = dir.makeDir("home");
        for (int i = 0; i < folders; ++i)
            dir.makeDir("served/Folder" + std::to_string(i) + "/Inner");
        writeBundle(dir, "served/Applications/Remote.app", u"com.example.remote"_qs);
        share = dir.makeDir("share");
        mount.emplace(share, dir / "served", 20);
        const std::string point = share;
        search = std::make_shared<ApplicationSpotlightService>(
            std::vector<std::string>{home}, 2.0,
            ApplicationBundleSearchQuery::factory([point] { return std::vector<std::string>{point}; }), ApplicationSpotlightService::Clock(),
            300.0);
    }
    ApplicationPresenceService::Options options() const
    {
        auto spotlight = search;
        ApplicationPresenceService::Options options =
            shareOptions(home, {volumeAt(share, "fuse.sshfs")}, {FileURL::fromPath(share + "/Applications")}, {},
                         [spotlight](const CancellationToken &token, bool fresh) { return spotlight->snapshot(token, fresh); });
        options.searchProgressProvider = [spotlight] { return spotlight->progress(); };
        return options;
    }
    // Waits (a bound against a fault alone) until the share has had `count` requests.
    bool waitForRequests(long count) const
    {
        for (int waited = 0; waited < 3000 && mount->requests() < count; ++waited)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return mount->requests() >= count;
    }
};

// The engine over a fixture home, with the machine's mount table (the test's mounts among it),
// the application search as Linux makes it and nothing running.
CleanerService::Options machineEngineOptions(const std::string &home)
{
    static const std::set<std::string> noOutputs;
    CleanerService::Options options = fixtureEngineOptions(home, FileManager::defaultManager(), noOutputs);
    options.presenceRunningApplicationsProvider = [] { return std::vector<RunningApplicationDescriptor>(); };
    return options;
}

// One scan, and what the applications provider told and ended with.
struct ApplicationsScan
{
    UnifiedScanResult result;
    std::optional<CleanupProviderStatus> status;
    int64_t lastProgress = 0; // the applications line's count
    std::vector<LocalizedMessage> warnings; // of the applications provider alone
};

ApplicationsScan scanApplications(CleanerService &engine)
{
    ApplicationsScan scan;
    CancellationToken token;
    bool inApplications = false;
    std::vector<ScanDiagnostic> seen;
    scan.result = engine.scanUnified(token, [&](const CleanupEvent &event) {
        if (event.kind() == CleanupEvent::Kind::providerStatus) {
            const auto &status = std::get<CleanupProviderStatus>(event.payload);
            if (status.provider == CleanupProvider::applications) {
                inApplications = status.outcome == CleanupProviderOutcome::running;
                if (!inApplications)
                    scan.status = status;
            }
        } else if (event.kind() == CleanupEvent::Kind::scanProgress) {
            const auto &progress = std::get<ScanProgress>(event.payload);
            // Its own count, as its line shows it; the scan's total follows its end.
            if (progress.provider == CleanupProvider::applications && inApplications)
                scan.lastProgress = std::max(scan.lastProgress, progress.processedEntries);
        }
    });
    // The applications provider's warnings: those of its own kinds, which the others never give.
    for (const ScanDiagnostic &diagnostic : scan.result.diagnostics) {
        if (diagnostic.isWarning && diagnostic.category == CleanupCategory::analysis
            && diagnostic.message.kind() == LocalizedMessage::Kind::unreadableDirectory)
            scan.warnings.push_back(diagnostic.message);
    }
    return scan;
}

bool hasRecord(const ApplicationPresenceIndex &index, const QString &identifier, ApplicationPresenceStatus status)
{
    return std::any_of(index.records.begin(), index.records.end(), [&](const ApplicationPresenceRecord &record) {
        return record.identity.rootBundleIdentifier == identifier && record.status == status;
    });
}

} // namespace

class TestUnansweringVolumes : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(!IsolatedProbe::helperPath().empty()); }

    void mayNotAnswerByType_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<bool>("mayNotAnswer");
        QTest::newRow("sshfs") << u"fuse.sshfs"_qs << true;
        QTest::newRow("plain fuse") << u"fuse"_qs << true;
        QTest::newRow("nfs4") << u"nfs4"_qs << true;
        QTest::newRow("cifs") << u"cifs"_qs << true;
        QTest::newRow("9p") << u"9p"_qs << true;
        QTest::newRow("ext4") << u"ext4"_qs << false;
        QTest::newRow("btrfs") << u"btrfs"_qs << false;
        QTest::newRow("tmpfs") << u"tmpfs"_qs << false;
        QTest::newRow("fusectl") << u"fusectl"_qs << false;
    }
    void mayNotAnswerByType()
    {
        QFETCH(QString, type);
        QFETCH(bool, mayNotAnswer);
        QCOMPARE(MountedVolumes::mayNotAnswer(volumeAt("/mnt/x", type.toStdString())), mayNotAnswer);
    }

    void holdingMountIsTheDeepest()
    {
        const std::vector<MountedVolume> table{volumeAt("/", "ext4"), volumeAt("/home/u/remote", "fuse.sshfs"),
                                               volumeAt("/home/u/remote/local", "ext4")};
        QVERIFY(MountedVolumes::unansweringMountHolding(table, "/home/u/remote"));
        QVERIFY(MountedVolumes::unansweringMountHolding(table, "/home/u/remote/a/b"));
        QVERIFY(!MountedVolumes::unansweringMountHolding(table, "/home/u/remote/local/a"));
        QVERIFY(!MountedVolumes::unansweringMountHolding(table, "/home/u/remotely"));
        QCOMPARE(MountedVolumes::unansweringMountsAtOrUnder(table, "/home/u"), std::vector<std::string>{"/home/u/remote"});
    }

    // Outside input: anything but lowercase hexadecimal pairs gives nothing.
    void hexIsStrict_data()
    {
        QTest::addColumn<QString>("hex");
        QTest::addColumn<bool>("valid");
        QTest::newRow("path") << u"2f61"_qs << true;
        QTest::newRow("empty") << QString() << true;
        QTest::newRow("odd length") << u"2f6"_qs << false;
        QTest::newRow("upper case") << u"2F61"_qs << false;
        QTest::newRow("not hex") << u"2fzz"_qs << false;
        QTest::newRow("sign") << u"-1"_qs << false;
    }
    void hexIsStrict()
    {
        QFETCH(QString, hex);
        QFETCH(bool, valid);
        std::string bytes;
        QCOMPARE(IsolatedProbe::fromHex(hex.toStdString(), bytes), valid);
        if (valid)
            QCOMPARE(IsolatedProbe::toHex(bytes), hex.toStdString());
    }

    // A search reaches a hung volume as a scope of its own (a user's share) or below the home;
    // either way it ends, not gathered, with what lies elsewhere found; a second search too.
    void searchEndsWithHungMount_data()
    {
        QTest::addColumn<HungMount::Answers>("answers");
        QTest::addColumn<bool>("belowHome");
        QTest::newRow("silent share") << HungMount::Answers::None << false;
        QTest::newRow("share without listings") << HungMount::Answers::AllButListings << false;
        QTest::newRow("silent, in the home") << HungMount::Answers::None << true;
        QTest::newRow("without listings, in the home") << HungMount::Answers::AllButListings << true;
    }
    void searchEndsWithHungMount()
    {
        QFETCH(HungMount::Answers, answers);
        QFETCH(bool, belowHome);
        FixtureDir dir;
        const std::string home = dir.makeDir("home");
        writeBundle(dir, "home/Apps/Local.app", u"com.example.local"_qs);
        const std::string point = dir.makeDir(belowHome ? "home/Documents/remote" : "share");
        HungMount mount(point, answers);
        HUNG_MOUNT_OR_SKIP(mount);

        const auto extra = belowHome ? ApplicationBundleSearchQuery::ScopeSource()
                                     : ApplicationBundleSearchQuery::ScopeSource([point] { return std::vector<std::string>{point}; });
        ApplicationSpotlightService search({home}, 2.0, ApplicationBundleSearchQuery::factory(extra), {}, 300.0);
        for (int round = 1; round <= 2; ++round) {
            CancellationToken token;
            QElapsedTimer clock;
            clock.start();
            const ApplicationSearchResult result = search.snapshot(token, true);
            QVERIFY2(clock.elapsed() < kPromptMs, qPrintable(QString::number(clock.elapsed())));
            QVERIFY(!result.isComplete);
            QCOMPARE(paths(result.urls), std::vector<std::string>{dir / "home/Apps/Local.app"});
        }
    }

    // A cancel during such a search returns at once.
    void cancelReturnsAtOnce()
    {
        FixtureDir dir;
        const std::string home = dir.makeDir("home");
        const std::string point = dir.makeDir("share");
        HungMount mount(point, HungMount::Answers::None);
        HUNG_MOUNT_OR_SKIP(mount);
        ApplicationSpotlightService search({home}, 2.0, ApplicationBundleSearchQuery::factory([point] {
            return std::vector<std::string>{point};
        }), {}, 300.0);
        CancellationToken token;
        QElapsedTimer clock;
        clock.start();
        std::thread canceller([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            token.cancel();
        });
        const ApplicationSearchResult result = search.snapshot(token, true);
        canceller.join();
        QVERIFY2(clock.elapsed() < 1500, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(!result.isComplete);
    }

    // What the child reads of a volume that answers comes back whole: the same finds as a
    // search in this process, passed over by name in the home's own walk.
    void childSearchFindsWhatIsThere_data()
    {
        QTest::addColumn<bool>("belowHome");
        QTest::newRow("share") << false;
        QTest::newRow("in the home") << true;
    }
    void childSearchFindsWhatIsThere()
    {
        QFETCH(bool, belowHome);
        FixtureDir dir;
        const std::string home = dir.makeDir("home");
        writeBundle(dir, "home/Local.app", u"com.example.local"_qs);
        const std::string share = dir.makeDir(belowHome ? "home/remote" : "share");
        writeBundle(dir, (belowHome ? "home/remote" : "share") + std::string("/Apps/Remote.app"), u"com.example.remote"_qs);
        const auto table = [share] {
            return std::optional<std::vector<MountedVolume>>({volumeAt("/", "ext4"), volumeAt(share, "fuse.sshfs")});
        };
        const auto extra = belowHome ? ApplicationBundleSearchQuery::ScopeSource()
                                     : ApplicationBundleSearchQuery::ScopeSource([share] { return std::vector<std::string>{share}; });
        ApplicationSpotlightService search({home}, 2.0, ApplicationBundleSearchQuery::factory(extra, {}, 0, table), {}, 300.0);
        CancellationToken token;
        const ApplicationSearchResult result = search.snapshot(token, true);
        QVERIFY(result.isComplete);
        QCOMPARE(paths(result.urls), (std::vector<std::string>{dir / "home/Local.app", share + "/Apps/Remote.app"}));
    }

    // The inventory reads a volume's Applications and Trash folders through a child process:
    // whole when it answers, counted as not read (Trash included) when it does not.
    void inventoryOfVolume_data()
    {
        QTest::addColumn<int>("hung"); // -1: a local folder listed as a share
        QTest::newRow("answering share") << -1;
        QTest::newRow("silent share") << int(HungMount::Answers::None);
        QTest::newRow("share without listings") << int(HungMount::Answers::AllButListings);
    }
    void inventoryOfVolume()
    {
        QFETCH(int, hung);
        FixtureDir dir;
        const std::string home = dir.makeDir("home");
        const std::string share = dir.makeDir("share");
        writeBundle(dir, "installed/Local.app", u"com.example.local"_qs);
        const std::string uid = std::to_string(::getuid());
        if (hung < 0) {
            writeBundle(dir, "share/Applications/Remote.app", u"com.example.remote"_qs);
            writeBundle(dir, "share/.Trash-" + uid + "/files/Old.app", u"com.example.old"_qs);
        }
        std::optional<HungMount> mount;
        if (hung >= 0) {
            mount.emplace(share, HungMount::Answers(hung));
            HUNG_MOUNT_OR_SKIP(*mount);
        }
        ApplicationPresenceService::Options options;
        options.homeDirectory = FileURL::fromPath(home);
        options.installedApplicationRoots = {FileURL::fromPath(dir / "installed")};
        options.launchItemRoots = std::vector<FileURL>();
        options.includesRunningApplicationIdentities = false;
        options.mountedVolumes = std::make_shared<ListedVolumes>(std::vector<MountedVolume>{volumeAt(share, "fuse.sshfs")});
        // A hung volume's own top folder stands for its Applications and Trash folders: it is
        // there (what answers a status shows it) and its listing is what does not come.
        const std::string applications = hung < 0 ? share + "/Applications" : share;
        const std::string trashFiles = hung < 0 ? share + "/.Trash-" + uid + "/files" : share;
        options.mountedVolumeRootsProvider = [applications] { return std::vector<FileURL>{FileURL::fromPath(applications)}; };
        options.trashRootsProvider = [trashFiles] { return std::vector<FileURL>{FileURL::fromPath(trashFiles)}; };
        const ApplicationPresenceService presence(std::move(options));
        for (int round = 1; round <= 2; ++round) {
            presence.beginRun();
            CancellationToken token;
            QElapsedTimer clock;
            clock.start();
            const ApplicationPresenceIndex index = presence.buildIndex(token);
            QVERIFY2(clock.elapsed() < kPromptMs, qPrintable(QString::number(clock.elapsed())));
            QVERIFY(hasRecord(index, u"com.example.local"_qs, ApplicationPresenceStatus::installed));
            QCOMPARE(index.isComplete, hung < 0);
            QCOMPARE(index.hasCoverageIssue(ApplicationPresenceCoverageIssue::Scope::trash), hung >= 0);
            QCOMPARE(hasRecord(index, u"com.example.remote"_qs, ApplicationPresenceStatus::installed), hung < 0);
            QCOMPARE(hasRecord(index, u"com.example.old"_qs, ApplicationPresenceStatus::trashed), hung < 0);
        }
    }

    // Scan after scan on a volume that stopped answering: the search and the inventory ask it
    // through one helper at a time, and not again while one killed there is still alive. Once
    // the volume is gone, it is asked again.
    void repeatedScansLeaveOneHelperPerVolume_data() { addAnswerRows(); }
    void repeatedScansLeaveOneHelperPerVolume()
    {
        QFETCH(HungMount::Answers, answers);
        FixtureDir dir;
        const std::string home = dir.makeDir("home");
        const std::string share = dir.makeDir("share");
        HungMount mount(share, answers);
        HUNG_MOUNT_OR_SKIP(mount);
        // Helpers of earlier tests, freed as their volumes went, are reaped by then.
        QTRY_COMPARE_WITH_TIMEOUT((IsolatedProbe::reapLeftChildren(), helperChildren()), 0, 5000);

        ApplicationSpotlightService search({home}, 2.0, ApplicationBundleSearchQuery::factory([share] {
            return std::vector<std::string>{share};
        }, {}, 0, [share] { return std::optional<std::vector<MountedVolume>>({volumeAt(share, "fuse.sshfs")}); }), {}, 300.0);
        // The volume's top folder stands for its Applications and Trash folders, as above.
        const ApplicationPresenceService presence(shareOptions(home, {volumeAt(share, "fuse.sshfs")}, {FileURL::fromPath(share)},
                                                               {FileURL::fromPath(share)}, [&search](const CancellationToken &token, bool fresh) {
                                                                   return search.snapshot(token, fresh);
                                                               }));
        for (int round = 1; round <= 10; ++round) {
            presence.beginRun();
            CancellationToken token;
            const ApplicationPresenceIndex index = presence.buildIndex(token);
            QVERIFY(!index.isComplete);
            QVERIFY2(helperChildren() <= 1, qPrintable(QString::number(helperChildren())));
        }
        QVERIFY(IsolatedProbe::isPlaceHeld(share));
        mount.release();
        QTRY_VERIFY_WITH_TIMEOUT(!IsolatedProbe::isPlaceHeld(share), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(helperChildren(), 0, 5000);
    }

    // Helpers for several volumes run side by side: six that do not answer cost about one
    // deadline (2 s), not one each.
    void deadVolumesCostOneDeadline()
    {
        FixtureDir dir;
        const std::string home = dir.makeDir("home");
        std::vector<std::string> shares;
        std::vector<std::unique_ptr<HungMount>> mounts;
        std::vector<MountedVolume> table;
        for (int i = 0; i < 6; ++i) {
            shares.push_back(dir.makeDir("share" + std::to_string(i)));
            mounts.push_back(std::make_unique<HungMount>(shares.back(), HungMount::Answers::None));
            HUNG_MOUNT_OR_SKIP(*mounts.back());
            table.push_back(volumeAt(shares.back(), "fuse.sshfs"));
        }
        ApplicationSpotlightService search({home}, 2.0, ApplicationBundleSearchQuery::factory([shares] { return shares; }, {}, 0, [table] {
            return std::optional<std::vector<MountedVolume>>(table);
        }), {}, 300.0);
        std::vector<FileURL> roots;
        for (const std::string &share : shares)
            roots.push_back(FileURL::fromPath(share + "/Applications"));
        const ApplicationPresenceService presence(shareOptions(home, table, roots, {}, [&search](const CancellationToken &token, bool fresh) {
            return search.snapshot(token, fresh);
        }));
        QElapsedTimer clock;
        clock.start();
        presence.beginRun();
        CancellationToken token;
        const ApplicationPresenceIndex index = presence.buildIndex(token);
        QVERIFY(!index.isComplete);
        QVERIFY2(clock.elapsed() < 4000, qPrintable(QString::number(clock.elapsed())));
        for (const std::string &share : shares)
            QVERIFY(IsolatedProbe::isPlaceHeld(share));
    }

    // A share that answers every call, slowly, is searched to its end: a folder of 42 bundles at
    // 50 ms a call goes seconds without a folder finished, while the helper tells its progress.
    void slowShareIsSearchedToTheEnd()
    {
        FixtureDir dir;
        const std::string home = dir.makeDir("home");
        std::vector<std::string> expected;
        const std::string share = dir.makeDir("share");
        for (int i = 0; i < 42; ++i) {
            writeBundle(dir, "served/Apps/App" + std::to_string(i) + ".app", u"com.example.app%1"_qs.arg(i));
            expected.push_back(share + "/Apps/App" + std::to_string(i) + ".app");
        }
        std::sort(expected.begin(), expected.end());
        HungMount mount(share, dir / "served", 50);
        HUNG_MOUNT_OR_SKIP(mount);
        ApplicationSpotlightService search({home}, 2.0, ApplicationBundleSearchQuery::factory([share] {
            return std::vector<std::string>{share};
        }), {}, 300.0);
        CancellationToken token;
        const ApplicationSearchResult result = search.snapshot(token, true);
        QVERIFY(result.isComplete);
        QCOMPARE(paths(result.urls), expected);
    }

    // The harness as a user runs it, with 42 bundles in one folder of a slow share: a second
    // scan after one bundle was removed proposes that application's data, and nothing of the
    // others.
    void slowShareLeftoversAreProposed()
    {
        FixtureDir dir;
        const std::string home = dir.makeDir("home");
        const std::string share = dir.makeDir("share");
        const std::string temporary = dir.makeDir("temporary");
        for (int i = 0; i < 42; ++i) {
            const QString identifier = u"com.example.app%1"_qs.arg(i);
            writeBundle(dir, "served/Apps/App" + std::to_string(i) + ".app", identifier);
            dir.writeSizedFile("home/Library/Caches/" + identifier.toStdString() + "/blob", 40000);
        }
        HungMount mount(share, dir / "served", 20);
        HUNG_MOUNT_OR_SKIP(mount);
        const auto scan = [&](QByteArray *output) {
            QProcess harness;
            harness.setProcessChannelMode(QProcess::SeparateChannels);
            harness.start(QStringLiteral(PURLEX_HARNESS_PATH), {u"scan"_qs, u"--home"_qs, QString::fromStdString(home),
                                                                u"--temporary-root"_qs, QString::fromStdString(temporary)});
            if (!harness.waitForFinished(240000))
                return false;
            *output = harness.readAllStandardOutput();
            return harness.exitCode() == 0;
        };
        QByteArray first;
        QVERIFY(scan(&first));
        QVERIFY(QDir(QString::fromStdString(dir / "served/Apps/App7.app")).removeRecursively());
        QByteArray second;
        QVERIFY(scan(&second));
        QStringList proposed;
        for (const QByteArray &line : second.trimmed().split('\n')) {
            const QJsonObject candidate = QJsonDocument::fromJson(line).object();
            if (candidate.value(u"provider").toString() != u"applications")
                continue;
            for (const QJsonValue &target : candidate.value(u"targets").toArray())
                proposed.push_back(target.toObject().value(u"url").toString());
        }
        QVERIFY2(!proposed.isEmpty(), second.right(2000).constData());
        for (const QString &url : proposed)
            QVERIFY2(url.contains(u"com.example.app7/") || url.endsWith(u"com.example.app7"), qPrintable(url));
    }

    // Bundles beyond what a command line holds, with long paths, are handed to one helper and
    // all read.
    void manyBundlesWithLongPaths()
    {
        FixtureDir dir;
        const std::string home = dir.makeDir("home");
        const std::string share = dir.makeDir("share");
        const std::string folder = std::string(180, 'f');
        std::vector<FileURL> hits;
        for (int i = 0; i < 10000; ++i) {
            const std::string relative = "share/" + folder + "/" + std::string(60, 'n') + std::to_string(i) + ".app";
            dir.writeFile(relative + "/Contents/Info.plist",
                          xmlPlist({{u"CFBundleIdentifier"_qs, u"com.example.many%1"_qs.arg(i)}}).toStdString());
            hits.push_back(FileURL::fromPath(dir / relative));
        }
        const ApplicationPresenceService presence(shareOptions(home, {volumeAt(share, "fuse.sshfs")}, {}, {}, [hits](const CancellationToken &, bool) {
            return ApplicationSearchResult{hits, true};
        }));
        presence.beginRun();
        CancellationToken token;
        const ApplicationPresenceIndex index = presence.buildIndex(token);
        QVERIFY(index.isComplete);
        QVERIFY(index.coverageIssues.empty());
        std::set<QString> read;
        for (const ApplicationPresenceRecord &record : index.records)
            read.insert(record.identity.rootBundleIdentifier);
        QCOMPARE(read.size(), std::size_t(10000));
        QVERIFY(read.count(u"com.example.many9999"_qs));
    }

    // A helper that cannot answer for a volume is one warning for that volume, however many of
    // its bundles were asked about.
    void failedHelperIsOneWarning()
    {
        FixtureDir dir;
        const std::string home = dir.makeDir("home");
        const std::string share = dir.makeDir("share");
        HungMount mount(share, HungMount::Answers::None);
        HUNG_MOUNT_OR_SKIP(mount);
        std::vector<FileURL> hits;
        for (int i = 0; i < 50; ++i)
            hits.push_back(FileURL::fromPath(share + "/App" + std::to_string(i) + ".app"));
        const ApplicationPresenceService presence(shareOptions(home, {volumeAt(share, "fuse.sshfs")}, {}, {}, [hits](const CancellationToken &, bool) {
            return ApplicationSearchResult{hits, true};
        }));
        presence.beginRun();
        CancellationToken token;
        const ApplicationPresenceIndex index = presence.buildIndex(token);
        QVERIFY(!index.isComplete);
        QCOMPARE(index.coverageIssues.size(), std::size_t(1));
        QCOMPARE(index.coverageIssues.front().detail, QString::fromStdString(share));
    }

    // A bundle read by the helper gives what reading it here gives, long texts included.
    void longTextsReadAlike_data()
    {
        QTest::addColumn<int>("nameLength");
        QTest::newRow("5,000 characters") << 5000;
        QTest::newRow("a megabyte") << 1024 * 1024;
    }
    void longTextsReadAlike()
    {
        QFETCH(int, nameLength);
        FixtureDir dir;
        const std::string home = dir.makeDir("home");
        const QString name = QString(nameLength, u'N');
        dir.writeFile("share/Long.app/Contents/Info.plist",
                      xmlPlist({{u"CFBundleIdentifier"_qs, u"com.example.long"_qs}, {u"CFBundleName"_qs, name}}).toStdString());
        dir.writeFile("share/Long.app/Contents/Resources/fr.lproj/InfoPlist.strings",
                      ("\"CFBundleDisplayName\" = \"" + QString(nameLength / 2, u'd') + "\";\n").toStdString());
        ApplicationPresenceService::Options options;
        options.homeDirectory = FileURL::fromPath(home);
        options.launchItemRoots = std::vector<FileURL>();
        options.includesRunningApplicationIdentities = false;
        const ApplicationPresenceService presence(std::move(options));
        const auto [local, localIssues] = presence.installedApplicationIdentity(FileURL::fromPath(dir / "share/Long.app"), std::nullopt, {});
        QVERIFY(local);
        QVERIFY(local->displayNames.count(name));

        ApplicationVolumeInventory::Request request;
        request.homeDirectory = home;
        request.bundles = {dir / "share/Long.app"};
        CancellationToken token;
        const ApplicationVolumeInventory::Result answer = ApplicationVolumeInventory::run(request, token);
        QVERIFY(answer.finished);
        QCOMPARE(answer.items.size(), std::size_t(1));
        QCOMPARE(answer.items.front().identity, local);
        QCOMPARE(answer.items.front().issues, localIssues);
    }

    // Nothing on a hung volume goes to a Trash, and asking costs no wait.
    void trashChoiceDoesNotWait_data() { addAnswerRows(); }
    void trashChoiceDoesNotWait()
    {
        QFETCH(HungMount::Answers, answers);
        FixtureDir dir;
        const std::string home = dir.makeDir("home");
        const std::string share = dir.makeDir("share");
        HungMount mount(share, answers);
        HUNG_MOUNT_OR_SKIP(mount);
        TrashEnvironment environment = TrashEnvironment::current(home);
        environment.xdgDataHome.reset();
        FreedesktopTrashService trash(environment);
        QElapsedTimer clock;
        clock.start();
        QVERIFY(!trash.hasUsableTrash(FileURL::fromPath(share)));
        QVERIFY(!trash.hasUsableTrash(FileURL::fromPath(share + "/folder")));
        const TrashResult result = trash.trashItem(FileURL::fromPath(share + "/item"), std::nullopt);
        QCOMPARE(result.failure, TrashFailure::noUsableTrash);
        QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
    }

    // A local item the table calls a share is left where it is, untouched.
    void trashChoiceRefusesListedShare()
    {
        FixtureDir dir;
        const std::string home = dir.makeDir("home");
        const std::string item = dir.writeFile("share/item", "kept");
        TrashEnvironment environment = TrashEnvironment::current(home);
        environment.xdgDataHome.reset();
        const std::string share = dir / "share";
        environment.mountTable = [share] { return std::optional<std::vector<MountedVolume>>({volumeAt("/", "ext4"), volumeAt(share, "nfs4")}); };
        FreedesktopTrashService trash(environment);
        QVERIFY(!trash.hasUsableTrash(FileURL::fromPath(share)));
        QCOMPARE(trash.trashItem(FileURL::fromPath(item), std::nullopt).failure, TrashFailure::noUsableTrash);
        QVERIFY(QFile::exists(QString::fromStdString(item)));
        QVERIFY(!QFile::exists(QString::fromStdString(dir / ("share/.Trash-" + std::to_string(::getuid())))));
    }

    // The answer of a child is outside input: one it did not write in full counts as not read.
    void inventoryRefusesWhatIsNotAsked()
    {
        FixtureDir dir;
        writeBundle(dir, "share/Applications/Remote.app", u"com.example.remote"_qs);
        ApplicationVolumeInventory::Request request;
        request.homeDirectory = dir.makeDir("home");
        request.bundles = {dir / "share/Applications/Remote.app", dir / "share/none.app"};
        CancellationToken token;
        const ApplicationVolumeInventory::Result result = ApplicationVolumeInventory::run(request, token);
        QVERIFY(result.finished);
        QCOMPARE(result.items.size(), std::size_t(2));
        QCOMPARE(result.items[0].state, ApplicationVolumeInventory::Item::State::identified);
        QCOMPARE(result.items[0].identity->rootBundleIdentifier, u"com.example.remote"_qs);
        QCOMPARE(result.items[1].state, ApplicationVolumeInventory::Item::State::missing);
    }

    // The harness as a user runs it: a share that stops answering, a cache in the home. The
    // scan ends with the cache proposed, and the process ends. With a Library, the share was
    // searched, and its warning tells; without, it was asked nothing and nothing is said of it.
    void harnessScanEndsAndExits_data()
    {
        QTest::addColumn<HungMount::Answers>("answers");
        QTest::addColumn<bool>("library");
        QTest::newRow("silent share") << HungMount::Answers::None << true;
        QTest::newRow("share without listings") << HungMount::Answers::AllButListings << true;
        QTest::newRow("silent share, no Library") << HungMount::Answers::None << false;
    }
    void harnessScanEndsAndExits()
    {
        QFETCH(HungMount::Answers, answers);
        QFETCH(bool, library);
        FixtureDir dir;
        const std::string home = dir.makeDir("home");
        dir.writeSizedFile("home/.npm/_cacache/content-v2/blob", 4 * 1024 * 1024);
        if (library)
            dir.writeSizedFile("home/Library/Caches/com.example.kept/blob", 40000);
        const std::string share = dir.makeDir("share");
        HungMount mount(share, answers);
        HUNG_MOUNT_OR_SKIP(mount);

        QProcess harness;
        harness.setProcessChannelMode(QProcess::SeparateChannels);
        QElapsedTimer clock;
        clock.start();
        // A temporary folder of its own: the machine's may be large.
        const std::string temporary = dir.makeDir("temporary");
        harness.start(QStringLiteral(PURLEX_HARNESS_PATH), {u"scan"_qs, u"--home"_qs, QString::fromStdString(home), u"--temporary-root"_qs,
                                                            QString::fromStdString(temporary)});
        QVERIFY(harness.waitForStarted());
        QByteArray output;
        qint64 summaryAt = -1;
        while (clock.elapsed() < 30000 && summaryAt < 0) {
            harness.waitForReadyRead(100);
            output += harness.readAllStandardOutput();
            if (output.contains("{\"summary\""))
                summaryAt = clock.elapsed();
        }
        QVERIFY2(summaryAt >= 0, "no summary within 30 s");
        QVERIFY2(summaryAt < 20000, qPrintable(QString::number(summaryAt)));
        QVERIFY2(endsWithin(harness, 1000), "the process did not end within a second of its summary");
        output += harness.readAllStandardOutput();

        const QList<QByteArray> lines = output.trimmed().split('\n');
        const QJsonObject summary = QJsonDocument::fromJson(lines.last()).object().value(u"summary").toObject();
        QVERIFY(summary.value(u"candidateCount").toInteger() > 0);
        bool warned = false;
        for (const QJsonValue &diagnostic : summary.value(u"diagnostics").toArray())
            warned = warned || diagnostic.toObject().value(u"isWarning").toBool();
        QVERIFY2(warned == library, lines.last().constData());
    }

    // A home with no Library has no leftover to propose: its scan asks a slow share nothing
    // (no search, no volume inventory, no Trash) and ends completed with nothing found. With a
    // Library, the share is searched to its end, and the applications line counts what the
    // search looked at as it goes.
    void shareIsAskedOnlyWhenALeftoverCouldBeProposed_data()
    {
        QTest::addColumn<bool>("library");
        QTest::newRow("no Library") << false;
        QTest::newRow("Library") << true;
    }
    void shareIsAskedOnlyWhenALeftoverCouldBeProposed()
    {
        QFETCH(bool, library);
        FixtureDir dir;
        const std::string home = dir.makeDir("home");
        dir.writeSizedFile("home/.npm/_cacache/content-v2/blob", 4 * 1024 * 1024);
        if (library)
            dir.writeSizedFile("home/Library/Caches/com.example.app0/blob", 40000);
        constexpr int kFolders = 40;
        constexpr int kBundles = 6;
        for (int i = 0; i < kFolders; ++i)
            dir.makeDir("served/Folder" + std::to_string(i));
        for (int i = 0; i < kBundles; ++i)
            writeBundle(dir, "served/Apps/App" + std::to_string(i) + ".app", u"com.example.app%1"_qs.arg(i));
        const std::string share = dir.makeDir("share");
        HungMount mount(share, dir / "served", 20);
        HUNG_MOUNT_OR_SKIP(mount);
        const long before = mount.requests();

        CleanerService engine(machineEngineOptions(home));
        QElapsedTimer clock;
        clock.start();
        const ApplicationsScan scan = scanApplications(engine);
        QVERIFY(scan.status);
        QVERIFY(!scan.result.isPartial);
        QVERIFY(scan.warnings.empty());
        for (const CleanupCandidate &candidate : scan.result.candidates)
            QVERIFY(candidate.provider != CleanupProvider::applications);
        if (!library) {
            QCOMPARE(mount.requests(), before);
            QCOMPARE(scan.lastProgress, int64_t(0));
            QVERIFY2(clock.elapsed() < kPromptMs, qPrintable(QString::number(clock.elapsed())));
        } else {
            QVERIFY(mount.requests() > before);
            // Every folder of the share and every bundle was looked at, and counted.
            QVERIFY2(scan.lastProgress >= kFolders + kBundles, qPrintable(QString::number(scan.lastProgress)));
        }
    }

    // A share that could not be read is one warning, whatever on it failed: the search, its
    // Applications and Trash folders (a silent share), or each bundle the search found there
    // (a share whose bundles are gone when the inventory reads them).
    void oneWarningPerUnreadShare_data()
    {
        QTest::addColumn<bool>("silent");
        QTest::newRow("silent share") << true;
        QTest::newRow("bundles gone") << false;
    }
    void oneWarningPerUnreadShare()
    {
        QFETCH(bool, silent);
        FixtureDir dir;
        const std::string home = dir.makeDir("home");
        dir.writeSizedFile("home/Library/Caches/com.example.kept/blob", 40000);
        const std::string share = dir.makeDir("share");
        std::optional<HungMount> mount;
        CleanerService::Options options = machineEngineOptions(home);
        if (silent) {
            mount.emplace(share, HungMount::Answers::None);
            HUNG_MOUNT_OR_SKIP(*mount);
        } else {
            std::vector<FileURL> hits;
            for (int i = 0; i < 43; ++i)
                hits.push_back(FileURL::fromPath(share + "/Apps/App" + std::to_string(i) + ".app"));
            options.mountedVolumes = std::make_shared<ListedVolumes>(std::vector<MountedVolume>{volumeAt(share, "fuse.sshfs")});
            options.spotlightProvider = [hits](const CancellationToken &, bool) { return ApplicationSearchResult{hits, true}; };
            options.mountedVolumeRootsProvider = [] { return std::vector<FileURL>{}; };
            options.trashRootsProvider = [] { return std::vector<FileURL>{}; };
        }
        CleanerService engine(std::move(options));
        const ApplicationsScan scan = scanApplications(engine);
        QVERIFY(scan.status);
        QVERIFY(scan.result.isPartial);
        QCOMPARE(scan.warnings.size(), std::size_t(1));
        QCOMPARE(scan.warnings.front().text(), FileURL::fromPath(share).displayPath());
    }

    // A helper killed on a share that holds it in the kernel is reaped as soon as the share lets
    // it go, with nothing more asked of the helpers.
    void killedHelperIsReapedOnceItEnds()
    {
        FixtureDir dir;
        const std::string home = dir.makeDir("home");
        const std::string share = dir.makeDir("share");
        HungMount mount(share, HungMount::Answers::None);
        HUNG_MOUNT_OR_SKIP(mount);
        QTRY_COMPARE_WITH_TIMEOUT((IsolatedProbe::reapLeftChildren(), helperChildren()), 0, 5000);
        ApplicationSpotlightService search({home}, 2.0, ApplicationBundleSearchQuery::factory([share] {
            return std::vector<std::string>{share};
        }), {}, 300.0);
        CancellationToken token;
        std::thread canceller([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            token.cancel();
        });
        QVERIFY(!search.snapshot(token, true).isComplete);
        canceller.join();
        QTRY_VERIFY_WITH_TIMEOUT(IsolatedProbe::leftChildren() > 0, 2000);
        QCOMPARE(helperChildren(), 1);
        mount.release();
        QTRY_COMPARE_WITH_TIMEOUT(helperChildren(), 0, 2000);
    }

    // With --volume, the harness still asks a share only through the helper: one that never
    // answers on the home's Applications folder, or one that stops answering in the middle of
    // the search, ends the scan within seconds, partial, with one warning naming it.
    void harnessWithVolumesAsksSharesThroughTheHelper_data()
    {
        QTest::addColumn<bool>("stalls");
        QTest::newRow("silent on Applications") << false;
        QTest::newRow("stalls mid-search") << true;
    }
    void harnessWithVolumesAsksSharesThroughTheHelper()
    {
        QFETCH(bool, stalls);
        FixtureDir dir;
        const std::string home = dir.makeDir("home");
        dir.writeSizedFile("home/Library/Caches/com.example.kept/blob", 40000);
        const std::string volume = dir.makeDir("volume");
        const std::string temporary = dir.makeDir("temporary");
        std::optional<HungMount> mount;
        if (stalls) {
            for (int i = 0; i < 300; ++i)
                dir.makeDir("served/Folder" + std::to_string(i));
            mount.emplace(dir.makeDir("home/remote"), dir / "served", 20, 120, 100);
        } else {
            mount.emplace(dir.makeDir("home/Applications"), HungMount::Answers::None);
        }
        HUNG_MOUNT_OR_SKIP(*mount);

        QProcess harness;
        harness.setProcessChannelMode(QProcess::SeparateChannels);
        harness.start(QStringLiteral(PURLEX_HARNESS_PATH),
                      {u"scan"_qs, u"--home"_qs, QString::fromStdString(home), u"--volume"_qs, QString::fromStdString(volume),
                       u"--temporary-root"_qs, QString::fromStdString(temporary)});
        QVERIFY(harness.waitForStarted());
        if (!harness.waitForFinished(20000)) {
            // Free whatever the harness waits on before the verdict, so that it can be ended.
            mount->release();
            QFAIL("the scan did not end within 20 s");
        }
        QCOMPARE(harness.exitCode(), 0);
        const QList<QByteArray> lines = harness.readAllStandardOutput().trimmed().split('\n');
        const QJsonObject summary = QJsonDocument::fromJson(lines.last()).object().value(u"summary").toObject();
        QVERIFY2(summary.value(u"isPartial").toBool(), lines.last().constData());
        QStringList named;
        for (const QJsonValue &diagnostic : summary.value(u"diagnostics").toArray()) {
            const QString text = QJsonDocument(diagnostic.toObject().value(u"message").toObject()).toJson(QJsonDocument::Compact);
            if (text.contains(QString::fromStdString(mount->mountPoint())))
                named.push_back(text);
        }
        QCOMPARE(named.size(), qsizetype(1));
    }

    // While the helpers read a slow share, the applications line counts what they look at, time
    // after time as the search asks the share (for seconds here), not once both are done.
    void helpersProgressIsToldWhileTheyRead()
    {
        SlowShareRun run(60);
        HUNG_MOUNT_OR_SKIP(*run.mount);
        const ApplicationPresenceService presence(run.options());
        presence.beginRun(true);
        QVERIFY(run.waitForRequests(5));
        int counts = 0;
        uint64_t counted = 0;
        CancellationToken token;
        const ApplicationPresenceIndex index = presence.buildIndex(token, {}, false, [&](uint64_t entries) {
            counts += entries > 0 ? 1 : 0;
            counted += entries;
        });
        presence.endRun();
        QVERIFY(hasRecord(index, u"com.example.remote"_qs, ApplicationPresenceStatus::installed));
        QVERIFY(counted >= 60);
        QVERIFY2(counts >= 3, qPrintable(QString::number(counts)));
    }

    // A cancelled run's helpers are gone at once, and its share asked nothing more: the run's own
    // token, wherever the run then is, or the token of the inventory waiting on the share.
    void cancelledRunLeavesNoHelper_data()
    {
        QTest::addColumn<bool>("runToken");
        QTest::newRow("the run's token") << true;
        QTest::newRow("the inventory's token") << false;
    }
    void cancelledRunLeavesNoHelper()
    {
        QFETCH(bool, runToken);
        // Far more than the search reads in the time it is given here.
        SlowShareRun run(2000);
        HUNG_MOUNT_OR_SKIP(*run.mount);
        QCOMPARE(helperChildren(), 0);
        const ApplicationPresenceService presence(run.options());
        CancellationToken token;
        presence.beginRun(true, runToken ? &token : nullptr);
        QVERIFY(run.waitForRequests(20));
        std::thread inventory;
        if (!runToken)
            inventory = std::thread([&] { presence.buildIndex(token, {}, false, [](uint64_t) {}); });
        QVERIFY(run.waitForRequests(40));
        token.cancel();
        if (inventory.joinable())
            inventory.join();
        // A bound against a helper left reading alone: one that ends does so within moments.
        for (int waited = 0; waited < 3000 && helperChildren() > 0; ++waited)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        QCOMPARE(helperChildren(), 0);
        // The kernel lets go of what the killed helper held (a few requests of its own); then
        // the share hears nothing more.
        bool quiet = false;
        for (int round = 0; round < 100 && !quiet; ++round) {
            const long before = run.mount->requests();
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            quiet = run.mount->requests() == before;
        }
        QVERIFY(quiet);
        presence.endRun();
    }

    // A run begun without searching ahead searches once an inventory needs it, and once for the
    // run: an index (a clean's re-check) never stands on a search that was not made.
    void runWithoutSearchAheadSearchesWhenAsked()
    {
        FixtureDir dir;
        const std::string home = dir.makeDir("home");
        writeBundle(dir, "elsewhere/Present.app", u"com.example.present"_qs);
        const std::vector<FileURL> hits{FileURL::fromPath(dir / "elsewhere/Present.app")};
        auto searches = std::make_shared<std::atomic<int>>(0);
        const ApplicationPresenceService presence(shareOptions(home, {}, {}, {}, [hits, searches](const CancellationToken &, bool) {
            ++*searches;
            return ApplicationSearchResult{hits, true};
        }));
        presence.beginRun(false);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        QCOMPARE(searches->load(), 0);
        CancellationToken token;
        for (int round = 1; round <= 2; ++round) {
            const ApplicationPresenceIndex index = presence.buildIndex(token, {}, true);
            QCOMPARE(searches->load(), 1);
            QVERIFY(index.isComplete);
            QVERIFY(std::any_of(index.records.begin(), index.records.end(), [](const ApplicationPresenceRecord &record) {
                return record.identity.rootBundleIdentifier == u"com.example.present"_qs;
            }));
        }
    }

    // A share mounted inside an installed-applications folder is named by its folder's listing
    // and no more: the inventory ends at once, counting it as not read, with the local bundle
    // found; the lookup by identifier passes it over.
    void shareInsideAnInstalledFolderIsNotEntered_data() { addAnswerRows(); }
    void shareInsideAnInstalledFolderIsNotEntered()
    {
        QFETCH(HungMount::Answers, answers);
        FixtureDir dir;
        const std::string home = dir.makeDir("home");
        writeBundle(dir, "installed/Local.app", u"com.example.local"_qs);
        const std::string share = dir.makeDir("installed/Remote");
        HungMount mount(share, answers);
        HUNG_MOUNT_OR_SKIP(mount);
        ApplicationPresenceService::Options options = shareOptions(home, {}, {}, {}, {});
        options.installedApplicationRoots = {FileURL::fromPath(dir / "installed")};
        const ApplicationPresenceService presence(std::move(options));
        std::packaged_task<ApplicationPresenceIndex()> task([&presence] {
            CancellationToken token;
            return presence.buildIndex(token);
        });
        std::future<ApplicationPresenceIndex> built = task.get_future();
        std::thread thread(std::move(task));
        const bool inTime = built.wait_for(std::chrono::milliseconds(kPromptMs)) == std::future_status::ready;
        if (!inTime)
            mount.release();
        thread.join();
        QVERIFY2(inTime, "the inventory waited on the share");
        const ApplicationPresenceIndex index = built.get();
        QVERIFY(hasRecord(index, u"com.example.local"_qs, ApplicationPresenceStatus::installed));
        QVERIFY(!index.isComplete);
        QCOMPARE(ApplicationLookup::applicationURL(u"com.example.local"_qs, {FileURL::fromPath(dir / "installed")}),
                 std::optional<FileURL>(FileURL::fromPath(dir / "installed/Local.app")));
    }

    // A share mounted on the home's Applications folder is read once per scan, by the
    // inventory's helper: the scan sends it about as many requests as the same share mounted
    // elsewhere in the home, which the search alone reads. What is found installed, and
    // whether a bundle linked in there leaves the inventory not read, is as when both read it.
    void shareOnApplicationsFolderIsWalkedOnce_data()
    {
        QTest::addColumn<bool>("linked");
        QTest::newRow("bundles") << false;
        QTest::newRow("a bundle linked in") << true;
    }
    void shareOnApplicationsFolderIsWalkedOnce()
    {
        QFETCH(bool, linked);
        FixtureDir dir;
        for (int i = 0; i < 30; ++i)
            dir.makeDir("served/Folder" + std::to_string(i) + "/Inner");
        for (int i = 0; i < 3; ++i)
            writeBundle(dir, "served/App" + std::to_string(i) + ".app", u"com.example.app%1"_qs.arg(i));
        writeBundle(dir, "served/Group/Deep/App3.app", u"com.example.app3"_qs);
        if (linked) {
            writeBundle(dir, "elsewhere/Linked.app", u"com.example.linked"_qs);
            dir.makeSymlink("served/Linked.app", dir / "elsewhere/Linked.app");
        }
        // One scan of a home whose `folder` is the share: the share's requests during it, and
        // the inventory as it stands after.
        const auto scanWithShareAt = [&](const std::string &homeName, const std::string &folder, long &requests,
                                         std::optional<ApplicationPresenceIndex> &index) {
            const std::string home = dir.makeDir(homeName);
            dir.writeSizedFile(homeName + "/Library/Caches/com.example.app0/blob", 40000);
            const std::string share = dir.makeDir(homeName + "/" + folder);
            HungMount mount(share, dir / "served", 1);
            if (!mount.refused().isEmpty())
                return false;
            CleanerService engine(machineEngineOptions(home));
            const long before = mount.requests();
            const ApplicationsScan scan = scanApplications(engine);
            requests = mount.requests() - before;
            CancellationToken token;
            index = engine.applicationPresenceService().buildIndex(token);
            return bool(scan.status);
        };
        long elsewhere = 0;
        long applications = 0;
        std::optional<ApplicationPresenceIndex> index;
        if (!scanWithShareAt("home1", "Shared", elsewhere, index))
            QSKIP("no FUSE mount here");
        QVERIFY(scanWithShareAt("home2", "Applications", applications, index));
        // The inventory's walk asks a little more of each folder than the search's; a second
        // walk would double the count.
        QVERIFY2(elsewhere > 0 && applications < elsewhere * 5 / 4,
                 qPrintable(u"%1 requests on Applications, %2 elsewhere"_qs.arg(applications).arg(elsewhere)));
        for (int i = 0; i < 4; ++i)
            QVERIFY(hasRecord(*index, u"com.example.app%1"_qs.arg(i), ApplicationPresenceStatus::installed));
        QCOMPARE(index->isComplete, !linked);
    }
};

QTEST_GUILESS_MAIN(TestUnansweringVolumes)
#include "tst_UnansweringVolumes.moc"
