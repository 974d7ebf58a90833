#include "Services/Leftovers/ApplicationPresenceService.h"
#include "Services/Leftovers/ApplicationFixtures.h"
#include "support/FixtureDir.h"
#include "support/UnlistableFileManager.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTest>

#include <atomic>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace ApplicationFixtures;
using Scope = ApplicationPresenceCoverageIssue::Scope;
using Status = ApplicationPresenceStatus;
using Entries = std::vector<std::pair<QString, QString>>;

namespace {

// Gives every path the same volume and lists no mounts, so results do not depend on the machine
// running the tests. A snapshot is another object of this class, which keeps the fixed answers
// when the service works from a snapshot.
class FixedVolumes final : public MountedVolumes
{
public:
    // An optional that holds an empty list, which a caller can tell apart from nullopt.
    std::optional<std::vector<MountedVolume>> mountedVolumes() const override { return std::vector<MountedVolume>{}; }
    std::optional<QString> volumeUUID(const std::string &) const override { return u"UUID-TEST"_s; }
    std::shared_ptr<MountedVolumes> snapshot() const override { return std::make_shared<FixedVolumes>(); }
};

// A mount table given as text, counting how often it is read.
class CountedVolumes final : public MountedVolumes
{
public:
    explicit CountedVolumes(QByteArray table) : m_table(std::move(table)) {}
    std::optional<std::vector<MountedVolume>> mountedVolumes() const override
    {
        ++reads;
        return parseMountInfo(m_table);
    }
    // Mutable because the counted method is const, and atomic so the count stays right if it is
    // called from more than one thread.
    mutable std::atomic<int> reads{0};

private:
    QByteArray m_table;
};

// The real file layer, recording every folder opened.
class RecordingFileManager final : public FileManager
{
public:
    int openDirectory(int parentFd, const char *name, int &fd) override
    {
        // Recorded before the call is passed on, so an attempt that fails shows up as well.
        opened.push_back(name);
        return m_real->openDirectory(parentFd, name, fd);
    }
    int readDirectory(int fd, DirectoryListing &listing) override { return m_real->readDirectory(fd, listing); }
    int statAt(int dirFd, const char *name, ItemStatus &status) override { return m_real->statAt(dirFd, name, status); }
    void closeDirectory(int fd) override { m_real->closeDirectory(fd); }
    std::vector<std::string> opened;

private:
    std::shared_ptr<FileManager> m_real = FileManager::defaultManager();
};

// The real file layer, where every "/Loop" folder shows its parent again, as a bind mount of
// a folder into itself does.
class LoopingFileManager final : public FileManager
{
public:
    // Only opening is redirected. "/x/Applications/Loop/Loop" loses both "/Loop" parts and opens
    // "/x/Applications", whose listing names Loop again. A walk that does not recognise a folder
    // it has already visited would therefore go ever deeper. The 5 is the length of "/Loop".
    int openDirectory(int parentFd, const char *name, int &fd) override
    {
        std::string path(name);
        for (std::size_t at; (at = path.find("/Loop")) != std::string::npos;)
            path.erase(at, 5);
        ++opened;
        return m_real->openDirectory(parentFd, path.c_str(), fd);
    }
    int readDirectory(int fd, DirectoryListing &listing) override { return m_real->readDirectory(fd, listing); }
    int statAt(int dirFd, const char *name, ItemStatus &status) override { return m_real->statAt(dirFd, name, status); }
    void closeDirectory(int fd) override { m_real->closeDirectory(fd); }
    int opened = 0;

private:
    std::shared_ptr<FileManager> m_real = FileManager::defaultManager();
};

QString text(const std::string &path)
{
    return QString::fromStdString(path);
}

// A folder tree together with the answers the service will get from its surroundings. The
// directory must stay the first member, because the paths after it are initialised from it in
// order of declaration. The Trash and launch agent folders are only named here, not created, so by
// default both are missing on disk.
struct Fixture
{
    FixtureDir dir;
    std::string home = dir.makeDir("home");
    std::string applications = dir.makeDir("Applications");
    std::string volumeApplications = dir.makeDir("Volume/Applications");
    std::string trash = dir / "home/.local/share/Trash/files";
    std::string launchAgents = dir / "home/Library/LaunchAgents";
    std::vector<RunningApplicationDescriptor> running;
    ApplicationSearchResult search;
    std::function<void()> onSearch;
    // Answers the lookup from a bundle identifier to a place on disk. Keys are matched exactly,
    // case included.
    std::map<QString, FileURL> registry;
    // Null unless a test sets one. It is copied into the options, so it has to be set before
    // service() is called.
    std::shared_ptr<FileManager> fileManager;

    // A bundle at `relative` with an information dictionary (binary when asked).
    std::string bundle(const std::string &relative, const Entries &info, bool binary = false) const
    {
        const QByteArray plist = binary ? binaryPlist(info) : xmlPlist(info);
        dir.writeFile(relative + "/Contents/Info.plist", plist.toStdString());
        return dir / relative;
    }

    // The providers capture this fixture, so it must outlive the service. They read running,
    // registry, search and the hook at the time of the call, and a test may change those between
    // builds. The home and launch item paths and the file layer are taken once, when the service
    // is made.
    ApplicationPresenceService service() const
    {
        ApplicationPresenceService::Options options;
        options.homeDirectory = FileURL::fromPath(home);
        options.fileManager = fileManager;
        options.installedApplicationRoots = {FileURL::fromPath(applications)};
        options.launchItemRoots = std::vector<FileURL>{FileURL::fromPath(launchAgents)};
        options.runningApplicationsProvider = [this] { return running; };
        options.installedApplicationURLProvider = [this](const QString &identifier) -> std::optional<FileURL> {
            const auto found = registry.find(identifier);
            return found == registry.end() ? std::nullopt : std::optional<FileURL>(found->second);
        };
        // A fixed time, so tests can expect exactly 1000 as the date a bundle was seen.
        options.clock = [] { return 1000.0; };
        options.spotlightProvider = [this](const CancellationToken &, bool) {
            // The hook runs before the result is handed back. A test can cancel in the middle of a
            // search this way and still have its hits returned.
            if (onSearch)
                onSearch();
            return search;
        };
        options.mountedVolumeRootsProvider = [this] { return std::vector<FileURL>{FileURL::fromPath(volumeApplications)}; };
        options.trashRootsProvider = [this] { return std::vector<FileURL>{FileURL::fromPath(trash)}; };
        options.mountedVolumes = std::make_shared<FixedVolumes>();
        return ApplicationPresenceService(options);
    }
};

// Compares the identifier exactly, so callers pass it in lower case, the form records are kept
// under. The pointer leads into index.records: it is null when nothing matches and must not be
// used after the index is changed or assigned anew.
const ApplicationPresenceRecord *recordOf(const ApplicationPresenceIndex &index, const QString &root)
{
    for (const ApplicationPresenceRecord &record : index.records) {
        if (record.id() == root)
            return &record;
    }
    return nullptr;
}

// Needs both scope and detail to match, unlike hasCoverageIssue on the index, which asks about the
// scope alone.
bool hasIssue(const ApplicationPresenceIndex &index, Scope scope, const QString &detail)
{
    return std::find(index.coverageIssues.begin(), index.coverageIssues.end(), ApplicationPresenceCoverageIssue{scope, detail})
        != index.coverageIssues.end();
}

} // namespace

