/*
 * Checks which application cache folders the routine scan proposes, under what name, owner and
 * protection, and which roots it notes in RoutineScanMemory. Each test lays out folders in a fresh
 * fixture, scans once and picks the candidates of one source, either the Library/Caches and
 * container kind or the Application Support kind. File sizes sit just above or just below ten
 * million bytes, so that size is ruled in or out as the reason for a result.
 */
#include "DeepCleanupFixture.h"

#include "Services/DeepCleanup/AppCacheScanner.h"
#include "Services/DeepCleanup/RoutineScanMemory.h"

#include <QTest>

using Fixture = DeepCleanupFixture;

namespace {

// With 4096-byte blocks this takes 2444 blocks, or 10,010,624 bytes.
constexpr long long kAbove = 10'010'000;   // allocates more than ten million bytes
// Half of kAbove: one such file stays under ten million, two together pass it.
constexpr long long kHalf = 5'005'000;
// With 4096-byte blocks this takes 2437 blocks, or 9,981,952 bytes, so rounding up does not lift
// it over the line.
constexpr long long kBelow = 9'980'000;    // allocates less

// Keeps the order of scan.candidates, which lets a test check the order in which the scan lists
// them.
std::vector<const CleanupCandidate *> bySource(const Fixture::Scan &scan, L10nKey key)
{
    std::vector<const CleanupCandidate *> found;
    for (const CleanupCandidate &candidate : scan.candidates) {
        if (candidate.source == LocalizedMessage::key(key))
            found.push_back(&candidate);
    }
    return found;
}

std::vector<std::string> paths(const std::vector<FileURL> &urls)
{
    std::vector<std::string> result;
    for (const FileURL &url : urls)
        result.push_back(url.path());
    return result;
}

} // namespace

class TestAppCaches : public QObject
{
    Q_OBJECT

private slots:
    void bothLocationsFoldIntoOneCandidate()
    {
        Fixture f;
        f.installApp(u"com.example.notes"_qs, "Notes.app", "Notes");
        // Neither location reaches ten million bytes alone, so a candidate can only come from
        // adding the two.
        f.dir.writeSizedFile("home/Library/Caches/com.example.notes/a", kHalf);
        f.dir.writeSizedFile("home/Library/Containers/com.example.notes/Data/Library/Caches/b", kHalf);
        auto engine = f.engine();
        const auto scan = f.scan(*engine);
        const auto found = bySource(scan, L10nKey::sourceAppCache);
        QCOMPARE(found.size(), size_t(1));
        const CleanupCandidate &c = *found[0];
        const std::string caches = f.home + "/Library/Caches/com.example.notes";
        const std::string container = f.home + "/Library/Containers/com.example.notes/Data/Library/Caches";
        // The candidate's own url is the container folder, although the Library/Caches folder
        // comes first among the targets.
        QCOMPARE(c.url->path(), container);
        QCOMPARE(c.targets.size(), size_t(2));
        QCOMPARE(c.targets[0].url.path(), caches);
        QCOMPARE(c.targets[1].url.path(), container);
        QCOMPARE(*c.byteSize, independentAllocatedSum(caches) + independentAllocatedSum(container));
        QCOMPARE(c.displayName, u"Notes"_qs);
        QCOMPARE(*c.displayNameMessage, LocalizedMessage::appCacheNamed(u"Notes"_qs, u"Notes"_qs));
        QCOMPARE(c.risk, RiskLevel::review);
        // The application is not running, so there is no protection reason; the candidate is shown
        // for review but left unselected.
        QVERIFY(c.isReviewVisible && !c.isSelected && !c.protectionReason);
        QCOMPARE(c.cacheActivityProtection->rule, CacheActivityProtection::Rule::application(u"com.example.notes"_qs));
        QCOMPARE(paths(RoutineScanMemory::of(*engine).genericAppCacheRoots), (std::vector<std::string>{caches, container}));
    }

    void belowTheFloorIsRecordedButNotProposed()
    {
        Fixture f;
        f.installApp(u"com.example.notes"_qs, "Notes.app");
        // Two files of 4,990,000 bytes take about 9.99 million together. That is far above the
        // fixture's minimum of 1,048,576, so it is the higher floor for application caches that
        // holds them back.
        f.dir.writeSizedFile("home/Library/Caches/com.example.notes/a", kBelow / 2);
        f.dir.writeSizedFile("home/Library/Containers/com.example.notes/Data/Library/Caches/b", kBelow / 2);
        auto engine = f.engine();
        const auto scan = f.scan(*engine);
        QVERIFY(bySource(scan, L10nKey::sourceAppCache).empty());
        // Both roots are remembered all the same: the floor governs the proposal, not the record.
        QCOMPARE(RoutineScanMemory::of(*engine).genericAppCacheRoots.size(), size_t(2));
    }

