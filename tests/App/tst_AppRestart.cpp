// The program as a user runs it, with a share mounted that stops answering: started, a scan,
// Quit, started again. Each start is the one copy and gets through its scan; each ends.
#include "support/FixtureDir.h"
#include "support/HungMount.h"
#include "support/ProcessEnd.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

#include <sys/stat.h>

HUNG_MOUNT_ISOLATION;

Q_DECLARE_METATYPE(HungMount::Answers)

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

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(u"DBUS_SESSION_BUS_ADDRESS"_qs);
        environment.insert(u"HOME"_qs, QString::fromStdString(home));
        environment.insert(u"XDG_CONFIG_HOME"_qs, QString::fromStdString(dir / "config"));
        environment.insert(u"XDG_RUNTIME_DIR"_qs, QString::fromStdString(runtime));
        environment.insert(u"QT_QPA_PLATFORM"_qs, u"offscreen"_qs);
        environment.insert(u"LANG"_qs, u"C.UTF-8"_qs);
        for (int run = 1; run <= 2; ++run) {
            // The program runs one scan, then quits as Quit would.
            const QString report = QString::fromStdString(dir / ("report-" + std::to_string(run) + ".txt"));
            environment.insert(u"PURLEX_LAG_PROBE"_qs, report);
            QProcess program;
            program.setProcessEnvironment(environment);
            program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            program.setStandardOutputFile(QProcess::nullDevice());
            program.start(QStringLiteral(PURLEX_PROGRAM), {});
            QVERIFY(program.waitForStarted());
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
};

QTEST_GUILESS_MAIN(TestAppRestart)
#include "tst_AppRestart.moc"
