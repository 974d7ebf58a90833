#include "Services/Shared/SwapUsageService.h"

#include <QTest>

using Bytes = std::optional<int64_t>;
Q_DECLARE_METATYPE(Bytes)

class TestSwapUsageService : public QObject
{
    Q_OBJECT

private slots:
    // No swap device is no swap figure, so the idle screen never reads "Swap in use: Zero kB".
    void usedBytesFromTheKernelFigures_data()
    {
        QTest::addColumn<quint64>("total");
        QTest::addColumn<quint64>("free");
        QTest::addColumn<uint>("unit");
        QTest::addColumn<Bytes>("expected");
        QTest::newRow("no swap device") << quint64(0) << quint64(0) << 1u << Bytes();
        QTest::newRow("swap, none in use") << quint64(1000) << quint64(1000) << 4096u << Bytes(0);
        QTest::newRow("swap in use, in units") << quint64(1000) << quint64(400) << 4096u << Bytes(600 * 4096);
    }
    void usedBytesFromTheKernelFigures()
    {
        QFETCH(quint64, total);
        QFETCH(quint64, free);
        QFETCH(uint, unit);
        QFETCH(Bytes, expected);
        QCOMPARE(SwapUsageService::usedBytesFromKernel(total, free, unit), expected);
    }
};

QTEST_GUILESS_MAIN(TestSwapUsageService)
#include "tst_SwapUsageService.moc"
