#pragma once

#include <QString>
#include <QTest>

#include <string>
#include <vector>

#include <sys/types.h>

// A FUSE mount whose server stops answering, as sshfs does when its connection dies: a call
// on it waits in the kernel, even through SIGKILL, until the connection is aborted. The
// server (tests/support/fuse/hung_fuse_server) is a child process; the object's end (or
// release()) aborts the connection through fusectl, detaches the mount and kills the server,
// which frees every thread stuck on it. The server also ends by itself after
// `secondsToLive`, so a crashed test leaves nothing stuck for ever.
//
// The mount is made in a mount namespace of this process's own, so that no other process on
// the machine meets it. A process enters it with isolateProcess(), which must run before any
// thread starts (QtTest starts a watchdog thread before initTestCase: use
// HUNG_MOUNT_ISOLATION at file scope); later threads, and programs this process starts, share it.
// Declare it after the FixtureDir that holds its mount point, so that it is gone first.
class HungMount
{
public:
    enum class Answers {
        None,            // nothing after INIT: stat, open and listing all wait
        AllButListings,  // stat answers (an empty folder); opening it as a folder waits
    };

    // Empty when the process has its own mount namespace now, else why not (no mount rights).
    static QString isolateProcess();

    HungMount(const std::string &mountPoint, Answers answers, int secondsToLive = 120);
    // A mount that answers, slowly: `folder` as it is, each answer after `delayMs`; with
    // `stallAfter` above 0, only that many requests are answered, none after.
    HungMount(const std::string &mountPoint, const std::string &folder, int delayMs, int secondsToLive = 120, int stallAfter = 0);
    ~HungMount();
    HungMount(const HungMount &) = delete;
    HungMount &operator=(const HungMount &) = delete;

    // Empty when mounted, else why not (no /dev/fuse, no mount rights).
    const QString &refused() const { return m_refused; }
    const std::string &mountPoint() const { return m_mountPoint; }
    // Aborts the connection, detaches the mount, ends the server. Safe to call again.
    void release();
    // The requests a slow mount was sent so far, INIT aside (-1 for the other kinds).
    long requests() const;

private:
    void start(const std::string &mountPoint, std::vector<std::string> arguments);

    std::string m_mountPoint; // with no links in it: resolving it later would call into the mount
    QString m_refused;
    std::string m_countFile; // where a slow server counts its requests
    pid_t m_server = -1;
};

// At file scope of a test that makes hung mounts: isolates the process before main() runs.
#define HUNG_MOUNT_ISOLATION static const QString s_hungMountIsolation = HungMount::isolateProcess()

#define HUNG_MOUNT_OR_SKIP(mount)                                                                                      \
    do {                                                                                                               \
        if (!(mount).refused().isEmpty())                                                                              \
            QSKIP(qPrintable(QStringLiteral("a FUSE mount cannot be made here: ") + (mount).refused()));               \
    } while (false)
