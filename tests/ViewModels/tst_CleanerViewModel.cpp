/*
 * Checks the view model's states, notifications, row models and sums against a scripted engine.
 * Most tests put candidates in through a real scan and wait for the review, while others feed
 * single events straight into the view model. The engine runs on another thread, so results are
 * awaited with the QTRY macros, and values read right after a call show what the call did by
 * itself. Held runs keep a scan or clean open while the test acts, and cleanup lets them go and
 * waits for them. One recount helper is the yardstick for the counts and sums kept as rows change.
 */
#include "support/FixtureDir.h"
#include "ScriptedWorkService.h"

#include "Models/ByteCountFormatter.h"
#include "Models/CleanupTexts.h"
#include "Models/L10n.h"
#include "Models/L10nKey.h"
#include "ViewModels/CleanerViewModel.h"
#include "ViewModels/ProviderStatusListModel.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>

#include <array>
#include <atomic>
#include <future>
#include <numeric>
#include <memory>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

// QTest columns travel as QVariant, so a type used in addColumn and QFETCH has to be known to the
// meta type system.
Q_DECLARE_METATYPE(std::vector<CleanupEvent>)
Q_DECLARE_METATYPE(std::vector<CleanupProviderStatus>)
Q_DECLARE_METATYPE(std::optional<ScanProgress>)
Q_DECLARE_METATYPE(CleanupCandidate)

namespace {

// With matchesBuilds the target can come into use by a build at exactly this path; without it no
// match path is set.
CleanupTarget makeTarget(const std::string &path, std::optional<int64_t> size = std::nullopt,
                         std::optional<LocalizedMessage> reason = std::nullopt, bool matchesBuilds = false)
{
    CleanupTarget target;
    target.url = FileURL::fromPath(path);
    target.byteSize = size;
    target.protectionReason = std::move(reason);
    if (matchesBuilds)
        target.buildOutputMatchPath = path;
    return target;
}

const AppLocale english = AppLocale::fromIdentifier("en");

// The location is derived from the name, so rows of the same name share a path. Tests therefore
// address rows by id.
CleanupCandidate makeCandidate(CleanupProvider provider, const QString &name, std::optional<int64_t> size, bool selected = true,
                               RiskLevel risk = RiskLevel::safe)
{
    return CleanupCandidate({.url = FileURL::fromPath("/home/tester/" + name.toStdString()),
                             .provider = provider,
                             .displayName = name,
                             .byteSize = size,
                             .risk = risk,
                             .isSelected = selected});
}

// A project artefact whose targets are each matched against the builds in use.
CleanupCandidate makeProject(const QString &name, const std::vector<std::string> &targetPaths, bool selected = true)
{
    std::vector<CleanupTarget> targets;
    for (const std::string &path : targetPaths)
        targets.push_back(makeTarget(path, 1000, std::nullopt, true));
    // The size is 1000 bytes for each target, so three targets make 3000. The list must not be
    // empty, as the first path also becomes the project's own location.
    CleanupCandidate c({.url = FileURL::fromPath(targetPaths.front()),
                        .provider = CleanupProvider::projectArtifacts,
                        .category = CleanupCategory::developer,
                        .displayName = name,
                        .byteSize = int64_t(1000 * targetPaths.size()),
                        .risk = RiskLevel::safe,
                        .targets = targets,
                        .isSelected = selected});
    return c;
}

CleanupProviderStatus status(CleanupProvider provider, CleanupProviderOutcome outcome, int64_t count = 0,
                             std::optional<int64_t> bytes = std::nullopt)
{
    return CleanupProviderStatus{provider, outcome, count, bytes, std::nullopt};
}

// Everything but the two arguments is fixed, so two calls with equal arguments give equal values.
// The rows about repeated progress depend on that.
ScanProgress progress(int64_t processed, std::optional<CleanupProvider> provider = std::nullopt)
{
    ScanProgress p;
    p.category = CleanupCategory::developer;
    p.stage = LocalizedMessage::raw(QStringLiteral("walking"));
    p.processedEntries = processed;
    p.estimatedEntries = 100;
    p.diagnosticsCount = 2;
    p.provider = provider;
    return p;
}

// The published properties' notifications, in the order they fire.
class NotificationLog
{
public:
    explicit NotificationLog(CleanerViewModel &vm)
    {
        // A notification missing from this table goes unseen by the tests that compare the whole
        // list, so a new published property needs a line here.
        const std::vector<std::pair<const char *, void (CleanerViewModel::*)()>> signals_{
            {"appState", &CleanerViewModel::appStateChanged},
            {"candidates", &CleanerViewModel::candidatesChanged},
            {"diagnostics", &CleanerViewModel::diagnosticsChanged},
            {"summary", &CleanerViewModel::summaryChanged},
            {"scanProgress", &CleanerViewModel::scanProgressChanged},
            {"providerStatuses", &CleanerViewModel::providerStatusesChanged},
            {"scanIsPartial", &CleanerViewModel::scanIsPartialChanged},
            {"completedCandidateCount", &CleanerViewModel::completedCandidateCountChanged},
            {"plannedCandidateCount", &CleanerViewModel::plannedCandidateCountChanged},
            {"diskAccessStatus", &CleanerViewModel::diskAccessStatusChanged},
            {"availableDiskBytes", &CleanerViewModel::availableDiskBytesChanged},
            {"swapUsedBytes", &CleanerViewModel::swapUsedBytesChanged},
            {"history", &CleanerViewModel::historyChanged},
            {"isCleaning", &CleanerViewModel::isCleaningChanged},
        };
        for (const auto &[name, signal] : signals_) {
            const QString text = QString::fromLatin1(name);
            // Each emission adds its name, repeats included: the list gives the order and count
            // gives how often a property was announced.
            QObject::connect(&vm, signal, &vm, [this, text] { names.append(text); });
        }
    }
    QStringList names;
    int count(const QString &name) const { return int(names.count(name)); }
};

void settle()
{
    // Lets the consumer run every posted slice.
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
}

} // namespace

class TestCleanerViewModel : public QObject
{
    Q_OBJECT

private:
    std::shared_ptr<ScriptedWorkService> engine;
    // Read through this object each time the view model asks, so a test can move the clock after
    // construction.
    double clockValue = 1000;

    // By default nothing about the disk is read on construction, which keeps history and access
    // counters at zero. The swap value is captured as it is now and stays the same on later
    // refreshes.
    std::unique_ptr<CleanerViewModel> makeViewModel(bool initializeDiskState = false, std::optional<int64_t> swap = 0)
    {
        CleanerViewModel::Options options;
        options.service = engine;
        options.initializeDiskState = initializeDiskState;
        options.swapUsageProvider = [swap] { return swap; };
        options.locale = english;
        options.homePath = QStringLiteral("/home/tester");
        options.clock = [this] { return clockValue; };
        return std::make_unique<CleanerViewModel>(std::move(options));
    }

    // A finished scan of these candidates, through the real run path.
    void scanInto(CleanerViewModel &vm, std::vector<CleanupCandidate> candidates, bool partial = false,
                  std::vector<CleanupProviderStatus> providers = {})
    {
        // With no scripted events, the rows come from the result alone.
        engine->scanEvents.clear();
        // The 42 is the entry count that the finished scan's progress line would show; the tests
        // that come through here do not look at it.
        engine->scanResult = UnifiedScanResult{std::move(candidates), {}, 42, partial, std::move(providers)};
        vm.startQuickClean();
        // A failure here returns from this helper and not from the test that called it.
        QTRY_COMPARE(vm.appState(), CleanerViewModel::AppState::awaitingConfirmation);
    }

    // Applies an event on the calling thread, without an engine run or a change of state
    // beforehand. No token is passed unless the test gives one.
    static void handle(CleanerViewModel &vm, const CleanupEvent &event, std::shared_ptr<CancellationToken> token = nullptr)
    {
        vm.handle(event, token);
    }
    // Changes rows by their index in the candidates, bypassing timers and process checks, so a
    // test decides exactly which rows come into use.
    static void updateRows(CleanerViewModel &vm, const std::vector<int> &rows, const std::function<void(CleanupCandidate &)> &update)
    {
        vm.updateActivityRows(rows, update);
    }

    // Rows of every kind the review sums treat apart: each provider, sized and unsized,
    // selected or not, protected shown and hidden, moved and failed, projects of several
    // targets, caches of an application that may start.
    static std::vector<CleanupCandidate> mixedReview(int seed)
    {
        std::vector<CleanupCandidate> list;
        for (int i = 0; i < 120; ++i) {
            // The seed shifts the pattern so that two reviews differ row by row. With seed 1, row
            // 0 has k = 7: 7 % 5 is 2, so it is a project, and as 7 is odd it starts unselected.
            const int k = i + seed * 7;
            const QString name = QStringLiteral("row %1-%2").arg(seed).arg(i);
            if (k % 5 == 2) {
                const std::string base = "/home/tester/p" + std::to_string(seed) + "-" + std::to_string(i);
                CleanupCandidate project = makeProject(name, {base + "/a", base + "/b", base + "/c"}, k % 2 == 0);
                // For instance k = 17, where all three targets are in use. A k with remainder 1 by
                // 4 is odd, so the projects protected whole are unselected ones.
                if (k % 4 == 1)
                    project.updateProjectActivity({base + "/a", base + "/b", base + "/c"}); // protected whole
                list.push_back(project);
                continue;
            }
            // Remainder 2 was handled above, so 3 and 4 both fall to the last provider, which gets
            // twice as many rows as each of the others.
            const CleanupProvider provider = k % 5 == 0 ? CleanupProvider::deepCleanup
                                             : k % 5 == 1 ? CleanupProvider::applications
                                                          : CleanupProvider::spaceAnalysis;
            // Every eleventh k has no size at all, which the sums have to take as 0. The others
            // differ: k = 10 gives 1370 bytes.
            const std::optional<int64_t> size = k % 11 == 0 ? std::nullopt : std::optional<int64_t>(1000 + k * 37);
            // The selection mark is set regardless of the risk. At k = 39 the row is protected and
            // still marked, the case in which the marked count and the selected count part.
            CleanupCandidate c = makeCandidate(provider, name, size, k % 3 == 0, k % 13 == 0 ? RiskLevel::protected_ : RiskLevel::safe);
            // Protected rows alternate between hidden and shown: k = 13 is hidden, k = 26 is
            // shown.
            if (k % 13 == 0)
                c.isReviewVisible = k % 2 == 0;
            // Results already present when the review opens: k = 34 was moved, k = 51 failed. At k
            // = 17 the row is a project and never gets here.
            if (k % 17 == 0)
                c.outcome = k % 2 == 0 ? CandidateOutcome::movedToTrash : CandidateOutcome::failed;
            // These are the rows with k divisible by 10. They only carry the rule; their
            // application counts as running once a test says so.
            if (provider == CleanupProvider::deepCleanup && k % 2 == 0)
                c.cacheActivityProtection = CacheActivityProtection{CacheActivityProtection::Rule::application("com.example.app"), RiskLevel::safe};
            list.push_back(c);
        }
        return list;
    }

