/*
 * Drives the activity monitor of a real view model through a scan, a visible review and changes in
 * what is running. Timers, process checks and application notices are replaced by three fakes
 * passed in the monitor environment, and each keeps the monitor's callbacks until the test fires
 * them. For timers and observation the monitor owns a handle and the fake keeps a weak reference,
 * so dropping the handle is what cancels. A test sets the engine's activity, shows the panel, then
 * advances the clock or completes a check and reads the rows.
 */
#include "ScriptedWorkService.h"

#include "ViewModels/CleanerViewModel.h"

#include <QCoreApplication>
#include <QTest>

#include <chrono>
#include <deque>
#include <memory>

using namespace std::chrono_literals;

namespace {

const AppLocale english = AppLocale::fromIdentifier("en");

// Time that moves only when the test says so.
class VirtualTimers
{
public:
    std::chrono::milliseconds now{0};

    // The returned functions capture this object, so it must outlive the view model that receives
    // them.
    CandidateActivityMonitor::Schedule schedule()
    {
        return [this](std::chrono::milliseconds delay, std::function<void()> action) {
            auto handle = std::make_shared<int>(0);
            // Stores the due time rather than the delay, and a weak handle, so the list itself
            // does not keep a timer alive.
            m_timers.push_back({now + delay, std::move(action), handle});
            return std::shared_ptr<void>(handle);
        };
    }

    // Runs every live timer that falls due up to now + step, in time order.
    void advance(std::chrono::milliseconds step)
    {
        const auto target = now + step;
        while (true) {
            // Repeated in every round, because the action that just ran may have dropped the
            // handle of a timer still in the list.
            std::erase_if(m_timers, [](const Timer &t) { return t.handle.expired(); });
            // Of timers due at the same moment the first in the list wins, so they run in the
            // order they were scheduled.
            auto next = std::min_element(m_timers.begin(), m_timers.end(), [](const Timer &a, const Timer &b) { return a.due < b.due; });
            if (next == m_timers.end() || next->due > target)
                break;
            // Copied and erased before it runs: the action may schedule again, which grows the
            // vector and invalidates the iterator. The clock moves to the due time first, so a 5 s
            // timer that re-arms itself for 5 s fires at 5 s and again at 10 s within one advance
            // of 10 s.
            Timer timer = *next;
            m_timers.erase(next);
            now = timer.due;
            timer.action();
        }
        now = target;
    }

    // Dropped handles are cleared first, so a cancelled timer is not counted.
    int liveTimers()
    {
        std::erase_if(m_timers, [](const Timer &t) { return t.handle.expired(); });
        return int(m_timers.size());
    }

private:
    struct Timer
    {
        std::chrono::milliseconds due;
        std::function<void()> action;
        std::weak_ptr<void> handle;
    };
    std::vector<Timer> m_timers;
};

// Process checks that wait until the test completes them.
class ManualWorker
{
public:
    CandidateActivityMonitor::RunProcessCheck runner()
    {
        return [this](std::function<CleanupProcessActivity()> check, std::function<void(CleanupProcessActivity)> done) {
            // Queues the check itself, not its answer; nothing is asked of the engine yet.
            m_pending.emplace_back(std::move(check), std::move(done));
            ++started;
        };
    }
    int pending() const { return int(m_pending.size()); }
    void completeNext()
    {
        QVERIFY(!m_pending.empty());
        // Taken off the queue before it is finished, because finishing one check can make the
        // monitor queue the next.
        auto [check, done] = std::move(m_pending.front());
        m_pending.pop_front();
        // The check runs here, on the test's thread, so it reports the activity set by now and not
        // the activity at the time it was started.
        done(check());
    }
    int started = 0;

private:
    std::deque<std::pair<std::function<CleanupProcessActivity()>, std::function<void(CleanupProcessActivity)>>> m_pending;
};

// Holds one callback at a time: observing again replaces the earlier one. Observation lasts as
// long as the monitor keeps the returned handle, and a notice after that is swallowed.
class FakeAppObservation
{
public:
    CandidateActivityMonitor::ObserveRunningApplications observer()
    {
        return [this](std::function<void()> changed) {
            m_changed = std::move(changed);
            auto handle = std::make_shared<int>(0);
            m_handle = handle;
            return std::shared_ptr<void>(handle);
        };
    }
    bool isObserving() const { return !m_handle.expired(); }
    void notify()
    {
        if (isObserving())
            m_changed();
    }

private:
    std::function<void()> m_changed;
    std::weak_ptr<void> m_handle;
};

// Carries neither a cache rule nor a build output path, so it gives the monitor nothing to watch.
CleanupCandidate plainRow(const QString &name)
{
    return CleanupCandidate({.url = FileURL::fromPath("/home/tester/" + name.toStdString()),
                             .provider = CleanupProvider::deepCleanup,
                             .displayName = name,
                             .byteSize = 10,
                             .risk = RiskLevel::safe,
                             .isSelected = true});
}

// The second value is the risk the row goes back to when its application is no longer running.
CleanupCandidate cacheRow(const QString &name, CacheActivityProtection::Rule rule)
{
    CleanupCandidate c = plainRow(name);
    c.cacheActivityProtection = CacheActivityProtection{std::move(rule), RiskLevel::safe};
    return c;
}

// Each path is both the target's location and the path matched against builds in use, with 1000
// bytes apiece: two paths make a 2000 byte project. The list must not be empty, since the first
// path becomes the row's own.
CleanupCandidate projectRow(const std::vector<std::string> &paths)
{
    std::vector<CleanupTarget> targets;
    for (const std::string &path : paths) {
        CleanupTarget target;
        target.url = FileURL::fromPath(path);
        target.byteSize = 1000;
        target.buildOutputMatchPath = path;
        targets.push_back(target);
    }
    return CleanupCandidate({.url = FileURL::fromPath(paths.front()),
                             .provider = CleanupProvider::projectArtifacts,
                             .category = CleanupCategory::developer,
                             .displayName = QStringLiteral("project"),
                             .byteSize = int64_t(1000 * paths.size()),
                             .risk = RiskLevel::safe,
                             .targets = targets,
                             .isSelected = true});
}

// Handles what is already posted to this thread; it does not wait for work on other threads.
void settle()
{
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents();
}

} // namespace

