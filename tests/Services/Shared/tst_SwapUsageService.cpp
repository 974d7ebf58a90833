/*
 * Checks two calculations on swap figures: turning the kernel's total, free and unit into used
 * bytes, and deciding from swap use and free disk space whether the scan prompt is replaced. An
 * unknown figure travels as an empty optional, which both tables keep distinct from zero. The
 * table rows feed fixed numbers, so their results do not depend on the machine. One test reads the
 * running system instead and compares the answer with its own sysinfo call.
 */
#include "Services/Shared/SwapUsageService.h"

#include <QTest>

#include <limits>

#include <sys/sysinfo.h>

using Bytes = std::optional<int64_t>;
// Lets the optional pass through QTest's table columns, which store values by metatype.
Q_DECLARE_METATYPE(Bytes)

class TestSwapUsageService : public QObject
{
    Q_OBJECT

private slots:
    // From the kernel's figures to the answer. No swap device is no swap figure, so the idle
    // screen never reads "Swap in use: Zero kB".
    void usedBytesFromTheKernelFigures_data()
    {
        QTest::addColumn<quint64>("total");
        QTest::addColumn<quint64>("free");
        QTest::addColumn<uint>("unit");
        QTest::addColumn<Bytes>("expected");
        QTest::newRow("no swap device") << quint64(0) << quint64(0) << 1u << Bytes();
        QTest::newRow("swap, none in use") << quint64(1000) << quint64(1000) << 4096u << Bytes(0);
        QTest::newRow("in bytes") << quint64(1000) << quint64(400) << 1u << Bytes(600);
        // The unit multiplies the difference: 1000 - 400 = 600 units of 4096 make 2,457,600 bytes.
        QTest::newRow("in units") << quint64(1000) << quint64(400) << 4096u << Bytes(600 * 4096);
        // Unsigned 100 - 200 would wrap to a huge number, so the expected answer is zero.
        QTest::newRow("free above total") << quint64(100) << quint64(200) << 1u << Bytes(0);
        QTest::newRow("unit zero counts as one") << quint64(10) << quint64(4) << 0u << Bytes(6);
        // The product exceeds even 64 unsigned bits; the answer stops at the largest int64_t.
        QTest::newRow("clamped") << std::numeric_limits<quint64>::max() << quint64(0) << 4096u
                                 << Bytes(std::numeric_limits<int64_t>::max());
    }
    void usedBytesFromTheKernelFigures()
    {
        QFETCH(quint64, total);
        QFETCH(quint64, free);
        QFETCH(uint, unit);
        QFETCH(Bytes, expected);
        QCOMPARE(SwapUsageService::usedBytesOf(SystemProbes::swapSpace(total, free, unit)), expected);
    }

    void failedReadingIsNoFigure() { QCOMPARE(SwapUsageService::usedBytesOf(std::nullopt), Bytes()); }

    void answersForThisMachine()
    {
        const auto used = SwapUsageService::usedBytes();
        // A machine without swap has no swap figure.
        struct sysinfo info {};
        QCOMPARE(::sysinfo(&info), 0);
        // Compares presence and not the amount, since swap use can change between the two
        // readings.
        QCOMPARE(used.has_value(), info.totalswap > 0);
        QVERIFY(used.value_or(0) >= 0);
    }

    void shouldReplaceScanPrompt_data()
    {
        QTest::addColumn<Bytes>("swap");
        QTest::addColumn<Bytes>("free");
        QTest::addColumn<bool>("expected");
        // Well above the free-space threshold, so in the rows using it swap alone decides.
        const Bytes roomy = 50'000'000'000;
        QTest::newRow("both unknown") << Bytes() << Bytes() << false;
        QTest::newRow("swap just below 4 GB") << Bytes(3'999'999'999) << roomy << false;
        // The swap limit is inclusive; the free-space limit below is exclusive, with
        // 10,000,000,000 already enough.
        QTest::newRow("swap of exactly 4 GB") << Bytes(4'000'000'000) << roomy << true;
        QTest::newRow("heavy swap, free space unknown") << Bytes(8'000'000'000) << Bytes() << true;
        QTest::newRow("free space exactly 9,999,999,999") << Bytes(0) << Bytes(9'999'999'999) << true;
        QTest::newRow("free space of 10 GB") << Bytes(0) << Bytes(10'000'000'000) << false;
        QTest::newRow("little free space, swap unknown") << Bytes() << Bytes(1'000) << true;
        QTest::newRow("nothing free") << Bytes() << Bytes(0) << true;
    }
    void shouldReplaceScanPrompt()
    {
        QFETCH(Bytes, swap);
        QFETCH(Bytes, free);
        QFETCH(bool, expected);
        QCOMPARE(SwapUsageService::shouldReplaceScanPrompt(swap, free), expected);
    }
};

QTEST_GUILESS_MAIN(TestSwapUsageService)
#include "tst_SwapUsageService.moc"
