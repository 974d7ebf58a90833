#include "DeepCleanupFixture.h"

#include "Services/DeepCleanup/CacheNaming.h"

#include <QTest>

using Fixture = DeepCleanupFixture;
using namespace DeepCleanupScanner;

class TestCacheNaming : public QObject
{
    Q_OBJECT

private slots:
    void updaterSuffixNamesTheInstalledApplication_data()
    {
        QTest::addColumn<bool>("installedInRoot");
        QTest::newRow("installed in a root") << true;
        QTest::newRow("found in a download folder") << false;
    }
    void updaterSuffixNamesTheInstalledApplication()
    {
        QFETCH(bool, installedInRoot);
        Fixture f;
        if (installedInRoot) {
            f.installApp(u"com.example.Editor"_qs, "Editor.app");
        } else {
            f.dir.writeFile("home/Downloads/Editor.app/Contents/Info.plist", "x");
            f.installed[u"com.example.Editor"_qs] = f.home + "/Downloads/Editor.app";
        }
        f.dir.makeDir("home/Library/Caches/com.example.Editor-Updater");
        auto engine = f.engine();
        std::vector<ScanDiagnostic> diagnostics;
        const auto resolved = resolveCachePattern(*engine, CleanupScanRules::CacheCleanup::RootPattern::cachesSuffix("-updater"), diagnostics);
        QCOMPARE(resolved.size(), size_t(1));
        QCOMPARE(resolved[0].url.path(), f.home + "/Library/Caches/com.example.Editor-Updater");
        QCOMPARE(resolved[0].displayName, installedInRoot ? LocalizedMessage::updaterCacheNamedApp(u"Editor"_qs, u"Editor"_qs)
                                                          : LocalizedMessage::updaterCacheNamed(u"com.example.Editor-Updater"_qs));
    }

    void installedRootsAcceptAtComponentBoundaries()
    {
        Fixture f;
        f.dir.writeFile("home/Applications/Deep/Inner.app/Contents/Info.plist", "x");
        f.dir.writeFile("home/ApplicationsOld/Old.app/Contents/Info.plist", "x");
        f.installed[u"a.inner"_qs] = f.home + "/Applications/Deep/../Deep/Inner.app";
        f.installed[u"a.old"_qs] = f.home + "/ApplicationsOld/Old.app";
        auto engine = f.engine();
        QCOMPARE(installedAppURL(*engine, u"a.inner"_qs), std::optional(FileURL::fromPath(f.home + "/Applications/Deep/Inner.app")));
        QVERIFY(!installedAppURL(*engine, u"a.old"_qs));
        QVERIFY(!installedAppURL(*engine, u"a.none"_qs));
    }

    void localizedNames_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("zh");
        QTest::newRow("zh_CN when zh-Hans is missing") << u"zh_CN"_qs << u"\"CFBundleDisplayName\" = \"编辑器\";"_qs << u"编辑器"_qs;
        QTest::newRow("bundle name when no display name") << u"zh-Hans"_qs << u"\"CFBundleName\" = \"编辑\";"_qs << u"编辑"_qs;
        QTest::newRow("a key answered with itself") << u"zh-Hans"_qs << u"\"CFBundleDisplayName\" = \"CFBundleDisplayName\";"_qs << u"Editor"_qs;
        QTest::newRow("blank") << u"zh"_qs << u"\"CFBundleDisplayName\" = \"  \";"_qs << u"Editor"_qs;
    }
    void localizedNames()
    {
        QFETCH(QString, folder);
        QFETCH(QString, table);
        QFETCH(QString, zh);
        Fixture f;
        const std::string app = f.installApp(u"com.example.editor"_qs, "Editor.app");
        f.dir.writeFile("home/Applications/Editor.app/Contents/Resources/" + folder.toStdString() + ".lproj/InfoPlist.strings",
                        table.toStdString());
        f.dir.writeFile("home/Applications/Editor.app/Contents/Resources/en.lproj/InfoPlist.strings",
                        "\"CFBundleDisplayName\" = \"Editor Pro\";");
        auto engine = f.engine();
        const AppDisplayNames names = appDisplayNames(*engine, FileURL::fromPath(app));
        QCOMPARE(names.zh, zh);
        QCOMPARE(names.en, u"Editor Pro"_qs);
    }

    // A display name that is a string, even a blank one, stops the search: the bundle name is
    // not consulted and the file name stands.
    void baseNameOfABundleNamedAfterItsIdentifier()
    {
        Fixture f;
        f.dir.writeFile("home/Applications/com.example.tool.app/Contents/Info.plist",
                        "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleDisplayName</key><string>   </string>"
                        "<key>CFBundleName</key><string>Tool</string></dict></plist>");
        f.dir.writeFile("home/Applications/com.example.other.app/Contents/Info.plist",
                        "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleName</key><string>Other</string></dict></plist>");
        auto engine = f.engine();
        QCOMPARE(baseAppDisplayName(*engine, FileURL::fromPath(f.applications + "/com.example.tool.app")), u"com.example.tool"_qs);
        QCOMPARE(baseAppDisplayName(*engine, FileURL::fromPath(f.applications + "/com.example.other.app")), u"Other"_qs);
    }

    void activityReasons()
    {
        Fixture f;
        auto engine = f.engine();
        const CacheActivityProtection app{CacheActivityProtection::Rule::application(u"org.mozilla.firefox"_qs), RiskLevel::review};
        const CacheActivityProtection npx{CacheActivityProtection::Rule::npx(), RiskLevel::review};
        QCOMPARE(cacheActivityReason(*engine, app, {u"org.mozilla.firefox"_qs}), std::optional(LocalizedMessage::key(L10nKey::cleanupAppCacheRunning)));
        QVERIFY(!cacheActivityReason(*engine, app, {u"org.mozilla.Firefox"_qs}));
        QVERIFY(!cacheActivityReason(*engine, npx, {}));
        f.npxRunning = true;
        QCOMPARE(cacheActivityReason(*engine, npx, {}), std::optional(LocalizedMessage::key(L10nKey::cleanupNpxRunning)));
    }
};

QTEST_GUILESS_MAIN(TestCacheNaming)
#include "tst_CacheNaming.moc"
