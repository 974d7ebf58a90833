#include "Services/Shared/LockedJsonFile.h"

#include "support/FixtureDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

QByteArray fileBytes(const std::string &path)
{
    QFile file(QString::fromStdString(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The copy's name for a moment, as the set-aside writes it.
std::string copyName(const std::string &name, std::chrono::system_clock::time_point moment)
{
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(moment.time_since_epoch()).count();
    const time_t seconds = time_t(millis / 1000);
    tm parts {};
    ::gmtime_r(&seconds, &parts);
    char text[64];
    const size_t length = ::strftime(text, sizeof text, "%Y-%m-%dT%H-%M-%S", &parts);
    char rest[16];
    std::snprintf(rest, sizeof rest, ".%03dZ", int(millis % 1000));
    return name + ".unreadable-" + std::string(text, length) + rest;
}

enum class Planted { file, link, folder, fifo };

} // namespace

Q_DECLARE_METATYPE(Planted)

class TestLockedJsonFile : public QObject
{
    Q_OBJECT

private slots:
    // Every name the copy could take in the next seconds is taken already: the copy takes a
    // name of its own, and no file that was there loses a byte.
    void theCopyNeverReplacesAnotherFile()
    {
        FixtureDir dir;
        const std::string folder = dir.makeDir("state");
        const std::string path = dir.writeFile("state/history.json", "damaged");
        const auto now = std::chrono::system_clock::now();
        int planted = 0;
        for (int ms = -500; ms < 4000; ++ms, ++planted)
            dir.writeFile("state/" + copyName("history.json", now + std::chrono::milliseconds(ms)), "planted");

        QVERIFY(LockedJsonFile::setAside(path, planted + 10));
        QVERIFY(!QFile::exists(QString::fromStdString(path)));
        const QStringList names = QDir(QString::fromStdString(folder)).entryList(QDir::Files);
        QCOMPARE(names.size(), planted + 1);
        int copies = 0;
        for (const QString &name : names) {
            const QByteArray bytes = fileBytes(folder + "/" + name.toStdString());
            if (bytes == "damaged")
                ++copies;
            else
                QCOMPARE(bytes, QByteArray("planted"));
        }
        QCOMPARE(copies, 1);
    }

    // A folder in the file's place is never moved nor replaced; nothing there needs no copy.
    void aFolderIsNeverSetAside()
    {
        FixtureDir dir;
        const std::string folder = dir.makeDir("state/history.json");
        QVERIFY(!LockedJsonFile::setAside(folder));
        QVERIFY(QFileInfo(QString::fromStdString(folder)).isDir());
        QCOMPARE(LockedJsonFile::replace(folder, "[]", true), EISDIR);
        QVERIFY(QFileInfo(QString::fromStdString(folder)).isDir());
        QVERIFY(LockedJsonFile::setAside(dir / "state/none.json"));
    }

    // The next write removes what a killed writer left: a regular file of exactly the
    // temporary's pattern, a minute old. Nothing else in the folder goes, a link is not
    // followed, and a young temporary may be another writer's at work.
    void onlyStaleTemporariesOfThisFileGo_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<Planted>("kind");
        QTest::addColumn<bool>("old");
        QTest::addColumn<bool>("removed");
        const QString ours = u".history.json.Ab3xZ9"_qs;
        QTest::newRow("stale temporary") << ours << Planted::file << true << true;
        QTest::newRow("young temporary") << ours << Planted::file << false << false;
        QTest::newRow("link under the name") << ours << Planted::link << true << false;
        QTest::newRow("folder under the name") << ours << Planted::folder << true << false;
        QTest::newRow("FIFO under the name") << ours << Planted::fifo << true << false;
        QTest::newRow("five characters") << u".history.json.Ab3xZ"_qs << Planted::file << true << false;
        QTest::newRow("seven characters") << u".history.json.Ab3xZ9q"_qs << Planted::file << true << false;
        QTest::newRow("not mkstemp's characters") << u".history.json.Ab3-Z9"_qs << Planted::file << true << false;
        QTest::newRow("another file's temporary") << u".other.json.Ab3xZ9"_qs << Planted::file << true << false;
        QTest::newRow("without the dot") << u"history.json.Ab3xZ9"_qs << Planted::file << true << false;
        QTest::newRow("longer name, same start") << u".history.json.bak.Ab3xZ9"_qs << Planted::file << true << false;
    }
    void onlyStaleTemporariesOfThisFileGo()
    {
        QFETCH(QString, name);
        QFETCH(Planted, kind);
        QFETCH(bool, old);
        QFETCH(bool, removed);
        FixtureDir dir;
        const std::string path = dir.writeFile("state/history.json", "[]");
        const std::string outside = dir.writeFile("outside.json", "keep");
        const std::string planted = dir / ("state/" + name.toStdString());
        switch (kind) {
        case Planted::file:
            dir.writeFile("state/" + name.toStdString(), "[{\"half");
            break;
        case Planted::link:
            dir.makeSymlink("state/" + name.toStdString(), outside);
            break;
        case Planted::folder:
            dir.makeDir("state/" + name.toStdString());
            break;
        case Planted::fifo:
            QCOMPARE(::mkfifo(planted.c_str(), 0600), 0);
            break;
        }
        const time_t then = ::time(nullptr) - (old ? 2 * LockedJsonFile::kStaleTemporaryAge.count() : 0);
        const timespec times[2] = {{then, 0}, {then, 0}};
        // The link's target is as old as the link: a check that followed it would see a stale file.
        QCOMPARE(::utimensat(AT_FDCWD, outside.c_str(), times, 0), 0);
        QCOMPARE(::utimensat(AT_FDCWD, planted.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);

        QCOMPARE(LockedJsonFile::replace(path, "[1]", false), 0);
        QCOMPARE(fileBytes(path), QByteArray("[1]"));
        struct stat st {};
        QCOMPARE(::lstat(planted.c_str(), &st) != 0, removed);
        QCOMPARE(fileBytes(outside), QByteArray("keep"));
        // The write's own temporary is gone: only the file and what was planted are left.
        QStringList expected{u"history.json"_qs};
        if (!removed)
            expected.append(name);
        expected.sort();
        QCOMPARE(QDir(QString::fromStdString(dir / "state")).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name),
                 expected);
    }
};

QTEST_GUILESS_MAIN(TestLockedJsonFile)
#include "tst_LockedJsonFile.moc"
