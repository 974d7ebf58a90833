#pragma once

#include "Models/CancellationToken.h"
#include "Models/CleanupProcessActivity.h"
#include "Services/Engine/CleanupWorkService.h"

#include <QObject>
#include <QString>
#include <QUuid>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>

// Watches, while the review list is on screen, whether the subjects of protected-while-active
// rows run: the running applications, the package runner and the builds using project outputs.
// Lives on the main thread; the process check runs on a low-priority worker, one at a time.
class CandidateActivityMonitor : public QObject
{
    Q_OBJECT

public:
    struct Scope
    {
        std::set<QString> bundleIDs;
        bool checksNPX = false;
        bool checksBuilds = false;
        bool checksProcesses() const { return checksNPX || checksBuilds; }
        friend bool operator==(const Scope &, const Scope &) = default;
    };

    // Changed identifiers, then the running ones among the watched.
    using UpdateApps = std::function<void(const std::set<QString> &changed, const std::set<QString> &running)>;
    // A part is present only when it changed.
    using UpdateProcesses = std::function<void(const CleanupProcessActivity &activity)>;

    // ---- seams: time, the running-application observation and the worker ----
    // A one-shot call on the main thread after a delay; dropping the handle cancels it.
    using Schedule = std::function<std::shared_ptr<void>(std::chrono::milliseconds delay, std::function<void()> action)>;
    // Starts observing the running-application list; `changed` may be called on any thread.
    // Dropping the handle ends the observation.
    using ObserveRunningApplications = std::function<std::shared_ptr<void>(std::function<void()> changed)>;
    // Runs `check` off the main thread and then `done` with its result on the main thread.
    using RunProcessCheck = std::function<void(std::function<CleanupProcessActivity()> check,
                                               std::function<void(CleanupProcessActivity)> done)>;

    struct Environment
    {
        Schedule schedule;                                    // empty: a main-thread timer
        ObserveRunningApplications observeRunningApplications; // empty: a poll of the engine's source
        RunProcessCheck runProcessCheck;                      // empty: a low-priority worker thread
    };

    static constexpr std::chrono::milliseconds firstPollDelay{5000};
    static constexpr std::chrono::milliseconds pollInterval{10000};

    explicit CandidateActivityMonitor(Environment environment = {}, QObject *parent = nullptr);
    ~CandidateActivityMonitor() override;

    // Begins a period; nothing when one runs or the scope watches nothing.
    void start(std::shared_ptr<CleanupWorkService> service, Scope scope, UpdateApps updateApps,
               UpdateProcesses updateProcesses);
    // Ends the period.
    void stop();

    bool isActive() const { return m_session.has_value(); }
    bool isProcessCheckInFlight() const { return m_processCancellation != nullptr; }
    bool isPolling() const { return m_polling != nullptr; }
    std::optional<Scope> scope() const;

private:
    struct Session
    {
        QUuid id;
        std::shared_ptr<CleanupWorkService> service;
        Scope scope;
        UpdateApps updateApps;
        UpdateProcesses updateProcesses;
    };

    void refreshApps(const QUuid &sessionID);
    void refreshProcesses();
    void finishProcessCheck(const CleanupProcessActivity &activity, const QUuid &sessionID);
    void schedulePoll(std::chrono::milliseconds delay);

    Environment m_environment;
    std::optional<Session> m_session;
    std::shared_ptr<void> m_appObservation;
    std::shared_ptr<void> m_polling;
    std::shared_ptr<CancellationToken> m_processCancellation;
    bool m_needsInitialProcessCheck = false;
    std::optional<std::set<QString>> m_lastRunningApps;
    CleanupProcessActivity m_lastProcessActivity;
};
