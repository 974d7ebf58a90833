/*
 * Checks what the process table reads about live processes, then the build rules that rest on it.
 * Children are started with a known command line, folder, environment or open file, and the
 * answers are compared with what was set up; one test maps files into the test program itself. A
 * child's started() has to be checked before anything is read, because until exec it still shows
 * the image of the test.
 */
#include "Platform/ProcessTable.h"
#include "Services/Projects/ProcessInspectionService.h"
#include "Services/Projects/ProjectBuildProcessService.h"
#include "support/FixtureDir.h"
#include "support/RunningProgram.h"

#include <QScopeGuard>
#include <QTest>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The kernel reports paths with symbolic links resolved, so expected paths go through here first.
// A path that cannot be resolved, such as one that does not exist, comes back as given.
std::string realPath(const std::string &path)
{
    char *resolved = ::realpath(path.c_str(), nullptr);
    std::string out = resolved ? resolved : path;
    std::free(resolved);
    return out;
}

// Builds the form in which the kernel keeps a command line: a zero byte after every argument, the
// last included. For python3 and 600 that is 8 + 4 = 12 bytes.
std::string argumentArea(const std::vector<std::string> &arguments)
{
    std::string area;
    for (const std::string &argument : arguments) {
        area.append(argument);
        area.push_back('\0');
    }
    return area;
}

// A shell that waits on its standard input, started under a chosen argument 0 (so the
// build rules take it for a build tool), in a chosen folder, with a file held open.
class WaitingProcess
{
public:
    WaitingProcess(const std::vector<std::string> &arguments, const std::vector<std::string> &environment,
                   const std::string &folder, const std::string &openFile)
    {
        std::vector<char *> argv;
        for (const std::string &argument : arguments)
            argv.push_back(const_cast<char *>(argument.c_str()));
        argv.push_back(nullptr);
        std::vector<char *> envp;
        for (const std::string &entry : environment)
            envp.push_back(const_cast<char *>(entry.c_str()));
        envp.push_back(nullptr);

        // input keeps the shell blocked in its read, and started reports whether exec worked. The
        // write end of input is closed on exec so that the shell does not hold its own writer,
        // which would keep end of file from arriving.
        int input[2];
        int started[2];
        if (::pipe(input) != 0 || ::pipe2(started, O_CLOEXEC) != 0)
            qFatal("pipe failed");
        ::fcntl(input[1], F_SETFD, FD_CLOEXEC);
        const int held = ::open(openFile.c_str(), O_RDONLY); // inherited across exec on purpose
        if (held < 0)
            qFatal("cannot open %s", openFile.c_str());

        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(input[0], 0);
            if (::chdir(folder.c_str()) == 0)
                ::execve("/bin/sh", argv.data(), envp.data());
            // Saved first, because write may change errno. It holds the reason chdir or execve
            // failed, and sending it makes the parent's read return bytes instead of end of file.
            const int error = errno;
            (void)!::write(started[1], &error, sizeof error);
            ::_exit(127);
        }
        ::close(input[0]);
        ::close(started[1]);
        ::close(held);
        m_input = input[1];
        // The write end closes on exec: end of file means the new program runs.
        int error = 0;
        // The parent's own copy of the write end must already be closed, or this read would wait
        // forever after a successful exec. A result of 0 means that exec succeeded, while an errno
        // sent by the child gives its size in bytes. A failed fork skips the read.
        m_started = m_pid > 0 && ::read(started[0], &error, sizeof error) == 0;
        ::close(started[0]);
    }
    ~WaitingProcess()
    {
        ::close(m_input);
        // Without this test a failed fork would pass -1 to kill, which signals every process the
        // user may signal. waitpid then reaps the killed child, so no zombie stays behind for
        // later tests to see.
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    pid_t pid() const { return m_pid; }
    bool started() const { return m_started; }

private:
    pid_t m_pid = -1;
    int m_input = -1;
    bool m_started = false;
};

template<typename List, typename Value>
bool contains(const List &list, const Value &value)
{
    return std::find(list.begin(), list.end(), value) != list.end();
}

} // namespace

class TestProcessTable : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<FixtureDir> m_fixture;

