#include "Services/Engine/Walker/ColdCacheRule.h"
#include "Services/Engine/Walker/FolderLevels.h"
#include "Services/Engine/Walker/MachineLoad.h"
#include "Services/Engine/Walker/TurnPolicy.h"
#include "Services/Engine/Walker/WalkTally.h"

#include "support/FixtureDir.h"

#include <QtTest>

#include <cerrno>
#include <functional>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Plays `turns` turns where each way costs what `cost` says, and returns the ways taken, one
// letter a turn (b: through the batch, p: plain).
QString play(int turns, const std::function<double(bool plain, int turn)> &cost,
             TurnPolicy policy = TurnPolicy::forRing())
{
    QString ways;
    for (int turn = 0; turn < turns; ++turn) {
        const bool plain = policy.isPlain();
        ways += plain ? 'p' : 'b';
        policy.afterTurn(cost(plain, turn));
    }
    return ways;
}

} // namespace

class TestWalkParts : public QObject
{
    Q_OBJECT

private slots:
    void turnsKeepTheFasterWay_data()
    {
        QTest::addColumn<QString>("policy");
        QTest::addColumn<double>("batchCost");
        QTest::addColumn<double>("plainCost");
        QTest::addColumn<int>("turns");
        QTest::addColumn<QString>("ways");
        // After one turn each way, the faster is kept; a trial the other way comes after 16
        // turns, then, each time it loses, twice as late, at most every 64.
        QTest::newRow("batch clearly faster") << "ring" << 1.0 << 2.0 << 60
                                              << "bp" + QString(14, 'b') + "p" + QString(31, 'b') + "p" + QString(11, 'b');
        QTest::newRow("plain faster") << "ring" << 2.0 << 1.0 << 40 << "bp" + QString(14, 'p') + "b" + QString(23, 'p');
        // The batch suffers most on a crowded processor: it has to be clearly faster.
        QTest::newRow("batch only a little faster") << "ring" << 0.95 << 1.0 << 20 << "bp" + QString(14, 'p') + "b" + QString(3, 'p');
        // A machine with no processor free at the start: the batch waits for its turn, and
        // is kept once found clearly faster.
        QTest::newRow("busy machine, plain faster") << "busy ring" << 2.0 << 1.0 << 20 << QString(16, 'p') + "b" + QString(3, 'p');
        QTest::newRow("busy machine, batch faster") << "busy ring" << 1.0 << 2.0 << 20 << QString(16, 'p') + QString(4, 'b');
        // Threads are kept unless the walk is clearly faster without them; their first trial
        // without them waits its turn, as it costs much where they pay.
        QTest::newRow("threads a little slower") << "threads" << 1.05 << 1.0 << 52
                                                 << QString(16, 'b') + "p" + QString(31, 'b') + "p" + QString(3, 'b');
        // On a busy machine, where they get no processor, the walk is clearly faster without
        // them, and tries them again soon: every 2 turns, then every 4.
        QTest::newRow("threads clearly slower") << "threads" << 1.3 << 1.0 << 28 << QString(16, 'b') + "ppbpppbpppbp";
    }
    void turnsKeepTheFasterWay()
    {
        QFETCH(QString, policy);
        QFETCH(double, batchCost);
        QFETCH(double, plainCost);
        QFETCH(int, turns);
        QFETCH(QString, ways);
        QCOMPARE(play(turns, [&](bool plain, int) { return plain ? plainCost : batchCost; },
                      policy == "threads" ? TurnPolicy::forThreads() : TurnPolicy::forRing(policy == "busy ring")),
                 ways);
    }

    // Turns that show the other way cannot pay are not counted toward its trial: the trial
    // comes as many counted turns later as it would have.
    void turnsNotCountedPutTheTrialOff()
    {
        TurnPolicy policy = TurnPolicy::forThreads();
        QString ways;
        for (int turn = 0; turn < 40; ++turn) {
            const bool plain = policy.isPlain();
            ways += plain ? 'p' : 'b';
            policy.afterTurn(plain ? 1.0 : 1.05, turn < 10 || turn >= 20);
        }
        QCOMPARE(ways, QString(26, 'b') + "p" + QString(13, 'b'));
    }

