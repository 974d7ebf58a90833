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

} // namespace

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
};

QTEST_GUILESS_MAIN(TestLockedJsonFile)
#include "tst_LockedJsonFile.moc"
