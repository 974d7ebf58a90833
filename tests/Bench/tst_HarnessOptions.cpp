// The harness as a script calls it: every option it cannot take is refused with exit code 2
// and a line that names it, before anything is scanned.
#include "support/FixtureDir.h"

#include <QDateTime>
#include <QProcess>
#include <QTest>

// The harness runs as a child process, so these tests judge only what a script would see: the exit
// code and the two output streams.
class TestHarnessOptions : public QObject
{
    Q_OBJECT

private slots:
    void malformedOptionsAreRefused_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QByteArray>("named");
        QTest::newRow("boot time past any clock") << QStringList{u"--boot-time"_qs, u"99999999999999999999"_qs} << QByteArray("--boot-time");
        // Worked out from the clock at run time: 86400 seconds ahead stays in the future whenever
        // the test runs, which a fixed number would not.
        QTest::newRow("boot time tomorrow") << QStringList{u"--boot-time"_qs, QString::number(QDateTime::currentSecsSinceEpoch() + 86400)}
                                            << QByteArray("--boot-time");
        QTest::newRow("boot time as words") << QStringList{u"--boot-time"_qs, u"yesterday"_qs} << QByteArray("--boot-time");
        QTest::newRow("boot time before 1970") << QStringList{u"--boot-time"_qs, u"-5"_qs} << QByteArray("--boot-time");
        QTest::newRow("npx neither yes nor no") << QStringList{u"--npx-running"_qs, u"maybe"_qs} << QByteArray("--npx-running");
        // Both 1000 and 2000 are well-formed times in the past, so the repetition is what this row
        // gets refused for.
        QTest::newRow("boot time twice") << QStringList{u"--boot-time"_qs, u"1000"_qs, u"--boot-time"_qs, u"2000"_qs}
                                         << QByteArray("--boot-time");
        QTest::newRow("unknown option") << QStringList{u"--bogus"_qs, u"1"_qs} << QByteArray("--bogus");
    }
    void malformedOptionsAreRefused()
    {
        QFETCH(QStringList, options);
        QFETCH(QByteArray, named);
        FixtureDir dir;
        const std::string home = dir.makeDir("home");
        QProcess harness;
        // The home directory comes from the fixture, so even a call that wrongly went on to scan
        // would be pointed there and not at the user's own home.
        harness.start(QStringLiteral(PURLEX_HARNESS_PATH),
                      QStringList{u"scan"_qs, u"--home"_qs, QString::fromStdString(home)} + options);
        QVERIFY(harness.waitForFinished(60000));
        // Checked before the exit code, because QProcess gives a meaningful exit code only after a
        // normal exit, not after a crash.
        QCOMPARE(harness.exitStatus(), QProcess::NormalExit);
        QCOMPARE(harness.exitCode(), 2);
        const QByteArray error = harness.readAllStandardError();
        QVERIFY2(error.contains(named), error.constData());
        QVERIFY2(harness.readAllStandardOutput().isEmpty(), "a refused call scanned");
    }

    // A boot time that can be true is taken.
    void aPastBootTimeIsTaken()
    {
        FixtureDir dir;
        const std::string home = dir.makeDir("home");
        QProcess harness;
        // One hour ago, 3600 seconds before now, is the accepted counterpart of the tomorrow row
        // above.
        harness.start(QStringLiteral(PURLEX_HARNESS_PATH),
                      QStringList{u"scan"_qs, u"--home"_qs, QString::fromStdString(home), u"--boot-time"_qs,
                                  QString::number(QDateTime::currentSecsSinceEpoch() - 3600)});
        // The limit is twice that of the refused calls, since this call does run the scan.
        QVERIFY(harness.waitForFinished(120000));
        QVERIFY2(harness.exitCode() == 0, harness.readAllStandardError().constData());
    }
};

QTEST_GUILESS_MAIN(TestHarnessOptions)
#include "tst_HarnessOptions.moc"
