/*
 * Runs the routine scan against a made-up home folder and checks which cache folders it proposes,
 * at what size and risk, and why it holds others back. A test lays files and links under "home/"
 * through the fixture's dir, sets what is running or in use, then asks for an engine and scans
 * with it. The same tree is reached for lookups through f.home, and Fixture::find gives null where
 * a root was not proposed, which is how refusals are checked. Sizes are compared with a sum taken
 * apart from the scan, and some tests scan twice with one engine to see a changed tree judged
 * anew.
 */
#include "DeepCleanupFixture.h"

#include "Services/DeepCleanup/CacheMeasurement.h"
#include "Services/DeepCleanup/RoutineScanMemory.h"
#include "Services/Engine/CleanerError.h"
#include "support/RunningProgram.h"

#include <QTest>

#include <sys/socket.h>
#include <sys/un.h>

using Fixture = DeepCleanupFixture;

// Qt Test calls the private slots one by one and pairs a slot with the one of the same name plus
// "_data", running it once for each row. Each test body builds its own Fixture, so files, running
// programs and the engine's memory do not carry over from row to row.
class TestRoutineScan : public QObject
{
    Q_OBJECT

private slots:
    // The engine's memory is filled by hand first. On a fresh engine the three containers would be
    // empty anyway, and the last checks would pass even if a cancelled scan left old roots behind.
    void cancelledBeforeStartLeavesEverythingEmpty()
    {
        Fixture f;
        // Two million bytes in a folder the scan knows, more than the npm cache that another test
        // sees proposed, so the empty result comes from the cancellation and not from a lack of
        // things to find.
        f.dir.writeSizedFile("home/.npm/_cacache/content/a", 2'000'000);
        auto engine = f.engine();
        RoutineScanMemory::of(*engine).patternCandidateRoots.push_back(FileURL::fromPath("/stale"));
        RoutineScanMemory::of(*engine).genericAppCacheRoots.push_back(FileURL::fromPath("/stale"));
        RoutineScanMemory::of(*engine).appSupportCacheOwnerByRoot["/stale"] = u"x.y"_qs;
        CancellationToken token;
        // Cancelled before the scan is called, so the clearing of the memory has to happen even
        // when no work is done.
        token.cancel();
        const auto scan = f.scan(*engine, token);
        QVERIFY(scan.candidates.empty());
        QVERIFY(scan.diagnostics.empty());
        QVERIFY(RoutineScanMemory::of(*engine).patternCandidateRoots.empty());
        QVERIFY(RoutineScanMemory::of(*engine).genericAppCacheRoots.empty());
        QVERIFY(RoutineScanMemory::of(*engine).appSupportCacheOwnerByRoot.empty());
    }

    // The home gets no files at all. The two closing remarks must come in this order, and neither
    // may count as a warning: finding nothing is a normal outcome.
    void nothingFoundClosesWithTwoRemarks()
    {
        Fixture f;
        auto engine = f.engine();
        const auto scan = f.scan(*engine);
        // The count is checked before the entries are read: a failing QCOMPARE leaves the method,
        // so the indexes 0 and 1 below cannot run past the end.
        QCOMPARE(scan.diagnostics.size(), size_t(2));
        QCOMPARE(scan.diagnostics[0].message, LocalizedMessage::key(L10nKey::scanCachesScanned));
        QCOMPARE(scan.diagnostics[1].message, LocalizedMessage::key(L10nKey::scanNoSafeCleanupItems));
        QVERIFY(!scan.diagnostics[0].isWarning && !scan.diagnostics[1].isWarning);
    }

