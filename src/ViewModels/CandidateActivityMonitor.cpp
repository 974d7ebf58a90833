/*
 * Watches, for one session at a time, whether chosen applications and processes are running, and
 * reports changes through the session's two callbacks. Applications are read on the main thread,
 * at the start and at each notice from the observer. Process checks run on a worker, started by a
 * repeating poll, and return to the main thread through finishProcessCheck. A set
 * m_processCancellation means a check is still out and blocks a second one, while the session id
 * lets results meant for an earlier session be dropped.
 */
#include "ViewModels/CandidateActivityMonitor.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <iterator>
#include <thread>

#include <sys/resource.h>
#include <unistd.h>

namespace {

// A main-thread timer behind a handle: dropping the handle stops it. The timer is deleted
// later, so a handle dropped from inside its own timeout is safe.
std::shared_ptr<void> timerHandle(QTimer *timer)
{
    // The handle must be dropped on the timer's own thread, since a QTimer cannot be stopped from
    // another.
    return std::shared_ptr<void>(timer, [](void *pointer) {
        auto *timer = static_cast<QTimer *>(pointer);
        timer->stop();
        timer->deleteLater();
    });
}

// The caller must keep the handle until the action has run: dropping it sooner cancels the action.
// After firing, the timer stays allocated until the handle goes.
std::shared_ptr<void> scheduleOnMainThread(std::chrono::milliseconds delay, std::function<void()> action)
{
    auto *timer = new QTimer;
    timer->setSingleShot(true);
    timer->setTimerType(Qt::CoarseTimer);
    QObject::connect(timer, &QTimer::timeout, timer, std::move(action));
    timer->start(delay);
    return timerHandle(timer);
}

// Linux tells no one when an application starts or quits: the list is read again every few
// seconds, and only a change reaches the rows.
std::shared_ptr<void> pollRunningApplications(std::function<void()> changed)
{
    auto *timer = new QTimer;
    timer->setTimerType(Qt::CoarseTimer);
    QObject::connect(timer, &QTimer::timeout, timer, std::move(changed));
    timer->start(std::chrono::milliseconds(5000));
    return timerHandle(timer);
}

void runOnLowPriorityWorker(std::function<CleanupProcessActivity()> check, std::function<void(CleanupProcessActivity)> done)
{
    // The thread is detached and may outlive the monitor, so both functions must own or weakly
    // hold what they use. On Linux the nice value applies to the single thread named by gettid, so
    // the rest of the program keeps its priority. `done` is queued to the application object and
    // thus runs on the main thread; without an application object it is not called at all.
    std::thread([check = std::move(check), done = std::move(done)]() mutable {
        // The check is background work: it yields to everything the user is doing.
        ::setpriority(PRIO_PROCESS, ::gettid(), 10);
        CleanupProcessActivity activity = check();
        QCoreApplication *application = QCoreApplication::instance();
        if (!application)
            return;
        QMetaObject::invokeMethod(application, [done = std::move(done), activity = std::move(activity)] {
            done(activity);
        }, Qt::QueuedConnection);
    }).detach();
}

} // namespace

// Hooks the caller left empty get the real timer, poll and worker; those supplied are kept.
CandidateActivityMonitor::CandidateActivityMonitor(Environment environment, QObject *parent)
    : QObject(parent), m_environment(std::move(environment))
{
    if (!m_environment.schedule)
        m_environment.schedule = scheduleOnMainThread;
    if (!m_environment.observeRunningApplications)
        m_environment.observeRunningApplications = pollRunningApplications;
    if (!m_environment.runProcessCheck)
        m_environment.runProcessCheck = runOnLowPriorityWorker;
}

CandidateActivityMonitor::~CandidateActivityMonitor()
{
    m_polling.reset();
    m_appObservation.reset();
    // Only asks the check to stop and does not wait for it; a result that arrives later finds its
    // weak pointer null.
    if (m_processCancellation)
        m_processCancellation->cancel();
}

std::optional<CandidateActivityMonitor::Scope> CandidateActivityMonitor::scope() const
{
    if (!m_session)
        return std::nullopt;
    return m_session->scope;
}

void CandidateActivityMonitor::start(std::shared_ptr<CleanupWorkService> service, Scope scope, UpdateApps updateApps,
                                     UpdateProcesses updateProcesses)
{
    // A running session is not replaced: to change the scope, call stop first. A scope with
    // nothing to watch opens no session.
    if (m_session || (scope.bundleIDs.empty() && !scope.checksProcesses()))
        return;
    // A fresh id for each session lets queued notices and late results from a stopped one be
    // recognised after a quick restart.
    const QUuid id = QUuid::createUuid();
    m_session = Session{id, std::move(service), std::move(scope), std::move(updateApps), std::move(updateProcesses)};

    if (!m_session->scope.bundleIDs.empty()) {
        QPointer<CandidateActivityMonitor> weak(this);
        m_appObservation = m_environment.observeRunningApplications([weak, id] {
            // May arrive on any thread: only a main-thread task is started here.
            QCoreApplication *application = QCoreApplication::instance();
            if (!application)
                return;
            QMetaObject::invokeMethod(application, [weak, id] {
                if (weak)
                    weak->refreshApps(id);
            }, Qt::QueuedConnection);
        });
        refreshApps(id);
    }
    // Asked again because refreshApps has just run a callback, which may have stopped the session.
    if (m_session && m_session->scope.checksProcesses()) {
        // Set before the call because a cancelled check of the previous session may still be out.
        // refreshProcesses then returns with the flag still set, and finishProcessCheck starts the
        // first check as soon as the old one is back.
        m_needsInitialProcessCheck = true;
        refreshProcesses();
        schedulePoll(firstPollDelay);
    }
}

