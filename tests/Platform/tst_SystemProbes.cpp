/*
 * Tests the readers of the kernel's process and load figures and the boot date built on them. The
 * parsing tests feed fixed text with a known result, through a fixture file for btime and directly
 * as strings for the other two. Two of them then go on to read the running machine, where only
 * bounds and growth can be checked. The boot date tests cover the choice between the kernel's
 * value and a fallback, and compare the real boot date with the clock.
 */
#include "Platform/FileStat.h"
#include "Platform/SystemProbes.h"
#include "Services/Shared/BootTimeService.h"
#include "support/FixtureDir.h"

#include <QTest>

#include <chrono>

// Lets the optional type be stored in a QVariant, which QTest's addColumn and QFETCH need for the
// "seconds" column.
Q_DECLARE_METATYPE(std::optional<int64_t>)

class TestSystemProbes : public QObject
{
    Q_OBJECT

private slots:
    void kernelBootTimeFromProcStat_data();
    void processorTimeFromProcStat_data();
    void processorTimeFromProcStat();
    void runnableTasksFromLoadAvg_data();
    void runnableTasksFromLoadAvg();
    void kernelBootTimeFromProcStat();
    void bootDateRule();
    void currentBootDateIsInThePast();
};

void TestSystemProbes::kernelBootTimeFromProcStat_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<std::optional<int64_t>>("seconds");
    QTest::newRow("among other lines") << QByteArray("cpu  1 2 3\nintr 5\nbtime 1700000000\nprocesses 9\n")
                                       << std::optional<int64_t>(1700000000);
    QTest::newRow("last line without newline") << QByteArray("cpu 1\nbtime 1600000000") << std::optional<int64_t>(1600000000);
    QTest::newRow("no btime line") << QByteArray("cpu 1\nctxt 4\n") << std::optional<int64_t>();
    QTest::newRow("not a number") << QByteArray("btime soon\n") << std::optional<int64_t>();
    QTest::newRow("trailing garbage") << QByteArray("btime 17x\n") << std::optional<int64_t>();
    // A boot time of zero counts as absent, just like text that is no number.
    QTest::newRow("zero") << QByteArray("btime 0\n") << std::optional<int64_t>();
    QTest::newRow("empty file") << QByteArray() << std::optional<int64_t>();
}

void TestSystemProbes::kernelBootTimeFromProcStat()
{
    QFETCH(QByteArray, content);
    QFETCH(std::optional<int64_t>, seconds);
    FixtureDir fx;
    const std::string path = fx.writeFile("stat", content.toStdString());

    const auto bootTime = SystemProbes::kernelBootTime(path);
    // Presence is compared first, so that the expected optional is known to hold a value when it
    // is dereferenced below.
    QCOMPARE(bootTime.has_value(), seconds.has_value());
    if (bootTime)
        QCOMPARE(bootTime->seconds, *seconds);
}

void TestSystemProbes::bootDateRule()
{
    // Counts the calls, to show that the fallback is asked only when the kernel gave no value.
    int fallbackCalls = 0;
    const auto fallback = [&] {
        ++fallbackCalls;
        return 12345.0;
    };
    // The kernel's seconds and microseconds, moved to the 2001 reference date.
    QCOMPARE(BootTimeService::bootDate(SystemProbes::KernelBootTime{1700000000, 500000}, fallback),
             1700000000.5 - kReferenceDateOffset);
    // 500000 microseconds add 0.5 to the seconds, and that result came without the fallback.
    QCOMPARE(fallbackCalls, 0);
    QCOMPARE(BootTimeService::bootDate(std::nullopt, fallback), 12345.0);
    QCOMPARE(fallbackCalls, 1);
    FixtureDir fx;
    // A stat file that does not exist yields no boot time, which leads to the fallback as nullopt
    // does.
    QCOMPARE(BootTimeService::bootDate(SystemProbes::kernelBootTime(fx / "no-stat"), fallback), 12345.0);
}

void TestSystemProbes::currentBootDateIsInThePast()
{
    const double now = SystemProbes::nowMinusUptime();
    const double boot = BootTimeService::currentBootDate();
    // Both name the same moment, up to btime's whole seconds and clock adjustments.
    QVERIFY(boot > 0);
    // Allows two seconds, since the two values come from separate readings.
    QVERIFY(boot <= now + 2.0);
}

