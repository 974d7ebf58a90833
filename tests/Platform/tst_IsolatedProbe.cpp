// The child process for work that may never end: read line by line, ended at its deadlines or
// at a cancel without waiting for it, and holding nothing of ours.
#include "Platform/IsolatedProbe.h"
#include "support/FixtureDir.h"

#include <QElapsedTimer>
#include <QTest>

#include <atomic>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

// Lets the data table carry an Ending as a column and QFETCH read it back by type.
Q_DECLARE_METATYPE(IsolatedProbe::Ending)

using namespace std::chrono_literals;

// Each test goes through shell() or runProgram(), which return only once the run has ended, so
// elapsed time around the call measures how soon the probe gave up.
class TestIsolatedProbe : public QObject
{
    Q_OBJECT

    static IsolatedProbe::Ending shell(const QString &script, const IsolatedProbe::Limits &limits, QStringList *lines,
                                       const std::function<bool()> &isCancelled = {}, const std::string &place = {})
    {
        // The script is passed as one argument after -c, so the shell parses it whole. fromUtf8
        // copies each view into a string of its own, so the collected lines do not depend on the
        // probe's buffer. The list must outlive the call and must not be null.
        return IsolatedProbe::runProgram("/bin/sh", {{"-c", script.toStdString()}, place}, limits, isCancelled,
                                         [lines](std::string_view line) { lines->push_back(QString::fromUtf8(line.data(), qsizetype(line.size()))); });
    }

private slots:
    void endings_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<int>("idleMs");
        QTest::addColumn<IsolatedProbe::Ending>("ending");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<qint64>("atMostMs");
        // The idle limit here is above the 1500 ms that endings() sets as the longest, so silence
        // alone cannot be what ends this run.
        QTest::newRow("answers and ends") << u"printf 'one\\ntwo\\n'"_qs << 2000 << IsolatedProbe::Ending::finished
                                          << QStringList{u"one"_qs, u"two"_qs} << qint64(1500);
        // Only text closed by a newline counts as a line: "tw" is dropped, yet the run still ends
        // as finished.
        QTest::newRow("a last line without newline is not taken")
            << u"printf 'one\\ntw'"_qs << 2000 << IsolatedProbe::Ending::finished << QStringList{u"one"_qs} << qint64(1500);
        // The bound equals the longest deadline, so a run ended by that one instead of the 300 ms
        // idle limit would take too long and fail the row.
        QTest::newRow("silent") << u"sleep 30"_qs << 300 << IsolatedProbe::Ending::timedOut << QStringList() << qint64(1500);
        QTest::newRow("stops telling") << u"echo start; sleep 30"_qs << 300 << IsolatedProbe::Ending::timedOut
                                       << QStringList{u"start"_qs} << qint64(1500);
        // Each line moves the idle deadline; the longest one still ends it.
        QTest::newRow("keeps telling, past the longest")
            << u"while true; do echo on; sleep 0.1; done"_qs << 300 << IsolatedProbe::Ending::timedOut << QStringList() << qint64(3000);
        // exec >&- closes the shell's standard output while the process sleeps on. The end of
        // output is what finishes the run, long before the 30 seconds are over.
        QTest::newRow("closes its output but stays on")
            << u"exec >&-; sleep 30"_qs << 2000 << IsolatedProbe::Ending::finished << QStringList() << qint64(1500);
        // yes writes two bytes a line without pause, so the 1 MiB allowance is used up after about
        // 524288 lines and the run fails instead of timing out.
        QTest::newRow("writes too much") << u"yes"_qs << 2000 << IsolatedProbe::Ending::failed << QStringList() << qint64(3000);
    }
    void endings()
    {
        QFETCH(QString, script);
        QFETCH(int, idleMs);
        QFETCH(IsolatedProbe::Ending, ending);
        // Not compared for the endless loop and for yes, whose line count depends on speed. The
        // loop must show at least five lines: at 0.1 s each, 1500 ms has room for about fifteen,
        // which leaves slack for a slow machine.
        QFETCH(QStringList, lines);
        QFETCH(qint64, atMostMs);
        IsolatedProbe::Limits limits;
        limits.idle = std::chrono::milliseconds(idleMs);
        // The rows' time bounds are chosen against this value; change them together.
        limits.longest = 1500ms;
        limits.maximumBytes = 1024 * 1024;
        QStringList seen;
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(shell(script, limits, &seen), ending);
        QVERIFY2(clock.elapsed() < atMostMs, qPrintable(QString::number(clock.elapsed())));
        // What came before the end is handed on as it came.
        if (script.startsWith(u"while"))
            QVERIFY(seen.size() >= 5);
        else if (script != u"yes")
            QCOMPARE(seen, lines);
    }

    void cancelEndsAtOnce()
    {
        // Written by the canceller thread and read through the cancel callback, hence atomic.
        std::atomic<bool> cancelled = false;
        std::thread canceller([&] {
            std::this_thread::sleep_for(200ms);
            cancelled = true;
        });
        QStringList seen;
        QElapsedTimer clock;
        clock.start();
        const IsolatedProbe::Ending ending = shell(u"sleep 30"_qs, {}, &seen, [&] { return cancelled.load(); });
        // Joined before any check, because a failing check returns from the function and
        // destroying a thread still joinable would terminate the program.
        canceller.join();
        QCOMPARE(ending, IsolatedProbe::Ending::cancelled);
        // The time includes the 200 ms before the cancel, which leaves about 800 ms for it to take
        // effect.
        QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
    }

    // A descriptor of ours, even one made without close-on-exec, never reaches the child.
    void childHoldsNothingOfOurs()
    {
        FixtureDir dir;
        const std::string file = dir.writeFile("held", "x");
        // Opened without O_CLOEXEC on purpose: a plain exec would pass this descriptor on.
        const int held = ::open(file.c_str(), O_RDONLY);
        // Rules out a failed open, and a number that would hide among the 0, 1 and 2 expected
        // below.
        QVERIFY(held > 2);
        QStringList seen;
        // The shell lists its own descriptors. Expanding the pattern can briefly open one for the
        // folder itself; it is closed again by the time -e looks, so it is not printed.
        const IsolatedProbe::Ending ending = shell(u"for f in /proc/$$/fd/*; do [ -e \"$f\" ] && echo ${f##*/}; done"_qs, {}, &seen);
        ::close(held);
        QCOMPARE(ending, IsolatedProbe::Ending::finished);
        seen.sort();
        QCOMPARE(seen, (QStringList{u"0"_qs, u"1"_qs, u"2"_qs}));
    }

    // Killed children are reaped later, without waiting, once the kernel lets them end.
    void killedChildrenAreReaped()
    {
        IsolatedProbe::Limits limits;
        limits.idle = 100ms;
        QStringList seen;
        for (int i = 0; i < 3; ++i)
            QCOMPARE(shell(u"sleep 30"_qs, limits, &seen), IsolatedProbe::Ending::timedOut);
        // Polled, since a killed child may still be counted right after its run has returned.
        QTRY_COMPARE_WITH_TIMEOUT(IsolatedProbe::leftChildren(), std::size_t(0), 5000);
    }

    // Children on one place take turns; on different places they run at once. Each child
    // marks that it runs and waits a little for the other's mark; one that sees it says so and
    // keeps its own mark until the other has seen it too.
    void placesTakeTurns_data()
    {
        QTest::addColumn<bool>("samePlace");
        QTest::newRow("one place") << true;
        QTest::newRow("two places") << false;
    }
    void placesTakeTurns()
    {
        QFETCH(bool, samePlace);
        FixtureDir dir;
        // Both children work in the same fixture folder whatever their place, so each can see the
        // other's marks. $$ is the shell's process id and keeps the marks apart. The first loop
        // waits %2 rounds of 0.05 s: 6 rounds (0.3 s) where no meeting is expected, 100 rounds (5
        // s) where a slow start of the other child must not spoil it.
        const QString script = u"cd '%1' && touch $$.running && n=0; "
                               u"while [ $(ls | grep -c running) -lt 2 ] && [ $n -lt %2 ]; do sleep 0.05; n=$((n+1)); done; "
                               u"if [ $(ls | grep -c running) -ge 2 ]; then touch $$.saw; echo met; m=0; "
                               u"while [ $(ls | grep -c saw) -lt 2 ] && [ $m -lt 100 ]; do sleep 0.05; m=$((m+1)); done; fi; "
                               u"rm $$.running"_qs.arg(QString::fromStdString(dir.path()))
                                   .arg(samePlace ? 6 : 100);
        IsolatedProbe::Limits limits;
        // The script prints nothing while it waits, so the idle limit has to outlast the waiting
        // loops.
        limits.idle = 8000ms;
        limits.longest = 8000ms;
        QStringList first;
        QStringList second;
        // Each thread fills a list of its own, and both are read only after the join.
        std::thread other([&] { shell(script, limits, &second, {}, samePlace ? "/one" : "/two"); });
        shell(script, limits, &first, {}, "/one");
        other.join();
        QCOMPARE(first.contains(u"met"_qs) && second.contains(u"met"_qs), !samePlace);
        // The comparison above would also pass if just one child had met the other; on one place
        // neither may.
        if (samePlace)
            QVERIFY(!first.contains(u"met"_qs) && !second.contains(u"met"_qs));
        QVERIFY(!IsolatedProbe::isPlaceHeld("/one"));
    }

    // A cancel ends the wait for a place another child runs on.
    void cancelEndsTheWaitForAPlace()
    {
        IsolatedProbe::Limits limits;
        limits.idle = 5000ms;
        limits.longest = 5000ms;
        // Set by the first child's output line, which proves that it is running and so has the
        // place.
        std::atomic<bool> firstRuns = false;
        std::thread first([&] {
            IsolatedProbe::runProgram("/bin/sh", {{"-c", "echo on; sleep 2"}, "/held"}, limits, {},
                                      [&](std::string_view) { firstRuns = true; });
        });
        QTRY_VERIFY_WITH_TIMEOUT(firstRuns.load(), 5000);
        QElapsedTimer clock;
        clock.start();
        QStringList seen;
        // The callback turns true 200 ms after the clock starts. The script itself would end at
        // once, so only the wait for the place can last that long.
        const IsolatedProbe::Ending ending = shell(u"echo second"_qs, limits, &seen, [&] { return clock.elapsed() > 200; }, "/held");
        // Taken before the join, which waits for the first child's two seconds. A value below 1500
        // ms shows that the cancel returned while that child was still on the place.
        const qint64 elapsed = clock.elapsed();
        first.join();
        QCOMPARE(ending, IsolatedProbe::Ending::cancelled);
        QVERIFY(seen.isEmpty());
        QVERIFY2(elapsed < 1500, qPrintable(QString::number(elapsed)));
    }

    void missingProgramFails()
    {
        QStringList seen;
        QCOMPARE(IsolatedProbe::runProgram("/nonexistent/program", {}, {}, {}, {}), IsolatedProbe::Ending::failed);
        QVERIFY(!IsolatedProbe::isPlaceHeld(""));
    }
};

QTEST_GUILESS_MAIN(TestIsolatedProbe)
#include "tst_IsolatedProbe.moc"
