/*
 * Tests reading processes through a FakeProcessTable: id lists, argument and environment areas,
 * working directories, the open files of a process tree, and the sweep that joins such readings
 * into a CleanupProcessActivity. The tests fill the table, pass it to a static function of the
 * service and compare the result; several also compare the table's read counters, since how little
 * is read is part of the contract. The sweep has two optional answers, one for the package runner
 * and one for build outputs, and an absent answer means that it was not asked for or that the
 * sweep was cancelled.
 */
#include "support/FakeProcessTable.h"

#include "Services/Projects/ProcessInspectionService.h"

#include <QTest>

namespace {

// Copies the bytes as they are, so an argument such as "caf\xe9", which is not valid UTF-8, is
// compared byte for byte.
std::vector<std::string> toStrings(const QByteArrayList &list)
{
    std::vector<std::string> out;
    for (const QByteArray &item : list)
        out.push_back(item.toStdString());
    return out;
}

std::vector<std::string> paths(const std::vector<FileURL> &urls)
{
    std::vector<std::string> out;
    for (const FileURL &url : urls)
        out.push_back(url.path());
    return out;
}

} // namespace

class TestProcessInspectionService : public QObject
{
    Q_OBJECT

private slots:
    void processIDs_data()
    {
        QTest::addColumn<bool>("readable");
        QTest::addColumn<QList<int>>("listed");
        QTest::addColumn<bool>("trusted");
        QTest::addColumn<QList<int>>("expected");
        QTest::newRow("unreadable") << false << QList<int>{} << false << QList<int>{};
        QTest::newRow("empty listing is not trusted") << true << QList<int>{} << false << QList<int>{};
        QTest::newRow("ids of 0 and below dropped, order kept")
            << true << QList<int>{7, 0, -3, 2} << true << QList<int>{7, 2};
        QTest::newRow("only invalid ids gives an empty list") << true << QList<int>{0} << true << QList<int>{};

        // Ids 1 to 8191, one fewer than the length at which a list is no longer trusted. Adding id
        // 8192 turns the whole listing into no answer, not into a shortened one.
        QList<int> almostFull;
        for (int pid = 1; pid < 8192; ++pid)
            almostFull << pid;
        QTest::newRow("8191 ids is a complete listing") << true << almostFull << true << almostFull;
        QList<int> full = almostFull;
        full << 8192;
        QTest::newRow("8192 ids may be cut short") << true << full << false << QList<int>{};
    }
    void processIDs()
    {
        QFETCH(bool, readable);
        QFETCH(QList<int>, listed);
        QFETCH(bool, trusted);
        QFETCH(QList<int>, expected);
        FakeProcessTable table;
        // An empty optional stands for a list that could not be read, which differs from a list
        // that was read and holds no ids. The first two rows cover both, and neither gives a
        // trusted answer.
        table.userListing = readable ? std::optional<std::vector<int32_t>>(std::vector<int32_t>(listed.begin(), listed.end()))
                                     : std::optional<std::vector<int32_t>>();
        const auto ids = ProcessInspectionService::processIDs(ProcessListKind::currentUser, table);
        QCOMPARE(ids.has_value(), trusted);
        if (ids)
            QCOMPARE(QList<int>(ids->begin(), ids->end()), expected);
    }