class TestCandidateActivityMonitor : public QObject
{
    Q_OBJECT

private:
    std::shared_ptr<ScriptedWorkService> engine;
    // The view model keeps functions that point into these three objects. Each test's view model
    // is a local, so it is gone before init replaces them.
    std::unique_ptr<VirtualTimers> timers;
    std::unique_ptr<ManualWorker> worker;
    std::unique_ptr<FakeAppObservation> apps;

    // Gives a review that is ready for confirmation with its panel still hidden, so monitoring
    // starts when the test shows the panel.
    std::unique_ptr<CleanerViewModel> reviewOf(std::vector<CleanupCandidate> candidates)
    {
        CleanerViewModel::Options options;
        options.service = engine;
        options.initializeDiskState = false;
        options.swapUsageProvider = [] { return std::optional<int64_t>(); };
        options.locale = english;
        options.homePath = QStringLiteral("/home/tester");
        options.monitorEnvironment = {timers->schedule(), apps->observer(), worker->runner()};
        auto vm = std::make_unique<CleanerViewModel>(std::move(options));
        engine->scanResult.candidates = std::move(candidates);
        vm->startQuickClean();
        // The macro contains a bare return, which does not compile in a function that returns a
        // value; the lambda gives it a void function to leave. After a failure the caller still
        // receives the view model.
        [&] { QTRY_COMPARE(vm->appState(), CleanerViewModel::AppState::awaitingConfirmation); }();
        return vm;
    }

private slots:
    void init()
    {
        engine = std::make_shared<ScriptedWorkService>();
        timers = std::make_unique<VirtualTimers>();
        worker = std::make_unique<ManualWorker>();
        apps = std::make_unique<FakeAppObservation>();
    }

    void cleanup()
    {
        // A scan still running would go on using this test's engine while the next test begins.
        QTRY_COMPARE(engine->scansReturned.load(), engine->scansStarted.load());
        settle();
    }

    void nothingWatchableStartsNoPeriod()
    {
        auto vm = reviewOf({plainRow("a"), plainRow("b")});
        vm->setCandidatePanelVisible(true);
        QVERIFY(!vm->candidateActivityMonitor().isActive());
        QVERIFY(!apps->isObserving());
        QCOMPARE(timers->liveTimers(), 0);
        QCOMPARE(worker->started, 0);
    }

    void monitoringRunsOnlyWhileTheReviewIsOnScreen()
    {
        auto vm = reviewOf({projectRow({"/home/tester/p/out"})});
        QVERIFY(!vm->candidateActivityMonitor().isActive()); // panel hidden
        vm->setCandidatePanelVisible(true);
        QVERIFY(vm->candidateActivityMonitor().isActive());
        // The scope follows the kinds of rows present: a project row asks for the build check and
        // not for the package runner check.
        const auto scope = vm->candidateActivityMonitor().scope();
        QVERIFY(scope);
        QCOMPARE(scope->checksBuilds, true);
        QCOMPARE(scope->checksNPX, false);
        vm->resetToIdle();
        QVERIFY(!vm->candidateActivityMonitor().isActive());
        QCOMPARE(timers->liveTimers(), 0);
    }

