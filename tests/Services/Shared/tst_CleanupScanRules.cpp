#include "Services/Shared/CleanupScanRules.h"
#include "support/FixtureDir.h"

#include <QTest>

#include <algorithm>
#include <map>
#include <set>

using namespace Qt::StringLiterals;
namespace Rules = CleanupScanRules;

// The properties every row of the rule tables must have, so that a new row is checked as it
// is added; the rows whose exact values matter to the user are named cases.
class TestCleanupScanRules : public QObject
{
    Q_OBJECT

private slots:
    void cacheRowsAreWellFormed();
    void libraryRowsHaveTheirLinuxForms();
    void defaultsFollowTheKindOfRow();
    void ownersAreKnown();
    void toolFiles_data();
    void toolFiles();
    void rootPatterns();
    void projectKindsAreConsistent();
    void generalMarker_data();
    void generalMarker();
    void dotNetMarker_data();
    void dotNetMarker();
    void temporaryRootDisplayName();
    void lowerCaseSetsAreLowerCase();
    void installerKinds();
};

namespace {

std::vector<const CacheRootPolicy *> allRows()
{
    std::vector<const CacheRootPolicy *> rows;
    for (const auto *table : {&Rules::CacheCleanup::userPolicies(), &Rules::CacheCleanup::developerPolicyRoots()}) {
        for (const CacheRootPolicy &policy : *table)
            rows.push_back(&policy);
    }
    return rows;
}

const CacheRootPolicy *findPolicy(const std::string &relativePath)
{
    for (const CacheRootPolicy *policy : allRows()) {
        if (policy->relativePath == relativePath)
            return policy;
    }
    return nullptr;
}

bool isUnder(const std::string &path, const std::string &folder)
{
    return path.starts_with(folder + "/");
}

// Where the guard against user state applies by location alone (the scanner's own rule).
bool isInLibraryAppData(const std::string &path)
{
    return isUnder(path, "Library/Caches") || isUnder(path, "Library/Containers")
        || (isUnder(path, "Library/Application Support") && !isUnder(path, "Library/Application Support/MobileSync/Backup")
            && path != "Library/Application Support/MobileSync/Backup");
}

// A well-formed relative path: no empty, "." or ".." component, no leading or trailing "/".
bool isPlainRelative(const std::string &path)
{
    if (path.empty())
        return false;
    for (const QString &component : QString::fromStdString(path).split(u'/')) {
        if (component.isEmpty() || component == u"." || component == u"..")
            return false;
    }
    return true;
}

QString keyOf(const CacheRootPolicy &policy)
{
    return policy.source.l10nKey() ? rawValue(*policy.source.l10nKey()) : QString();
}

} // namespace

void TestCleanupScanRules::cacheRowsAreWellFormed()
{
    std::set<std::string> seen;
    for (const CacheRootPolicy *policy : allRows()) {
        const char *path = policy->relativePath.c_str();
        QVERIFY2(isPlainRelative(policy->relativePath), path);
        QVERIFY2(seen.insert(policy->relativePath).second, path);
        // Every row names its cache with a source key of its own kind.
        QCOMPARE(policy->source.kind(), LocalizedMessage::Kind::key);
        QVERIFY2(keyOf(*policy).startsWith(u"source."), path);
        // A row inside another would be measured twice.
        for (const CacheRootPolicy *other : allRows())
            QVERIFY2(other == policy || !isUnder(policy->relativePath, other->relativePath), path);
        // The guard's flag is for the Linux forms; the Library rows have it by location.
        if (policy->guardsAppData)
            QVERIFY2(!policy->relativePath.starts_with("Library/"), path);
        // Tool files only loosen a guard: a row without one has none to declare.
        if (!policy->toolFiles.empty())
            QVERIFY2(policy->guardsAppData || isInLibraryAppData(policy->relativePath), path);
        for (const std::string &pattern : policy->toolFiles) {
            QVERIFY2(isPlainRelative(pattern), pattern.c_str());
            const auto firstAny = pattern.find("**");
            QVERIFY2(firstAny == std::string::npos || (firstAny + 2 == pattern.size() && pattern.ends_with("/**")), pattern.c_str());
        }
    }
}

