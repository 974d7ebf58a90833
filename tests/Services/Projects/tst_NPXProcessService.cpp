/*
 * Tests how a package runner is recognised, first from one command line and then from a process
 * table. Qt Test pairs each slot with the _data slot of the same name and runs it once per row, so
 * the names and types in QFETCH must match the columns. The second test builds a fake table,
 * overrides its list of process ids when the row asks for it, and checks both the answer and
 * whether command lines were read to reach it.
 */
#include "support/FakeProcessTable.h"

#include "Services/Projects/NPXProcessService.h"

#include <QTest>

class TestNPXProcessService : public QObject
{
    Q_OBJECT

private slots:
    // An argument has to follow the runner: "npx create-app" counts, "npx" and "npm exec" alone do
    // not.
    void isNPXCommand_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("expected");
        QTest::newRow("npx with argument") << u"npx create-app"_qs << true;
        QTest::newRow("upper case") << u"NPX foo"_qs << true;
        QTest::newRow("cli script") << u"node /opt/npm/bin/npx-cli.js foo"_qs << true;
        QTest::newRow("npm exec") << u"npm exec foo"_qs << true;
        QTest::newRow("npm cli script exec") << u"node npm-cli.js exec foo"_qs << true;
        QTest::newRow("cached package") << u"node /home/u/.npm/_npx/8f/node_modules/.bin/cowsay"_qs << true;
        QTest::newRow("bare npx") << u"npx"_qs << false;
        QTest::newRow("bare npm exec") << u"npm exec"_qs << false;
        QTest::newRow("absolute npx path") << u"/usr/local/bin/npx foo"_qs << false;
        QTest::newRow("npm install") << u"npm install"_qs << false;
        QTest::newRow("other tool") << u"node server.js"_qs << false;
    }
    void isNPXCommand()
    {
        QFETCH(QString, line);
        QFETCH(bool, expected);
        QCOMPARE(NPXProcessService::isNPXCommand(line.toStdString()), expected);
    }

    void isRunning_data()
    {
        QTest::addColumn<int>("listing"); // 0 from the processes, 1 unreadable, 2 full, 3 invalid ids only
        QTest::addColumn<bool>("runnerReadable");
        QTest::addColumn<bool>("expected");
        QTest::addColumn<bool>("readsCommandLines");
        QTest::newRow("runner among others") << 0 << true << true << true;
        QTest::newRow("runner's command line unreadable") << 0 << false << false << true;
        QTest::newRow("unreadable list keeps the cache") << 1 << true << true << false;
        QTest::newRow("full list keeps the cache") << 2 << true << true << false;
        QTest::newRow("no valid process ids") << 3 << true << false << false;
    }
    void isRunning()
    {
        QFETCH(int, listing);
        QFETCH(bool, runnerReadable);
        QFETCH(bool, expected);
        QFETCH(bool, readsCommandLines);
        FakeProcessTable table;
        table.add(10, {"bash"});
        // Another user's runner counts too: the check covers the whole machine.
        table.add(11, {"node", "/usr/lib/node_modules/npm/bin/npm-cli.js", "exec", "cowsay"}).isUsersOwn = false;
        if (!runnerReadable)
            table.processes[11].commandLine = std::nullopt;
        if (listing == 1)
            table.allListing = std::optional<std::vector<int32_t>>();
        if (listing == 2) {
            // The list has ids 1 to 8192 though only two processes were added; at that length it
            // counts as possibly cut short, so the answer is true without a command line being
            // read.
            std::vector<int32_t> full;
            for (int32_t pid = 1; pid <= 8192; ++pid)
                full.push_back(pid);
            table.allListing = full;
        }
        // Id 0 is not a valid process, so nothing is left to check and the answer is false, unlike
        // for the unreadable list.
        if (listing == 3)
            table.allListing = std::vector<int32_t>{0};
        QCOMPARE(NPXProcessService::isRunning(table), expected);
        QCOMPARE(table.totalCommandLineReads() > 0, readsCommandLines);
    }
};

QTEST_GUILESS_MAIN(TestNPXProcessService)
#include "tst_NPXProcessService.moc"