class TestApplicationPresenceService : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void installedPassReadsWholeIdentity();
    void walkSkipsLinksAndComponentBundles();
    void blindSpotsMakeIndexIncomplete();
    void bindMountLoopIsWalkedOnce();
    void runningPass();
    void spotlightPass();
    void searchHitsThatAreNotPlainBundles_data();
    void searchHitsThatAreNotPlainBundles();
    void oneMountTableAndOneFreshSearchPerRun();
    void launchItemPass();
    void trashPass();
    void trashOverLimitIsBlindSpot();
    void unreachableTrashRecordsNothing();
    void unnamedVolumeIsNeverTakenAsAbsent();
    void cancellationDuringSpotlightMarksIncomplete();
    void registeredOwners();
    void unreadableSignatureIsReported();
    void displayNameOwners();
    void displayNameOwnersStopOnCancel();
    void containingBundle_data();
    void containingBundle();
    void pathPredicates();
};

// QTest runs this slot first and skips all the others if it fails, so an unsuitable temporary path
// is reported once here.
void TestApplicationPresenceService::initTestCase()
{
    FixtureDir probe;
    QVERIFY(isNeutralFixturePath(probe.path()));
}

void TestApplicationPresenceService::installedPassReadsWholeIdentity()
{
    Fixture fx;
    // The identifier is in mixed case and is expected back in lower case. "Alpha" and "alpha "
    // differ only in case and a trailing space, so they count as one display name, while "A" is
    // both the file name and the executable.
    const std::string a = fx.bundle("Applications/A.app", {{u"CFBundleIdentifier"_s, u"Com.Example.A"_s},
                                                           {u"CFBundleDisplayName"_s, u"Alpha"_s},
                                                           {u"CFBundleName"_s, u"alpha "_s},
                                                           {u"CFBundleExecutable"_s, u"A"_s}});
    // Localised names are read as well, one table in UTF-16 and one in UTF-8, and both have to
    // appear among the display names.
    fx.dir.writeFile("Applications/A.app/Contents/Resources/zh-Hans.lproj/InfoPlist.strings",
                     stringsTableUtf16({{u"CFBundleDisplayName"_s, u"甲"_s}}).toStdString());
    fx.dir.writeFile("Applications/A.app/Contents/Resources/fr.lproj/InfoPlist.strings",
                     stringsTableUtf8({{u"CFBundleName"_s, u"Alpha FR"_s}}).toStdString());
    // This folder marks the bundle as signed. B.app below has neither the folder nor an
    // executable, and still no coverage issue is expected for it.
    fx.dir.makeDir("Applications/A.app/Contents/_CodeSignature");
    // The executable carries the signing facts checked later: the team, the application identifier
    // and the shared group.
    fx.dir.writeFile("Applications/A.app/Contents/MacOS/A",
                     thinMachO(signature("com.example.a", QByteArray("ABCDE12345"),
                                         entitlementsXml(u"ABCDE12345.com.example.a"_s, {u"group.com.example.shared"_s})))
                         .toStdString());
    fx.bundle("Applications/A.app/Contents/Library/LoginItems/Helper.app", {{u"CFBundleIdentifier"_s, u"com.example.a.helper"_s}});
    // Components are found at several depths: a login item, a framework version, and an XPC
    // service inside that framework. Their identifiers all join the identity of the outer
    // application.
    fx.dir.writeFile("Applications/A.app/Contents/Frameworks/Kit.framework/Versions/A/Resources/Info.plist",
                     xmlPlist({{u"CFBundleIdentifier"_s, u"com.example.kit"_s}}).toStdString());
    fx.bundle("Applications/A.app/Contents/Frameworks/Kit.framework/Versions/A/XPCServices/Fetch.xpc",
              {{u"CFBundleIdentifier"_s, u"com.example.kit.fetch"_s}});
    fx.dir.makeSymlink("Applications/A.app/Contents/Frameworks/Kit.framework/Versions/Current", "A");
    // Resources is not searched for components, so this identifier must be missing from the
    // expected set.
    fx.bundle("Applications/A.app/Contents/Resources/Ignored.app", {{u"CFBundleIdentifier"_s, u"com.example.ignored"_s}});
    fx.bundle("Applications/Utilities/B.app", {{u"CFBundleIdentifier"_s, u"com.example.b"_s}}, true);

    const ApplicationPresenceIndex index = fx.service().buildIndex(CancellationToken());
    QVERIFY(index.isComplete);
    // The message names the first issue when the check fails. The inner test is needed because
    // calling front() on an empty list is undefined.
    QVERIFY2(index.coverageIssues.empty(), qPrintable(index.coverageIssues.empty() ? QString() : index.coverageIssues.front().detail));
    const ApplicationPresenceRecord *record = recordOf(index, u"com.example.a"_s);
    QVERIFY(record);
    QCOMPARE(record->status, Status::installed);
    QCOMPARE(record->identity.bundleIdentifiers,
             (std::set<QString>{u"com.example.a"_s, u"com.example.a.helper"_s, u"com.example.kit"_s, u"com.example.kit.fetch"_s}));
    // The team and application identifiers are compared in lower case, whereas the display names
    // below keep their own spelling.
    QCOMPARE(record->identity.teamIdentifier, std::optional<QString>(u"abcde12345"_s));
    QCOMPARE(record->identity.applicationIdentifiers, std::set<QString>{u"abcde12345.com.example.a"_s});
    QCOMPARE(record->identity.applicationGroups, std::set<QString>{u"group.com.example.shared"_s});
    QCOMPARE(record->identity.displayNames, (std::set<QString>{u"Alpha"_s, u"A"_s, u"甲"_s, u"Alpha FR"_s}));
    QCOMPARE(record->paths.size(), std::size_t(1));
    QCOMPARE(record->paths.front().kind, ApplicationLocationKind::standardInstall);
    QCOMPARE(record->paths.front().volumeUUID, std::optional<QString>(u"UUID-TEST"_s));
    QCOMPARE(record->paths.front().firstSeenAt, 1000.0);
    QVERIFY(recordOf(index, u"com.example.b"_s)); // binary dictionary, inside a plain folder
    // The group read from the signature protects its script folder. This follows one value all the
    // way from the entitlements to a lookup on the index.
    QVERIFY(index.hasProtectedNamespace({u"script:group.com.example.shared"_s}));
}