    // The review's counts and sums against a recount of the candidates as they are.
    static void verifyDerivedValues(const CleanerViewModel &vm)
    {
        int64_t rows = 0, bytes = 0, marked = 0, pending = 0;
        std::array<int64_t, allCleanupProviders.size()> groupRows{}, groupBytes{};
        for (const CleanupCandidate &c : vm.candidates()) {
            // Counted before the review filter. An eligible row passes that filter anyway, so
            // pending rows are a subset of the review rows.
            pending += c.isEligible();
            // A row is in the review when it can be cleaned, when it already has a result, or when
            // it is protected but meant to be seen. That last case leaves projects out, so a
            // project with every target busy disappears.
            if (!(c.isEligible() || c.outcome || (c.provider != CleanupProvider::projectArtifacts && c.isReviewVisible)))
                continue;
            ++rows;
            bytes += c.byteSize.value_or(0);
            // Counts marks, including those on protected rows, but not rows already processed. The
            // header shows this number while its selected bytes come from the rows that would
            // really be cleaned.
            marked += c.isSelected && !c.outcome;
            ++groupRows[size_t(c.provider)];
            groupBytes[size_t(c.provider)] += c.byteSize.value_or(0);
        }
        int64_t selectedBytes = 0;
        // A selected project is handed over with its free targets only, so its size here can be
        // smaller than the size of its row. Adding up the candidates themselves would give too
        // much.
        const std::vector<CleanupCandidate> selected = vm.selectedCandidates();
        for (const CleanupCandidate &c : selected)
            selectedBytes += c.byteSize.value_or(0);

        QCOMPARE(vm.reviewCandidateCount(), int(rows));
        QCOMPARE(vm.reviewCandidates().size(), size_t(rows));
        QCOMPARE(vm.reviewCandidatesModel()->rowCount(), int(rows));
        QCOMPARE(vm.reviewCandidateBytes(), bytes);
        QCOMPARE(vm.pendingCandidateCount(), int(pending));
        QCOMPARE(vm.selectedCount(), int(selected.size()));
        QCOMPARE(vm.selectedBytes(), selectedBytes);
        QCOMPARE(vm.headerSummary(), L10n::selectedSummary(marked, rows, formatByteCount(selectedBytes, english),
                                                          formatByteCount(bytes, english), english));
        // Each group starts where the one before it ended, and providers without rows get no
        // entry. Groups of 2, 1 and 1 rows start at rows 0, 2 and 3.
        int firstRow = 0;
        QVariantList groups;
        for (CleanupProvider provider : allCleanupProviders) {
            // The provider's value is used as an array index, so the enum has to stay dense and
            // start at 0.
            const int64_t count = groupRows[size_t(provider)];
            if (count == 0)
                continue;
            groups.append(QVariantMap{{"provider", rawValue(provider)}, {"title", title(provider, english)}, {"count", qint64(count)},
                                      {"itemCountText", L10n::itemCount(count, english)}, {"firstRow", firstRow}});
            firstRow += int(count);
        }
        QCOMPARE(vm.reviewGroups(), groups);
        const size_t project = size_t(CleanupProvider::projectArtifacts);
        for (const CleanupProviderStatus &shown : vm.displayedProviderStatuses()) {
            // While a review can be shown, the project line takes its numbers from the review rows
            // and not from what the scan reported. The other providers' lines are not compared
            // here.
            if (shown.provider == CleanupProvider::projectArtifacts && vm.canShowCandidateReview()) {
                QCOMPARE(shown.candidateCount, groupRows[project]);
                QCOMPARE(shown.candidateBytes, std::optional(groupBytes[project]));
            }
        }
        // Each review row's group marks and count, as its group stands.
        const CandidateListModel *model = vm.reviewCandidatesModel();
        // Found from the model's own order, so that the marks are tested against the rows as
        // displayed and not against the groups computed above.
        int groupStart = 0;
        for (int row = 0; row < model->rowCount(); ++row) {
            const auto provider = cleanupProviderFromRawValue(model->index(row).data(CandidateListModel::ProviderRole).toString());
            QVERIFY(provider);
            const int64_t inGroup = groupRows[size_t(*provider)];
            if (row > 0 && model->index(row - 1).data(CandidateListModel::ProviderRole) != model->index(row).data(CandidateListModel::ProviderRole))
                groupStart = row;
            QCOMPARE(model->index(row).data(CandidateListModel::IsFirstInGroupRole).toBool(), row == groupStart);
            // A group of 3 rows that starts at row 2 ends at row 4.
            QCOMPARE(model->index(row).data(CandidateListModel::IsLastInGroupRole).toBool(), row == groupStart + inGroup - 1);
            QCOMPARE(model->index(row).data(CandidateListModel::GroupItemCountTextRole).toString(), L10n::itemCount(inGroup, english));
        }
        const ProviderStatusListModel *lines = vm.providerStatusesModel();
        for (int row = 0; row < lines->rowCount(); ++row) {
            const auto provider = cleanupProviderFromRawValue(lines->index(row).data(ProviderStatusListModel::ProviderRole).toString());
            QVERIFY(provider);
            // A status line leads somewhere only if its provider has a row in the review; during a
            // phase without a review no line does.
            QCOMPARE(lines->index(row).data(ProviderStatusListModel::IsNavigableRole).toBool(),
                     vm.canShowCandidateReview() && groupRows[size_t(*provider)] > 0);
        }
    }

private slots:
    void init()
    {
        // A new engine per test starts every counter at 0 and has no history.
        engine = std::make_shared<ScriptedWorkService>();
    }

    void cleanup()
    {
        // No producer may outlive the test that started it.
        engine->releaseRuns();
        // The gate was opened first: a run held there would otherwise never return and this wait
        // would time out.
        QTRY_COMPARE(engine->scansReturned.load(), engine->scansStarted.load());
        QTRY_COMPARE(engine->executesReturned.load(), engine->executesStarted.load());
        // Handles what the ended runs have posted to this thread before the next test starts.
        settle();
    }

    void initialisationReadsDiskStateOnlyWhenAsked_data()
    {
        QTest::addColumn<bool>("initializeDiskState");
        QTest::newRow("application") << true;
        QTest::newRow("without disk state") << false;
    }

    void initialisationReadsDiskStateOnlyWhenAsked()
    {
        QFETCH(bool, initializeDiskState);
        auto vm = makeViewModel(initializeDiskState, 123);
        QCOMPARE(vm->appState(), CleanerViewModel::AppState::idle);
        QCOMPARE(vm->swapUsedBytes(), std::optional<int64_t>(123));
        QCOMPARE(vm->isCleaning(), false);
        if (initializeDiskState) {
            QCOMPARE(vm->availableDiskBytes(), engine->freeBytes);
            QCOMPARE(vm->diskAccessStatus(), DiskAccessStatus::full);
            // Awaited rather than compared at once, because the history is read on another thread.
            QTRY_COMPARE(engine->historyLoads.load(), 1);
        } else {
            QCOMPARE(vm->availableDiskBytes(), std::nullopt);
            // The engine would answer full, so limited is the view model's own starting value, and
            // the read counter below confirms that nobody asked.
            QCOMPARE(vm->diskAccessStatus(), DiskAccessStatus::limited);
            QCOMPARE(engine->historyLoads.load(), 0);
            QCOMPARE(engine->accessStatusReads.load(), 0);
        }
    }

