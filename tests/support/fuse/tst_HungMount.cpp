// The fixture must show the fault: a call on its mount really waits, and its release frees it.
#include "support/FixtureDir.h"
#include "support/HungMount.h"

#include <QProcess>
#include <QTest>

HUNG_MOUNT_ISOLATION;

class TestHungMount : public QObject
{
    Q_OBJECT

private slots:

    void callWaitsUntilReleased_data()
    {
        QTest::addColumn<HungMount::Answers>("answers");
        QTest::addColumn<QString>("program");
        QTest::addColumn<bool>("waits");
        QTest::newRow("silent: stat") << HungMount::Answers::None << u"stat"_qs << true;
        QTest::newRow("silent: listing") << HungMount::Answers::None << u"ls"_qs << true;
        // A stat needs only the attributes, which this mode answers; ls on the same mount gets
        // stuck at opening the folder.
        QTest::newRow("listings only: stat") << HungMount::Answers::AllButListings << u"stat"_qs << false;
        QTest::newRow("listings only: listing") << HungMount::Answers::AllButListings << u"ls"_qs << true;
    }
    void callWaitsUntilReleased()
    {
        QFETCH(HungMount::Answers, answers);
        QFETCH(QString, program);
        QFETCH(bool, waits);
        FixtureDir root;
        const std::string point = root.makeDir("remote");
        HungMount mount(point, answers);
        HUNG_MOUNT_OR_SKIP(mount);

        QProcess call;
        call.start(program, {QString::fromStdString(point)});
        QVERIFY(call.waitForStarted());
        // waitForFinished gives false on a timeout, so a call still stuck after 1.5 seconds makes
        // the left side true.
        QCOMPARE(!call.waitForFinished(1500), waits);
        if (!waits) {
            // Exit code 0 shows that stat got a real answer, not a quick error.
            QCOMPARE(call.exitCode(), 0);
            return;
        }
        // Killing it is not enough while the server holds its request.
        call.kill();
        // SIGKILL stays pending while the process waits in the kernel, so no end may be seen yet.
        QVERIFY(!call.waitForFinished(500));
        mount.release();
        // Aborting the connection ends the kernel wait, and the pending SIGKILL can then take
        // effect.
        QVERIFY(call.waitForFinished(5000));
    }
};

QTEST_GUILESS_MAIN(TestHungMount)
#include "tst_HungMount.moc"
