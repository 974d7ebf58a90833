/*
 * Asks Linux for free space, boot time, processor load and swap, through system calls and the text
 * files in /proc. Where a /proc line needs real parsing, one function reads it and a second works
 * on the text alone, so the parsing can be used without the file. Failures mostly give an absent
 * value, while the counts about this process fall back to a number. The load question combines the
 * system's task count with this process's own and shares its last answer between threads.
 */
#include "Platform/SystemProbes.h"

#include "Platform/FileStat.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <dirent.h>
#include <fstream>
#include <unistd.h>
#include <limits>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/sysinfo.h>
#include <time.h>

namespace {

constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();

// Multiplies in 128 bits, which hold any product of two 64-bit numbers, and clamps to the largest
// int64_t instead of wrapping to a small or negative size.
int64_t product(uint64_t a, uint64_t b)
{
    unsigned __int128 value = static_cast<unsigned __int128>(a) * b;
    return value > static_cast<unsigned __int128>(kInt64Max) ? kInt64Max : static_cast<int64_t>(value);
}

} // namespace

namespace SystemProbes {

std::optional<VolumeCapacities> volumeCapacities(const std::string &path)
{
    struct statvfs info {};
    if (::statvfs(path.c_str(), &info) != 0)
        return std::nullopt;
    // statvfs counts blocks in f_frsize units; f_bsize stands in only when that is zero.
    const uint64_t unit = info.f_frsize ? info.f_frsize : info.f_bsize;
    VolumeCapacities capacities;
    capacities.available = product(info.f_bavail, unit);
    return capacities;
}

std::optional<KernelBootTime> kernelBootTime(const std::string &procStatPath)
{
    std::ifstream in(procStatPath);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("btime ", 0) != 0)
            continue;
        const char *begin = line.data() + 6;
        const char *end = line.data() + line.size();
        int64_t seconds = 0;
        const auto [rest, error] = std::from_chars(begin, end, seconds);
        // The number must fill the rest of the line: "btime 1700000000" is accepted, while
        // trailing text, zero or a negative value makes the answer absent.
        if (error != std::errc() || rest == begin || rest != end || seconds <= 0)
            return std::nullopt;
        return KernelBootTime{seconds, 0};
    }
    return std::nullopt;
}

std::optional<ProcessorSeconds> processorSeconds(const std::string &procStatPath)
{
    std::ifstream in(procStatPath);
    std::string line;
    if (!std::getline(in, line))
        return std::nullopt;
    return processorSecondsOf(line, ::sysconf(_SC_CLK_TCK));
}

std::optional<ProcessorSeconds> processorSecondsOf(std::string_view cpuLine, long ticksPerSecond)
{
    // cpu  user nice system idle iowait irq softirq steal guest guest_nice; guest time is
    // counted in user already. Kernels before 2.6.11 give fewer than eight: the rest are 0.
    if (ticksPerSecond <= 0 || !cpuLine.starts_with("cpu "))
        return std::nullopt;
    // The required blank after "cpu" keeps out the lines of single processors such as "cpu0"; the
    // extra blank in the total line is skipped in the loop.
    const char *at = cpuLine.data() + 4;
    const char *end = cpuLine.data() + cpuLine.size();
    uint64_t fields[8] = {};
    int read = 0;
    for (uint64_t &field : fields) {
        while (at < end && *at == ' ')
            ++at;
        // A line that ends early leaves the remaining fields at zero; the count read decides below
        // whether that is enough.
        if (at == end)
            break;
        const auto [rest, error] = std::from_chars(at, end, field);
        if (error != std::errc() || rest == at)
            return std::nullopt;
        at = rest;
        ++read;
    }
    // Five fields reach iowait, without which the idle sum would be incomplete.
    if (read < 5)
        return std::nullopt;
    const uint64_t idle = fields[3] + fields[4];
    const uint64_t busy = fields[0] + fields[1] + fields[2] + fields[5] + fields[6] + fields[7];
    // At 100 ticks a second, "cpu  100 20 30 400 50 6 7 8" gives idle (400 + 50) / 100 = 4.5 and
    // busy (100 + 20 + 30 + 6 + 7 + 8) / 100 = 1.71.
    return ProcessorSeconds{double(idle) / double(ticksPerSecond), double(busy) / double(ticksPerSecond)};
}

