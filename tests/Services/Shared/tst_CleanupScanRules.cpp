#include "Services/Shared/CleanupScanRules.h"
#include "support/FixtureDir.h"

#include <QTest>

#include <set>

using namespace Qt::StringLiterals;
namespace Rules = CleanupScanRules;

class TestCleanupScanRules : public QObject
{
    Q_OBJECT

private slots:
    void cachePolicySources_data();
    void cachePolicySources();
    void cachePolicyFlags();
    void developerExpansionsAndOwners();
    void rootPatterns();
    void generalMarker_data();
    void generalMarker();
    void dotNetMarker_data();
    void dotNetMarker();
    void temporaryRootDisplayName();
    void lowerCaseSetsAreLowerCase();
    void installerKinds();
};

namespace {

const CacheRootPolicy *findPolicy(const std::string &relativePath, bool developer)
{
    const auto &table = developer ? Rules::CacheCleanup::developerPolicyRoots() : Rules::CacheCleanup::userPolicies();
    for (const CacheRootPolicy &policy : table) {
        if (policy.relativePath == relativePath)
            return &policy;
    }
    return nullptr;
}

} // namespace

// Each root must carry the source key its row names; a wrong enumerator would show the
// user another cache's name and group it wrongly.
void TestCleanupScanRules::cachePolicySources_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<bool>("developer");
    QTest::addColumn<QString>("relativePath");
    QTest::addColumn<QString>("sourceKey");

    const char *user[][2] = {
        {"Library/Caches/com.apple.Safari", "source.safariCache"},
        {"Library/Caches/com.apple.dt.Xcode", "source.xcodeCache"},
        {"Library/Caches/WeType", "source.weTypeCache"},
        {"Library/Caches/pip", "source.pipCache"},
        {".npm/_cacache", "source.npmCache"},
        {".npm/_npx", "source.npxCache"},
        {"Library/Caches/Homebrew", "source.homebrewCache"},
        {"Library/Developer/Xcode/DerivedData", "source.xcodeDerivedData"},
        {"Library/Caches/CocoaPods", "source.cocoaPodsCache"},
        {"Library/Caches/org.swift.swiftpm", "source.swiftPMCache"},
        {"Library/Caches/Yarn", "source.yarnCache"},
        {".cache/yarn", "source.yarnCache"},
        {".yarn/berry/cache", "source.yarnBerryCache"},
        {".bun/install/cache", "source.bunCache"},
        {".cargo/registry/cache", "source.cargoRegistryCache"},
        {".cargo/registry/index", "source.cargoRegistryIndex"},
        {".cargo/git/db", "source.cargoGitCache"},
        {".gradle/caches", "source.gradleCache"},
        {"Library/Caches/go-build", "source.goBuildCache"},
        {"go/pkg/mod/cache/download", "source.goModuleDownloadCache"},
        {".cache/Homebrew", "source.homebrewCache"},
        {".cache/org.swift.swiftpm", "source.swiftPMCache"},
        {".cache/go-build", "source.goBuildCache"},
    };
    const char *developer[][2] = {
        {"Library/Developer/Xcode/iOS DeviceSupport", "source.xcodeDeviceSupport"},
        {"Library/Developer/Xcode/watchOS DeviceSupport", "source.xcodeDeviceSupport"},
        {"Library/Developer/Xcode/tvOS DeviceSupport", "source.xcodeDeviceSupport"},
        {"Library/Developer/Xcode/macOS DeviceSupport", "source.xcodeDeviceSupport"},
        {"Library/Developer/CoreSimulator/Caches", "source.coreSimulatorCaches"},
        {"Library/Developer/Xcode/Archives", "source.xcodeArchives"},
        {"Library/Application Support/MobileSync/Backup", "source.iosDeviceBackup"},
        {".gradle/wrapper/dists", "source.gradleWrapper"},
        {"Library/Caches/Google/Chrome", "source.chromeCache"},
        {"Library/Caches/Firefox", "source.firefoxCache"},
        {".cache/uv", "source.uvCache"},
        {".cache/pip", "source.pipCache"},
        {".cocoapods/repos", "source.cocoaPodsRepos"},
        {".m2/repository", "source.mavenRepository"},
        {".ccache", "source.ccacheCache"},
        {"Library/Caches/ccache", "source.ccacheCache"},
        {".cargo/registry/src", "source.cargoRegistrySource"},
        {".nvm/.cache", "source.nvmCache"},
        {"Library/Caches/electron", "source.electronCache"},
        {"Library/Caches/electron-builder", "source.electronCache"},
        {".node-gyp", "source.nodeGypCache"},
        {"Library/Caches/pnpm", "source.pnpmCache"},
        {"Library/Caches/Codex", "source.codexCache"},
        {"Library/Caches/typescript", "source.typescriptCache"},
        {"Library/Caches/node-gyp", "source.nodeGypCache"},
        {".cache/google-chrome", "source.chromeCache"},
        {".cache/mozilla/firefox", "source.firefoxCache"},
        {".cache/ccache", "source.ccacheCache"},
        {".cache/electron", "source.electronCache"},
        {".cache/electron-builder", "source.electronCache"},
        {".cache/pnpm", "source.pnpmCache"},
        {".cache/typescript", "source.typescriptCache"},
        {".cache/node-gyp", "source.nodeGypCache"},
    };
    int row = 0;
    for (const auto &entry : user) {
        QTest::addRow("user %d %s", row + 1, entry[0]) << row << false << QString::fromUtf8(entry[0]) << QString::fromUtf8(entry[1]);
        ++row;
    }
    row = 0;
    for (const auto &entry : developer) {
        QTest::addRow("developer %d %s", row + 1, entry[0]) << row << true << QString::fromUtf8(entry[0]) << QString::fromUtf8(entry[1]);
        ++row;
    }
}

