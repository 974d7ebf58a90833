#include "Platform/FileManager.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <optional>
#include <pthread.h>
#include <thread>
#include <unistd.h>

namespace {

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
        m_thread.join();
        sigaction(SIGUSR1, &m_previous, nullptr);
    }

private:
    struct sigaction m_previous = {};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

} // namespace

class TestFileManager : public QObject
{
    Q_OBJECT

private slots:
    void listingsWholeWhereTheEndIsMarked_data();
    void listingsWholeWhereTheEndIsMarked();
};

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
        if (interrupted)
            storm.emplace(pthread_self());
        for (int round = 0; round < (interrupted ? 20 : 1); ++round) {
            QVERIFY(::lseek(fd, 0, SEEK_SET) == 0);
            QCOMPARE(marked ? files->readMarkedDirectory(fd, listing) : files->readDirectory(fd, listing), 0);
            QCOMPARE(listing.size(), std::size_t(entries));
            QCOMPARE(namesOf(listing), expected);
        }
    }
    QVERIFY(::lseek(fd, 0, SEEK_SET) == 0);
    QCOMPARE(files->readDirectory(fd, listing), 0);
    QCOMPARE(namesOf(listing), expected);
    files->closeDirectory(fd);
    if (!marked)
        QSKIP("Listings here do not mark their end; only the plain reads were checked.");
}

QTEST_GUILESS_MAIN(TestFileManager)
#include "tst_FileManager.moc"
