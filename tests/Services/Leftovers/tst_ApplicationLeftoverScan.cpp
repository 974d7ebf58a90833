/*
 * Runs the whole leftover scan on a made-up home and applications folder, then checks its
 * candidates, its diagnostics and the history it leaves behind. The usual course is to scan while
 * an application is present so that its identity is learned, remove the bundle, and scan again to
 * have its data proposed. A candidate is then checked once more at clean time, when it must be
 * refused if the application is back or can no longer be ruled out. Containers and crash reports
 * can stand in for that first scan. State passes from one engine to the next through the history
 * file under the fixture's home.
 */
#include "Services/Engine/CleanerService.h"
#include "Services/Leftovers/ApplicationContainerMetadata.h"
#include "Services/Leftovers/ApplicationFixtures.h"
#include "Services/Leftovers/ApplicationIdentityHistoryStore.h"
#include "Services/Leftovers/ApplicationSpotlightService.h"
#include "Models/ApplicationPresence.h"
#include "Platform/TrashService.h"
#include "support/FixtureDir.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <atomic>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// One temporary tree for each test, with a way to build engines that look at it. Engines can be
// made repeatedly, and what they share is the files on disk and the search flag.
struct Fixture
{
    // Must stay the first member: the paths below are initialised from it, and members are
    // initialised in the order declared.
    FixtureDir dir;
    std::string home = dir.makeDir("home");
    std::string applications = dir.makeDir("Applications");
    // Whether the application search the engines made here report stops before it is done.
    std::shared_ptr<std::atomic<bool>> searchUnfinished = std::make_shared<std::atomic<bool>>(false);

    // `ownInventory`: the engine's own installed roots, registry and application search, as
    // the program builds it.
    std::unique_ptr<CleanerService> engine(bool ownInventory = false, std::shared_ptr<MountedVolumes> volumes = {}) const
    {
        CleanerService::Options options;
        // The history, caches, containers and Trash used by the tests all lie below this folder.
        options.homeDirectory = FileURL::fromPath(home);
        if (!ownInventory)
            options.installedApplicationRoots = std::vector<FileURL>{FileURL::fromPath(applications)};
        // Temporary folders, launch items and running applications are given as empty, so they add
        // nothing to what a test lays out.
        options.temporaryDirectoryURLs = std::vector<FileURL>{};
        options.launchItemRoots = std::vector<FileURL>{};
        options.presenceRunningApplicationsProvider = [] { return std::vector<RunningApplicationDescriptor>{}; };
        options.mountedVolumes = volumes;
        // The mount list is asked for at each call, not copied when the engine is built. A volume
        // mounted at "/x" adds the root "/x/Applications"; without a volume object there are no
        // such roots.
        options.mountedVolumeRootsProvider = [volumes] {
            std::vector<FileURL> roots;
            if (const auto listed = volumes ? volumes->mountedVolumes() : std::nullopt) {
                for (const MountedVolume &volume : *listed)
                    roots.push_back(FileURL::fromPath(volume.mountPoint + "/Applications"));
            }
            return roots;
        };
        // The lambda keeps `this`, so the fixture must outlive the engines it makes. Each test
        // declares its fixture first, which means it is destroyed last.
        options.trashRootsProvider = [this] { return std::vector<FileURL>{FileURL::fromPath(dir / "home/.local/share/Trash/files")}; };
        // Answers that no application is registered for any identifier, which leaves the installed
        // roots to decide presence.
        if (!ownInventory)
            options.installedApplicationURLProvider = [](const QString &) { return std::optional<FileURL>(); };
        if (!ownInventory) {
            // Holds a copy of the shared pointer and reads the flag on each search, so changing it
            // also reaches engines that already exist.
            options.spotlightProvider = [unfinished = searchUnfinished](const CancellationToken &, bool) {
                ApplicationSearchResult result;
                // The result lists no applications either way. The flag decides whether that means
                // none were found or that the search cannot say.
                result.isComplete = !*unfinished;
                return result;
            };
        }
        // The fixture creates neither path, so install history and receipts offer no evidence for
        // a cold start.
        options.coldStartInstallHistoryURL = FileURL::fromPath(dir / "none.plist");
        options.coldStartReceiptsRoot = FileURL::fromPath(dir / "none");
        // Points the Trash at the fixture's home as well, so a clean moves files within the
        // temporary tree.
        TrashEnvironment trash;
        trash.homeDirectory = home;
        trash.uid = ::getuid();
        options.trashService = std::make_shared<FreedesktopTrashService>(trash);
        return std::make_unique<CleanerService>(options);
    }