    void processChecksFollowTheirSchedule()
    {
        auto vm = reviewOf({projectRow({"/home/tester/p/out"})});
        vm->setCandidatePanelVisible(true);
        // The first check starts with the period.
        QCOMPARE(worker->started, 1);

        // Two polls while it is in flight start nothing and queue nothing.
        timers->advance(5s);
        // The clock is now at 15 s, with polls at 5 s and 15 s behind it.
        timers->advance(10s);
        QCOMPARE(worker->started, 1);
        worker->completeNext();
        QVERIFY(!vm->candidateActivityMonitor().isProcessCheckInFlight());

        // Then one attempt every 10 seconds.
        timers->advance(9999ms);
        // The clock reads 24.999 s. The last poll was at 15 s, so the next falls at 25 s, one
        // millisecond on.
        QCOMPARE(worker->started, 1);
        timers->advance(1ms);
        QCOMPARE(worker->started, 2);
        worker->completeNext();
        timers->advance(10s);
        QCOMPARE(worker->started, 3);

        // Hiding the panel ends the period and cancels the check in flight, which reports nothing.
        engine->setProcessActivity({std::nullopt, std::set<std::string>{"/home/tester/p/out"}});
        // The row's output is reported as in use from here on. Had the check in flight still
        // counted, the row would turn protected below.
        vm->setCandidatePanelVisible(false);
        QVERIFY(!vm->candidateActivityMonitor().isPolling());
        QVERIFY(vm->candidateActivityMonitor().isProcessCheckInFlight());
        // A cancelled check still has to come back before the monitor regards it as over.
        worker->completeNext();
        QVERIFY(!vm->candidateActivityMonitor().isProcessCheckInFlight());
        QVERIFY(vm->candidates().front().isEligible());
        timers->advance(60s);
        QCOMPARE(worker->started, 3);
    }

    void aNewPeriodGetsItsFirstCheckWhenTheOldOneEnds()
    {
        auto vm = reviewOf({projectRow({"/home/tester/p/out"})});
        vm->setCandidatePanelVisible(true);
        QCOMPARE(worker->started, 1);
        vm->setCandidatePanelVisible(false);
        engine->setProcessActivity({std::nullopt, std::set<std::string>{"/home/tester/p/out"}});
        // Hidden and shown again with the first check unanswered: the new period has to wait, as
        // one check runs at a time.
        vm->setCandidatePanelVisible(true);
        QCOMPARE(worker->started, 1); // the old check is still in flight

        worker->completeNext(); // the old period's result is dropped...
        QCOMPARE(worker->started, 2); // ...and the new period's first check starts at once
        QVERIFY(vm->candidates().front().isEligible());
        // This check belongs to the current period, so the path in use now protects the row.
        worker->completeNext();
        QVERIFY(vm->candidates().front().isProtected());
    }

    void aQuittingApplicationFreesItsRows()
    {
        const auto rule = CacheActivityProtection::Rule::application("com.example.editor");
        // This row has the same application rule but is protected for another reason as well. It
        // has to come through the application's start and its end unchanged.
        CleanupCandidate otherReason = cacheRow("unreadable", rule);
        otherReason.protectionReason = LocalizedMessage::raw("cannot read");
        otherReason.risk = RiskLevel::protected_;
        engine->setRunningApps({"com.example.editor", "com.example.other"});
        auto vm = reviewOf({cacheRow("cache", rule), otherReason, plainRow("plain")});

        vm->setCandidatePanelVisible(true);
        QVERIFY(apps->isObserving());
        QCOMPARE(worker->started, 0); // no process rows: no process checks
        // A copy, because the row changes once the application quits.
        const CleanupCandidate running = vm->candidates()[0];
        QCOMPARE(running.risk, RiskLevel::protected_);
        QCOMPARE(running.protectionReason, std::optional(CacheActivityProtection{rule, RiskLevel::safe}.reason()));
        // Protection leaves the user's mark in place, so the row counts as selected again as soon
        // as it is free.
        QCOMPARE(running.isSelected, true);
        QCOMPARE(vm->selectedCandidates().size(), size_t(1)); // only the plain row
        QCOMPARE(vm->candidates()[1], otherReason);

        engine->setRunningApps({"com.example.other"});
        vm->candidatesModel()->clearChangeCounters();
        apps->notify();
        settle();
        const CleanupCandidate quit = vm->candidates()[0];
        QCOMPARE(quit.risk, RiskLevel::safe);
        QCOMPARE(quit.protectionReason, std::nullopt);
        QCOMPARE(quit.isSelected, true);
        QCOMPARE(vm->selectedCandidates().size(), size_t(2));
        QCOMPARE(vm->candidates()[1], otherReason);
        // One row and not two: the row with its own reason is left alone although its application
        // quit too.
        QCOMPARE(vm->candidatesModel()->changeCounters().rowsChanged, 1);
        QCOMPARE(vm->candidatesModel()->changeCounters().resets, 0);

        // A notification that changes nothing touches no row.
        vm->candidatesModel()->clearChangeCounters();
        apps->notify();
        settle();
        QCOMPARE(vm->candidatesModel()->changeCounters().rowsChanged, 0);
    }