private slots:
    // Qt Test runs this before each test function and cleanup after it, so each starts from fresh
    // files. Children held in local variables are already gone when the folder is removed.
    void init()
    {
        m_fixture = std::make_unique<FixtureDir>();
        QVERIFY(isNeutralFixturePath(m_fixture->path()));
        m_fixture->writeFile("pkg/Package.swift", "");
        m_fixture->makeDir("pkg/Sources");
        m_fixture->writeFile("w/ci/b/build.db", "");
        m_fixture->writeFile("w/ci/b/workspace-state.json", "{}");
    }
    void cleanup() { m_fixture.reset(); }

    void readsItsOwnChild()
    {
        // The program is /bin/sh, which runs "read line" as its script. The words after the script
        // become its $0 and $1, so the shell makes no use of them while the command line still
        // looks like a build with a scratch path.
        const std::vector<std::string> arguments{"swift-build", "-c", "read line", "--scratch-path", "ci/b"};
        const std::string folder = (*m_fixture) / "pkg/Sources";
        const std::string database = (*m_fixture) / "w/ci/b/build.db";
        WaitingProcess child(arguments, {"SWIFTPM_BUILD_DIR=custom", "PATH=/usr/bin:/bin"}, folder, database);
        QVERIFY(child.started());
        const ProcessTable &table = ProcessTable::system();

        const auto all = table.processIDs(ProcessListKind::allProcesses);
        const auto mine = table.processIDs(ProcessListKind::currentUser);
        QVERIFY(all && mine);
        QVERIFY(contains(*all, child.pid()));
        QVERIFY(contains(*mine, child.pid()));
        QVERIFY(contains(*mine, ::getpid()));

        QCOMPARE(table.commandLine(child.pid()), std::optional<std::string>(argumentArea(arguments)));
        const auto environment = table.environment(child.pid());
        QVERIFY(environment);
        // The length is given because a C string would stop at the zero byte. 24 characters and
        // the terminator make 25, so a longer value that starts with custom does not match.
        QVERIFY(environment->find(std::string("SWIFTPM_BUILD_DIR=custom\0", 25)) != std::string::npos);
        QCOMPARE(table.workingDirectory(child.pid()), std::optional<std::string>(realPath(folder)));
        QVERIFY(contains(table.childProcessIDs(::getpid()), child.pid()));

        std::vector<std::string> targets;
        for (int fd : table.descriptors(child.pid())) {
            if (const auto target = table.descriptorTarget(child.pid(), fd))
                targets.push_back(*target);
        }
        QVERIFY(contains(targets, realPath(database)));
        QCOMPARE(table.descriptorTargets(child.pid()), targets);
        QVERIFY(table.descriptorTargets(-1).empty());

        const auto command = ProcessInspectionService::command(child.pid(), true);
        QVERIFY(command);
        QCOMPARE(command->arguments, arguments);
        QCOMPARE(command->swiftPMBuildDirectory, std::optional<std::string>("custom"));
    }

    // The kernel's names of a program, whatever its command line claims, and still after its
    // file was replaced (as an upgrade does to a running browser).
    void executableAndKernelNameAreTheKernels()
    {
        const std::string executable = (*m_fixture) / "bin/firefox-esr";
        RunningProgram program(executable, "python3");
        QVERIFY(program.started());
        const ProcessTable &table = ProcessTable::system();
        QCOMPARE(table.executablePath(program.pid()), std::optional<std::string>(realPath(executable)));
        QCOMPARE(table.commandName(program.pid()), std::optional<std::string>("firefox-esr"));
        QCOMPARE(table.commandLine(program.pid()), std::optional<std::string>(argumentArea({"python3", "600"})));
        // Resolved before the unlink, since realPath cannot resolve a removed file. Linux adds
        // (deleted) to the link of such a program, and the path expected below is without it.
        const std::string resolved = realPath(executable);
        QVERIFY(::unlink(executable.c_str()) == 0);
        QCOMPARE(table.executablePath(program.pid()), std::optional<std::string>(resolved));
        QVERIFY(!table.executablePath(-1));
        QVERIFY(!table.commandName(0));
    }

    void anotherUsersProcessAnswersNothingPrivate()
    {
        if (::getuid() == 0)
            QSKIP("needs a process of another user; root owns them all here");
        const ProcessTable &table = ProcessTable::system();
        // Process 1 normally belongs to root. Its command line is open to other users, but its
        // environment, working folder and descriptors are not, and those have to come back absent
        // or empty.
        QVERIFY(table.commandLine(1));
        QVERIFY(!table.environment(1));
        QVERIFY(!table.workingDirectory(1));
        QVERIFY(table.descriptors(1).empty());
    }

    // The whole road on the machine's own table: running builds are found, scan time and
    // review time alike, and their outputs are guarded.
    void runningBuildsOnThisMachine()
    {
        const std::string sources = (*m_fixture) / "pkg/Sources";
        const std::string database = (*m_fixture) / "w/ci/b/build.db";
        // The relative custom is taken from the child's working folder, so the expected output is
        // pkg/Sources/custom, a folder that nothing here creates.
        WaitingProcess fromEnvironment({"swift-build", "-c", "read line"}, {"SWIFTPM_BUILD_DIR=custom"}, sources,
                                       (*m_fixture) / "pkg/Package.swift");
        // The scratch path is expected at w/ci/b, under the working folder; the package path x
        // does not move it to w/x/ci/b.
        WaitingProcess fromDatabase({"swift-build", "-c", "read line", "--scratch-path", "ci/b", "--package-path", "x"},
                                    {}, (*m_fixture) / "w", database);
        QVERIFY(fromEnvironment.started() && fromDatabase.started());

        const std::string custom = realPath(sources) + "/custom";
        const std::string scratch = realPath((*m_fixture) / "w/ci/b");
        // Looks at the whole machine, so other builds may be listed too, and the checks ask only
        // whether the two paths are contained.
        const ProjectBuildActivity activity = ProjectBuildProcessService::activeOutputs();
        QVERIFY(activity.outputPaths.contains(custom));
        QVERIFY(activity.outputPaths.contains(scratch));

        CancellationToken token;
        const CleanupProcessActivity review = ProcessInspectionService::cleanupActivity(false, true, token);
        QVERIFY(review.buildOutputPaths);
        QVERIFY(review.buildOutputPaths->contains(custom));
        QVERIFY(review.buildOutputPaths->contains(scratch));

        QVERIFY(activity.protectsBeforeRemoval(FileURL::fromPath((*m_fixture) / "w/ci/b"), true));
        QVERIFY(activity.protectsBeforeRemoval(FileURL::fromPath((*m_fixture) / "w"), true));
        QVERIFY(activity.protectsBeforeRemoval(FileURL::fromPath(database), false));
        // A file a process has open is kept too; the folder a process works in, not what
        // lies beside its working folder.
        QVERIFY(activity.protectsBeforeRemoval(FileURL::fromPath((*m_fixture) / "pkg/Package.swift"), false));
        QVERIFY(activity.protectsBeforeRemoval(FileURL::fromPath((*m_fixture) / "pkg"), true));
        // Lies beside the working folder Sources. No child has it open and it is in neither build
        // output, so it may be removed even though its parent folder pkg may not.
        m_fixture->writeFile("pkg/README", "");
        QVERIFY(!activity.protectsBeforeRemoval(FileURL::fromPath((*m_fixture) / "pkg/README"), false));
    }

    // The files a process maps, each once, by the kernel's name; a newline in a name reads
    // back whole.
    void mappedFilesOfAProcess()
    {
        const ProcessTable &table = ProcessTable::system();
        std::vector<std::string> mapped;
        std::vector<void *> maps;
        const auto mapFile = [&](const std::string &path) {
            m_fixture->writeFile(path.substr(m_fixture->path().size() + 1), std::string(8192, 'x'));
            const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            QVERIFY(fd >= 0);
            // The mapping outlives the descriptor closed next, so the file can be found only
            // through the memory map and not as an open file.
            void *address = ::mmap(nullptr, 8192, PROT_READ, MAP_PRIVATE, fd, 0);
            ::close(fd);
            QVERIFY(address != MAP_FAILED);
            maps.push_back(address);
        };
        const std::string plain = (*m_fixture) / "maps/addon.node";
        // The kernel writes a newline in its map listing as an octal escape and puts (deleted) at
        // the end of a removed file's name. Here (deleted) is part of the name itself and has to
        // survive.
        const std::string newline = (*m_fixture) / "maps/two\nlines (deleted).node";
        m_fixture->makeDir("maps");
        mapFile(plain);
        mapFile(newline);
        const auto unmap = qScopeGuard([&] {
            for (void *address : maps)
                ::munmap(address, 8192);
        });
        mapped = table.mappedFiles(::getpid());
        QVERIFY(contains(mapped, realPath(plain)));
        QVERIFY(contains(mapped, realPath(newline)));
        QCOMPARE(std::count(mapped.begin(), mapped.end(), realPath(plain)), 1);
        const auto executable = table.executablePath(::getpid());
        QVERIFY(executable && contains(mapped, *executable));
        QVERIFY(table.mappedFiles(-1).empty());
    }
};

QTEST_GUILESS_MAIN(TestProcessTable)
#include "tst_ProcessTable.moc"
