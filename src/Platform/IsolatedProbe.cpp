#include "Platform/IsolatedProbe.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <set>
#include <spawn.h>
#include <system_error>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace {

constexpr auto kPollStep = std::chrono::milliseconds(30);
// How long a child that closed its output is given to be reaped before it is left.
constexpr auto kReapGrace = std::chrono::milliseconds(200);
// How long a killed child is given to end before it is left.
constexpr auto kKillGrace = std::chrono::milliseconds(20);

// How often a killed child still held by the kernel is looked at, to reap it once it ends.
constexpr auto kReapStep = std::chrono::milliseconds(50);

// Killed children not yet reaped, each with its place, and the places a child runs on now.
struct Children
{
    std::mutex lock;
    std::condition_variable placeFreed;
    std::condition_variable childLeft;
    std::vector<std::pair<pid_t, std::string>> left;
    std::set<std::string> running;
    bool reaping = false;
};

Children &children()
{
    // Never destroyed: a helper thread may still end one after the program's statics are gone.
    static Children *const all = new Children;
    return *all;
}

bool reaped(pid_t pid)
{
    int status = 0;
    const pid_t result = ::waitpid(pid, &status, WNOHANG);
    return result == pid || (result < 0 && errno == ECHILD);
}

void reapLocked(Children &all)
{
    all.left.erase(std::remove_if(all.left.begin(), all.left.end(), [](const auto &child) { return reaped(child.first); }),
                   all.left.end());
}

bool heldLocked(const Children &all, const std::string &place)
{
    return std::any_of(all.left.begin(), all.left.end(), [&](const auto &child) { return child.second == place; });
}

// Reaps the killed children as the kernel lets them end, so that none stays a zombie until
// the next helper is asked for: a thread of its own, started with the first child left, idle
// while none is left. Never waited for.
void reapLeftChildrenAsTheyEnd()
{
    Children &all = children();
    std::unique_lock lock(all.lock);
    while (true) {
        reapLocked(all);
        if (all.left.empty())
            all.childLeft.wait(lock, [&all] { return !all.left.empty(); });
        else
            all.childLeft.wait_for(lock, kReapStep);
    }
}

void killAndLeave(pid_t pid, const std::string &place)
{
    ::kill(pid, SIGKILL);
    // A child that was not held in the kernel ends at once: reaped here, it leaves its place free.
    const auto giveUp = std::chrono::steady_clock::now() + kKillGrace;
    while (!reaped(pid)) {
        if (std::chrono::steady_clock::now() >= giveUp)
            break;
        ::usleep(1000);
    }
    if (reaped(pid))
        return;
    Children &all = children();
    std::lock_guard lock(all.lock);
    all.left.emplace_back(pid, place);
    if (!all.reaping) {
        try {
            std::thread(reapLeftChildrenAsTheyEnd).detach();
            all.reaping = true;
        } catch (const std::system_error &) {
            // No thread to be had now: the next helper asked for reaps it.
        }
    }
    all.childLeft.notify_all();
}

// Holds the task's place from its start to its end; false (and nothing held) when the place
// is held by a child killed earlier, or a cancel came while another child ran there.
class PlaceTurn
{
public:
    PlaceTurn(const std::string &place, const std::function<bool()> &isCancelled, IsolatedProbe::Ending &refusal) : m_place(place)
    {
        Children &all = children();
        std::unique_lock lock(all.lock);
        while (true) {
            reapLocked(all);
            if (!m_place.empty() && heldLocked(all, m_place)) {
                refusal = IsolatedProbe::Ending::busy;
                return;
            }
            if (m_place.empty() || all.running.insert(m_place).second)
                break;
            if (isCancelled && isCancelled()) {
                refusal = IsolatedProbe::Ending::cancelled;
                return;
            }
            all.placeFreed.wait_for(lock, kPollStep);
        }
        m_held = true;
    }
    ~PlaceTurn()
    {
        if (!m_held || m_place.empty())
            return;
        Children &all = children();
        {
            std::lock_guard lock(all.lock);
            all.running.erase(m_place);
        }
        all.placeFreed.notify_all();
    }
    PlaceTurn(const PlaceTurn &) = delete;
    PlaceTurn &operator=(const PlaceTurn &) = delete;

    bool isHeld() const { return m_held; }

private:
    const std::string m_place;
    bool m_held = false;
};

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
    Children &all = children();
    std::lock_guard lock(all.lock);
    reapLocked(all);
}

