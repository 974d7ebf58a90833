/*
 * Checks the path rules of PathPredicates, which decide from a path, and for some rules from the
 * disk, whether an item is excluded, protected, a candidate for space analysis or movable to the
 * Trash. Qt Test runs the slots; where a slot has a partner ending in _data, it runs once per row
 * and QFETCH reads the columns by name. Rules about path text use an invented home such as
 * /Users/Ann, while rules about links, bundles, attributes and permissions get a FixtureHome,
 * whose items are built before the predicate is asked. configurationWithProbe fixes the answer
 * about case-sensitive volumes, so results don't hang on the machine's disk.
 */
#include "Platform/FileStat.h"
#include "Services/Engine/PathPredicates.h"
#include "support/FixtureDir.h"

#include <QTest>

#include <atomic>
#include <cerrno>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

// Test data columns carry their values as Qt metatypes. With optionals as column types, an unknown
// volume or a file of no kind is an empty value and needs no extra flag. The macro specialises a
// Qt template, so it stands outside the anonymous namespace below.
Q_DECLARE_METATYPE(std::optional<bool>)
Q_DECLARE_METATYPE(std::optional<SpaceAnalysisCandidateKind>)

namespace {

// A home folder inside a scratch folder, with builders for the items the predicates probe.
class FixtureHome
{
public:
    // The home lies one level below the scratch folder and is created at once, so a test may ask
    // about the home itself before it has built anything in it.
    FixtureHome() { m_fixture.makeDir("home"); }

    const std::string &root() const { return m_fixture.path(); }
    std::string home() const { return m_fixture / "home"; }
    // Builds text and creates nothing. path("a/b") is home() + "/a/b", while path("") is home()
    // without a slash at the end; the "home itself" row of analysisFileKind depends on that second
    // case.
    std::string path(const std::string &relative) const { return relative.empty() ? home() : home() + "/" + relative; }
    FileURL url(const std::string &relative) const { return FileURL::fromPath(path(relative)); }

    // The fixture counts its paths from the scratch folder, so this builder and the two below put
    // "home/" in front. They return what the fixture hands back, which the tests use as the item's
    // full path.
    std::string dir(const std::string &relative) const { return m_fixture.makeDir("home/" + relative); }
    std::string file(const std::string &relative, const std::string &content = "x") const
    {
        return m_fixture.writeFile("home/" + relative, content);
    }
    // The place of the link comes first and its target second, the reverse of ::symlink. Tests
    // give the target as a full path, and it need not exist: canMoveToTrash makes a dangling link
    // this way.
    std::string link(const std::string &relative, const std::string &target) const
    {
        return m_fixture.makeSymlink("home/" + relative, target);
    }

    // False when the file system keeps no user attributes (the caller skips).
    static bool quarantine(const std::string &path, const std::string &value = "https://example.com/x.dmg")
    {
        // Flags of 0 create the attribute or replace its value. The length is passed apart from
        // the text, so an empty value still leaves an attribute behind, which quarantineAttribute
        // needs. A missing item also gives false, so the item has to be built first.
        return ::setxattr(path.c_str(), "user.xdg.origin.url", value.data(), value.size(), 0) == 0;
    }

    // The defaults describe a bundle that passes as an installer when it lies at the top of
    // Downloads, so a test names just the values it changes. Designated initialisers must follow
    // the order of these fields: quarantined, then packageType, then identifier.
    struct App
    {
        bool quarantined = true;
        QString packageType = u"APPL"_s;
        QString identifier = u"com.example.tool"_s;
    };
    // A bundle with Contents/Info.plist; false when the quarantine mark cannot be set.
    bool app(const std::string &relative, const App &spec) const
    {
        dir(relative + "/Contents/MacOS");
        file(relative + "/Contents/Info.plist", infoPlist(spec.packageType, spec.identifier));
        // The mark goes on the bundle folder itself and not on Info.plist. With quarantined set to
        // false no attribute is written and the result is true, which is why several callers
        // ignore it.
        return !spec.quarantined || quarantine(path(relative));
    }

    static std::string infoPlist(const QString &packageType, const QString &identifier)
    {
        // The XML declaration must be the very first text of the file, so the raw string starts
        // right after its bracket. Both values go in unescaped and must not contain "<" or "&".
        // The two-argument arg() replaces both places in one pass, so a "%2" inside the first
        // value would stay as it is.
        return QStringLiteral(R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>CFBundlePackageType</key><string>%1</string>
<key>CFBundleIdentifier</key><string>%2</string>
</dict></plist>
)").arg(packageType, identifier).toStdString();
    }

private:
    FixtureDir m_fixture;
};

// Takes the ordinary rules for the home and replaces just the question to the volume. True means
// names differing in case are different items, false means they are the same item, and an empty
// optional means the volume gave no answer.
PathPredicates::Configuration configurationWithProbe(const std::string &home, std::optional<bool> caseSensitive,
                                                     std::atomic<int> *calls = nullptr)
{
    auto config = PathPredicates::Configuration::forHome(home);
    // The path is ignored, so one answer holds for any volume. The counter is captured as a
    // pointer and must outlive the predicates built from this configuration; a null pointer turns
    // counting off.
    config.volumeSupportsCaseSensitiveNames = [caseSensitive, calls](const std::string &) {
        if (calls)
            ++*calls;
        return caseSensitive;
    };
    return config;
}

} // namespace

// Slots run in the order declared here. Qt Test pairs a test with its rows by name alone, so a
// test and its _data partner have to be renamed together, or QFETCH finds no data.
class TestPathPredicates : public QObject
{
    Q_OBJECT

private slots:
    void configurationForHome();
    void analysisPathComponents_data();
    void analysisPathComponents();
    void managedLocationAndMachineBundles_data();
    void managedLocationAndMachineBundles();
    void analysisExclusion_data();
    void analysisExclusion();
    void protectedMediaCaseFolding_data();
    void protectedMediaCaseFolding();
    void protectedPath_data();
    void protectedPath();
    void topLevelInstallerApp_data();
    void topLevelInstallerApp();
    void spaceAnalysisProtection_data();
    void spaceAnalysisProtection();
    void analysisEntryAgreesWithWholePath_data();
    void analysisEntryAgreesWithWholePath();
    void exclusionByNameAgreesWithWholePath_data();
    void exclusionByNameAgreesWithWholePath();
    void installerDictionaryCapAndChange();
    void analysisFileKind_data();
    void analysisFileKind();
    void updaterRoot_data();
    void updaterRoot();
    void pathFreeOfSymbolicLinks_data();
    void pathFreeOfSymbolicLinks();
    void routineDevice_data();
    void routineDevice();
    void routineDeviceRefusesAnotherDevice();
    void ownedByEarlierProvider_data();
    void ownedByEarlierProvider();
    void runningApplication_data();
    void runningApplication();
    void singleValues();
    void quarantineAttribute();
    void propertyListDictionary();
    void canMoveToTrash();
    void canMoveToTrashRespectsPermissions();
};

void TestPathPredicates::configurationForHome()
{
    // The home is brought to one spelling before other paths are built on it: "." is dropped,
    // "Work" and ".." cancel each other, and the slashes at the end go, which leaves /Users/Ann.
    const auto config = PathPredicates::Configuration::forHome("/Users/Ann/./Work/..//");
    QCOMPARE(config.homeDirectory, std::string("/Users/Ann"));
    QCOMPARE(config.standardLargeFileRootPaths,
             (std::vector<std::string>{"/Users/Ann/Downloads", "/Users/Ann/Desktop", "/Users/Ann/Documents",
                                       "/Users/Ann/Pictures", "/Users/Ann/Music", "/Users/Ann/Movies"}));
    QCOMPARE(config.analysisProtectedMediaDirectoryPaths.size(), 14u);
    QCOMPARE(config.analysisProtectedMediaDirectoryPaths.front(), std::string("/Users/Ann/Pictures/Photos Library.photoslibrary"));
    // Positions 9 and 10 pin the place where the list passes from the home to /Applications, so a
    // path added to or dropped from the home's part shows up here as well as in the count.
    QCOMPARE(config.analysisProtectedMediaDirectoryPaths.at(9), std::string("/Users/Ann/Library/Application Support/Music"));
    QCOMPARE(config.analysisProtectedMediaDirectoryPaths.at(10), std::string("/Applications/Photos.app"));
    // The folded list has as many paths as the list above and starts with the same one in lower
    // case. It serves the comparison that ignores case, tested in protectedMediaCaseFolding.
    QCOMPARE(config.foldedProtectedMediaDirectoryPaths.size(), 14u);
    QCOMPARE(config.foldedProtectedMediaDirectoryPaths.front(), std::string("/users/ann/pictures/photos library.photoslibrary"));
    QCOMPARE(config.diagnosticLogRootPaths,
             (std::vector<std::string>{"/Users/Ann/Library/Logs", "/private/var/log", "/var/log"}));
    QCOMPARE(config.analysisExcludedHomePaths,
             (std::vector<std::string>{"/Users/Ann/Library/Developer/CoreSimulator/Devices"}));
}