void TestApplicationPresenceService::walkSkipsLinksAndComponentBundles()
{
    Fixture fx;
    fx.bundle("Volume/Applications/Real.app", {{u"CFBundleIdentifier"_s, u"com.example.real"_s}});
    // The link points at a bundle that the volume root also holds. If the walk followed links,
    // Real.app would turn up as a standard install too; it must be found only through its volume.
    fx.dir.makeSymlink("Applications/Link.app", fx.dir / "Volume/Applications/Real.app");
    // Frameworks and plain bundles are components, not folders of applications, so the walk does
    // not go into them even when something inside ends in .app.
    fx.bundle("Applications/Foo.framework/Inner.app", {{u"CFBundleIdentifier"_s, u"com.example.inner"_s}});
    fx.bundle("Applications/Foo.bundle/Inner2.app", {{u"CFBundleIdentifier"_s, u"com.example.inner2"_s}});

    CancellationToken token;
    ApplicationPresenceIndex scratch;
    // Calls the walk on its own with a scratch index, to show that the install root alone yields
    // nothing. The full build afterwards finds a single record through the volume.
    const std::vector<FileURL> found =
        fx.service().applicationBundleURLs(FileURL::fromPath(fx.applications), token, scratch, {}, false);
    QVERIFY(found.empty());
    const ApplicationPresenceIndex index = fx.service().buildIndex(token);
    QCOMPARE(index.records.size(), std::size_t(1));
    QCOMPARE(index.records.front().paths.front().kind, ApplicationLocationKind::mountedVolume);
}

void TestApplicationPresenceService::blindSpotsMakeIndexIncomplete()
{
    Fixture fx;
    // A bundle without an identifier cannot be matched to any data, so its owner is unknown. The
    // index has to admit that by becoming incomplete and naming the path.
    const std::string tool = fx.bundle("Applications/Tool.app", {{u"CFBundleName"_s, u"Tool"_s}});
    ApplicationPresenceIndex index = fx.service().buildIndex(CancellationToken());
    QVERIFY(!index.isComplete);
    QVERIFY(hasIssue(index, Scope::installedInventory, text(tool)));

    Fixture unlistable;
    const std::string sub = unlistable.dir.makeDir("Applications/Sub");
    auto files = std::make_shared<UnlistableFileManager>();
    // A folder that cannot be listed may hide applications. Below an install root this makes the
    // whole index incomplete, and the issue names the folder that was refused.
    files->unlistable.insert(sub);
    unlistable.fileManager = files;
    index = unlistable.service().buildIndex(CancellationToken());
    QVERIFY(!index.isComplete);
    QVERIFY(hasIssue(index, Scope::installedInventory, text(sub)));

    CancellationToken cancelled;
    cancelled.cancel();
    index = unlistable.service().buildIndex(cancelled);
    QVERIFY(!index.isComplete); // the walk saw nothing: that is a blind spot too
}

void TestApplicationPresenceService::bindMountLoopIsWalkedOnce()
{
    Fixture fx;
    // The folder is really empty, but it must exist so that the listing of Applications contains
    // its name. Opening it then shows Applications again.
    fx.dir.makeDir("Applications/Loop");
    fx.bundle("Applications/Tools/T.app", {{u"CFBundleIdentifier"_s, u"com.example.t"_s}});
    auto files = std::make_shared<LoopingFileManager>();
    fx.fileManager = files;
    const ApplicationPresenceIndex index = fx.service().buildIndex(CancellationToken());
    QVERIFY(index.isComplete);
    QCOMPARE(index.records.size(), std::size_t(1));
    // Tools/T.app can be reached directly and again below Loop, Loop/Loop and so on. One path
    // means that the repeated folder was recognised.
    QCOMPARE(index.records.front().paths.size(), std::size_t(1));
    // A loose ceiling over all the folders opened in the build. A walk caught in the loop would
    // pass it.
    QVERIFY(files->opened < 50);
}

void TestApplicationPresenceService::runningPass()
{
    Fixture fx;
    const std::string installed = fx.bundle("Applications/A.app", {{u"CFBundleIdentifier"_s, u"com.example.a"_s}});
    const std::string downloaded = fx.bundle("home/Downloads/D.app", {{u"CFBundleIdentifier"_s, u"com.example.d"_s},
                                                                      {u"CFBundleName"_s, u"Dee"_s}});
    // In order: an application already found as installed, one known by identifier only, two that
    // belong to the system (one told by its identifier, one by its path), one in a folder the
    // install walk does not cover and with its identifier in capitals, and one whose bundle is not
    // on disk.
    fx.running = {
        {u"com.example.a"_s, FileURL::fromPath(installed)},
        {u"com.example.tool"_s, std::nullopt},
        {u"com.apple.finder"_s, std::nullopt},
        {u"com.example.system"_s, FileURL::fromPath("/System/Applications/S.app")},
        {u"COM.EXAMPLE.D"_s, FileURL::fromPath(downloaded)},
        {u"com.example.gone"_s, FileURL::fromPath(fx.dir / "nowhere/Gone.app")},
    };
    const ApplicationPresenceIndex index = fx.service().buildIndex(CancellationToken());

    const ApplicationPresenceRecord *a = recordOf(index, u"com.example.a"_s);
    QVERIFY(a);
    // Running does not change the status of an installed application here, and its known path is
    // neither repeated nor given another kind.
    QCOMPARE(a->status, Status::installed);
    QCOMPARE(a->paths.size(), std::size_t(1));
    QCOMPARE(a->paths.front().kind, ApplicationLocationKind::standardInstall);

    const ApplicationPresenceRecord *tool = recordOf(index, u"com.example.tool"_s);
    QVERIFY(tool);
    // Without a URL there is nothing to read, so the identifier alone makes a running record with
    // no path.
    QCOMPARE(tool->status, Status::running);
    QVERIFY(tool->paths.empty());
    QVERIFY(!recordOf(index, u"com.apple.finder"_s));
    QVERIFY(!recordOf(index, u"com.example.system"_s));

    const ApplicationPresenceRecord *d = recordOf(index, u"com.example.d"_s);
    QVERIFY(d);
    // The name of an application found only because it is running is kept out of its identity. It
    // goes to additionalProtectedNames instead, so it still protects data without being recorded
    // as a name of that identity.
    QVERIFY(d->identity.displayNames.empty());
    QCOMPARE(d->paths.front().kind, ApplicationLocationKind::running);
    QVERIFY(index.additionalProtectedNames.count(u"dee"_s));

    // A running application whose bundle cannot be read leaves its identifier unresolved and adds
    // an issue. The index stays complete, because the identifier in doubt is known.
    QVERIFY(index.isUnresolved(u"com.example.gone"_s));
    QVERIFY(hasIssue(index, Scope::registeredApplication, u"com.example.gone"_s));
    QVERIFY(index.isComplete);
}

