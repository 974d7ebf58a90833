/*
 * Checks which names are shown for cache folders and applications, and when a running program
 * gives a reason to leave a cache alone. The tests write app bundles below the fixture's home,
 * register them by identifier where a lookup needs it, and query the naming functions through the
 * engine. A localized name is looked for in the bundle's InfoPlist.strings tables first; when
 * these give nothing usable, the base name from Info.plist or the bundle's file name is used. Many
 * rows therefore expect a fallback rather than an error.
 */
#include "DeepCleanupFixture.h"

#include "Services/DeepCleanup/CacheNaming.h"
#include "Services/Leftovers/ApplicationFixtures.h"

#include <QTest>

#include <sys/stat.h>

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
    // Both rows have the same cache folder and the same registered identifier. Only the place of
    // the bundle differs, and it decides whether the app's name or the folder's name is shown.
    void updaterSuffixNamesTheInstalledApplication()
    {
        QFETCH(bool, installedInRoot);
        Fixture f;
        if (installedInRoot) {
            f.installApp(u"com.example.Editor"_qs, "Editor.app");
        } else {
            // Downloads is not an install root, so being registered is not enough for this bundle
            // to lend its name to the cache.
            f.dir.writeFile("home/Downloads/Editor.app/Contents/Info.plist", "x");
            f.installed[u"com.example.Editor"_qs] = f.home + "/Downloads/Editor.app";
        }
        f.dir.makeDir("home/Library/Caches/com.example.Editor-Updater");
        auto engine = f.engine();
        std::vector<ScanDiagnostic> diagnostics;
        // The suffix is matched regardless of case: "-updater" finds the folder ending in
        // "-Updater".
        const auto resolved = resolveCachePattern(*engine, CleanupScanRules::CacheCleanup::RootPattern::cachesSuffix("-updater"), diagnostics);
        QCOMPARE(resolved.size(), size_t(1));
        QCOMPARE(resolved[0].url.path(), f.home + "/Library/Caches/com.example.Editor-Updater");
        QCOMPARE(resolved[0].displayName, installedInRoot ? LocalizedMessage::updaterCacheNamedApp(u"Editor"_qs, u"Editor"_qs)
                                                          : LocalizedMessage::updaterCacheNamed(u"com.example.Editor-Updater"_qs));
    }

    // An app may lie at some depth below a root, but the root has to match as whole path
    // components. "ApplicationsOld" starts with the text "Applications" and is still outside.
    void installedRootsAcceptAtComponentBoundaries()
    {
        Fixture f;
        f.dir.writeFile("home/Applications/Deep/Inner.app/Contents/Info.plist", "x");
        f.dir.writeFile("home/ApplicationsOld/Old.app/Contents/Info.plist", "x");
        // The ".." is resolved before the comparison, and the answer is the standardized path:
        // Deep/../Deep/Inner.app comes back as Deep/Inner.app.
        f.installed[u"a.inner"_qs] = f.home + "/Applications/Deep/../Deep/Inner.app";
        f.installed[u"a.old"_qs] = f.home + "/ApplicationsOld/Old.app";
        auto engine = f.engine();
        QCOMPARE(installedAppURL(*engine, u"a.inner"_qs), std::optional(FileURL::fromPath(f.home + "/Applications/Deep/Inner.app")));
        QVERIFY(!installedAppURL(*engine, u"a.old"_qs));
        QVERIFY(!installedAppURL(*engine, u"a.none"_qs));
    }

    // Each row gives a language folder, the table put into it and the Chinese name expected.
    // "Editor" means that the table was turned down and the base name took over.
    void localizedNames_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("zh");
        QTest::newRow("zh_CN when zh-Hans is missing") << u"zh_CN"_qs << u"\"CFBundleDisplayName\" = \"编辑器\";"_qs << u"编辑器"_qs;
        QTest::newRow("bundle name when no display name") << u"zh-Hans"_qs << u"\"CFBundleName\" = \"编辑\";"_qs << u"编辑"_qs;
        // A value equal to its key says that there is no translation, so it must not be shown as a
        // name.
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
        // The English name differs from the base name on purpose. An expected "Editor" for Chinese
        // thus shows a fallback to the base name and not to the English table.
        f.dir.writeFile("home/Applications/Editor.app/Contents/Resources/en.lproj/InfoPlist.strings",
                        "\"CFBundleDisplayName\" = \"Editor Pro\";");
        auto engine = f.engine();
        const AppDisplayNames names = appDisplayNames(*engine, FileURL::fromPath(app));
        QCOMPARE(names.zh, zh);
        QCOMPARE(names.en, u"Editor Pro"_qs);
    }

    // Compiled bundles ship their tables as property lists.
    void localizedNamesFromPropertyListTables_data()
    {
        // The rows hold the same entry in different encodings, so one expected name serves for
        // them.
        QTest::addColumn<QByteArray>("table");
        const std::vector<std::pair<QString, QString>> entries{{u"CFBundleDisplayName"_qs, u"Bianjiqi"_qs}};
        QTest::newRow("binary") << ApplicationFixtures::binaryPlist(entries);
        QTest::newRow("XML") << ApplicationFixtures::xmlPlist(entries);
        // The three bytes are the UTF-8 byte order mark. Together with the line break they come
        // before the XML declaration, and the format must still be recognized.
        QTest::newRow("XML after a mark and a blank line") << QByteArray("\xEF\xBB\xBF\n") + ApplicationFixtures::xmlPlist(entries);
    }
    void localizedNamesFromPropertyListTables()
    {
        QFETCH(QByteArray, table);
        Fixture f;
        const std::string app = f.installApp(u"com.example.editor"_qs, "Editor.app");
        f.dir.writeFile("home/Applications/Editor.app/Contents/Resources/zh-Hans.lproj/InfoPlist.strings", table.toStdString());
        auto engine = f.engine();
        QCOMPARE(appDisplayNames(*engine, FileURL::fromPath(app)).zh, u"Bianjiqi"_qs);
    }

    // A table that is a FIFO or leads to an endless device is not read: the scan neither
    // waits for a writer nor fills its memory.
    void hostileTableGivesTheBaseName_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("FIFO") << u"fifo"_qs;
        QTest::newRow("link to /dev/zero") << u"zero"_qs;
        QTest::newRow("link to a FIFO") << u"link to fifo"_qs;
    }
    void hostileTableGivesTheBaseName()
    {
        QFETCH(QString, kind);
        Fixture f;
        const std::string app = f.installApp(u"com.example.editor"_qs, "Editor.app");
        const std::string folder = f.dir.makeDir("home/Applications/Editor.app/Contents/Resources/zh-Hans.lproj");
        const std::string table = folder + "/InfoPlist.strings";
        if (kind == u"fifo") {
            // Opening a FIFO for reading normally blocks until a writer appears, so a reader that
            // tried it would hang the test instead of failing it.
            QCOMPARE(::mkfifo(table.c_str(), 0600), 0);
        } else if (kind == u"zero") {
            // Reads from this device never reach an end. The path itself is only a link, so what
            // counts is the kind of file it leads to.
            QCOMPARE(::symlink("/dev/zero", table.c_str()), 0);
        } else {
            QCOMPARE(::mkfifo((folder + "/pipe").c_str(), 0600), 0);
            // The link target is relative and is therefore resolved within the language folder,
            // where the pipe was just created.
            QCOMPARE(::symlink("pipe", table.c_str()), 0);
        }
        auto engine = f.engine();
        QCOMPARE(appDisplayNames(*engine, FileURL::fromPath(app)).zh, u"Editor"_qs);
    }

    // A display name that is a string, even a blank one, stops the search: the bundle name is
    // not consulted and the file name stands.
    void baseNameOfABundleNamedAfterItsIdentifier()
    {
        Fixture f;
        f.dir.writeFile("home/Applications/com.example.tool.app/Contents/Info.plist",
                        "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleDisplayName</key><string>   </string>"
                        "<key>CFBundleName</key><string>Tool</string></dict></plist>");
        // The counterpart: here the display name key is absent, and only then is CFBundleName
        // used.
        f.dir.writeFile("home/Applications/com.example.other.app/Contents/Info.plist",
                        "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleName</key><string>Other</string></dict></plist>");
        auto engine = f.engine();
        QCOMPARE(baseAppDisplayName(*engine, FileURL::fromPath(f.applications + "/com.example.tool.app")), u"com.example.tool"_qs);
        QCOMPARE(baseAppDisplayName(*engine, FileURL::fromPath(f.applications + "/com.example.other.app")), u"Other"_qs);
    }

    // The two rules draw on different sources. The application rule looks in the set of running
    // identifiers passed by the caller, while the npx rule ignores that set and follows the
    // fixture's state.
    void activityReasons()
    {
        Fixture f;
        auto engine = f.engine();
        const CacheActivityProtection app{CacheActivityProtection::Rule::application(u"org.mozilla.firefox"_qs), RiskLevel::review};
        const CacheActivityProtection npx{CacheActivityProtection::Rule::npx(), RiskLevel::review};
        QCOMPARE(cacheActivityReason(*engine, app, {u"org.mozilla.firefox"_qs}), std::optional(LocalizedMessage::key(L10nKey::cleanupAppCacheRunning)));
        // Identifiers are compared with their case, so a capital F is another application.
        QVERIFY(!cacheActivityReason(*engine, app, {u"org.mozilla.Firefox"_qs}));
        QVERIFY(!cacheActivityReason(*engine, npx, {}));
        // Set after the engine was made and after a first query. The changed answer below shows
        // that the earlier one was not kept.
        f.npxRunning = true;
        QCOMPARE(cacheActivityReason(*engine, npx, {}), std::optional(LocalizedMessage::key(L10nKey::cleanupNpxRunning)));
    }
};

QTEST_GUILESS_MAIN(TestCacheNaming)
#include "tst_CacheNaming.moc"