    // Only folders of installed, non-system applications that no curated rule owns.
    void foldersThatAreNotConsidered_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<bool>("install");
        // The test installs this identifier too, so its namespace is what rules it out, not a
        // missing application.
        QTest::newRow("system namespace") << u"com.apple.Safari.SafeBrowsing"_qs << true;
        QTest::newRow("not installed") << u"com.example.gone"_qs << false;
        // Installed as "sometool", so the lookup could succeed; the name is refused because it has
        // no identifier form.
        QTest::newRow("not an identifier") << u"SomeTool"_qs << true;
        QTest::newRow("a curated root itself") << u"org.swift.swiftpm"_qs << true;
    }
    void foldersThatAreNotConsidered()
    {
        QFETCH(QString, folder);
        QFETCH(bool, install);
        Fixture f;
        // Installed in lower case because folder names are lower-cased before they are looked up.
        if (install)
            f.installApp(folder.toLower(), "Some.app");
        // Large enough to be proposed, so an empty result cannot be put down to size.
        f.dir.writeSizedFile("home/Library/Caches/" + folder.toStdString() + "/blob", kAbove);
        auto engine = f.engine();
        const auto scan = f.scan(*engine);
        QVERIFY(bySource(scan, L10nKey::sourceAppCache).empty());
        // Unlike a folder below the floor, one that is not considered leaves no root in the memory
        // either.
        QVERIFY(RoutineScanMemory::of(*engine).genericAppCacheRoots.empty());
    }

    void applicationOutsideInstalledRootsNamesNothing()
    {
        Fixture f;
        f.dir.writeFile("home/Downloads/Notes.app/Contents/Info.plist", "x");
        // Bypasses installApp() to give a known identifier a path outside `applications`. The
        // lookup succeeds, yet the location disqualifies it.
        f.installed[u"com.example.notes"_qs] = f.home + "/Downloads/Notes.app";
        f.dir.writeSizedFile("home/Library/Caches/com.example.notes/a", kAbove);
        auto engine = f.engine();
        QVERIFY(bySource(f.scan(*engine), L10nKey::sourceAppCache).empty());
    }

    void namesAreTrimmedAndLowerCased()
    {
        Fixture f;
        f.installApp(u"com.example.notes"_qs, "Notes.app");
        // The folder name has a space at each end and mixed case; trimmed and lower-cased it
        // becomes com.example.notes, the identifier installed above.
        f.dir.writeSizedFile("home/Library/Caches/ Com.Example.NOTES /a", kAbove);
        auto engine = f.engine();
        const auto found = bySource(f.scan(*engine), L10nKey::sourceAppCache);
        QCOMPARE(found.size(), size_t(1));
        QCOMPARE(found[0]->cacheActivityProtection->rule, CacheActivityProtection::Rule::application(u"com.example.notes"_qs));
    }

    void runningApplicationsAndOrder()
    {
        Fixture f;
        f.installApp(u"org.zeta.app"_qs, "Zeta.app");
        f.installApp(u"com.alpha.app"_qs, "Alpha.app");
        // Zeta is installed and written first and has the same size as Alpha, yet Alpha is
        // expected first, so neither creation order nor size sets the order.
        f.dir.writeSizedFile("home/Library/Caches/org.zeta.app/a", kAbove);
        f.dir.writeSizedFile("home/Library/Caches/com.alpha.app/a", kAbove);
        f.running = {u"org.zeta.app"_qs};
        auto engine = f.engine();
        const auto found = bySource(f.scan(*engine), L10nKey::sourceAppCache);
        QCOMPARE(found.size(), size_t(2));
        QCOMPARE(found[0]->displayName, u"Alpha"_qs);
        QVERIFY(!found[0]->protectionReason);
        QCOMPARE(found[1]->displayName, u"Zeta"_qs);
        // A running owner does not remove the candidate: it stays in the list and carries the
        // reason why it is protected.
        QCOMPARE(*found[1]->protectionReason, LocalizedMessage::key(L10nKey::cleanupAppCacheRunning));
        QCOMPARE(found[1]->risk, RiskLevel::review);
        QVERIFY(found[1]->isReviewVisible && !found[1]->isSelected);
    }

    // A browser-engine application's caches, directly and in a partition, with their owner.
    void applicationSupportCachesOfAnInstalledIdentifier()
    {
        Fixture f;
        f.installApp(u"com.example.chat"_qs, "Chat.app", "Chat");
        // The folder spells Chat with a capital while the installed identifier is lower case, so
        // this also covers matching without regard to case. The two halves again pass the floor
        // only together.
        f.dir.writeSizedFile("home/Library/Application Support/com.example.Chat/Cache/data_1", kHalf);
        f.dir.writeSizedFile("home/Library/Application Support/com.example.Chat/Partitions/p1/GPUCache/data_2", kHalf);
        // Sits beside the caches but must not become a target, which the count of two below
        // confirms.
        f.dir.writeFile("home/Library/Application Support/com.example.Chat/Preferences", "{}");
        auto engine = f.engine();
        const auto scan = f.scan(*engine);
        const auto found = bySource(scan, L10nKey::sourceAppSupportCache);
        QCOMPARE(found.size(), size_t(1));
        const std::string cache = f.home + "/Library/Application Support/com.example.Chat/Cache";
        // Here the candidate's url is its first target, the direct cache, and not the last one as
        // for the container case.
        QCOMPARE(found[0]->url->path(), cache);
        QCOMPARE(found[0]->targets.size(), size_t(2));
        QCOMPARE(found[0]->targets[1].url.path(), f.home + "/Library/Application Support/com.example.Chat/Partitions/p1/GPUCache");
        // The memory maps the cache folder itself, not the application's folder, to the owner's
        // lower-case identifier.
        QCOMPARE(RoutineScanMemory::of(*engine).appSupportCacheOwnerByRoot.at(cache), u"com.example.chat"_qs);
        QVERIFY(!found[0]->isReviewVisible);
    }

    void applicationSupportOwnersByDisplayName_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QStringList>("owners");
        QTest::addColumn<bool>("proposed");
        QTest::addColumn<bool>("running");
        // Lower-cased and with the double space folded, "Team  CHAT" becomes "team chat", the key
        // the test stores the owner under.
        QTest::newRow("one owner, other case and spaces") << u"Team  CHAT"_qs << QStringList{u"com.example.team"_qs} << true << false;
        // A shared name cannot settle whose cache it is, so nothing is proposed rather than one
        // owner being picked.
        QTest::newRow("two applications share the name") << u"Team Chat"_qs << QStringList{u"com.a.team"_qs, u"com.b.team"_qs} << false << false;
        QTest::newRow("system owner") << u"Team Chat"_qs << QStringList{u"com.apple.team"_qs} << false << false;
        QTest::newRow("no owner known") << u"Team Chat"_qs << QStringList{} << false << false;
        QTest::newRow("owner running") << u"Team Chat"_qs << QStringList{u"com.example.team"_qs} << true << true;
    }
    void applicationSupportOwnersByDisplayName()
    {
        QFETCH(QString, folder);
        QFETCH(QStringList, owners);
        QFETCH(bool, proposed);
        QFETCH(bool, running);
        Fixture f;
        // With no owners the key is left out altogether, so that row tests an unknown name and not
        // an empty set.
        if (!owners.isEmpty())
            f.displayNameOwners[u"team chat"_qs] = std::set<QString>(owners.begin(), owners.end());
        // Takes the first owner, so a row may set `running` only if it lists at least one.
        if (running)
            f.running = {owners.front()};
        const std::string base = "home/Library/Application Support/" + folder.toStdString();
        f.dir.writeSizedFile(base + "/Code Cache/js/x", kAbove);
        auto engine = f.engine();
        const auto scan = f.scan(*engine);
        const auto found = bySource(scan, L10nKey::sourceAppSupportCache);
        QCOMPARE(found.size(), size_t(proposed ? 1 : 0));
        if (proposed) {
            // Not installed, only known by name: named after its folder.
            QCOMPARE(*found[0]->displayNameMessage, LocalizedMessage::appCacheNamed(folder, folder));
            QCOMPARE(found[0]->protectionReason.has_value(), running);
            // Protection and visibility for review go together here: both are present while the
            // owner runs and absent otherwise.
            QCOMPARE(found[0]->isReviewVisible, running);
            QCOMPARE(found[0]->risk, RiskLevel::review);
        }
    }

    void applicationSupportIdentifierNotInstalledIsSkipped()
    {
        Fixture f;
        // The table of display names does list this folder's name, but a folder named like an
        // identifier has to be installed; the name lookup does not rescue it.
        f.displayNameOwners[u"com.example.chat"_qs] = {u"com.example.chat"_qs};
        f.dir.writeSizedFile("home/Library/Application Support/com.example.chat/Cache/a", kAbove);
        auto engine = f.engine();
        QVERIFY(bySource(f.scan(*engine), L10nKey::sourceAppSupportCache).empty());
    }

    // Caches beside user data are refused whole, yet the folder is still claimed.
    void applicationSupportCacheWithDatabaseIsRefused()
    {
        Fixture f;
        f.installApp(u"com.example.chat"_qs, "Chat.app");
        f.dir.writeSizedFile("home/Library/Application Support/com.example.chat/Cache/a", kAbove);
        // One small database is enough to refuse the whole Cache folder, although the file next to
        // it is large enough to be proposed.
        f.dir.writeFile("home/Library/Application Support/com.example.chat/Cache/index.sqlite", "x");
        auto engine = f.engine();
        const auto scan = f.scan(*engine);
        QVERIFY(bySource(scan, L10nKey::sourceAppSupportCache).empty());
        QCOMPARE(RoutineScanMemory::of(*engine).genericAppCacheRoots.size(), size_t(1));
        // The refusal is silent: it is an expected outcome and adds no warning to the diagnostics.
        QCOMPARE(Fixture::warnings(scan), size_t(0));
    }
};

// Runs the tests on a QCoreApplication, so no display is needed. The moc file has to be included
// below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestAppCaches)
#include "tst_AppCaches.moc"