void TestApplicationPresenceService::spotlightPass()
{
    Fixture fx;
    const std::string elsewhere = fx.bundle("Elsewhere/E.app", {{u"CFBundleIdentifier"_s, u"com.example.e"_s},
                                                                 {u"CFBundleName"_s, u"Eee"_s}});
    const std::string dataFolder = fx.dir.makeDir("home/Library/Application Support/Helper.app");
    // The first two hits are the same bundle with and without a trailing slash and must give one
    // path. The third is a data folder that merely ends in .app. The false says that the search
    // did not finish.
    fx.search = {{FileURL::fromPath(elsewhere), FileURL::fromPath(elsewhere + "/"), FileURL::fromPath(dataFolder)}, false};
    ApplicationPresenceIndex index = fx.service().buildIndex(CancellationToken());
    QVERIFY(hasIssue(index, Scope::spotlight, u"Spotlight incomplete"_s));
    QVERIFY(index.isComplete); // a folder named like a bundle in the data folders is no application
    const ApplicationPresenceRecord *e = recordOf(index, u"com.example.e"_s);
    QVERIFY(e);
    // A search hit proves that a bundle exists but not that it is installed, so its status is only
    // unknown.
    QCOMPARE(e->status, Status::unknown);
    QCOMPARE(e->paths.size(), std::size_t(1));
    QVERIFY(e->identity.displayNames.count(u"Eee"_s)); // named as an installed bundle is
    QVERIFY(index.protectedDisplayNames().count(u"eee"_s));

    // With a Contents folder the same directory now looks like a real bundle, but one without an
    // information dictionary. It can no longer be dismissed as data and becomes a blind spot.
    fx.dir.makeDir("home/Library/Application Support/Helper.app/Contents");
    // The search now counts as finished, so it adds no issue of its own to this second build.
    fx.search.isComplete = true;
    index = fx.service().buildIndex(CancellationToken());
    QVERIFY(!index.isComplete);
    QVERIFY(hasIssue(index, Scope::installedInventory, text(dataFolder)));
}

// A hit gone since the search may be a present application renamed elsewhere: incomplete. A
// bundle linked in from elsewhere is present, read from its dictionary alone (its target is
// never walked), on the volume of its target, with its own names.
void TestApplicationPresenceService::searchHitsThatAreNotPlainBundles_data()
{
    // The hit is a path below the fixture folder. "complete" is the expected isComplete, and
    // "present" says whether com.example.betadraw gets a record.
    QTest::addColumn<QString>("hit");
    QTest::addColumn<bool>("complete");
    QTest::addColumn<bool>("present");
    QTest::newRow("linked bundle") << u"home/Applications/Draw.app"_s << true << true;
    QTest::newRow("vanished hit") << u"home/Apps/Gone.app"_s << false << false;
    QTest::newRow("link whose target is gone") << u"home/Applications/Dangling.app"_s << false << false;
    QTest::newRow("link to a folder without a dictionary") << u"home/Applications/Plain.app"_s << false << false;
}

void TestApplicationPresenceService::searchHitsThatAreNotPlainBundles()
{
    QFETCH(QString, hit);
    QFETCH(bool, complete);
    QFETCH(bool, present);
    Fixture fx;
    // Every row builds this same tree, and only the search hit differs. The real bundles lie under
    // opt, which is not a configured root, so they can be reached only through the links.
    fx.bundle("opt/Draw.app", {{u"CFBundleIdentifier"_s, u"com.example.betadraw"_s}, {u"CFBundleName"_s, u"Beta Draw"_s}});
    // A nested application inside the link's target. Finding it would take a walk of the target,
    // which is what the check on opened folders guards against.
    fx.bundle("opt/Draw.app/Contents/Frameworks/Kit.framework/Versions/A/Helpers/Inner.app", {{u"CFBundleIdentifier"_s, u"com.example.inner"_s}});
    // Contents exists but holds no Info.plist, so the link to this folder leads to something that
    // cannot be identified.
    fx.dir.makeDir("opt/Plain.app/Contents");
    fx.dir.makeSymlink("home/Applications/Draw.app", fx.dir / "opt/Draw.app");
    fx.dir.makeSymlink("home/Applications/Dangling.app", fx.dir / "opt/Gone.app");
    fx.dir.makeSymlink("home/Applications/Plain.app", fx.dir / "opt/Plain.app");
    const auto files = std::make_shared<RecordingFileManager>();
    fx.fileManager = files;
    fx.search = {{FileURL::fromPath(fx.dir / hit.toStdString())}, true};
    const ApplicationPresenceIndex index = fx.service().buildIndex(CancellationToken());
    QCOMPARE(index.isComplete, complete);
    const ApplicationPresenceRecord *record = recordOf(index, u"com.example.betadraw"_s);
    QCOMPARE(bool(record), present);
    if (record) {
        QVERIFY(record->identity.displayNames.count(u"Beta Draw"_s));
        QCOMPARE(record->paths.size(), std::size_t(1));
        // The record keeps the path of the link that was found, not the path it points to.
        QCOMPARE(record->paths.front().url.path(), fx.dir / hit.toStdString());
    }
    // No path handed to openDirectory may lie below opt. The offending path is printed if one
    // does.
    for (const std::string &opened : files->opened)
        QVERIFY2(opened.find("/opt/") == std::string::npos, opened.c_str());
}

