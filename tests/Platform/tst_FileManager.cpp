/*
 * Tests two promises of the file layer against real folders: a listing holds every entry even when
 * signals interrupt the reading, and openDirectoryBeneath() refuses paths that cross a link or a
 * mount. Calls return 0 or an errno value and pass descriptors and listings back through reference
 * parameters. Each path is opened once through the Linux layer and once through
 * NameByNameFileManager, and both are held to the same expectations.
 */
#include "Platform/FileManager.h"

#include "support/FixtureDir.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <optional>
#include <pthread.h>
#include <thread>
#include <unistd.h>

namespace {

// This has to be a handler and not SIG_IGN: an ignored signal wouldn't interrupt a system call,
// and SIGUSR1's default action would end the process.
void ignoreSignal(int) {}

QSet<QString> namesOf(const DirectoryListing &listing)
{
    QSet<QString> names;
    for (std::size_t i = 0; i < listing.size(); ++i)
        names.insert(QString::fromUtf8(listing.name(i), qsizetype(listing.nameLength(i))));
    return names;
}

// Interrupts `target` with a signal that does nothing, over and over, while it lives.
class SignalStorm
{
public:
    explicit SignalStorm(pthread_t target)
    {
        // The flags stay zero, so SA_RESTART is off and the kernel doesn't restart an interrupted
        // call by itself.
        struct sigaction action = {};
        action.sa_handler = ignoreSignal;
        sigemptyset(&action.sa_mask);
        sigaction(SIGUSR1, &action, &m_previous);
        m_thread = std::thread([this, target] {
            while (!m_stop.load())
                pthread_kill(target, SIGUSR1);
        });
    }
    ~SignalStorm()
    {
        m_stop.store(true);
        // The sender must have ended before the old action is restored, because a SIGUSR1 sent
        // after that could kill the process.
        m_thread.join();
        sigaction(SIGUSR1, &m_previous, nullptr);
    }

private:
    struct sigaction m_previous = {};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// The Linux layer's single calls, with the base's name-by-name opening below a folder.
class NameByNameFileManager final : public FileManager
{
public:
    int openDirectory(int parentFd, const char *name, int &fd) override { return m_real->openDirectory(parentFd, name, fd); }
    int readDirectory(int fd, DirectoryListing &listing) override { return m_real->readDirectory(fd, listing); }
    int statAt(int dirFd, const char *name, ItemStatus &status) override { return m_real->statAt(dirFd, name, status); }
    void closeDirectory(int fd) override { m_real->closeDirectory(fd); }

private:
    std::shared_ptr<FileManager> m_real = FileManager::linuxManager(false);
};

} // namespace

class TestFileManager : public QObject
{
    Q_OBJECT

private slots:
    void listingsWholeWhereTheEndIsMarked_data();
    void listingsWholeWhereTheEndIsMarked();
    void openBeneathNeverLeavesTheTree_data();
    void openBeneathNeverLeavesTheTree();
};

void TestFileManager::openBeneathNeverLeavesTheTree_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<int>("error");
    QTest::addColumn<bool>("nameByName");
    for (const bool nameByName : {false, true}) {
        auto row = [&](const char *name, const char *path, int error) {
            QTest::addRow("%s, %s", name, nameByName ? "name by name" : "in one call") << QByteArray(path) << error
                                                                                          << nameByName;
        };
        row("one level", "a", 0);
        row("three levels", "a/b/c", 0);
        // A link is refused as a link or as no folder.
        row("a link at the end", "a/link", ELOOP);
        row("a link on the way", "a/link/inner", ELOOP);
        row("a file", "a/file", ENOTDIR);
        row("gone", "a/b/gone", ENOENT);
        row("a mount at the end", "a/mnt", EXDEV);
        row("a mount on the way", "a/mnt/inner", EXDEV);
    }
}

