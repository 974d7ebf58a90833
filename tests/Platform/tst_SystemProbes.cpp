#include "Platform/FileStat.h"
#include "Platform/SystemProbes.h"
#include "Services/Shared/BootTimeService.h"
#include "Services/Shared/SwapUsageService.h"
#include "support/FixtureDir.h"

#include <QTest>

#include <limits>

#include <sys/sysinfo.h>

Q_DECLARE_METATYPE(std::optional<int64_t>)

class TestSystemProbes : public QObject
{
    Q_OBJECT

private slots:
    void kernelBootTimeFromProcStat_data();
    void kernelBootTimeFromProcStat();
    void bootDateRule();
    void currentBootDateIsInThePast();
    void swapUsedBytes_data();
    void swapUsedBytes();
    void swapServiceAnswers();
    void shouldReplaceScanPrompt_data();
    void shouldReplaceScanPrompt();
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
    QCOMPARE(bootTime.has_value(), seconds.has_value());
    if (bootTime)
        QCOMPARE(bootTime->seconds, *seconds);
}

void TestSystemProbes::bootDateRule()
{
    int fallbackCalls = 0;
    const auto fallback = [&] {
        ++fallbackCalls;
        return 12345.0;
    };
    // The kernel's seconds and microseconds, moved to the 2001 reference date.
    QCOMPARE(BootTimeService::bootDate(SystemProbes::KernelBootTime{1700000000, 500000}, fallback),
             1700000000.5 - kReferenceDateOffset);
    QCOMPARE(fallbackCalls, 0);
    QCOMPARE(BootTimeService::bootDate(std::nullopt, fallback), 12345.0);
    QCOMPARE(fallbackCalls, 1);
    FixtureDir fx;
    QCOMPARE(BootTimeService::bootDate(SystemProbes::kernelBootTime(fx / "no-stat"), fallback), 12345.0);
}

void TestSystemProbes::currentBootDateIsInThePast()
{
    const double now = SystemProbes::nowMinusUptime();
    const double boot = BootTimeService::currentBootDate();
    // Both name the same moment, up to btime's whole seconds and clock adjustments.
    QVERIFY(boot > 0);
    QVERIFY(boot <= now + 2.0);
}

void TestSystemProbes::swapUsedBytes_data()
{
    QTest::addColumn<qulonglong>("total");
    QTest::addColumn<qulonglong>("free");
    QTest::addColumn<uint>("unit");
    QTest::addColumn<std::optional<int64_t>>("expected");
    QTest::newRow("bytes") << 1000ull << 400ull << 1u << std::optional<int64_t>(600);
    QTest::newRow("in pages") << 1000ull << 400ull << 4096u << std::optional<int64_t>(600 * 4096);
    QTest::newRow("no swap") << 0ull << 0ull << 1u << std::optional<int64_t>(0);
    QTest::newRow("free above total") << 100ull << 200ull << 1u << std::optional<int64_t>(0);
    QTest::newRow("unit zero counts as one") << 10ull << 4ull << 0u << std::optional<int64_t>(6);
    QTest::newRow("clamped") << std::numeric_limits<qulonglong>::max() << 0ull << 4096u
                             << std::optional<int64_t>(std::numeric_limits<int64_t>::max());
}

void TestSystemProbes::swapUsedBytes()
{
    QFETCH(qulonglong, total);
    QFETCH(qulonglong, free);
    QFETCH(uint, unit);
    QFETCH(std::optional<int64_t>, expected);
    QCOMPARE(SystemProbes::swapUsedBytes(total, free, unit), expected);
}

void TestSystemProbes::swapServiceAnswers()
{
    const auto used = SwapUsageService::usedBytes();
    // A machine without swap has no swap figure.
    struct sysinfo info {};
    QCOMPARE(::sysinfo(&info), 0);
    QCOMPARE(used.has_value(), info.totalswap > 0);
    QVERIFY(used.value_or(0) >= 0);
}

void TestSystemProbes::shouldReplaceScanPrompt_data()
{
    using Bytes = std::optional<int64_t>;
    QTest::addColumn<Bytes>("swap");
    QTest::addColumn<Bytes>("free");
    QTest::addColumn<bool>("expected");
    const Bytes roomy = 50'000'000'000;
    QTest::newRow("both unknown") << Bytes() << Bytes() << false;
    QTest::newRow("swap just below 4 GB") << Bytes(3'999'999'999) << roomy << false;
    QTest::newRow("swap of exactly 4 GB") << Bytes(4'000'000'000) << roomy << true;
    QTest::newRow("heavy swap, free space unknown") << Bytes(8'000'000'000) << Bytes() << true;
    QTest::newRow("free space exactly 9,999,999,999") << Bytes(0) << Bytes(9'999'999'999) << true;
    QTest::newRow("free space of 10 GB") << Bytes(0) << Bytes(10'000'000'000) << false;
    QTest::newRow("little free space, swap unknown") << Bytes() << Bytes(1'000) << true;
    QTest::newRow("nothing free") << Bytes() << Bytes(0) << true;
}

void TestSystemProbes::shouldReplaceScanPrompt()
{
    QFETCH(std::optional<int64_t>, swap);
    QFETCH(std::optional<int64_t>, free);
    QFETCH(bool, expected);
    QCOMPARE(SwapUsageService::shouldReplaceScanPrompt(swap, free), expected);
}

QTEST_GUILESS_MAIN(TestSystemProbes)
#include "tst_SystemProbes.moc"
