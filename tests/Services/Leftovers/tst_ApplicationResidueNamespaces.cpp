/*
 * Checks how a path in the home folder is turned into owner keys such as "bundle:", "name:" and
 * "script:", and how those keys decide whether the item may still be treated as a leftover. Keys
 * are read from the item's name, from container metadata or from a launch agent's plist. The
 * eligibility test then combines them with an identity history, a presence index, the mounted
 * volumes and a registry lookup. The fixture keeps that registry in memory, so a test can make an
 * application appear or vanish between calls.
 */
#include "Services/Leftovers/ApplicationResidueNamespaces.h"
#include "Services/Leftovers/ApplicationPresenceService.h"
#include "Services/Leftovers/ApplicationFixtures.h"
#include "support/FixtureDir.h"

#include <QTest>

using namespace Qt::StringLiterals;
using Keys = std::set<QString>;
using History = ApplicationResidueNamespaces::History;

Q_DECLARE_METATYPE(Keys)

namespace {

// Declaration order matters: makePresence reads home, and namespaces is given presence. The lookup
// made there captures this fixture by address, so the object must stay where it was built; a copy
// would still consult the registry of the first.
struct Fixture
{
    FixtureDir dir;
    std::string home = dir.makeDir("home");
    std::map<QString, FileURL> registry;
    ApplicationPresenceService presence = makePresence();
    ApplicationResidueNamespaces namespaces{FileURL::fromPath(home), nullptr, presence};

    ApplicationPresenceService makePresence()
    {
        ApplicationPresenceService::Options options;
        options.homeDirectory = FileURL::fromPath(home);
        // The map is searched at each call, so entries added after construction are found. The key
        // must match exactly, including its case.
        options.installedApplicationURLProvider = [this](const QString &identifier) -> std::optional<FileURL> {
            const auto found = registry.find(identifier);
            return found == registry.end() ? std::nullopt : std::optional<FileURL>(found->second);
        };
        // Empty lists keep the volumes and trash folders of the test machine out of the result.
        options.mountedVolumeRootsProvider = [] { return std::vector<FileURL>{}; };
        options.trashRootsProvider = [] { return std::vector<FileURL>{}; };
        return ApplicationPresenceService(options);
    }

    FileURL url(const std::string &relative) const { return FileURL::fromPath(dir / ("home/" + relative)); }
};

ApplicationIdentity identity(const QString &root)
{
    ApplicationIdentity result;
    result.rootBundleIdentifier = root;
    result.bundleIdentifiers = {root};
    return result;
}

} // namespace

class TestApplicationResidueNamespaces : public QObject
{
    Q_OBJECT

private slots:
    void keysFromPaths_data();
    void keysFromPaths();
    void keysFromContainerMetadata();
    void launchAgents();
    void launchAgentsOnlyUnderThePlistExtension_data();
    void launchAgentsOnlyUnderThePlistExtension();
    void eligibility();
};

void TestApplicationResidueNamespaces::keysFromPaths_data()
{
    QTest::addColumn<QString>("relative");
    QTest::addColumn<Keys>("expected");

    // The host UUID and the extension are removed and the rest is lowercased, which leaves
    // com.example.app.
    QTest::newRow("by-host preference") << u"Library/Preferences/ByHost/com.Example.App.0A1B2C3D-4E5F-6789-ABCD-EF0123456789.plist"_s
                                        << Keys{u"bundle:com.example.app"_s};
    QTest::newRow("saved state") << u"Library/Saved Application State/com.Example.App.savedState"_s << Keys{u"bundle:com.example.app"_s};
    QTest::newRow("plist in capitals") << u"Library/Preferences/com.example.app.PLIST"_s << Keys{u"bundle:com.example.app"_s};
    // The name is lowercased and its double space becomes one. It is not a dotted identifier, so
    // the key is of the "name:" kind.
    QTest::newRow("plain support folder") << u"Library/Application Support/Visual  Studio"_s << Keys{u"name:visual studio"_s};
    // Only the folder directly under Application Support gives the key; a folder inside "Vendor"
    // gives none.
    QTest::newRow("one level deeper") << u"Library/Application Support/Vendor/Visual Studio"_s << Keys{};
    QTest::newRow("group container without metadata") << u"Library/Group Containers/group.com.example.shared"_s
                                                      << Keys{u"bundle:group.com.example.shared"_s, u"script:group.com.example.shared"_s};
    // The two keys differ: the bundle key keeps the team prefix, while the script key drops it.
    QTest::newRow("application scripts with team") << u"Library/Application Scripts/ABCDE12345.com.example.app"_s
                                                   << Keys{u"bundle:abcde12345.com.example.app"_s, u"script:com.example.app"_s};
    // No key means the item can't be tied to an owner.
    QTest::newRow("system namespace") << u"Library/Caches/com.apple.Safari"_s << Keys{};
    QTest::newRow("excluded identifier") << u"Library/Caches/com.purlex.app"_s << Keys{};
}

