/*
 * Carries a run's events from the thread that produces them to the view model on the application's
 * thread. The queue collects events under a mutex and asks for one wake per batch; the wake posts
 * a drain, which empties the queue into the consumer's own backlog and hands events over in order,
 * in time slices so the event loop keeps turning. Closing the queue marks the end of the run.
 */
#include "ViewModels/CleanupRunBridge.h"

#include "ViewModels/CleanerViewModel.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMetaObject>

void CleanupEventQueue::append(CleanupEvent event)
{
    std::unique_lock lock(m_lock);
    m_events.push_back(std::move(event));
    wakeIfNeeded(lock);
}

void CleanupEventQueue::close()
{
    std::unique_lock lock(m_lock);
    m_closed = true;
    wakeIfNeeded(lock);
}

// Expects the lock held. Until the next take, further calls post nothing: 500 appends in a row
// cost one wake.
void CleanupEventQueue::wakeIfNeeded(std::unique_lock<std::mutex> &lock)
{
    if (m_wakePending)
        return;
    m_wakePending = true;
    // Released first, so the callback never runs under the mutex.
    lock.unlock();
    m_wake();
}

bool CleanupEventQueue::isClosed() const
{
    std::lock_guard lock(m_lock);
    return m_closed;
}

bool CleanupEventQueue::take(std::deque<CleanupEvent> &into)
{
    std::lock_guard lock(m_lock);
    // Cleared under the same lock that empties the queue, so an event appended afterwards always
    // triggers a new wake.
    m_wakePending = false;
    for (CleanupEvent &event : m_events)
        into.push_back(std::move(event));
    m_events.clear();
    return m_closed;
}

CleanupRunConsumer::CleanupRunConsumer(CleanerViewModel *viewModel, std::shared_ptr<CancellationToken> scanToken)
    : m_viewModel(viewModel), m_scanToken(std::move(scanToken))
{
}

std::shared_ptr<CleanupRunConsumer> CleanupRunConsumer::make(CleanerViewModel *viewModel,
                                                             std::shared_ptr<CancellationToken> scanToken)
{
    std::shared_ptr<CleanupRunConsumer> consumer(new CleanupRunConsumer(viewModel, std::move(scanToken)));
    // The queue belongs to the consumer, so a strong pointer in its callback would keep both alive
    // forever.
    std::weak_ptr<CleanupRunConsumer> weak = consumer;
    consumer->m_queue = std::make_shared<CleanupEventQueue>([weak] {
        // The producer thread only posts; a consumer dropped meanwhile leaves nothing to do,
        // and so does a program that is shutting down.
        QCoreApplication *application = QCoreApplication::instance();
        if (!application)
            return;
        QMetaObject::invokeMethod(application, [weak] {
            if (std::shared_ptr<CleanupRunConsumer> self = weak.lock())
                self->drain();
        }, Qt::QueuedConnection);
    });
    return consumer;
}

void CleanupRunConsumer::post()
{
    std::weak_ptr<CleanupRunConsumer> weak = weak_from_this();
    QMetaObject::invokeMethod(QCoreApplication::instance(), [weak] {
        if (std::shared_ptr<CleanupRunConsumer> self = weak.lock())
            self->drain();
    }, Qt::QueuedConnection);
}

void CleanupRunConsumer::drain()
{
    // Handling an event may drop the view model's hold on this consumer (a reset).
    const std::shared_ptr<CleanupRunConsumer> keepAlive = shared_from_this();
    if (m_finished)
        return;
    if (m_queue->take(m_pending))
        m_closed = true;

    QElapsedTimer slice;
    slice.start();
    while (!m_pending.empty()) {
        // Checked before each event, because handling the previous one may have cancelled the run.
        if (m_cancelled || !m_viewModel) {
            m_pending.clear();
            m_finished = true;
            return;
        }
        if (slice.elapsed() >= sliceMilliseconds) {
            // The backlog has already left the queue, so no wake would come for it.
            post();
            return;
        }
        CleanupEvent event = std::move(m_pending.front());
        m_pending.pop_front();
        m_viewModel->handle(std::move(event), m_scanToken);
    }
    // Reached only with an empty backlog, so events queued before the close are handled first.
    if (m_closed)
        m_finished = true;
}
