#include "Services/Engine/RecentSnapshot.h"

#include <QTest>

using namespace std::chrono_literals;

class TestRecentSnapshot : public QObject
{
    Q_OBJECT

private slots:
    // Callers within the age share one reading; the first call past it reads again, so a
    // build that started meanwhile is seen.
    void readsAgainOnceTheReadingIsTooOld_data()
    {
        QTest::addColumn<int>("laterMilliseconds");
        QTest::addColumn<int>("expectedReads");
        QTest::newRow("at once") << 0 << 1;
        QTest::newRow("just under the age") << 249 << 1;
        QTest::newRow("at the age") << 250 << 2;
        QTest::newRow("long after") << 5000 << 2;
        QTest::newRow("a clock that went back") << -10 << 2;
    }
    void readsAgainOnceTheReadingIsTooOld()
    {
        QFETCH(int, laterMilliseconds);
        QFETCH(int, expectedReads);
        std::chrono::steady_clock::time_point now{1h};
        int reads = 0;
        RecentSnapshot<int> snapshot([&reads] { return ++reads; }, 250ms, [&now] { return now; });
        QCOMPARE(snapshot(), 1);
        now += std::chrono::milliseconds(laterMilliseconds);
        QCOMPARE(snapshot(), expectedReads);
        QCOMPARE(reads, expectedReads);
        // The age counts from the latest reading.
        if (expectedReads == 2) {
            now += 100ms;
            QCOMPARE(snapshot(), 2);
        }
    }
};

QTEST_GUILESS_MAIN(TestRecentSnapshot)
#include "tst_RecentSnapshot.moc"