// Opening a folder by its names below the root is refused wherever a name is a link or another
// mount: the walk's warming of folders ahead never reaches outside the tree it walks.
void TestFileManager::openBeneathNeverLeavesTheTree()
{
    QFETCH(QByteArray, path);
    QFETCH(int, error);
    QFETCH(bool, nameByName);

    FixtureDir fx;
    fx.makeDir("root/a/b/c");
    fx.writeFile("root/a/file", "x");
    // The target holds inner, so a/link/inner and a/mnt/inner would open if the link or the mount
    // were followed. Their refusal can't come from a missing folder.
    fx.makeDir("elsewhere/inner");
    fx.makeSymlink("root/a/link", fx / "elsewhere");
    const std::string mountPoint = fx.makeDir("root/a/mnt");
    if (path.contains("mnt")) {
        // Both folders lie in one fixture, so the bind mount has the same device number as its
        // surroundings, and comparing device numbers wouldn't reveal it. Mounting needs
        // privileges, so the other rows do without.
        if (::mount((fx / "elsewhere").c_str(), mountPoint.c_str(), nullptr, MS_BIND, nullptr) != 0)
            QSKIP(qPrintable(QStringLiteral("bind mounts are refused here: %1").arg(QString::fromUtf8(std::strerror(errno)))));
    }
    // The guard is declared after fx and so destroyed before it, which takes the mount away before
    // the fixture goes. MNT_DETACH works even while a folder below is still open. In rows without
    // a mount the call fails, and its result is ignored.
    struct Unmount
    {
        std::string point;
        ~Unmount() { ::umount2(point.c_str(), MNT_DETACH); }
    } unmount{mountPoint};

    const std::shared_ptr<FileManager> files = nameByName ? std::make_shared<NameByNameFileManager>()
                                                          : FileManager::linuxManager(false);
    int rootFd = -1;
    QCOMPARE(files->openDirectory(AT_FDCWD, (fx / "root").c_str(), rootFd), 0);
    int fd = -1;
    const int result = files->openDirectoryBeneath(rootFd, path.constData(), fd);
    // Only the link rows accept either error. For a plain file ENOTDIR stays the single right
    // answer.
    if (error == ELOOP && result == ENOTDIR)
        error = ENOTDIR;
    QCOMPARE(result, error);
    if (error == 0) {
        FileManager::ItemStatus opened;
        FileManager::ItemStatus expected;
        QCOMPARE(files->statAt(fd, "", opened), 0);
        QCOMPARE(files->statAt(AT_FDCWD, (fx / "root/" + path.toStdString()).c_str(), expected), 0);
        // The descriptor and the plain path lead to the same inode, so the folder opened is the
        // one that was named.
        QCOMPARE(opened.stat.inode, expected.stat.inode);
        files->closeDirectory(fd);
    } else {
        QCOMPARE(fd, -1);
    }
    files->closeDirectory(rootFd);
}

void TestFileManager::listingsWholeWhereTheEndIsMarked_data()
{
    QTest::addColumn<int>("entries");
    QTest::addColumn<int>("nameLength");
    QTest::addColumn<bool>("interrupted");

    QTest::newRow("empty") << 0 << 8 << false;
    QTest::newRow("one entry") << 1 << 8 << false;
    QTest::newRow("one read") << 200 << 20 << false;
    // About ten reads of the layer's buffer: a read cut short by a signal ends at an entry,
    // never at the end's mark.
    QTest::newRow("many reads") << 3000 << 200 << false;
    QTest::newRow("many reads, interrupted") << 3000 << 200 << true;
}

void TestFileManager::listingsWholeWhereTheEndIsMarked()
{
    QFETCH(int, entries);
    QFETCH(int, nameLength);
    QFETCH(bool, interrupted);

    QTemporaryDir root;
    QVERIFY(root.isValid());
    QSet<QString> expected;
    for (int i = 0; i < entries; ++i) {
        // Number 12 with length 8 becomes 12-nnnnn. The number keeps the names unique, and the
        // padding makes a listing long enough to need several reads.
        const QString name = QStringLiteral("%1-").arg(i).leftJustified(nameLength, QLatin1Char('n'));
        if (i % 7 == 0)
            QVERIFY(QDir(root.path()).mkdir(name));
        else
            QVERIFY(QFile(root.filePath(name)).open(QIODevice::WriteOnly));
        expected.insert(name);
    }

    const auto files = FileManager::linuxManager(false);
    int fd = -1;
    QCOMPARE(files->openDirectory(AT_FDCWD, root.path().toUtf8().constData(), fd), 0);
    const bool marked = files->listingsMarkTheirEnd(fd);

    DirectoryListing listing;
    {
        std::optional<SignalStorm> storm;
        // The storm is built in place, since its thread holds a pointer to it, and aimed at this
        // thread, which does the reading.
        if (interrupted)
            storm.emplace(pthread_self());
        for (int round = 0; round < (interrupted ? 20 : 1); ++round) {
            // A read leaves the descriptor at the end of the folder, so every round rewinds it
            // first.
            QVERIFY(::lseek(fd, 0, SEEK_SET) == 0);
            QCOMPARE(marked ? files->readMarkedDirectory(fd, listing) : files->readDirectory(fd, listing), 0);
            // The names are compared as a set, which would hide an entry listed twice, and the
            // count catches that.
            QCOMPARE(listing.size(), std::size_t(entries));
            QCOMPARE(namesOf(listing), expected);
        }
    }
    QVERIFY(::lseek(fd, 0, SEEK_SET) == 0);
    QCOMPARE(files->readDirectory(fd, listing), 0);
    QCOMPARE(namesOf(listing), expected);
    files->closeDirectory(fd);
    // The skip comes last, so a failure in the plain reads is still reported.
    if (!marked)
        QSKIP("Listings here do not mark their end; only the plain reads were checked.");
}

QTEST_GUILESS_MAIN(TestFileManager)
#include "tst_FileManager.moc"
