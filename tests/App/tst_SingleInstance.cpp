/*
 * Checks the one-copy guard both between real processes and inside one process. The process tests
 * start a probe program on a private folder and read its output line by line: first its role, then
 * a line such as "activated" when another start reaches it. The in-process tests call claim and
 * release directly and look at the socket. A first copy must have reported its role before the
 * next one starts, since the role a start gets depends on who holds the folder at that moment.
 * Each test makes its own folder, so no lock or socket is shared between tests.
 */
#include "App/SingleInstance.h"

#include "support/FixtureDir.h"
#include "support/ProcessEnd.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QLocalSocket>
#include <QTest>

#include <sys/stat.h>

class TestSingleInstance : public QObject
{
    Q_OBJECT

    QString privateFolder(const FixtureDir &dir)
    {
        // chmod is not subject to the umask, so the folder ends up open to its owner alone
        // whatever mode makeDir gave it.
        const QString folder = QString::fromStdString(dir.makeDir("runtime"));
        ::chmod(QFile::encodeName(folder).constData(), 0700);
        return folder;
    }

    // A start now is the one copy: a start after it activates it and leaves.
    void nextStartIsTheOneCopy(const QString &folder)
    {
        // This copy must still be running when the third one starts, and must later end by itself.
        // The --quit-after option gives it that end, which endsWithin below waits for.
        QProcess next;
        QCOMPARE(start(next, folder, {u"--quit-after"_qs, u"1"_qs}), u"primary"_qs);
        QProcess third;
        QCOMPARE(start(third, folder), u"secondary"_qs);
        // The line may already sit in the buffer. Then no new data would come and waitForReadyRead
        // would run into its timeout, so canReadLine is asked first.
        QVERIFY(next.canReadLine() || next.waitForReadyRead(5000));
        QCOMPARE(QString::fromUtf8(next.readLine()).trimmed(), u"activated"_qs);
        QVERIFY(endsWithin(next, 5000));
        QVERIFY(endsWithin(third, 5000));
    }

    // Starts a probe and waits for its first line.
    QString start(QProcess &process, const QString &folder, const QStringList &extra = {})
    {
        // The folder is the probe's first argument and options follow it. Failures come back as
        // text, because the QTest macros return without a value and cannot stand in a function
        // that returns a string; the caller's QCOMPARE then shows the text.
        process.start(QStringLiteral(PROBE_PATH), QStringList{folder} + extra);
        if (!process.waitForStarted(5000))
            return QStringLiteral("not started");
        if (!process.canReadLine() && !process.waitForReadyRead(10000))
            return QStringLiteral("no answer");
        // Takes one line only. If "primary" and "activated" arrive together, the second stays
        // buffered for the caller's next read.
        return QString::fromUtf8(process.readLine()).trimmed();
    }

private slots:
    void secondStartActivatesTheFirstAndLeaves()
    {
        // Declared before the processes, so it is destroyed after them: on an early return from a
        // failed check, QProcess kills its child before the fixture goes.
        FixtureDir dir;
        const QString folder = privateFolder(dir);
        QProcess first;
        QCOMPARE(start(first, folder, {u"--quit-after"_qs, u"1"_qs}), u"primary"_qs);

        QProcess second;
        QCOMPARE(start(second, folder), u"secondary"_qs);
        // The exit code means something only once the process has ended. Zero shows that finding
        // another copy counts as a normal end, not as an error.
        QVERIFY(endsWithin(second, 5000));
        QCOMPARE(second.exitCode(), 0);

        QVERIFY(first.canReadLine() || first.waitForReadyRead(5000));
        QCOMPARE(QString::fromUtf8(first.readLine()).trimmed(), u"activated"_qs);
        QVERIFY(endsWithin(first, 5000));
    }

    void crashedRunDoesNotBlockTheNextStart()
    {
        FixtureDir dir;
        const QString folder = privateFolder(dir);
        QProcess crashed;
        QCOMPARE(start(crashed, folder), u"primary"_qs);
        crashed.kill(); // SIGKILL: no clean-up, lock file and socket file stay behind
        QVERIFY(endsWithin(crashed, 5000));
        // These two checks secure the premise: without leftover files, the start below would prove
        // nothing about recovery from a crash.
        QVERIFY(QFile::exists(folder + u"/purlex.lock"_qs));
        QVERIFY(QFile::exists(folder + u"/purlex.socket"_qs));

        // The next start is the one copy, and answers on the socket it made anew.
        nextStartIsTheOneCopy(folder);
    }

