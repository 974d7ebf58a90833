#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// What the machine says about itself: the Linux answers to the questions the system probes
// ask (free space, last boot, swap in use). Every call asks the system again, unless it says
// otherwise.
namespace SystemProbes {

// The two free-space figures a volume may give; either may be missing.
struct VolumeCapacities
{
    std::optional<int64_t> available;
    std::optional<int64_t> availableForImportantUsage;
};

// statvfs of the file system holding `path`: blocks free to an unprivileged user. Linux has
// no separate figure for important usage, so that one stays absent. Absent when the query fails.
std::optional<VolumeCapacities> volumeCapacities(const std::string &path);

// The kernel's boot time: seconds and microseconds since the Unix epoch.
struct KernelBootTime
{
    int64_t seconds = 0;
    int32_t microseconds = 0;
};

// The "btime" line of /proc/stat (whole seconds). Absent when the file or the line is
// missing or malformed.
std::optional<KernelBootTime> kernelBootTime(const std::string &procStatPath = "/proc/stat");

// Processor time since boot, all processors together, in seconds, from the first ("cpu") line
// of /proc/stat: `idle` spent idle or waiting for the disk, `busy` running anything (steal
// included). Absent when it cannot be read. Growth over a span, divided by the span, is how
// many processors stood idle, or worked.
struct ProcessorSeconds
{
    double idle = 0;
    double busy = 0;
};
std::optional<ProcessorSeconds> processorSeconds(const std::string &procStatPath = "/proc/stat");
// The same from the text of that line.
std::optional<ProcessorSeconds> processorSecondsOf(std::string_view cpuLine, long ticksPerSecond);
// Processor time this process has used, all its threads together, in seconds.
double processSeconds();
// Tasks running or ready to run at this moment on all processors together, the caller
// included: the fourth field of /proc/loadavg ("running/all"; a small file, cheap to read
// at the start of every walk). Absent when it cannot be read.
std::optional<int> runnableTasks(const std::string &loadAvgPath = "/proc/loadavg");
// The same from the text of the file.
std::optional<int> runnableTasksOf(std::string_view loadAvg);
// Threads of this process running or ready to run at this moment (the caller included).
int runnableThreadsOfThisProcess();
// More tasks ready to run than processors, this process's own aside. A scan starts many small
// walks at once, on many threads: unlike the rest here, the answer is kept a tenth of a second.
bool otherProgramsTakeEveryProcessor();

// Now minus the time since boot, suspended time included, in seconds since 2001-01-01 UTC.
double nowMinusUptime();

// The swap space the kernel reports, in bytes, each figure clamped to the signed range.
struct SwapSpace
{
    int64_t totalBytes = 0;
    int64_t usedBytes = 0;
};

// The swap space from sysinfo(). Absent when the call fails.
std::optional<SwapSpace> swapSpace();
// The same from sysinfo's fields (totalswap, freeswap, mem_unit).
SwapSpace swapSpace(uint64_t totalSwap, uint64_t freeSwap, uint32_t memoryUnit);

} // namespace SystemProbes
