#pragma once

#include <QTest>

#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

// A copy of sleep(1) under a chosen file name, running until the object goes, started with a
// chosen argument 0: the kernel then names the program by the file, the command line by
// whatever the test says.
class RunningProgram
{
public:
    RunningProgram(const std::string &executable, const std::string &argumentZero)
    {
        std::filesystem::create_directories(std::filesystem::path(executable).parent_path());
        std::filesystem::copy_file("/bin/sleep", executable, std::filesystem::copy_options::overwrite_existing);
        std::filesystem::permissions(executable, std::filesystem::perms::owner_all);
        int started[2];
        if (::pipe2(started, O_CLOEXEC) != 0)
            qFatal("pipe failed");
        m_pid = ::fork();
        if (m_pid == 0) {
            const std::vector<const char *> argv{argumentZero.c_str(), "600", nullptr};
            ::execv(executable.c_str(), const_cast<char *const *>(argv.data()));
            (void)!::write(started[1], "x", 1);
            ::_exit(127);
        }
        ::close(started[1]);
        // The write end closes on exec: end of file means the copy runs.
        char byte = 0;
        m_started = m_pid > 0 && ::read(started[0], &byte, 1) == 0;
        ::close(started[0]);
    }
    ~RunningProgram()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    RunningProgram(const RunningProgram &) = delete;
    RunningProgram &operator=(const RunningProgram &) = delete;

    pid_t pid() const { return m_pid; }
    bool started() const { return m_started; }

private:
    pid_t m_pid = -1;
    bool m_started = false;
};