// A scan or clean reads the mount table once, however many mounts and questions; a clean's
// re-checks share one fresh search; the next run starts afresh.
void TestApplicationPresenceService::oneMountTableAndOneFreshSearchPerRun()
{
    Fixture fx;
    fx.bundle("Applications/A.app", {{u"CFBundleIdentifier"_s, u"com.example.a"_s}});
    QByteArray table;
    // Each line follows the Linux mountinfo layout. For i = 0 it reads "100 1 0:100 / /srv/bind0
    // rw - overlay overlay rw,upperdir=/u/0". Device number, mount point and upper folder differ
    // on every line, so the 3000 entries must give 3000 different volume identifiers.
    for (int i = 0; i < 3000; ++i) {
        table += QByteArray::number(100 + i) + " 1 0:" + QByteArray::number(100 + i) + " / /srv/bind" + QByteArray::number(i)
            + " rw - overlay overlay rw,upperdir=/u/" + QByteArray::number(i) + "\n";
    }
    const auto volumes = std::make_shared<CountedVolumes>(table);
    std::atomic<int> searches = 0;
    fx.onSearch = [&] { ++searches; };
    // The options are filled in by hand because the fixture's own service uses FixedVolumes, and
    // this test has to count reads of the table. Launch items, running applications and Trash are
    // left empty.
    ApplicationPresenceService::Options options;
    options.homeDirectory = FileURL::fromPath(fx.home);
    options.installedApplicationRoots = {FileURL::fromPath(fx.applications)};
    options.launchItemRoots = std::vector<FileURL>{};
    options.runningApplicationsProvider = [] { return std::vector<RunningApplicationDescriptor>{}; };
    options.spotlightProvider = [&](const CancellationToken &, bool) {
        fx.onSearch();
        return fx.search;
    };
    options.trashRootsProvider = [] { return std::vector<FileURL>{}; };
    options.mountedVolumes = volumes;
    const ApplicationPresenceService service(options);

    // Opens a run. What is read from the mount table and the search after this point is shared
    // until the next beginRun.
    service.beginRun();
    for (int candidate = 0; candidate < 5; ++candidate) {
        const ApplicationPresenceIndex index = service.buildIndex(CancellationToken(), {}, true);
        QVERIFY(recordOf(index, u"com.example.a"_s));
        // Asking for the volumes is a second use of the mount table in each round. Over five
        // rounds that makes at least ten questions, and the counters below still have to show one
        // read and one search.
        QCOMPARE(service.mountedVolumeUUIDs().size(), std::size_t(3000));
    }
    QCOMPARE(volumes->reads.load(), 1);
    QCOMPARE(searches.load(), 1);

    // A new run must not reuse the earlier answers, so both counters go from 1 to 2.
    service.beginRun();
    service.buildIndex(CancellationToken(), {}, true);
    QCOMPARE(volumes->reads.load(), 2);
    QCOMPARE(searches.load(), 2);
}

void TestApplicationPresenceService::launchItemPass()
{
    Fixture fx;
    const std::string installed = fx.bundle("Applications/Foo.app", {{u"CFBundleIdentifier"_s, u"com.example.foo"_s}});
    const std::string registered = fx.bundle("Else/R.app", {{u"CFBundleIdentifier"_s, u"com.example.registered"_s}});
    const std::string program = fx.bundle("Else/P.app", {{u"CFBundleIdentifier"_s, u"com.example.program"_s}});
    // Only this label can be looked up. The program below is found by its path instead, and
    // com.example.unknown is in no registry at all.
    fx.registry[u"com.example.registered"_s] = FileURL::fromPath(registered);
    // A hidden file, a file with another suffix and a symbolic link are passed over without an
    // issue, although none of them could be read as a launch item.
    fx.dir.writeFile("home/Library/LaunchAgents/.agent.plist", "garbage");
    fx.dir.writeFile("home/Library/LaunchAgents/agent.txt", "garbage");
    fx.dir.makeSymlink("home/Library/LaunchAgents/linked.plist", "/nonexistent");
    const std::string broken = fx.dir.writeFile("home/Library/LaunchAgents/broken.plist", "garbage");
    // This is a well-formed property list, but its top level is an array. A launch item must be a
    // dictionary, so it is reported just like the garbage file.
    const std::string list = fx.dir.writeFile("home/Library/LaunchAgents/list.plist",
                                              "<plist version=\"1.0\"><array><string>x</string></array></plist>");
    fx.dir.writeFile("home/Library/LaunchAgents/registered.plist",
                     binaryPlist({{u"Label"_s, u"com.example.registered"_s}}).toStdString());
    fx.dir.writeFile("home/Library/LaunchAgents/unknown.plist", xmlPlist({{u"Label"_s, u"com.example.unknown"_s}}).toStdString());
    // Both paths are traced to the bundle around them. Program lies inside P.app and gives a new
    // record, while the second argument is Foo.app itself, which the installed pass already holds.
    // The opener in /usr/bin belongs to no bundle.
    fx.dir.writeFile("home/Library/LaunchAgents/program.plist",
                     ("<plist version=\"1.0\"><dict><key>Program</key><string>" + program + "/Contents/MacOS/p</string>"
                      "<key>ProgramArguments</key><array><string>/usr/bin/open</string><string>" + installed +
                      "</string></array></dict></plist>"));

    const ApplicationPresenceIndex index = fx.service().buildIndex(CancellationToken());
    QVERIFY(hasIssue(index, Scope::launchItems, text(broken)));
    QVERIFY(hasIssue(index, Scope::launchItems, text(list)));
    std::size_t launchIssues = 0;
    // Counts the issues of this scope, each match adding one. Exactly two means that the hidden,
    // differently named and linked files raised none.
    for (const ApplicationPresenceCoverageIssue &issue : index.coverageIssues)
        launchIssues += issue.scope == Scope::launchItems;
    QCOMPARE(launchIssues, std::size_t(2));
    QVERIFY(recordOf(index, u"com.example.registered"_s));
    // A launch item shows that something refers to the application, not that it is installed, so
    // the status stays unknown.
    QCOMPARE(recordOf(index, u"com.example.registered"_s)->status, Status::unknown);
    QVERIFY(recordOf(index, u"com.example.program"_s));
    QCOMPARE(recordOf(index, u"com.example.foo"_s)->paths.size(), std::size_t(1));
    QVERIFY(!recordOf(index, u"com.example.unknown"_s));
    // A label that leads nowhere is not held against the index: many launch items have labels that
    // are not application identifiers.
    QVERIFY(!index.isUnresolved(u"com.example.unknown"_s));

    Fixture fileRoot;
    // The launch item root is a plain file here and cannot be listed, so the issue names the root
    // itself. A root that does not exist raises no issue, as the installed pass test shows.
    fileRoot.launchAgents = fileRoot.dir.writeFile("home/Library/LaunchAgents", "a file");
    QVERIFY(hasIssue(fileRoot.service().buildIndex(CancellationToken()), Scope::launchItems, text(fileRoot.launchAgents)));
}

