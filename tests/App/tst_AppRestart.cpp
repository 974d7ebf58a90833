// The program as a user runs it, with a share mounted that stops answering: started, a scan,
// Quit, started again. Each start is the one copy and gets through its scan; each ends. And a
// scan held up by the share, cancelled: the next scan still ends, and so does Quit.
#include "support/FixtureDir.h"
#include "support/HungMount.h"
#include "support/ProcessEnd.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

HUNG_MOUNT_ISOLATION;

Q_DECLARE_METATYPE(HungMount::Answers)

namespace {

// A user of the fixture's home, with no desktop session.
QProcessEnvironment userEnvironment(const FixtureDir &dir, const std::string &home, const std::string &runtime)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(u"DBUS_SESSION_BUS_ADDRESS"_qs);
    environment.insert(u"HOME"_qs, QString::fromStdString(home));
    environment.insert(u"XDG_CONFIG_HOME"_qs, QString::fromStdString(dir / "config"));
    environment.insert(u"XDG_RUNTIME_DIR"_qs, QString::fromStdString(runtime));
    environment.insert(u"QT_QPA_PLATFORM"_qs, u"offscreen"_qs);
    environment.insert(u"LANG"_qs, u"C.UTF-8"_qs);
    return environment;
}

bool startProgram(QProcess &program, const QProcessEnvironment &environment)
{
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.setStandardOutputFile(QProcess::nullDevice());
    program.start(QStringLiteral(PURLEX_PROGRAM), {});
    return program.waitForStarted();
}

// Threads of the process itself (not of its helper programs) that wait for a FUSE answer.
int threadsWaitingOnFuse(qint64 pid)
{
    int waiting = 0;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile channel(tasks.filePath(task + u"/wchan"_qs));
        if (channel.open(QIODevice::ReadOnly) && channel.readAll().contains("wait_answer"))
            ++waiting;
    }
    return waiting;
}

// The process's first thread has ended: it is gone, or a zombie kept by a thread the kernel holds.
bool mainThreadEnded(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray text = stat.readAll();
    const qsizetype close = text.lastIndexOf(')');
    return close < 0 || text.mid(close + 2, 1) == "Z" || text.mid(close + 2, 1) == "X";
}

bool lockIsFree(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

} // namespace

class TestAppRestart : public QObject
{
    Q_OBJECT

private slots:
    void restartWithHungShare_data()
    {
        QTest::addColumn<HungMount::Answers>("answers");
        // The program scans the machine's temporary folders too: one case keeps it short.
        QTest::newRow("silent share") << HungMount::Answers::None;
    }
    void restartWithHungShare()
    {
        QFETCH(HungMount::Answers, answers);
        FixtureDir dir;
        const std::string home = dir.makeDir("home");
        dir.writeSizedFile("home/.npm/_cacache/content-v2/blob", 1024 * 1024);
        const std::string runtime = dir.makeDir("runtime");
        ::chmod(runtime.c_str(), 0700);
        const std::string share = dir.makeDir("share");
        HungMount mount(share, answers);
        HUNG_MOUNT_OR_SKIP(mount);

        QProcessEnvironment environment = userEnvironment(dir, home, runtime);
        for (int run = 1; run <= 2; ++run) {
            // The program runs one scan, then quits as Quit would.
            const QString report = QString::fromStdString(dir / ("report-" + std::to_string(run) + ".txt"));
            environment.insert(u"PURLEX_LAG_PROBE"_qs, report);
            QProcess program;
            QVERIFY(startProgram(program, environment));
            QElapsedTimer clock;
            clock.start();
            while (!QFile::exists(report) && clock.elapsed() < 60000 && program.state() == QProcess::Running)
                QTest::qWait(50);
            // Only the one copy scans: a report says this start was it.
            QVERIFY2(QFile::exists(report), qPrintable(u"start %1 wrote no report"_qs.arg(run)));
            QVERIFY2(endsWithin(program, 3000), qPrintable(u"start %1 did not end after its Quit"_qs.arg(run)));
            QCOMPARE(program.exitStatus(), QProcess::NormalExit);
            QCOMPARE(program.exitCode(), 0);
        }
    }

    void scanAfterACancelledStuckScan_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::newRow("share on Documents") << u"Documents"_qs;
        QTest::newRow("share on Library") << u"Library"_qs;
    }

    // A scan waits in the kernel on a share that stopped answering; Cancel, then a new scan:
    // it ends with its results while the old call still waits, and Quit ends the program at
    // once (the waiting thread keeps the process a zombie until the share lets go of it).
    void scanAfterACancelledStuckScan()
    {
        QFETCH(QString, folder);
        FixtureDir dir;
        const std::string home = dir.makeDir("home");
        dir.writeSizedFile("home/.npm/_cacache/content-v2/blob", 2 * 1024 * 1024);
        const std::string shared = dir.makeDir("home/" + folder.toStdString());
        const std::string runtime = dir.makeDir("runtime");
        ::chmod(runtime.c_str(), 0700);
        HungMount mount(shared, HungMount::Answers::None);
        HUNG_MOUNT_OR_SKIP(mount);

        QProcessEnvironment environment = userEnvironment(dir, home, runtime);
        const QString report = QString::fromStdString(dir / "report.txt");
        const QString rescan = QString::fromStdString(dir / "rescan");
        environment.insert(u"PURLEX_LAG_PROBE"_qs, report);
        environment.insert(u"PURLEX_LAG_PROBE_RESCAN"_qs, rescan);
        QProcess program;
        QVERIFY(startProgram(program, environment));
        // However the test ends, the share lets go (its server ends), so that the program can end.
        const std::shared_ptr<void> letGo(nullptr, [&](void *) {
            mount.release();
            endsWithin(program, 10000);
        });

        QElapsedTimer clock;
        clock.start();
        while (threadsWaitingOnFuse(program.processId()) == 0 && clock.elapsed() < 30000 && program.state() == QProcess::Running)
            QTest::qWait(50);
        if (threadsWaitingOnFuse(program.processId()) == 0)
            QSKIP(qPrintable(u"the scan makes no call on a share at ~/%1: nothing holds it up"_qs.arg(folder)));

        // The folder leaves the namespace, its waiting call stays: the next scan finds a
        // plain folder there, and can end only if it does not wait for the first.
        QCOMPARE(::umount2(mount.mountPoint().c_str(), MNT_DETACH), 0);
        QVERIFY(QFile(rescan).open(QIODevice::WriteOnly));
        clock.restart();
        while (!QFile::exists(report) && clock.elapsed() < 60000 && program.state() == QProcess::Running)
            QTest::qWait(50);
        QVERIFY2(QFile::exists(report), "the scan after the cancelled one did not end");
        QVERIFY2(threadsWaitingOnFuse(program.processId()) > 0, "the first scan's call no longer waits: nothing was shown");

        clock.restart();
        while (!mainThreadEnded(program.processId()) && clock.elapsed() < 3000)
            QTest::qWait(20);
        QVERIFY2(mainThreadEnded(program.processId()), "the program did not end after its Quit");
        QVERIFY(lockIsFree(runtime + "/purlex.lock"));

        QFile text(report);
        QVERIFY(text.open(QIODevice::ReadOnly));
        const QByteArray figures = text.readAll();
        const qsizetype at = figures.indexOf("candidates ");
        QVERIFY(at >= 0);
        QVERIFY2(figures.mid(at + 11).split('\n').front().toInt() >= 1, figures.constData());

        mount.release();
        QVERIFY(endsWithin(program, 10000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
    }
};

QTEST_GUILESS_MAIN(TestAppRestart)
#include "tst_AppRestart.moc"