    // A copy that has let go but cannot end (a thread held by the kernel) no longer counts.
    void releasedCopyThatStaysOnLetsTheNextStartBePrimary()
    {
        FixtureDir dir;
        const QString folder = privateFolder(dir);
        QProcess held;
        QCOMPARE(start(held, folder, {u"--release-and-stay"_qs}), u"primary"_qs);
        QProcess asking;
        QCOMPARE(start(asking, folder), u"secondary"_qs);
        QVERIFY(endsWithin(asking, 5000));
        // The copy releases after it was activated, so the lines come in this order. Reading
        // "released" first also makes sure the socket check below does not run too early.
        for (const QString &line : {u"activated"_qs, u"released"_qs}) {
            QVERIFY(held.canReadLine() || held.waitForReadyRead(5000));
            QCOMPARE(QString::fromUtf8(held.readLine()).trimmed(), line);
        }
        QVERIFY(!QFile::exists(folder + u"/purlex.socket"_qs));
        // Still running, so the next start can become primary only because of the release, not
        // because this process ended.
        QCOMPARE(held.state(), QProcess::Running);

        nextStartIsTheOneCopy(folder);
        held.kill();
        held.waitForFinished(5000);
    }

    // Released within one process: the socket is gone and the lock free for the next claim.
    void releaseLetsGoOfSocketAndLock()
    {
        FixtureDir dir;
        const QString folder = privateFolder(dir);
        SingleInstance first(folder);
        QCOMPARE(first.claim(), SingleInstance::Role::primary);
        first.release();
        QVERIFY(!QFile::exists(first.socketPath()));
        SingleInstance second(folder);
        QCOMPARE(second.claim(500), SingleInstance::Role::primary);
        // The first one's end removes nothing of the new primary's.
        first.release();
        // Both objects use the same folder and so the same path; a second release that removed the
        // file by name would take away the new primary's socket. The connection below then shows
        // that the file has a listener behind it.
        QVERIFY(QFile::exists(second.socketPath()));
        QLocalSocket socket;
        socket.connectToServer(second.socketPath());
        QVERIFY(socket.waitForConnected(2000));
    }

    void eachFolderHasItsOwnInstance()
    {
        FixtureDir dirA;
        FixtureDir dirB;
        QProcess a;
        QProcess b;
        // Neither probe gets --quit-after, so the first still holds its folder when the second
        // claims its own.
        QCOMPARE(start(a, privateFolder(dirA)), u"primary"_qs);
        QCOMPARE(start(b, privateFolder(dirB)), u"primary"_qs);
        a.kill();
        b.kill();
        a.waitForFinished();
        b.waitForFinished();
    }

    void unknownMessageActivatesNothing()
    {
        FixtureDir dir;
        SingleInstance instance(privateFolder(dir));
        QCOMPARE(instance.claim(), SingleInstance::Role::primary);
        int activations = 0;
        connect(&instance, &SingleInstance::activationRequested, this, [&] { ++activations; });
        QLocalSocket socket;
        socket.connectToServer(instance.socketPath());
        QVERIFY(socket.waitForConnected(2000));
        socket.write("open /etc/passwd\n");
        QVERIFY(socket.waitForBytesWritten(2000));
        // The instance lives in this same thread, so it can read and hang up only while the event
        // loop turns, which QTRY_COMPARE does. Waiting for the hang-up matters: before it, a count
        // of zero would say nothing about how the message was handled.
        QTRY_COMPARE(socket.state(), QLocalSocket::UnconnectedState);
        QCOMPARE(activations, 0);
    }

    void missingFolderRunsUnguarded()
    {
        FixtureDir dir;
        SingleInstance instance(QString::fromStdString(dir / "does-not-exist"));
        QCOMPARE(instance.claim(), SingleInstance::Role::unguarded);
    }
};

// Gives the tests a QCoreApplication, so the sockets have an event loop and no display is needed.
QTEST_GUILESS_MAIN(TestSingleInstance)
#include "tst_SingleInstance.moc"