    // Writes the smallest bundle that counts as an application: a property list with an identifier
    // and a name. Calling it again after removal acts as a reinstall.
    void install() const
    {
        dir.writeFile("Applications/Gone.app/Contents/Info.plist",
                      ApplicationFixtures::xmlPlist({{u"CFBundleIdentifier"_s, u"com.example.gone"_s},
                                                     {u"CFBundleName"_s, u"Gone Studio"_s}})
                          .toStdString());
    }

    // Each call gets a new token and counter and throws progress events away, so scans differ only
    // by the engine and the files.
    ScanResult scan(CleanerService &engine) const
    {
        CancellationToken token;
        ScanCounter counter(CleanupProvider::applications, CleanupCategory::analysis, [](const CleanupEvent &) {});
        return engine.scanApplicationLeftovers(token, {}, counter);
    }

    std::string historyPath() const { return dir / "home/.local/state/Purlex/application-identity-history.json"; }
};

// Volumes listed by hand, identified as the mount table would identify them.
class ListedVolumes final : public MountedVolumes
{
public:
    // Tests fill this in directly. Since it is read at each call, a change takes effect on the
    // next scan.
    std::vector<MountedVolume> volumes;
    // An empty list is a definite answer, meaning that nothing is mounted. This differs from
    // nullopt, which the interface also allows but which is not returned here.
    std::optional<std::vector<MountedVolume>> mountedVolumes() const override { return volumes; }
};

// Compares messages by their key, so the check does not depend on translated wording.
bool hasMessage(const ScanResult &result, L10nKey key)
{
    return std::any_of(result.diagnostics.begin(), result.diagnostics.end(),
                       [&](const ScanDiagnostic &d) { return d.message == LocalizedMessage::key(key); });
}

} // namespace

class TestApplicationLeftoverScan : public QObject
{
    Q_OBJECT

private slots:
    void learnsWhilePresentThenProposesWhenGone();
    void applicationOutsideTheInstalledRootsIsPresent();
    void applicationOnAnUnpluggedVolumeKeepsItsData();
    void blindSpotProposesNothing();
    void eachBlindSpotStopsScanAndClean_data();
    void eachBlindSpotStopsScanAndClean();
    void unreadableHistoryProposesNothing();
    void coldStartAndSandboxContainers();
    void componentContainerJoinsItsProduct();
    void nothingToReport();
    void pruneAtTheCapKeepsWhatCandidatesNeed();
};