void TestCleanupScanRules::cachePolicySources()
{
    QFETCH(int, row);
    QFETCH(bool, developer);
    QFETCH(QString, relativePath);
    QFETCH(QString, sourceKey);

    const auto &table = developer ? Rules::CacheCleanup::developerPolicyRoots() : Rules::CacheCleanup::userPolicies();
    QCOMPARE(table.size(), developer ? 33u : 23u);
    const CacheRootPolicy &policy = table.at(static_cast<std::size_t>(row));
    QCOMPARE(QString::fromStdString(policy.relativePath), relativePath);
    QCOMPARE(policy.source.kind(), LocalizedMessage::Kind::key);
    QVERIFY(policy.source.l10nKey().has_value());
    QCOMPARE(rawValue(*policy.source.l10nKey()), sourceKey);
}

void TestCleanupScanRules::cachePolicyFlags()
{
    // Of all 56 roots only the Safari and Xcode caches start selected, and only the npx
    // cache waits for the package runner.
    std::vector<std::string> selected;
    std::vector<std::string> npx;
    for (bool developer : {false, true}) {
        const auto &table = developer ? Rules::CacheCleanup::developerPolicyRoots() : Rules::CacheCleanup::userPolicies();
        for (const CacheRootPolicy &policy : table) {
            if (policy.isSelectedByDefault)
                selected.push_back(policy.relativePath);
            if (policy.protectWhenNPXRuns)
                npx.push_back(policy.relativePath);
            if (!developer) {
                QVERIFY(!policy.expansion);
                QVERIFY(!policy.deviceSupportPlatform);
            } else {
                QVERIFY(!policy.displayNameBundleIdentifier);
            }
        }
    }
    QCOMPARE(selected, (std::vector<std::string>{"Library/Caches/com.apple.Safari", "Library/Caches/com.apple.dt.Xcode"}));
    QCOMPARE(npx, (std::vector<std::string>{".npm/_npx"}));

    const CacheRootPolicy *weType = findPolicy("Library/Caches/WeType", false);
    QVERIFY(weType);
    QVERIFY(!weType->bundleIdentifier);
    QCOMPARE(weType->displayNameBundleIdentifier, std::optional<QString>(u"com.tencent.inputmethod.wetype"_s));
    const CacheRootPolicy *derived = findPolicy("Library/Developer/Xcode/DerivedData", false);
    QVERIFY(derived);
    QCOMPARE(derived->bundleIdentifier, std::optional<QString>(u"com.apple.dt.xcode"_s));
    QCOMPARE(findPolicy("Library/Caches/com.apple.Safari", false)->bundleIdentifier, std::optional<QString>(u"com.apple.safari"_s));
}

