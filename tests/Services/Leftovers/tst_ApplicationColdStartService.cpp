/*
 * Checks which leftover applications ApplicationColdStartService proposes from a folder tree built
 * for each test. A candidate needs two things at once: a name found in evidence such as a crash
 * report, install history or receipt, and a support folder of that name that looks like a profile.
 * The tests write both through Fixture, ask a new service and compare the names. Exclusion cases
 * mostly supply both halves, so that a single rule explains the missing name.
 */
#include "Services/Leftovers/ApplicationColdStartService.h"
#include "support/FixtureDir.h"

#include <QTest>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace {

// The order of the members matters: `home` and `bin` are initialised by calls on `dir`, so `dir`
// has to come first.
struct Fixture
{
    FixtureDir dir;
    std::string home = dir.makeDir("home");
    std::string bin = dir.makeDir("bin");

    // Each call builds a new service, so a second query in one test starts afresh after more files
    // were written. The history file and the receipts folder are only named here;
    // receiptEvidence() alone creates them.
    ApplicationColdStartService service() const
    {
        return ApplicationColdStartService({FileURL::fromPath(home), nullptr, std::vector<FileURL>{FileURL::fromPath(bin)},
                                            FileURL::fromPath(dir / "InstallHistory.plist"), FileURL::fromPath(dir / "receipts")});
    }

    // `name` includes the extension. The content is a dummy that is no property list, so the name
    // must come from the file name alone.
    void crashReport(const std::string &name) const { dir.writeFile("home/Library/Application Support/CrashReporter/" + name, "x"); }

    // The entries become empty folders, so a profile is recognised by their names and not by any
    // content.
    void profile(const std::string &folder, const std::vector<std::string> &entries) const
    {
        dir.makeDir("home/Library/Application Support/" + folder);
        for (const std::string &entry : entries)
            dir.makeDir("home/Library/Application Support/" + folder + "/" + entry);
    }
};

// Sorting makes the comparison independent of the order in which candidates are found. Upper-case
// letters sort before lower-case ones, so "SketchBook" precedes "widgets".
std::vector<QString> names(const std::vector<ApplicationColdStartCandidate> &candidates)
{
    std::vector<QString> result;
    for (const ApplicationColdStartCandidate &candidate : candidates)
        result.push_back(candidate.name);
    std::sort(result.begin(), result.end());
    return result;
}

// Three such entries are enough for a profile, while crashReportEvidence() shows that two are not.
const std::vector<std::string> kThreeEntries{"Cache", "GPUCache", "Local Storage"};

} // namespace

// Each slot makes its own Fixture, so no files carry over and the slots can run in any order.
class TestApplicationColdStartService : public QObject
{
    Q_OBJECT

private slots:
    void nothingWithoutEvidence();
    void crashReportEvidence();
    void receiptEvidence();
    void namesThatAreNeverCandidates();
    void protectedApplicationsAndHostedLogs();
    void identityFileMakesProfile();
    void cancellation();
};

void TestApplicationColdStartService::nothingWithoutEvidence()
{
    // The two checks take away one half at a time: first there is neither folder nor evidence,
    // then a full profile exists that nothing vouches for.
    Fixture fx;
    QVERIFY(fx.service().candidates({}, CancellationToken()).empty()); // no support folder
    fx.profile("Foo", kThreeEntries);
    QVERIFY(fx.service().candidates({}, CancellationToken()).empty()); // no evidence source
}

void TestApplicationColdStartService::crashReportEvidence()
{
    Fixture fx;
    // The UUID suffix mixes cases and the extension is in capitals, yet the expected name is plain
    // "Foo": the suffix is cut off and case does not matter in either.
    fx.crashReport("Foo_0123ABCD-0123-4567-89ab-0123456789AB.PLIST");
    fx.crashReport("Bar.plist");
    // "Baz" has a full profile below, so the wrong extension is what keeps it out.
    fx.crashReport("Baz.txt");
    fx.profile("Foo", {"Preferences", "Cache", "GPUCache", "IndexedDB"});
    fx.profile("Bar", {"Cache", "GPUCache"}); // two entries are not a profile
    fx.profile("Baz", kThreeEntries);
    int stages = 0;
    const auto found = fx.service().candidates({}, CancellationToken(), [&] { ++stages; });
    QCOMPARE(found.size(), std::size_t(1));
    QCOMPARE(found.front().name, u"Foo"_s);
    QCOMPARE(found.front().evidence, QStringList{u"crash-report"_s});
    // The markers are expected in sorted order, although the folder was filled with "Preferences"
    // first.
    QCOMPARE(found.front().profileMarkers, (QStringList{u"Cache"_s, u"GPUCache"_s, u"IndexedDB"_s, u"Preferences"_s}));
    QCOMPARE(found.front().url, FileURL::fromPath(fx.dir / "home/Library/Application Support/Foo"));
    QCOMPARE(stages, 1);
}