std::size_t IsolatedProbe::leftChildren()
{
    Children &all = children();
    std::lock_guard lock(all.lock);
    reapLocked(all);
    return all.left.size();
}

bool IsolatedProbe::isPlaceHeld(const std::string &place)
{
    Children &all = children();
    std::lock_guard lock(all.lock);
    reapLocked(all);
    return heldLocked(all, place);
}

IsolatedProbe::Ending IsolatedProbe::run(const Task &task, const Limits &limits, const std::function<bool()> &isCancelled,
                                         const std::function<void(std::string_view line)> &onLine)
{
    const std::string helper = helperPath();
    if (helper.empty())
        return Ending::failed;
    return runProgram(helper, task, limits, isCancelled, onLine);
}

IsolatedProbe::Ending IsolatedProbe::runProgram(const std::string &helper, const Task &task, const Limits &limits,
                                                const std::function<bool()> &isCancelled,
                                                const std::function<void(std::string_view line)> &onLine)
{
    Ending refusal = Ending::failed;
    const PlaceTurn turn(task.place, isCancelled, refusal);
    if (!turn.isHeld())
        return refusal;
    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0)
        return Ending::failed;
    // The input goes through a socket rather than a pipe: a child that ends without reading it
    // then gives an error here, never a SIGPIPE.
    int inputEnds[2] = {-1, -1};
    if (!task.input.empty() && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, inputEnds) != 0) {
        ::close(pipeEnds[0]);
        ::close(pipeEnds[1]);
        return Ending::failed;
    }

    // Only the input (or /dev/null), the pipe's writing end and /dev/null reach the child;
    // everything else of ours is closed in it before it runs, whatever flags it was opened with.
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    if (inputEnds[1] >= 0)
        ::posix_spawn_file_actions_adddup2(&actions, inputEnds[1], 0);
    else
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
    words.insert(words.end(), task.arguments.begin(), task.arguments.end());
    std::vector<char *> argv;
    for (std::string &word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawnError = ::posix_spawn(&pid, helper.c_str(), &actions, &attributes, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
    ::close(pipeEnds[1]);
    if (inputEnds[1] >= 0)
        ::close(inputEnds[1]);
    if (spawnError != 0) {
        ::close(pipeEnds[0]);
        if (inputEnds[0] >= 0)
            ::close(inputEnds[0]);
        return Ending::failed;
    }
    const int fd = pipeEnds[0];
    int inputFd = inputEnds[0];
    std::size_t inputSent = 0;
    if (inputFd >= 0) {
        ::fcntl(inputFd, F_SETFL, ::fcntl(inputFd, F_GETFL) | O_NONBLOCK);
        // The child reads to the end of its input: the socket's other direction is not used.
        ::shutdown(inputFd, SHUT_RD);
    }
    const auto closeInput = [&inputFd] {
        if (inputFd >= 0)
            ::close(inputFd);
        inputFd = -1;
    };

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
        pollfd entries[2] = {{fd, POLLIN, 0}, {inputFd, POLLOUT, 0}};
        const int ready = ::poll(entries, inputFd >= 0 ? 2 : 1, int(std::max<int64_t>(1, wait.count())));
        if (ready < 0 && errno != EINTR) {
            ending = Ending::failed;
            break;
        }
        if (ready <= 0)
            continue;
        if (inputFd >= 0 && entries[1].revents != 0) {
            const ssize_t sent = ::send(inputFd, task.input.data() + inputSent, task.input.size() - inputSent, MSG_NOSIGNAL);
            if (sent > 0) {
                // Taking its input is a sign of life too.
                inputSent += std::size_t(sent);
                idleDeadline = Clock::now() + limits.idle;
            }
            // A child that stops reading its input has all it will take.
            if (inputSent == task.input.size() || (sent < 0 && errno != EAGAIN && errno != EINTR))
                closeInput();
        }
        if (entries[0].revents == 0)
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
    closeInput();
    if (ending != Ending::finished) {
        killAndLeave(pid, task.place);
        return ending;
    }
    // Its output is complete; its end may still be held up by the kernel, and is not waited for.
    const auto graceEnd = Clock::now() + kReapGrace;
    while (!reaped(pid)) {
        if (Clock::now() >= graceEnd) {
            killAndLeave(pid, task.place);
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