void TestPathPredicates::analysisPathComponents_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QStringList>("expected");
    // An empty list stands for the home itself as well as for a path outside it, so a caller can't
    // tell these two apart from the result alone.
    QTest::newRow("home itself") << u"/Users/Ann"_s << QStringList();
    QTest::newRow("home with a slash") << u"/Users/Ann/"_s << QStringList();
    QTest::newRow("outside home") << u"/Applications/Foo.app"_s << QStringList();
    // "/Users/Anna/Downloads" starts with the text "/Users/Ann". A plain prefix test would accept
    // it and yield the parts "a" and "Downloads", so the home must be followed by a slash or by
    // the end of the path.
    QTest::newRow("sibling sharing the prefix") << u"/Users/Anna/Downloads"_s << QStringList();
    QTest::newRow("empty parts dropped") << u"/Users/Ann/Downloads//x"_s << QStringList{u"Downloads"_s, u"x"_s};
    QTest::newRow("case kept") << u"/Users/Ann/Library/Caches/Foo"_s << QStringList{u"Library"_s, u"Caches"_s, u"Foo"_s};
}

void TestPathPredicates::analysisPathComponents()
{
    QFETCH(QString, path);
    QFETCH(QStringList, expected);
    const PathPredicates predicates("/Users/Ann");
    QStringList actual;
    // The parts are compared as an ordered list, so a swapped or additional part fails as well as
    // a wrong one.
    for (const std::string &component : predicates.analysisPathComponents(FileURL::fromPath(path.toStdString())))
        actual << QString::fromStdString(component);
    QCOMPARE(actual, expected);
}

void TestPathPredicates::managedLocationAndMachineBundles_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("managed");
    QTest::addColumn<bool>("machineBundle");
    // The two expected values answer separate questions. The first depends on the top name below
    // the home, the second on a repository or bundle name at any depth of the path.
    QTest::newRow("library") << u"/Users/Ann/Library/x"_s << true << false;
    QTest::newRow("library in lower case is not managed") << u"/Users/Ann/library/x"_s << false << false;
    QTest::newRow("dot folder") << u"/Users/Ann/.cache/x"_s << true << false;
    QTest::newRow("bazel output") << u"/Users/Ann/_bazel_ann/x"_s << true << false;
    QTest::newRow("documents") << u"/Users/Ann/Documents/x"_s << false << false;
    QTest::newRow("home itself") << u"/Users/Ann"_s << false << false;
    // The name with a leading dot is the third one below the home, after Documents and repo, so
    // the location does not count as managed. The repository folder is still recognised, since its
    // name is compared without regard to case.
    QTest::newRow("git folder in capitals") << u"/Users/Ann/Documents/repo/.GIT/objects"_s << false << true;
    QTest::newRow("mercurial") << u"/Users/Ann/Documents/repo/.hg"_s << false << true;
    QTest::newRow("sparse bundle") << u"/Users/Ann/Documents/Backup.SparseBundle/bands/0"_s << false << true;
    QTest::newRow("virtual machine") << u"/Users/Ann/VMs/Win.pvm/disk"_s << false << true;
    // Neither "gitx" nor ".gitignore" is a repository folder: the whole name has to match, not a
    // part or a beginning of it.
    QTest::newRow("name that only contains git") << u"/Users/Ann/Documents/gitx/.gitignore"_s << false << false;
    QTest::newRow("disk suffix needs its dot") << u"/Users/Ann/Documents/harddisk/x"_s << false << false;
}

void TestPathPredicates::managedLocationAndMachineBundles()
{
    QFETCH(QString, path);
    QFETCH(bool, managed);
    QFETCH(bool, machineBundle);
    const PathPredicates predicates("/Users/Ann");
    QCOMPARE(predicates.isManagedAnalysisLocation(FileURL::fromPath(path.toStdString())), managed);
    QCOMPARE(predicates.isInsideMachineManagedBundle(path.toStdString()), machineBundle);
}

void TestPathPredicates::analysisExclusion_data()
{
    QTest::addColumn<QString>("relative");  // under the fixture home; absolute when it starts with "/"
    QTest::addColumn<bool>("excluded");
    QTest::newRow("contents of a system application") << u"/Applications/Mail.app/Contents"_s << true;
    // The rule looks at the name below Containers, so an Apple identifier there excludes whatever
    // lies deeper. The next row shows the same for group containers, with case ignored.
    QTest::newRow("apple container") << u"Library/Containers/com.apple.mail/Data/x"_s << true;
    QTest::newRow("apple group container in capitals") << u"Library/Group Containers/GROUP.COM.APPLE.notes/x"_s << true;
    QTest::newRow("application bundle anywhere") << u"Documents/Tools/Editor.app/Contents/Info.plist"_s << true;
    // Here the whole name is the suffix. Code that takes a leading dot for the sign of a hidden
    // file would find no extension in it, yet the name is expected to count as an application.
    QTest::newRow("bare .app name") << u"Documents/.app"_s << true;
    // "com.example.app" can be an application's bundle name or an identifier that happens to end
    // in "app". Nothing of that path exists on disk in this test, so no bundle backs the name and
    // the data stays open to analysis.
    QTest::newRow("identifier-named folder ending in .app") << u"Library/Application Support/com.example.app/data"_s << false;
    QTest::newRow("itunes library file") << u"Music/iTunes/iTunes Library.itl"_s << true;
    QTest::newRow("simulator devices") << u"Library/Developer/CoreSimulator/Devices/ABC/data"_s << true;
    // "DevicesOld" begins with the excluded "Devices" but goes on without a slash, so it is
    // another folder and stays open.
    QTest::newRow("simulator devices sibling") << u"Library/Developer/CoreSimulator/DevicesOld/x"_s << false;
    // "Caches/.." cancels out before the comparison and leaves CoreSimulator/Devices/x. Comparing
    // the raw text would let the excluded folder slip through by this spelling.
    QTest::newRow("simulator devices reached through ..") << u"Library/Developer/CoreSimulator/Caches/../Devices/x"_s << true;
    QTest::newRow("photos library") << u"Pictures/Photos Library.photoslibrary/originals/1.heic"_s << true;
    QTest::newRow("any media library package") << u"Documents/Trip.PhotosLibrary/x.jpg"_s << true;
    QTest::newRow("music application support") << u"Library/Application Support/Music/x"_s << true;
    QTest::newRow("ordinary document") << u"Documents/report.pdf"_s << false;
    QTest::newRow("ordinary cache") << u"Library/Caches/com.example.tool/blob"_s << false;
    // The exclamation mark is a signal to the test to build a bundle on disk. The paths of the
    // other rows are judged without creating anything.
    QTest::newRow("quarantined installer app in Downloads") << u"!installer"_s << false;
    QTest::newRow("unmarked app in Downloads") << u"!unmarked"_s << true;
}

void TestPathPredicates::analysisExclusion()
{
    QFETCH(QString, relative);
    QFETCH(bool, excluded);
    FixtureHome home;
    std::string path;
    if (relative == u"!installer"_s || relative == u"!unmarked"_s) {
        // Both special rows put the same bundle at Downloads/Editor.app, so the quarantine mark
        // alone accounts for their opposite results. The unmarked one writes no attribute and
        // therefore runs on file systems without user attributes too.
        const bool marked = relative == u"!installer"_s;
        if (!home.app("Downloads/Editor.app", {.quarantined = marked}))
            QSKIP("the fixture file system keeps no user attributes");
        path = home.path("Downloads/Editor.app");
    } else {
        path = relative.startsWith(u'/') ? relative.toStdString() : home.path(relative.toStdString());
    }
    // Case-sensitive volume: only the exact and the extension rules may protect media here.
    const PathPredicates predicates(configurationWithProbe(home.home(), true));
    QCOMPARE(predicates.isAnalysisExcludedPath(FileURL::fromPath(path)), excluded);
    // The overload for plain text must reach the same verdict as the one for FileURL, also for the
    // spelling with "..", which is handed over here unfolded.
    QCOMPARE(predicates.isAnalysisExcludedPath(std::string_view(path)), excluded);
}