void TestApplicationPresenceService::trashPass()
{
    Fixture fx;
    fx.bundle("home/.local/share/Trash/files/T.app", {{u"CFBundleIdentifier"_s, u"com.example.t"_s}, {u"CFBundleName"_s, u"Tee"_s}});
    // Lies one folder down, so the Trash walk has to go into plain folders. With no identifier it
    // becomes a Trash issue, but unlike a nameless bundle in an install root it leaves the index
    // complete.
    const std::string noIdentity = fx.bundle("home/.local/share/Trash/files/Old/NoId.app", {});
    ApplicationPresenceIndex index = fx.service().buildIndex(CancellationToken());
    const ApplicationPresenceRecord *t = recordOf(index, u"com.example.t"_s);
    QVERIFY(t);
    QCOMPARE(t->status, Status::trashed);
    QCOMPARE(t->paths.front().kind, ApplicationLocationKind::trashed);
    // A trashed application keeps its names in its identity, unlike one found only because it is
    // running.
    QVERIFY(t->identity.displayNames.count(u"Tee"_s));
    QVERIFY(hasIssue(index, Scope::trash, text(noIdentity)));
    QVERIFY(index.isComplete);

    Fixture missing; // a Trash that does not exist is an empty one
    index = missing.service().buildIndex(CancellationToken());
    QVERIFY(index.coverageIssues.empty());
}

