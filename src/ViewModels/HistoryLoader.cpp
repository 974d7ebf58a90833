#include "ViewModels/HistoryLoader.h"

#include "Services/Engine/CleanupWorkService.h"

#include <QMetaObject>

#include <mutex>
#include <system_error>
#include <thread>

struct HistoryLoader::Shared
{
    std::mutex lock;
    HistoryLoader *receiver = nullptr; // null once the loader is gone
    std::shared_ptr<CleanupWorkService> pendingEngine;
    quint64 pendingGeneration = 0;
    bool isReading = false;
};

HistoryLoader::HistoryLoader(Deliver deliver, QObject *parent)
    : QObject(parent), m_deliver(std::move(deliver)), m_shared(std::make_shared<Shared>())
{
    m_shared->receiver = this;
}

HistoryLoader::~HistoryLoader()
{
    // A read still running finishes alone and hands its answer to nobody.
    std::lock_guard lock(m_shared->lock);
    m_shared->receiver = nullptr;
    m_shared->pendingEngine.reset();
}

void HistoryLoader::request(std::shared_ptr<CleanupWorkService> engine)
{
    const quint64 generation = ++m_requested;
    std::lock_guard lock(m_shared->lock);
    m_shared->pendingEngine = std::move(engine);
    m_shared->pendingGeneration = generation;
    if (m_shared->isReading)
        return;
    m_shared->isReading = true;
    try {
        startReading();
    } catch (const std::system_error &) {
        // No thread to be had: the history stays as it was, and the next request tries again.
        m_shared->isReading = false;
    }
}

void HistoryLoader::startReading()
{
    std::thread([shared = m_shared] {
        for (;;) {
            std::shared_ptr<CleanupWorkService> engine;
            quint64 generation = 0;
            {
                std::lock_guard lock(shared->lock);
                if (!shared->pendingEngine || !shared->receiver) {
                    shared->isReading = false;
                    return;
                }
                engine = std::move(shared->pendingEngine);
                generation = shared->pendingGeneration;
            }
            std::vector<CleanupHistoryEntry> entries;
            try {
                entries = engine->loadHistory();
            } catch (...) {
                // The engine's reads never throw; an engine that did leaves the history empty.
            }
            engine.reset();
            std::lock_guard lock(shared->lock);
            // Posted under the lock: the receiver cannot be destroyed meanwhile, and an event
            // posted to it is dropped with it.
            if (shared->receiver && !shared->pendingEngine) {
                HistoryLoader *receiver = shared->receiver;
                QMetaObject::invokeMethod(receiver, [receiver, generation, entries = std::move(entries)]() mutable {
                    receiver->deliver(generation, std::move(entries));
                }, Qt::QueuedConnection);
            }
        }
    }).detach();
}

void HistoryLoader::deliver(quint64 generation, std::vector<CleanupHistoryEntry> entries)
{
    if (generation != m_requested)
        return;
    m_delivered = generation;
    m_deliver(std::move(entries));
}