    // The area holds the arguments with a NUL after each. Lengths are passed explicitly because
    // QByteArray would otherwise stop at the first NUL: "npx\0create-app\0" is 3 + 1 + 10 + 1 = 15
    // bytes and would shrink to "npx".
    void command_data()
    {
        QTest::addColumn<bool>("readable");
        QTest::addColumn<QByteArray>("area");
        QTest::addColumn<bool>("present");
        QTest::addColumn<QByteArrayList>("expected");
        QTest::newRow("unreadable") << false << QByteArray() << false << QByteArrayList{};
        QTest::newRow("no arguments (kernel thread, zombie)") << true << QByteArray() << false << QByteArrayList{};
        QTest::newRow("plain") << true << QByteArray("npx\0create-app\0", 15) << true
                               << QByteArrayList{"npx", "create-app"};
        // Two NULs in a row enclose an empty argument, so "a\0\0b\0" splits into "a", "" and "b"
        // and the later arguments keep their positions.
        QTest::newRow("empty argument kept") << true << QByteArray("a\0\0b\0", 5) << true << QByteArrayList{"a", "", "b"};
        // Bytes after the last NUL still form an argument. The title is not split at its spaces,
        // so it arrives as one argument.
        QTest::newRow("rewritten title without its NUL") << true << QByteArray("npm exec foo") << true
                                                         << QByteArrayList{"npm exec foo"};
        // The first NUL ends the title and the second ends an empty argument, so one NUL of
        // padding adds one "".
        QTest::newRow("title padded with NULs") << true << QByteArray("npm exec foo\0\0", 14) << true
                                                << QByteArrayList{"npm exec foo", ""};
        QTest::newRow("bytes that are not UTF-8") << true << QByteArray("ls\0caf\xe9\0", 8) << true
                                                  << QByteArrayList{"ls", "caf\xe9"};
    }
    void command()
    {
        QFETCH(bool, readable);
        QFETCH(QByteArray, area);
        QFETCH(bool, present);
        QFETCH(QByteArrayList, expected);
        FakeProcessTable table;
        table.processes[42].commandLine = readable ? std::optional<std::string>(area.toStdString()) : std::nullopt;
        const auto result = ProcessInspectionService::command(42, false, table);
        QCOMPARE(result.has_value(), present);
        if (result) {
            QCOMPARE(result->arguments, toStrings(expected));
            // The call passed false for the build directory, so the field must stay empty.
            QVERIFY(!result->swiftPMBuildDirectory);
        }
    }

    // The environment is read only when the caller asks and the command is a swift build. The rows
    // therefore check two things apart: whether it was read, and whether a directory came out of
    // it.
    void swiftPMBuildDirectory_data()
    {
        QTest::addColumn<QByteArrayList>("arguments");
        QTest::addColumn<bool>("readsFlag");
        QTest::addColumn<QByteArray>("environment");
        QTest::addColumn<bool>("readsEnvironment");
        QTest::addColumn<bool>("present");
        QTest::addColumn<QByteArray>("expected");
        const QByteArrayList build{"swift", "build"};
        QTest::newRow("first entry wins")
            << build << true << QByteArray("HOME=/h\0SWIFTPM_BUILD_DIR=/w/b\0SWIFTPM_BUILD_DIR=/w/c\0", 49)
            << true << true << QByteArray("/w/b");
        // The test module cache variable cancels the directory wherever it stands. The search
        // cannot stop at the first SWIFTPM_BUILD_DIR, or this row would give "/w/b".
        QTest::newRow("later test module cache cancels it")
            << build << true << QByteArray("SWIFTPM_BUILD_DIR=/w/b\0SWIFTPM_TESTS_MODULECACHE=/m\0", 52)
            << true << false << QByteArray();
        QTest::newRow("earlier test module cache cancels it")
            << build << true << QByteArray("SWIFTPM_TESTS_MODULECACHE=/m\0SWIFTPM_BUILD_DIR=/w/b\0", 52)
            << true << false << QByteArray();
        // Unlike in the argument area, an empty entry ends the parsing here: after "A=1" and two
        // NULs the directory entry is no longer looked at.
        QTest::newRow("empty entry ends the environment")
            << build << true << QByteArray("A=1\0\0SWIFTPM_BUILD_DIR=/w/b\0", 28) << true << false << QByteArray();
        // A variable set to nothing is present with an empty value, which is not the same answer
        // as an absent one.
        QTest::newRow("empty value") << build << true << QByteArray("SWIFTPM_BUILD_DIR=\0", 19) << true << true
                                     << QByteArray("");
        QTest::newRow("last entry without NUL") << QByteArrayList{"/usr/bin/swift-build"} << true
                                                << QByteArray("SWIFTPM_BUILD_DIR=/w/b") << true << true
                                                << QByteArray("/w/b");
        // The variable is set, yet the environment must not even be read, because the command is a
        // test run.
        QTest::newRow("not a build: swift test") << QByteArrayList{"swift", "test"} << true
                                                 << QByteArray("SWIFTPM_BUILD_DIR=/w/b\0", 23) << false << false
                                                 << QByteArray();
        QTest::newRow("not asked for") << build << false << QByteArray("SWIFTPM_BUILD_DIR=/w/b\0", 23) << false
                                       << false << QByteArray();
    }
    void swiftPMBuildDirectory()
    {
        QFETCH(QByteArrayList, arguments);
        QFETCH(bool, readsFlag);
        QFETCH(QByteArray, environment);
        QFETCH(bool, readsEnvironment);
        QFETCH(bool, present);
        QFETCH(QByteArray, expected);
        FakeProcessTable table;
        table.add(9, toStrings(arguments)).environment = environment.toStdString();
        const auto result = ProcessInspectionService::command(9, readsFlag, table);
        QVERIFY(result);
        QCOMPARE(result->arguments, toStrings(arguments));
        QCOMPARE(table.environmentReads[9] > 0, readsEnvironment);
        QCOMPARE(result->swiftPMBuildDirectory.has_value(), present);
        if (present)
            QCOMPARE(QByteArray::fromStdString(*result->swiftPMBuildDirectory), expected);
    }