    void handleAppliesEvents_data()
    {
        // Each row is a sequence of events with the state it has to leave and the number of
        // notifications it may cost. The numbers are what shows that assigning an equal value
        // stays silent.
        QTest::addColumn<std::vector<CleanupEvent>>("events");
        QTest::addColumn<std::optional<ScanProgress>>("expectedProgress");
        QTest::addColumn<int>("progressNotifications");
        QTest::addColumn<std::vector<CleanupProviderStatus>>("expectedStatuses");
        QTest::addColumn<int>("statusNotifications");
        QTest::addColumn<int>("candidateCount");
        QTest::addColumn<int>("diagnosticCount");

        const auto scanningPhase = CleanupEvent::phase(CleanupPhase::scanning, LocalizedMessage::raw("phase"));
        // With no progress to build on, a phase creates one with its text as the stage and the
        // routine category.
        ScanProgress fromPhase;
        fromPhase.category = CleanupCategory::routine;
        fromPhase.stage = LocalizedMessage::raw("phase");
        QTest::newRow("scanning phase before any progress") << std::vector{scanningPhase} << std::optional(fromPhase) << 1
                                                            << std::vector<CleanupProviderStatus>{} << 0 << 0 << 0;

        // The 7 of 100 entries and the 2 diagnostics survive the phase, while the stage text is
        // replaced and the provider is cleared.
        ScanProgress keptCounts = progress(7, CleanupProvider::projectArtifacts);
        keptCounts.stage = LocalizedMessage::raw("phase");
        keptCounts.provider.reset();
        QTest::newRow("scanning phase keeps the counts, drops the provider")
            << std::vector{CleanupEvent::scanProgress(progress(7, CleanupProvider::projectArtifacts)), scanningPhase}
            << std::optional(keptCounts) << 2 << std::vector<CleanupProviderStatus>{} << 0 << 0 << 0;

        QTest::newRow("applying and completed phases ignored")
            << std::vector{CleanupEvent::phase(CleanupPhase::applying, LocalizedMessage::raw("a")),
                           CleanupEvent::phase(CleanupPhase::completed, LocalizedMessage::raw("c"))}
            << std::optional<ScanProgress>() << 0 << std::vector<CleanupProviderStatus>{} << 0 << 0 << 0;

        QTest::newRow("repeated progress assigned once")
            << std::vector{CleanupEvent::scanProgress(progress(5)), CleanupEvent::scanProgress(progress(5))}
            << std::optional(progress(5)) << 1 << std::vector<CleanupProviderStatus>{} << 0 << 0 << 0;

        const auto running = status(CleanupProvider::projectArtifacts, CleanupProviderOutcome::running);
        QTest::newRow("repeated provider status assigned once")
            << std::vector{CleanupEvent::providerStatus(running), CleanupEvent::providerStatus(running)}
            << std::optional<ScanProgress>() << 0 << std::vector{running} << 1 << 0 << 0;

        const auto done = status(CleanupProvider::projectArtifacts, CleanupProviderOutcome::completed, 3);
        const auto deep = status(CleanupProvider::deepCleanup, CleanupProviderOutcome::running);
        // Three events make three notifications. The finished project status takes the place of
        // the running one, so it stays ahead of the line that arrived between them.
        QTest::newRow("changed status replaced in place, new one appended")
            << std::vector{CleanupEvent::providerStatus(running), CleanupEvent::providerStatus(deep), CleanupEvent::providerStatus(done)}
            << std::optional<ScanProgress>() << 0 << std::vector{done, deep} << 3 << 0 << 0;

        // The bytes must stay absent and not become 0, since a total of 0 would claim a size that
        // was never measured.
        QTest::newRow("discovered candidate without size counts, bytes stay absent")
            << std::vector{CleanupEvent::providerStatus(running),
                           CleanupEvent::candidateDiscovered(makeCandidate(CleanupProvider::projectArtifacts, "a", std::nullopt))}
            << std::optional<ScanProgress>() << 0
            << std::vector{status(CleanupProvider::projectArtifacts, CleanupProviderOutcome::running, 1, std::nullopt)} << 2 << 1 << 0;

        // The sizes 10, absent and 5 add up to 15 over 3 candidates. One notification comes from
        // the status and three from the discoveries.
        QTest::newRow("discovered candidates add their sizes")
            << std::vector{CleanupEvent::providerStatus(running),
                           CleanupEvent::candidateDiscovered(makeCandidate(CleanupProvider::projectArtifacts, "a", 10)),
                           CleanupEvent::candidateDiscovered(makeCandidate(CleanupProvider::projectArtifacts, "b", std::nullopt)),
                           CleanupEvent::candidateDiscovered(makeCandidate(CleanupProvider::projectArtifacts, "c", 5))}
            << std::optional<ScanProgress>() << 0
            << std::vector{status(CleanupProvider::projectArtifacts, CleanupProviderOutcome::running, 3, 15)} << 4 << 3 << 0;

        // The candidate is listed, but no status line is invented for its provider.
        QTest::newRow("discovered candidate of a provider without status only appends")
            << std::vector{CleanupEvent::candidateDiscovered(makeCandidate(CleanupProvider::spaceAnalysis, "x", 10))}
            << std::optional<ScanProgress>() << 0 << std::vector<CleanupProviderStatus>{} << 0 << 1 << 0;

        ScanDiagnostic diagnostic{QUuid::createUuid(), CleanupCategory::routine, LocalizedMessage::raw("d"), true};
        // Equal in everything but the id. Of the three diagnostics sent, two remain, so it is the
        // id and not the text that makes a repeat.
        ScanDiagnostic other = diagnostic;
        other.id = QUuid::createUuid();
        QTest::newRow("diagnostic with a known id dropped")
            << std::vector{CleanupEvent::diagnostic(diagnostic), CleanupEvent::diagnostic(diagnostic), CleanupEvent::diagnostic(other)}
            << std::optional<ScanProgress>() << 0 << std::vector<CleanupProviderStatus>{} << 0 << 0 << 2;

        QTest::newRow("scan finished and candidate started ignored")
            << std::vector{CleanupEvent::scanFinished(ScanResult{}), CleanupEvent::candidateStarted(QUuid::createUuid())}
            << std::optional<ScanProgress>() << 0 << std::vector<CleanupProviderStatus>{} << 0 << 0 << 0;
    }

    void handleAppliesEvents()
    {
        QFETCH(std::vector<CleanupEvent>, events);
        QFETCH(std::optional<ScanProgress>, expectedProgress);
        QFETCH(int, progressNotifications);
        QFETCH(std::vector<CleanupProviderStatus>, expectedStatuses);
        QFETCH(int, statusNotifications);
        QFETCH(int, candidateCount);
        QFETCH(int, diagnosticCount);

        // No scan is running here: the events are applied in the idle state and must not change
        // it.
        auto vm = makeViewModel();
        NotificationLog log(*vm);
        for (const CleanupEvent &event : events)
            handle(*vm, event);
        QCOMPARE(vm->scanProgress(), expectedProgress);
        QCOMPARE(log.count("scanProgress"), progressNotifications);
        QCOMPARE(vm->providerStatuses(), expectedStatuses);
        QCOMPARE(log.count("providerStatuses"), statusNotifications);
        QCOMPARE(int(vm->candidates().size()), candidateCount);
        // The list model is checked beside the vector, because the two have to be kept in step row
        // by row.
        QCOMPARE(vm->candidatesModel()->rowCount(), candidateCount);
        QCOMPARE(int(vm->diagnostics().size()), diagnosticCount);
        QCOMPARE(vm->appState(), CleanerViewModel::AppState::idle);
    }

    void candidateCompletedAppliesResultInPlace()
    {
        auto vm = makeViewModel();
        scanInto(*vm, {makeCandidate(CleanupProvider::deepCleanup, "a", 10), makeCandidate(CleanupProvider::deepCleanup, "b", 20)});
        // The second row is the target, so a result applied to the first one by mistake would
        // show.
        const QUuid target = vm->candidates()[1].id;
        NotificationLog log(*vm);
        vm->candidatesModel()->clearChangeCounters();

        CandidateResult unknown;
        unknown.id = QUuid::createUuid();
        unknown.outcome = CandidateOutcome::movedToTrash;
        handle(*vm, CleanupEvent::candidateCompleted(unknown));
        // Progress counts results, not rows found: a result for an unknown id still moves the
        // count to 1 but announces no change of the candidates.
        QCOMPARE(vm->completedCandidateCount(), 1);
        QCOMPARE(log.count("candidates"), 0);

        CandidateResult known = unknown;
        known.id = target;
        handle(*vm, CleanupEvent::candidateCompleted(known));
        QCOMPARE(vm->completedCandidateCount(), 2);
        QCOMPARE(log.count("candidates"), 1);
        QCOMPARE(vm->candidates()[1].outcome, std::optional(CandidateOutcome::movedToTrash));
        QCOMPARE(vm->candidates()[0].outcome, std::nullopt);
        // One changed row and no reset, so a view keeps its scroll position and its other rows
        // while results come in.
        QCOMPARE(vm->candidatesModel()->changeCounters().rowsChanged, 1);
        QCOMPARE(vm->candidatesModel()->changeCounters().resets, 0);
    }

    void finishedEndsTheClean_data()
    {
        QTest::addColumn<bool>("scanPartial");
        QTest::addColumn<CandidateOutcome>("outcome");
        QTest::addColumn<CleanerViewModel::AppState>("expected");
        // A clean ends as completed only if both the scan and the clean were complete. The last
        // row shows that a partial scan is enough to end as partial even when each selected item
        // was moved.
        QTest::newRow("all moved") << false << CandidateOutcome::movedToTrash << CleanerViewModel::AppState::completed;
        QTest::newRow("a failure") << false << CandidateOutcome::failed << CleanerViewModel::AppState::partial;
        QTest::newRow("partial scan, clean complete") << true << CandidateOutcome::movedToTrash << CleanerViewModel::AppState::partial;
    }

