#include "DeepCleanupFixture.h"

#include "Services/DeepCleanup/CacheMeasurement.h"
#include "Services/DeepCleanup/RoutineScanMemory.h"
#include "support/RunningProgram.h"

#include <QTest>

#include <sys/socket.h>
#include <sys/un.h>

using Fixture = DeepCleanupFixture;

class TestRoutineScan : public QObject
{
    Q_OBJECT

private slots:
    void cancelledBeforeStartLeavesEverythingEmpty()
    {
        Fixture f;
        f.dir.writeSizedFile("home/.npm/_cacache/content/a", 2'000'000);
        auto engine = f.engine();
        RoutineScanMemory::of(*engine).patternCandidateRoots.push_back(FileURL::fromPath("/stale"));
        RoutineScanMemory::of(*engine).genericAppCacheRoots.push_back(FileURL::fromPath("/stale"));
        RoutineScanMemory::of(*engine).appSupportCacheOwnerByRoot["/stale"] = u"x.y"_qs;
        CancellationToken token;
        token.cancel();
        const auto scan = f.scan(*engine, token);
        QVERIFY(scan.candidates.empty());
        QVERIFY(scan.diagnostics.empty());
        QVERIFY(RoutineScanMemory::of(*engine).patternCandidateRoots.empty());
        QVERIFY(RoutineScanMemory::of(*engine).genericAppCacheRoots.empty());
        QVERIFY(RoutineScanMemory::of(*engine).appSupportCacheOwnerByRoot.empty());
    }

    void nothingFoundClosesWithTwoRemarks()
    {
        Fixture f;
        auto engine = f.engine();
        const auto scan = f.scan(*engine);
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
        f.dir.makeSymlink("home/.npm/_cacache/link", "index-v5");
        auto engine = f.engine();
        const auto scan = f.scan(*engine);
        const std::string root = f.home + "/.npm/_cacache";
        const CleanupCandidate *candidate = Fixture::find(scan, root);
        QVERIFY(candidate);
        QCOMPARE(*candidate->byteSize, independentAllocatedSum(root));
        QCOMPARE(candidate->risk, RiskLevel::review);
        QVERIFY(!candidate->isSelected);
        QCOMPARE(candidate->source, LocalizedMessage::key(L10nKey::sourceNpmCache));
        QCOMPARE(candidate->targets.size(), size_t(1));
        QCOMPARE(candidate->targets[0].fileIdentity, candidate->fileIdentity);
        QCOMPARE(scan.discovered.size(), scan.candidates.size());
        QCOMPARE(scan.diagnostics.size(), size_t(1));
    }