// A tool that runs on Linux keeps its cache in an XDG place there: each Library row of such a
// tool has a Linux form, named and owned alike and guarded alike.
void TestCleanupScanRules::libraryRowsHaveTheirLinuxForms()
{
    // Tools that exist only on macOS.
    const std::set<std::string> macOnly{"Library/Caches/com.apple.Safari", "Library/Caches/com.apple.dt.Xcode",
                                        "Library/Caches/WeType", "Library/Caches/CocoaPods", "Library/Caches/Codex"};
    std::multimap<QString, const CacheRootPolicy *> linuxFormsBySource;
    for (const CacheRootPolicy *policy : allRows()) {
        if (policy->guardsAppData)
            linuxFormsBySource.emplace(keyOf(*policy), policy);
    }
    for (const CacheRootPolicy *policy : allRows()) {
        if (!isUnder(policy->relativePath, "Library/Caches") || macOnly.contains(policy->relativePath))
            continue;
        const auto [first, last] = linuxFormsBySource.equal_range(keyOf(*policy));
        bool found = false;
        for (auto it = first; it != last; ++it) {
            const CacheRootPolicy &linux = *it->second;
            // A Linux form may know the owner its Library row leaves unnamed, never another one.
            if ((policy->bundleIdentifier && linux.bundleIdentifier != policy->bundleIdentifier)
                || linux.toolFiles.empty() != policy->toolFiles.empty())
                continue;
            QCOMPARE(linux.isSelectedByDefault, policy->isSelectedByDefault);
            QCOMPARE(linux.settingsFileName, policy->settingsFileName);
            found = true;
        }
        QVERIFY2(found, policy->relativePath.c_str());
    }
    // And a Linux form is the form of some Library row.
    for (const auto &[source, linux] : linuxFormsBySource) {
        bool hasLibraryRow = false;
        for (const CacheRootPolicy *policy : allRows())
            hasLibraryRow = hasLibraryRow || (isInLibraryAppData(policy->relativePath) && keyOf(*policy) == source);
        QVERIFY2(hasLibraryRow, linux->relativePath.c_str());
    }
    // Named cases: the folders the real tools use on Linux.
    for (const char *path : {".cache/go-build", ".cache/pnpm", ".cache/yarn", ".cache/pip", ".cache/mozilla/firefox", ".cache/ccache"}) {
        const CacheRootPolicy *policy = findPolicy(path);
        QVERIFY2(policy && policy->guardsAppData, path);
    }
}

void TestCleanupScanRules::defaultsFollowTheKindOfRow()
{
    for (const CacheRootPolicy &policy : Rules::CacheCleanup::userPolicies()) {
        QVERIFY(!policy.expansion);
        QVERIFY(!policy.deviceSupportPlatform);
    }
    for (const CacheRootPolicy &policy : Rules::CacheCleanup::developerPolicyRoots()) {
        // Developer-tool caches are always reviewed, never started for the user.
        QVERIFY2(!policy.isSelectedByDefault, policy.relativePath.c_str());
        QVERIFY(!policy.protectWhenNPXRuns);
        QVERIFY(!policy.displayNameBundleIdentifier);
        QVERIFY(!policy.guardsRunningBuilds);
        // Per-version folders are named with their platform; backups by their own name.
        if (policy.expansion)
            QCOMPARE(policy.deviceSupportPlatform.has_value(), *policy.expansion == ChildExpansion::version);
        else
            QVERIFY(!policy.deviceSupportPlatform);
    }
    for (const CacheRootPolicy *policy : allRows()) {
        // A row held for a running program is never also selected: the user decides.
        if (policy->protectWhenNPXRuns || policy->guardsRunningBuilds || policy->settingsFileName)
            QVERIFY2(!policy->isSelectedByDefault, policy->relativePath.c_str());
    }

    // Named cases: what moves without a review, what waits for the package runner or a build,
    // which folders keep the tool's settings.
    std::vector<std::string> selected, npx, builds, settings;
    for (const CacheRootPolicy *policy : allRows()) {
        if (policy->isSelectedByDefault)
            selected.push_back(policy->relativePath);
        if (policy->protectWhenNPXRuns)
            npx.push_back(policy->relativePath);
        if (policy->guardsRunningBuilds)
            builds.push_back(policy->relativePath);
        if (policy->settingsFileName) {
            QCOMPARE(*policy->settingsFileName, std::string("ccache.conf"));
            settings.push_back(policy->relativePath);
        }
    }
    QCOMPARE(selected, (std::vector<std::string>{"Library/Caches/com.apple.Safari", "Library/Caches/com.apple.dt.Xcode"}));
    QCOMPARE(npx, (std::vector<std::string>{".npm/_npx"}));
    QCOMPARE(builds, (std::vector<std::string>{"Library/Developer/Xcode/DerivedData"}));
    QCOMPARE(settings, (std::vector<std::string>{".ccache", "Library/Caches/ccache", ".cache/ccache"}));
    for (const auto &[path, platform] : std::vector<std::pair<std::string, QString>>{
             {"Library/Developer/Xcode/iOS DeviceSupport", u"iOS"_s}, {"Library/Developer/Xcode/macOS DeviceSupport", u"macOS"_s}}) {
        const CacheRootPolicy *policy = findPolicy(path);
        QVERIFY(policy);
        QCOMPARE(policy->expansion, std::optional<ChildExpansion>(ChildExpansion::version));
        QCOMPARE(policy->deviceSupportPlatform, std::optional<QString>(platform));
    }
    QCOMPARE(findPolicy("Library/Application Support/MobileSync/Backup")->expansion,
             std::optional<ChildExpansion>(ChildExpansion::iosDeviceBackup));
}