void TestPathPredicates::protectedMediaCaseFolding_data()
{
    QTest::addColumn<QString>("relative");
    QTest::addColumn<std::optional<bool>>("caseSensitive");
    QTest::addColumn<bool>("expected");
    QTest::addColumn<bool>("asksVolume");
    const std::optional<bool> unknown;
    // "music/music" differs from the listed Music/Music in case alone. The exact comparison fails,
    // the folded one matches and the volume is asked; its answer that case makes no difference
    // means this is the protected folder.
    QTest::newRow("other case, case-insensitive volume") << u"music/music/song.m4a"_s << std::optional<bool>(false) << true << true;
    QTest::newRow("other case, case-sensitive volume") << u"music/music/song.m4a"_s << std::optional<bool>(true) << false << true;
    // Without an answer from the volume the folded match counts, so doubt ends in protection. The
    // caller may thus leave out a harmless folder but does not offer a media library by mistake.
    QTest::newRow("other case, volume unknown") << u"MUSIC/MUSIC"_s << unknown << true << true;
    // The exact spelling settles the matter before the volume is asked, so its answer can't undo
    // the protection. The extension rule in the next row settles it in the same way.
    QTest::newRow("exact case on a case-sensitive volume") << u"Music/Music/song.m4a"_s << std::optional<bool>(true) << true << false;
    QTest::newRow("library extension on a case-sensitive volume") << u"Documents/Old.musiclibrary/x"_s << std::optional<bool>(true) << true << false;
    QTest::newRow("ordinary folder never asks the volume") << u"Documents/music/x"_s << std::optional<bool>(false) << false << false;
    // Folded, "music/musicx" begins with "music/music", but an "x" follows where a slash or the
    // end is needed. The comparison without case keeps the same boundary rule as the exact one and
    // doesn't trouble the volume.
    QTest::newRow("prefix without a boundary") << u"music/musicx"_s << std::optional<bool>(false) << false << false;
    // Folding is Unicode, not ASCII only: a home folder named in another script still matches.
    QTest::newRow("non-ASCII home, other case") << u"/USERS/ZOË/MUSIC/MUSIC/x"_s << std::optional<bool>(false) << true << true;
    QTest::newRow("non-ASCII home, case-sensitive volume") << u"/USERS/ZOË/MUSIC/MUSIC/x"_s << std::optional<bool>(true) << false << true;
    QTest::newRow("non-ASCII home, exact") << u"/Users/Zoë/Music/Music/x"_s << std::optional<bool>(true) << true << false;
}

void TestPathPredicates::protectedMediaCaseFolding()
{
    QFETCH(QString, relative);
    QFETCH(std::optional<bool>, caseSensitive);
    QFETCH(bool, expected);
    QFETCH(bool, asksVolume);
    // Declared before the predicates, which keep its address inside the probe, so that it is still
    // alive for as long as they are.
    std::atomic<int> calls = 0;
    const bool absolute = relative.startsWith(u'/');
    // Rows with a full path belong to the home /Users/Zoë and the others to /Users/Ann. Neither
    // folder is created here: the comparison works on text and the probe answers in place of a
    // volume.
    const PathPredicates predicates(configurationWithProbe(absolute ? "/Users/Zoë" : "/Users/Ann", caseSensitive, &calls));
    const std::string path = absolute ? relative.toStdString() : "/Users/Ann/" + relative.toStdString();
    QCOMPARE(predicates.isProtectedMediaPath(FileURL::fromPath(path)), expected);
    // The volume is a disk read: asked only when a folded spelling matched.
    QCOMPARE(calls.load() > 0, asksVolume);
}

void TestPathPredicates::protectedPath_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("expected");
    QTest::newRow("system prefix") << u"/usr/lib/x"_s << true;
    QTest::newRow("system prefix itself") << u"/usr"_s << true;
    // "/usrdata" shares the letters of "/usr" but not a whole folder name, so the system prefix
    // does not reach it.
    QTest::newRow("prefix without a boundary") << u"/usrdata/x"_s << false;
    QTest::newRow("listed var tmp") << u"/var/tmp/x"_s << true;
    QTest::newRow("unlisted tmp") << u"/tmp/x"_s << false;
    QTest::newRow("private log") << u"/private/var/log/x"_s << true;
    // The path folds to /etc/passwd before the prefixes are compared. Read from the left as raw
    // text, it would look like something in /opt.
    QTest::newRow("reached through ..") << u"/opt/../etc/passwd"_s << true;
    QTest::newRow("keychains") << u"/Users/Ann/Library/Keychains/login.db"_s << true;
    // The rule names a single file here, while Keychains above covers a whole folder. The next row
    // shows its limit: a longer name in the same folder that starts with History.db is not
    // covered.
    QTest::newRow("safari history file") << u"/Users/Ann/Library/Safari/History.db"_s << true;
    QTest::newRow("safari history sibling") << u"/Users/Ann/Library/Safari/History.db-wal"_s << false;
    QTest::newRow("mobile documents") << u"/Users/Ann/Library/Mobile Documents/x"_s << true;
    // What is excluded from analysis is protected too, so this verdict includes that of
    // isAnalysisExcludedPath, here through the Apple identifier below Containers.
    QTest::newRow("analysis-excluded counts") << u"/Users/Ann/Library/Containers/com.apple.Notes"_s << true;
    QTest::newRow("ordinary cache") << u"/Users/Ann/Library/Caches/com.example.tool"_s << false;
}

void TestPathPredicates::protectedPath()
{
    QFETCH(QString, path);
    QFETCH(bool, expected);
    // The probe reports a case-sensitive volume, so a match with a protected media folder in
    // another case can't be the source of a true result.
    const PathPredicates predicates(configurationWithProbe("/Users/Ann", true));
    QCOMPARE(predicates.isProtectedPath(FileURL::fromPath(path.toStdString())), expected);
}

void TestPathPredicates::topLevelInstallerApp_data()
{
    QTest::addColumn<QString>("relative");
    QTest::addColumn<bool>("quarantined");
    QTest::addColumn<QString>("packageType");
    QTest::addColumn<QString>("identifier");
    QTest::addColumn<QString>("twist");
    QTest::addColumn<bool>("expected");
    // This row meets all the conditions. The rows below that expect false change one of its values
    // each, so a failing row points to the condition that broke.
    QTest::newRow("downloads") << u"Downloads/Tool.app"_s << true << u"APPL"_s << u"com.example.tool"_s << QString() << true;
    QTest::newRow("desktop, extension in capitals") << u"Desktop/Tool.APP"_s << true << u"APPL"_s << u"com.example.tool"_s << QString() << true;
    QTest::newRow("documents") << u"Documents/Tool.app"_s << true << u"APPL"_s << u"com.example.tool"_s << QString() << false;
    QTest::newRow("one level deeper") << u"Downloads/unpacked/Tool.app"_s << true << u"APPL"_s << u"com.example.tool"_s << QString() << false;
    QTest::newRow("not quarantined") << u"Downloads/Tool.app"_s << false << u"APPL"_s << u"com.example.tool"_s << QString() << false;
    QTest::newRow("framework package") << u"Downloads/Tool.app"_s << true << u"FMWK"_s << u"com.example.tool"_s << QString() << false;
    // The package type is compared exactly, unlike the extension: "Tool.APP" passes above, while
    // "appl" is refused.
    QTest::newRow("package type in lower case") << u"Downloads/Tool.app"_s << true << u"appl"_s << u"com.example.tool"_s << QString() << false;
    // An identifier made of spaces and a line break counts as missing, so testing for an empty
    // string alone would not be enough.
    QTest::newRow("blank identifier") << u"Downloads/Tool.app"_s << true << u"APPL"_s << u" \n "_s << QString() << false;
    QTest::newRow("Info.plist is a link") << u"Downloads/Tool.app"_s << true << u"APPL"_s << u"com.example.tool"_s << u"plist-link"_s << false;
    QTest::newRow("Contents is a link") << u"Downloads/Tool.app"_s << true << u"APPL"_s << u"com.example.tool"_s << u"contents-link"_s << false;
    QTest::newRow("bundle is a link") << u"Downloads/Tool.app"_s << true << u"APPL"_s << u"com.example.tool"_s << u"bundle-link"_s << false;
    QTest::newRow("Info.plist unreadable") << u"Downloads/Tool.app"_s << true << u"APPL"_s << u"com.example.tool"_s << u"garbage"_s << false;
}

