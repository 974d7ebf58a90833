#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

// One reading of a system source shared by every caller within a short age. A clean asks the
// process table once per item; a reading a quarter of a second old still sees a build started
// during a long clean, and the table is read a few times a second instead of once per row.
template<typename Value>
class RecentSnapshot
{
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    explicit RecentSnapshot(std::function<Value()> source, std::chrono::milliseconds maximumAge = std::chrono::milliseconds(250),
                            Clock clock = &std::chrono::steady_clock::now)
        : m_source(std::move(source)), m_maximumAge(maximumAge), m_clock(std::move(clock))
    {
    }

    // The age counts from the moment the reading began, so a slow reading is no fresher than it was.
    Value operator()()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        const auto now = m_clock();
        if (!m_value || now - m_takenAt >= m_maximumAge || now < m_takenAt) {
            m_takenAt = now;
            m_value = m_source();
        }
        return *m_value;
    }

private:
    std::function<Value()> m_source;
    std::chrono::milliseconds m_maximumAge;
    Clock m_clock;
    std::mutex m_mutex;
    std::optional<Value> m_value;
    std::chrono::steady_clock::time_point m_takenAt;
};