    void finishedEndsTheClean()
    {
        QFETCH(bool, scanPartial);
        QFETCH(CandidateOutcome, outcome);
        QFETCH(CleanerViewModel::AppState, expected);

        auto vm = makeViewModel();
        // The middle candidate is unselected: the plan holds 2 selected of 3 in all, and b must
        // come out without a result.
        scanInto(*vm,
                 {makeCandidate(CleanupProvider::deepCleanup, "a", 10), makeCandidate(CleanupProvider::deepCleanup, "b", 20, false),
                  makeCandidate(CleanupProvider::deepCleanup, "c", 30)},
                 scanPartial);
        engine->cleanOutcome = outcome;
        // Changed after the scan, so the new number can reach the view model only through a
        // refresh at the end of the clean.
        engine->freeBytes = 7'000'000'000;
        clockValue = 2024;
        vm->executeSelected();
        // The state and the planned count are set inside the call, before any event of the run is
        // handled.
        QCOMPARE(vm->appState(), CleanerViewModel::AppState::applying);
        QCOMPARE(vm->isCleaning(), true);
        QCOMPARE(vm->plannedCandidateCount(), 2);

        QTRY_COMPARE(vm->appState(), expected);
        QCOMPARE(vm->isCleaning(), false);
        QCOMPARE(vm->completedCandidateCount(), 2);
        QVERIFY(vm->summary().has_value());
        QCOMPARE(vm->availableDiskBytes(), std::optional<int64_t>(7'000'000'000));
        // The entry the engine stored before it finished is in the history read after it.
        QTRY_COMPARE(vm->history().size(), size_t(1));
        QCOMPARE(vm->history().front().summary, *vm->summary());
        // The plan: the selection, every candidate, the confirmation time.
        QCOMPARE(engine->lastPlan.selectedCandidates.size(), size_t(2));
        // The engine gets the unselected row too, which is where it takes its scanned count from.
        QCOMPARE(engine->lastPlan.allCandidates.size(), size_t(3));
        QCOMPARE(engine->lastPlan.confirmedAt, 2024.0);
        QCOMPARE(vm->candidates()[0].outcome, std::optional(outcome));
        QCOMPARE(vm->candidates()[1].outcome, std::nullopt);
    }

    void scanKeepsTheEngineOrderAndInstallsTheResult()
    {
        // Enough events that the consumer spreads them over several turns.
        for (int i = 1; i <= 3000; ++i)
            engine->scanEvents.push_back(CleanupEvent::scanProgress(progress(i)));
        // This row arrives during the scan and is absent from the result, so it must be gone at
        // the end: the result replaces what was discovered on the way.
        engine->scanEvents.push_back(CleanupEvent::candidateDiscovered(makeCandidate(CleanupProvider::deepCleanup, "seen", 1)));
        engine->scanResult = UnifiedScanResult{{makeCandidate(CleanupProvider::deepCleanup, "final", 99)},
                                               {ScanDiagnostic{}},
                                               1234,
                                               true,
                                               {status(CleanupProvider::deepCleanup, CleanupProviderOutcome::partial, 1, 99)}};

        auto vm = makeViewModel();
        std::vector<int64_t> seen;
        // Records progress during the scanning state only. The completion line is caught as well,
        // so it is published before the state moves on to the review.
        connect(vm.get(), &CleanerViewModel::scanProgressChanged, vm.get(), [&] {
            if (vm->scanProgress() && vm->appState() == CleanerViewModel::AppState::scanning)
                seen.push_back(vm->scanProgress()->processedEntries);
        });
        vm->startQuickClean();
        QCOMPARE(vm->appState(), CleanerViewModel::AppState::scanning);
        QCOMPARE(vm->isCleaning(), true);
        QTRY_COMPARE(vm->appState(), CleanerViewModel::AppState::awaitingConfirmation);

        // Every progress in the engine's order, then the completion line of the result.
        QCOMPARE(seen.size(), size_t(3001));
        // Nothing may be dropped, merged or reordered while the events are handed over in
        // portions.
        for (size_t i = 0; i < 3000; ++i)
            QCOMPARE(seen[i], int64_t(i + 1));
        QCOMPARE(seen.back(), int64_t(1234));
        QCOMPARE(vm->candidates().size(), size_t(1));
        QCOMPARE(vm->candidates().front().displayName, QStringLiteral("final"));
        QCOMPARE(vm->diagnostics().size(), size_t(1));
        QCOMPARE(vm->providerStatuses(), engine->scanResult.providers);
        QCOMPARE(vm->scanIsPartial(), true);
        QCOMPARE(vm->isCleaning(), false);
        // The final line is built from the result: both entry counts become 1234, so it reads as
        // fully done, and the one diagnostic replaces the 2 that the last progress reported.
        ScanProgress complete;
        complete.stage = L10n::message(L10nKey::scanCompleteReviewTrashItems);
        complete.processedEntries = 1234;
        complete.estimatedEntries = 1234;
        complete.diagnosticsCount = 1;
        QCOMPARE(vm->scanProgress(), std::optional(complete));
    }

    void cancelReturnsToIdleAtOnceAndDropsTheLateResult()
    {
        engine->scanEvents = {CleanupEvent::scanProgress(progress(1))};
        engine->scanResult.candidates = {makeCandidate(CleanupProvider::deepCleanup, "late", 10)};
        // The scripted progress goes out before the gate, so the test can tell that the run is
        // inside the engine while its result is still held back.
        engine->holdRuns();
        auto vm = makeViewModel();
        vm->startQuickClean();
        // Waiting for this event makes sure there is something to clear when the cancel comes.
        QTRY_VERIFY(vm->scanProgress().has_value());

        // The engine is blocked inside its run; the main thread never waits for it.
        vm->cancelCurrentWork();
        // Compared with no turn of the event loop in between, so the cancel took effect within the
        // call.
        QCOMPARE(vm->appState(), CleanerViewModel::AppState::idle);
        QCOMPARE(vm->isCleaning(), false);
        QCOMPARE(vm->scanProgress(), std::nullopt);

        engine->releaseRuns();
        QTRY_COMPARE(engine->scansReturned.load(), 1);
        // The run's own token was cancelled, and not just the view model's interest in it.
        QVERIFY(engine->lastRunSawCancel.load());
        // Gives the late result its chance to arrive; without this the checks below could pass
        // simply because it had not been handled yet.
        settle();
        QCOMPARE(vm->appState(), CleanerViewModel::AppState::idle);
        QVERIFY(vm->candidates().empty());
        QCOMPARE(vm->candidatesModel()->rowCount(), 0);
    }

    void newScanAfterCancelWaitsInsideTheProducer()
    {
        // Names each result after its scan, which tells the second scan's row from a late one of
        // the first.
        engine->scanScript = [](int number, CancellationToken &, const CleanupEventSink &) {
            UnifiedScanResult result;
            result.candidates = {makeCandidate(CleanupProvider::deepCleanup, QStringLiteral("scan %1").arg(number), 10)};
            return result;
        };
        engine->holdRuns();
        auto vm = makeViewModel();
        vm->startQuickClean();
        // The first scan has to own the run lock before it is cancelled, so that the second is
        // certain to queue behind it.
        QTRY_COMPARE(engine->scansStarted.load(), 1);
        vm->cancelCurrentWork();
        vm->startQuickClean();
        // The second scan is queued behind the first inside the engine, not on this thread.
        QCOMPARE(vm->appState(), CleanerViewModel::AppState::scanning);
        // Still 1, because the counter rises after the run lock has been obtained.
        QCOMPARE(engine->scansStarted.load(), 1);

        engine->releaseRuns();
        QTRY_COMPARE(vm->appState(), CleanerViewModel::AppState::awaitingConfirmation);
        // Both scans ran to their end, yet only the second one's row is shown.
        QCOMPARE(engine->scansReturned.load(), 2);
        QCOMPARE(vm->candidates().size(), size_t(1));
        QCOMPARE(vm->candidates().front().displayName, QStringLiteral("scan 2"));
    }

    // The run's thread, and every thread it starts, give way to the main thread: they may fill
    // every processor while the interface must still answer.
    void theRunGivesWayToTheMainThread()
    {
        // On Linux niceness belongs to a thread, and getpriority accepts a thread id. A larger
        // number means a lower priority.
        const int mainNiceness = getpriority(PRIO_PROCESS, id_t(gettid()));
        // 19 is the highest niceness, so the run could not be placed below the main thread.
        if (mainNiceness >= 19)
            QSKIP("the program already runs at the lowest priority");
        // Outside the range of -20 to 19, so a script that never ran fails the comparisons below
        // instead of passing by chance.
        std::atomic<int> runNiceness{-100};
        std::atomic<int> startedNiceness{-100};
        engine->scanScript = [&](int, CancellationToken &, const CleanupEventSink &) {
            runNiceness = getpriority(PRIO_PROCESS, id_t(gettid()));
            // A new thread inherits the niceness of the thread that starts it, so the run has to
            // lower itself before it starts helpers. The join keeps the captured variable from
            // being written after the test has ended.
            std::thread([&] { startedNiceness = getpriority(PRIO_PROCESS, id_t(gettid())); }).join();
            return UnifiedScanResult{};
        };
        auto vm = makeViewModel();
        vm->startQuickClean();
        QTRY_COMPARE(vm->appState(), CleanerViewModel::AppState::awaitingConfirmation);
        QVERIFY2(runNiceness > mainNiceness, qPrintable(QStringLiteral("run %1, main %2").arg(runNiceness.load()).arg(mainNiceness)));
        QCOMPARE(startedNiceness.load(), runNiceness.load());
        // The main thread keeps its own niceness: the change must apply to the run's thread and
        // not to the process.
        QCOMPARE(getpriority(PRIO_PROCESS, id_t(gettid())), mainNiceness);
    }

    void aStuckRunNeverHoldsUpTheNextScan_data()
    {
        // One column picks the kind of run that hangs, the other whether its late output arrives
        // during the next scan or after that scan has finished.
        QTest::addColumn<bool>("stuckInClean");
        QTest::addColumn<bool>("lateDuringNextScan");
        QTest::newRow("stuck scan, late events while the next scans") << false << true;
        QTest::newRow("stuck scan, late events on the next review") << false << false;
        QTest::newRow("stuck clean, late events while the next scans") << true << true;
        QTest::newRow("stuck clean, late events on the next review") << true << false;
    }

    // A run cancelled while its engine is held up for good (a call on a share that stopped
    // answering): the next scan runs on an engine of its own and ends with its own results;
    // whatever the old run sends once it is let go is dropped.
    void aStuckRunNeverHoldsUpTheNextScan()
    {
        QFETCH(bool, stuckInClean);
        QFETCH(bool, lateDuringNextScan);

        std::promise<void> letGo;
        // Shared, so that the script can hold a copy; a plain future can't be copied into a
        // std::function.
        const std::shared_future<void> isLetGo = letGo.get_future().share();
        auto stuck = std::make_shared<ScriptedWorkService>();
        auto next = std::make_shared<ScriptedWorkService>();
        // Whatever fails, every run ends before the test does.
        const std::shared_ptr<void> release(nullptr, [&letGo, stuck, next](void *) {
            // On the normal path the promise is already fulfilled by now and a second set_value
            // throws, which is fine here. This runs even when a check returns early, since the
            // object is local, and it runs after the view model is destroyed because that is
            // declared later.
            try {
                letGo.set_value();
            } catch (const std::future_error &) {
            }
            stuck->releaseRuns();
            next->releaseRuns();
        });
        stuck->scanScript = [isLetGo, stuckInClean](int, CancellationToken &, const CleanupEventSink &sink) {
            UnifiedScanResult result;
            result.candidates = {makeCandidate(CleanupProvider::deepCleanup, "old", 10)};
            // To hang in a clean there must first be a review, so in that case the scan returns
            // its row at once.
            if (stuckInClean)
                return result;
            isLetGo.wait();
            const CleanupCandidate late = makeCandidate(CleanupProvider::deepCleanup, "late", 20);
            // One late event for the status lines, one for the rows and one for the progress, each
            // followed by a check that nothing of it is visible.
            sink(CleanupEvent::providerStatus(status(CleanupProvider::deepCleanup, CleanupProviderOutcome::running)));
            sink(CleanupEvent::candidateDiscovered(late));
            sink(CleanupEvent::scanProgress(progress(99, CleanupProvider::deepCleanup)));
            result.candidates.push_back(late);
            return result;
        };
        next->scanEvents = {CleanupEvent::scanProgress(progress(1))};
        next->scanResult.candidates = {makeCandidate(CleanupProvider::deepCleanup, "new", 30)};
        // Keeps the next scan open until the late events have been delivered. In the other cases
        // it may finish first.
        if (lateDuringNextScan)
            next->holdRuns();

        std::vector<std::shared_ptr<ScriptedWorkService>> built;
        CleanerViewModel::Options options;
        options.makeService = [&built, stuck, next] {
            // The first engine asked for is the one that hangs and any later one is the fresh
            // engine, so the size of the list tells how many were built.
            built.push_back(built.empty() ? stuck : next);
            return built.back();
        };
        options.initializeDiskState = false;
        options.swapUsageProvider = [] { return std::optional<int64_t>(0); };
        options.locale = english;
        options.homePath = QStringLiteral("/home/tester");
        options.clock = [this] { return clockValue; };
        auto vm = std::make_unique<CleanerViewModel>(std::move(options));

        if (stuckInClean) {
            vm->startQuickClean();
            QTRY_COMPARE(vm->appState(), CleanerViewModel::AppState::awaitingConfirmation);
            // The gate is closed after the scan, so it is the clean alone that blocks. The clean
            // stops there with its candidate's events sent but its finished event still to come.
            stuck->holdRuns();
            vm->executeSelected();
            QTRY_COMPARE(stuck->executesStarted.load(), 1);
        } else {
            vm->startQuickClean();
            QTRY_COMPARE(stuck->scansStarted.load(), 1);
        }
        vm->cancelCurrentWork();
        QCOMPARE(vm->appState(), CleanerViewModel::AppState::idle);

        vm->startQuickClean();
        QCOMPARE(vm->appState(), CleanerViewModel::AppState::scanning);
        // The old engine is still inside its run and would make a second run wait at its run lock,
        // so this scan can start only on an engine of its own.
        QTRY_COMPARE(next->scansStarted.load(), 1);
        QCOMPARE(built.size(), size_t(2));

        const auto letTheOldRunEnd = [&] {
            letGo.set_value();
            stuck->releaseRuns();
            // The return counter comes first and the settling second: whatever the old run sent is
            // posted by then and is handled before the caller checks.
            QTRY_COMPARE(stuckInClean ? stuck->executesReturned.load() : stuck->scansReturned.load(), 1);
            settle();
        };
        if (lateDuringNextScan) {
            letTheOldRunEnd();
            QCOMPARE(vm->appState(), CleanerViewModel::AppState::scanning);
            QVERIFY(vm->candidates().empty());
            // Still the next scan's own progress of 1; the 99 from the old run was dropped.
            QCOMPARE(vm->scanProgress(), std::optional(progress(1)));
            QVERIFY(vm->providerStatuses().empty());
            QCOMPARE(vm->completedCandidateCount(), 0);
            next->releaseRuns();
        }
        QTRY_COMPARE(vm->appState(), CleanerViewModel::AppState::awaitingConfirmation);
        if (!lateDuringNextScan)
            letTheOldRunEnd();

        QCOMPARE(vm->appState(), CleanerViewModel::AppState::awaitingConfirmation);
        QCOMPARE(vm->isCleaning(), false);
        QCOMPARE(vm->candidates().size(), size_t(1));
        QCOMPARE(vm->candidates().front().displayName, QStringLiteral("new"));
        QCOMPARE(vm->candidatesModel()->rowCount(), 1);
        // The stuck clean sent a finished event with its summary once it was let go; a summary
        // here would mean that event was applied to the wrong run.
        QCOMPARE(vm->summary(), std::nullopt);
        QVERIFY(vm->providerStatuses().empty());
        QCOMPARE(vm->completedCandidateCount(), 0);
        // The old clean stored its entry in its own engine, and that entry does not surface in
        // this review.
        QVERIFY(vm->history().empty());
        // Letting the old run end does not make the view model ask for a third engine.
        QCOMPARE(built.size(), size_t(2));
    }

    // The history is read on a thread of its own: while another process holds its lock, the
    // view model starts, scans, cleans and returns to idle without waiting for it, and the
    // history arrives once the lock is let go.
    void theHistoryIsReadOffTheMainThread()
    {
        FixtureDir fixture;
        engine->historyLockPath = fixture / "operations.json.lock";
        auto held = std::make_unique<LockedJsonFile::Lock>(engine->historyLockPath, fixture.path(), std::nullopt);
        // Without the lock in hand the reads would pass at once and the rest of the test would
        // show nothing.
        QVERIFY(held->isHeld());

        // Asking for the disk state starts the first history read, which then waits for the lock.
        auto vm = makeViewModel(true);
        scanInto(*vm, {makeCandidate(CleanupProvider::deepCleanup, "a", 10)});
        vm->executeSelected();
        QTRY_COMPARE(vm->appState(), CleanerViewModel::AppState::completed);
        vm->resetToIdle();
        QCOMPARE(engine->historyLoads.load(), 0); // every read still waits for the lock
        QVERIFY(vm->history().empty());
        const std::vector<std::thread::id> threads = engine->historyReadThreads();
        // The threads are recorded before the lock is requested, so they can be inspected while
        // the reads are still waiting. An empty list would make the loop below pass without a
        // check.
        QVERIFY(!threads.empty());
        for (const std::thread::id &thread : threads)
            QVERIFY(thread != std::this_thread::get_id());

        held.reset();
        // The entry was stored while the first read waited. The read collects the history after it
        // gets the lock, so the entry is included.
        QTRY_COMPARE(vm->history().size(), size_t(1));
        QCOMPARE(vm->history().front().summary.results.size(), size_t(1));
        // The requests made while the first read waited were folded into one more read.
        QTRY_COMPARE(engine->historyLoads.load(), 2);
        // The count must stay at 2: settling gives a third read the chance to start if one had
        // been asked for.
        settle();
        QCOMPARE(engine->historyLoads.load(), 2);
    }

    // An entry's count is every result of its clean: those kept, those only counted because
    // they were unselected, and those left out to keep the entry small.
    void theHistoryCountsEveryResult()
    {
        CleanupHistoryEntry entry;
        entry.id = QUuid::createUuid();
        // Differs from the expected 9, so a count taken from the selection would be noticed. The
        // right sum is 2 kept, 3 unselected and 4 omitted.
        entry.summary.selectedCount = 6;
        entry.summary.results.resize(2);
        entry.unselectedCount = 3;
        entry.omittedResultCount = 4;
        engine->storeHistory({entry});
        auto vm = makeViewModel(true);
        QTRY_COMPARE(vm->historyList().size(), 1);
        QCOMPARE(vm->historyList().front().toMap().value("resultCount").toDouble(), 9.0);
    }

    void startsAreRefusedWhileBusy()
    {
        // A selected candidate has already arrived: only the busy flag refuses the clean.
        engine->scanEvents = {CleanupEvent::candidateDiscovered(makeCandidate(CleanupProvider::deepCleanup, "a", 10))};
        engine->holdRuns();
        auto vm = makeViewModel();
        vm->startQuickClean();
        // Waits until the discovered row has arrived selected; before that the clean would be
        // refused for having nothing to do.
        QTRY_COMPARE(vm->selectedCount(), 1);
        // Attached after the start, so that an empty list proves that the refused calls announced
        // nothing.
        NotificationLog log(*vm);
        vm->startQuickClean();
        vm->executeSelected();
        vm->executeSelectedCandidates();
        QCOMPARE(log.names, QStringList());
        QCOMPARE(vm->appState(), CleanerViewModel::AppState::scanning);
        engine->releaseRuns();
        QTRY_COMPARE(vm->appState(), CleanerViewModel::AppState::awaitingConfirmation);
        // Checked at the end as well, since a start that had only been delayed would show up after
        // the gate opened.
        QCOMPARE(engine->scansStarted.load(), 1);
        QCOMPARE(engine->executesStarted.load(), 0);
    }

    void executeWithNothingSelectedChangesNothing()
    {
        auto vm = makeViewModel();
        scanInto(*vm, {makeCandidate(CleanupProvider::deepCleanup, "a", 10, false)});
        NotificationLog log(*vm);
        vm->executeSelected();
        vm->executeSelectedCandidates();
        // Refusing is silent: no property is assigned, not even to the value it already has.
        QCOMPARE(log.names, QStringList());
        QCOMPARE(vm->appState(), CleanerViewModel::AppState::awaitingConfirmation);
        QCOMPARE(engine->executesStarted.load(), 0);
    }

    void resetsAssignInTheirOrder()
    {
        engine->freeBytes = 1;
        auto vm = makeViewModel(true);
        scanInto(*vm, {makeCandidate(CleanupProvider::deepCleanup, "a", 10)});
        // Lets the read started by the constructor finish, so its notification does not land in
        // the log below.
        QTRY_COMPARE(engine->historyLoads.load(), 1);
        settle();
        NotificationLog log(*vm);
        vm->resetToIdle();
        // Compared before the event loop turns, so the list holds exactly what the call itself
        // announced. The state goes first and the values it belongs to follow, which listeners on
        // the state have to allow for.
        QCOMPARE(log.names, (QStringList{"appState", "isCleaning", "candidates", "diagnostics", "summary", "scanProgress",
                                         "providerStatuses", "scanIsPartial", "completedCandidateCount", "plannedCandidateCount"}));
        // The history follows once read, off the main thread.
        QTRY_COMPARE(log.count("history"), 1);

        log.names.clear();
        // Differs from the 1 read before, so the refresh at the start of a scan has something to
        // announce; an equal value would leave it out of the list.
        engine->freeBytes = 2;
        engine->holdRuns();
        vm->startQuickClean();
        // Here the busy flag comes last, while on a reset it comes second, right after the state.
        QCOMPARE(log.names, (QStringList{"availableDiskBytes", "appState", "candidates", "diagnostics", "summary", "scanProgress",
                                         "providerStatuses", "scanIsPartial", "completedCandidateCount", "plannedCandidateCount",
                                         "isCleaning"}));
    }

    void refreshesCompareFirstExceptDiskAccess()
    {
        std::optional<int64_t> swap = 10;
        CleanerViewModel::Options options;
        options.service = engine;
        options.initializeDiskState = false;
        // Captured by reference, unlike in makeViewModel, because this test changes the value
        // between refreshes.
        options.swapUsageProvider = [&swap] { return swap; };
        options.locale = english;
        CleanerViewModel vm(std::move(options));
        engine->freeBytes = std::nullopt;
        NotificationLog log(vm);

        vm.refreshAvailableDiskSpace(); // absent and absent
        vm.refreshSwapUsage();          // 10 and 10
        QCOMPARE(log.names, QStringList());
        // Absent and 0 are different values: going from no number to 0 bytes is a change and is
        // announced.
        engine->freeBytes = 0;
        swap = std::nullopt;
        vm.refreshAvailableDiskSpace();
        vm.refreshSwapUsage();
        QCOMPARE(log.names, (QStringList{"availableDiskBytes", "swapUsedBytes"}));
        QCOMPARE(vm.availableDiskBytes(), std::optional<int64_t>(0));
        QCOMPARE(vm.swapUsedBytes(), std::nullopt);
        log.names.clear();
        // The engine gives the same answer both times and both are announced, so this property is
        // assigned without a comparison.
        vm.refreshDiskAccessStatus();
        vm.refreshDiskAccessStatus();
        QCOMPARE(log.names, (QStringList{"diskAccessStatus", "diskAccessStatus"}));
    }

    void aViewModelGoneLeavesTheProducerToFinishAlone()
    {
        engine->scanEvents = {CleanupEvent::scanProgress(progress(1))};
        engine->holdRuns();
        auto vm = makeViewModel();
        vm->startQuickClean();
        QTRY_COMPARE(engine->scansStarted.load(), 1);
        // Destroyed while its run is held at the gate. The destructor must not wait for that run,
        // or the test would hang here, as the gate is opened afterwards.
        vm.reset();
        engine->releaseRuns();
        QTRY_COMPARE(engine->scansReturned.load(), 1);
        // Anything the run posted meets a view model that no longer exists and has to be discarded
        // quietly.
        settle();
    }

    // ---- selection ----

    void toggleFollowsTheRowsState_data()
    {
        QTest::addColumn<CleanupCandidate>("candidate");
        QTest::addColumn<bool>("toggleUnknownId");
        QTest::addColumn<bool>("expectedSelected");

        // Used twice: with an unknown id it has to stay unselected, with its own id it has to
        // become selected.
        const auto eligible = makeCandidate(CleanupProvider::deepCleanup, "a", 10, false);
        QTest::newRow("unknown id") << eligible << true << false;
        QTest::newRow("eligible row selected") << eligible << false << true;
        auto selected = makeCandidate(CleanupProvider::deepCleanup, "a", 10, true);
        QTest::newRow("selected row deselected") << selected << false << false;
        auto protectedRow = makeCandidate(CleanupProvider::deepCleanup, "a", 10, false, RiskLevel::protected_);
        QTest::newRow("protected row stays unselected") << protectedRow << false << false;
        // Protected by its reason while the mark is still set. Clearing the mark is allowed, but
        // once it is gone the row can't be selected again, as the row above shows.
        auto protectedSelected = makeCandidate(CleanupProvider::deepCleanup, "a", 10, true);
        protectedSelected.protectionReason = LocalizedMessage::raw("busy");
        QTest::newRow("selected row turned protected can be deselected") << protectedSelected << false << false;
        // A processed row keeps its mark as a record of what was cleaned, so the toggle is
        // ignored.
        auto withOutcome = makeCandidate(CleanupProvider::deepCleanup, "a", 10, true);
        withOutcome.outcome = CandidateOutcome::failed;
        QTest::newRow("row with an outcome unchanged") << withOutcome << false << true;
    }

    void toggleFollowsTheRowsState()
    {
        QFETCH(CleanupCandidate, candidate);
        QFETCH(bool, toggleUnknownId);
        QFETCH(bool, expectedSelected);
        auto vm = makeViewModel();
        scanInto(*vm, {candidate});
        vm->toggleCandidate(toggleUnknownId ? QUuid::createUuid() : candidate.id);
        QCOMPARE(vm->candidates().front().isSelected, expectedSelected);
    }

    void toggleTakesTheIdAsTheRowsGiveIt()
    {
        auto vm = makeViewModel();
        scanInto(*vm, {makeCandidate(CleanupProvider::deepCleanup, "a", 10, false)});
        // The view passes ids back as the text it read from the model, so this overload has to
        // accept that very form.
        vm->toggleCandidate(vm->reviewCandidatesModel()->index(0).data(CandidateListModel::CandidateIdRole).toString());
        QCOMPARE(vm->candidates().front().isSelected, true);
        // Text that is no id matches no row and changes nothing.
        vm->toggleCandidate(QStringLiteral("not an id"));
        QCOMPARE(vm->candidates().front().isSelected, true);
    }

    void configurationLeftoverRecordsTheUsersChoice()
    {
        auto leftover = makeCandidate(CleanupProvider::applications, "prefs", 10, false);
        ApplicationResidueCandidateEvidence evidence;
        // For leftovers of this kind a selection made by the user is recorded apart from the mark
        // itself.
        evidence.disposition = ApplicationDataDisposition::configuration;
        leftover.applicationResidueEvidence = evidence;
        auto vm = makeViewModel();
        scanInto(*vm, {leftover});
        vm->toggleCandidate(leftover.id);
        QCOMPARE(vm->candidates().front().isSelected, true);
        QCOMPARE(vm->candidates().front().configurationSelectedByUser, std::optional(true));
        vm->toggleCandidate(leftover.id);
        // Deselecting records false and does not clear the record, so a decision against the row
        // stays distinguishable from no decision.
        QCOMPARE(vm->candidates().front().configurationSelectedByUser, std::optional(false));
    }

    void projectSelectionKeepsTheTargetsFreeAtSelection()
    {
        // The first project will be selected by a toggle, the second comes selected from the scan.
        // The test turns on that difference.
        auto project = makeProject("app", {"/home/tester/p/a", "/home/tester/p/b"}, false);
        auto untouched = makeProject("lib", {"/home/tester/q/a", "/home/tester/q/b"}, true);
        auto vm = makeViewModel();
        scanInto(*vm, {project, untouched});
        // At this moment both of the project's outputs are free, so both are part of the choice.
        vm->toggleCandidate(project.id);
        QCOMPARE(vm->selectedCandidates().size(), size_t(2));

        // B of both projects comes into use before the clean.
        updateRows(*vm, {0, 1}, [](CleanupCandidate &c) { c.updateProjectActivity({"/home/tester/p/b", "/home/tester/q/b"}); });
        // Each project is given both busy paths and reacts to the one that is its own, so each
        // keeps its a.
        const std::vector<CleanupCandidate> selected = vm->selectedCandidates();
        QCOMPARE(selected.size(), size_t(2));
        QCOMPARE(selected[0].targets.size(), size_t(1));
        QCOMPARE(selected[0].targets[0].url.path(), std::string("/home/tester/p/a"));
        QCOMPARE(selected[1].targets.size(), size_t(1));
        // One free target of 1000 bytes from each project; the full rows would add up to 4000.
        QCOMPARE(vm->selectedBytes(), int64_t(2000));

        // Chosen again while B is in use, the project records A only; when B comes free the
        // chosen project stays with A, while the never toggled one takes every free target.
        vm->toggleCandidate(project.id);
        // The toggle before this one deselected the project; this one selects it again, and the
        // choice now covers a alone.
        vm->toggleCandidate(project.id);
        updateRows(*vm, {0, 1}, [](CleanupCandidate &c) { c.updateProjectActivity({}); });
        // Freed outputs are not added to an explicit choice: the user agreed to a and must not
        // lose b without having seen it offered.
        QCOMPARE(vm->selectedCandidates()[0].targets.size(), size_t(1));
        QCOMPARE(vm->selectedCandidates()[1].targets.size(), size_t(2));
    }

    void reviewRowsAndTheirSums()
    {
        auto eligible = makeCandidate(CleanupProvider::spaceAnalysis, "eligible", 100);
        auto moved = makeCandidate(CleanupProvider::deepCleanup, "moved", 200);
        // Already processed: it stays in the review and in its bytes but is neither pending nor
        // selected, although its mark is set.
        moved.outcome = CandidateOutcome::movedToTrash;
        auto shownProtected = makeCandidate(CleanupProvider::applications, "shown", 400, true, RiskLevel::protected_);
        auto hiddenProtected = makeCandidate(CleanupProvider::applications, "hidden", 800, false, RiskLevel::protected_);
        // Protected and not meant to be seen, so its 800 bytes must appear in no sum.
        hiddenProtected.isReviewVisible = false;
        auto protectedProject = makeProject("busy", {"/home/tester/busy"});
        // Protected as a whole. Its visibility flag is not changed here, and it is still left out
        // because the flag does not count for projects.
        protectedProject.risk = RiskLevel::protected_;
        auto unselected = makeCandidate(CleanupProvider::deepCleanup, "unselected", std::nullopt, false);

        auto vm = makeViewModel();
        scanInto(*vm, {eligible, moved, shownProtected, hiddenProtected, protectedProject, unselected},
                 false, {status(CleanupProvider::deepCleanup, CleanupProviderOutcome::completed, 2, 200),
                         status(CleanupProvider::projectArtifacts, CleanupProviderOutcome::completed, 1, 1000)});

        QStringList names;
        for (const CleanupCandidate &c : vm->reviewCandidates())
            names.append(c.displayName);
        // In the order of the scan result, unlike the grouped order of the list model further
        // down.
        QCOMPARE(names, (QStringList{"eligible", "moved", "shown", "unselected"}));
        // The pending rows are "eligible" and "unselected": pending means that a row could still
        // be cleaned, whether marked or not.
        QCOMPARE(vm->pendingCandidates().size(), size_t(2));
        QCOMPARE(vm->selectedCount(), 1);
        QCOMPARE(vm->selectedBytes(), int64_t(100));
        // 100 + 200 + 400, with the unsized row adding nothing.
        QCOMPARE(vm->reviewCandidateBytes(), int64_t(700));
        // Selected and unprocessed rows: "eligible" and "shown" (protected, still marked); 4 rows in all.
        QCOMPARE(vm->headerSummary(), L10n::selectedSummary(2, 4, formatByteCount(100, english), formatByteCount(700, english), english));

        // The review list in the fixed provider order, grouped.
        QStringList rows;
        CandidateListModel *model = vm->reviewCandidatesModel();
        for (int row = 0; row < model->rowCount(); ++row)
            rows.append(model->index(row).data(CandidateListModel::DisplayNameRole).toString());
        // Providers come in their fixed order, and within one provider the rows keep the order of
        // the scan, so "moved" stays before "unselected".
        QCOMPARE(rows, (QStringList{"moved", "unselected", "shown", "eligible"}));
        QCOMPARE(model->index(0).data(CandidateListModel::IsFirstInGroupRole).toBool(), true);
        QCOMPARE(model->index(1).data(CandidateListModel::IsLastInGroupRole).toBool(), true);
        QCOMPARE(model->index(1).data(CandidateListModel::GroupItemCountTextRole).toString(), L10n::itemCount(2, english));
        QCOMPARE(vm->reviewGroups().size(), 3);

        // The project line counts the rows the review shows: none, 0 bytes present.
        const std::vector<CleanupProviderStatus> displayed = vm->displayedProviderStatuses();
        // The scan reported 1 project of 1000 bytes. That project is hidden, so the line shows 0,
        // and the bytes are a present 0 and not an absent value.
        QCOMPARE(displayed[1].candidateCount, int64_t(0));
        QCOMPARE(displayed[1].candidateBytes, std::optional<int64_t>(0));
        QCOMPARE(displayed[0], vm->providerStatuses()[0]);
        // Without a review there are no rows to count, so the lines go back to the reported
        // numbers.
        vm->resetToIdle();
        QCOMPARE(vm->displayedProviderStatuses(), vm->providerStatuses());
    }

    // The review's counts and sums are kept as rows change; whatever happens to the rows, they
    // equal a recount of the candidates as they stand.
    void derivedValuesEqualARecount_data()
    {
        QTest::addColumn<QString>("step");
        QTest::newRow("toggles") << "toggles";
        QTest::newRow("select all") << "select all";
        QTest::newRow("select all, then none") << "select all, then none";
        QTest::newRow("rows coming into use") << "activity";
        QTest::newRow("clean results") << "results";
        QTest::newRow("replaced review") << "replaced";
        QTest::newRow("rows arriving during a scan") << "arriving";
    }

    void derivedValuesEqualARecount()
    {
        QFETCH(QString, step);
        // The same 120 rows for every step, so a failing step points to the kind of change and not
        // to the data.
        const std::vector<CleanupCandidate> review = mixedReview(0);
        auto vm = makeViewModel();
        // The reported 7 projects and 7 bytes are not what the review holds: 18 of its 24 projects
        // are eligible. A line that simply passed the report on would be caught.
        const std::vector<CleanupProviderStatus> statuses{status(CleanupProvider::deepCleanup, CleanupProviderOutcome::completed),
                                                          status(CleanupProvider::projectArtifacts, CleanupProviderOutcome::completed, 7, 7)};
        if (step == u"arriving") {
            std::vector<CleanupEvent> events;
            for (const CleanupCandidate &c : review)
                events.push_back(CleanupEvent::candidateDiscovered(c));
            engine->scanEvents = events;
            engine->scanResult = UnifiedScanResult{review, {}, 42, false, statuses};
            // Holds the scan after its events, so the sums can be checked with all rows in place
            // but the result not yet installed.
            engine->holdRuns();
            vm->startQuickClean();
            QTRY_COMPARE(vm->candidates().size(), review.size());
            verifyDerivedValues(*vm);
            engine->releaseRuns();
            QTRY_COMPARE(vm->appState(), CleanerViewModel::AppState::awaitingConfirmation);
            // The result replaces the discovered rows with equal ones; the sums must be built anew
            // and not added to the old ones.
            verifyDerivedValues(*vm);
            return;
        }
        scanInto(*vm, review, false, statuses);
        verifyDerivedValues(*vm);
        // A failed comparison leaves only the helper it is in, so the test has to look for itself
        // before it goes on.
        if (QTest::currentTestFailed())
            return;

        const auto toggleEvery = [&](const std::function<bool(const CleanupCandidate &)> &wanted) {
            // The ids are gathered first, because toggling changes the candidates that are being
            // walked through.
            std::vector<QUuid> ids;
            for (const CleanupCandidate &c : vm->candidates()) {
                if (wanted(c))
                    ids.push_back(c.id);
            }
            // A filter that matched nothing would make the step pass without having done anything.
            QVERIFY(!ids.empty());
            for (const QUuid &id : ids) {
                vm->toggleCandidate(id);
                // Recounted after each toggle, so an error that a later toggle would cancel out is
                // still noticed.
                verifyDerivedValues(*vm);
                if (QTest::currentTestFailed())
                    return;
            }
        };
        if (step == u"toggles") {
            // Toggles rows 0, 3, 6 and so on; the second loop takes 0, 6, 12. Where a toggle is
            // allowed, every other one is undone and the rest stay changed.
            for (size_t i = 0; i < review.size(); i += 3)
                vm->toggleCandidate(review[i].id);
            verifyDerivedValues(*vm);
            for (size_t i = 0; i < review.size(); i += 6)
                vm->toggleCandidate(review[i].id);
        } else if (step.startsWith(u"select all")) {
            toggleEvery([](const CleanupCandidate &c) { return c.canToggleSelection() && !c.isSelected; });
            // With every eligible row marked, the two counts have to meet, protected and processed
            // rows being in neither.
            QCOMPARE(vm->pendingCandidateCount(), vm->selectedCount());
            if (step.endsWith(u"none")) {
                toggleEvery([](const CleanupCandidate &c) { return c.canToggleSelection() && c.isSelected; });
                QCOMPARE(vm->selectedCount(), 0);
            }
        } else if (step == u"activity") {
            // Toggled while free, then half of each project's targets and some applications' caches come into use.
            for (size_t i = 0; i < review.size(); i += 2)
                vm->toggleCandidate(review[i].id);
            std::vector<int> rows(review.size());
            std::iota(rows.begin(), rows.end(), 0);
            updateRows(*vm, rows, [](CleanupCandidate &c) {
                // One of three targets is busy, so the project remains eligible with the other
                // two. A project that was protected whole gets two targets back, so rows enter the
                // review as well as change in it.
                if (c.provider == CleanupProvider::projectArtifacts)
                    c.updateProjectActivity({c.targets.front().url.path()});
                else if (c.cacheActivityProtection)
                    c.updateCacheActivity(true);
            });
            verifyDerivedValues(*vm);
            // Everything comes free again, the way back that has to restore what the first update
            // took out of the sums.
            updateRows(*vm, rows, [](CleanupCandidate &c) {
                if (c.provider == CleanupProvider::projectArtifacts)
                    c.updateProjectActivity({});
                else if (c.cacheActivityProtection)
                    c.updateCacheActivity(false);
            });
        } else if (step == u"results") {
            int n = 0;
            for (const CleanupCandidate &c : vm->selectedCandidates()) {
                CandidateResult result;
                result.id = c.id;
                result.displayName = c.displayName;
                result.byteSize = c.byteSize;
                // Every third result is a failure. Processed rows leave the pending and selected
                // numbers but stay in the review, whichever way they ended.
                result.outcome = ++n % 3 == 0 ? CandidateOutcome::failed : CandidateOutcome::movedToTrash;
                handle(*vm, CleanupEvent::candidateCompleted(result));
            }
            QVERIFY(n > 0);
        } else if (step == u"replaced") {
            // Choices made in the old review, which must leave no trace in the sums of the new
            // one.
            for (size_t i = 0; i < review.size(); i += 2)
                vm->toggleCandidate(review[i].id);
            // Another seed, so counts carried over from the first review would not fit the second.
            scanInto(*vm, mixedReview(1), false, statuses);
            verifyDerivedValues(*vm);
            // Leaves an empty review for the recount below: sums must be 0, and there are no
            // groups.
            vm->resetToIdle();
        }
        verifyDerivedValues(*vm);
    }

    // A scan's progress comes with nearly every event: the status lines re-read only the running
    // line's count, and a line whose value changed re-reads as a whole.
    void progressRereadsOnlyTheRunningLinesCount()
    {
        auto vm = makeViewModel();
        // One finished, one running and one waiting line, at rows 0, 1 and 2.
        for (const auto &s : {status(CleanupProvider::projectArtifacts, CleanupProviderOutcome::completed, 2),
                              status(CleanupProvider::deepCleanup, CleanupProviderOutcome::running),
                              status(CleanupProvider::applications, CleanupProviderOutcome::pending)})
            handle(*vm, CleanupEvent::providerStatus(s));
        ProviderStatusListModel *lines = vm->providerStatusesModel();
        QCOMPARE(lines->rowCount(), 3);
        // Attached after the lines exist, so that filling the model is not counted.
        QSignalSpy changes(lines, &QAbstractItemModel::dataChanged);

        handle(*vm, CleanupEvent::scanProgress(progress(40, CleanupProvider::deepCleanup)));
        QCOMPARE(changes.size(), 1);
        QCOMPARE(changes[0].at(0).toModelIndex().row(), 1);
        QCOMPARE(changes[0].at(1).toModelIndex().row(), 1);
        // The third argument of dataChanged names the roles a view has to read again; the title is
        // not among them, since a count can't change it.
        const auto roles = changes[0].at(2).value<QList<int>>();
        QVERIFY(roles.contains(ProviderStatusListModel::LiveScannedCountRole));
        QVERIFY(roles.contains(ProviderStatusListModel::DetailTextRole));
        QVERIFY(!roles.contains(ProviderStatusListModel::TitleRole));
        QCOMPARE(lines->index(1).data(ProviderStatusListModel::LiveScannedCountRole).toDouble(), 40.0);

        // Progress of no running line's provider: nothing to redraw.
        changes.clear();
        handle(*vm, CleanupEvent::scanProgress(progress(41, CleanupProvider::projectArtifacts)));
        handle(*vm, CleanupEvent::scanProgress(progress(42, CleanupProvider::projectArtifacts)));
        // Two events but one change: the first takes the count off the running line, and after the
        // second there is nothing left to take off.
        QCOMPARE(changes.size(), 1); // the running line's count went back to none
        QCOMPARE(lines->index(1).data(ProviderStatusListModel::LiveScannedCountRole).toDouble(), 0.0);

        // A line that changed its outcome is re-read whole.
        changes.clear();
        handle(*vm, CleanupEvent::providerStatus(status(CleanupProvider::applications, CleanupProviderOutcome::running)));
        QCOMPARE(changes.size(), 1);
        QCOMPARE(changes[0].at(0).toModelIndex().row(), 2);
        // In Qt an empty role list means that any role may have changed, so the view reads the
        // whole line.
        QVERIFY(changes[0].at(2).value<QList<int>>().isEmpty());
    }

    void togglingOneRowOfTwoThousandUpdatesOneRow()
    {
        std::vector<CleanupCandidate> many;
        // Providers alternate row by row, 500 rows each, and the even rows are selected. The
        // grouped review is therefore in quite another order than the candidates.
        for (int i = 0; i < 2000; ++i)
            many.push_back(makeCandidate(allCleanupProviders[size_t(i % 4)], QStringLiteral("row %1").arg(i), 1000 + i, i % 2 == 0));
        auto vm = makeViewModel();
        scanInto(*vm, many);
        QCOMPARE(vm->reviewCandidatesModel()->rowCount(), 2000);
        vm->candidatesModel()->clearChangeCounters();
        vm->reviewCandidatesModel()->clearChangeCounters();
        QSignalSpy resets(vm->reviewCandidatesModel(), &QAbstractItemModel::modelReset);
        QSignalSpy changes(vm->reviewCandidatesModel(), &QAbstractItemModel::dataChanged);
        NotificationLog log(*vm);

        // An odd row, so it starts unselected. As 1233 is 4 * 308 + 1, it belongs to the second
        // provider and sits at row 500 + 308 = 808 of the review.
        vm->toggleCandidate(many[1233].id);

        QCOMPARE(log.count("candidates"), 1);
        QCOMPARE(resets.count(), 0);
        QCOMPARE(changes.count(), 1);
        const QModelIndex changed = changes.front().at(0).toModelIndex();
        // The first and last index are the same, so the change covers one row and not the range of
        // its group.
        QCOMPARE(changed, changes.front().at(1).toModelIndex());
        QCOMPARE(changed.data(CandidateListModel::CandidateIdRole).toString(), many[1233].id.toString());
        QCOMPARE(changed.data(CandidateListModel::IsSelectedRole).toBool(), true);
        QCOMPARE(vm->reviewCandidatesModel()->changeCounters().rowsChanged, 1);
        QCOMPARE(vm->candidatesModel()->changeCounters().rowsChanged, 1);
        // Both models carry the change as a row update. Rebuilding either for a single toggle
        // would cost 2000 rows.
        QCOMPARE(vm->candidatesModel()->changeCounters().resets, 0);
    }

    void rowTexts()
    {
        auto appCache = makeCandidate(CleanupProvider::deepCleanup, "cache", 2'000'000);
        appCache.cacheActivityProtection = CacheActivityProtection{CacheActivityProtection::Rule::application("com.example.app"), RiskLevel::safe};
        // Marks the application as running, so the row is protected for a reason that can pass.
        appCache.updateCacheActivity(true);
        auto unreadable = makeCandidate(CleanupProvider::applications, "unreadable", std::nullopt, false);
        unreadable.protectionReason = LocalizedMessage::raw("cannot read");
        // The first path is the home folder itself. The second merely begins with the same
        // letters, so a plain prefix test would shorten it wrongly.
        unreadable.targets = {makeTarget("/home/tester", 5), makeTarget("/home/testerx/a", std::nullopt, LocalizedMessage::raw("r"))};
        auto failed = makeCandidate(CleanupProvider::spaceAnalysis, "failed", 10);
        failed.outcome = CandidateOutcome::failed;
        failed.outcomeMessage = LocalizedMessage::raw("");
        auto cancelled = makeCandidate(CleanupProvider::spaceAnalysis, "cancelled", 10);
        // A cancelled row shows the standard text; the message it carries is not displayed.
        cancelled.outcome = CandidateOutcome::cancelled;
        cancelled.outcomeMessage = LocalizedMessage::raw("ignored");
        auto project = makeProject("project", {"/home/tester/p/a", "/home/tester/p/b", "/home/tester/p/c"});
        // One of three outputs is in use, so the row stays eligible and shows the badge.
        project.updateProjectActivity({"/home/tester/p/c"});

        auto vm = makeViewModel();
        scanInto(*vm, {appCache, unreadable, failed, cancelled, project});
        CandidateListModel *model = vm->candidatesModel();
        auto role = [&](int row, int r) { return model->index(row).data(r); };

        QCOMPARE(role(0, CandidateListModel::BadgeKindRole).toString(), QStringLiteral("inUse"));
        QCOMPARE(role(0, CandidateListModel::BadgeTextRole).toString(), L10n::resolve(L10nKey::candidateInUse, english));
        QCOMPARE(role(0, CandidateListModel::BadgeExplanationRole).toString(), L10n::resolve(L10nKey::cleanupAppCacheRunning, english));
        // A row in use explains itself through its badge, so the separate protection text stays
        // empty and the reason is not shown twice.
        QCOMPARE(role(0, CandidateListModel::ProtectionTextRole).toString(), QString());
        // The mark is still set and keeps its colour although the row is protected for now.
        QCOMPARE(role(0, CandidateListModel::SelectionColorRole).toString(), QStringLiteral("accent"));

        // The opposite case: a reason that has nothing to do with activity is given as text and
        // gets no badge.
        QCOMPARE(role(1, CandidateListModel::BadgeKindRole).toString(), QString());
        QCOMPARE(role(1, CandidateListModel::ProtectionTextRole).toString(), QStringLiteral("cannot read"));
        QCOMPARE(role(1, CandidateListModel::SelectionColorRole).toString(), QStringLiteral("disabled"));
        QCOMPARE(role(1, CandidateListModel::CanToggleSelectionRole).toBool(), false);
        QCOMPARE(role(1, CandidateListModel::SizeTextRole).toString(), L10n::resolve(L10nKey::viewUnknownSize, english));
        // Both targets count, including the one that has a reason of its own.
        QCOMPARE(role(1, CandidateListModel::ItemCountTextRole).toString(), L10n::itemCount(2, english));
        const QVariantList targets = role(1, CandidateListModel::TargetsRole).toList();
        // The home folder is abbreviated as a whole, and the neighbour with the longer name keeps
        // its full path.
        QCOMPARE(targets[0].toMap()["path"].toString(), QStringLiteral("~"));
        QCOMPARE(targets[1].toMap()["path"].toString(), QStringLiteral("/home/testerx/a"));
        QCOMPARE(targets[1].toMap()["reasonText"].toString(), QStringLiteral("r"));

        QCOMPARE(role(2, CandidateListModel::OutcomeTextRole).toString(), L10n::resolve(L10nKey::viewFailed, english));
        QCOMPARE(role(2, CandidateListModel::OutcomeIconRole).toString(), QStringLiteral("xmark.circle"));
        QCOMPARE(role(3, CandidateListModel::OutcomeTextRole).toString(), L10n::resolve(L10nKey::outcomeCancelled, english));

        QCOMPARE(role(4, CandidateListModel::BadgeExplanationRole).toString(), L10n::resolve(L10nKey::candidateBuildOutputsInUse, english));
        // Counts the two free outputs, while the target list below still has all three.
        QCOMPARE(role(4, CandidateListModel::ItemCountTextRole).toString(), L10n::itemCount(2, english));
        const QVariantList projectTargets = role(4, CandidateListModel::TargetsRole).toList();
        QCOMPARE(projectTargets.size(), 3);
        QCOMPARE(projectTargets[0].toMap()["path"].toString(), QStringLiteral("~/p/a"));
        // The output in use gives no size, as it is not part of what would be cleaned.
        QCOMPARE(projectTargets[2].toMap()["sizeText"].toString(), QString());
    }
};

QTEST_GUILESS_MAIN(TestCleanerViewModel)
#include "tst_CleanerViewModel.moc"