void TestCleanupScanRules::ownersAreKnown()
{
    const auto &executables = Rules::CacheCleanup::linuxExecutablesByOwner();
    std::set<QString> owners;
    for (const CacheRootPolicy *policy : allRows()) {
        for (const std::optional<QString> &id : {policy->bundleIdentifier, policy->displayNameBundleIdentifier}) {
            if (!id)
                continue;
            // Owners are compared lower-cased with the running applications' identifiers.
            QVERIFY2(*id == id->toLower() && id->count(u'.') >= 2, qPrintable(*id));
        }
        if (!policy->bundleIdentifier)
            continue;
        owners.insert(*policy->bundleIdentifier);
        // An owned Linux folder is protected while its program runs: the program must be known.
        if (!policy->relativePath.starts_with("Library/"))
            QVERIFY2(executables.contains(*policy->bundleIdentifier), policy->relativePath.c_str());
    }
    for (const auto &[owner, names] : executables) {
        QVERIFY2(owners.contains(owner), qPrintable(owner));
        QVERIFY(!names.empty());
        for (const std::string &name : names)
            QVERIFY2(!name.empty() && name.find('/') == std::string::npos, name.c_str());
    }
    // Named cases: the browsers' caches are theirs on both systems.
    QCOMPARE(findPolicy(".cache/mozilla/firefox")->bundleIdentifier, std::optional<QString>(u"org.mozilla.firefox"_s));
    QCOMPARE(findPolicy("Library/Caches/Firefox")->bundleIdentifier, std::optional<QString>(u"org.mozilla.firefox"_s));
    QCOMPARE(findPolicy(".cache/google-chrome")->bundleIdentifier, std::optional<QString>(u"com.google.chrome"_s));
    const CacheRootPolicy *weType = findPolicy("Library/Caches/WeType");
    QVERIFY(!weType->bundleIdentifier);
    QCOMPARE(weType->displayNameBundleIdentifier, std::optional<QString>(u"com.tencent.inputmethod.wetype"_s));
}

// What the real tools wrote is theirs by its place in the folder, not by its name anywhere.
void TestCleanupScanRules::toolFiles_data()
{
    QTest::addColumn<QString>("row");
    QTest::addColumn<QString>("item");
    QTest::addColumn<bool>("owned");
    QTest::newRow("go trim.txt") << u".cache/go-build"_s << u"trim.txt"_s << true;
    QTest::newRow("go README") << u"Library/Caches/go-build"_s << u"README"_s << true;
    QTest::newRow("trim.txt deeper") << u".cache/go-build"_s << u"0a/trim.txt"_s << false;
    QTest::newRow("pnpm package README") << u".cache/pnpm"_s << u"dlx/h/t/node_modules/.pnpm/a@1/node_modules/a/README.md"_s << true;
    QTest::newRow("pnpm package tree itself") << u".cache/pnpm"_s << u"dlx/h/t/node_modules"_s << true;
    QTest::newRow("pnpm beside the tree") << u".cache/pnpm"_s << u"dlx/h/notes.md"_s << false;
    QTest::newRow("pnpm metadata") << u".cache/pnpm"_s << u"metadata-v1.3/index.sqlite"_s << false;
    QTest::newRow("yarn package") << u".cache/yarn"_s << u"v6/npm-a-1.0.0-ff-integrity/node_modules/a/README.md"_s << true;
    QTest::newRow("yarn temporary folder") << u".cache/yarn"_s << u"v6/.tmp/photo.jpg"_s << false;
    QTest::newRow("homebrew names") << u".cache/Homebrew"_s << u"api/formula_names.txt"_s << true;
    QTest::newRow("homebrew deeper") << u".cache/Homebrew"_s << u"api/x/notes.txt"_s << false;
    QTest::newRow("homebrew download") << u".cache/Homebrew"_s << u"downloads/9c1f--wget-1.21.4.bottle.tar.gz"_s << true;
    QTest::newRow("homebrew, a file of the user's in downloads") << u".cache/Homebrew"_s << u"downloads/receipt.pdf"_s << false;
    QTest::newRow("firefox thumbnail") << u".cache/mozilla/firefox"_s << u"p.default/thumbnails/a.png"_s << true;
    QTest::newRow("firefox, Library") << u"Library/Caches/Firefox"_s << u"Profiles/p.default/thumbnails/a.png"_s << true;
    QTest::newRow("firefox cookies") << u".cache/mozilla/firefox"_s << u"p.default/cookies.sqlite"_s << false;
    QTest::newRow("a row without tool files") << u".cache/google-chrome"_s << u"Default/notes.txt"_s << false;
}