void TestPathPredicates::topLevelInstallerApp()
{
    QFETCH(QString, relative);
    QFETCH(bool, quarantined);
    QFETCH(QString, packageType);
    QFETCH(QString, identifier);
    QFETCH(QString, twist);
    QFETCH(bool, expected);

    FixtureHome home;
    const std::string bundle = relative.toStdString();
    // For the linked bundle the real application is built in Elsewhere, and a link takes its place
    // at Downloads/Tool.app. In the other cases the two paths are the same.
    const std::string real = twist == u"bundle-link"_s ? "Elsewhere/Tool.app" : bundle;
    if (!home.app(real, {.quarantined = quarantined, .packageType = packageType, .identifier = identifier}))
        QSKIP("the fixture file system keeps no user attributes");
    if (twist == u"bundle-link"_s) {
        // The builder has so far made folders below Elsewhere alone, so Downloads is created here
        // to hold the link.
        home.dir("Downloads");
        home.link(bundle, home.path(real));
        FixtureHome::quarantine(home.path(bundle));  // follows the link onto the real bundle
    } else if (twist == u"plist-link"_s) {
        const std::string plist = home.path(bundle + "/Contents/Info.plist");
        // The real file moves out of the bundle and a link takes over its name. Reading through
        // the link would still give a valid dictionary, so a refusal has to come from noticing the
        // link. The "contents-link" case does the same one level higher.
        QCOMPARE(::rename(plist.c_str(), home.path("Info-real.plist").c_str()), 0);
        home.link(bundle + "/Contents/Info.plist", home.path("Info-real.plist"));
    } else if (twist == u"contents-link"_s) {
        const std::string contents = home.path(bundle + "/Contents");
        QCOMPARE(::rename(contents.c_str(), home.path("Contents-real").c_str()), 0);
        home.link(bundle + "/Contents", home.path("Contents-real"));
    } else if (twist == u"garbage"_s) {
        home.file(bundle + "/Contents/Info.plist", "not a property list");
    }

    const PathPredicates predicates(configurationWithProbe(home.home(), true));
    const FileURL url = home.url(bundle);
    QCOMPARE(predicates.isTopLevelInstallerAppBundle(url), expected);
    // An installer application is analysed, not excluded or protected as an application.
    if (expected) {
        QVERIFY(!predicates.isAnalysisExcludedPath(url));
        QVERIFY(!predicates.isSpaceAnalysisProtectedPath(url));
        // The exemption covers the bundle as one item. Downloads/Tool.app may be offered as a
        // whole, while the files inside it stay protected, so that an application isn't taken
        // apart.
        QVERIFY(predicates.isSpaceAnalysisProtectedPath(home.url(bundle + "/Contents/Info.plist")));
    }
}

void TestPathPredicates::spaceAnalysisProtection_data()
{
    QTest::addColumn<QString>("relative");
    QTest::addColumn<bool>("expected");
    QTest::newRow("home trash") << u".Trash/movie.mov"_s << true;
    // The name must be exactly ".Trash"; "TrashOld" with its dot shares the beginning and nothing
    // more.
    QTest::newRow("trash-like name") << u".TrashOld/movie.mov"_s << false;
    QTest::newRow("home logs") << u"Library/Logs/big.log"_s << true;
    QTest::newRow("system logs") << u"/var/log/syslog"_s << true;
    QTest::newRow("inside a git folder") << u"Documents/repo/.git/objects/pack/p.pack"_s << true;
    QTest::newRow("inside a disk image bundle") << u"Documents/Backup.sparsebundle/bands/1"_s << true;
    QTest::newRow("protected prefix") << u"/usr/share/x"_s << true;
    QTest::newRow("dependency tree") << u"Documents/web/node_modules/pkg/big.bin"_s << true;
    QTest::newRow("python packages in capitals") << u"Documents/env/lib/Site-Packages/x.so"_s << true;
    // This row and the next have folder names of the same form, an identifier ending in ".app".
    // The disk decides: the test gives the first a Contents/Info.plist and leaves the second an
    // empty folder.
    QTest::newRow("inside an identifier-named bundle") << u"Applications/com.example.editor.app/Contents/Resources/x.bin"_s << true;
    QTest::newRow("identifier-named folder without a bundle") << u"Documents/com.example.notes.app/x.bin"_s << false;
    QTest::newRow("ordinary document") << u"Documents/video.mov"_s << false;
}

void TestPathPredicates::spaceAnalysisProtection()
{
    QFETCH(QString, relative);
    QFETCH(bool, expected);
    FixtureHome home;
    // Both folders must exist before the question, because their names don't settle it. Without a
    // quarantine mark the call needs no attribute support, so its result can be ignored.
    home.app("Applications/com.example.editor.app", {.quarantined = false});
    home.dir("Documents/com.example.notes.app");
    const std::string path = relative.startsWith(u'/') ? relative.toStdString() : home.path(relative.toStdString());
    const PathPredicates predicates(configurationWithProbe(home.home(), true));
    QCOMPARE(predicates.isSpaceAnalysisProtectedPath(FileURL::fromPath(path)), expected);
}

void TestPathPredicates::analysisEntryAgreesWithWholePath_data()
{
    QTest::addColumn<QString>("relative");
    QTest::addColumn<std::optional<bool>>("caseSensitive");
    const std::optional<bool> sensitive = true;
    const std::optional<bool> insensitive = false;
    const std::optional<bool> unknown;
    // The 24 paths below are combined with the three answers of the volume, which makes 72 rows.
    // There is no column for the expected verdict: the verdict on the whole path serves as the
    // reference.
    for (const auto &[name, probe] : {std::pair{"case-sensitive", sensitive}, std::pair{"case-insensitive", insensitive},
                                      std::pair{"case unknown", unknown}}) {
        const auto row = [&](const char *label, const char *relative) {
            QTest::addRow("%s, %s", label, name) << QString::fromUtf8(relative) << probe;
        };
        row("home trash", ".Trash/movie.mov");
        row("trash-like name", ".TrashOld/movie.mov");
        row("trash below the top", "Documents/.Trash/movie.mov");
        row("home logs", "Library/Logs/big.log");
        row("keychains", "Library/Keychains/login.db");
        row("safari history and sibling", "Library/Safari/History.db-wal");
        row("safari history", "Library/Safari/History.db");
        row("apple container", "Library/Containers/com.apple.mail/Data/x");
        row("simulator devices", "Library/Developer/CoreSimulator/Devices/ABC/x");
        row("git folder", "Documents/repo/.git/objects/p.pack");
        row("disk image bundle", "Documents/Backup.sparsebundle/bands/1");
        row("dependency tree", "Documents/web/node_modules/pkg/big.bin");
        row("media library package", "Documents/Trip.PhotosLibrary/x.jpg");
        row("photos library", "Pictures/Photos Library.photoslibrary/originals/1.heic");
        row("media folder in another case", "music/music/song.m4a");
        row("media folder in its own case", "Music/Music/song.m4a");
        // Goes through a parent of media folders spelled in another case and then turns off to
        // another name. The entry rules must agree with the whole path at that turning as well as
        // on the way into a media folder.
        row("media folder's parent in another case", "MUSIC/Other/song.m4a");
        row("identifier-named bundle", "Applications/com.example.editor.app/Contents/Resources/x.bin");
        row("identifier-named folder without a bundle", "Documents/com.example.notes.app/x.bin");
        row("bundle by name", "Documents/Tools/Editor.app/Contents/x");
        row("bare .app name", "Documents/.app/x");
        row("installer application", "Downloads/Tool.app/Contents/MacOS/tool");
        row("unmarked application in Downloads", "Downloads/Plain.app/Contents/x");
        row("ordinary deep file", "w1/d2/d3/d4/f.txt");
    }
}

