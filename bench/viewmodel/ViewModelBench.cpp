// Measures the view model where the user feels it: how long the main thread stalls while the
// real engine scans a home folder, and what one toggle in a long review list costs.
//
//   purlex-viewmodel-bench scan --home DIR     scan through the view model, event loop running
//   purlex-viewmodel-bench toggle [--rows N]   install N candidates, toggle one row, then select
//                                               every row one toggle at a time
#include "HarnessEngine.h"
#include "ViewModels/CleanerViewModel.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTextStream>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <memory>

namespace {

// The engine with its emitted events counted on the producer's side.
class CountingService final : public CleanupWorkService
{
public:
    // Shares ownership of the wrapped engine and forwards each call below to it. Only
    // scanUnified() adds work of its own, one increment and one extra call per event, so the
    // measured scan time stays close to that of the bare engine.
    explicit CountingService(std::shared_ptr<CleanupWorkService> inner) : m_inner(std::move(inner)) {}
    // Atomic because the sink may run on a different thread from the one that reads the total
    // after the event loop has ended.
    std::atomic<qint64> emitted{0};

    std::optional<int64_t> availableDiskBytes() const override { return m_inner->availableDiskBytes(); }
    UnifiedScanResult scanUnified(CancellationToken &cancellation, const CleanupEventSink &sink) override
    {
        return m_inner->scanUnified(cancellation, [&](const CleanupEvent &event) {
            // Counted before it is forwarded, so the total never trails what the view model has
            // been handed. The lambda holds the sink by reference, which is valid only while this
            // call is on the stack: the inner engine must not keep it for later.
            ++emitted;
            sink(event);
        });
    }
    // The sink goes through unwrapped, so events of a cleaning run are not counted and the total
    // speaks of scans alone.
    CleanupSummary execute(const CleanupPlan &plan, CancellationToken &cancellation, const CleanupEventSink &sink) override
    {
        return m_inner->execute(plan, cancellation, sink);
    }
    std::vector<CleanupHistoryEntry> loadHistory() const override { return m_inner->loadHistory(); }
    DiskAccessStatus startupVolumeAccessStatus() const override { return m_inner->startupVolumeAccessStatus(); }
    void openFullDiskAccessSettings() override { m_inner->openFullDiskAccessSettings(); }
    std::set<QString> runningCacheAppBundleIDs() const override { return m_inner->runningCacheAppBundleIDs(); }
    CleanupProcessActivity cleanupProcessActivity(bool checksNPX, bool checksBuilds, CancellationToken &cancellation) override
    {
        return m_inner->cleanupProcessActivity(checksNPX, checksBuilds, cancellation);
    }

private:
    std::shared_ptr<CleanupWorkService> m_inner;
};

// A scan that only returns a fixed result.
class FixedResultService final : public CleanupWorkService
{
public:
    // Must be filled before the scan starts. scanUnified() hands out a copy, so toggleCommand()
    // can still read candidate ids from here once the view model has its own result.
    UnifiedScanResult result;
    std::optional<int64_t> availableDiskBytes() const override { return 0; }
    UnifiedScanResult scanUnified(CancellationToken &, const CleanupEventSink &) override { return result; }
    CleanupSummary execute(const CleanupPlan &, CancellationToken &, const CleanupEventSink &) override { return {}; }
    std::vector<CleanupHistoryEntry> loadHistory() const override { return {}; }
    DiskAccessStatus startupVolumeAccessStatus() const override { return DiskAccessStatus::full; }
    void openFullDiskAccessSettings() override {}
    std::set<QString> runningCacheAppBundleIDs() const override { return {}; }
    CleanupProcessActivity cleanupProcessActivity(bool, bool, CancellationToken &) override { return {}; }
};

// Both commands build their view model here, so they differ only in the service and the home path.
// The fixed locale keeps the machine's language out of the measured text building.
CleanerViewModel::Options options(std::shared_ptr<CleanupWorkService> service, const QString &home)
{
    CleanerViewModel::Options o;
    o.service = std::move(service);
    o.initializeDiskState = true;
    o.locale = AppLocale::fromIdentifier("en");
    o.homePath = home;
    return o;
}

// Runs one scan inside a live event loop and compares the events counted at the engine with those
// the view model handled. Returns 2 if the home folder is refused, 1 if the two counts do not fit
// together, 0 otherwise.
int scanCommand(const QString &homeArgument)
{
    QTextStream out(stdout);
    QString error;
    const std::optional<std::string> home = harnessHomeFolder(homeArgument, &error);
    if (!home) {
        QTextStream(stderr) << error << "\n";
        return 2;
    }
    auto engine = std::make_shared<CountingService>(makeHarnessEngine(*home));
    CleanerViewModel vm(options(engine, QFile::decodeName(home->c_str())));

    // A 1 ms heartbeat on the main thread: the longest gap between two beats is the longest
    // time the main thread could not answer the user.
    QElapsedTimer clock;
    // Nanoseconds on the clock above, like each reading it is compared with.
    qint64 lastBeat = 0;
    qint64 longestGapNs = 0;
    qint64 beats = 0;
    QTimer heartbeat;
    heartbeat.setTimerType(Qt::PreciseTimer);
    heartbeat.setInterval(1);
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        // A blocked main thread delivers its beat late, so the block shows up as distance between
        // beats. Beats at 10, 11 and 26 ms leave a longest gap of 15 ms.
        longestGapNs = std::max(longestGapNs, now - lastBeat);
        lastBeat = now;
        ++beats;
    });
    QObject::connect(&vm, &CleanerViewModel::appStateChanged, [&] {
        // The scan ends in one of two states: something was found and waits for confirmation, or
        // the view model is back at idle. Both must quit, or a scan without anything to confirm
        // would leave exec() running.
        if (vm.appState() == CleanerViewModel::AppState::awaitingConfirmation || vm.appState() == CleanerViewModel::AppState::idle)
            QCoreApplication::quit();
    });

    clock.start();
    heartbeat.start();
    // The start is deferred into the event loop because quit() has no effect before exec() runs: a
    // state change that came at once would otherwise be lost. Resetting the beat here keeps the
    // loop's own start-up out of the longest gap.
    QTimer::singleShot(0, &vm, [&] {
        lastBeat = clock.nsecsElapsed();
        vm.startQuickClean();
    });
    QCoreApplication::exec();
    const double seconds = double(clock.nsecsElapsed()) / 1e9;

    out << "home: " << QFile::decodeName(home->c_str()) << "\n";
    out << "state: " << vm.appStateName() << ", candidates " << vm.candidates().size() << ", scanned "
        << (vm.scanProgress() ? vm.scanProgress()->processedEntries : 0) << "\n";
    out << "scan through the view model: " << QString::number(seconds, 'f', 3) << " s\n";
    out << "events emitted " << engine->emitted.load() << ", delivered " << vm.handledEventCount() << "\n";
    out << "heartbeats " << beats << ", longest main-thread stall " << QString::number(double(longestGapNs) / 1e6, 'f', 2)
        << " ms (1 ms beat included)\n";
    // The view model must have handled each emitted event plus exactly one more: 120 emitted call
    // for 121 handled. A lost or doubled event makes the command fail, so this doubles as a check.
    return vm.handledEventCount() == engine->emitted.load() + 1 ? 0 : 1;
}