void TestApplicationColdStartService::receiptEvidence()
{
    Fixture fx;
    // The display name counts as a whole, but a package identifier gives only its last piece,
    // "widgets". The com.apple identifier gives nothing, which is why the "Thing" profile stays
    // unreported.
    fx.dir.writeFile("InstallHistory.plist",
                     "<plist version=\"1.0\"><array><dict><key>displayName</key><string>Photo Tool</string>"
                     "<key>packageIdentifiers</key><array><string>com.vendor.widgets</string>"
                     "<string>com.apple.pkg.Thing</string></array></dict></array></plist>");
    // ".pkg" is dropped inside the name as well as at its end: "Sketch.pkgBook.pkg" becomes
    // "SketchBook".
    fx.dir.writeFile("receipts/x.plist", "<plist version=\"1.0\"><dict><key>PackageFileName</key>"
                                         "<string>Sketch.pkgBook.pkg</string></dict></plist>");
    for (const char *folder : {"Photo Tool", "widgets", "SketchBook", "Thing"})
        fx.profile(folder, kThreeEntries);
    QCOMPARE(names(fx.service().candidates({}, CancellationToken())),
             (std::vector<QString>{u"Photo Tool"_s, u"SketchBook"_s, u"widgets"_s}));

    // Both calls fill the same set, so one check covers both. Two characters are too few for a
    // name from install history or receipts, unlike one from a crash report.
    std::set<QString> collected;
    ApplicationColdStartService::addHistoricalName(u"com.apple.pkg.Thing"_s, collected);
    ApplicationColdStartService::addHistoricalName(u"ab"_s, collected);
    QVERIFY(collected.empty());
}

void TestApplicationColdStartService::namesThatAreNeverCandidates()
{
    Fixture fx;
    for (const char *name : {"com.example.tool", "com.apple.x", ".hidden", "X", "Electron", "mytool", "Linked", "ab"})
        fx.crashReport(std::string(name) + ".plist");
    for (const char *folder : {"com.example.tool", ".hidden", "X", "Electron", "mytool", "ab"})
        fx.profile(folder, kThreeEntries);
    // A full profile without any crash report, which also serves as the target of the link below.
    fx.profile("Real", kThreeEntries);
    // The target would pass as a profile, so "Linked" is left out for being a symbolic link.
    fx.dir.makeSymlink("home/Library/Application Support/Linked", fx.dir / "home/Library/Application Support/Real");
    // A command of this name in `bin`, one of the folders given to the service, rules out "mytool"
    // despite its crash report and profile.
    fx.dir.writeFile("bin/mytool", "#!/bin/sh\n");
    ::chmod((fx.dir / "bin/mytool").c_str(), 0755);
    // Only "ab" remains: two characters are enough with a crash report.
    QCOMPARE(names(fx.service().candidates({}, CancellationToken())), std::vector<QString>{u"ab"_s});
}

void TestApplicationColdStartService::protectedApplicationsAndHostedLogs()
{
    Fixture fx;
    // All four names have both evidence and a profile, so whatever is missing from the result was
    // removed because of the index or the log folders.
    for (const char *name : {"Vendor Studio Helper", "Shared Engine", "Editor", "Lone"})
        fx.crashReport(std::string(name) + ".plist");
    for (const char *folder : {"Vendor Studio Helper", "Shared Engine", "Editor", "Lone"})
        fx.profile(folder, kThreeEntries);
    fx.dir.makeDir("home/Library/Logs/Vendor Studio/Shared Engine");
    ApplicationPresenceIndex index;
    ApplicationIdentity studio;
    studio.rootBundleIdentifier = u"com.vendor.studio"_s;
    // The last piece of the second identifier is "editor" in lower case, while the folder is
    // "Editor", so the match ignores case.
    studio.bundleIdentifiers = {u"com.vendor.studio"_s, u"com.other.editor"_s};
    studio.displayNames = {u"Vendor Studio"_s};
    index.merge(studio, ApplicationPresenceStatus::installed, std::nullopt);
    // "Vendor Studio Helper" holds a protected name, "Shared Engine" is hosted in its logs,
    // "Editor" is a piece of a protected identifier; "Lone" is nobody's.
    QCOMPARE(names(fx.service().candidates(index, CancellationToken())), std::vector<QString>{u"Lone"_s});
}

void TestApplicationColdStartService::identityFileMakesProfile()
{
    Fixture fx;
    fx.crashReport("Foo.plist");
    fx.crashReport("Bar.plist");
    // A lone "Cache" is too little for a profile. The JSON file under "identity" makes up for it
    // in "Foo", while the text file in "Bar" does not.
    fx.profile("Foo", {"Cache"});
    fx.dir.writeFile("home/Library/Application Support/Foo/identity/account.json", "{\"id\": 1}");
    fx.profile("Bar", {"Cache"});
    fx.dir.writeFile("home/Library/Application Support/Bar/identity/notes.txt", "plain");
    const auto found = fx.service().candidates({}, CancellationToken());
    QCOMPARE(found.size(), std::size_t(1));
    QCOMPARE(found.front().name, u"Foo"_s);
    // Only the identity pattern is reported; the "Cache" folder is not listed beside it.
    QCOMPARE(found.front().profileMarkers, QStringList{u"identity/*.json"_s});
}

void TestApplicationColdStartService::cancellation()
{
    Fixture fx;
    fx.crashReport("Foo.plist");
    fx.profile("Foo", kThreeEntries);
    // The token is cancelled before the call. The same fixture would otherwise give "Foo", so the
    // empty result shows that cancelling yields no candidates.
    CancellationToken token;
    token.cancel();
    QVERIFY(fx.service().candidates({}, token).empty());
}

// Runs the tests without a GUI application, so no display is needed. The included moc file
// supplies the meta-object code for a Q_OBJECT class defined in a source file.
QTEST_GUILESS_MAIN(TestApplicationColdStartService)
#include "tst_ApplicationColdStartService.moc"