void TestPathPredicates::analysisEntryAgreesWithWholePath()
{
    QFETCH(QString, relative);
    QFETCH(std::optional<bool>, caseSensitive);
    FixtureHome home;
    home.app("Applications/com.example.editor.app", {.quarantined = false});
    home.app("Documents/Tools/Editor.app", {.quarantined = false});
    home.app("Downloads/Plain.app", {.quarantined = false});
    // The result is kept and not acted on at once, since most of these paths need no quarantine
    // mark. It matters below, when the walk reaches Downloads/Tool.app.
    const bool marked = home.app("Downloads/Tool.app", {});
    home.dir("Documents/com.example.notes.app");
    const PathPredicates predicates(configurationWithProbe(home.home(), caseSensitive));

    // Walk down as the scan does: each folder that passes is entered, and each entry's
    // verdict must be the one the whole path gets.
    std::string folder = home.home();
    const std::string rest = relative.toStdString();
    std::size_t start = 0;
    while (start < rest.size()) {
        // Cuts off one name per turn. For ".Trash/movie.mov" the slash is found at 6, the name is
        // ".Trash", and if that folder may be entered the next turn starts at 7 with "movie.mov".
        // Without a further slash the rest of the text is the name.
        const std::size_t slash = rest.find('/', start);
        const std::string name = rest.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        const std::string entry = folder + "/" + name;
        // The entry check works from rules prepared for the folder plus a bare name, the other
        // check from the full path. Both run on the same predicates, so a difference can only come
        // from splitting the work this way.
        const PathPredicates::AnalysisFolder rules = predicates.analysisFolder(folder);
        const bool whole = predicates.isSpaceAnalysisProtectedPath(FileURL::fromPath(entry));
        if (!marked && entry.ends_with("Downloads/Tool.app"))
            return; // no user attributes here: the installer rows say nothing
        QCOMPARE(predicates.isSpaceAnalysisProtectedEntry(rules, name), whole);
        // The walk ends at the first protected entry, so the rules for a folder are asked for just
        // when that folder itself has passed. Nothing here is claimed about entries below a
        // protected folder.
        if (whole)
            return;
        folder = entry;
        // Setting the start to the length of the text ends the loop after the last name; otherwise
        // it moves to the letter after the slash.
        start = slash == std::string::npos ? rest.size() : slash + 1;
    }
}

void TestPathPredicates::exclusionByNameAgreesWithWholePath_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<bool>("byName");  // whether the folder's entries may be judged by name alone
    QTest::addColumn<std::optional<bool>>("caseSensitive");
    const std::optional<bool> sensitive = true;
    const std::optional<bool> insensitive = false;
    for (const auto &[name, probe] : {std::pair{"case-sensitive", sensitive}, std::pair{"case-insensitive", insensitive},
                                      std::pair{"case unknown", std::optional<bool>()}}) {
        const auto row = [&](const char *label, const char *folder, bool byName) {
            QTest::addRow("%s, %s", label, name) << QString::fromUtf8(folder) << byName << probe;
        };
        // True means that no rule tied to a place can touch the folder's entries, so a scan may
        // judge them by name and skip the work on the whole path.
        row("temporary folder", "/tmp", true);
        row("deep in a temporary folder", "/var/tmp/build/obj/x86_64", true);
        row("beside the home", "/Users/Bob", true);
        // The home is compared as spelled, so this folder does not count as inside it. The folded
        // media paths ignore case, but none of them lies in or below Scratch, so names alone are
        // enough.
        row("home spelled otherwise, away from its rules", "/USERS/ANN/Scratch", true);
        row("the home", "/Users/Ann", false);
        row("in the home", "/Users/Ann/Documents", false);
        // The entries here include the home itself, and rules tied to a place apply below it. A
        // folder above such a place can't be judged by name any more than one inside it.
        row("above the home", "/Users", false);
        row("the root", "/", false);
        row("above a protected application", "/Applications", false);
        // The answer is the same for all three probes, also for a case-sensitive volume. Another
        // case of a protected place is enough to fall back to the whole path, which can then put
        // the question to the volume.
        row("above a protected application, other case", "/applications", false);
        row("above protected media, other case", "/USERS/ANN/MUSIC", false);
    }
}

void TestPathPredicates::exclusionByNameAgreesWithWholePath()
{
    QFETCH(QString, folder);
    QFETCH(bool, byName);
    QFETCH(std::optional<bool>, caseSensitive);
    const PathPredicates predicates(configurationWithProbe("/Users/Ann", caseSensitive));
    const std::string path = folder.toStdString();
    QCOMPARE(predicates.analysisExclusionTurnsOnNameAlone(path), byName);
    // Where names alone don't suffice, the two functions may differ, so there is nothing to
    // compare.
    if (!byName)
        return;
    // Some of these names are telling by themselves, such as Editor.app. Others, such as Music,
    // Devices and Ann, matter just in a certain place, so in these folders they must not set off a
    // rule tied to that place.
    for (const char *name : {"notes.txt", "Editor.app", "com.example.editor.app", "com.apple.launchd.Xy", "Music.app",
                             "Photos.app", "iTunes Library.itl", "Trip.photoslibrary", "Music", "Photos Library.photoslibrary",
                             ".Trash", "Devices", "Ann", "Zoë.APP"}) {
        const std::string entry = (path == "/" ? "" : path) + "/" + name;
        // The name check is a static function and knows neither the home nor the volume. It can
        // stand in for the whole path just in folders that passed the check above. The full entry
        // is printed on failure, since the row doesn't tell which name it was.
        QVERIFY2(PathPredicates::isAnalysisExcludedName(name) == predicates.isAnalysisExcludedPath(std::string_view(entry)),
                 entry.c_str());
    }
}

void TestPathPredicates::installerDictionaryCapAndChange()
{
    FixtureHome home;
    if (!home.app("Downloads/Tool.app", {}))
        QSKIP("the fixture file system keeps no user attributes");
    // One object serves the whole test. With a new one after each change, a dictionary remembered
    // from an earlier read could not show up.
    const PathPredicates predicates(configurationWithProbe(home.home(), true));
    const FileURL bundle = home.url("Downloads/Tool.app");
    QVERIFY(predicates.isTopLevelInstallerAppBundle(bundle));

    // A dictionary read once is not trusted after the file changed.
    home.file("Downloads/Tool.app/Contents/Info.plist", FixtureHome::infoPlist(u"FMWK"_s, u"com.example.tool"_s));
    // "APPL" and "FMWK" are equally long, so the file has the same size before and after. A check
    // that looked at the size alone would miss this change.
    QVERIFY(!predicates.isTopLevelInstallerAppBundle(bundle));

    // Above the bundle reader's 4 MiB cap the dictionary is not read at all.
    std::string large = FixtureHome::infoPlist(u"APPL"_s, u"com.example.tool"_s);
    // The XML comment goes between the declaration and the plist element, so the file stays well
    // formed and the dictionary is that of an installer. Its 5 MiB, or 5,242,880 bytes, exceed the
    // cap of 4,194,304, so size is the one reason left for a refusal.
    large.insert(large.find("<plist"), "<!-- " + std::string(5 * 1024 * 1024, 'x') + " -->\n");
    home.file("Downloads/Tool.app/Contents/Info.plist", large);
    QVERIFY(!predicates.isTopLevelInstallerAppBundle(bundle));
    // The running application has no URL, so just its identifier could match, and the bundle's own
    // identifier stays unread. With a small dictionary the same question is answered with true, as
    // a row of runningApplication shows.
    QVERIFY(!predicates.isRunningApplication(bundle, {RunningApplicationLocation{std::nullopt, u"com.example.tool"_s}}));
}