    void showingThePanelAgainMarksEveryRowAfresh()
    {
        const auto rule = CacheActivityProtection::Rule::application("com.example.editor");
        engine->setRunningApps({"com.example.editor"});
        auto vm = reviewOf({cacheRow("cache", rule)});
        vm->setCandidatePanelVisible(true);
        QVERIFY(vm->candidates()[0].isProtected());
        vm->setCandidatePanelVisible(false);
        QVERIFY(!apps->isObserving());
        // The application ends while nobody observes, so no notice arrives; showing the panel has
        // to read the running applications again.
        engine->setRunningApps({});
        vm->setCandidatePanelVisible(true);
        QVERIFY(!vm->candidates()[0].isProtected());
    }

    void packageRunnerRowsFollowThePackageRunner()
    {
        auto vm = reviewOf({cacheRow("npx", CacheActivityProtection::Rule::npx()), plainRow("plain")});
        engine->setProcessActivity({true, std::nullopt});
        vm->setCandidatePanelVisible(true);
        const auto scope = vm->candidateActivityMonitor().scope();
        QVERIFY(scope);
        QCOMPARE(scope->checksNPX, true);
        worker->completeNext();
        QVERIFY(vm->candidates()[0].isProtected());
        engine->setProcessActivity({false, std::nullopt});
        // Reaches the poll at 5 s, the first one after the check that opened the period.
        timers->advance(5s);
        worker->completeNext();
        QVERIFY(!vm->candidates()[0].isProtected());
        QCOMPARE(vm->candidates()[0].isSelected, true);
    }

    void aProjectStaysEligibleWhileOneOutputIsFree()
    {
        auto vm = reviewOf({projectRow({"/home/tester/p/a", "/home/tester/p/b"}), plainRow("plain")});
        vm->setCandidatePanelVisible(true);
        CandidateListModel *review = vm->reviewCandidatesModel();
        QCOMPARE(review->rowCount(), 2);

        engine->setProcessActivity({std::nullopt, std::set<std::string>{"/home/tester/p/b"}});
        // Reports b as in use, so one of the project's two outputs is already taken before the
        // poll below.
        worker->completeNext(); // the period's first check
        timers->advance(5s);
        worker->completeNext();
        QVERIFY(vm->candidates()[0].isEligible());
        // The selection hands over a alone; b is left out while a build uses it.
        QCOMPARE(vm->selectedCandidates()[0].targets.size(), size_t(1));
        QCOMPARE(review->rowCount(), 2);
        // The review groups rows by provider, so the project's row is looked up by its group and
        // not by its place in the scan result.
        const int projectRowIndex = review->firstRowOfGroup(QStringLiteral("projectArtifacts"));
        // The badge appears although the row is still eligible, since one of its outputs is busy.
        QCOMPARE(review->index(projectRowIndex).data(CandidateListModel::BadgeKindRole).toString(), QStringLiteral("inUse"));

        review->clearChangeCounters();
        engine->setProcessActivity({std::nullopt, std::set<std::string>{"/home/tester/p/a", "/home/tester/p/b"}});
        // Moves the clock from 5 s to 15 s, where the next poll is due.
        timers->advance(10s);
        worker->completeNext();
        QVERIFY(vm->candidates()[0].isProtected());
        // With both outputs busy the project leaves the review by a single row removal. A reset
        // would also give the right count, which is why the counters are compared.
        QCOMPARE(review->rowCount(), 1);
        QCOMPARE(review->changeCounters().rowsRemoved, 1);
        QCOMPARE(review->changeCounters().resets, 0);
        QCOMPARE(vm->selectedCandidates().size(), size_t(1));

        // Free again: the row comes back in its place.
        engine->setProcessActivity({std::nullopt, std::set<std::string>{}});
        timers->advance(10s);
        worker->completeNext();
        QCOMPARE(review->rowCount(), 2);
        QCOMPARE(review->changeCounters().rowsInserted, 1);
        // The plain row was scanned second but is listed first, because its provider's group comes
        // before the projects.
        QCOMPARE(review->index(0).data(CandidateListModel::ProviderRole).toString(), QStringLiteral("deepCleanup"));
        QCOMPARE(review->index(1).data(CandidateListModel::ProviderRole).toString(), QStringLiteral("projectArtifacts"));
    }
};

// Runs the test with a QCoreApplication, which provides the event loop without a display. The moc
// output is included below because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestCandidateActivityMonitor)
#include "tst_CandidateActivityMonitor.moc"