void TestApplicationResidueNamespaces::keysFromPaths()
{
    QFETCH(QString, relative);
    QFETCH(Keys, expected);
    Fixture fx;
    // A folder is created even for the rows ending in .plist, since these keys are taken from the
    // path and not from file content.
    fx.dir.makeDir("home/" + relative.toStdString());
    QCOMPARE(fx.namespaces.applicationDataNamespaceKeys(fx.url(relative.toStdString()), std::nullopt), expected);
}

void TestApplicationResidueNamespaces::keysFromContainerMetadata()
{
    Fixture fx;
    // Returns the container folder, not the metadata file, because the folder is the item being
    // judged.
    const auto write = [&](const std::string &folder, const QString &identifier) {
        fx.dir.writeFile("home/Library/Containers/" + folder + "/" + ApplicationContainerMetadata::kMetadataFileName,
                         ApplicationFixtures::xmlPlist({{u"MCMMetadataIdentifier"_s, identifier}}).toStdString());
        return fx.url("Library/Containers/" + folder);
    };
    // Folder name and metadata identifier may differ in case.
    QCOMPARE(fx.namespaces.applicationDataNamespaceKeys(write("com.example.app", u"Com.Example.App"_s), std::nullopt),
             Keys{u"bundle:com.example.app"_s});
    QVERIFY(fx.namespaces.applicationDataNamespaceKeys(write("com.apple.notes", u"com.apple.notes"_s), std::nullopt).empty());
    // Apart from case they must agree: a folder named com.example.other that claims
    // com.example.app gets no key from either name.
    QVERIFY(fx.namespaces.applicationDataNamespaceKeys(write("com.example.other", u"com.example.app"_s), std::nullopt).empty());
}

void TestApplicationResidueNamespaces::launchAgents()
{
    Fixture fx;
    fx.dir.writeFile("Apps/Tool.app/Contents/Info.plist",
                     ApplicationFixtures::xmlPlist({{u"CFBundleIdentifier"_s, u"com.example.tool"_s}}).toStdString());
    // The body is inserted as raw XML, so callers must pass well-formed text. Each agent gets its
    // own file name and leaves the earlier ones in place.
    const auto agent = [&](const std::string &name, const std::string &body) {
        fx.dir.writeFile("home/Library/LaunchAgents/" + name, "<plist version=\"1.0\"><dict>" + body + "</dict></plist>");
        return fx.url("Library/LaunchAgents/" + name);
    };
    // The slash binds tighter than the plus, so the full program path is built before it is joined
    // to the XML text.
    const FileURL both = agent("a.plist", "<key>Label</key><string>com.example.agent</string><key>Program</key><string>" +
                                              fx.dir / "Apps/Tool.app/Contents/MacOS/tool" + "</string>");
    // The label gives the first key. The second comes from the Info.plist of the application that
    // encloses the program, although the executable itself does not exist yet.
    QCOMPARE(fx.namespaces.applicationDataNamespaceKeys(both, std::nullopt),
             (Keys{u"bundle:com.example.agent"_s, u"bundle:com.example.tool"_s}));
    QVERIFY(fx.namespaces.launchAgentHasNoExistingProgram(both)); // its program is gone
    // Creating the executable flips the answer for the same agent, so the disk is consulted at
    // each call.
    fx.dir.writeFile("Apps/Tool.app/Contents/MacOS/tool", "x");
    QVERIFY(!fx.namespaces.launchAgentHasNoExistingProgram(both));
    // In this case, and for c.plist and e.plist, a program key is present but gives no absolute
    // path to look up: one is relative to a bundle, one is an empty list, one is a relative path.
    // That is no proof of absence, so the answer is no.
    QVERIFY(!fx.namespaces.launchAgentHasNoExistingProgram(agent("b.plist", "<key>BundleProgram</key><string>x</string>")));
    QVERIFY(!fx.namespaces.launchAgentHasNoExistingProgram(agent("c.plist", "<key>ProgramArguments</key><array/>")));
    // Without any program key there is nothing that could exist, so the answer is yes.
    QVERIFY(fx.namespaces.launchAgentHasNoExistingProgram(agent("d.plist", "")));
    QVERIFY(!fx.namespaces.launchAgentHasNoExistingProgram(agent("e.plist", "<key>Program</key><string>relative/tool</string>")));
    // When Program is missing, the first entry of ProgramArguments is taken as the program.
    QVERIFY(fx.namespaces.launchAgentHasNoExistingProgram(
        agent("f.plist", "<key>ProgramArguments</key><array><string>" + fx.dir / "gone/tool" + "</string></array>")));
}

// The last extension decides, whatever its case: "com.example.old.plist.disabled" ends in
// "disabled" and is not read.
void TestApplicationResidueNamespaces::launchAgentsOnlyUnderThePlistExtension_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("read");
    QTest::newRow("x.plist") << u"agent.plist"_s << true;
    QTest::newRow("x.PLIST") << u"agent.PLIST"_s << true;
    QTest::newRow("no extension") << u"com.example.helper"_s << false;
    QTest::newRow("disabled") << u"com.example.old.plist.disabled"_s << false;
}