    // Threads give way to other programs only: a scan's own walks keeping every processor
    // busy are no reason to wait.
    void threadsGiveWayToOtherPrograms_data()
    {
        QTest::addColumn<double>("idle");
        QTest::addColumn<double>("others");
        QTest::addColumn<bool>("paused");
        QTest::addColumn<bool>("mayRun");
        QTest::newRow("a quiet machine") << 5.0 << 0.2 << false << true;
        QTest::newRow("a busy loop on every processor") << 0.0 << 6.5 << false << false;
        QTest::newRow("this process's own walks take every processor") << 0.0 << 0.3 << false << true;
        QTest::newRow("one processor idle beside other programs") << 0.8 << 6.0 << false << true;
        QTest::newRow("paused: one idle is not enough to come back") << 1.0 << 6.0 << true << false;
        QTest::newRow("paused: the others have gone") << 0.2 << 0.4 << true << true;
        QTest::newRow("paused: processors stand idle again") << 2.0 << 5.0 << true << true;
    }
    void threadsGiveWayToOtherPrograms()
    {
        QFETCH(double, idle);
        QFETCH(double, others);
        QFETCH(bool, paused);
        QFETCH(bool, mayRun);
        QCOMPARE((MachineLoad{idle, others}.threadsMayRun(paused)), mayRun);
    }

    // A tree that changes its shape halfway: the trial turn finds the other way faster, and the
    // walk goes over to it.
    void turnsFollowAChangeOfShape()
    {
        const QString ways = play(60, [](bool plain, int turn) {
            const bool deepPart = turn >= 20;
            return plain ? (deepPart ? 1.0 : 2.0) : (deepPart ? 3.0 : 1.0);
        });
        QVERIFY2(ways.endsWith(QString(10, 'p')), qPrintable(ways));
        QVERIFY2(ways.left(20).count('p') <= 2, qPrintable(ways));
    }

    void coldCacheFromAGoodShareOfSlowListings_data()
    {
        QTest::addColumn<QString>("listings"); // s slow, f fast, in order
        QTest::addColumn<bool>("cold");
        QTest::newRow("eight slow at the start") << QString(8, 's') << true;
        QTest::newRow("seven slow") << QString(7, 's') + QString(20, 'f') << false;
        QTest::newRow("slow ones too few among many") << QString(40, 'f') + QString(8, 's') << false;
        QTest::newRow("odd slow ones on a busy machine")
            << QString("sffffsffffsffffsffffsffffsffffsffffsffffsffff").repeated(10) << false;
        // Once many warm listings were counted, the slow ones that come later must still tell.
        QTest::newRow("the cache turns cold after a warm start") << QString(1000, 'f') + QString(40, 's') << true;
    }
    void coldCacheFromAGoodShareOfSlowListings()
    {
        QFETCH(QString, listings);
        QFETCH(bool, cold);
        ColdCacheRule rule;
        for (const QChar c : listings)
            rule.note(c == 's');
        QCOMPARE(rule.isCold(), cold);
        rule.reset();
        QVERIFY(!rule.isCold());
    }

    void slowIsMeasuredAgainstTheListingsSize_data()
    {
        QTest::addColumn<int>("microseconds");
        QTest::addColumn<int>("entries");
        QTest::addColumn<bool>("slow");
        QTest::newRow("small and quick") << 20 << 10 << false;
        QTest::newRow("small and slow") << 200 << 10 << true;
        QTest::newRow("large and quick for its size") << 900 << 1000 << false;
        QTest::newRow("large and slow") << 3000 << 1000 << true;
    }
    void slowIsMeasuredAgainstTheListingsSize()
    {
        QFETCH(int, microseconds);
        QFETCH(int, entries);
        QFETCH(bool, slow);
        QCOMPARE(ColdCacheRule::isSlow(std::chrono::microseconds(microseconds), std::size_t(entries)), slow);
    }

