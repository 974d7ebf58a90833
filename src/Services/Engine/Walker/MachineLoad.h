#pragma once

#include "Platform/SystemProbes.h"

#include <algorithm>
#include <chrono>
#include <optional>

// What else ran on the machine over a span of a walk: processors that stood idle, and those
// other programs kept busy. This process's own work is not counted among the others: a scan's
// other walks are work the walk's threads share, not a crowd to give way to.
struct MachineLoad
{
    double idle = 0;
    double others = 0;

    // Threads bring progress only on processors that would otherwise stand idle or go to this
    // process's own work: they wait while other programs take the machine, and come back once
    // processors stand idle again or the others have gone.
    bool threadsMayRun(bool paused) const
    {
        if (paused)
            return idle >= 1.5 || others < 0.5;
        return idle >= 0.5 || others < 1.0;
    }
};

// Measures the load over a span from its start().
class LoadMeter
{
public:
    void start()
    {
        m_started = true;
        m_machine = SystemProbes::processorSeconds();
        m_process = SystemProbes::processSeconds();
        m_start = std::chrono::steady_clock::now();
    }
    bool started() const { return m_started; }
    // Whether /proc/stat could be read when it started.
    bool readable() const { return m_machine.has_value(); }
    // Absent where /proc/stat cannot be read, or over a span too short to tell: the kernel
    // counts in ticks, and over a few of them how many processors stood idle is not known.
    std::optional<MachineLoad> sinceStart() const
    {
        static constexpr double kShortestSpan = 0.05; // five ticks at the usual 100 a second
        if (!m_machine)
            return std::nullopt;
        const double span = std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
        const std::optional<SystemProbes::ProcessorSeconds> now = SystemProbes::processorSeconds();
        if (!now || span < kShortestSpan)
            return std::nullopt;
        const double own = SystemProbes::processSeconds() - m_process;
        const double busy = now->busy - m_machine->busy;
        return MachineLoad{(now->idle - m_machine->idle) / span, std::max(0.0, busy - own) / span};
    }

private:
    bool m_started = false;
    std::optional<SystemProbes::ProcessorSeconds> m_machine;
    double m_process = 0;
    std::chrono::steady_clock::time_point m_start;
};