// Follows one application through its life: present, removed, and installed again. Its cache may
// be proposed only in the middle stage.
void TestApplicationLeftoverScan::learnsWhilePresentThenProposesWhenGone()
{
    Fixture fx;
    fx.install();
    fx.dir.writeSizedFile("home/Library/Caches/com.example.gone/cache.bin", 20000);
    fx.dir.writeSizedFile("home/Library/Caches/com.example.gone/photos.sqlite", 20000);
    // No bundle with this identifier ever exists, so the folder must be neither learned nor
    // proposed.
    fx.dir.writeSizedFile("home/Library/Caches/com.other.never/cache.bin", 20000);

    // The application is present, so nothing is proposed, but this scan writes the identity that
    // the later ones rely on.
    ScanResult result = fx.scan(*fx.engine());
    QVERIFY(result.candidates.empty());
    // A second store on the same home reads what the engine saved, so the check covers the file
    // and not the engine's memory.
    const auto history = ApplicationIdentityHistoryStore(FileURL::fromPath(fx.home)).load();
    QVERIFY(history.count(u"bundle:com.example.gone"_s));
    QCOMPARE(history.at(u"bundle:com.example.gone"_s).owners, std::set<QString>{u"com.example.gone"_s});
    QVERIFY(!history.count(u"bundle:com.other.never"_s)); // never seen present: nothing learned

    // The application is removed: its cache is proposed, except what the user owns.
    QVERIFY(QDir(QString::fromStdString(fx.dir / "Applications/Gone.app")).removeRecursively());
    auto engine = fx.engine();
    result = fx.scan(*engine);
    // The database file inside makes the whole folder protected content: nothing to propose.
    QVERIFY(result.candidates.empty());
    // Leaving protected content alone is a finished decision and not a gap in what the scan could
    // see, so the result still counts as complete.
    QVERIFY(!result.isPartial);
    // With the database gone, the same engine must propose the folder, which shows that this one
    // file was holding it back.
    QVERIFY(QFile::remove(QString::fromStdString(fx.dir / "home/Library/Caches/com.example.gone/photos.sqlite")));
    result = fx.scan(*engine);
    QCOMPARE(result.candidates.size(), std::size_t(1));
    const CleanupCandidate &candidate = result.candidates.front();
    QCOMPARE(candidate.provider, CleanupProvider::applications);
    QCOMPARE(candidate.applicationResidueEvidence->evidenceSummary, u"1 paths"_s);
    QCOMPARE(candidate.applicationResidueEvidence->confidence, ApplicationOwnershipConfidence::medium);
    // The bundle no longer exists, so this name can only come from the history, where the first
    // scan stored the bundle name next to the identifier.
    QCOMPARE(candidate.displayName, u"Gone Studio"_s);
    QCOMPARE(candidate.targets.front().url, FileURL::fromPath(fx.dir / "home/Library/Caches/com.example.gone"));
    QVERIFY(!result.isPartial);

    // Clean time: still a leftover; reinstalled, it is not.
    CancellationToken token;
    // Nullopt means there is no objection to cleaning. A value holds the reason for refusing.
    QCOMPARE(engine->applicationResidueRecheckFailure(candidate, token), std::nullopt);
    fx.install();
    QVERIFY(engine->applicationResidueRecheckFailure(candidate, token).has_value());
}

// Applications can live anywhere: one moved from ~/Applications to ~/Downloads is still
// present, at scan and at clean time; deleted, its data is proposed.
void TestApplicationLeftoverScan::applicationOutsideTheInstalledRootsIsPresent()
{
    Fixture fx;
    const std::string info = ApplicationFixtures::xmlPlist({{u"CFBundleIdentifier"_s, u"com.example.gone"_s}}).toStdString();
    fx.dir.writeFile("home/Applications/Gone.app/Contents/Info.plist", info);
    fx.dir.writeSizedFile("home/Library/Caches/com.example.gone/cache.bin", 20000);
    // Uses the engine's own roots, registry and search, as the fixture's fixed applications folder
    // would not notice a bundle below the home.
    auto engine = fx.engine(true);
    QVERIFY(fx.scan(*engine).candidates.empty());
    // The learned entry is what makes the next steps count: without it the cache would have no
    // known owner, and an empty result would prove nothing.
    QVERIFY(ApplicationIdentityHistoryStore(FileURL::fromPath(fx.home)).load().count(u"bundle:com.example.gone"_s));

    fx.dir.makeDir("home/Downloads");
    QVERIFY(QDir().rename(QString::fromStdString(fx.dir / "home/Applications/Gone.app"),
                          QString::fromStdString(fx.dir / "home/Downloads/Gone.app")));
    ScanResult result = fx.scan(*engine);
    QVERIFY(result.candidates.empty());
    // Finding the application in another place is a full answer, so the scan must not be marked
    // partial.
    QVERIFY(!result.isPartial);

    QVERIFY(QDir(QString::fromStdString(fx.dir / "home/Downloads/Gone.app")).removeRecursively());
    result = fx.scan(*engine);
    QCOMPARE(result.candidates.size(), std::size_t(1));
    CancellationToken token;
    QCOMPARE(engine->applicationResidueRecheckFailure(result.candidates.front(), token), std::nullopt);
    // Putting the bundle back outside the usual folders is enough for refusal, so the check at
    // clean time searches as widely as the scan does.
    fx.dir.writeFile("home/Downloads/Gone.app/Contents/Info.plist", info);
    QVERIFY(engine->applicationResidueRecheckFailure(result.candidates.front(), token).has_value());
}