    // The floor compares greater-or-equal.
    void sizeFloorIsInclusive_data()
    {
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
        f.minimum = independentAllocatedSum(root) + offset;
        auto engine = f.engine();
        const auto scan = f.scan(*engine);
        const CleanupCandidate *candidate = Fixture::find(scan, root);
        QCOMPARE(candidate != nullptr, proposed);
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
    void runningOwnerProtectsSelectedRoot()
    {
        QFETCH(bool, running);
        Fixture f;
        f.dir.writeSizedFile("home/Library/Caches/com.apple.Safari/blob", 1'100'000);
        if (running)
            f.running = {u"com.apple.safari"_qs};
        auto engine = f.engine();
        const auto scan = f.scan(*engine);
        const CleanupCandidate *candidate = Fixture::find(scan, f.home + "/Library/Caches/com.apple.Safari");
        QVERIFY(candidate);
        const CacheActivityProtection expected{CacheActivityProtection::Rule::application(u"com.apple.safari"_qs), RiskLevel::safe};
        QCOMPARE(candidate->cacheActivityProtection, std::optional(expected));
        QCOMPARE(candidate->risk, running ? RiskLevel::protected_ : RiskLevel::safe);
        QCOMPARE(candidate->protectionReason.has_value(), running);
        if (running)
            QCOMPARE(*candidate->protectionReason, LocalizedMessage::key(L10nKey::cleanupAppCacheRunning));
        QCOMPARE(candidate->isReviewVisible, running);
        QCOMPARE(candidate->isSelected, !running);
    }

    // On Linux the tools keep the same caches in XDG places: those are proposed like the row
    // they belong to, owner and all; pnpm's package store, which projects link into, is not.
    void linuxCacheFoldersAreTheirRowsLinuxForm()
    {
        Fixture f;
        f.dir.writeSizedFile("home/.cache/pnpm/metadata-v1.3/registry.npmjs.org/typescript.json", 1'200'000);
        f.dir.writeSizedFile("home/.local/share/pnpm/store/v3/files/00/abc", 1'200'000);
        f.dir.writeSizedFile("home/.cache/mozilla/firefox/x1y2.default-release/cache2/entries/AB12", 1'200'000);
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
        QTest::newRow("legacy folder, settings a link") << u".ccache"_qs << u"link"_qs << true;
        QTest::newRow("legacy folder without settings") << u".ccache"_qs << QString() << false;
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
        if (settings == u"link")
            f.dir.makeSymlink("home/" + folder.toStdString() + "/ccache.conf", f.dir / "elsewhere.conf");
        else if (!settings.isEmpty())
            f.dir.writeFile("home/" + settings.toStdString(), "max_size = 7.0G\n");
        auto engine = f.engine();
        const auto scan = f.scan(*engine);
        const CleanupCandidate *candidate = Fixture::find(scan, root);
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
        QTest::newRow("Firefox thumbnails") << u".cache/mozilla/firefox"_qs << u"x1.default/thumbnails/a.png"_qs;
        QTest::newRow("Chrome cookies") << u".cache/google-chrome"_qs << u"Default/Cookies"_qs;
        QTest::newRow("Homebrew document") << u".cache/Homebrew"_qs << u"api/notes.pdf"_qs;
        QTest::newRow("go-build database") << u".cache/go-build"_qs << u"00/trim.db"_qs;
        QTest::newRow("ccache updater cache") << u".cache/ccache"_qs << u"org.sparkle-project.Sparkle/x"_qs;
        QTest::newRow("electron local storage") << u".cache/electron"_qs << u"Local Storage/leveldb"_qs;
    }
    void linuxFormsKeepTheLibraryGuard()
    {
        QFETCH(QString, folder);
        QFETCH(QString, inside);
        Fixture f;
        const std::string root = f.home + "/" + folder.toStdString();
        f.dir.writeSizedFile("home/" + folder.toStdString() + "/data/blob", 2'000'000);
        f.dir.writeFile("home/" + folder.toStdString() + "/" + inside.toStdString(), "x");
        auto engine = f.engine();
        QVERIFY(!Fixture::find(f.scan(*engine), root));
        // Without it the folder is proposed.
        std::filesystem::remove_all(root + "/" + inside.section(u'/', 0, 0).toStdString());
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
        QTest::newRow("firefox-bin") << u".cache/mozilla/firefox"_qs << u"firefox-bin"_qs << u"/opt/firefox/firefox"_qs << true;
        QTest::newRow("google-chrome") << u".cache/google-chrome"_qs << u"chrome"_qs << u"/opt/google/chrome/chrome"_qs << true;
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
        f.systemProcesses = true;
        const std::string root = f.home + "/" + folder.toStdString();
        f.dir.writeSizedFile("home/" + folder.toStdString() + "/x1.default/cache2/entries/AB12", 1'200'000);
        std::unique_ptr<RunningProgram> running;
        if (!program.isEmpty()) {
            running = std::make_unique<RunningProgram>(f.dir / ("bin/" + program.toStdString()), argument0.toStdString());
            QVERIFY(running->started());
        }
        auto engine = f.engine();
        const auto scan = f.scan(*engine);
        const CleanupCandidate *candidate = Fixture::find(scan, root);
        QVERIFY(candidate);
        QCOMPARE(candidate->risk, protected_ ? RiskLevel::protected_ : RiskLevel::review);
        QCOMPARE(candidate->protectionReason.has_value(), protected_);
        if (protected_)
            QCOMPARE(*candidate->protectionReason, LocalizedMessage::key(L10nKey::cleanupAppCacheRunning));
    }

    void packageRunnerCacheIsProtectedWhileItRuns()
    {
        Fixture f;
        f.dir.writeSizedFile("home/.npm/_npx/abc/node_modules/x/index.js", 1'200'000);
        f.npxRunning = true;
        auto engine = f.engine();
        const auto scan = f.scan(*engine);
        const CleanupCandidate *candidate = Fixture::find(scan, f.home + "/.npm/_npx");
        QVERIFY(candidate);
        QCOMPARE(*candidate->protectionReason, LocalizedMessage::key(L10nKey::cleanupNpxRunning));
        QCOMPARE(candidate->cacheActivityProtection->rule, CacheActivityProtection::Rule::npx());
        QCOMPARE(candidate->risk, RiskLevel::protected_);
    }

    void derivedDataInUseByBuild_data()
    {
        QTest::addColumn<bool>("inUse");
        QTest::newRow("a running build writes into it") << true;
        QTest::newRow("no build output in use") << false;
    }
    void derivedDataInUseByBuild()
    {
        QFETCH(bool, inUse);
        Fixture f;
        const std::string root = f.home + "/Library/Developer/Xcode/DerivedData";
        f.dir.writeSizedFile("home/Library/Developer/Xcode/DerivedData/App-abc/Build/x.o", 1'200'000);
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
        if (inUse) {
            QCOMPARE(*candidate->protectionReason, LocalizedMessage::key(L10nKey::cleanupProjectArtifactInUse));
            QVERIFY(!candidate->cacheActivityProtection);
        } else {
            QCOMPARE(*candidate->protectionReason, LocalizedMessage::key(L10nKey::cleanupAppCacheRunning));
            QVERIFY(candidate->cacheActivityProtection);
        }
    }

    void rootThatCannotBeMovedIsProtectedAndHidden()
    {
        if (::geteuid() == 0)
            QSKIP("permissions do not bind the superuser");
        Fixture f;
        f.dir.writeSizedFile("home/Library/Caches/com.apple.Safari/blob", 1'100'000);
        const std::string parent = f.home + "/Library/Caches";
        f.running = {u"com.apple.safari"_qs};
        QVERIFY(::chmod(parent.c_str(), 0555) == 0);
        auto engine = f.engine();
        const auto scan = f.scan(*engine);
        ::chmod(parent.c_str(), 0755);
        const CleanupCandidate *candidate = Fixture::find(scan, parent + "/com.apple.Safari");
        QVERIFY(candidate);
        QCOMPARE(*candidate->protectionReason, LocalizedMessage::key(L10nKey::cleanupNoTrashPermission));
        QVERIFY(!candidate->isReviewVisible);
        QVERIFY(!candidate->cacheActivityProtection);
        QVERIFY(!candidate->isSelected);
    }

    void expandedChildrenAreNamedAndReviewed()
    {
        Fixture f;
        f.dir.writeSizedFile("home/Library/Developer/Xcode/watchOS DeviceSupport/10.2 (21S364)/Symbols/a", 1'100'000);
        f.dir.writeFile("home/Library/Developer/Xcode/watchOS DeviceSupport/loose-file", "x");
        f.dir.writeSizedFile("home/Library/Application Support/MobileSync/Backup/00008101-A/Manifest.db", 1'100'000);
        f.dir.writeFile("home/Library/Application Support/MobileSync/Backup/00008101-A/Info.plist",
                        "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>Name</key><string>Lin's iPhone</string></dict></plist>");
        f.dir.writeSizedFile("home/Library/Application Support/MobileSync/Backup/00008101-B/Manifest.db", 1'100'000);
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
        QCOMPARE(scan.candidates.size(), size_t(3));
    }

    // Nothing that holds user state is proposed, and a tree that cannot be measured whole
    // gives a warning naming it.
    void protectedOrSpecialContentRefusesTheRoot_data()
    {
        QTest::addColumn<QString>("inside");
        QTest::addColumn<bool>("warns");
        QTest::newRow("cookies folder") << u"Profile/COOKIES/"_qs << false;
        QTest::newRow("database file") << u"deep/er/store.db"_qs << false;
        QTest::newRow("image") << u"thumb.PNG"_qs << false;
        QTest::newRow("local storage") << u"Local Storage/"_qs << false;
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
            QVERIFY(item.size() < sizeof address.sun_path);
            std::strcpy(address.sun_path, item.c_str());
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
        QCOMPARE(Fixture::warnings(scan), size_t(warns ? 1 : 0));
        if (warns)
            QCOMPARE(scan.diagnostics[0].message, LocalizedMessage::unreadableDirectory(QString::fromStdString(root)));
    }

    // Outside the Library's application-data folders the same content is just cache.
    void protectedNamesOutsideLibraryAreMeasured()
    {
        Fixture f;
        f.dir.writeSizedFile("home/.cache/pip/http-v2/a/b/c/d/e/0123abcd.body", 1'100'000);
        f.dir.writeFile("home/.cache/pip/selfcheck/state.db", "x");
        f.dir.writeFile("home/.cache/pip/readme.txt", "x");
        auto engine = f.engine();
        const auto scan = f.scan(*engine);
        const CleanupCandidate *candidate = Fixture::find(scan, f.home + "/.cache/pip");
        QVERIFY(candidate);
        QCOMPARE(*candidate->byteSize, independentAllocatedSum(f.home + "/.cache/pip"));
    }

    void linkedOrForeignRootsAreSkippedSilently()
    {
        Fixture f;
        f.dir.writeSizedFile("elsewhere/cache/blob", 1'200'000);
        f.dir.makeDir("home/.cargo/registry");
        f.dir.makeSymlink("home/.cargo/registry/cache", f.dir / "elsewhere/cache");
        f.dir.makeSymlink("home/.gradle", f.dir / "elsewhere");
        auto engine = f.engine();
        const auto scan = f.scan(*engine);
        QVERIFY(scan.candidates.empty());
        QCOMPARE(Fixture::warnings(scan), size_t(0));
    }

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
        f.dir.makeDir("home/Library/Caches/com.example.editor-Updater/pending");
        f.dir.makeDir("home/Library/Caches/com.other.tool.ShipIt");
        f.dir.makeDir("home/Library/Caches/com.example.viewer/org.sparkle-project.Sparkle");
        f.dir.writeSizedFile("home/_bazel_me/cache/repos/blob", 1'100'000);
        auto engine = f.engine();
        const auto scan = f.scan(*engine);
        const std::vector<FileURL> expected{
            FileURL::fromPath(f.home + "/Library/Caches/com.example.editor-Updater"),
            FileURL::fromPath(f.home + "/Library/Caches/com.other.tool.ShipIt"),
            FileURL::fromPath(f.home + "/Library/Caches/com.example.viewer/org.sparkle-project.Sparkle"),
            FileURL::fromPath(f.home + "/_bazel_me"),
        };
        QCOMPARE(RoutineScanMemory::of(*engine).patternCandidateRoots, expected);
        const CleanupCandidate *bazel = Fixture::find(scan, f.home + "/_bazel_me");
        QVERIFY(bazel);
        QCOMPARE(*bazel->displayNameMessage, LocalizedMessage::bazelCacheNamed(u"_bazel_me"_qs));
        QCOMPARE(bazel->source, LocalizedMessage::key(L10nKey::sourceBazelCache));
        QVERIFY(!bazel->isSelected);
        QCOMPARE(bazel->risk, RiskLevel::review);
        QCOMPARE(scan.candidates.size(), size_t(1));
    }
};

QTEST_GUILESS_MAIN(TestRoutineScan)
#include "tst_RoutineScan.moc"