void TestCleanupScanRules::developerExpansionsAndOwners()
{
    const std::vector<std::pair<std::string, QString>> deviceSupport{
        {"Library/Developer/Xcode/iOS DeviceSupport", u"iOS"_s},
        {"Library/Developer/Xcode/watchOS DeviceSupport", u"watchOS"_s},
        {"Library/Developer/Xcode/tvOS DeviceSupport", u"tvOS"_s},
        {"Library/Developer/Xcode/macOS DeviceSupport", u"macOS"_s},
    };
    for (const auto &[path, platform] : deviceSupport) {
        const CacheRootPolicy *policy = findPolicy(path, true);
        QVERIFY(policy);
        QCOMPARE(policy->expansion, std::optional<ChildExpansion>(ChildExpansion::version));
        QCOMPARE(policy->deviceSupportPlatform, std::optional<QString>(platform));
        QCOMPARE(policy->bundleIdentifier, std::optional<QString>(u"com.apple.dt.xcode"_s));
    }
    const CacheRootPolicy *backup = findPolicy("Library/Application Support/MobileSync/Backup", true);
    QVERIFY(backup);
    QCOMPARE(backup->expansion, std::optional<ChildExpansion>(ChildExpansion::iosDeviceBackup));
    QVERIFY(!backup->bundleIdentifier);

    int expanded = 0;
    std::set<QString> owners;
    for (const CacheRootPolicy &policy : Rules::CacheCleanup::developerPolicyRoots()) {
        QVERIFY(!policy.isSelectedByDefault);
        QVERIFY(!policy.protectWhenNPXRuns);
        expanded += policy.expansion ? 1 : 0;
        if (policy.bundleIdentifier)
            owners.insert(*policy.bundleIdentifier);
    }
    QCOMPARE(expanded, 5);
    QCOMPARE(owners, (std::set<QString>{u"com.apple.dt.xcode"_s, u"com.apple.iphonesimulator"_s, u"com.google.chrome"_s,
                                        u"org.mozilla.firefox"_s}));
    QCOMPARE(findPolicy("Library/Developer/CoreSimulator/Caches", true)->bundleIdentifier,
             std::optional<QString>(u"com.apple.iphonesimulator"_s));
    QCOMPARE(findPolicy("Library/Caches/Firefox", true)->bundleIdentifier, std::optional<QString>(u"org.mozilla.firefox"_s));
    // The Linux form of a row is owned like the row.
    QCOMPARE(findPolicy(".cache/mozilla/firefox", true)->bundleIdentifier, std::optional<QString>(u"org.mozilla.firefox"_s));
    // Every owner that runs on Linux knows its programs there.
    for (const QString &owner : {u"org.mozilla.firefox"_s, u"com.google.chrome"_s})
        QVERIFY(Rules::CacheCleanup::linuxExecutablesByOwner().contains(owner));

    // The Linux forms keep the guard of their Library folders; the rows that are the same on
    // both systems are as they were.
    std::vector<std::string> guarded;
    std::vector<std::string> keepingSettings;
    for (bool developer : {false, true}) {
        for (const CacheRootPolicy &policy : developer ? Rules::CacheCleanup::developerPolicyRoots() : Rules::CacheCleanup::userPolicies()) {
            if (policy.guardsAppData)
                guarded.push_back(policy.relativePath);
            if (policy.settingsFileName) {
                QCOMPARE(*policy.settingsFileName, std::string("ccache.conf"));
                keepingSettings.push_back(policy.relativePath);
            }
        }
    }
    QCOMPARE(guarded, (std::vector<std::string>{".cache/Homebrew", ".cache/org.swift.swiftpm", ".cache/go-build", ".cache/google-chrome",
                                                ".cache/mozilla/firefox", ".cache/ccache", ".cache/electron", ".cache/electron-builder",
                                                ".cache/pnpm", ".cache/typescript", ".cache/node-gyp"}));
    QCOMPARE(keepingSettings, (std::vector<std::string>{".ccache", "Library/Caches/ccache", ".cache/ccache"}));
}

void TestCleanupScanRules::rootPatterns()
{
    using Kind = Rules::CacheCleanup::RootPattern::Kind;
    const auto &patterns = Rules::CacheCleanup::rootPatterns();
    QCOMPARE(patterns.size(), 4u);
    const std::vector<std::tuple<Kind, std::string, QString, bool>> expected{
        {Kind::cachesSuffix, "-updater", u"source.updaterCache"_s, true},
        {Kind::cachesSuffix, ".shipit", u"source.updaterCache"_s, true},
        {Kind::cachesChildDirectory, "org.sparkle-project.Sparkle", u"source.updaterCache"_s, true},
        {Kind::homePrefix, "_bazel_", u"source.bazelCache"_s, false},
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto &[kind, text, key, selected] = expected[i];
        QCOMPARE(patterns[i].pattern.kind, kind);
        QCOMPARE(patterns[i].pattern.text, text);
        QCOMPARE(rawValue(*patterns[i].source.l10nKey()), key);
        QCOMPARE(patterns[i].isSelectedByDefault, selected);
    }
}

void TestCleanupScanRules::generalMarker_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("expected");
    QTest::newRow("Package.swift") << u"Package.swift"_s << true;
    QTest::newRow("CMakeLists.txt") << u"CMakeLists.txt"_s << true;
    QTest::newRow("Podfile") << u"Podfile"_s << true;
    QTest::newRow("xcodeproj suffix in any case") << u"MyApp.XcodeProj"_s << true;
    QTest::newRow("xcworkspace") << u"Team.xcworkspace"_s << true;
    QTest::newRow("gradle settings script") << u"settings.gradle.kts"_s << true;
    QTest::newRow("gradle build in capitals") << u"BUILD.GRADLE"_s << true;
    QTest::newRow("git folder") << u".git"_s << true;
    QTest::newRow("package lock") << u"package-lock.json"_s << false;
    QTest::newRow("marker as a prefix only") << u"package.json.bak"_s << false;
    QTest::newRow("csproj is not general") << u"App.csproj"_s << false;
}

