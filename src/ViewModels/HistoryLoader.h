#pragma once

#include "Models/CleanupHistoryEntry.h"

#include <QObject>

#include <functional>
#include <memory>
#include <vector>

class CleanupWorkService;

// Reads the cleanup history for the view model on a thread of its own, so that the main thread
// never waits on the history's file or its lock. One read runs at a time: requests made while
// it runs are folded into one more read after it, and only the answer of the newest request is
// handed over, on the main thread. A read that never returns (a home on a share that stopped
// answering) holds one thread and nothing else.
class HistoryLoader : public QObject
{
    Q_OBJECT

public:
    using Deliver = std::function<void(std::vector<CleanupHistoryEntry>)>;

    HistoryLoader(Deliver deliver, QObject *parent = nullptr);
    ~HistoryLoader() override;

    // Reads the history of this engine; any answer of an earlier request is dropped.
    void request(std::shared_ptr<CleanupWorkService> engine);
    // Whether a requested read has not been handed over yet.
    bool isLoading() const { return m_delivered != m_requested; }

private:
    struct Shared;
    // Starts the thread that reads while requests are pending; called with the lock held.
    void startReading();
    void deliver(quint64 generation, std::vector<CleanupHistoryEntry> entries);

    Deliver m_deliver;
    std::shared_ptr<Shared> m_shared;
    quint64 m_requested = 0;
    quint64 m_delivered = 0;
};
