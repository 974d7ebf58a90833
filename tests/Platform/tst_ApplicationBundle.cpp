/*
 * Exercises the reading of application bundles and of the mount table on inputs made up here. The
 * bundle tests write a folder tree into a FixtureDir, open it with ApplicationBundle::open() and
 * ask for the identifier, the executable or localized strings, while parsesMountInfo() hands its
 * text straight to the parser. What can't be answered comes back as an empty optional, an empty
 * dictionary or the key asked for, so callers have a value to check and no exception to catch.
 */
#include "Platform/ApplicationBundle.h"
#include "Platform/MountedVolumes.h"
#include "Services/Leftovers/ApplicationFixtures.h"
#include "support/FixtureDir.h"

#include <QFile>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace ApplicationFixtures;

class TestApplicationBundle : public QObject
{
    Q_OBJECT

private slots:
    void readsDictionary_data();
    void readsDictionary();
    void largeDictionaryIsReadOnce();
    void localizedStrings();
    void localizedStringsOfCompiledTables_data();
    void localizedStringsOfCompiledTables();
    void executableStaysInsideBundle();
    void badInputNeverCrashes();
    void parsesMountInfo();
};

void TestApplicationBundle::readsDictionary_data()
{
    QTest::addColumn<QByteArray>("plist");
    QTest::newRow("XML") << xmlPlist({{u"CFBundleIdentifier"_s, u"com.example.app"_s}, {u"CFBundleExecutable"_s, u"App"_s}});
    QTest::newRow("binary") << binaryPlist({{u"CFBundleIdentifier"_s, u"com.example.app"_s}, {u"CFBundleExecutable"_s, u"App"_s}});
}

void TestApplicationBundle::readsDictionary()
{
    QFETCH(QByteArray, plist);
    FixtureDir dir;
    dir.writeFile("App.app/Contents/Info.plist", plist.toStdString());
    dir.writeFile("App.app/Contents/MacOS/App", "x");
    const std::optional<ApplicationBundle> bundle = ApplicationBundle::open(dir / "App.app");
    QVERIFY(bundle);
    QCOMPARE(bundle->bundleIdentifier(), std::optional<QString>(u"com.example.app"_s));
    QCOMPARE(bundle->executablePath(), std::optional<std::string>(dir / "App.app/Contents/MacOS/App"));
}

// Bytes this process has read so far.
static qint64 bytesRead()
{
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : io.readAll().split('\n')) {
        // rchar counts the bytes that read calls have returned, whether they came from the disk or
        // from the page cache, so a second read of a cached file still shows. The prefix is 7
        // characters long, and the number follows it.
        if (line.startsWith("rchar: "))
            return line.mid(7).toLongLong();
    }
    return -1;
}

// A large installer's dictionary is read once however often it is asked for, and read again
// once it changes.
void TestApplicationBundle::largeDictionaryIsReadOnce()
{
    if (bytesRead() < 0)
        QSKIP("no /proc/self/io");
    FixtureDir dir;
    const QByteArray filler(3 * 1024 * 1024, 'x');
    const auto write = [&](const QByteArray &identifier) {
        dir.writeFile("Installer.app/Contents/Info.plist",
                      ("<plist version=\"1.0\"><dict><key>CFBundleIdentifier</key><string>" + identifier
                       + "</string><key>Payload</key><string>" + filler + "</string></dict></plist>")
                          .toStdString());
    };
    write("com.example.one");
    const std::string bundle = dir / "Installer.app";
    const qint64 start = bytesRead();
    // Each opened bundle is gone at the end of its pass, so what is remembered has to outlive the
    // object. With the direct call after the loop, the dictionary is asked for four times.
    for (int i = 0; i < 3; ++i) {
        const auto opened = ApplicationBundle::open(bundle);
        QVERIFY(opened);
        QCOMPARE(opened->bundleIdentifier(), std::optional(u"com.example.one"_s));
    }
    const auto info = ApplicationBundle::readInfoDictionary(bundle + "/Contents/Info.plist");
    QVERIFY(info);
    QCOMPARE(info->value(u"CFBundleIdentifier"_s).toString(), u"com.example.one"_s);
    const qint64 read = bytesRead() - start;
    // The filler is 3,145,728 bytes and the limit 4,718,592. One read of the file stays below it,
    // while two would come to more than 6 million bytes. The slack of half a filler also takes in
    // the small reads of /proc/self/io itself.
    QVERIFY2(read < filler.size() * 3 / 2, QByteArray::number(read).constData());
    // The new identifier is as long as the old one, so the file keeps its size and the change
    // can't be seen from the size alone.
    write("com.example.two");
    const auto reopened = ApplicationBundle::open(bundle);
    QVERIFY(reopened);
    QCOMPARE(reopened->bundleIdentifier(), std::optional(u"com.example.two"_s));
}

void TestApplicationBundle::localizedStrings()
{
    FixtureDir dir;
    dir.writeFile("A.app/Contents/Resources/zh-Hans.lproj/InfoPlist.strings",
                  stringsTableUtf16({{u"CFBundleDisplayName"_s, u"计算器"_s}}).toStdString());
    dir.writeFile("A.app/Contents/Resources/de.lproj/InfoPlist.strings",
                  stringsTableUtf8({{u"CFBundleName"_s, u"Rechner"_s}}).toStdString());
    // A language folder is opened as a bundle of its own, without an Info.plist, and its tables
    // are looked up directly inside it.
    const auto zh = ApplicationBundle::open(dir / "A.app/Contents/Resources/zh-Hans.lproj");
    const auto de = ApplicationBundle::open(dir / "A.app/Contents/Resources/de.lproj");
    QVERIFY(zh && de);
    QCOMPARE(zh->localizedString(u"CFBundleDisplayName"_s, u"InfoPlist"_s), u"计算器"_s);
    QCOMPARE(de->localizedString(u"CFBundleName"_s, u"InfoPlist"_s), u"Rechner"_s);
    // A missing entry or table answers with the key itself.
    QCOMPARE(de->localizedString(u"CFBundleDisplayName"_s, u"InfoPlist"_s), u"CFBundleDisplayName"_s);
    QCOMPARE(de->localizedString(u"CFBundleName"_s, u"Missing"_s), u"CFBundleName"_s);
}