void TestCleanupScanRules::generalMarker()
{
    QFETCH(QString, name);
    QFETCH(bool, expected);
    QCOMPARE(Rules::ProjectArtifacts::isGeneralMarker(name.toStdString()), expected);
}

void TestCleanupScanRules::dotNetMarker_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("expected");
    QTest::newRow("csproj in capitals") << u"App.CSPROJ"_s << true;
    QTest::newRow("fsproj") << u"Lib.fsproj"_s << true;
    QTest::newRow("solution") << u"All.sln"_s << true;
    QTest::newRow("vbproj") << u"app.vbproj"_s << false;
    QTest::newRow("suffix inside the name") << u"x.csproj.user"_s << false;
}

void TestCleanupScanRules::dotNetMarker()
{
    QFETCH(QString, name);
    QFETCH(bool, expected);
    QCOMPARE(Rules::ProjectArtifacts::isDotNetMarker(name.toStdString()), expected);
}

void TestCleanupScanRules::temporaryRootDisplayName()
{
    using Rules::CacheCleanup::temporaryRootDisplayName;
    QCOMPARE(temporaryRootDisplayName(FileURL::fromPath("/tmp")), L10nKey::sourceTemporaryFilesSystem);
    QCOMPARE(temporaryRootDisplayName(FileURL::fromPath("/var/tmp/")), L10nKey::sourceTemporaryFilesSystem);
    QCOMPARE(temporaryRootDisplayName(FileURL::fromPath("/private/var/tmp")), L10nKey::sourceTemporaryFilesSystem);

    FixtureDir fixture;
    const std::string user = fixture.makeDir("per-user-temp");
    QCOMPARE(temporaryRootDisplayName(FileURL::fromPath(user)), L10nKey::sourceTemporaryFilesUser);
    // A link to the shared folder is named as the shared folder.
    const std::string link = fixture.makeSymlink("shared-link", "/tmp");
    QCOMPARE(temporaryRootDisplayName(FileURL::fromPath(link)), L10nKey::sourceTemporaryFilesSystem);
    QCOMPARE(temporaryRootDisplayName(FileURL::fromPath("/tmp/..")), L10nKey::sourceTemporaryFilesUser);
}

void TestCleanupScanRules::lowerCaseSetsAreLowerCase()
{
    // Their readers lower-case the name they test, so an upper-case entry could never match.
    const std::vector<const Rules::TextSet *> sets{
        &Rules::CacheCleanup::protectedAppStateNames(), &Rules::ProjectArtifacts::markerFileNames(),
        &Rules::ProjectArtifacts::markerSuffixes(),     &Rules::ProjectArtifacts::dotNetMarkerSuffixes(),
        &Rules::SpaceAnalysis::excludedComponents(),    &Rules::SpaceAnalysis::installerExtensions(),
        &Rules::SpaceAnalysis::mediaExtensions(),       &Rules::SpaceAnalysis::mediaLibraryExtensions(),
        &Rules::SpaceAnalysis::vcsDirectoryNames(),     &Rules::SpaceAnalysis::diskImageBundleSuffixes(),
        &Rules::SpaceAnalysis::dependencyTreePathComponents(),
    };
    for (const Rules::TextSet *set : sets) {
        for (const std::string &entry : *set)
            QVERIFY2(QString::fromStdString(entry) == QString::fromStdString(entry).toLower(), entry.c_str());
    }
    QCOMPARE(Rules::ProjectArtifacts::markerFileNames().size(), 20u);
    QCOMPARE(Rules::SpaceAnalysis::mediaExtensions().size(), 22u);
    QCOMPARE(Rules::ProjectArtifacts::directoryNames().size(), 21u);
    QCOMPARE(Rules::SpaceAnalysis::cleanupAbsoluteProtectedPrefixes().size(), 15u);
}

// Linux packages and disk images are installers; an AppImage is the application itself.
void TestCleanupScanRules::installerKinds()
{
    const auto &kinds = Rules::SpaceAnalysis::installerExtensions();
    for (const char *kind : {"dmg", "pkg", "iso", "deb", "rpm", "snap", "flatpak"})
        QVERIFY2(kinds.contains(kind), kind);
    QVERIFY(!kinds.contains("appimage"));
}

QTEST_GUILESS_MAIN(TestCleanupScanRules)
#include "tst_CleanupScanRules.moc"
