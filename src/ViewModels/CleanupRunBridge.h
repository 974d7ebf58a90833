#pragma once

#include "Models/CancellationToken.h"
#include "Models/CleanupEvent.h"

#include <QPointer>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

class CleanerViewModel;

// The unbounded queue between a run's producer (the engine, on its own thread) and the
// consumer on the main thread. Appending never blocks and never drops; the order is kept.
class CleanupEventQueue
{
public:
    // `wake` is called, from the appending thread, when the queue turns non-empty or closes
    // and no wake is already pending.
    explicit CleanupEventQueue(std::function<void()> wake) : m_wake(std::move(wake)) {}

    void append(CleanupEvent event);
    void close();

    // Moves every queued event to the end of `into`; true once the queue is closed and empty.
    bool take(std::deque<CleanupEvent> &into);
    // Whether the producer has closed the queue: it has returned from the engine.
    bool isClosed() const;

private:
    void wakeIfNeeded(std::unique_lock<std::mutex> &lock);

    std::function<void()> m_wake;
    mutable std::mutex m_lock;
    std::deque<CleanupEvent> m_events;
    bool m_closed = false;
    bool m_wakePending = false;
};

// The consumer of one run, on the main thread. It holds the view model weakly and hands it the
// events in order, a slice per event-loop turn so that the main thread never stalls on a burst;
// it stops at the next event once cancelled or once the view model is gone.
class CleanupRunConsumer : public std::enable_shared_from_this<CleanupRunConsumer>
{
public:
    // Builds the consumer and the queue that feeds it.
    static std::shared_ptr<CleanupRunConsumer> make(CleanerViewModel *viewModel, std::shared_ptr<CancellationToken> scanToken);

    const std::shared_ptr<CleanupEventQueue> &queue() const { return m_queue; }
    void cancel() { m_cancelled = true; }
    bool isCancelled() const { return m_cancelled; }

    // Runs on the main thread.
    void drain();

    // Longest slice of events handled in one turn before the rest waits for the next turn.
    static constexpr int sliceMilliseconds = 8;

private:
    CleanupRunConsumer(CleanerViewModel *viewModel, std::shared_ptr<CancellationToken> scanToken);
    void post();

    QPointer<CleanerViewModel> m_viewModel;
    std::shared_ptr<CancellationToken> m_scanToken;
    std::shared_ptr<CleanupEventQueue> m_queue;
    std::deque<CleanupEvent> m_pending;
    bool m_cancelled = false;
    bool m_finished = false;
    bool m_closed = false;
};
