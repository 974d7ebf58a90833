#pragma once

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <memory>
#include <mutex>

// One form of the mount table, read again only once the kernel marks the table changed (an
// open mountinfo turns readable with POLLPRI), so asking costs one poll. A form that could not
// be read (null) is read again at the next question.
template <typename Form>
class MountTableWatch
{
public:
    template <typename Read>
    std::shared_ptr<const Form> latest(Read read)
    {
        std::lock_guard guard(m_lock);
        if (m_watch < 0)
            m_watch = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
        bool changed = !m_form || m_watch < 0;
        if (!changed) {
            pollfd poll{m_watch, POLLPRI, 0};
            changed = ::poll(&poll, 1, 0) != 0;
        }
        if (changed)
            m_form = read();
        return m_form;
    }

private:
    std::mutex m_lock;
    int m_watch = -1;
    std::shared_ptr<const Form> m_form;
};