void TestPathPredicates::analysisFileKind_data()
{
    using Kind = std::optional<SpaceAnalysisCandidateKind>;
    // Empty means that the file is no candidate at all, as distinct from a candidate of the
    // ordinary kind.
    const Kind none;
    const Kind file = SpaceAnalysisCandidateKind::file;
    const Kind installer = SpaceAnalysisCandidateKind::installer;
    QTest::addColumn<QString>("relative");
    // The size is handed to the predicate as a value, while the fixture files hold a single byte,
    // so the rows can speak of large files without writing them.
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("knownPayload");
    QTest::addColumn<bool>("quarantined");
    QTest::addColumn<Kind>("expected");

    // The floor itself is not enough: 10,000,000 bytes give no candidate, and 10,000,001 bytes do.
    QTest::newRow("at the floor") << u"Downloads/archive.bin"_s << 10'000'000LL << false << false << none;
    QTest::newRow("one byte over") << u"Downloads/archive.bin"_s << 10'000'001LL << false << false << file;
    // In a standard folder the extension is enough to make an installer, without a quarantine
    // mark. Other files there become ordinary candidates, at any depth.
    QTest::newRow("unmarked disk image in Downloads") << u"Downloads/Setup.dmg"_s << 10'000'001LL << false << false << installer;
    QTest::newRow("extension in capitals") << u"Movies/Setup.PKG"_s << 12'000'000LL << false << false << installer;
    QTest::newRow("deep in a standard folder") << u"Documents/a/b/c/data.bin"_s << 12'000'000LL << false << false << file;
    // Outside the standard folders an installer needs its extension and the mark together. This
    // row lacks the mark, the third from here lacks the extension, and the one between has both.
    QTest::newRow("unmarked disk image elsewhere") << u"Projects/Setup.dmg"_s << 12'000'000LL << false << false << none;
    QTest::newRow("marked disk image elsewhere") << u"Projects/Setup.dmg"_s << 12'000'000LL << false << true << installer;
    QTest::newRow("marked non-installer elsewhere") << u"Projects/data.bin"_s << 12'000'000LL << false << true << none;
    QTest::newRow("movie elsewhere") << u"Projects/clip.MOV"_s << 12'000'000LL << false << false << file;
    // Library and folders with a leading dot are managed by programs, so neither a movie's
    // extension nor a quarantine mark makes a candidate there. The next two rows show the same.
    QTest::newRow("movie in Library") << u"Library/Application Support/Tool/clip.mov"_s << 12'000'000LL << false << false << none;
    QTest::newRow("movie in a dot folder") << u".cache/clip.mp4"_s << 12'000'000LL << false << false << none;
    QTest::newRow("marked disk image in Library") << u"Library/Caches/Tool/Setup.dmg"_s << 12'000'000LL << false << true << none;
    // A payload already known to the caller is accepted inside Library without a mark, but still
    // needs an installer's extension: Setup.dmg passes, while update.zip in the next row does not.
    QTest::newRow("known payload installer") << u"Library/Caches/tool-updater/Setup.dmg"_s << 12'000'000LL << true << false << installer;
    QTest::newRow("known payload archive") << u"Library/Caches/tool-updater/update.zip"_s << 12'000'000LL << true << false << none;
    // "Downloads.dmg" begins with the path of the standard folder but lies beside it, so it gets
    // no benefit from that folder and, being unmarked, is no candidate.
    QTest::newRow("file beside a standard folder") << u"Downloads.dmg"_s << 12'000'000LL << false << false << none;
    QTest::newRow("standard folder sibling") << u"DownloadsOld/data.bin"_s << 12'000'000LL << false << false << none;
    QTest::newRow("trash") << u".Trash/clip.mov"_s << 12'000'000LL << false << false << none;
    // Documents would accept the file by its size, but the protection of a dependency tree
    // outweighs the standard folder.
    QTest::newRow("dependency tree in Documents") << u"Documents/web/node_modules/big.bin"_s << 12'000'000LL << false << false << none;
    QTest::newRow("outside home") << u"/srv/media/clip.mov"_s << 12'000'000LL << false << false << none;
    QTest::newRow("home itself") << u""_s << 12'000'000LL << false << false << none;
}

void TestPathPredicates::analysisFileKind()
{
    using Kind = std::optional<SpaceAnalysisCandidateKind>;
    QFETCH(QString, relative);
    QFETCH(qint64, size);
    QFETCH(bool, knownPayload);
    QFETCH(bool, quarantined);
    QFETCH(Kind, expected);

    FixtureHome home;
    std::string path = relative.startsWith(u'/') ? relative.toStdString() : home.path(relative.toStdString());
    // Paths outside the home and the home itself must not be written to, so they are judged as
    // they stand. The others become real files, because the mark needs an item to sit on.
    if (!relative.startsWith(u'/') && !relative.isEmpty()) {
        path = home.file(relative.toStdString());
        if (quarantined && !FixtureHome::quarantine(path))
            QSKIP("the fixture file system keeps no user attributes");
    }
    const PathPredicates predicates(configurationWithProbe(home.home(), true));
    QCOMPARE(predicates.analysisFileKind(FileURL::fromPath(path), size, knownPayload), expected);
    QCOMPARE(predicates.analysisFileKind(std::string_view(path), size, knownPayload), expected);
}

void TestPathPredicates::updaterRoot_data()
{
    QTest::addColumn<QString>("relative");
    QTest::addColumn<QString>("expected");  // empty: no root
    // The result is the updater's folder and not the file asked about. The name is recognised
    // without regard to case, yet returned as spelled, so Foo-Updater keeps its capitals.
    QTest::newRow("file in an updater cache") << u"Library/Caches/Foo-Updater/pending/x.zip"_s << u"Library/Caches/Foo-Updater"_s;
    QTest::newRow("the updater cache itself") << u"Library/Caches/foo-updater"_s << u"Library/Caches/foo-updater"_s;
    QTest::newRow("shipit cache") << u"Library/Caches/com.foo.ShipIt/update.zip"_s << u"Library/Caches/com.foo.ShipIt"_s;
    // The updater's folder lies one level deeper here, below the folder of the application, so the
    // search can't stop at the first name under Caches. The next row shows that this name must
    // match in case.
    QTest::newRow("sparkle folder") << u"Library/Caches/com.foo/org.sparkle-project.Sparkle/x"_s << u"Library/Caches/com.foo/org.sparkle-project.Sparkle"_s;
    QTest::newRow("sparkle name needs its case") << u"Library/Caches/com.foo/org.sparkle-project.sparkle/x"_s << QString();
    QTest::newRow("plain cache folder") << u"Library/Caches/com.foo"_s << QString();
    QTest::newRow("library in lower case") << u"library/Caches/Foo-Updater/x"_s << QString();
    QTest::newRow("not under caches") << u"Library/Application Support/Foo-Updater/x"_s << QString();
    // The root comes back in standard spelling: the double slash in the input is gone from the
    // result.
    QTest::newRow("empty parts") << u"Library//Caches/Foo-Updater/x"_s << u"Library/Caches/Foo-Updater"_s;
}

void TestPathPredicates::updaterRoot()
{
    QFETCH(QString, relative);
    QFETCH(QString, expected);
    // Nothing is created below this home, so the rows rest on path text.
    const PathPredicates predicates("/Users/Ann");
    const auto root = predicates.updaterRoot(FileURL::fromPath("/Users/Ann/" + relative.toStdString()));
    if (expected.isEmpty()) {
        QVERIFY(!root);
    } else {
        // QVERIFY leaves the test function on failure, so the optional is not read when it is
        // empty.
        QVERIFY(root);
        QCOMPARE(QString::fromStdString(root->path()), u"/Users/Ann/"_s + expected);
    }
}

void TestPathPredicates::pathFreeOfSymbolicLinks_data()
{
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("root");
    QTest::addColumn<bool>("checkRoot");
    QTest::addColumn<bool>("expected");
    QTest::newRow("real chain") << u"real/a/b/file"_s << u"real"_s << true << true;
    // The item must lie below the root, so the root itself is refused, even though it is a real
    // folder.
    QTest::newRow("item equal to root") << u"real"_s << u"real"_s << false << false;
    QTest::newRow("outside the root") << u"other/file"_s << u"real"_s << false << false;
    QTest::newRow("root sibling sharing its prefix") << u"realm/file"_s << u"real"_s << false << false;
    QTest::newRow("link in the middle") << u"real/hop/file"_s << u"real"_s << false << false;
    QTest::newRow("item is a link") << u"real/a/file-link"_s << u"real"_s << false << false;
    QTest::newRow("missing item") << u"real/a/missing"_s << u"real"_s << false << false;
    // This row and the next use the same paths and differ in checkRoot alone. A link standing as
    // the root is accepted unless the caller asks for the root to be checked too.
    QTest::newRow("linked root, root not checked") << u"root-link/a/b/file"_s << u"root-link"_s << false << true;
    QTest::newRow("linked root, root checked") << u"root-link/a/b/file"_s << u"root-link"_s << true << false;
    // Both paths are folded before the comparison: the item becomes real/a/b/file and the root
    // becomes real.
    QTest::newRow("dot segments folded") << u"real/a/../a/b/file"_s << u"real/./"_s << true << true;
}