void TestCleanupScanRules::toolFiles()
{
    QFETCH(QString, row);
    QFETCH(QString, item);
    QFETCH(bool, owned);
    const CacheRootPolicy *policy = findPolicy(row.toStdString());
    QVERIFY(policy);
    QCOMPARE(Rules::CacheCleanup::isToolFile(*policy, item.toStdString()), owned);
}

void TestCleanupScanRules::rootPatterns()
{
    using Kind = Rules::CacheCleanup::RootPattern::Kind;
    bool bazelAtHome = false;
    bool bazelOnLinux = false;
    for (const auto &rule : Rules::CacheCleanup::rootPatterns()) {
        const QString text = QString::fromStdString(rule.pattern.text);
        QVERIFY(!text.isEmpty());
        // Names are matched lower-cased against these texts, except a child folder's exact name.
        if (rule.pattern.kind != Kind::cachesChildDirectory)
            QVERIFY2(text == text.toLower(), qPrintable(text));
        QVERIFY(rule.pattern.folder.empty() || (rule.pattern.kind == Kind::homePrefix && isPlainRelative(rule.pattern.folder)));
        // An updater's downloads are proposed for the user; any other pattern's cache is reviewed.
        QCOMPARE(rule.isSelectedByDefault, rule.holdsUpdaterPayloads);
        QVERIFY(rule.source.l10nKey());
        QCOMPARE(rawValue(*rule.source.l10nKey()) == u"source.updaterCache"_s, rule.holdsUpdaterPayloads);
        if (rule.pattern.kind == Kind::homePrefix && rule.pattern.text == "_bazel_") {
            bazelAtHome = bazelAtHome || rule.pattern.folder.empty();
            bazelOnLinux = bazelOnLinux || rule.pattern.folder == ".cache/bazel";
        }
    }
    QVERIFY(bazelAtHome);
    QVERIFY(bazelOnLinux);
}

// Project kinds: every artefact folder the subsets name is an artefact folder, and markers and
// artefacts are told apart.
void TestCleanupScanRules::projectKindsAreConsistent()
{
    namespace P = Rules::ProjectArtifacts;
    const auto &directories = P::directoryNames();
    for (const auto *subset : {&P::unambiguousNames(), &P::dotNetArtifactNames(), &P::dependencyDirectoryNames()}) {
        for (const std::string &name : *subset)
            QVERIFY2(directories.contains(name), name.c_str());
    }
    for (const auto &[folder, markers] : P::generatedMarkerPaths()) {
        QVERIFY2(directories.contains(folder), folder.c_str());
        QVERIFY(!markers.empty());
        for (const std::string &marker : markers)
            QVERIFY2(isPlainRelative(marker), marker.c_str());
    }
    for (const std::string &name : directories) {
        QVERIFY2(isPlainRelative(name) && name.find('/') == std::string::npos, name.c_str());
        QVERIFY2(!P::isGeneralMarker(name) && !P::isDotNetMarker(name), name.c_str());
    }
    for (const auto *files : {&P::gradleBuildFiles(), &P::gradleSettingsFiles()}) {
        for (const std::string &name : *files)
            QVERIFY2(P::isGeneralMarker(name), name.c_str());
    }
    for (const std::string &suffix : P::dotNetMarkerSuffixes())
        QVERIFY2(suffix.starts_with('.'), suffix.c_str());
    for (const std::string &suffix : P::markerSuffixes())
        QVERIFY2(suffix.starts_with('.'), suffix.c_str());
    const auto &content = Rules::SpaceAnalysis::userContentDirectoryNames();
    for (const std::string &name : P::scanDirectoryNames())
        QVERIFY2(std::find(content.begin(), content.end(), name) != content.end(), name.c_str());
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
        QVERIFY(!set->empty());
        for (const std::string &entry : *set)
            QVERIFY2(QString::fromStdString(entry) == QString::fromStdString(entry).toLower(), entry.c_str());
    }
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
