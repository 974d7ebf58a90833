// Volumes that may not answer: the application search, the inventory and the Trash choice never
// wait on them, count them as not read, and still find what lies elsewhere. A FUSE mount that
// stops answering shows the fault; a local folder the mount table calls a network share shows
// that what the child processes read comes back whole.
#include "Platform/IsolatedProbe.h"
#include "Platform/MetadataQuery.h"
#include "Platform/MountedVolumes.h"
#include "Platform/TrashService.h"
#include "Services/Leftovers/ApplicationPresenceService.h"
#include "Services/Leftovers/ApplicationSpotlightService.h"
#include "Services/Leftovers/ApplicationVolumeInventory.h"
#include "Services/Leftovers/ApplicationFixtures.h"
#include "support/FixtureDir.h"
#include "support/HungMount.h"
#include "support/ProcessEnd.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

#include <algorithm>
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

    // Nothing on a hung volume goes to a Trash, and asking costs no wait.
    void trashChoiceDoesNotWait_data()
    {
        QTest::addColumn<HungMount::Answers>("answers");
        QTest::newRow("silent") << HungMount::Answers::None;
        QTest::newRow("without listings") << HungMount::Answers::AllButListings;
    }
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
    // scan ends with the search's warning and the cache proposed, and the process ends.
    void harnessScanEndsAndExits_data()
    {
        QTest::addColumn<HungMount::Answers>("answers");
        QTest::newRow("silent share") << HungMount::Answers::None;
        QTest::newRow("share without listings") << HungMount::Answers::AllButListings;
    }
    void harnessScanEndsAndExits()
    {
        QFETCH(HungMount::Answers, answers);
        FixtureDir dir;
        const std::string home = dir.makeDir("home");
        dir.writeSizedFile("home/.npm/_cacache/content-v2/blob", 4 * 1024 * 1024);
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
        QVERIFY2(warned, lines.last().constData());
    }
};

QTEST_GUILESS_MAIN(TestUnansweringVolumes)
#include "tst_UnansweringVolumes.moc"
