#include "Platform/IsolatedProbe.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

constexpr auto kPollStep = std::chrono::milliseconds(30);
// How long a child that closed its output is given to be reaped before it is left.
constexpr auto kReapGrace = std::chrono::milliseconds(200);

std::mutex &leftLock()
{
    static std::mutex *const lock = new std::mutex;
    return *lock;
}

std::vector<pid_t> &leftPids()
{
    static std::vector<pid_t> *const pids = new std::vector<pid_t>;
    return *pids;
}

bool reaped(pid_t pid)
{
    int status = 0;
    const pid_t result = ::waitpid(pid, &status, WNOHANG);
    return result == pid || (result < 0 && errno == ECHILD);
}

void leave(pid_t pid)
{
    if (reaped(pid))
        return;
    std::lock_guard lock(leftLock());
    leftPids().push_back(pid);
}

void killAndLeave(pid_t pid)
{
    ::kill(pid, SIGKILL);
    leave(pid);
}

bool isExecutable(const std::string &path)
{
    return !path.empty() && ::access(path.c_str(), X_OK) == 0;
}

std::string ownFolder()
{
    char buffer[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0)
        return {};
    std::string path(buffer, std::size_t(length));
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

} // namespace

std::string IsolatedProbe::helperPath()
{
    static const std::string path = [] {
        const std::string folder = ownFolder();
        std::vector<std::string> candidates;
        if (!folder.empty()) {
            candidates.push_back(folder + "/../libexec/purlex/purlex-probe");
            candidates.push_back(folder + "/purlex-probe");
        }
#ifdef PURLEX_PROBE_BUILD_PATH
        candidates.emplace_back(PURLEX_PROBE_BUILD_PATH);
#endif
#ifdef PURLEX_PROBE_INSTALLED_PATH
        candidates.emplace_back(PURLEX_PROBE_INSTALLED_PATH);
#endif
        for (const std::string &candidate : candidates) {
            if (isExecutable(candidate))
                return candidate;
        }
        return std::string();
    }();
    return path;
}

void IsolatedProbe::reapLeftChildren()
{
    std::lock_guard lock(leftLock());
    std::vector<pid_t> &pids = leftPids();
    pids.erase(std::remove_if(pids.begin(), pids.end(), reaped), pids.end());
}

std::size_t IsolatedProbe::leftChildren()
{
    reapLeftChildren();
    std::lock_guard lock(leftLock());
    return leftPids().size();
}

IsolatedProbe::Ending IsolatedProbe::run(const std::vector<std::string> &arguments, const Limits &limits,
                                         const std::function<bool()> &isCancelled,
                                         const std::function<void(std::string_view line)> &onLine)
{
    const std::string helper = helperPath();
    if (helper.empty())
        return Ending::failed;
    return runProgram(helper, arguments, limits, isCancelled, onLine);
}

IsolatedProbe::Ending IsolatedProbe::runProgram(const std::string &helper, const std::vector<std::string> &arguments,
                                                const Limits &limits, const std::function<bool()> &isCancelled,
                                                const std::function<void(std::string_view line)> &onLine)
{
    reapLeftChildren();
    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0)
        return Ending::failed;

    // Only /dev/null and the pipe's writing end reach the child; everything else of ours is
    // closed in it before it runs, whatever flags it was opened with.
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
    ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attributes;
    ::posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    ::posix_spawnattr_setsigmask(&attributes, &none);
    ::posix_spawnattr_setsigdefault(&attributes, &all);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> words{helper};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char *> argv;
    for (std::string &word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawnError = ::posix_spawn(&pid, helper.c_str(), &actions, &attributes, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
    ::close(pipeEnds[1]);
    if (spawnError != 0) {
        ::close(pipeEnds[0]);
        return Ending::failed;
    }
    const int fd = pipeEnds[0];

    using Clock = std::chrono::steady_clock;
    const auto started = Clock::now();
    auto idleDeadline = started + limits.idle;
    const auto longestDeadline = started + limits.longest;
    std::string pending;
    std::size_t total = 0;
    Ending ending = Ending::finished;
    char buffer[16384];
    while (true) {
        if (isCancelled && isCancelled()) {
            ending = Ending::cancelled;
            break;
        }
        const auto now = Clock::now();
        if (now >= idleDeadline || now >= longestDeadline) {
            ending = Ending::timedOut;
            break;
        }
        const auto wait = std::min({kPollStep, std::chrono::duration_cast<std::chrono::milliseconds>(idleDeadline - now),
                                    std::chrono::duration_cast<std::chrono::milliseconds>(longestDeadline - now)});
        pollfd entry{fd, POLLIN, 0};
        const int ready = ::poll(&entry, 1, int(std::max<int64_t>(1, wait.count())));
        if (ready < 0 && errno != EINTR) {
            ending = Ending::failed;
            break;
        }
        if (ready <= 0)
            continue;
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            ending = Ending::failed;
            break;
        }
        if (count == 0)
            break;
        total += std::size_t(count);
        if (total > limits.maximumBytes) {
            ending = Ending::failed;
            break;
        }
        pending.append(buffer, std::size_t(count));
        std::size_t start = 0;
        bool wroteLine = false;
        for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
            wroteLine = true;
            if (onLine)
                onLine(std::string_view(pending).substr(start, end - start));
        }
        pending.erase(0, start);
        if (wroteLine)
            idleDeadline = Clock::now() + limits.idle;
    }
    ::close(fd);
    if (ending != Ending::finished) {
        killAndLeave(pid);
        return ending;
    }
    // Its output is complete; its end may still be held up by the kernel, and is not waited for.
    const auto graceEnd = Clock::now() + kReapGrace;
    while (!reaped(pid)) {
        if (Clock::now() >= graceEnd) {
            killAndLeave(pid);
            break;
        }
        ::usleep(2000);
    }
    return Ending::finished;
}

std::string IsolatedProbe::toHex(std::string_view bytes)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        hex.push_back(kDigits[(unsigned char)c >> 4]);
        hex.push_back(kDigits[(unsigned char)c & 0xF]);
    }
    return hex;
}

bool IsolatedProbe::fromHex(std::string_view hex, std::string &bytes)
{
    bytes.clear();
    if (hex.size() % 2 != 0)
        return false;
    const auto value = [](char c) {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return -1;
    };
    bytes.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int high = value(hex[i]);
        const int low = value(hex[i + 1]);
        if (high < 0 || low < 0) {
            bytes.clear();
            return false;
        }
        bytes.push_back(char((high << 4) | low));
    }
    return true;
}
