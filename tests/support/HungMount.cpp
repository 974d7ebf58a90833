/*
 * Mounts a FUSE file system served by a child process whose arguments choose how it answers, and
 * takes it down again. Both constructors go through start(), which needs isolateProcess() to
 * succeed, then spawns the server and waits for its report on a pipe. A failure there is kept in
 * m_refused instead of ending the test. release() cuts the connection and reaps the server, either
 * after a failed start or from the destructor.
 */
#include "HungMount.h"

#include "Platform/BoundedFileReader.h"
#include "Platform/MountedVolumes.h"

#include <QFile>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

const char *const connections = "/sys/fs/fuse/connections";

// An unreadable table gives an empty list; release() then skips the abort and the unmount and goes
// straight to killing the server.
std::vector<MountedVolume> mountTable()
{
    const auto table = BoundedFileReader::readRegularFile("/proc/self/mountinfo", 16 * 1024 * 1024);
    return table ? MountedVolumes::parseMountInfo(*table) : std::vector<MountedVolume>{};
}

int threadCount()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        // The label is 8 characters long, so "Threads:\t1" yields 1. The -1 for an unreadable
        // status also differs from 1, so isolateProcess() stops the process then too.
        if (line.startsWith("Threads:"))
            return line.mid(8).trimmed().toInt();
    }
    return -1;
}

bool s_isolated = false;
bool s_tried = false;
// Why the namespace could not be had, once tried; made on first use, since the first call
// comes from another file's static initialiser.
QString &refusal()
{
    static QString text;
    return text;
}

} // namespace

QString HungMount::isolateProcess()
{
    if (s_isolated)
        return {};
    // The first outcome, good or bad, is kept for the whole process, so later mounts get the same
    // answer without another unshare().
    if (s_tried)
        return refusal();
    s_tried = true;
    // unshare() moves only the calling thread: a thread already running would go on seeing
    // the machine's mounts, and a walk on it would never meet ours.
    if (const int threads = threadCount(); threads != 1)
        qFatal("HungMount::isolateProcess() must run before any thread starts (%d threads): "
               "call it from a static initialiser of the test",
            threads);
    if (::unshare(CLONE_NEWNS) != 0)
        return refusal() = QStringLiteral("unshare: ") + QString::fromUtf8(std::strerror(errno));
    // The new namespace starts with copies of the old mounts, and shared ones would still pass new
    // mounts back to the machine. Making the whole tree private stops that.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return refusal() = QStringLiteral("private mounts: ") + QString::fromUtf8(std::strerror(errno));
    s_isolated = true;
    return {};
}

HungMount::HungMount(const std::string &mountPoint, Answers answers, int secondsToLive)
{
    // The "3" must stay equal to the descriptor number that start() duplicates the pipe onto.
    start(mountPoint, {answers == Answers::None ? "silent" : "listings", std::to_string(secondsToLive), "3"});
}

HungMount::HungMount(const std::string &mountPoint, const std::string &folder, int delayMs, int secondsToLive, int stallAfter)
    : m_countFile(folder + ".requests")
{
    // The count file lies beside the served folder, not in it: "/x/src" gives "/x/src.requests".
    start(mountPoint, {"slow", std::to_string(secondsToLive), "3", folder, std::to_string(delayMs), std::to_string(stallAfter), m_countFile});
}

long HungMount::requests() const
{
    // -1 means this mount keeps no count; 0 can also mean that the file is not there yet.
    if (m_countFile.empty())
        return -1;
    QFile file(QString::fromStdString(m_countFile));
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toLong() : 0;
}

void HungMount::start(const std::string &mountPoint, std::vector<std::string> arguments)
{
    if (const QString refused = isolateProcess(); !refused.isEmpty()) {
        m_refused = refused;
        return;
    }
    char real[PATH_MAX];
    // Links are resolved because release() compares this path with the mount table, which lists
    // resolved paths.
    if (::realpath(mountPoint.c_str(), real) == nullptr) {
        m_refused = QStringLiteral("no folder at ") + QString::fromStdString(mountPoint);
        return;
    }
    m_mountPoint = real;

    int ready[2];
    // Close-on-exec keeps both ends out of the server, apart from the copy made as descriptor 3. A
    // stray write end would hold back the end of file that the read loop relies on.
    if (::pipe2(ready, O_CLOEXEC) != 0) {
        m_refused = QStringLiteral("pipe failed");
        return;
    }
    const std::string server = PURLEX_HUNG_FUSE_SERVER;
    arguments.insert(arguments.begin(), {server, m_mountPoint});
    std::vector<char *> argv;
    // These pointers lead into the strings of `arguments`, which must not change until the server
    // is spawned.
    for (std::string &argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, ready[1], 3); // dup2 clears close-on-exec
    // posix_spawn() returns its error number instead of setting errno, so the message below is
    // made from `spawned`.
    const int spawned = ::posix_spawn(&m_server, server.c_str(), &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(ready[1]);
    if (spawned != 0) {
        ::close(ready[0]);
        m_server = -1;
        m_refused = QStringLiteral("cannot start the server: ") + QString::fromUtf8(std::strerror(spawned));
        return;
    }
    QByteArray answer;
    pollfd poll{ready[0], POLLIN, 0};
    char chunk[256];
    // The wait of ten seconds starts anew for each read. A lone "r" means the mount is ready;
    // other text is collected as the reason for refusal. If the server exits early, read() returns
    // 0 and ends the loop at once, as this process has closed its own write end.
    while (::poll(&poll, 1, 10000) > 0) {
        const ssize_t got = ::read(ready[0], chunk, sizeof chunk);
        if (got <= 0)
            break;
        answer.append(chunk, got);
        if (answer == "r")
            break;
    }
    ::close(ready[0]);
    if (answer != "r") {
        m_refused = answer.isEmpty() ? QStringLiteral("the server did not start") : QString::fromUtf8(answer);
        release();
    }
}

HungMount::~HungMount()
{
    release();
}

void HungMount::release()
{
    // Makes a second call, or one after a failed spawn, do nothing. It also keeps kill() from
    // getting 0 or -1, which would signal a whole group or every process it may reach.
    if (m_server <= 0)
        return;
    for (const MountedVolume &mount : mountTable()) {
        // Both path and type must match, so a mount of another kind at the same place is left
        // alone.
        if (mount.mountPoint != m_mountPoint || mount.fileSystemType.rfind("fuse", 0) != 0)
            continue;
        bool controlMounted = false;
        for (const MountedVolume &other : mountTable())
            controlMounted = controlMounted || other.fileSystemType == "fusectl";
        // The abort files exist only where the FUSE control file system is mounted, so it is added
        // if the table lists none.
        if (!controlMounted)
            ::mount("fusectl", connections, "fusectl", 0, nullptr);
        // Connections are named by device number: 0:52 leads to
        // "/sys/fs/fuse/connections/52/abort". Writing there makes waiting requests fail, which
        // frees threads stuck in the mount before it is detached.
        const std::string abort = std::string(connections) + "/" + std::to_string(makedev(mount.major, mount.minor)) + "/abort";
        if (const int fd = ::open(abort.c_str(), O_WRONLY | O_CLOEXEC); fd >= 0) {
            (void)!::write(fd, "1", 1);
            ::close(fd);
        }
        ::umount2(m_mountPoint.c_str(), MNT_DETACH);
    }
    // Closing /dev/fuse aborts the connection too, should fusectl have been missing.
    ::kill(m_server, SIGKILL);
    ::waitpid(m_server, nullptr, 0);
    // Once reaped, the pid may be given to another process, so it is forgotten here.
    m_server = -1;
}