    // A cache made the way npm lays it out is proposed with exactly the blocks it occupies.
    void packageCacheSizeEqualsIndependentSum()
    {
        Fixture f;
        f.dir.writeSizedFile("home/.npm/_cacache/content-v2/sha512/ab/cd/0123", 900'000);
        f.dir.writeSizedFile("home/.npm/_cacache/content-v2/sha512/ef/01/4567", 700'000);
        f.dir.writeFile("home/.npm/_cacache/index-v5/12/34/abcd", "{\"key\":\"make-fetch-happen\"}\n");
        // A link to a sibling folder inside the cache. The scan and the independent sum have to
        // treat it alike; if just one of them followed it, the index entry would be counted twice
        // on that side.
        f.dir.makeSymlink("home/.npm/_cacache/link", "index-v5");
        auto engine = f.engine();
        const auto scan = f.scan(*engine);
        const std::string root = f.home + "/.npm/_cacache";
        const CleanupCandidate *candidate = Fixture::find(scan, root);
        // A failed QVERIFY returns from the method, so the pointer is not followed when the root
        // was not proposed. The other tests rely on the same order.
        QVERIFY(candidate);
        QCOMPARE(*candidate->byteSize, independentAllocatedSum(root));
        QCOMPARE(candidate->risk, RiskLevel::review);
        // Risk and selection go together: a row marked for review starts unselected, while the
        // Safari cache further down is rated safe and starts selected.
        QVERIFY(!candidate->isSelected);
        QCOMPARE(candidate->source, LocalizedMessage::key(L10nKey::sourceNpmCache));
        QCOMPARE(candidate->targets.size(), size_t(1));
        // The single target carries the same file identity as the candidate, so what would be
        // cleaned is the very folder that was measured.
        QCOMPARE(candidate->targets[0].fileIdentity, candidate->fileIdentity);
        QCOMPARE(scan.discovered.size(), scan.candidates.size());
        // An empty home ends with two remarks. With something to propose just one is left.
        QCOMPARE(scan.diagnostics.size(), size_t(1));
    }

    // The floor compares greater-or-equal.
    void sizeFloorIsInclusive_data()
    {
        // The offset is added to the folder's measured size to make the minimum. With 0 the
        // minimum equals the size and the folder is proposed; with 1 the minimum lies one byte
        // above the size and the folder drops out.
        QTest::addColumn<int64_t>("offset");
        QTest::addColumn<bool>("proposed");
        QTest::newRow("exactly the minimum") << int64_t(0) << true;
        QTest::newRow("one byte short") << int64_t(1) << false;
    }
    void sizeFloorIsInclusive()
    {
        QFETCH(int64_t, offset);
        QFETCH(bool, proposed);
        Fixture f;
        f.dir.writeSizedFile("home/Library/Caches/com.apple.Safari/blob", 1'100'000);
        const std::string root = f.home + "/Library/Caches/com.apple.Safari";
        // The minimum comes from the allocated size, not from the 1,100,000 bytes written, because
        // files take whole blocks. With blocks of 4096 bytes the blob alone needs 269 of them, or
        // 1,101,824 bytes, and a minimum built on the written length would miss the exact edge.
        f.minimum = independentAllocatedSum(root) + offset;
        auto engine = f.engine();
        const auto scan = f.scan(*engine);
        const CleanupCandidate *candidate = Fixture::find(scan, root);
        QCOMPARE(candidate != nullptr, proposed);
        // In the "one byte short" row a null candidate is the right result, so the remaining
        // checks apply just to the row that is proposed.
        if (candidate) {
            QCOMPARE(candidate->risk, RiskLevel::safe);
            QVERIFY(candidate->isSelected);
        }
    }

    void runningOwnerProtectsSelectedRoot_data()
    {
        QTest::addColumn<bool>("running");
        QTest::newRow("application running") << true;
        QTest::newRow("application idle") << false;
    }
    // Compares one cache with its owner running and idle. The root is proposed in both cases; what
    // changes is its risk, reason, visibility and selection.
    void runningOwnerProtectsSelectedRoot()
    {
        QFETCH(bool, running);
        Fixture f;
        f.dir.writeSizedFile("home/Library/Caches/com.apple.Safari/blob", 1'100'000);
        // The id is given in lower case while the folder is spelled "com.apple.Safari", so the
        // match between owner and folder cannot depend on the folder's capitals.
        if (running)
            f.running = {u"com.apple.safari"_qs};
        auto engine = f.engine();
        const auto scan = f.scan(*engine);
        const CleanupCandidate *candidate = Fixture::find(scan, f.home + "/Library/Caches/com.apple.Safari");
        QVERIFY(candidate);
        // The rule is expected in both rows, running or not, along with the risk the folder has
        // when nothing holds it back. In the idle row the candidate's own risk is that same value,
        // safe.
        const CacheActivityProtection expected{CacheActivityProtection::Rule::application(u"com.apple.safari"_qs), RiskLevel::safe};
        QCOMPARE(candidate->cacheActivityProtection, std::optional(expected));
        QCOMPARE(candidate->risk, running ? RiskLevel::protected_ : RiskLevel::safe);
        QCOMPARE(candidate->protectionReason.has_value(), running);
        if (running)
            QCOMPARE(*candidate->protectionReason, LocalizedMessage::key(L10nKey::cleanupAppCacheRunning));
        // The flag follows the running state here. Being protected is not enough to set it: a root
        // that cannot be moved is protected too, and its flag stays false.
        QCOMPARE(candidate->isReviewVisible, running);
        QCOMPARE(candidate->isSelected, !running);
    }

    // On Linux the tools keep the same caches in XDG places: those are proposed like the row
    // they belong to, owner and all; pnpm's package store, which projects link into, is not.
    void linuxCacheFoldersAreTheirRowsLinuxForm()
    {
        Fixture f;
        f.dir.writeSizedFile("home/.cache/pnpm/metadata-v1.3/registry.npmjs.org/typescript.json", 1'200'000);
        // As large as the metadata file above, so its absence from the result is due to the folder
        // being left out and not to its size.
        f.dir.writeSizedFile("home/.local/share/pnpm/store/v3/files/00/abc", 1'200'000);
        f.dir.writeSizedFile("home/.cache/mozilla/firefox/x1y2.default-release/cache2/entries/AB12", 1'200'000);
        // The owner is named by the macOS bundle id even though the folder is the Linux one: the
        // Linux form keeps the owner of its row.
        f.running = {u"org.mozilla.firefox"_qs};
        auto engine = f.engine();
        const auto scan = f.scan(*engine);
        const std::string pnpm = f.home + "/.cache/pnpm";
        const CleanupCandidate *cache = Fixture::find(scan, pnpm);
        QVERIFY(cache);
        QCOMPARE(cache->source, LocalizedMessage::key(L10nKey::sourcePnpmCache));
        QCOMPARE(*cache->byteSize, independentAllocatedSum(pnpm));
        QCOMPARE(cache->risk, RiskLevel::review);
        QVERIFY(!cache->isSelected);
        // Goes through the candidates by path prefix instead of asking Fixture::find for the store
        // itself, because a proposal for some folder deeper inside the store would be just as
        // wrong and find would not show it.
        for (const CleanupCandidate &candidate : scan.candidates)
            QVERIFY2(!candidate.url->path().starts_with(f.home + "/.local/share/pnpm"), candidate.url->path().c_str());
        const CleanupCandidate *firefox = Fixture::find(scan, f.home + "/.cache/mozilla/firefox");
        QVERIFY(firefox);
        QCOMPARE(firefox->source, LocalizedMessage::key(L10nKey::sourceFirefoxCache));
        QCOMPARE(firefox->risk, RiskLevel::protected_);
        QCOMPARE(*firefox->protectionReason, LocalizedMessage::key(L10nKey::cleanupAppCacheRunning));
    }

    // ccache 4 keeps its settings beside the cache in "~/.ccache": the row is kept while its
    // folder holds them, and proposed as before where the settings live elsewhere.
    void ccacheSettingsKeepTheirFolder_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("settings"); // under home; empty: none
        QTest::addColumn<bool>("kept");
        QTest::newRow("legacy folder with its settings") << u".ccache"_qs << u".ccache/ccache.conf"_qs << true;
        // "link" is a marker for the test body, not a path: it makes ccache.conf in the folder a
        // symbolic link instead of a file.
        QTest::newRow("legacy folder, settings a link") << u".ccache"_qs << u"link"_qs << true;
        QTest::newRow("legacy folder without settings") << u".ccache"_qs << QString() << false;
        // The settings exist here but lie outside the cache folder, so removing the cache would
        // not lose them and the row is not held back.
        QTest::newRow("XDG folder, settings in .config") << u".cache/ccache"_qs << u".config/ccache/ccache.conf"_qs << false;
        QTest::newRow("XDG folder holding settings") << u".cache/ccache"_qs << u".cache/ccache/ccache.conf"_qs << true;
    }
    void ccacheSettingsKeepTheirFolder()
    {
        QFETCH(QString, folder);
        QFETCH(QString, settings);
        QFETCH(bool, kept);
        Fixture f;
        const std::string root = f.home + "/" + folder.toStdString();
        f.dir.writeSizedFile("home/" + folder.toStdString() + "/a/b/0123456789abcdefR", 1'200'000);
        // This test does not create the link's target, so the link points at nothing. A check that
        // followed it would find no settings and release the folder; the link itself has to count.
        if (settings == u"link")
            f.dir.makeSymlink("home/" + folder.toStdString() + "/ccache.conf", f.dir / "elsewhere.conf");
        else if (!settings.isEmpty())
            f.dir.writeFile("home/" + settings.toStdString(), "max_size = 7.0G\n");
        auto engine = f.engine();
        const auto scan = f.scan(*engine);
        const CleanupCandidate *candidate = Fixture::find(scan, root);
        // The row is found in both cases. Settings inside do not remove it from the result as user
        // state does elsewhere, they turn it into a protected row with a reason.
        QVERIFY(candidate);
        QCOMPARE(candidate->source, LocalizedMessage::key(L10nKey::sourceCcacheCache));
        QCOMPARE(candidate->risk, kept ? RiskLevel::protected_ : RiskLevel::review);
        QCOMPARE(candidate->protectionReason.has_value(), kept);
        if (kept)
            QCOMPARE(*candidate->protectionReason, LocalizedMessage::key(L10nKey::cleanupCacheHoldsSettings));
        QVERIFY(!candidate->isSelected);
    }

    // The Linux form of a row whose macOS folder lies in Library/Caches keeps that folder's
    // guard: state found anywhere inside keeps the whole folder.
    void linuxFormsKeepTheLibraryGuard_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("inside");
        QTest::newRow("pnpm metadata index") << u".cache/pnpm"_qs << u"metadata/index.sqlite"_qs;
        QTest::newRow("Firefox history") << u".cache/mozilla/firefox"_qs << u"x1.default/places.sqlite"_qs;
        QTest::newRow("Chrome cookies") << u".cache/google-chrome"_qs << u"Default/Cookies"_qs;
        QTest::newRow("Homebrew document") << u".cache/Homebrew"_qs << u"api/notes.pdf"_qs;
        QTest::newRow("go-build database") << u".cache/go-build"_qs << u"00/trim.db"_qs;
        QTest::newRow("ccache updater cache") << u".cache/ccache"_qs << u"org.sparkle-project.Sparkle/x"_qs;
        QTest::newRow("electron local storage") << u".cache/electron"_qs << u"Local Storage/leveldb"_qs;
    }
    // Scans the same folder with and without one item of user state. The first half shows the
    // refusal, the second that this item was the cause, not the size or the folder's name.
    void linuxFormsKeepTheLibraryGuard()
    {
        QFETCH(QString, folder);
        QFETCH(QString, inside);
        Fixture f;
        const std::string root = f.home + "/" + folder.toStdString();
        // The bulk lies in a neutral "data/blob" that stays in place for both scans, so the folder
        // is large enough each time.
        f.dir.writeSizedFile("home/" + folder.toStdString() + "/data/blob", 2'000'000);
        f.dir.writeFile("home/" + folder.toStdString() + "/" + inside.toStdString(), "x");
        auto engine = f.engine();
        // The scan is a temporary here, so the pointer is just tested for null and not kept. Where
        // a test reads fields of a candidate, it holds the scan in a variable first.
        QVERIFY(!Fixture::find(f.scan(*engine), root));
        // Without it the folder is proposed.
        std::filesystem::remove_all(root + "/" + inside.section(u'/', 0, 0).toStdString());
        // The first part of the inner path was removed whole: for "x1.default/places.sqlite" that
        // is "x1.default". Deleting just the last part of "Local Storage/leveldb" would leave the
        // folder "Local Storage", whose name is enough for a refusal. The engine is the same one
        // as before, so the earlier refusal must not stick.
        QVERIFY(Fixture::find(f.scan(*engine), root));
    }