void TestSystemProbes::processorTimeFromProcStat_data()
{
    // In the first row idle is 46828483 + 16683 = 46845166 ticks, or 468451.66 s. Busy is 10132153
    // + 290696 + 3084719 + 0 + 25195 + 7 = 13532770 ticks, or 135327.70 s; the 900 after them is
    // guest time and is left out.
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<double>("idle"); // -1: absent
    QTest::addColumn<double>("busy");
    // idle and iowait, the fourth and fifth figures; busy the rest up to steal, guest time
    // being in user already; at 100 ticks a second.
    QTest::newRow("a machine's line") << QByteArray("cpu  10132153 290696 3084719 46828483 16683 0 25195 7 900 0")
                                      << 468451.66 << 135327.70;
    // Five figures are enough: (400 + 100) / 100 gives 5.0 idle and (1 + 2 + 3) / 100 gives 0.06
    // busy.
    QTest::newRow("an old kernel's five figures") << QByteArray("cpu  1 2 3 400 100") << 5.0 << 0.06;
    // Without the fifth figure there is no iowait to add, so the line is refused.
    QTest::newRow("four figures") << QByteArray("cpu  1 2 3 4") << -1.0 << 0.0;
    // Only the summed "cpu" line counts; a single processor's line has the same layout but a
    // different label.
    QTest::newRow("one processor's line") << QByteArray("cpu0 1 2 3 400 100") << -1.0 << 0.0;
    QTest::newRow("not a number") << QByteArray("cpu  1 2 3 x 5") << -1.0 << 0.0;
    QTest::newRow("empty") << QByteArray() << -1.0 << 0.0;
}

void TestSystemProbes::processorTimeFromProcStat()
{
    QFETCH(QByteArray, line);
    QFETCH(double, idle);
    QFETCH(double, busy);
    const auto seconds = SystemProbes::processorSecondsOf(line.toStdString(), 100);
    if (idle < 0) {
        QVERIFY(!seconds);
    } else {
        QVERIFY(seconds);
        QCOMPARE(seconds->idle, idle);
        QCOMPARE(seconds->busy, busy);
    }
    // The machine's own file reads, and grows; this process's time grows with its work.
    const auto first = SystemProbes::processorSeconds();
    QVERIFY(first);
    const double before = SystemProbes::processSeconds();
    // The empty loop burns processor time until the process's figure moves. The deadline ends it
    // if the figure never does, and the check after it then fails.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (SystemProbes::processSeconds() <= before && std::chrono::steady_clock::now() < until) {
    }
    QVERIFY(SystemProbes::processSeconds() > before);
    const auto second = SystemProbes::processorSeconds();
    QVERIFY(second->idle >= first->idle && second->busy >= first->busy);
}

void TestSystemProbes::runnableTasksFromLoadAvg_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("tasks"); // -1: absent
    // The figure before the slash is the runnable count; the 345 after it is the total.
    QTest::newRow("a machine's line") << QByteArray("0.31 0.88 1.56 9/345 1234\n") << 9;
    QTest::newRow("many") << QByteArray("12.00 8.50 4.25 130/2048 99") << 130;
    QTest::newRow("no slash") << QByteArray("0.31 0.88 1.56 9 1234") << -1;
    QTest::newRow("not a number") << QByteArray("0.31 0.88 1.56 x/345 1234") << -1;
    QTest::newRow("too few fields") << QByteArray("0.31 0.88") << -1;
    QTest::newRow("empty") << QByteArray() << -1;
}

void TestSystemProbes::runnableTasksFromLoadAvg()
{
    QFETCH(QByteArray, text);
    QFETCH(int, tasks);
    const std::optional<int> found = SystemProbes::runnableTasksOf(std::string_view(text.constData(), text.size()));
    // No count is negative, so -1 can stand for an absent one.
    QCOMPARE(found.value_or(-1), tasks);
    // The machine's own counts this very test, and so does this process's.
    QVERIFY(SystemProbes::runnableTasks().value_or(0) >= 1);
    QVERIFY(SystemProbes::runnableThreadsOfThisProcess() >= 1);
}

QTEST_GUILESS_MAIN(TestSystemProbes)
#include "tst_SystemProbes.moc"