// Compiled bundles keep their tables as binary or XML property lists.
void TestApplicationBundle::localizedStringsOfCompiledTables_data()
{
    QTest::addColumn<QByteArray>("table");
    QTest::newRow("binary") << binaryPlist({{u"CFBundleDisplayName"_s, u"Rechner"_s}});
    QTest::newRow("XML") << xmlPlist({{u"CFBundleDisplayName"_s, u"Rechner"_s}});
}

void TestApplicationBundle::localizedStringsOfCompiledTables()
{
    QFETCH(QByteArray, table);
    FixtureDir dir;
    dir.writeFile("A.app/Contents/Resources/de.lproj/InfoPlist.strings", table.toStdString());
    const auto de = ApplicationBundle::open(dir / "A.app/Contents/Resources/de.lproj");
    QVERIFY(de);
    QCOMPARE(de->localizedString(u"CFBundleDisplayName"_s, u"InfoPlist"_s), u"Rechner"_s);
}

// Each name climbs out of Contents/MacOS, the folder where readsDictionary() expects its
// executable. The bundle itself still opens, and only executablePath() withholds its answer.
void TestApplicationBundle::executableStaysInsideBundle()
{
    FixtureDir dir;
    dir.writeFile("secret", "outside");
    for (const QString &name : {u"../../secret"_s, u"../x"_s, u".."_s}) {
        dir.writeFile("E.app/Contents/Info.plist", xmlPlist({{u"CFBundleExecutable"_s, name}}).toStdString());
        const auto bundle = ApplicationBundle::open(dir / "E.app");
        QVERIFY(bundle);
        QVERIFY(!bundle->executablePath());
    }
    QVERIFY(!ApplicationBundle::open(dir / "secret")); // a file is no bundle
}

void TestApplicationBundle::badInputNeverCrashes()
{
    FixtureDir dir;
    // The inputs are an empty file, plain text, a binary header alone, that header with three
    // bytes after it, XML whose root is an array instead of a dictionary, and XML that breaks off
    // inside the dictionary. The same bytes serve as Info.plist and as a strings table.
    const std::vector<std::string> infos{"", "garbage", "bplist00", std::string("bplist00\xff\xff\xff", 11),
                                         "<plist><array><string>x</string></array></plist>", "<plist><dict><key>a</key>"};
    for (std::size_t i = 0; i < infos.size(); ++i) {
        const std::string folder = "B" + std::to_string(i) + ".app";
        dir.writeFile(folder + "/Contents/Info.plist", infos[i]);
        dir.writeFile(folder + "/Contents/Resources/en.lproj/InfoPlist.strings", infos[i]);
        const auto bundle = ApplicationBundle::open(dir / folder);
        QVERIFY(bundle);
        QVERIFY(bundle->infoDictionary().isEmpty());
        QVERIFY(!bundle->bundleIdentifier());
        const auto localization = ApplicationBundle::open(dir / (folder + "/Contents/Resources/en.lproj"));
        QVERIFY(localization);
        QCOMPARE(localization->localizedString(u"CFBundleName"_s, u"InfoPlist"_s), u"CFBundleName"_s);
    }
}

void TestApplicationBundle::parsesMountInfo()
{
    // The \040 is the octal escape for a space, which a mount table needs because spaces separate
    // its fields. Between none and two optional fields stand before the lone hyphen here, so the
    // file system type has to be looked for after the hyphen.
    const QByteArray text = "22 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw\n"
                            "23 22 0:5 / /proc rw - proc proc rw\n"
                            "24 22 8:17 / /media/u/My\\040Disk rw shared:2 master:1 - vfat /dev/sdb1 rw\n"
                            "25 22 0:40 / /run/user/1000 rw - tmpfs tmpfs rw\n"
                            "garbage line\n"
                            "26 22 8:18 / /run/media/u/USB rw - exfat /dev/sdb2 rw\n";
    const std::vector<MountedVolume> all = MountedVolumes::parseMountInfo(text);
    // The garbage line is dropped without ending the parse, so five of the six lines remain and
    // all[4] is the USB line after it.
    QCOMPARE(all.size(), std::size_t(5));
    QCOMPARE(all[2].mountPoint, std::string("/media/u/My Disk"));
    QCOMPARE(all[2].major, 8u);
    QCOMPARE(all[2].minor, 17u);
    QCOMPARE(all[2].fileSystemType, std::string("vfat"));
    QVERIFY(all[0].isRootFileSystem());
    QVERIFY(MountedVolumes::isHidden(all[1]));
    QVERIFY(!MountedVolumes::isHidden(all[2]));
    // /run/user/1000 is hidden while /run/media/u/USB is not, so a check for /run alone would be
    // too coarse.
    QVERIFY(MountedVolumes::isHidden(all[3]));
    QVERIFY(!MountedVolumes::isHidden(all[4]));
}

QTEST_GUILESS_MAIN(TestApplicationBundle)
#include "tst_ApplicationBundle.moc"