// launchd loads only "*.plist": another file names no application and is never its leftover.
void TestApplicationResidueNamespaces::launchAgentsOnlyUnderThePlistExtension()
{
    QFETCH(QString, name);
    QFETCH(bool, read);
    Fixture fx;
    const std::string relative = "Library/LaunchAgents/" + name.toStdString();
    // The content is the same in each row and names a missing program, so a difference in the
    // results can only come from the file name.
    fx.dir.writeFile("home/" + relative, "<plist version=\"1.0\"><dict><key>Label</key><string>com.example.app</string>"
                                         "<key>Program</key><string>" + fx.dir / "gone/tool" + "</string></dict></plist>");
    const Keys keys = fx.namespaces.applicationDataNamespaceKeys(fx.url(relative), std::nullopt);
    QCOMPARE(keys.count(u"bundle:com.example.app"_s) > 0, read);
    QCOMPARE(fx.namespaces.launchAgentHasNoExistingProgram(fx.url(relative)), read);
}

// Starts from a case that passes and then changes conditions step by step, restoring them in
// between, so that each refusal can be traced to its cause.
void TestApplicationResidueNamespaces::eligibility()
{
    Fixture fx;
    const std::string cache = "Library/Caches/com.example.gone";
    fx.dir.makeDir("home/" + cache);
    const FileURL url = fx.url(cache);
    History history{{u"bundle:com.example.gone"_s, ApplicationIdentityHistoryEntry({u"com.example.gone"_s}, 1, {u"VOL-A"_s})}};
    const std::set<QString> mounted{u"VOL-A"_s};
    ApplicationPresenceIndex index;
    // The index is captured by reference, so later changes to it reach the following calls. The
    // cold-start paths come last here for the sake of the defaults, but are passed before the
    // volumes below.
    const auto eligible = [&](const FileURL &item, const History &h, const std::set<QString> &volumes, bool check = false,
                              std::optional<bool> chosen = std::nullopt, const std::set<std::string> &coldStart = {}) {
        return fx.namespaces.isApplicationResidueURLStillEligible(item, index, h, coldStart, volumes, check, chosen, std::nullopt);
    };
    QVERIFY(eligible(url, history, mounted));
    QVERIFY(eligible(url, history, mounted, true)); // caches are regenerable
    QVERIFY(!eligible(url, history, {})); // its volume is not mounted
    QVERIFY(!eligible(url, {}, mounted)); // no owner known and not a cold-start folder
    // The history is empty, yet listing the path as a cold-start folder makes up for the unknown
    // owner of a cache.
    QVERIFY(eligible(url, {}, mounted, true, std::nullopt, {url.path()}));

    // Present again: never eligible.
    index.merge(identity(u"com.example.gone"_s), ApplicationPresenceStatus::installed, std::nullopt);
    QVERIFY(!eligible(url, history, mounted));
    // A fresh index drops the merged identity, so the next refusal can only come from the
    // incomplete mark.
    index = ApplicationPresenceIndex();
    // Tool.app is not the owner in question, but an incomplete index can't prove that the owner is
    // absent, so it blocks this item too.
    index.markIncomplete(u"/Applications/Tool.app"_s);
    QVERIFY(!eligible(url, history, mounted));
    index = ApplicationPresenceIndex();

    // Configuration passes only when the user chose it, and never without a known owner.
    const std::string preference = "Library/Preferences/com.example.gone.plist";
    fx.dir.writeFile("home/" + preference, "x");
    QVERIFY(!eligible(fx.url(preference), history, mounted, true));
    QVERIFY(eligible(fx.url(preference), history, mounted, true, true));
    // The cold-start path that was enough for the cache is not enough here, even with the user's
    // choice.
    QVERIFY(!eligible(fx.url(preference), {}, mounted, true, true, {fx.url(preference).path()}));

    // Reached through a symbolic link inside the home folder.
    fx.dir.makeSymlink("home/Library/CachesLink", fx.dir / "home/Library/Caches");
    QVERIFY(!eligible(fx.url("Library/CachesLink/com.example.gone"), history, mounted));

    // A registry that still knows the owner brings it back as present.
    fx.dir.writeFile("Apps/Gone.app/Contents/Info.plist",
                     ApplicationFixtures::xmlPlist({{u"CFBundleIdentifier"_s, u"com.example.gone"_s}}).toStdString());
    // The index is still empty, so the refusal comes from the registry lookup alone. Clearing the
    // registry afterwards keeps it from affecting the last check.
    fx.registry[u"com.example.gone"_s] = FileURL::fromPath(fx.dir / "Apps/Gone.app");
    QVERIFY(!eligible(url, history, mounted));
    fx.registry.clear();

    // Evidence seeded from container metadata that is gone is no longer current.
    History seeded{{u"bundle:com.example.gone"_s, ApplicationIdentityHistoryEntry({u"com.example.gone"_s}, 1)}};
    seeded.begin()->second.containerMetadataPath = QString::fromStdString(fx.dir / "home/Library/Containers/com.example.gone");
    QVERIFY(!eligible(url, seeded, mounted));
}

QTEST_GUILESS_MAIN(TestApplicationResidueNamespaces)
#include "tst_ApplicationResidueNamespaces.moc"