    // Process 4 has an absolute path like process 1, so only its owner can be the reason why it
    // gives nothing. Process 2 fails for its relative path and process 3 for an unreadable one.
    void workingDirectoryNeedsAnAbsolutePath()
    {
        FakeProcessTable table;
        table.add(1, {"a"}).workingDirectory = "/w/app";
        table.add(2, {"a"}).workingDirectory = "w/app";
        table.add(3, {"a"}).workingDirectory = std::nullopt;
        table.add(4, {"a"}).workingDirectory = "/w/other";
        table.processes[4].isUsersOwn = false;
        const auto absolute = ProcessInspectionService::workingDirectory(1, table);
        // QVERIFY leaves the test on failure, so the dereference below is reached only with a
        // value.
        QVERIFY(absolute);
        QCOMPARE(absolute->path(), std::string("/w/app"));
        QVERIFY(!ProcessInspectionService::workingDirectory(2, table));
        QVERIFY(!ProcessInspectionService::workingDirectory(3, table));
        QVERIFY(!ProcessInspectionService::workingDirectory(4, table));
    }

    // The root's files come first, then children 2 and 3 are pushed while 0 and -4 are dropped.
    // Process 3 is taken first as the last one pushed, then its child 4, and only then 2, whose
    // child 1 has been visited already.
    void openFilesWalksTheTreeDepthFirstLastChildFirst()
    {
        FakeProcessTable table;
        auto &root = table.add(1, {"swift-build"});
        // Only targets that are absolute paths count as files: descriptors 0 and 6 stay, while the
        // socket, the pipe and the relative name are dropped.
        root.descriptors = {{0, "/dev/null"}, {3, "socket:[1234]"}, {4, "pipe:[99]"}, {5, "relative/file"}, {6, "/w/root.db"}};
        root.children = {2, 3, 0, -4};
        auto &first = table.add(2, {"child"});
        first.descriptors = {{3, "/w/first"}};
        first.children = {1}; // a loop back to the root is visited once
        auto &second = table.add(3, {"child"});
        second.descriptors = {{3, "/w/second"}};
        second.children = {4};
        table.add(4, {"grandchild"}).descriptors = {{7, "/w/grandchild"}};

        const std::vector<std::string> expected{"/dev/null", "/w/root.db", "/w/second", "/w/grandchild", "/w/first"};
        QCOMPARE(paths(ProcessInspectionService::openFiles(1, table)), expected);
    }

    // Two limits are tested on their own: 64 processes per walk and 512 descriptors per process.
    // With one file each, a chain of 70 processes gives 64 files; one process with 600 descriptors
    // gives 512.
    void openFilesLimits_data()
    {
        QTest::addColumn<int>("chainLength");
        QTest::addColumn<int>("descriptorsPerProcess");
        QTest::addColumn<int>("childrenOfRoot");
        QTest::addColumn<int>("expectedFiles");
        QTest::newRow("chain of 64 processes read whole") << 64 << 1 << 0 << 64;
        QTest::newRow("chain deeper than 64 stops at 64") << 70 << 1 << 0 << 64;
        QTest::newRow("512 descriptors of one process") << 1 << 512 << 0 << 512;
        QTest::newRow("descriptors beyond 512 are not read") << 1 << 600 << 0 << 512;
        // 64 children are pushed, but only 63 of them fit in the 64 visits with the root.
        QTest::newRow("wide tree: 64 visits in all") << 1 << 1 << 100 << 64;
    }
    void openFilesLimits()
    {
        QFETCH(int, chainLength);
        QFETCH(int, descriptorsPerProcess);
        QFETCH(int, childrenOfRoot);
        QFETCH(int, expectedFiles);
        FakeProcessTable table;
        for (int pid = 1; pid <= chainLength; ++pid) {
            auto &process = table.add(pid, {"p"});
            for (int fd = 0; fd < descriptorsPerProcess; ++fd)
                process.descriptors.emplace_back(fd, "/w/p" + std::to_string(pid) + "/" + std::to_string(fd));
            if (pid < chainLength)
                process.children = {pid + 1};
        }
        // Used by the wide row only: ids 1000 to 1099 become children of process 1, with one file
        // each, so that a file's path tells which child was visited.
        for (int child = 0; child < childrenOfRoot; ++child) {
            const int pid = 1000 + child;
            table.add(pid, {"c"}).descriptors = {{1, "/w/c" + std::to_string(pid)}};
            table.processes[1].children.push_back(pid);
        }
        const auto files = ProcessInspectionService::openFiles(1, table);
        QCOMPARE(int(files.size()), expectedFiles);
        if (childrenOfRoot > 0) {
            // Only the first 64 children are taken, last of them first.
            QCOMPARE(files[1].path(), std::string("/w/c1063"));
            // The visits are the root and then 1063 down to 1001, 1 + 63 = 64. Child 1000 was
            // among those taken but is not reached.
            QCOMPARE(files.back().path(), std::string("/w/c1001"));
        }
    }