    // Levels let go beyond the bound are opened again name by name from the nearest held one,
    // however long their paths; a level that is no longer the folder it was is refused.
    void levelsOpenAgainByName_data()
    {
        QTest::addColumn<bool>("swapped");
        QTest::newRow("the same folders") << false;
        QTest::newRow("a level swapped meanwhile") << true;
    }
    void levelsOpenAgainByName()
    {
        QFETCH(bool, swapped);
        FixtureDir fx;
        const std::string root = fx.makeDir("root");
        const std::string name(200, 'n');
        constexpr int kLevels = 30; // 30 x 201 bytes: well past PATH_MAX
        DirectoryWalker::Predicates predicates;
        DirectoryWalker::Options options;
        CancellationToken token;
        auto files = FileManager::linuxManager(false);
        WalkTally tally(*files, predicates, options, token);
        int fd = -1;
        std::optional<DirectoryScanMetrics> result;
        QVERIFY(tally.openRoot(FileURL::fromPath(root), fd, result));

        auto handles = std::make_shared<DirectoryHandles>(files, 64);
        FolderLevels levels(handles, 4);
        struct stat st;
        QCOMPARE(::fstat(fd, &st), 0);
        levels.push(HeldDirectory::hold(handles, fd), tally.path().size(), st.st_dev, st.st_ino, 0);
        int parent = ::dup(fd);
        for (int level = 1; level <= kLevels; ++level) {
            QCOMPARE(::mkdirat(parent, name.c_str(), 0700), 0);
            const int child = ::openat(parent, name.c_str(), O_DIRECTORY | O_RDONLY | O_CLOEXEC);
            QVERIFY(child >= 0);
            ::close(parent);
            parent = child;
            QCOMPARE(::fstat(child, &st), 0);
            tally.path() += '/' + name;
            levels.push(HeldDirectory::hold(handles, ::dup(child)), tally.path().size(), st.st_dev, st.st_ino, 0);
            QVERIFY(handles->held() <= 4);
        }
        ::close(parent);
        QVERIFY(tally.path().size() > PATH_MAX);
        QVERIFY(!levels[5].handle);

        if (swapped) {
            // Level 3 renamed away and a new folder put in its place, name by name.
            int at = ::open(root.c_str(), O_DIRECTORY | O_RDONLY | O_CLOEXEC);
            for (int level = 1; level < 3; ++level) {
                const int next = ::openat(at, name.c_str(), O_DIRECTORY | O_RDONLY | O_CLOEXEC);
                ::close(at);
                at = next;
            }
            QCOMPARE(::renameat(at, name.c_str(), at, "moved"), 0);
            QCOMPARE(::mkdirat(at, name.c_str(), 0700), 0);
            ::close(at);
        }
        // The walk climbs back to level 20 to open a folder met there.
        levels.popAbove(20);
        int error = -1;
        const std::shared_ptr<HeldDirectory> &opened = levels.open(20, tally, error);
        if (swapped) {
            QVERIFY(!opened);
            QCOMPARE(error, ESTALE);
        } else {
            QVERIFY(opened);
            QCOMPARE(error, 0);
            QCOMPARE(::fstat(opened->fd(), &st), 0);
            QCOMPARE(uint64_t(st.st_ino), levels[20].inode);
            QVERIFY(handles->held() <= 4);
        }
        levels.popAbove(0);
        // Take the chain down from the bottom without paths.
        std::function<void(int)> removeInside = [&](int dirFd) {
            for (const char *entry : {name.c_str(), "moved"}) {
                const int inner = ::openat(dirFd, entry, O_DIRECTORY | O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
                if (inner < 0)
                    continue;
                removeInside(inner);
                ::close(inner);
                ::unlinkat(dirFd, entry, AT_REMOVEDIR);
            }
        };
        const int rootFd = ::open(root.c_str(), O_DIRECTORY | O_RDONLY | O_CLOEXEC);
        removeInside(rootFd);
        ::close(rootFd);
    }
};

QTEST_GUILESS_MAIN(TestWalkParts)
#include "tst_WalkParts.moc"
