#pragma once

#include <mutex>

// The shared flag by which a user's cancel reaches every running loop of one run.
// Never reset: a new run gets a new token.
class CancellationToken
{
public:
    CancellationToken() = default;
    CancellationToken(const CancellationToken &) = delete;
    CancellationToken &operator=(const CancellationToken &) = delete;

    void cancel()
    {
        std::lock_guard lock(m_lock);
        m_cancelled = true;
    }

    bool isCancelled() const
    {
        std::lock_guard lock(m_lock);
        return m_cancelled;
    }

private:
    mutable std::mutex m_lock;
    bool m_cancelled = false;
};