    // Each question needs its own listing, the runner over all processes and the builds over the
    // user's, so asking both costs two. When a listing fails, the answer leans towards keeping
    // files: the runner counts as running, or the build outputs become "/".
    void cleanupActivityAnswersOnlyWhatWasAsked_data()
    {
        QTest::addColumn<bool>("checksNPX");
        QTest::addColumn<bool>("checksBuilds");
        QTest::addColumn<bool>("allReadable");
        QTest::addColumn<bool>("userReadable");
        QTest::addColumn<int>("expectedListings");
        QTest::addColumn<int>("npx");          // -1 absent, 0 false, 1 true
        QTest::addColumn<bool>("hasBuilds");
        QTest::newRow("nothing asked: nothing listed") << false << false << true << true << 0 << -1 << false;
        QTest::newRow("builds only") << false << true << true << true << 1 << -1 << true;
        QTest::newRow("runner only") << true << false << true << true << 1 << 1 << false;
        QTest::newRow("both") << true << true << true << true << 2 << 1 << true;
        QTest::newRow("unreadable list: runner counted as running") << true << true << false << true << 2 << 1 << true;
        QTest::newRow("unreadable user list: every output in use") << true << true << true << false << 2 << 1 << true;
    }
    void cleanupActivityAnswersOnlyWhatWasAsked()
    {
        QFETCH(bool, checksNPX);
        QFETCH(bool, checksBuilds);
        QFETCH(bool, allReadable);
        QFETCH(bool, userReadable);
        QFETCH(int, expectedListings);
        QFETCH(int, npx);
        QFETCH(bool, hasBuilds);
        FakeProcessTable table;
        // The runner belongs to another user, so only the list of all processes can show it. The
        // build belongs to the user and is the source of "/w/dd".
        table.add(5, {"node", "/usr/lib/node_modules/npm/bin/npx-cli.js", "cowsay"}).isUsersOwn = false;
        table.add(6, {"xcodebuild", "-derivedDataPath", "/w/dd"});
        if (!allReadable)
            table.allListing = std::optional<std::vector<int32_t>>();
        if (!userReadable)
            table.userListing = std::optional<std::vector<int32_t>>();
        CancellationToken token;
        const CleanupProcessActivity activity =
            ProcessInspectionService::cleanupActivity(checksNPX, checksBuilds, token, table);
        QCOMPARE(table.listings, expectedListings);
        // Presence and value are compared apart, so an absent answer is not taken for false.
        QCOMPARE(activity.npxIsRunning.has_value(), npx >= 0);
        if (npx >= 0)
            QCOMPARE(*activity.npxIsRunning, npx == 1);
        QCOMPARE(activity.buildOutputPaths.has_value(), hasBuilds);
        // The root folder contains every absolute path, so this single entry puts all outputs in
        // use.
        if (hasBuilds)
            QCOMPARE(*activity.buildOutputPaths, std::set<std::string>{userReadable ? "/w/dd" : "/"});
    }

    // With only the runner asked for, one match settles the answer: process 1 matches, so
    // processes 2 and 3 are not read.
    void cleanupActivityStopsAtTheFirstRunnerWithoutBuilds()
    {
        FakeProcessTable table;
        table.add(1, {"npx", "create-app"});
        table.add(2, {"bash"});
        table.add(3, {"npm", "exec", "foo"});
        CancellationToken token;
        const auto activity = ProcessInspectionService::cleanupActivity(true, false, token, table);
        QCOMPARE(activity.npxIsRunning, std::optional<bool>(true));
        QCOMPARE(table.totalCommandLineReads(), 1);
    }