void TestPathPredicates::pathFreeOfSymbolicLinks()
{
    QFETCH(QString, item);
    QFETCH(QString, root);
    QFETCH(bool, checkRoot);
    QFETCH(bool, expected);
    FixtureHome home;
    home.file("real/a/b/file");
    home.file("other/file");
    home.file("realm/file");
    // The links lead to items that exist, so real/hop/file can be opened. A refusal must therefore
    // come from the link on the way and not from a missing file.
    home.link("real/hop", home.path("real/a/b"));
    home.link("real/a/file-link", home.path("real/a/b/file"));
    home.link("root-link", home.path("real"));
    const PathPredicates predicates(home.home());
    QCOMPARE(predicates.isPathFreeOfSymbolicLinks(home.url(item.toStdString()), home.url(root.toStdString()), checkRoot), expected);
}

void TestPathPredicates::routineDevice_data()
{
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("root");
    QTest::addColumn<bool>("found");
    QTest::newRow("file below real folders") << u"cache/a/b/blob"_s << u"cache"_s << true;
    QTest::newRow("folder below") << u"cache/a"_s << u"cache"_s << true;
    // The root is accepted as an item here, unlike in isPathFreeOfSymbolicLinks, which wants
    // something below it.
    QTest::newRow("the root itself") << u"cache"_s << u"cache"_s << true;
    QTest::newRow("link between root and file") << u"cache/hop/blob"_s << u"cache"_s << false;
    QTest::newRow("last component a link") << u"cache/a/blob-link"_s << u"cache"_s << false;
    QTest::newRow("regular file in the middle") << u"cache/a/b/blob/deeper"_s << u"cache"_s << false;
    QTest::newRow("missing component") << u"cache/a/none/blob"_s << u"cache"_s << false;
    QTest::newRow("outside the root") << u"elsewhere/blob"_s << u"cache"_s << false;
    QTest::newRow("root is a link") << u"cache-link/a/b/blob"_s << u"cache-link"_s << false;
    // The root itself is a real folder here, but the way to it passes through a link. The path
    // above the root counts as well, so the result is empty.
    QTest::newRow("root's parent is a link") << u"parent-link/cache/a/b/blob"_s << u"parent-link/cache"_s << false;
    // The item is the same file that passes in the first row. As a root it is refused, because a
    // root must be a folder.
    QTest::newRow("root is a file") << u"cache/a/b/blob"_s << u"cache/a/b/blob"_s << false;
}

void TestPathPredicates::routineDevice()
{
    QFETCH(QString, item);
    QFETCH(QString, root);
    QFETCH(bool, found);
    FixtureHome home;
    home.file("cache/a/b/blob");
    home.file("elsewhere/blob");
    home.link("cache/hop", home.path("cache/a/b"));
    home.link("cache/a/blob-link", home.path("cache/a/b/blob"));
    home.link("cache-link", home.path("cache"));
    // Points back at the home, so parent-link/cache names the same folder as cache.
    home.link("parent-link", home.home());
    const PathPredicates predicates(home.home());
    const auto device = predicates.routineDevice(home.url(item.toStdString()), home.url(root.toStdString()));
    QCOMPARE(device.has_value(), found);
    // The home serves as the reference, since the fixture's items are created below it and share
    // its device. The value returned for an item is compared just where the row expects one.
    const std::optional<FileStat> homeStatus = FileStatReader::statPath(home.home());
    QVERIFY(homeStatus);
    if (found)
        QCOMPARE(*device, homeStatus->device);
}

void TestPathPredicates::routineDeviceRefusesAnotherDevice()
{
    const auto rootStatus = FileStatReader::statPath("/");
    const auto procStatus = FileStatReader::statPath("/proc/self");
    const auto procRootStatus = FileStatReader::statPath("/proc");
    // The test needs two file systems, one at / and another at /proc. Without /proc, or with both
    // on one device, there is no border to cross.
    if (!rootStatus || !procStatus || !procRootStatus || rootStatus->device == procRootStatus->device)
        QSKIP("no second file system mounted at /proc");
    const PathPredicates predicates("/home/nobody");
    // The way from / to /proc/1 crosses into another file system, so no device is returned. The
    // second check asks about the same item from a root on its own side and gets one, which leaves
    // the border as the reason for the refusal.
    QVERIFY(!predicates.routineDevice(FileURL::fromPath("/proc/1"), FileURL::fromPath("/")));
    QVERIFY(predicates.routineDevice(FileURL::fromPath("/proc/1"), FileURL::fromPath("/proc")).has_value());
}

void TestPathPredicates::ownedByEarlierProvider_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("expected");
    QTest::newRow("file inside an owned folder") << u"/Users/Ann/Library/Caches/Foo/data/blob"_s << true;
    QTest::newRow("the owned folder") << u"/Users/Ann/Library/Caches/Foo"_s << true;
    // Ownership passes down from a folder to its contents and not up to its parent, which may hold
    // items of others.
    QTest::newRow("its parent") << u"/Users/Ann/Library/Caches"_s << false;
    QTest::newRow("sibling sharing the prefix") << u"/Users/Ann/Library/Caches/FooBar/x"_s << false;
    QTest::newRow("non-standard spelling") << u"/Users/Ann/Library/./Caches//Foo/x"_s << true;
    QTest::newRow("owned file") << u"/Users/Ann/Downloads/big.iso"_s << true;
}

void TestPathPredicates::ownedByEarlierProvider()
{
    QFETCH(QString, path);
    QFETCH(bool, expected);
    const PathPredicates predicates("/Users/Ann");
    // The owned paths are kept in standard spelling, so it is the asked path that has to be
    // folded: "Library/./Caches//Foo/x" becomes "Library/Caches/Foo/x" and then lies inside the
    // first entry.
    const std::set<std::string> owned{"/Users/Ann/Library/Caches/Foo", "/Users/Ann/Downloads/big.iso"};
    QCOMPARE(predicates.isOwnedByEarlierProvider(FileURL::fromPath(path.toStdString()), owned), expected);
    // With an empty set the same path has no owner, so a true result above comes from the set and
    // not from the path.
    QVERIFY(!predicates.isOwnedByEarlierProvider(FileURL::fromPath(path.toStdString()), {}));
}

void TestPathPredicates::runningApplication_data()
{
    QTest::addColumn<QString>("runningURL");  // relative to the fixture home; empty: no URL
    QTest::addColumn<QString>("runningIdentifier");  // empty: none
    QTest::addColumn<bool>("expected");
    QTest::newRow("same path") << u"Applications/Tool.app"_s << QString() << true;
    QTest::newRow("same path, written with a slash") << u"Applications/Tool.app/"_s << QString() << true;
    QTest::newRow("through a link") << u"Links/Tool.app"_s << QString() << true;
    // A known URL decides by itself. Two copies may share an identifier, and here the running one
    // is the backup, so the copy asked about is not in use.
    QTest::newRow("other copy with the same identifier") << u"Backup/Tool.app"_s << u"com.example.tool"_s << false;
    // macOS can run a downloaded application from a temporary path, which then says nothing about
    // the original place. For such a path the identifier decides, without regard to case.
    QTest::newRow("translocated copy, identifier in capitals") << u"private/AppTranslocation/ABC/d/Tool.app"_s << u"COM.EXAMPLE.TOOL"_s << true;
    QTest::newRow("translocated copy, other identifier") << u"private/AppTranslocation/ABC/d/Tool.app"_s << u"com.example.other"_s << false;
    QTest::newRow("no URL, same identifier") << QString() << u"Com.Example.Tool"_s << true;
    QTest::newRow("no URL, other identifier") << QString() << u"com.example.other"_s << false;
    // An application that reports neither URL nor identifier matches nothing; missing values are
    // not taken for equal ones.
    QTest::newRow("no URL, no identifier") << QString() << QString() << false;
}