// Learned on a disk that is now unplugged: the application may well still be there.
void TestApplicationLeftoverScan::applicationOnAnUnpluggedVolumeKeepsItsData()
{
    // The volume is an ordinary folder of the fixture that is merely listed as a mount point.
    // Unplugging it means leaving it off the list.
    Fixture fx;
    const std::string volume = fx.dir.makeDir("Disk");
    fx.dir.writeFile("Disk/Applications/Gone.app/Contents/Info.plist",
                     ApplicationFixtures::xmlPlist({{u"CFBundleIdentifier"_s, u"com.example.gone"_s}}).toStdString());
    fx.dir.writeSizedFile("home/Library/Caches/com.example.gone/cache.bin", 20000);
    auto plugged = std::make_shared<ListedVolumes>();
    plugged->volumes = {{volume, "/dev/disk-of-the-test", "testfs", 0, 0, "/", ""}};
    // The bundle is found through the root built from the mount point, since the fixture's own
    // applications folder is empty.
    QVERIFY(fx.scan(*fx.engine(false, plugged)).candidates.empty());
    const auto history = ApplicationIdentityHistoryStore(FileURL::fromPath(fx.home)).load();
    // The entry must name the volume it was learned on. Otherwise a later scan could not tell an
    // unplugged disk from a deleted application.
    QVERIFY(!history.at(u"bundle:com.example.gone"_s).volumeUUIDs.empty());

    // A new object with an empty list takes the disk away while the bundle stays where it was. The
    // cache is held back because the volume named in the entry is not mounted.
    const ScanResult unplugged = fx.scan(*fx.engine(false, std::make_shared<ListedVolumes>()));
    QVERIFY(unplugged.candidates.empty());
    // A missing disk only withholds this application's data and does not make the scan as a whole
    // partial.
    QVERIFY(!unplugged.isPartial);

    // Plugged in again without the application: its data is proposed.
    QVERIFY(QDir(QString::fromStdString(volume + "/Applications/Gone.app")).removeRecursively());
    // Reuses the first volume object, so the disk is identified as before and the entry's volume
    // counts as mounted again.
    QCOMPARE(fx.scan(*fx.engine(false, plugged)).candidates.size(), std::size_t(1));
}