    // A browser on Linux runs as a program of its own name, not from a bundle: its cache row
    // is protected while it runs, told by the kernel's name of the program.
    void browserCacheIsProtectedWhileItsProgramRuns_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("program");   // the executable's file name; empty: none runs
        QTest::addColumn<QString>("argument0");
        QTest::addColumn<bool>("protected_");
        QTest::newRow("firefox-esr") << u".cache/mozilla/firefox"_qs << u"firefox-esr"_qs << u"firefox-esr"_qs << true;
        // The program's file name and its first argument differ in this row, and the file name has
        // to be enough for the protection.
        QTest::newRow("firefox-bin") << u".cache/mozilla/firefox"_qs << u"firefox-bin"_qs << u"/opt/firefox/firefox"_qs << true;
        QTest::newRow("google-chrome") << u".cache/google-chrome"_qs << u"chrome"_qs << u"/opt/google/chrome/chrome"_qs << true;
        // The reverse case: the first argument claims to be firefox, but the executable is called
        // "sleeper". An argument can be set to anything by whoever starts a program, so it must
        // not protect the cache.
        QTest::newRow("only the command line says firefox") << u".cache/mozilla/firefox"_qs << u"sleeper"_qs << u"firefox"_qs << false;
        QTest::newRow("nothing runs") << u".cache/mozilla/firefox"_qs << QString() << QString() << false;
    }
    void browserCacheIsProtectedWhileItsProgramRuns()
    {
        QFETCH(QString, folder);
        QFETCH(QString, program);
        QFETCH(QString, argument0);
        QFETCH(bool, protected_);
        Fixture f;
        // No ids are put in the fixture's running list in this test. A real process is started
        // instead, and the scan has to find it by itself.
        f.systemProcesses = true;
        const std::string root = f.home + "/" + folder.toStdString();
        f.dir.writeSizedFile("home/" + folder.toStdString() + "/x1.default/cache2/entries/AB12", 1'200'000);
        // Declared outside the if so that the object lives through the scan. As it is declared
        // after the fixture, it is also destroyed before it, while the folder holding its
        // executable still exists.
        std::unique_ptr<RunningProgram> running;
        if (!program.isEmpty()) {
            // The last part of the path is the name the program is recognised by. The first
            // argument is passed separately so that the two can disagree.
            running = std::make_unique<RunningProgram>(f.dir / ("bin/" + program.toStdString()), argument0.toStdString());
            QVERIFY(running->started());
        }
        auto engine = f.engine();
        const auto scan = f.scan(*engine);
        const CleanupCandidate *candidate = Fixture::find(scan, root);
        QVERIFY(candidate);
        // When idle, these browser folders fall back to review, not to safe as the Safari cache
        // does.
        QCOMPARE(candidate->risk, protected_ ? RiskLevel::protected_ : RiskLevel::review);
        QCOMPARE(candidate->protectionReason.has_value(), protected_);
        if (protected_)
            QCOMPARE(*candidate->protectionReason, LocalizedMessage::key(L10nKey::cleanupAppCacheRunning));
    }

    void packageRunnerCacheIsProtectedWhileItRuns()
    {
        Fixture f;
        f.dir.writeSizedFile("home/.npm/_npx/abc/node_modules/x/index.js", 1'200'000);
        // The package runner has a flag of its own in the fixture and is not reported through the
        // list of application ids.
        f.npxRunning = true;
        auto engine = f.engine();
        const auto scan = f.scan(*engine);
        const CleanupCandidate *candidate = Fixture::find(scan, f.home + "/.npm/_npx");
        QVERIFY(candidate);
        QCOMPARE(*candidate->protectionReason, LocalizedMessage::key(L10nKey::cleanupNpxRunning));
        // The recorded rule is the npx one, not an application rule, which matches how its
        // activity is reported.
        QCOMPARE(candidate->cacheActivityProtection->rule, CacheActivityProtection::Rule::npx());
        QCOMPARE(candidate->risk, RiskLevel::protected_);
    }

    void derivedDataInUseByBuild_data()
    {
        QTest::addColumn<bool>("inUse");
        QTest::newRow("a running build writes into it") << true;
        QTest::newRow("no build output in use") << false;
    }
    // Xcode is running in both rows, so the folder is protected either way and the risk alone
    // cannot tell them apart. The reason and the recorded rule show which of the two causes won.
    void derivedDataInUseByBuild()
    {
        QFETCH(bool, inUse);
        Fixture f;
        const std::string root = f.home + "/Library/Developer/Xcode/DerivedData";
        f.dir.writeSizedFile("home/Library/Developer/Xcode/DerivedData/App-abc/Build/x.o", 1'200'000);
        // The output in use is a folder two levels below the root. The scan has to see that it
        // lies inside the root, as comparing for equal paths would miss it.
        if (inUse)
            f.context.activeProjectOutputs = {root + "/App-abc/Build"};
        f.running = {u"com.apple.dt.xcode"_qs};
        auto engine = f.engine();
        const auto scan = f.scan(*engine);
        const CleanupCandidate *candidate = Fixture::find(scan, root);
        QVERIFY(candidate);
        QCOMPARE(candidate->risk, RiskLevel::protected_);
        QVERIFY(candidate->isReviewVisible);
        QVERIFY(!candidate->isSelected);
        // A build that writes into the folder takes precedence over the running application. It
        // also leaves no activity rule on the candidate, unlike the case decided by the
        // application.
        if (inUse) {
            QCOMPARE(*candidate->protectionReason, LocalizedMessage::key(L10nKey::cleanupProjectArtifactInUse));
            QVERIFY(!candidate->cacheActivityProtection);
        } else {
            QCOMPARE(*candidate->protectionReason, LocalizedMessage::key(L10nKey::cleanupAppCacheRunning));
            QVERIFY(candidate->cacheActivityProtection);
        }
    }

    // The folder has two grounds for protection at once: its owner runs and its parent cannot be
    // written to. The missing permission must win, and it leaves the row hidden and without an
    // activity rule.
    void rootThatCannotBeMovedIsProtectedAndHidden()
    {
        // The superuser may write regardless of the mode bits, so the scan would see nothing wrong
        // and the test would prove nothing.
        if (::geteuid() == 0)
            QSKIP("permissions do not bind the superuser");
        Fixture f;
        f.dir.writeSizedFile("home/Library/Caches/com.apple.Safari/blob", 1'100'000);
        const std::string parent = f.home + "/Library/Caches";
        f.running = {u"com.apple.safari"_qs};
        // Moving a folder away needs write permission on the folder that contains it, so the
        // parent is changed and not the cache. Mode 0555 keeps reading and entering allowed, so
        // the contents can still be measured.
        QVERIFY(::chmod(parent.c_str(), 0555) == 0);
        auto engine = f.engine();
        // The parent's mode is put back directly after the scan and ahead of the first check that
        // could fail, because a failing check leaves the method and the folder would stay locked
        // when the test tree is removed.
        const auto scan = f.scan(*engine);
        ::chmod(parent.c_str(), 0755);
        const CleanupCandidate *candidate = Fixture::find(scan, parent + "/com.apple.Safari");
        QVERIFY(candidate);
        QCOMPARE(*candidate->protectionReason, LocalizedMessage::key(L10nKey::cleanupNoTrashPermission));
        QVERIFY(!candidate->isReviewVisible);
        QVERIFY(!candidate->cacheActivityProtection);
        QVERIFY(!candidate->isSelected);
    }

    // Some rows are proposed by their subfolders instead of as one block, each with a name of its
    // own. Both kinds are laid out together so that the count at the end covers them in one go.
    void expandedChildrenAreNamedAndReviewed()
    {
        Fixture f;
        f.dir.writeSizedFile("home/Library/Developer/Xcode/watchOS DeviceSupport/10.2 (21S364)/Symbols/a", 1'100'000);
        // A plain file beside the version folders. It must not become a candidate, which the count
        // at the end confirms.
        f.dir.writeFile("home/Library/Developer/Xcode/watchOS DeviceSupport/loose-file", "x");
        f.dir.writeSizedFile("home/Library/Application Support/MobileSync/Backup/00008101-A/Manifest.db", 1'100'000);
        f.dir.writeFile("home/Library/Application Support/MobileSync/Backup/00008101-A/Info.plist",
                        "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>Name</key><string>Lin's iPhone</string></dict></plist>");
        f.dir.writeSizedFile("home/Library/Application Support/MobileSync/Backup/00008101-B/Manifest.db", 1'100'000);
        // The name is present but empty. The title then falls back to the folder's name,
        // "00008101-B", where the first backup shows the name from its Info.plist.
        f.dir.writeFile("home/Library/Application Support/MobileSync/Backup/00008101-B/Info.plist",
                        "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>Name</key><string></string></dict></plist>");
        auto engine = f.engine();
        const auto scan = f.scan(*engine);

        const CleanupCandidate *support = Fixture::find(scan, f.home + "/Library/Developer/Xcode/watchOS DeviceSupport/10.2 (21S364)");
        QVERIFY(support);
        QCOMPARE(*support->displayNameMessage, LocalizedMessage::platformDeviceSupportNamed(u"watchOS"_qs, u"10.2 (21S364)"_qs));
        QCOMPARE(support->risk, RiskLevel::review);
        QVERIFY(!support->isSelected);
        // Backups hold databases yet are measured: the device-backup folder is not app data.
        const CleanupCandidate *named = Fixture::find(scan, f.home + "/Library/Application Support/MobileSync/Backup/00008101-A");
        QVERIFY(named);
        QCOMPARE(*named->displayNameMessage, LocalizedMessage::iosBackupNamed(u"Lin's iPhone"_qs));
        const CleanupCandidate *unnamed = Fixture::find(scan, f.home + "/Library/Application Support/MobileSync/Backup/00008101-B");
        QVERIFY(unnamed);
        QCOMPARE(*unnamed->displayNameMessage, LocalizedMessage::iosBackupNamed(u"00008101-B"_qs));
        // One device support folder and two backups make three. Neither the parent folders nor the
        // loose file add a fourth.
        QCOMPARE(scan.candidates.size(), size_t(3));
    }

    // Nothing that holds user state is proposed, and a tree that cannot be measured whole
    // gives a warning naming it.
    void protectedOrSpecialContentRefusesTheRoot_data()
    {
        QTest::addColumn<QString>("inside");
        QTest::addColumn<bool>("warns");
        // A trailing slash makes the body create a folder instead of a file. The capitals here and
        // in "thumb.PNG" check that protected names and file endings are matched without regard to
        // case.
        QTest::newRow("cookies folder") << u"Profile/COOKIES/"_qs << false;
        QTest::newRow("database file") << u"deep/er/store.db"_qs << false;
        QTest::newRow("image") << u"thumb.PNG"_qs << false;
        QTest::newRow("local storage") << u"Local Storage/"_qs << false;
        // "x/" is a marker and not the real name: the body writes a file into an updater folder
        // called org.sparkle-project.Sparkle instead.
        QTest::newRow("updater cache inside") << u"x/"_qs << false;
        QTest::newRow("socket") << u"sock"_qs << true;
        QTest::newRow("fifo") << u"pipe"_qs << true;
    }
    void protectedOrSpecialContentRefusesTheRoot()
    {
        QFETCH(QString, inside);
        QFETCH(bool, warns);
        Fixture f;
        const std::string root = f.home + "/Library/Caches/com.apple.Safari";
        f.dir.writeSizedFile("home/Library/Caches/com.apple.Safari/big", 1'100'000);
        const std::string item = root + "/" + inside.toStdString();
        if (inside == u"sock") {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            // A socket path must fit into the fixed array sun_path, 108 bytes on Linux. The strict
            // comparison leaves room for the closing zero byte that strcpy writes.
            QVERIFY(item.size() < sizeof address.sun_path);
            std::strcpy(address.sun_path, item.c_str());
            // Binding is what creates the socket file. Closing the descriptor afterwards does not
            // delete it, so the scan still meets it in the folder.
            QVERIFY(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0);
            ::close(fd);
        } else if (inside == u"pipe") {
            QVERIFY(::mkfifo(item.c_str(), 0600) == 0);
        } else if (inside == u"x/") {
            f.dir.writeFile("home/Library/Caches/com.apple.Safari/org.sparkle-project.Sparkle/a", "x");
        } else if (inside.endsWith(u'/')) {
            f.dir.makeDir("home/Library/Caches/com.apple.Safari/" + inside.toStdString());
        } else {
            f.dir.writeFile("home/Library/Caches/com.apple.Safari/" + inside.toStdString(), "x");
        }
        auto engine = f.engine();
        const auto scan = f.scan(*engine);
        QVERIFY(!Fixture::find(scan, root));
        // User state makes the folder drop out without a word, while a socket or fifo gives
        // exactly one warning, because then the folder's size could not be established.
        QCOMPARE(Fixture::warnings(scan), size_t(warns ? 1 : 0));
        // The warning names the cache root, not the item inside it, and it stands ahead of any
        // closing remarks in the list.
        if (warns)
            QCOMPARE(scan.diagnostics[0].message, LocalizedMessage::unreadableDirectory(QString::fromStdString(root)));
    }

    // A tool folder that is not a form of a Library row has no such guard: uv unpacks source
    // distributions, READMEs and all, into its cache.
    void protectedNamesOutsideLibraryAreMeasured()
    {
        // The README and the ".db" file would be reasons to look closer under the Library guard,
        // where "deep/er/store.db" refuses a whole folder. Here they are ordinary content and have
        // to be part of the measured size.
        Fixture f;
        f.dir.writeSizedFile("home/.cache/uv/archive-v0/0123abcd/demo-1.0.data/blob", 1'100'000);
        f.dir.writeFile("home/.cache/uv/sdists-v6/pypi/demo/1.0/README.md", "x");
        f.dir.writeFile("home/.cache/uv/sdists-v6/pypi/demo/1.0/tests/fixture.db", "x");
        auto engine = f.engine();
        const auto scan = f.scan(*engine);
        const CleanupCandidate *candidate = Fixture::find(scan, f.home + "/.cache/uv");
        QVERIFY(candidate);
        QCOMPARE(*candidate->byteSize, independentAllocatedSum(f.home + "/.cache/uv"));
    }

    void linkedOrForeignRootsAreSkippedSilently()
    {
        Fixture f;
        // Large enough to be worth proposing, so the empty result below is due to the links and
        // not to the size.
        f.dir.writeSizedFile("elsewhere/cache/blob", 1'200'000);
        f.dir.makeDir("home/.cargo/registry");
        // The parent folders are real and the cache folder itself is the link. Accepting it would
        // measure, and later clean, a folder that lies outside the home.
        f.dir.makeSymlink("home/.cargo/registry/cache", f.dir / "elsewhere/cache");
        // The other case: the tool's own top folder is the link, so whatever is looked for beneath
        // it would also lie elsewhere.
        f.dir.makeSymlink("home/.gradle", f.dir / "elsewhere");
        auto engine = f.engine();
        const auto scan = f.scan(*engine);
        QVERIFY(scan.candidates.empty());
        // A linked root is a choice of the user's and no failure to read, so it leaves no warning
        // behind.
        QCOMPARE(Fixture::warnings(scan), size_t(0));
    }

    // The cache folder is called "WeType", which is not the bundle id, yet the row takes its title
    // from the installed application. The localized display name is used, with the plain name
    // "WeType" beside it.
    void policyNamedAfterItsApplication()
    {
        Fixture f;
        f.installApp(u"com.tencent.inputmethod.wetype"_qs, "WeType.app", "WeType");
        f.dir.writeFile("home/Applications/WeType.app/Contents/Resources/zh-Hans.lproj/InfoPlist.strings",
                        "\"CFBundleDisplayName\" = \"微信输入法\";");
        f.dir.writeSizedFile("home/Library/Caches/WeType/dict/blob", 1'100'000);
        auto engine = f.engine();
        const auto scan = f.scan(*engine);
        const CleanupCandidate *candidate = Fixture::find(scan, f.home + "/Library/Caches/WeType");
        QVERIFY(candidate);
        QCOMPARE(*candidate->displayNameMessage, LocalizedMessage::appCacheNamed(u"微信输入法"_qs, u"WeType"_qs));
        // Named after it, not owned by it: no activity rule.
        QVERIFY(!candidate->cacheActivityProtection);
    }

    void patternRootsAreRecordedAndNamed()
    {
        Fixture f;
        f.installApp(u"com.example.editor"_qs, "Editor.app");
        // These three folders hold no files. They are still recorded as pattern roots, by the
        // endings "-Updater" and ".ShipIt" and by the nested updater folder, but are not proposed:
        // the count at the end allows just the two Bazel roots.
        f.dir.makeDir("home/Library/Caches/com.example.editor-Updater/pending");
        // No application with this id is installed in the test, nor one for com.example.viewer
        // below, so the recording cannot depend on finding the owner.
        f.dir.makeDir("home/Library/Caches/com.other.tool.ShipIt");
        f.dir.makeDir("home/Library/Caches/com.example.viewer/org.sparkle-project.Sparkle");
        f.dir.writeSizedFile("home/_bazel_me/cache/repos/blob", 1'100'000);
        // Bazel's output root on Linux; a folder of another name beside it is not one.
        f.dir.writeSizedFile("home/.cache/bazel/_bazel_me/install/0f1e/embedded_tools/blob", 1'100'000);
        // Same size as its neighbour, so its name is what keeps it out.
        f.dir.writeSizedFile("home/.cache/bazel/other/blob", 1'100'000);
        auto engine = f.engine();
        const auto scan = f.scan(*engine);
        const std::vector<FileURL> expected{
            FileURL::fromPath(f.home + "/Library/Caches/com.example.editor-Updater"),
            FileURL::fromPath(f.home + "/Library/Caches/com.other.tool.ShipIt"),
            FileURL::fromPath(f.home + "/Library/Caches/com.example.viewer/org.sparkle-project.Sparkle"),
            FileURL::fromPath(f.home + "/_bazel_me"),
            FileURL::fromPath(f.home + "/.cache/bazel/_bazel_me"),
        };
        // Comparing vectors also compares their order, so the roots must be recorded in exactly
        // this sequence: those in Library/Caches first, then the Bazel root in the home, then the
        // one in .cache.
        QCOMPARE(RoutineScanMemory::of(*engine).patternCandidateRoots, expected);
        for (const std::string relative : {"_bazel_me", ".cache/bazel/_bazel_me"}) {
            const CleanupCandidate *bazel = Fixture::find(scan, f.home + "/" + relative);
            QVERIFY(bazel);
            QCOMPARE(*bazel->displayNameMessage, LocalizedMessage::bazelCacheNamed(u"_bazel_me"_qs));
            QCOMPARE(bazel->source, LocalizedMessage::key(L10nKey::sourceBazelCache));
            QCOMPARE(*bazel->byteSize, independentAllocatedSum(f.home + "/" + relative));
            QVERIFY(!bazel->isSelected);
            QCOMPARE(bazel->risk, RiskLevel::review);
        }
        QCOMPARE(scan.candidates.size(), size_t(2));
    }

    // Each cache row as its tool really leaves it (trees copied, small, from a fixture home the
    // tool ran in; the rest from the tool's documented layout): proposed at its exact size with
    // every file the tool wrote there, and kept once a file of the user's is dropped into it.
    // Layout entries: "path=bytes" a file, "path->target" a link.
    void realToolLayoutsAreProposedUntilTheUserAddsAFile_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QStringList>("layout");
        QTest::addColumn<QString>("userFile");
        // Shared by the Linux and the Library row. README and trim.txt are the tool's own at the
        // top of the cache, but the first row's user file is "0a/trim.txt": a known name in
        // another place is still the user's.
        const QStringList goBuild{u"README=325"_qs, u"trim.txt=10"_qs, u"0a/0a5e7d1c9b2f4e8a6d3c1b0f9e8d7c6b5a4f3e2d1c0b9a8f7e6d5c4b3a2f1e0d-d=1200000"_qs,
                                  u"0a/0a9c3b2a1f0e9d8c7b6a5f4e3d2c1b0a9f8e7d6c5b4a3f2e1d0c9b8a7f6e5d4c-a=82"_qs};
        QTest::newRow("go build") << u".cache/go-build"_qs << goBuild << u"0a/trim.txt"_qs;
        QTest::newRow("go build, Library") << u"Library/Caches/go-build"_qs << goBuild << u"notes.txt"_qs;
        // Common beginnings for the entries below: the second is built on the first and leads into
        // the package folders. Readme and licence files there belong to packages, while "notes.md"
        // directly in the run's folder does not.
        const QString dlx = u"dlx/wod2huvnub23l7muzpwafg24qe/"_qs;
        const QString store = dlx + u"1a284d2d0e2-2d12/node_modules/.pnpm/"_qs;
        QTest::newRow("pnpm dlx") << u".cache/pnpm"_qs
                                  << QStringList{u"metadata-v1.3/registry.npmjs.org/cowsay.json=1100000"_qs,
                                                 dlx + u"pkg->1a284d2d0e2-2d12"_qs,
                                                 dlx + u"1a284d2d0e2-2d12/package.json=49"_qs,
                                                 dlx + u"1a284d2d0e2-2d12/pnpm-lock.yaml=2101"_qs,
                                                 dlx + u"1a284d2d0e2-2d12/node_modules/.modules.yaml=612"_qs,
                                                 dlx + u"1a284d2d0e2-2d12/node_modules/cowsay->.pnpm/cowsay@1.6.0/node_modules/cowsay"_qs,
                                                 store + u"cowsay@1.6.0/node_modules/cowsay/README.md=2815"_qs,
                                                 store + u"cowsay@1.6.0/node_modules/cowsay/cows/default.cow=175"_qs,
                                                 store + u"cliui@6.0.0/node_modules/cliui/LICENSE.txt=731"_qs,
                                                 store + u"require-directory@2.1.1/node_modules/require-directory/README.markdown=5193"_qs}
                                  << dlx + u"notes.md"_qs;
        // An entry with a trailing slash makes an empty folder. The first yarn row later drops a
        // photo into this one, so a temporary folder of the tool's is no free pass for its
        // contents.
        const QStringList yarn{u"v6/npm-cowsay-1.6.0-4e0d1c9b8a7f6e5d4c3b2a1f0e9d8c7b6a5f4e3d-integrity/node_modules/cowsay/README.md=2815"_qs,
                               u"v6/npm-cowsay-1.6.0-4e0d1c9b8a7f6e5d4c3b2a1f0e9d8c7b6a5f4e3d-integrity/node_modules/cowsay/.yarn-tarball.tgz=1100000"_qs,
                               u"v6/npm-cowsay-1.6.0-4e0d1c9b8a7f6e5d4c3b2a1f0e9d8c7b6a5f4e3d-integrity/node_modules/cowsay/.yarn-metadata.json=9020"_qs,
                               u"v6/.tmp/"_qs};
        QTest::newRow("yarn 1") << u".cache/yarn"_qs << yarn << u"v6/.tmp/photo.jpg"_qs;
        QTest::newRow("yarn 1, Library") << u"Library/Caches/Yarn"_qs << yarn << u"budget.xlsx"_qs;
        QTest::newRow("typescript types") << u".cache/typescript"_qs
                                          << QStringList{u"5.3/package.json=74"_qs, u"5.3/package-lock.json=1020"_qs,
                                                         u"5.3/node_modules/.package-lock.json=412"_qs,
                                                         u"5.3/node_modules/types-registry/README.md=77"_qs,
                                                         u"5.3/node_modules/types-registry/index.json=1100000"_qs}
                                          << u"5.3/draft.docx"_qs;
        QTest::newRow("ccache") << u".cache/ccache"_qs
                                << QStringList{u"4/CACHEDIR.TAG=185"_qs, u"4/stats=60"_qs, u"4/0/stats=60"_qs,
                                               u"4/0/5a1jih0bo08tjbccsl8203fh97kpf78R=1100000"_qs, u"tmp/.cleaned=0"_qs}
                                << u"4/0/diary.txt"_qs;
        QTest::newRow("pip") << u".cache/pip"_qs
                             << QStringList{u"http-v2/3/f/0/1/c/3f01c7d2e8b94a6f0e1d2c3b4a5968778695a4b3c2d1e0f9a8b7c6d5=612"_qs,
                                            u"http-v2/3/f/0/1/c/3f01c7d2e8b94a6f0e1d2c3b4a5968778695a4b3c2d1e0f9a8b7c6d5.body=1100000"_qs,
                                            u"wheels/8a/1f/2c/5e9d0c4b/demo-1.0-py3-none-any.whl=4000"_qs,
                                            u"wheels/8a/1f/2c/5e9d0c4b/origin.json=160"_qs,
                                            u"selfcheck/9f2e6d1a0b3c4d5e6f708192a3b4c5d6e7f8091a2b3c4d5e6f708192=80"_qs}
                             << u"wheels/notes.txt"_qs;
        // Thumbnails are images the browser made, so they are accepted here although an image
        // elsewhere keeps a folder. A cookie database in the same profile is not accepted.
        QTest::newRow("firefox") << u".cache/mozilla/firefox"_qs
                                 << QStringList{u"x1y2.default-release/cache2/entries/AB12CD=1100000"_qs,
                                                u"x1y2.default-release/thumbnails/4f9a2c1e0b3d5f7a9c1e3b5d7f9a1c3e.png=14000"_qs,
                                                u"x1y2.default-release/startupCache/startupCache.8.little=3000"_qs}
                                 << u"x1y2.default-release/cookies.sqlite"_qs;
        QTest::newRow("electron") << u".cache/electron"_qs
                                  << QStringList{u"3f6b9c2a/electron-v28.2.0-linux-x64.zip=1100000"_qs, u"3f6b9c2a/SHASUMS256.txt=9000"_qs}
                                  << u"notes.txt"_qs;
        // Images inside the unpacked tool are fine, but a screenshot one level higher, beside the
        // versioned folder, is the user's. The place decides, not the file ending.
        QTest::newRow("electron-builder") << u".cache/electron-builder"_qs
                                          << QStringList{u"winCodeSign/winCodeSign-2.6.0/appxAssets/SampleAppx.150x150.png=2000"_qs,
                                                         u"winCodeSign/winCodeSign-2.6.0/windows-10/x64/signtool.exe=1100000"_qs}
                                          << u"winCodeSign/screenshot.png"_qs;
        QTest::newRow("homebrew") << u".cache/Homebrew"_qs
                                  << QStringList{u"api/formula_names.txt=120000"_qs, u"api/formula.jws.json=1100000"_qs,
                                                 u"downloads/9c1f0e2d--wget-1.21.4.x86_64_linux.bottle.tar.gz=900000"_qs,
                                                 u"wget--1.21.4->downloads/9c1f0e2d--wget-1.21.4.x86_64_linux.bottle.tar.gz"_qs}
                                  << u"downloads/receipt.pdf"_qs;
        QTest::newRow("swiftpm") << u".cache/org.swift.swiftpm"_qs
                                 << QStringList{u"manifests/manifest.db=40000"_qs,
                                                u"repositories/swift-argument-parser-4f9a/objects/pack/pack-1.pack=1100000"_qs}
                                 << u"repositories/notes.md"_qs;
        // Cache.db and its companion "-wal" file are accepted at the top of the folder. History.db
        // lies at the same level with the same ending and still refuses it, so the exact name
        // matters.
        QTest::newRow("safari url cache") << u"Library/Caches/com.apple.Safari"_qs
                                          << QStringList{u"Cache.db=90000"_qs, u"Cache.db-wal=30000"_qs,
                                                         u"fsCachedData/0B5C1E2A-9F3D-4C6B-8A7E-1D2F3A4B5C6D=1100000"_qs}
                                          << u"History.db"_qs;
        QTest::newRow("cocoapods") << u"Library/Caches/CocoaPods"_qs
                                   << QStringList{u"Pods/Release/Alamofire/5.8.1-0a1b2/README.md=3000"_qs,
                                                  u"Pods/Release/Alamofire/5.8.1-0a1b2/Source/Session.swift=1100000"_qs,
                                                  u"Pods/Specs/Release/Alamofire/5.8.podspec.json=2000"_qs}
                                   << u"Pods/Specs/notes.md"_qs;
    }
    void realToolLayoutsAreProposedUntilTheUserAddsAFile()
    {
        QFETCH(QString, folder);
        QFETCH(QStringList, layout);
        QFETCH(QString, userFile);
        Fixture f;
        const std::string root = f.home + "/" + folder.toStdString();
        for (const QString &entry : layout) {
            const std::string item = "home/" + folder.toStdString() + "/";
            // The slash is tested first, then the arrow, and what remains is a file with a size.
            // The arrow must come before the equals sign because a link entry has no size to split
            // off.
            if (entry.endsWith(u'/')) {
                f.dir.makeDir(item + entry.toStdString());
            } else if (const qsizetype arrow = entry.indexOf(u"->"); arrow > 0) {
                // For "wget--1.21.4->downloads/..." the arrow is found at position 12: the first
                // 12 characters are the link's name, and the target starts at 14, after the two
                // characters of the arrow. The target is written as given, so it stays relative to
                // the link.
                f.dir.makeSymlink(item + entry.left(arrow).toStdString(), entry.mid(arrow + 2).toStdString());
            } else {
                // The last equals sign is taken, so a file name could contain one itself.
                // "README=325" splits at position 6 into the name and a size of 325 bytes.
                const qsizetype equals = entry.lastIndexOf(u'=');
                f.dir.writeSizedFile(item + entry.left(equals).toStdString(), entry.mid(equals + 1).toLongLong());
            }
        }
        auto engine = f.engine();
        const auto scan = f.scan(*engine);
        const CleanupCandidate *candidate = Fixture::find(scan, root);
        QVERIFY2(candidate, "the tool's own files keep the folder");
        QCOMPARE(*candidate->byteSize, independentAllocatedSum(root));
        QCOMPARE(Fixture::warnings(scan), size_t(0));
        // The clean's re-check measures the same way.
        const CleanupCandidate narrowed = candidate->using_(candidate->targets.at(0));
        // Gives nullopt when validate accepts the folder and the kind of error when it throws a
        // CleanerError. It holds the narrowed candidate by reference and reads the disk as it is
        // at each call, so the same candidate can be checked before and after the user's file
        // arrives.
        const auto recheck = [&]() -> std::optional<CleanerError::Kind> {
            CancellationToken token;
            try {
                engine->validate(narrowed, narrowed.targets[0].url.standardized(), token);
            } catch (const CleanerError &error) {
                return error.kind();
            }
            return std::nullopt;
        };
        // The untouched layout must pass here as well. If the re-check were stricter than the
        // scan, a proposed folder could be refused at the moment of cleaning.
        QCOMPARE(recheck(), std::nullopt);

        // Four bytes are enough: the file's kind and place decide, not its size.
        f.dir.writeFile("home/" + folder.toStdString() + "/" + userFile.toStdString(), "mine");
        QVERIFY2(!Fixture::find(f.scan(*engine), root), "a file of the user's keeps the folder");
        // The candidate was made before the file existed, so the re-check has to discover it by
        // itself; this protects a file added between scan and clean. The refusal is reported as
        // unreadableDirectory even though the folder can be read.
        QCOMPARE(recheck(), std::optional(CleanerError::Kind::unreadableDirectory));
    }
};

// Provides a main that runs the tests under a QCoreApplication, so no display is needed. The
// generated moc code is included after it because the class with Q_OBJECT is defined in a source
// file and not in a header.
QTEST_GUILESS_MAIN(TestRoutineScan)
#include "tst_RoutineScan.moc"