double processSeconds()
{
    rusage usage{};
    if (::getrusage(RUSAGE_SELF, &usage) != 0)
        return 0;
    // User and system time are added; microseconds become fractions of a second.
    auto seconds = [](const timeval &t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

int runnableThreadsOfThisProcess()
{
    int running = 0;
    DIR *tasks = ::opendir("/proc/self/task");
    // The calling thread is running, so 1 is the least true answer; the same floor is applied to
    // the count at the end.
    if (!tasks)
        return 1;
    while (const dirent *entry = ::readdir(tasks)) {
        if (entry->d_name[0] == '.')
            continue;
        // A thread may end between the listing and this read; its text is then empty and it is not
        // counted.
        std::ifstream in(std::string("/proc/self/task/") + entry->d_name + "/stat");
        std::string text;
        std::getline(in, text);
        // pid (name) state ...: the name may hold spaces and parentheses; the state follows the last ')'.
        const std::size_t close = text.rfind(')');
        // Skips the parenthesis and the blank after it: in "42 (a) b) R 1" the last ")" leads to
        // the "R".
        if (close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'R')
            ++running;
    }
    ::closedir(tasks);
    return std::max(running, 1);
}

bool otherProgramsTakeEveryProcessor()
{
    static std::atomic<int64_t> askedAt{-1'000'000'000}; // milliseconds: long before now
    static std::atomic<bool> answer{false};
    // A steady clock, so setting the system time can neither prolong nor cut short the life of the
    // kept answer.
    const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
    if (now - askedAt.load(std::memory_order_relaxed) < 100)
        return answer.load(std::memory_order_relaxed);
    const long processors = ::sysconf(_SC_NPROCESSORS_ONLN);
    // With 8 processors and 12 runnable tasks, 3 of them ours, 9 remain and the answer is yes;
    // with 5 ours, 7 remain and it is no. The total is compared first, so this process's threads
    // are read only when there are more tasks than processors.
    const std::optional<int> runnable = runnableTasks();
    // The caller's thread counts itself once among this process's.
    const bool busy = processors > 0 && runnable && *runnable > processors &&
                      *runnable - runnableThreadsOfThisProcess() >= processors;
    answer.store(busy, std::memory_order_relaxed);
    askedAt.store(now, std::memory_order_relaxed);
    return busy;
}

std::optional<int> runnableTasks(const std::string &loadAvgPath)
{
    std::ifstream in(loadAvgPath);
    std::string line;
    if (!std::getline(in, line))
        return std::nullopt;
    return runnableTasksOf(line);
}

std::optional<int> runnableTasksOf(std::string_view loadAvg)
{
    // "0.31 0.88 1.56 2/345 1234": three load averages, then running/all tasks.
    std::size_t at = 0;
    // Steps past three blanks; in the example above `at` ends at 15, on the "2", and the slash is
    // at 16.
    for (int field = 0; field < 3; ++field) {
        at = loadAvg.find(' ', at);
        if (at == std::string_view::npos)
            return std::nullopt;
        ++at;
    }
    const std::size_t slash = loadAvg.find('/', at);
    if (slash == std::string_view::npos)
        return std::nullopt;
    int tasks = 0;
    const auto [rest, error] = std::from_chars(loadAvg.data() + at, loadAvg.data() + slash, tasks);
    // Parsing must stop exactly at the slash, so an empty or partly numeric field is refused.
    if (error != std::errc() || rest != loadAvg.data() + slash || tasks < 0)
        return std::nullopt;
    return tasks;
}

double nowMinusUptime()
{
    struct timespec now {}, sinceBoot {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    ::clock_gettime(CLOCK_BOOTTIME, &sinceBoot);
    // Whole seconds are subtracted as integers before the conversion, which keeps precision. The
    // nanosecond part may be negative: 60 s and -500000000 ns give 59.5.
    const double unixSeconds = double(now.tv_sec - sinceBoot.tv_sec) + double(now.tv_nsec - sinceBoot.tv_nsec) / 1e9;
    return unixSeconds - kReferenceDateOffset;
}

std::optional<SwapSpace> swapSpace()
{
    struct sysinfo info {};
    if (::sysinfo(&info) != 0)
        return std::nullopt;
    return swapSpace(info.totalswap, info.freeswap, info.mem_unit);
}

SwapSpace swapSpace(uint64_t totalSwap, uint64_t freeSwap, uint32_t memoryUnit)
{
    // A unit of zero is read as bytes, since multiplying by it would report no swap at all.
    const uint64_t unit = memoryUnit ? memoryUnit : 1;
    // Guards the unsigned subtraction: more free than total gives 0 used, not a huge number.
    const uint64_t used = totalSwap > freeSwap ? totalSwap - freeSwap : 0;
    return SwapSpace{product(totalSwap, unit), product(used, unit)};
}

} // namespace SystemProbes
