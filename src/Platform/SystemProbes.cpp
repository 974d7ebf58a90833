#include "Platform/SystemProbes.h"

#include "Platform/FileStat.h"

#include <charconv>
#include <fstream>
#include <unistd.h>
#include <limits>
#include <sys/statvfs.h>
#include <sys/sysinfo.h>
#include <time.h>

namespace {

constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();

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
        if (error != std::errc() || rest == begin || rest != end || seconds <= 0)
            return std::nullopt;
        return KernelBootTime{seconds, 0};
    }
    return std::nullopt;
}

std::optional<double> idleProcessorSeconds(const std::string &procStatPath)
{
    std::ifstream in(procStatPath);
    std::string line;
    if (!std::getline(in, line))
        return std::nullopt;
    return idleProcessorSecondsOf(line, ::sysconf(_SC_CLK_TCK));
}

std::optional<double> idleProcessorSecondsOf(std::string_view cpuLine, long ticksPerSecond)
{
    // cpu  user nice system idle iowait irq softirq steal ...
    if (ticksPerSecond <= 0 || !cpuLine.starts_with("cpu "))
        return std::nullopt;
    const char *at = cpuLine.data() + 4;
    const char *end = cpuLine.data() + cpuLine.size();
    uint64_t fields[5] = {};
    for (uint64_t &field : fields) {
        while (at < end && *at == ' ')
            ++at;
        const auto [rest, error] = std::from_chars(at, end, field);
        if (error != std::errc() || rest == at)
            return std::nullopt;
        at = rest;
    }
    return double(fields[3] + fields[4]) / double(ticksPerSecond);
}

std::optional<int> runnableTasks(const std::string &procStatPath)
{
    std::ifstream in(procStatPath);
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("procs_running "))
            return runnableTasksOf(line);
    }
    return std::nullopt;
}

std::optional<int> runnableTasksOf(std::string_view procStat)
{
    constexpr std::string_view line = "\nprocs_running ";
    const std::string_view key = line.substr(1);
    std::size_t at = 0;
    if (procStat.starts_with(key)) {
        at = key.size();
    } else if ((at = procStat.find(line)) != std::string_view::npos) {
        at += line.size();
    } else {
        return std::nullopt;
    }
    int tasks = 0;
    const auto [rest, error] = std::from_chars(procStat.data() + at, procStat.data() + procStat.size(), tasks);
    if (error != std::errc() || rest == procStat.data() + at || tasks < 0)
        return std::nullopt;
    return tasks;
}

double nowMinusUptime()
{
    struct timespec now {}, sinceBoot {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    ::clock_gettime(CLOCK_BOOTTIME, &sinceBoot);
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
    const uint64_t unit = memoryUnit ? memoryUnit : 1;
    const uint64_t used = totalSwap > freeSwap ? totalSwap - freeSwap : 0;
    return SwapSpace{product(totalSwap, unit), product(used, unit)};
}

} // namespace SystemProbes