    void cleanupActivityReadsEachCommandLineOnce()
    {
        FakeProcessTable table;
        table.add(1, {"npx", "create-app"});
        table.add(2, {"swift", "build", "--scratch-path", "/w/s"});
        // Another user's process matters only to the runner question, which process 1 has already
        // settled, so this command line is not read. Process 2 is still read for the builds.
        table.add(3, {"zsh"}).isUsersOwn = false;
        CancellationToken token;
        const auto activity = ProcessInspectionService::cleanupActivity(true, true, token, table);
        QCOMPARE(activity.npxIsRunning, std::optional<bool>(true));
        QCOMPARE(activity.buildOutputPaths, std::optional<std::set<std::string>>(std::set<std::string>{"/w/s"}));
        // Builds go on after the runner is found; the runner rule is no longer applied.
        QCOMPARE(table.commandLineReads[1], 1);
        QCOMPARE(table.commandLineReads[2], 1);
        QCOMPARE(table.commandLineReads[3], 0);
    }

    // The review sees what the scan saw: a build tool's project and what processes hold, so
    // a row shown in use stays so while its process runs.
    void cleanupActivityTellsBuildToolsAndHeldPaths()
    {
        FakeProcessTable table;
        table.add(1, {"cargo", "build"}).workingDirectory = "/w/a";
        table.add(2, {"less", "x.bin"}).descriptors = {{4, "/w/b/node_modules/x.bin"}};
        table.add(3, {"cargo", "build"}).workingDirectory = "/w/c";
        table.processes[3].isUsersOwn = false;
        CancellationToken token;
        // Paths that a process holds end in "/.", which sets them apart from build outputs. The
        // first cargo gives "/w/a" as a build's project and "/w/a/." as its working directory;
        // less gives only its open file; the cargo of another user gives nothing.
        const auto activity = ProcessInspectionService::cleanupActivity(false, true, token, table);
        QCOMPARE(activity.buildOutputPaths,
                 std::optional<std::set<std::string>>(std::set<std::string>{"/w/a", "/w/a/.", "/w/b/node_modules/x.bin/."}));
    }

    void cleanupActivitySkipsUnreadableCommandLines()
    {
        FakeProcessTable table;
        // One unreadable command line is passed over and does not count as a runner, unlike an
        // unreadable list. The build answer is then an empty set, not an absent one: the question
        // was asked and nothing was found.
        table.processes[1].commandLine = std::nullopt;
        table.add(2, {"node", "server.js"});
        CancellationToken token;
        const auto activity = ProcessInspectionService::cleanupActivity(true, true, token, table);
        QCOMPARE(activity.npxIsRunning, std::optional<bool>(false));
        QCOMPARE(activity.buildOutputPaths, std::optional<std::set<std::string>>(std::set<std::string>{}));
    }

    void cancelledSweepAnswersNothing_data()
    {
        QTest::addColumn<int>("cancelPoint");
        QTest::newRow("before start") << 0;
        QTest::newRow("while listing the user's processes") << 1;
        QTest::newRow("while reading a command line, runner already found") << 2;
    }
    void cancelledSweepAnswersNothing()
    {
        QFETCH(int, cancelPoint);
        FakeProcessTable table;
        table.add(1, {"npx", "create-app"});
        table.add(2, {"xcodebuild", "-derivedDataPath", "/w/dd"});
        CancellationToken token;
        if (cancelPoint == 0)
            token.cancel();
        // The hook cancels in the middle of the sweep, during the listing that serves the build
        // question.
        if (cancelPoint == 1)
            table.onList = [&](ProcessListKind kind) {
                if (kind == ProcessListKind::currentUser)
                    token.cancel();
            };
        // Process 1 is itself the runner, so the token is cancelled during the very read that
        // would settle the runner question. That answer must be dropped too.
        if (cancelPoint == 2)
            table.onCommandLine = [&](int32_t pid) {
                if (pid == 1)
                    token.cancel();
            };
        const auto activity = ProcessInspectionService::cleanupActivity(true, true, token, table);
        // A cancelled sweep equals a default activity. A partial answer could be mistaken for a
        // complete one that found no builds.
        QCOMPARE(activity, CleanupProcessActivity{});
        // A token cancelled beforehand must stop the sweep before its first listing.
        if (cancelPoint == 0)
            QCOMPARE(table.listings, 0);
    }
};

QTEST_GUILESS_MAIN(TestProcessInspectionService)
#include "tst_ProcessInspectionService.moc"