// One installed bundle that cannot be read might be the very application that seems to be gone, so
// it stops all proposals and leaves the history as it was.
void TestApplicationLeftoverScan::blindSpotProposesNothing()
{
    Fixture fx;
    // Planted so that the cache below has a known owner with no bundle. Without the unreadable
    // bundle it would be a candidate.
    fx.dir.writeFile("home/.local/state/Purlex/application-identity-history.json",
                     R"({"schemaVersion":2,"entries":{"bundle:com.example.gone":{"owners":["com.example.gone"],"lastSeenAt":1}}})");
    fx.dir.writeSizedFile("home/Library/Caches/com.example.gone/cache.bin", 20000);
    // The text is not a property list, so the bundle is there but its identity cannot be read.
    fx.dir.writeFile("Applications/Tool.app/Contents/Info.plist", "garbage");
    // Taken before the scan, for comparing the file byte for byte afterwards.
    const QByteArray before = [&] {
        QFile file(QString::fromStdString(fx.historyPath()));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    const ScanResult result = fx.scan(*fx.engine());
    QVERIFY(result.candidates.empty());
    QVERIFY(result.isPartial);
    // The single diagnostic names the unreadable bundle. A message that no leftovers were found
    // must not come with it, as the scan cannot know that.
    QCOMPARE(result.diagnostics.size(), std::size_t(1));
    QCOMPARE(result.diagnostics.front().message,
             LocalizedMessage::unreadableDirectory(QString::fromStdString(fx.dir / "Applications/Tool.app")));
    QFile after(QString::fromStdString(fx.historyPath()));
    QVERIFY(after.open(QIODevice::ReadOnly));
    QCOMPARE(after.readAll(), before);
}

// The rows cover three sources of the inventory: the installed roots, the Trash and the
// application search.
void TestApplicationLeftoverScan::eachBlindSpotStopsScanAndClean_data()
{
    QTest::addColumn<QString>("blindSpot");
    QTest::newRow("an installed application it cannot read") << u"installed"_s;
    QTest::newRow("an application in the Trash it cannot read") << u"trash"_s;
    QTest::newRow("a search that did not finish") << u"search"_s;
}

// An inventory that cannot see everything cannot tell that an application is gone: the scan
// proposes nothing, and a candidate found before is refused at clean time.
void TestApplicationLeftoverScan::eachBlindSpotStopsScanAndClean()
{
    QFETCH(QString, blindSpot);
    Fixture fx;
    // First obtains a real candidate in the usual way. It is copied out so that it can be put to
    // later engines under other conditions.
    fx.install();
    fx.dir.writeSizedFile("home/Library/Caches/com.example.gone/cache.bin", 20000);
    QVERIFY(fx.scan(*fx.engine()).candidates.empty());
    QVERIFY(QDir(QString::fromStdString(fx.dir / "Applications/Gone.app")).removeRecursively());
    const ScanResult seen = fx.scan(*fx.engine());
    QCOMPARE(seen.candidates.size(), std::size_t(1));
    const CleanupCandidate candidate = seen.candidates.front();

    std::string blind; // an application bundle that cannot be read
    if (blindSpot == u"installed"_s)
        blind = "Applications/Tool.app";
    else if (blindSpot == u"trash"_s)
        blind = "home/.local/share/Trash/files/Tool.app";
    else
        *fx.searchUnfinished = true;
    // The same unreadable property list serves both bundle rows, and only the place differs.
    if (!blind.empty())
        fx.dir.writeFile(blind + "/Contents/Info.plist", "garbage");
    auto engine = fx.engine();
    CancellationToken token;
    // Asked before this engine has scanned anything, so the refusal comes from the recheck's own
    // look at the inventory and not from an earlier result.
    QVERIFY(engine->applicationResidueRecheckFailure(candidate, token).has_value());
    const ScanResult result = fx.scan(*engine);
    QVERIFY(result.candidates.empty());
    QVERIFY(result.isPartial);

    // The blind spot alone stopped them.
    if (!blind.empty())
        QVERIFY(QDir(QString::fromStdString(fx.dir / blind)).removeRecursively());
    *fx.searchUnfinished = false;
    // With the blind spot lifted, the old candidate passes and a new scan finds it again, so
    // nothing else had caused the refusal.
    engine = fx.engine();
    QCOMPARE(engine->applicationResidueRecheckFailure(candidate, token), std::nullopt);
    QCOMPARE(fx.scan(*engine).candidates.size(), std::size_t(1));
}

// The store refuses schema version 3. The scan must turn that into a partial result with a
// message, and must not go on as if the history were empty.
void TestApplicationLeftoverScan::unreadableHistoryProposesNothing()
{
    Fixture fx;
    fx.dir.writeFile("home/.local/state/Purlex/application-identity-history.json", R"({"schemaVersion":3,"entries":{}})");
    const ScanResult result = fx.scan(*fx.engine());
    QVERIFY(result.candidates.empty());
    QVERIFY(result.isPartial);
    QVERIFY(hasMessage(result, L10nKey::applicationHistoryUnavailable));
}

// Two kinds of leftovers can be found in the first scan with no history at all: a folder named by
// a crash report, and a sandbox container whose metadata states its owner.
void TestApplicationLeftoverScan::coldStartAndSandboxContainers()
{
    Fixture fx;
    // Never seen installed, but a crash report names it and its folder is a browser profile.
    fx.dir.writeFile("home/Library/Application Support/CrashReporter/Foo Browser_0123ABCD-0123-4567-89AB-0123456789AB.plist", "x");
    // Folders of these names next to each other give the directory the look of a browser profile,
    // which is the second piece of evidence.
    for (const char *entry : {"Cache", "GPUCache", "Local Storage"})
        fx.dir.writeSizedFile(std::string("home/Library/Application Support/Foo Browser/") + entry + "/data", 8192);
    // A sandbox container whose metadata names its owner.
    fx.dir.writeFile("home/Library/Containers/com.example.sandboxed/" + std::string(ApplicationContainerMetadata::kMetadataFileName),
                     ApplicationFixtures::xmlPlist({{u"MCMMetadataIdentifier"_s, u"com.example.sandboxed"_s}}).toStdString());
    fx.dir.writeSizedFile("home/Library/Containers/com.example.sandboxed/Data/Library/Caches/blob", 8192);

    const ScanResult result = fx.scan(*fx.engine());
    // Returns a pointer into the scan result, or null if no candidate has that name. It stays
    // valid because `result` is const and lives to the end of the test.
    const auto find = [&](const QString &name) -> const CleanupCandidate * {
        for (const CleanupCandidate &candidate : result.candidates) {
            if (candidate.displayName == name)
                return &candidate;
        }
        return nullptr;
    };
    const CleanupCandidate *coldStart = find(u"Foo Browser"_s);
    QVERIFY(coldStart);
    QVERIFY(coldStart->applicationResidueEvidence->isColdStart);
    QCOMPARE(coldStart->applicationResidueEvidence->disposition, ApplicationDataDisposition::regenerable);
    // The crash report serves as evidence only. The folder it lies in must not be proposed itself.
    QVERIFY(std::none_of(result.candidates.begin(), result.candidates.end(), [](const CleanupCandidate &c) {
        return c.displayName.contains(u"CrashReporter"_s, Qt::CaseInsensitive);
    }));

    // Looks through the targets of all candidates, so the test does not fix the name or grouping
    // under which the container appears.
    bool containerProposed = false;
    for (const CleanupCandidate &candidate : result.candidates) {
        for (const CleanupTarget &target : candidate.targets)
            containerProposed = containerProposed || target.url.path().find("com.example.sandboxed") != std::string::npos;
    }
    QVERIFY(containerProposed);
    const auto history = ApplicationIdentityHistoryStore(FileURL::fromPath(fx.home)).load();
    // The stored path marks the entry as seeded from a container. The merge rule relies on it to
    // let an entry from a present application take its place.
    QVERIFY(history.at(u"bundle:com.example.sandboxed"_s).containerMetadataPath.has_value());
}

// An application and its widget each have a container, yet the user should see one product. One
// candidate must cover both.
void TestApplicationLeftoverScan::componentContainerJoinsItsProduct()
{
    Fixture fx;
    // The two containers share a team identifier and an application group, and the widget's
    // identifier extends that of the application.
    const auto container = [&](const std::string &identifier) {
        const std::string metadata = "<plist version=\"1.0\"><dict><key>MCMMetadataIdentifier</key><string>" + identifier
            + "</string><key>MCMMetadataInfo</key><dict><key>SandboxProfileDataValidationInfo</key><dict><key>Entitlements</key><dict>"
              "<key>com.apple.developer.team-identifier</key><string>ABCDE12345</string>"
              "<key>com.apple.application-identifier</key><string>ABCDE12345." + identifier + "</string>"
              "<key>com.apple.security.application-groups</key><array><string>group.com.example.app</string></array>"
              "</dict></dict></dict></dict></plist>";
        fx.dir.writeFile("home/Library/Containers/" + identifier + "/" + ApplicationContainerMetadata::kMetadataFileName, metadata);
        fx.dir.writeSizedFile("home/Library/Containers/" + identifier + "/Data/Library/Caches/blob", 8192);
    };
    container("com.example.app");
    container("com.example.app.widget");
    const ScanResult result = fx.scan(*fx.engine());
    QCOMPARE(result.candidates.size(), std::size_t(1));
    std::set<std::string> containers;
    // Takes the folder name just below Containers. If the home has n components, then index n is
    // Library, n + 1 is Containers and n + 2 is the identifier.
    for (const CleanupTarget &target : result.candidates.front().targets)
        containers.insert(FileURL::fromPath(target.url.path()).pathComponents().at(
            FileURL::fromPath(fx.home).pathComponents().size() + 2));
    QCOMPARE(containers, (std::set<std::string>{"com.example.app", "com.example.app.widget"}));
}

// On an empty home the scan still says something: a single note that is not a warning, with the
// result counted as complete.
void TestApplicationLeftoverScan::nothingToReport()
{
    Fixture fx;
    const ScanResult result = fx.scan(*fx.engine());
    QCOMPARE(result.diagnostics.size(), std::size_t(1));
    QVERIFY(!result.diagnostics.front().isWarning);
    QVERIFY(hasMessage(result, L10nKey::scanNoAppRemnants));
    QVERIFY(!result.isPartial);
}

// When a full history has to shrink, going by date alone would drop the very entry a current
// candidate rests on. That entry must stay, and the next oldest goes instead.
void TestApplicationLeftoverScan::pruneAtTheCapKeepsWhatCandidatesNeed()
{
    Fixture fx;
    // A full history whose oldest entry is the one the removed application's cache stands on.
    QJsonObject entries;
    // The date 1 makes this the oldest entry by far, so it would be the first to go.
    entries[u"bundle:com.example.gone"_s] = QJsonObject{{u"owners"_s, QJsonArray{u"com.example.gone"_s}}, {u"lastSeenAt"_s, 1}};
    // Counting from 1 gives one filler fewer than the limit, which together with the entry above
    // fills the history exactly. The fillers are dated from 101 upwards, so app1 is the oldest of
    // them.
    for (int i = 1; i < ApplicationIdentityHistoryStore::kDefaultLimit; ++i) {
        const QString owner = u"org.filler.app%1"_s.arg(i);
        entries[u"bundle:"_s + owner] = QJsonObject{{u"owners"_s, QJsonArray{owner}}, {u"lastSeenAt"_s, 100 + i}};
    }
    fx.dir.writeFile("home/.local/state/Purlex/application-identity-history.json",
                     QJsonDocument(QJsonObject{{u"schemaVersion"_s, 2}, {u"entries"_s, entries}}).toJson().toStdString());
    fx.dir.writeSizedFile("home/Library/Caches/com.example.gone/cache.bin", 20000);
    // An installed application with data: this scan learns it, so the history goes over the cap.
    fx.dir.writeFile("Applications/Kept.app/Contents/Info.plist",
                     ApplicationFixtures::xmlPlist({{u"CFBundleIdentifier"_s, u"com.example.kept"_s}}).toStdString());
    // Learning this application brings the history to one entry over the limit, which forces
    // exactly one removal.
    fx.dir.writeSizedFile("home/Library/Caches/com.example.kept/cache.bin", 20000);

    auto engine = fx.engine();
    const ScanResult result = fx.scan(*engine);
    QCOMPARE(result.candidates.size(), std::size_t(1));
    const auto history = ApplicationIdentityHistoryStore(FileURL::fromPath(fx.home)).load();
    // The size is back at the limit. Both the entry behind the candidate and the newly learned one
    // are among those kept.
    QCOMPARE(history.size(), std::size_t(ApplicationIdentityHistoryStore::kDefaultLimit));
    QVERIFY(history.count(u"bundle:com.example.gone"_s));
    QVERIFY(history.count(u"bundle:com.example.kept"_s));
    QVERIFY(!history.count(u"bundle:org.filler.app1"_s)); // the oldest of the rest went instead

    // The plan needs a selected candidate, and the scan result is const, so a copy is marked.
    CleanupCandidate candidate = result.candidates.front();
    candidate.isSelected = true;
    CancellationToken token;
    // Cleaning comes after the pruning and uses the same engine, so it shows that the candidate
    // can still be carried out with the history as it now stands.
    const CleanupSummary summary = engine->execute(CleanupPlan{{candidate}, {candidate}, 0}, token, {});
    QCOMPARE(summary.results.size(), std::size_t(1));
    QCOMPARE(summary.results.front().outcome, CandidateOutcome::movedToTrash);
    QVERIFY(!QFile::exists(QString::fromStdString(fx.dir / "home/Library/Caches/com.example.gone")));
    // The folder moves whole and keeps its name in the Trash, so its content can still be found
    // there.
    QVERIFY(QFile::exists(QString::fromStdString(fx.dir / "home/.local/share/Trash/files/com.example.gone/cache.bin")));
    QVERIFY(QFile::exists(QString::fromStdString(fx.dir / "home/Library/Caches/com.example.kept/cache.bin")));
}

QTEST_GUILESS_MAIN(TestApplicationLeftoverScan)
#include "tst_ApplicationLeftoverScan.moc"