// Installs a synthetic review list, times one toggle, then times a toggle for each row still
// unselected. The exit code tests how the model reported the changes, not how fast they were.
// Needs at least one row, which main() ensures.
int toggleCommand(int rows)
{
    QTextStream out(stdout);
    auto engine = std::make_shared<FixedResultService>();
    for (int i = 0; i < rows; ++i) {
        // Rows cycle through the first four providers, and every third one starts selected: of
        // 2000 rows, 667 are selected at the outset. Sizes differ by one byte each, so no two rows
        // tie on size.
        CleanupCandidate c({.url = FileURL::fromPath("/home/bench/item" + std::to_string(i)),
                            .provider = allCleanupProviders[size_t(i % 4)],
                            .displayName = QStringLiteral("item %1").arg(i),
                            .byteSize = 1'000'000 + i,
                            .risk = RiskLevel::safe,
                            .isSelected = i % 3 == 0});
        engine->result.candidates.push_back(std::move(c));
    }
    CleanerViewModel vm(options(engine, QStringLiteral("/home/bench")));
    QElapsedTimer apply;
    QObject::connect(&vm, &CleanerViewModel::appStateChanged, [&] {
        if (vm.appState() == CleanerViewModel::AppState::awaitingConfirmation)
            QCoreApplication::quit();
    });
    // Queued until exec() runs, so the clock started on the next line covers the whole way from
    // scan start to review, and the quit() in the handler above finds a running loop.
    QTimer::singleShot(0, &vm, [&] { vm.startQuickClean(); });
    apply.start();
    QCoreApplication::exec();
    const double applyMs = double(apply.nsecsElapsed()) / 1e6;

    CandidateListModel *review = vm.reviewCandidatesModel();
    // Installing the list has already moved the counters. Clearing them, and attaching the spies
    // only now, makes the figures below describe the toggle alone.
    review->clearChangeCounters();
    vm.candidatesModel()->clearChangeCounters();
    QSignalSpy resets(review, &QAbstractItemModel::modelReset);
    QSignalSpy changes(review, &QAbstractItemModel::dataChanged);
    // What the panel's bindings read after every change of the review.
    int sink = 0;
    // Runs inside the toggle through reviewChanged, so the measured time includes what bindings
    // would read. The sum is used in the last output line, which keeps the reads from being
    // optimised away.
    const auto readBindings = [&] {
        sink += vm.reviewCandidateCount() + vm.pendingCandidateCount() + vm.selectedCount() + int(vm.selectedBytesValue() > 0)
            + int(vm.reviewCandidateBytesValue() > 0) + int(vm.headerSummary().size()) + int(vm.reviewGroups().size());
    };
    QObject::connect(&vm, &CleanerViewModel::reviewChanged, &vm, readBindings);
    QElapsedTimer toggle;
    toggle.start();
    // Takes the middle row: with 2000 rows that is index 1000, which starts unselected because
    // 1000 % 3 is 1.
    vm.toggleCandidate(engine->result.candidates[size_t(rows / 2)].id);
    const double toggleUs = double(toggle.nsecsElapsed()) / 1e3;

    int changedRows = 0;
    // Each dataChanged carries its first and last index, both inclusive, hence the + 1: a signal
    // from row 5 to row 5 counts as one row, from 5 to 7 as three.
    for (const QList<QVariant> &signal : changes)
        changedRows += signal.at(1).toModelIndex().row() - signal.at(0).toModelIndex().row() + 1;
    out << "rows: " << review->rowCount() << " review rows, installed (scan start to review) in "
        << QString::number(applyMs, 'f', 2) << " ms\n";
    out << "toggle one row: " << QString::number(toggleUs, 'f', 1) << " us, review model: " << changes.count()
        << " dataChanged covering " << changedRows << " row(s), " << resets.count() << " reset(s); all-candidates model: "
        << vm.candidatesModel()->changeCounters().rowsChanged << " row(s), " << vm.candidatesModel()->changeCounters().resets
        << " reset(s)\n";

    // Every row selected, one toggle each, as a user would tick them all.
    std::vector<QUuid> unselected;
    // The ids are gathered first, so that no toggle changes the candidates while they are being
    // walked.
    for (const CleanupCandidate &c : vm.candidates()) {
        if (c.canToggleSelection() && !c.isSelected)
            unselected.push_back(c.id);
    }
    double slowestUs = 0;
    QElapsedTimer all;
    all.start();
    for (const QUuid &id : unselected) {
        QElapsedTimer one;
        one.start();
        vm.toggleCandidate(id);
        slowestUs = std::max(slowestUs, double(one.nsecsElapsed()) / 1e3);
    }
    const double allMs = double(all.nsecsElapsed()) / 1e6;
    out << "select every row: " << unselected.size() << " toggles in " << QString::number(allMs, 'f', 1) << " ms, slowest "
        << QString::number(slowestUs, 'f', 1) << " us; selected " << vm.selectedCount() << " (" << (sink != 0 ? "read" : "") << ")\n";
    // The changed rows were summed right after the single toggle, while the reset spy kept
    // listening through the bulk loop. One model reset anywhere in the run therefore fails the
    // command, as does a row left unselected.
    return changedRows == 1 && resets.isEmpty() && vm.selectedCount() == rows ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() == 3 && args[0] == u"scan" && args[1] == u"--home")
        return scanCommand(args[2]);
    if (!args.isEmpty() && args[0] == u"toggle") {
        int rows = 2000;
        if (args.size() == 3 && args[1] == u"--rows")
            rows = args[2].toInt();
        // toInt() gives 0 for text that is not a number, so "--rows abc" and "--rows 0" both end
        // at the usage line.
        if (rows > 0)
            return toggleCommand(rows);
    }
    QTextStream(stderr) << "usage: purlex-viewmodel-bench scan --home DIR | toggle [--rows N]\n";
    return 2;
}