// Each timer fires once and arms the next, so the first delay can differ from the later ones. A
// tick that finds a check still out starts no other, but the polling goes on.
void CandidateActivityMonitor::schedulePoll(std::chrono::milliseconds delay)
{
    QPointer<CandidateActivityMonitor> weak(this);
    m_polling = m_environment.schedule(delay, [weak] {
        if (!weak || !weak->m_polling)
            return;
        weak->refreshProcesses();
        // Asked again since a supplied runProcessCheck may call back at once, and that callback
        // may have stopped or deleted the monitor.
        if (weak && weak->m_polling)
            weak->schedulePoll(pollInterval);
    });
}

void CandidateActivityMonitor::stop()
{
    if (!m_session)
        return;
    m_session.reset();
    m_appObservation.reset();
    m_polling.reset();
    // The token stays until its check returns: no second check may start before that.
    if (m_processCancellation)
        m_processCancellation->cancel();
    m_needsInitialProcessCheck = false;
    // Forgetting the last state makes the next session report its first findings in full.
    m_lastRunningApps.reset();
    m_lastProcessActivity = {};
}

void CandidateActivityMonitor::refreshApps(const QUuid &sessionID)
{
    if (!m_session || m_session->id != sessionID)
        return;
    const std::set<QString> &watched = m_session->scope.bundleIDs;
    const std::set<QString> all = m_session->service->runningCacheAppBundleIDs();
    std::set<QString> running;
    std::set_intersection(all.begin(), all.end(), watched.begin(), watched.end(), std::inserter(running, running.end()));
    std::set<QString> changed;
    // The first pass reports every watched application as changed, so the receiver also learns
    // which are not running. Later passes report only those that started or quit: from {a, b} to
    // {b, c} the change is {a, c}.
    if (!m_lastRunningApps)
        changed = watched;
    else
        std::set_symmetric_difference(m_lastRunningApps->begin(), m_lastRunningApps->end(), running.begin(), running.end(),
                                      std::inserter(changed, changed.end()));
    // Stored before the callback, so that a refresh it sets off compares with the new state.
    m_lastRunningApps = running;
    if (!changed.empty())
        m_session->updateApps(changed, running);
}

void CandidateActivityMonitor::refreshProcesses()
{
    if (!m_session || !m_session->scope.checksProcesses() || m_processCancellation)
        return;
    m_needsInitialProcessCheck = false;
    auto token = std::make_shared<CancellationToken>();
    m_processCancellation = token;
    // The worker must not touch the session, so its needs are copied here. The shared pointer
    // keeps the service alive until the check ends, even if the session is stopped meanwhile.
    const QUuid id = m_session->id;
    const bool checksNPX = m_session->scope.checksNPX;
    const bool checksBuilds = m_session->scope.checksBuilds;
    std::shared_ptr<CleanupWorkService> service = m_session->service;
    QPointer<CandidateActivityMonitor> weak(this);
    m_environment.runProcessCheck(
        [service, token, checksNPX, checksBuilds] { return service->cleanupProcessActivity(checksNPX, checksBuilds, *token); },
        [weak, id](CleanupProcessActivity activity) {
            if (weak)
                weak->finishProcessCheck(activity, id);
        });
}

void CandidateActivityMonitor::finishProcessCheck(const CleanupProcessActivity &activity, const QUuid &sessionID)
{
    // Cleared even for a result of an earlier session, because this is what allows the next check
    // to start.
    m_processCancellation.reset();
    if (m_session && m_session->id == sessionID) {
        CleanupProcessActivity reported;
        // A field the check left empty is skipped and keeps its stored value, and an unchanged one
        // is not repeated: build paths P, then none given, then P again report P once.
        if (activity.npxIsRunning && m_lastProcessActivity.npxIsRunning != activity.npxIsRunning) {
            m_lastProcessActivity.npxIsRunning = activity.npxIsRunning;
            reported.npxIsRunning = activity.npxIsRunning;
        }
        if (activity.buildOutputPaths && m_lastProcessActivity.buildOutputPaths != activity.buildOutputPaths) {
            m_lastProcessActivity.buildOutputPaths = activity.buildOutputPaths;
            reported.buildOutputPaths = activity.buildOutputPaths;
        }
        // `reported` carries only the fields that changed, so the receiver must read an empty
        // field as no news.
        if (reported.npxIsRunning || reported.buildOutputPaths)
            m_session->updateProcesses(reported);
    }
    // Serves a session that was started while the old check was still out; without this it would
    // wait for the next poll.
    if (m_needsInitialProcessCheck)
        refreshProcesses();
}