void TestPathPredicates::runningApplication()
{
    QFETCH(QString, runningURL);
    QFETCH(QString, runningIdentifier);
    QFETCH(bool, expected);
    FixtureHome home;
    // The capital letter in the bundle's own identifier makes the comparison ignore case on both
    // sides, not just for the running application.
    home.app("Applications/Tool.app", {.quarantined = false, .identifier = u"com.Example.Tool"_s});
    home.app("Backup/Tool.app", {.quarantined = false, .identifier = u"com.example.tool"_s});
    home.dir("Links");
    home.link("Links/Tool.app", home.path("Applications/Tool.app"));

    RunningApplicationLocation running;
    // An empty column leaves the field at its default. Making a URL from empty text would give the
    // home itself, which is a different case from having no URL.
    if (!runningURL.isEmpty())
        running.url = home.url(runningURL.toStdString());
    if (!runningIdentifier.isEmpty())
        running.bundleIdentifier = runningIdentifier;
    RunningApplicationLocation unrelated{FileURL::fromPath("/Applications/Other.app"), u"com.example.unrelated"_s};

    const PathPredicates predicates(home.home());
    // The unrelated application comes first, so the search has to go on past an entry that doesn't
    // match.
    QCOMPARE(predicates.isRunningApplication(home.url("Applications/Tool.app"), {unrelated, running}), expected);
    QVERIFY(!predicates.isRunningApplication(home.url("Applications/Tool.app"), {}));
}

void TestPathPredicates::singleValues()
{
    FixtureHome home;
    const FileURL file = FileURL::fromPath(home.file("Documents/a.txt", "hello"));
    const FileURL other = FileURL::fromPath(home.file("Documents/b.txt", "hello"));
    const FileURL folder = FileURL::fromPath(home.dir("Documents/folder"));
    const FileURL fileLink = FileURL::fromPath(home.link("Documents/a-link", file.path()));
    const FileURL folderLink = FileURL::fromPath(home.link("Documents/folder-link", folder.path()));
    const FileURL missing = home.url("Documents/missing");
    const PathPredicates predicates(home.home());

    // The rows hold pointers to the URLs above, which live until the end of the test. The last
    // column separates a missing item from a link, as both are neither a folder nor a regular
    // file.
    struct Row { const FileURL *url; bool directory; bool link; bool regular; bool exists; };
    const Row rows[] = {
        {&file, false, false, true, true},
        {&folder, true, false, false, true},
        {&fileLink, false, true, false, true},
        {&folderLink, false, true, false, true},  // the link itself, never its target
        {&missing, false, false, false, false},
    };
    for (const Row &row : rows) {
        QCOMPARE(predicates.isDirectory(*row.url), row.directory);
        QCOMPARE(predicates.isSymbolicLink(*row.url), row.link);
        QCOMPARE(predicates.isRegularProjectFile(*row.url), row.regular);
        QCOMPARE(predicates.fileIdentity(*row.url).has_value(), row.exists);
        QCOMPARE(predicates.modificationDate(*row.url).has_value(), row.exists);
    }
    const std::optional<FileStat> fileStatus = FileStatReader::statPath(file.path());
    QVERIFY(fileStatus);
    const std::optional<FileIdentity> identity = predicates.fileIdentity(file);
    QVERIFY(identity);
    QCOMPARE(identity->value, QString::fromStdString(fileStatus->identityText()));
    // Both files contain "hello", so the identity must come from the file and not from its
    // content. In the next check the link has an identity of its own, different from that of its
    // target.
    QVERIFY(predicates.fileIdentity(file) != predicates.fileIdentity(other));
    QVERIFY(predicates.fileIdentity(file) != predicates.fileIdentity(fileLink));
    const auto modified = predicates.modificationDate(file);
    QVERIFY(modified);
    QCOMPARE(*modified, fileStatus->modificationDate());
}

void TestPathPredicates::quarantineAttribute()
{
    FixtureHome home;
    const std::string marked = home.file("Downloads/marked.dmg");
    const std::string empty = home.file("Downloads/empty.dmg");
    const std::string plain = home.file("Downloads/plain.dmg");
    // An empty value is stored as a real attribute. The checks below expect it to count as no
    // mark, the same as a file without the attribute.
    if (!FixtureHome::quarantine(marked) || !FixtureHome::quarantine(empty, ""))
        QSKIP("the fixture file system keeps no user attributes");
    // The link carries no mark of its own and is expected to report that of its target. Here the
    // question follows the link, unlike the questions in singleValues.
    const std::string link = home.link("Downloads/link.dmg", marked);
    const PathPredicates predicates(home.home());
    QVERIFY(predicates.hasQuarantineAttribute(FileURL::fromPath(marked)));
    QVERIFY(!predicates.hasQuarantineAttribute(FileURL::fromPath(empty)));
    QVERIFY(!predicates.hasQuarantineAttribute(FileURL::fromPath(plain)));
    QVERIFY(predicates.hasQuarantineAttribute(FileURL::fromPath(link)));
    QVERIFY(!predicates.hasQuarantineAttribute(home.url("Downloads/missing.dmg")));
}

void TestPathPredicates::propertyListDictionary()
{
    FixtureHome home;
    const std::string content = FixtureHome::infoPlist(u"APPL"_s, u"com.example.tool"_s);
    const PathPredicates predicates(home.home());
    // The same content is read under two names. "A.PLIST" is accepted with its extension in
    // capitals, while "A.xml" is refused, so the extension decides before the content does.
    const auto upper = predicates.propertyListDictionary(FileURL::fromPath(home.file("A.PLIST", content)));
    QVERIFY(upper);
    QCOMPARE(upper->value(u"CFBundleIdentifier"_s).toString(), u"com.example.tool"_s);
    QVERIFY(!predicates.propertyListDictionary(FileURL::fromPath(home.file("A.xml", content))));
    // The file is a valid property list, but its top element is an array. The caller is promised a
    // dictionary, so the result is empty, as it is for the missing file below.
    QVERIFY(!predicates.propertyListDictionary(FileURL::fromPath(home.file("Array.plist",
        R"(<?xml version="1.0"?><plist version="1.0"><array/></plist>)"))));
    QVERIFY(!predicates.propertyListDictionary(home.url("Missing.plist")));
}

void TestPathPredicates::canMoveToTrash()
{
    FixtureHome home;
    const PathPredicates predicates(home.home());
    QVERIFY(predicates.canMoveToTrash(FileURL::fromPath(home.file("Documents/a.txt"))));
    QVERIFY(predicates.canMoveToTrash(FileURL::fromPath(home.dir("Documents/folder"))));
    // The target "nowhere" is not created. Moving a link moves the link itself, so a missing
    // target is no obstacle, while a missing item is one.
    QVERIFY(predicates.canMoveToTrash(FileURL::fromPath(home.link("Documents/dangling", home.path("nowhere")))));
    QVERIFY(!predicates.canMoveToTrash(home.url("Documents/missing")));
}

void TestPathPredicates::canMoveToTrashRespectsPermissions()
{
    if (::geteuid() == 0)
        QSKIP("permission bits do not bind the superuser");
    FixtureHome home;
    // The files go in while the folders can still be written to; after the change of mode below,
    // creating them would fail.
    const std::string lockedParent = home.dir("Locked");
    const std::string inLocked = home.file("Locked/a.txt");
    const std::string lockedFolder = home.dir("Documents/sealed");
    home.file("Documents/sealed/x");
    // Mode 0555 leaves reading and entering allowed and takes away writing. For a.txt it is the
    // parent that is closed, since removing an entry writes to its folder. The sealed folder has
    // an open parent and is closed itself.
    QCOMPARE(::chmod(lockedParent.c_str(), 0555), 0);
    QCOMPARE(::chmod(lockedFolder.c_str(), 0555), 0);
    const PathPredicates predicates(home.home());
    QVERIFY(!predicates.canMoveToTrash(FileURL::fromPath(inLocked)));
    // Moving a folder to another parent rewrites its "..": it must be writable itself.
    QVERIFY(!predicates.canMoveToTrash(FileURL::fromPath(lockedFolder)));
    // Writing is allowed again so that the contents of both folders can be deleted afterwards.
    QCOMPARE(::chmod(lockedParent.c_str(), 0755), 0);
    QCOMPARE(::chmod(lockedFolder.c_str(), 0755), 0);
}

// Runs the slots with a core application and no display, so the tests also work on a machine
// without a screen. The include below brings in the code that Qt's moc tool generates for a
// Q_OBJECT class defined in a source file.
QTEST_GUILESS_MAIN(TestPathPredicates)
#include "tst_PathPredicates.moc"