void TestApplicationPresenceService::trashOverLimitIsBlindSpot()
{
    Fixture fx;
    const std::string crowded = fx.dir.makeDir("home/.local/share/Trash/files/crowded");
    for (int i = 0; i < 9999; ++i) {
        const int fd = ::open((crowded + "/f" + std::to_string(i)).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        QVERIFY(fd >= 0);
        ::close(fd);
    }
    // The root lists one entry, "crowded" 9,999: exactly 10,000 entries are walked whole.
    ApplicationPresenceIndex index = fx.service().buildIndex(CancellationToken());
    QVERIFY(!index.hasCoverageIssue(Scope::trash));
    // This is entry 10,001 and passes the limit. The issue names the folder whose listing went
    // over it, not the Trash root, and the rest of the Trash can no longer be vouched for.
    fx.dir.writeFile("home/.local/share/Trash/files/crowded/one-more", "");
    index = fx.service().buildIndex(CancellationToken());
    QVERIFY(hasIssue(index, Scope::trash, text(crowded)));
}

void TestApplicationPresenceService::cancellationDuringSpotlightMarksIncomplete()
{
    Fixture fx;
    const std::string hit = fx.bundle("Elsewhere/E.app", {{u"CFBundleIdentifier"_s, u"com.example.e"_s}});
    // Placed in the Trash as a witness: it would get a record if the Trash pass still ran after
    // the cancel.
    fx.bundle("home/.local/share/Trash/files/T.app", {{u"CFBundleIdentifier"_s, u"com.example.t"_s}});
    CancellationToken token;
    fx.search = {{FileURL::fromPath(hit)}, true};
    // Cancels from inside the search, which still returns its hit. The build has to notice the
    // token by itself afterwards, file the "cancelled" issue and leave out the later passes.
    fx.onSearch = [&token] { token.cancel(); };
    const ApplicationPresenceIndex index = fx.service().buildIndex(token);
    QVERIFY(!index.isComplete);
    QVERIFY(hasIssue(index, Scope::installedInventory, u"cancelled"_s));
    QVERIFY(!recordOf(index, u"com.example.t"_s)); // no later pass ran
}

void TestApplicationPresenceService::registeredOwners()
{
    Fixture fx;
    const std::string other = fx.bundle("Else/Other.app", {{u"CFBundleIdentifier"_s, u"com.example.other"_s}});
    const std::string trashed = fx.bundle("home/.local/share/Trash/files/Z.app", {{u"CFBundleIdentifier"_s, u"com.example.z"_s},
                                                                                   {u"CFBundleName"_s, u"Zed"_s}});
    // The registry points to a bundle that carries another identifier. The bundle gets a record
    // under its real identifier, com.example.other, while the one that was asked for remains
    // unresolved because nothing proved where it is.
    fx.registry[u"com.example.app"_s] = FileURL::fromPath(other);
    fx.registry[u"com.example.z"_s] = FileURL::fromPath(trashed);
    fx.registry[u"com.example.named"_s] = FileURL::fromPath(other);
    const ApplicationPresenceService service = fx.service();
    ApplicationPresenceIndex index;
    // Starts from an empty index, so every record comes from this one call. The keys cover a
    // bundle, a name that looks like an identifier, and a script key that is no identifier. The
    // mismatch that makes com.example.app unresolved does not do so for the name key.
    service.resolveRegisteredOwners({u"bundle:com.example.app"_s, u"name:com.example.named"_s, u"script:not an id"_s},
                                    {u"com.example.z"_s}, index);
    QVERIFY(recordOf(index, u"com.example.other"_s));
    QVERIFY(index.isUnresolved(u"com.example.app"_s));
    QVERIFY(hasIssue(index, Scope::registeredApplication, u"com.example.app"_s));
    QVERIFY(!index.isUnresolved(u"com.example.named"_s));
    const ApplicationPresenceRecord *z = recordOf(index, u"com.example.z"_s);
    QVERIFY(z);
    // The registry leads into the Trash, and the status follows from that place. The name is
    // protected through additionalProtectedNames and left out of the identity, as for running
    // applications.
    QCOMPARE(z->status, Status::trashed);
    QVERIFY(z->identity.displayNames.empty());
    QVERIFY(index.additionalProtectedNames.count(u"zed"_s));

    // An owner already active or unresolved is not looked up again.
    const std::size_t records = index.records.size();
    std::map<QString, ApplicationIdentityHistoryEntry> history;
    // Both owners were settled by the call above, one as unresolved and one as active, since a
    // trashed record counts as active. The number of records must therefore not change.
    history[u"bundle:x"_s] = ApplicationIdentityHistoryEntry({u"com.example.app"_s, u"com.example.z"_s}, 1);
    service.resolveRegisteredHistoricalOwners(history, index);
    QCOMPARE(index.records.size(), records);
}

void TestApplicationPresenceService::unreadableSignatureIsReported()
{
    Fixture fx;
    const std::string app = fx.bundle("Applications/S.app", {{u"CFBundleIdentifier"_s, u"com.example.s"_s}});
    // The folder says that the bundle is signed, while the executable next to it is no Mach-O
    // file. The signature cannot be read, which is reported against the application.
    fx.dir.makeDir("Applications/S.app/Contents/_CodeSignature");
    fx.dir.writeFile("Applications/S.app/Contents/MacOS/S", "not a Mach-O file");
    // An extension without an identifier is reported under its own path, apart from the signing
    // issue. Neither makes the index incomplete, because the application itself was identified.
    fx.bundle("Applications/S.app/Contents/PlugIns/Share.appex", {});
    const ApplicationPresenceIndex index = fx.service().buildIndex(CancellationToken());
    QVERIFY(recordOf(index, u"com.example.s"_s));
    QVERIFY(hasIssue(index, Scope::rootSigning, text(app)));
    QVERIFY(hasIssue(index, Scope::nestedComponent, text(app + "/Contents/PlugIns/Share.appex")));
    QVERIFY(index.isComplete);
}

void TestApplicationPresenceService::displayNameOwners()
{
    Fixture fx;
    // The two names differ only by a double space, so they fold to "notes pro" and that key has to
    // list both owners. A name shared in this way cannot be pinned on one application.
    fx.bundle("Applications/Notes A.app", {{u"CFBundleIdentifier"_s, u"com.a.notes"_s}, {u"CFBundleDisplayName"_s, u"Notes Pro"_s}});
    fx.bundle("Applications/Notes B.app", {{u"CFBundleIdentifier"_s, u"com.b.notes"_s}, {u"CFBundleDisplayName"_s, u"Notes  Pro"_s}});
    // The display name and the shorter bundle name each become a key that leads to the same
    // lower-cased identifier.
    fx.bundle("Applications/Code.app", {{u"CFBundleIdentifier"_s, u"com.microsoft.VSCode"_s},
                                        {u"CFBundleDisplayName"_s, u"Visual Studio Code"_s},
                                        {u"CFBundleName"_s, u"Code"_s}});
    // The next three must not appear: a system application, one whose file name is just its own
    // identifier, and one that lies on a mounted volume.
    fx.bundle("Applications/Safari.app", {{u"CFBundleIdentifier"_s, u"com.apple.Safari"_s}});
    fx.bundle("Applications/com.example.tool.app", {{u"CFBundleIdentifier"_s, u"com.example.tool"_s}});
    fx.bundle("Volume/Applications/Mounted.app", {{u"CFBundleIdentifier"_s, u"com.example.mounted"_s}});
    const std::string downloaded = fx.bundle("home/Downloads/Dl.app", {{u"CFBundleIdentifier"_s, u"com.example.dl"_s}});
    // The second entry has no identifier, so it has to be read from the bundle. That bundle
    // declares no name either, and "dl" comes from its file name.
    fx.running = {{u"com.example.nourl"_s, std::nullopt}, {std::nullopt, FileURL::fromPath(downloaded)}};

    int stages = 0;
    const auto owners = fx.service().installedApplicationDisplayNameOwners(CancellationToken(), [&] { ++stages; });
    QVERIFY(stages > 0);
    QCOMPARE(owners.at(u"notes pro"_s), (std::set<QString>{u"com.a.notes"_s, u"com.b.notes"_s}));
    QCOMPARE(owners.at(u"visual studio code"_s), std::set<QString>{u"com.microsoft.vscode"_s});
    QCOMPARE(owners.at(u"code"_s), std::set<QString>{u"com.microsoft.vscode"_s});
    QVERIFY(!owners.count(u"safari"_s));
    QVERIFY(!owners.count(u"com.example.tool"_s));
    QVERIFY(!owners.count(u"mounted"_s));
    QCOMPARE(owners.at(u"dl"_s), std::set<QString>{u"com.example.dl"_s});
}

void TestApplicationPresenceService::displayNameOwnersStopOnCancel()
{
    Fixture fx;
    fx.bundle("Applications/A.app", {{u"CFBundleIdentifier"_s, u"com.example.a"_s}});
    fx.bundle("Applications/B.app", {{u"CFBundleIdentifier"_s, u"com.example.b"_s}});
    const std::string running = fx.bundle("home/R.app", {{u"CFBundleIdentifier"_s, u"com.example.r"_s}});
    fx.running = {{std::nullopt, FileURL::fromPath(running)}};
    CancellationToken token;
    int stages = 0;
    const auto owners = fx.service().installedApplicationDisplayNameOwners(token, [&] {
        // Cancels on the second progress call, partway through the installed bundles.
        if (++stages == 2)
            token.cancel();
    });
    // At most one of the two installed bundles may have been taken in by then. The running
    // application comes after them, so it must be missing altogether.
    QVERIFY(owners.size() <= 1);
    QVERIFY(!owners.count(u"r"_s));
}

void TestApplicationPresenceService::containingBundle_data()
{
    QTest::addColumn<QString>("executable");
    QTest::addColumn<QString>("expected");

    // An empty expected value stands for "no bundle found".
    QTest::newRow("root") << u"/"_s << QString();
    QTest::newRow("no bundle") << u"/usr/local/bin/tool"_s << QString();
    // Two bundles enclose this executable and the inner one wins, so a helper is credited to
    // itself and not to the application that ships it.
    QTest::newRow("innermost helper") << u"/A/Main.app/Contents/Library/LoginItems/Helper.app/Contents/MacOS/helper"_s
                                      << u"/A/Main.app/Contents/Library/LoginItems/Helper.app"_s;
    QTest::newRow("bundle itself") << u"/Applications/Foo.app"_s << u"/Applications/Foo.app"_s;
    // Only absolute paths are searched, so this one gives nothing although it contains a bundle.
    QTest::newRow("relative") << u"Foo.app/Contents/MacOS/foo"_s << QString();
}

void TestApplicationPresenceService::containingBundle()
{
    QFETCH(QString, executable);
    QFETCH(QString, expected);
    const std::optional<FileURL> found = ApplicationPresenceService::containingBundleURL(executable.toStdString());
    // The optional is turned into a string so that "nothing found" can be compared with the
    // table's empty value.
    QCOMPARE(found ? QString::fromStdString(found->path()) : QString(), expected);
}

void TestApplicationPresenceService::pathPredicates()
{
    // The pairs mark the border of the system area: /usr/bin is inside but /usr/local is not, and
    // /Library/Apple is inside but /Library/Application Support is not.
    QVERIFY(ApplicationPresenceService::isSystemApplicationPath(FileURL::fromPath("/usr/bin/tool")));
    QVERIFY(ApplicationPresenceService::isSystemApplicationPath(FileURL::fromPath("/Library/Apple/System/Library/x")));
    QVERIFY(!ApplicationPresenceService::isSystemApplicationPath(FileURL::fromPath("/usr/local/bin/tool")));
    QVERIFY(!ApplicationPresenceService::isSystemApplicationPath(FileURL::fromPath("/Library/Application Support/x")));
    // Space around the identifier and its case do not matter, and group identifiers count as well.
    // The match ends at a dot, so com.applesoft.editor is not taken for com.apple.
    QVERIFY(ApplicationPresenceService::isSystemBundleIdentifier(u" Com.Apple.Safari "_s));
    QVERIFY(ApplicationPresenceService::isSystemBundleIdentifier(u"group.com.apple.notes"_s));
    QVERIFY(!ApplicationPresenceService::isSystemBundleIdentifier(u"com.applesoft.editor"_s));

    Fixture fx;
    const ApplicationPresenceService service = fx.service();
    const FileURL data = FileURL::fromPath(fx.dir.makeDir("home/Library/Caches/X.app"));
    // Two conditions have to hold: the place is one for application data, and the folder has no
    // Contents. The next check changes the first condition, and the last one breaks the second by
    // adding Contents.
    QVERIFY(service.isAppSuffixDataDirectory(data, ApplicationLocationKind::applicationData));
    QVERIFY(!service.isAppSuffixDataDirectory(data, ApplicationLocationKind::unknown));
    fx.dir.makeDir("home/Library/Caches/X.app/Contents");
    QVERIFY(!service.isAppSuffixDataDirectory(data, ApplicationLocationKind::applicationData));
}

// A volume mounted 0700 for someone else: its Trash folder cannot even be looked up, and
// holds nothing this user trashed. No blind spot, no warning.
void TestApplicationPresenceService::unreachableTrashRecordsNothing()
{
    Fixture fx;
    fx.dir.makeDir("home/.local/share/Trash/files");
    auto files = std::make_shared<UnlistableFileManager>();
    // The Trash root itself is refused here, although it exists. A refused folder below an install
    // root makes the index incomplete, but a Trash root out of reach must leave no trace at all.
    files->unlistable.insert(fx.trash);
    fx.fileManager = files;
    const ApplicationPresenceIndex index = fx.service().buildIndex(CancellationToken());
    QVERIFY(index.isComplete);
    QVERIFY(!index.hasCoverageIssue(Scope::trash));
}

// An application on a volume that cannot be named (here: a file system other than the home
// folder's, listed nowhere) gets a volume no mounted one matches, so its data is kept.
void TestApplicationPresenceService::unnamedVolumeIsNeverTakenAsAbsent()
{
    struct stat shm;
    // The test needs a second file system it can write to. Where /dev/shm is missing or read-only
    // it is skipped, not failed.
    if (::stat("/dev/shm", &shm) != 0 || !S_ISDIR(shm.st_mode) || ::access("/dev/shm", W_OK) != 0)
        QSKIP("no writable /dev/shm");
    Fixture fx;
    struct stat home;
    QCOMPARE(::stat(fx.home.c_str(), &home), 0);
    // On the same device the application would share the home folder's volume, and there would be
    // no unnamed volume to test.
    if (home.st_dev == shm.st_dev)
        QSKIP("/dev/shm is on the home folder's file system");
    // A writable array, because mkdtemp replaces the X characters in place. The name is copied
    // only after that call has filled them in.
    char pattern[] = "/dev/shm/purlex-volume-XXXXXX";
    QVERIFY(::mkdtemp(pattern));
    const std::string other(pattern);
    // The folder lies outside the fixture, which would not remove it. A failed check returns from
    // the function early, and the guard clears the folder on that way out too.
    const auto cleanup = qScopeGuard([&] { QDir(QString::fromStdString(other)).removeRecursively(); });
    QVERIFY(QDir().mkpath(QString::fromStdString(other + "/Applications/Far.app/Contents")));
    QFile info(QString::fromStdString(other + "/Applications/Far.app/Contents/Info.plist"));
    QVERIFY(info.open(QIODevice::WriteOnly));
    info.write(xmlPlist({{u"CFBundleIdentifier"_s, u"com.example.far"_s}}));
    // Closing flushes the dictionary to disk before the service reads it.
    info.close();

    // Lists no mounts and, unlike FixedVolumes, leaves volumeUUID to the base class, so no
    // identifier is invented here for the second file system.
    class Unnamed final : public MountedVolumes
    {
    public:
        std::optional<std::vector<MountedVolume>> mountedVolumes() const override { return std::vector<MountedVolume>{}; }
    };
    ApplicationPresenceService::Options options;
    options.homeDirectory = FileURL::fromPath(fx.home);
    options.installedApplicationRoots = {FileURL::fromPath(fx.applications)};
    options.launchItemRoots = std::vector<FileURL>{};
    options.runningApplicationsProvider = [] { return std::vector<RunningApplicationDescriptor>{}; };
    // Makes the folder on the other file system a volume root. The path is captured by reference,
    // so it has to live as long as the service.
    options.mountedVolumeRootsProvider = [&] { return std::vector<FileURL>{FileURL::fromPath(other + "/Applications")}; };
    options.trashRootsProvider = [] { return std::vector<FileURL>{}; };
    options.mountedVolumes = std::make_shared<Unnamed>();
    const ApplicationPresenceService service(options);
    const ApplicationPresenceIndex index = service.buildIndex(CancellationToken());
    const ApplicationPresenceRecord *record = recordOf(index, u"com.example.far"_s);
    QVERIFY(record);
    const std::set<QString> volumes = index.volumeUUIDs({u"com.example.far"_s});
    // The application must carry exactly one volume identifier even though none could be found for
    // it. This check also protects the next line, which reads the first element of the set.
    QCOMPARE(volumes.size(), std::size_t(1));
    // Had the identifier matched a mounted volume, or had there been none, the application could
    // later be taken for gone while its volume is merely out of sight.
    QVERIFY(!service.mountedVolumeUUIDs().count(*volumes.begin()));
}

QTEST_GUILESS_MAIN(TestApplicationPresenceService)
#include "tst_ApplicationPresenceService.moc"
