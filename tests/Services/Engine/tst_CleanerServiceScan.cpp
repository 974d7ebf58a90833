/*
 * Drives the cleaning engine's scan and clean runs with stub scanners, so the order of events, the
 * statuses and the final candidate list can be checked without touching the real machine. A
 * typical test makes a temporary home folder, puts lambdas into a CleanerProviders, builds an
 * engine from both and runs scanUnified with a token and a sink. The lambdas capture the test's
 * locals by reference, so those locals must outlive the run. The counter, the scan context and the
 * sorting functions are also tested directly, without a run. The three tests that need two runs at
 * once or one inside another rely on the runWaiting hook, which tells them that a run is about to
 * wait.
 */
#include "Models/CleanupEvent.h"
#include "Services/Engine/CleanerService.h"
#include "support/FixtureDir.h"

#include <QLocale>
#include <QTest>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace {

// Builds a candidate with one target for each path. The same size goes to the candidate and to
// each target, so with two paths and size 10 the candidate says 10 while its targets add up to 20.
// A test that needs a true total sets byteSize afterwards.
CleanupCandidate candidate(CleanupProvider provider, const QString &name, std::optional<int64_t> size,
                           std::vector<std::string> paths)
{
    CleanupCandidate::Init init;
    init.provider = provider;
    init.category = categoryOf(provider);
    init.displayName = name;
    init.byteSize = size;
    std::vector<CleanupTarget> targets;
    for (const std::string &path : paths) {
        CleanupTarget target;
        target.url = FileURL::fromPath(path);
        target.byteSize = size;
        targets.push_back(target);
    }
    init.targets = targets;
    return CleanupCandidate(init);
}

// A message made from raw text has no key and is shown as "?", so describe still gives a line for
// it.
QString keyText(const LocalizedMessage &message)
{
    const auto key = message.l10nKey();
    return key ? rawValue(*key) : QStringLiteral("?");
}

// One line per event, enough to see order, provider, stage and counts.
QString describe(const CleanupEvent &event)
{
    // A kind without a case of its own falls through to its number. An unexpected event therefore
    // still adds a line and breaks the comparison with the expected list, instead of vanishing.
    switch (event.kind()) {
    case CleanupEvent::Kind::phase:
        return u"phase "_qs + keyText(std::get<CleanupEvent::Phase>(event.payload).message);
    case CleanupEvent::Kind::scanProgress: {
        // The provider of a progress event is optional and is read here without a check, so this
        // line needs events that carry one.
        const auto &p = std::get<ScanProgress>(event.payload);
        return QStringLiteral("progress %1 %2 %3").arg(rawValue(*p.provider), keyText(p.stage)).arg(p.processedEntries);
    }
    case CleanupEvent::Kind::providerStatus: {
        const auto &s = std::get<CleanupProviderStatus>(event.payload);
        return QStringLiteral("status %1 %2 %3").arg(rawValue(s.provider), rawValue(s.outcome)).arg(s.candidateCount);
    }
    default:
        return QStringLiteral("other %1").arg(int(event.kind()));
    }
}

// Collects the events of a run in the order they arrive. The sink holds a pointer to this object,
// so the recorder has to outlive each run that uses the sink.
struct Recorder
{
    std::mutex lock;
    std::vector<CleanupEvent> events;
    CleanupEventSink sink()
    {
        return [this](const CleanupEvent &event) {
            // Guards the list in case events arrive from more than one thread.
            std::lock_guard guard(lock);
            events.push_back(event);
        };
    }
    QStringList lines()
    {
        // Reads the events without taking the lock, so call it after the run has returned.
        QStringList out;
        for (const CleanupEvent &event : events)
            out << describe(event);
        return out;
    }
};

// A stage for the stub scanners to report. It shows up as "scan.cachesScanned" in the expected
// lines, which sets a scanner's own progress apart from the progress the engine sends around it.
const LocalizedMessage kStage = LocalizedMessage::key(L10nKey::scanCachesScanned);

// Builds an engine whose questions about the machine all get fixed answers: nothing is running,
// the boot date is 0 and 1000 bytes are free. Scanners left unset in providers are allowed; their
// steps are still announced and get a status. runWaiting is called when a run has to wait for
// another one, and heldPaths may be null when no file is held.
std::unique_ptr<CleanerService> makeEngine(const FixtureDir &home, CleanerProviders providers,
                                           std::function<void()> runWaiting = {},
                                           std::shared_ptr<const std::set<std::string>> heldPaths = {})
{
    CleanerService::Options options;
    options.homeDirectory = FileURL::fromPath(home.path());
    options.temporaryDirectoryURLs = std::vector<FileURL>{};
    options.runningBundleIdentifiersProvider = [] { return std::set<QString>(); };
    options.runningApplicationsProvider = [] { return std::vector<RunningApplicationLocation>(); };
    options.npxRunningProvider = [] { return false; };
    // The output "/out/in/use" is reported to each engine built here, so a test can check that it
    // reaches the scan context. The shared pointer is captured by value, which keeps the held set
    // alive as long as the engine has this function.
    options.activeProjectBuildActivity = [heldPaths] { return ProjectBuildActivity{{"/out/in/use"}, {}, heldPaths}; };
    options.bootDateProvider = [] { return 0.0; };
    options.availableBytesSource = [] { return std::optional<int64_t>(1000); };
    options.providers = std::move(providers);
    options.runWaiting = std::move(runWaiting);
    return std::make_unique<CleanerService>(std::move(options));
}

} // namespace

// Qt Test runs the private slots as tests, calls initTestCase before them, and calls a slot ending
// in _data first to supply the rows of the test with the same name. The tests share no fields, but
// the default locale and the TMPDIR variable belong to the whole process. A test that changes
// either has to put it back.
class TestCleanerServiceScan : public QObject
{
    Q_OBJECT

private slots:
    // The order of names follows the default locale; pin it so that the machine's own
    // locale cannot change the expected orders.
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    void fullScanSendsEventsInProviderOrder();
    void cancelledBeforeStartSendsNothing();
    void cancelledDuringDeepCleanupReturnsItsCandidatesByName();
    void cancelledDuringLeftoversClosesLaterStepsAsPartial();
    void partialityFollowsEachProvidersRule_data();
    void partialityFollowsEachProvidersRule();
    void endPassResendsChangedStatusesAndOrdersBySize();
    void spaceAnalysisReceivesOwnedPathsAndMeasuredFolders();
    void heldItemsAreShownInUse();
    void counterThrottlesByCountAndClock();
    void counterRecordWithCount();
    void contextKeepsNoNestedFolders();
    void overlapRemoval_data();
    void overlapRemoval();
    void finalOrderBySizeThenNaturalName();
    void namesFollowTheUsersCollation_data();
    void namesFollowTheUsersCollation();
    void runsNeverOverlap();
    void cleanWaitsForARunningScan();
    void runStartedFromItsOwnSinkIsRefused_data();
    void runStartedFromItsOwnSinkIsRefused();
    void constructionNormalisesRootsAndWritesNothing();
    void userTemporaryDirectory_data();
    void userTemporaryDirectory();
};

// A cache or large file that a process holds is shown in use and cannot be selected; in a row
// of several items only the held one is, and it counts for nothing. The project scan gets
// the held paths with the outputs, in one set, from one look at the processes.
void TestCleanerServiceScan::heldItemsAreShownInUse()
{
    FixtureDir home;
    for (const char *file : {"c1/blob", "c2/blob", "tmp/a", "tmp/b", "big.iso"})
        home.writeFile(file, "x");
    // The held paths are written with links resolved, while the candidates below keep the
    // fixture's own spelling. The two differ when the temporary folder lies behind a symbolic
    // link, and the engine still has to match them.
    const std::string root = std::filesystem::canonical(home.path()).string();
    auto held = std::make_shared<std::set<std::string>>(std::set<std::string>{root + "/c1/blob", root + "/tmp/b", root + "/big.iso"});
    CleanerProviders providers;
    std::set<std::string> seenOutputs;
    providers.scanRoutine = [&](CleanerService &, auto &into, auto &, auto &, const CleanupEventSink &, ScanCounter &,
                                UnifiedScanContext &context) {
        // Copies the set out, because the context belongs to the scan and cannot be looked at
        // after it.
        seenOutputs = context.activeProjectOutputs;
        for (const char *name : {"c1", "c2"}) {
            // The target is the folder, while the held path is the file blob inside it. A folder
            // therefore has to count as in use when something below it is held. c2 has the same
            // layout without a held file and serves as the control.
            CleanupCandidate cache = candidate(CleanupProvider::deepCleanup, name, 40, {home / name});
            // Selected and at safe risk from the start, so the later checks show that being in use
            // takes both away from c1.
            cache.isSelected = true;
            cache.risk = RiskLevel::safe;
            into.push_back(cache);
        }
        into.push_back(candidate(CleanupProvider::deepCleanup, "tmp", 10, {home / "tmp/a", home / "tmp/b"}));
        // Two targets of 10 bytes each make 20. Once the held tmp/b stops counting, 10 must be
        // left.
        into.back().byteSize = 20;
    };
    providers.scanHomeForSpaceCandidates = [&](CleanerService &, auto &, const CleanupEventSink &, ScanCounter &counter,
                                               UnifiedScanContext, const std::set<std::string> &) {
        return ScanResult{CleanupCategory::analysis, {candidate(CleanupProvider::spaceAnalysis, "big", 30, {home / "big.iso"})}, {},
                          counter.count(), false};
    };
    const auto engine = makeEngine(home, providers, {}, held);
    CancellationToken token;
    const UnifiedScanResult result = engine->scanUnified(token, {});
    // Held paths join the outputs with "/." at the end, while the build output arrives as it was
    // given. So the held root + "/c1/blob" is expected as root + "/c1/blob/.".
    QCOMPARE(seenOutputs, (std::set<std::string>{"/out/in/use", root + "/big.iso/.", root + "/c1/blob/.", root + "/tmp/b/."}));

    // Looks candidates up by name, so the checks do not depend on the order of the result. The
    // names are distinct; emplace would keep just the first of two equal ones.
    std::map<QString, CleanupCandidate> byName;
    for (const CleanupCandidate &c : result.candidates)
        byName.emplace(c.displayName, c);
    const LocalizedMessage inUse = LocalizedMessage::key(L10nKey::candidateInUse);
    for (const char *name : {"c1", "big"}) {
        const CleanupCandidate &c = byName.at(name);
        QCOMPARE(c.protectionReason, std::optional(inUse));
        QCOMPARE(c.risk, RiskLevel::protected_);
        QVERIFY(!c.isSelected);
        QVERIFY(!c.isEligible());
    }
    // Nothing in c2 is held, so it stays eligible and keeps its selection although it comes from
    // the same provider as c1.
    QVERIFY(byName.at("c2").isEligible());
    QVERIFY(byName.at("c2").isSelected);
    const CleanupCandidate &temporary = byName.at("tmp");
    // One free target is enough to keep the whole row eligible. The held target drops out of both
    // the size and the list of eligible targets.
    QVERIFY(temporary.isEligible());
    QCOMPARE(temporary.byteSize, std::optional<int64_t>(10));
    QCOMPARE(temporary.eligibleTargets().size(), size_t(1));
    QCOMPARE(temporary.eligibleTargets().front().url.path(), home / "tmp/a");
}

// Each of the four scanners adds one candidate and records one item, so the numbers in the
// expected lines show which count an event carries. The paths are distinct and unrelated, so the
// overlap pass removes nothing, and the sizes 40, 30, 20 and 10 already follow the final order.
void TestCleanerServiceScan::fullScanSendsEventsInProviderOrder()
{
    FixtureDir home;
    CleanerProviders providers;
    std::set<std::string> seenOutputs;
    providers.scanRoutine = [&](CleanerService &, auto &into, auto &, auto &, const CleanupEventSink &sink, ScanCounter &counter,
                                UnifiedScanContext &context) {
        seenOutputs = context.activeProjectOutputs;
        into.push_back(candidate(CleanupProvider::deepCleanup, "routine", 40, {home / "r"}));
        sink(CleanupEvent::candidateDiscovered(into.back())); // must not reach the consumer
        counter.record(kStage, 0);
    };
    // This scanner and the space scanner return a ScanResult with their own count, while the
    // routine and developer scanners fill lists passed to them. The event lists of the two kinds
    // differ for that reason among others: the first kind gets no "view.scanComplete" line.
    providers.scanApplicationLeftovers = [&](CleanerService &, auto &, const CleanupEventSink &, ScanCounter &counter) {
        counter.record(kStage, 0);
        return ScanResult{CleanupCategory::analysis, {candidate(CleanupProvider::applications, "left", 30, {home / "a"})}, {},
                          counter.count(), false};
    };
    providers.scanDeveloper = [&](CleanerService &, auto &into, auto &, auto &, const CleanupEventSink &, ScanCounter &counter,
                                  UnifiedScanContext &) {
        into.push_back(candidate(CleanupProvider::projectArtifacts, "proj", 20, {home / "p"}));
        counter.record(kStage, 0);
    };
    providers.scanHomeForSpaceCandidates = [&](CleanerService &, auto &, const CleanupEventSink &, ScanCounter &counter,
                                               UnifiedScanContext, const std::set<std::string> &) {
        counter.record(kStage, 0);
        return ScanResult{CleanupCategory::analysis, {candidate(CleanupProvider::spaceAnalysis, "big", 10, {home / "s"})}, {},
                          counter.count(), false};
    };
    auto engine = makeEngine(home, providers);
    Recorder recorder;
    CancellationToken token;
    const UnifiedScanResult result = engine->scanUnified(token, recorder.sink());

    // Two counts run side by side. A scanner's own progress starts again at 1 in each step, while
    // the detail line that closes a step carries the running total, here 1, 2, 3 and 4. The order
    // at the end of a step matters too: the first three steps send the status and then the closing
    // progress, and space analysis sends them the other way round.
    const QStringList expected{
        "phase scan.phaseCacheCleanup",
        "status deepCleanup running 0",
        "progress deepCleanup provider.deepCleanupDetail 0",
        "progress deepCleanup scan.cachesScanned 1",
        "progress deepCleanup view.scanComplete 1",
        "status deepCleanup completed 1",
        "progress deepCleanup provider.deepCleanupDetail 1",
        "phase scan.phaseAppRemnants",
        "status applications running 0",
        "progress applications provider.applicationsDetail 0",
        "progress applications scan.cachesScanned 1",
        "status applications completed 1",
        "progress applications provider.applicationsDetail 2",
        "phase scan.phaseProjectArtifacts",
        "status projectArtifacts running 0",
        "progress projectArtifacts provider.projectArtifactsDetail 0",
        "progress projectArtifacts scan.cachesScanned 1",
        "progress projectArtifacts view.scanComplete 1",
        "status projectArtifacts completed 1",
        "progress projectArtifacts provider.projectArtifactsDetail 3",
        "phase scan.phaseLargeFiles",
        "status spaceAnalysis running 0",
        "progress spaceAnalysis provider.spaceAnalysisDetail 0",
        "progress spaceAnalysis scan.cachesScanned 1",
        "progress spaceAnalysis provider.spaceAnalysisDetail 4",
        "status spaceAnalysis completed 1",
    };
    QCOMPARE(recorder.lines(), expected);
    // No held paths were given to makeEngine here, so the build output is the whole set.
    QCOMPARE(seenOutputs, std::set<std::string>{"/out/in/use"});
    // The sum over the steps, one recorded item in each of the four.
    QCOMPARE(result.scannedCount, 4);
    QVERIFY(!result.isPartial);
    QCOMPARE(result.providers.size(), size_t(4));
    QCOMPARE(result.candidates.size(), size_t(4));
    QCOMPARE(result.candidates.front().displayName, u"routine"_qs);
    // The bytes of a status come from that provider's own candidates, here the 40 of "routine".
    QCOMPARE(*result.providers[0].candidateBytes, 40);
}

// A token that is already cancelled ends the run before its first event. The caller learns of it
// from the result alone: one warning, no provider statuses and the partial flag.
void TestCleanerServiceScan::cancelledBeforeStartSendsNothing()
{
    FixtureDir home;
    bool ran = false;
    CleanerProviders providers;
    providers.scanRoutine = [&](auto &, auto &, auto &, auto &, auto &, auto &, auto &) { ran = true; };
    auto engine = makeEngine(home, providers);
    Recorder recorder;
    CancellationToken token;
    // Has to come before scanUnified. Cancelling inside a step leads to a different result, as the
    // next two tests show.
    token.cancel();
    const UnifiedScanResult result = engine->scanUnified(token, recorder.sink());
    QVERIFY(recorder.events.empty());
    QVERIFY(!ran);
    QCOMPARE(result.diagnostics.size(), size_t(1));
    QCOMPARE(result.diagnostics[0].category, CleanupCategory::routine);
    QCOMPARE(result.diagnostics[0].message, LocalizedMessage::key(L10nKey::scanCancelledBeforeStart));
    QVERIFY(result.diagnostics[0].isWarning);
    QVERIFY(result.providers.empty());
    QCOMPARE(result.scannedCount, 0);
    QVERIFY(result.isPartial);
}

void TestCleanerServiceScan::cancelledDuringDeepCleanupReturnsItsCandidatesByName()
{
    FixtureDir home;
    // The folder has to exist for this test to mean anything. A path that is missing on disk
    // claims just itself, so x/inner would then survive an overlap pass as well.
    home.makeDir("x");
    bool laterStepRan = false;
    CleanerProviders providers;
    providers.scanRoutine = [&](CleanerService &, auto &into, auto &, CancellationToken &token, auto &, auto &, auto &) {
        into.push_back(candidate(CleanupProvider::deepCleanup, "b", 1, {home / "x"}));
        into.push_back(candidate(CleanupProvider::deepCleanup, "a", 100, {home / "x/inner"})); // overlaps: not removed
        // Cancels after both candidates are in the list, so the run stops with finds in hand. They
        // must be returned, not thrown away.
        token.cancel();
    };
    providers.scanApplicationLeftovers = [&](auto &, auto &, auto &, auto &) {
        laterStepRan = true;
        return ScanResult{};
    };
    auto engine = makeEngine(home, providers);
    Recorder recorder;
    CancellationToken token;
    const UnifiedScanResult result = engine->scanUnified(token, recorder.sink());
    QVERIFY(!laterStepRan);
    QCOMPARE(result.candidates.size(), size_t(2));
    QCOMPARE(result.candidates[0].displayName, u"a"_qs);
    QCOMPARE(result.candidates[1].displayName, u"b"_qs);
    QCOMPARE(result.providers.size(), size_t(1));
    // The step itself got to its end, so its status says completed; the partial flag below speaks
    // for the run as a whole.
    QCOMPARE(result.providers[0].outcome, CleanupProviderOutcome::completed);
    QVERIFY(result.isPartial);
    // The step still sends its closing progress after the cancel, with 0 because the stub recorded
    // nothing. No later phase is announced.
    QCOMPARE(recorder.lines().last(), u"progress deepCleanup provider.deepCleanupDetail 0"_qs);
}

// A cancel in the applications step does not cut the event stream short, unlike one in deep
// cleanup. The two later steps are announced and closed as partial, but their scanners are not
// called.
void TestCleanerServiceScan::cancelledDuringLeftoversClosesLaterStepsAsPartial()
{
    FixtureDir home;
    int laterScannersRun = 0;
    CleanerProviders providers;
    providers.scanApplicationLeftovers = [&](CleanerService &, CancellationToken &token, auto &, ScanCounter &) {
        token.cancel();
        return ScanResult{CleanupCategory::analysis, {}, {}, 0, true};
    };
    providers.scanDeveloper = [&](auto &, auto &, auto &, auto &, auto &, auto &, auto &) { ++laterScannersRun; };
    providers.scanHomeForSpaceCandidates = [&](auto &, auto &, auto &, auto &, auto, auto &) {
        ++laterScannersRun;
        return ScanResult{};
    };
    auto engine = makeEngine(home, providers);
    Recorder recorder;
    CancellationToken token;
    const UnifiedScanResult result = engine->scanUnified(token, recorder.sink());
    QCOMPARE(laterScannersRun, 0);
    const QStringList lines = recorder.lines();
    // Keeps the lines from the project phase onwards, because the steps before it are not what
    // this test is about.
    const QStringList tail = lines.mid(lines.indexOf(u"phase scan.phaseProjectArtifacts"_qs));
    // Each skipped step opens and closes like a real one, so a consumer that tracks running steps
    // is not left with one open. The counts stay at 0 since nothing was recorded in the whole run.
    const QStringList expectedTail{
        "phase scan.phaseProjectArtifacts",
        "status projectArtifacts running 0",
        "progress projectArtifacts provider.projectArtifactsDetail 0",
        "status projectArtifacts partial 0",
        "progress projectArtifacts provider.projectArtifactsDetail 0",
        "phase scan.phaseLargeFiles",
        "status spaceAnalysis running 0",
        "progress spaceAnalysis provider.spaceAnalysisDetail 0",
        "progress spaceAnalysis provider.spaceAnalysisDetail 0",
        "status spaceAnalysis partial 0",
    };
    QCOMPARE(tail, expectedTail);
    QCOMPARE(result.providers.size(), size_t(4));
    QCOMPARE(result.providers[1].outcome, CleanupProviderOutcome::completed); // applications are never partial
    QCOMPARE(result.providers[2].message, std::optional(LocalizedMessage::key(L10nKey::providerPartial)));
    // One for each step whose scanner was skipped, in step order. The cancelled applications step
    // adds none.
    QCOMPARE(result.diagnostics.size(), size_t(2));
    QCOMPARE(result.diagnostics[0].category, CleanupCategory::developer);
    QCOMPARE(result.diagnostics[1].category, CleanupCategory::analysis);
    QVERIFY(result.isPartial);
}

void TestCleanerServiceScan::partialityFollowsEachProvidersRule_data()
{
    // The number is the position in the run: 0 is deep cleanup and 2 is project artifacts. With -1
    // neither stub adds a warning.
    QTest::addColumn<int>("warningProvider"); // index of the provider whose scanner reports one warning
    QTest::addColumn<bool>("leftoverPartial");
    QTest::addColumn<QString>("expectedOutcomes");
    QTest::addColumn<bool>("expectedPartial");
    // Shows that a warning from deep cleanup changes neither its status nor the whole result,
    // while the same kind of warning in the next row changes both.
    QTest::newRow("deep cleanup warning stays completed") << 0 << false << "completed completed completed completed" << false;
    QTest::newRow("project warning is partial") << 2 << false << "completed completed partial completed" << true;
    // Here the status and the run disagree on purpose: the scanner's partial flag makes the run
    // partial, but the applications status still says completed.
    QTest::newRow("leftover partial shows completed") << -1 << true << "completed completed completed completed" << true;
}

void TestCleanerServiceScan::partialityFollowsEachProvidersRule()
{
    QFETCH(int, warningProvider);
    QFETCH(bool, leftoverPartial);
    QFETCH(QString, expectedOutcomes);
    QFETCH(bool, expectedPartial);
    FixtureDir home;
    // Makes a warning with a fresh id. The last value is isWarning, and the category names the
    // step that reports it.
    const auto warn = [](CleanupCategory category) { return ScanDiagnostic{QUuid::createUuid(), category, LocalizedMessage::raw("w"), true}; };
    CleanerProviders providers;
    providers.scanRoutine = [&](CleanerService &, auto &, auto &diagnostics, auto &, auto &, auto &, auto &) {
        if (warningProvider == 0)
            diagnostics.push_back(warn(CleanupCategory::routine));
    };
    providers.scanApplicationLeftovers = [&](auto &, auto &, auto &, auto &) {
        return ScanResult{CleanupCategory::analysis, {}, {}, 0, leftoverPartial};
    };
    providers.scanDeveloper = [&](CleanerService &, auto &, auto &diagnostics, auto &, auto &, auto &, auto &) {
        if (warningProvider == 2)
            diagnostics.push_back(warn(CleanupCategory::developer));
    };
    auto engine = makeEngine(home, providers);
    CancellationToken token;
    // An empty sink is allowed; this test needs just the result.
    const UnifiedScanResult result = engine->scanUnified(token, {});
    // Joins the outcomes in run order, so one string compare covers how many statuses there are,
    // their order and their values.
    QStringList outcomes;
    for (const CleanupProviderStatus &status : result.providers)
        outcomes << rawValue(status.outcome);
    QCOMPARE(outcomes.join(' '), expectedOutcomes);
    QCOMPARE(result.isPartial, expectedPartial);
}

// After the last step the engine removes overlaps across providers, which can make a status
// already sent untrue. This test gives it one provider that loses a candidate and two that do not.
void TestCleanerServiceScan::endPassResendsChangedStatusesAndOrdersBySize()
{
    FixtureDir home;
    // cache has to be a real folder to claim the film inside it.
    home.makeDir("cache");
    home.writeFile("cache/movie.mov", "x");
    CleanerProviders providers;
    providers.scanRoutine = [&](CleanerService &, auto &into, auto &, auto &, auto &, auto &, auto &) {
        into.push_back(candidate(CleanupProvider::deepCleanup, "cache", 5, {home / "cache"}));
    };
    providers.scanDeveloper = [&](CleanerService &, auto &into, auto &, auto &, auto &, auto &, auto &) {
        // With 7 bytes this is larger than the cache with 5, so the final order has to turn the
        // scan order round.
        into.push_back(candidate(CleanupProvider::projectArtifacts, "proj", 7, {home / "proj"}));
    };
    providers.scanHomeForSpaceCandidates = [&](auto &, auto &, auto &, auto &, auto, auto &) {
        // At 50 bytes this would come first if it stayed. It lies inside the claimed folder, so it
        // goes, and the space-analysis status falls from 1 candidate to 0.
        return ScanResult{CleanupCategory::analysis,
                          {candidate(CleanupProvider::spaceAnalysis, "movie", 50, {home / "cache/movie.mov"})}, {}, 0, false};
    };
    auto engine = makeEngine(home, providers);
    Recorder recorder;
    CancellationToken token;
    const UnifiedScanResult result = engine->scanUnified(token, recorder.sink());
    const QStringList lines = recorder.lines();
    // Only the space-analysis status changed (its file lies in the claimed cache folder).
    QCOMPARE(lines.last(), u"status spaceAnalysis completed 0"_qs);
    // Exactly one such line means that a status that did not change is not sent a second time.
    QCOMPARE(lines.count(u"status projectArtifacts completed 1"_qs), 1);
    // The bytes are a known 0 after the loss, not an absent value.
    QCOMPARE(result.providers[3].candidateBytes, std::optional<int64_t>(0));
    QCOMPARE(result.candidates.size(), size_t(2));
    QCOMPARE(result.candidates[0].displayName, u"proj"_qs);
    QCOMPARE(result.candidates[1].displayName, u"cache"_qs);
}

// Space analysis runs last and gets two things from the steps before it: the paths that others
// already own, so it need not offer them again, and the folders already measured, so it need not
// walk them again.
void TestCleanerServiceScan::spaceAnalysisReceivesOwnedPathsAndMeasuredFolders()
{
    FixtureDir home;
    std::set<std::string> owned;
    std::optional<DirectoryScanMetrics> reused;
    CleanerProviders providers;
    providers.scanRoutine = [&](CleanerService &, auto &into, auto &, auto &, auto &, auto &, auto &) {
        // Spelled with a dot segment on purpose. The owned set has to hold it as c/x, or a plain
        // comparison with a clean path would miss it.
        into.push_back(candidate(CleanupProvider::deepCleanup, "c", 1, {home / "c/./x"}));
    };
    providers.claimedRoots = [&](const CleanerService &) {
        // Roots claimed without any candidate are owned as well. The ".." takes back com.app,
        // which leaves Library/Caches/com.other.
        return std::vector<FileURL>{FileURL::fromPath(home / "Library/Caches/com.app/../com.other")};
    };
    providers.scanDeveloper = [&](CleanerService &, auto &, auto &, auto &, auto &, auto &, UnifiedScanContext &context) {
        DirectoryScanMetrics metrics;
        // Gives the metrics an observation set that is present but empty. The context does not
        // keep metrics without one, so the lookup in the space scanner would find nothing.
        metrics.analysisObservations.emplace();
        context.register_(FileURL::fromPath(home / "Documents/p/node_modules"), metrics);
    };
    providers.scanHomeForSpaceCandidates = [&](auto &, auto &, auto &, auto &, UnifiedScanContext context,
                                               const std::set<std::string> &ownedPaths) {
        owned = ownedPaths;
        // Looks the folder up under another spelling than the one it was registered with, so the
        // context has to compare resolved paths.
        reused = context.metrics(FileURL::fromPath(home / "Documents/p/./node_modules"));
        return ScanResult{CleanupCategory::analysis, {}, {}, 0, false};
    };
    auto engine = makeEngine(home, providers);
    CancellationToken token;
    engine->scanUnified(token, {});
    QCOMPARE(owned, (std::set<std::string>{home / "c/x", home / "Library/Caches/com.other"}));
    QVERIFY(reused.has_value());
}

void TestCleanerServiceScan::counterThrottlesByCountAndClock()
{
    // The clock counts nanoseconds, so 150 ms is 150'000'000. The counter reads it through a
    // lambda that refers to this variable, and the test moves time by changing it.
    uint64_t clock = 1'000'000'000;
    std::vector<int64_t> sent;
    ScanCounter counter(CleanupProvider::deepCleanup, CleanupCategory::routine,
                        [&](const CleanupEvent &event) { sent.push_back(std::get<ScanProgress>(event.payload).processedEntries); },
                        [&] { return clock; });
    // Records 1 to 31 at one clock reading. The first is sent and the other 30 are held back.
    for (int i = 1; i <= 31; ++i)
        counter.record(kStage, 0);
    QCOMPARE(sent, std::vector<int64_t>{1}); // first item only, all within 150 ms
    counter.record(kStage, 0);
    QCOMPARE(sent.back(), 32); // every 32nd regardless of time
    // One nanosecond short of 150 ms after item 32 was sent, so item 33 is counted but not sent.
    clock += 149'999'999;
    counter.record(kStage, 0);
    QCOMPARE(sent.size(), size_t(2));
    // The wait runs from the last event sent, not from the last item recorded. Item 33 was
    // recorded just 1 ns ago, yet item 34 goes out because item 32 was sent 150'000'000 ns ago.
    clock += 1;
    counter.record(kStage, 0);
    QCOMPARE(sent.back(), 34); // 150 ms after the last record
    // The clock is now 10 ns behind the last event sent, and the unsigned subtraction gives 2^64 -
    // 10, far above the limit.
    clock -= 10; // a clock that steps back wraps to a huge difference: sends rather than stalls
    counter.record(kStage, 0);
    QCOMPARE(sent.back(), 35);
}

// Tests the form of record that adds several items at once. Its two valid calls share one clock
// reading and are both sent, so this form is not held back by the 150 ms rule.
void TestCleanerServiceScan::counterRecordWithCount()
{
    std::vector<int64_t> sent;
    ScanCounter counter(CleanupProvider::projectArtifacts, CleanupCategory::developer,
                        [&](const CleanupEvent &event) { sent.push_back(std::get<ScanProgress>(event.payload).processedEntries); },
                        [] { return uint64_t(5); });
    // Zero and negative counts are ignored: they send no event and leave the count alone, so the
    // total cannot go down.
    counter.record(0, kStage, 0);
    counter.record(-3, kStage, 0);
    QVERIFY(sent.empty());
    QCOMPARE(counter.count(), 0);
    counter.record(5, kStage, 0);
    counter.record(2, kStage, 0);
    // The events carry the running total, 5 and then 5 + 2 = 7, not the amount of each call.
    QCOMPARE(sent, (std::vector<int64_t>{5, 7}));
}

// The context keeps a set of measured folders in which none lies inside another. A newly
// registered folder pushes out its parents and its children, and metrics that cannot be reused are
// not taken in.
void TestCleanerServiceScan::contextKeepsNoNestedFolders()
{
    DirectoryScanMetrics complete;
    complete.analysisObservations.emplace();
    UnifiedScanContext context;
    context.register_(FileURL::fromPath("/h/x"), complete);
    // Starts with the same letters as /h/x but is not inside it, so the comparison has to go by
    // whole path parts and not by text prefix.
    context.register_(FileURL::fromPath("/h/xy"), complete);
    context.register_(FileURL::fromPath("/h/x/y"), complete); // replaces its parent, not the sibling xy
    // /h/xy and /h/x/y are left.
    QCOMPARE(context.coveredDirectories.size(), size_t(2));
    QVERIFY(context.metrics(FileURL::fromPath("/h/x/y")));
    QVERIFY(context.metrics(FileURL::fromPath("/h/xy")));
    // Makes three folders, /h/xy, /h/x/y and /h/x/z. Registering /h/x next removes its two
    // children and leaves /h/xy and /h/x.
    context.register_(FileURL::fromPath("/h/x/z"), complete);
    context.register_(FileURL::fromPath("/h/x"), complete); // replaces both children
    QCOMPARE(context.coveredDirectories.size(), size_t(2));
    QVERIFY(context.metrics(FileURL::fromPath("/h/x")));

    DirectoryScanMetrics incomplete = complete;
    // Differs from the kept metrics in this one flag, so a replacement would show up in the
    // comparison at the end.
    incomplete.isComplete = false;
    DirectoryScanMetrics withoutObservations;
    // An incomplete measurement must not take the place of a complete one for the same folder.
    context.register_(FileURL::fromPath("/h/x"), incomplete);
    // A new path, but without observations, so it is not added and the size stays at 2.
    context.register_(FileURL::fromPath("/h/q"), withoutObservations);
    QCOMPARE(context.coveredDirectories.size(), size_t(2));
    const auto kept = context.metrics(FileURL::fromPath("/h/x"));
    QVERIFY(kept);
    QCOMPARE(*kept, complete);
}

void TestCleanerServiceScan::overlapRemoval_data()
{
    // Candidates as "provider:name:path[,path]"; folders are made in the fixture, everything
    // else does not exist. Expected: the names that stay, with their target paths.
    QTest::addColumn<QStringList>("folders");
    QTest::addColumn<QStringList>("candidates");
    QTest::addColumn<QStringList>("expected");
    // All four name the same folder at the same depth, so the provider decides. The winner comes
    // last in the list, which rules out the input order as the reason.
    QTest::newRow("same folder: better priority wins")
        << QStringList{"f"} << QStringList{"spaceAnalysis:s:f", "applications:a:f", "projectArtifacts:p:f", "deepCleanup:d:f"}
        << QStringList{"d:f"};
    QTest::newRow("equal priority: earlier wins")
        << QStringList{"f"} << QStringList{"deepCleanup:first:f", "deepCleanup:second:f"} << QStringList{"first:f"};
    QTest::newRow("file inside claimed folder dropped")
        << QStringList{"f"} << QStringList{"spaceAnalysis:s:f/big.iso", "deepCleanup:d:f"} << QStringList{"d:f"};
    // A path nearer to the root is handled first, so p claims everything below it before the
    // deep-cleanup candidate gets its turn. Priority counts just between paths of equal depth.
    QTest::newRow("shallower wins over priority")
        << QStringList{"p"} << QStringList{"deepCleanup:d:p/x/y", "applications:a:p"} << QStringList{"a:p"};
    // With no folder on disk, gone covers its own path and nothing below it, so gone/inner stays.
    QTest::newRow("missing item claims as file only")
        << QStringList{} << QStringList{"deepCleanup:d:gone", "spaceAnalysis:s:gone/inner"}
        << QStringList{"d:gone", "s:gone/inner"};
    // x/y/../z is compared as x/z, and deep cleanup wins at equal depth. The target that stays
    // keeps the spelling it came with. x/y is not created, so the path is resolved by its text.
    QTest::newRow("dot segments resolved")
        << QStringList{"x/z"} << QStringList{"deepCleanup:d:x/y/../z", "applications:a:x/z"} << QStringList{"d:x/y/../z"};
    // A candidate loses its claimed targets one at a time. f/in goes, g stays, and the candidate
    // lives on with the target that is left.
    QTest::newRow("narrowed to the free target")
        << QStringList{"f", "g"} << QStringList{"deepCleanup:d:f", "applications:a:f/in,g"} << QStringList{"d:f", "a:g"};
    QTest::newRow("duplicate target kept once")
        << QStringList{"f"} << QStringList{"deepCleanup:d:f,./f"} << QStringList{"d:f"};
    // A candidate is dropped when its targets are claimed by others, and one without targets has
    // none to lose.
    QTest::newRow("no targets never dropped") << QStringList{} << QStringList{"deepCleanup:empty:"} << QStringList{"empty:"};
}

void TestCleanerServiceScan::overlapRemoval()
{
    QFETCH(QStringList, folders);
    QFETCH(QStringList, candidates);
    QFETCH(QStringList, expected);
    FixtureDir home;
    for (const QString &folder : folders)
        home.makeDir(folder.toStdString());
    std::vector<CleanupCandidate> input;
    for (const QString &spec : candidates) {
        const QStringList parts = spec.split(':');
        std::vector<std::string> paths;
        // Skipping empty parts matters for "deepCleanup:empty:", whose path part is an empty
        // string. Without it the candidate would get one target, the home folder, instead of none.
        for (const QString &relative : parts[2].split(',', Qt::SkipEmptyParts))
            paths.push_back(relative.startsWith(u"./") ? home.path() + "/" + relative.toStdString() : home / relative.toStdString());
        const std::optional<CleanupProvider> provider = cleanupProviderFromRawValue(parts[0]);
        // A misspelled provider in a row fails here with the row's text, before the empty optional
        // is read.
        QVERIFY2(provider, qPrintable(spec));
        input.push_back(candidate(*provider, parts[1], 1, paths));
    }
    // No scanners are needed, because the overlap pass is called directly on the list.
    auto engine = makeEngine(home, {});
    QStringList actual;
    for (const CleanupCandidate &c : engine->removeOverlappingCandidates(input)) {
        QStringList paths;
        for (const CleanupTarget &target : c.targets)
            paths << QString::fromStdString(target.url.path().substr(home.path().size() + 1));
        actual << c.displayName + ':' + paths.join(',');
    }
    QCOMPARE(actual, expected);
}

void TestCleanerServiceScan::finalOrderBySizeThenNaturalName()
{
    // Covers the three rules of the order. Larger sizes come first, and the two of 300 are split
    // by name. An unknown size comes after a known 0, so x is last. Digits in names compare as
    // numbers, which puts File9 before File10.
    std::vector<CleanupCandidate> list{candidate(CleanupProvider::deepCleanup, "b", 300, {}),
                                       candidate(CleanupProvider::deepCleanup, "x", std::nullopt, {}),
                                       candidate(CleanupProvider::deepCleanup, "a", 300, {}),
                                       candidate(CleanupProvider::deepCleanup, "c", 5, {}),
                                       candidate(CleanupProvider::deepCleanup, "File10", 0, {}),
                                       candidate(CleanupProvider::deepCleanup, "File9", 0, {})};
    CleanerService::orderCandidates(list);
    QStringList names;
    for (const CleanupCandidate &c : list)
        names << c.displayName;
    QCOMPARE(names, (QStringList{"a", "b", "c", "File9", "File10", "x"}));
}

void TestCleanerServiceScan::namesFollowTheUsersCollation_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("expected");
    // Comparing code points would give File10, file9, zebra and then the name with the umlaut. The
    // expected order needs case set aside, digits read as numbers and the umlaut placed with a.
    QTest::newRow("English") << "en_US" << QStringList{"zebra", "\u00e4ngel", "File10", "file9"}
                             << QStringList{"\u00e4ngel", "file9", "File10", "zebra"};
    QTest::newRow("Swedish: \u00e4 after z") << "sv_SE" << QStringList{"\u00e4ngel", "zebra"} << QStringList{"zebra", "\u00e4ngel"};
    // wei xin, ding ding: pinyin order, not code-point order.
    QTest::newRow("Chinese by pinyin") << "zh_CN" << QStringList{"\u5fae\u4fe1", "\u9489\u9489"}
                                       << QStringList{"\u9489\u9489", "\u5fae\u4fe1"};
    // Plain code-point order would give A, File10, b, file9, since capitals come before small
    // letters there. The engine must not take that order from the C locale.
    QTest::newRow("C falls back to natural English") << "C" << QStringList{"File10", "file9", "b", "A"}
                                                     << QStringList{"A", "b", "file9", "File10"};
}

void TestCleanerServiceScan::namesFollowTheUsersCollation()
{
    QFETCH(QString, locale);
    QFETCH(QStringList, names);
    QFETCH(QStringList, expected);
    // Has to be set before the sorts, because they read the default locale when they are called.
    QLocale::setDefault(QLocale(locale));
    std::vector<CleanupCandidate> byName;
    std::vector<CleanupCandidate> bySize;
    for (const QString &name : names) {
        byName.push_back(candidate(CleanupProvider::deepCleanup, name, 7, {}));
        // The same size for all, so orderCandidates has nothing but the name to go by and must
        // agree with sortCandidatesByName.
        bySize.push_back(candidate(CleanupProvider::deepCleanup, name, 7, {}));
    }
    CleanerService::sortCandidatesByName(byName);
    CleanerService::orderCandidates(bySize); // equal sizes: the name decides
    // Put back before the comparisons. A failing QCOMPARE leaves the function at once, and the
    // tests after it would then run under this row's locale.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QStringList actualByName;
    QStringList actualBySize;
    for (size_t i = 0; i < byName.size(); ++i) {
        actualByName << byName[i].displayName;
        actualBySize << bySize[i].displayName;
    }
    QCOMPARE(actualByName, expected);
    QCOMPARE(actualBySize, expected);
}

void TestCleanerServiceScan::runsNeverOverlap()
{
    // The first scan stays inside its deep-cleanup step until it is cancelled; the second
    // scan starts meanwhile and must not enter any step before the first has returned.
    FixtureDir home;
    std::mutex lock;
    std::condition_variable changed;
    bool firstEntered = false;
    bool secondWaiting = false;
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    CancellationToken firstToken;
    CleanerProviders providers;
    providers.scanRoutine = [&](CleanerService &, auto &, auto &, CancellationToken &token, auto &, auto &, auto &) {
        // fetch_add returns the value from before the addition, so anything but 0 means that
        // another run was inside the step at that moment.
        if (inside.fetch_add(1) != 0)
            overlapped = true;
        // Tells the two runs apart by the address of their token, which works because the engine
        // hands the caller's own token on by reference. The second run skips the wait and passes
        // straight through.
        if (&token == &firstToken) {
            std::unique_lock guard(lock);
            firstEntered = true;
            changed.notify_all();
            // Waiting releases the mutex, so the hook and the main thread can take it meanwhile.
            // Cancelling the token does not wake this wait by itself; the main thread has to
            // notify as well.
            changed.wait(guard, [&] { return token.isCancelled(); });
        }
        inside.fetch_sub(1);
    };
    // The engine calls this on the second run's thread when that run finds the first still going.
    // The signal replaces a sleep, so the test does not depend on timing.
    auto engine = makeEngine(home, providers, [&] {
        std::lock_guard guard(lock);
        secondWaiting = true;
        changed.notify_all();
    });

    std::thread first([&] { engine->scanUnified(firstToken, {}); });
    {
        std::unique_lock guard(lock);
        // The second run may start only once the first is inside its step; otherwise either of
        // them could win the engine.
        changed.wait(guard, [&] { return firstEntered; });
    }
    CancellationToken secondToken;
    UnifiedScanResult secondResult;
    std::thread second([&] { secondResult = engine->scanUnified(secondToken, {}); });
    {
        std::unique_lock guard(lock);
        changed.wait(guard, [&] { return secondWaiting; });
        // Cancelled while the mutex is held. Otherwise the cancel and its notice could fall
        // between the first run's check of the token and its going to sleep, and it would sleep on
        // for good.
        firstToken.cancel();
        changed.notify_all();
    }
    // Both threads have to end before the result is read, since the second one writes it.
    first.join();
    second.join();
    QVERIFY(!overlapped);
    QCOMPARE(secondResult.providers.size(), size_t(4)); // the second run went through all its steps
}

void TestCleanerServiceScan::cleanWaitsForARunningScan()
{
    // A clean asked for while a cancelled scan is still inside a step starts only after that
    // scan has returned, and then runs to its end.
    FixtureDir home;
    std::mutex lock;
    std::condition_variable changed;
    bool scanEntered = false;
    bool cleanWaiting = false;
    // True while the scan is inside its step. It is atomic because the clean's sink reads it on
    // another thread without the mutex.
    std::atomic<bool> scanInside{false};
    std::atomic<bool> cleanRanDuringScan{false};
    CancellationToken scanToken;
    CleanerProviders providers;
    providers.scanRoutine = [&](CleanerService &, auto &, auto &, CancellationToken &token, auto &, auto &, auto &) {
        scanInside = true;
        std::unique_lock guard(lock);
        scanEntered = true;
        changed.notify_all();
        changed.wait(guard, [&] { return token.isCancelled(); });
        // Cleared as the last act of the step, so a clean event that still sees true came while
        // the scan was inside.
        scanInside = false;
    };
    auto engine = makeEngine(home, providers, [&] {
        std::lock_guard guard(lock);
        cleanWaiting = true;
        changed.notify_all();
    });

    std::thread scan([&] { engine->scanUnified(scanToken, {}); });
    {
        std::unique_lock guard(lock);
        changed.wait(guard, [&] { return scanEntered; });
    }
    CleanupSummary summary;
    std::thread clean([&] {
        CancellationToken token;
        // Even an empty plan makes the clean send events, which gives this sink its chance to look
        // at the scan.
        summary = engine->execute(CleanupPlan{}, token, [&](const CleanupEvent &) {
            if (scanInside)
                cleanRanDuringScan = true;
        });
    });
    {
        std::unique_lock guard(lock);
        changed.wait(guard, [&] { return cleanWaiting; });
        // The scan leaves its step just after the clean is known to be waiting, so the two runs
        // really did meet. The mutex is held so that the wake-up cannot be missed.
        scanToken.cancel();
        changed.notify_all();
    }
    scan.join();
    clean.join();
    QVERIFY(!cleanRanDuringScan);
    // The summary carries a finish time once the clean has gone through to its end; the waiting
    // clean was neither refused nor dropped.
    QVERIFY(summary.finishedAt > 0);
}

void TestCleanerServiceScan::runStartedFromItsOwnSinkIsRefused_data()
{
    // Scans and cleans share one turn, so all four ways to nest them are tested.
    QTest::addColumn<bool>("outerIsScan");
    QTest::addColumn<bool>("innerIsScan");
    QTest::newRow("scan inside a scan") << true << true;
    QTest::newRow("clean inside a scan") << true << false;
    QTest::newRow("scan inside a clean") << false << true;
    QTest::newRow("clean inside a clean") << false << false;
}

void TestCleanerServiceScan::runStartedFromItsOwnSinkIsRefused()
{
    // An event sink that calls back into the engine on the scanning thread would wait for
    // its own run forever. The inner call must return at once and touch nothing.
    QFETCH(bool, outerIsScan);
    QFETCH(bool, innerIsScan);
    FixtureDir home;
    const std::string kept = home.writeFile("keep/file.bin", "data");
    int routineScans = 0;
    CleanerProviders providers;
    providers.scanRoutine = [&](auto &, auto &, auto &, auto &, auto &, auto &, auto &) { ++routineScans; };
    // The hook is called when a run is about to wait. Throwing from it turns a wait that would
    // hang the test into an exception, which the catch below reports as a failure.
    auto engine = makeEngine(home, providers, [] { throw std::runtime_error("a run waited for itself"); });

    CleanupPlan innerPlan;
    // Points at a real file, so an inner clean that was not refused would have something to act
    // on.
    innerPlan.selectedCandidates = {candidate(CleanupProvider::deepCleanup, "keep", 4, {kept})};
    innerPlan.allCandidates = innerPlan.selectedCandidates;
    bool innerDone = false;
    std::optional<UnifiedScanResult> innerScan;
    std::optional<CleanupSummary> innerClean;
    const CleanupEventSink sink = [&](const CleanupEvent &) {
        if (innerDone)
            return;
        // Set before the inner call, so that just the first event starts an inner run and the
        // later events of the outer run pass by.
        innerDone = true;
        CancellationToken token;
        if (innerIsScan)
            innerScan = engine->scanUnified(token, {});
        else
            innerClean = engine->execute(innerPlan, token, {});
    };
    CancellationToken token;
    try {
        if (outerIsScan)
            engine->scanUnified(token, sink);
        else
            engine->execute(CleanupPlan{}, token, sink);
    } catch (const std::exception &error) {
        QFAIL(error.what());
    }
    QVERIFY(innerDone);
    // An inner scan that got through would raise this to 2 inside a scan, or to 1 inside a clean.
    QCOMPARE(routineScans, outerIsScan ? 1 : 0);
    if (innerIsScan) {
        // A refused scan looks to its caller just like one that was cancelled before it started.
        QVERIFY(innerScan->providers.empty());
        QVERIFY(innerScan->isPartial);
        QCOMPARE(innerScan->diagnostics.size(), size_t(1));
        QCOMPARE(innerScan->diagnostics[0].message, LocalizedMessage::key(L10nKey::scanCancelledBeforeStart));
    } else {
        // A refused clean still accounts for the candidate in its plan and marks it as cancelled,
        // so the caller can see that it was not cleaned.
        QCOMPARE(innerClean->results.size(), size_t(1));
        QCOMPARE(innerClean->results[0].outcome, CandidateOutcome::cancelled);
    }
    QVERIFY(std::filesystem::exists(kept));

    // The refusal ends with the outer run: the next run on this thread goes through.
    CancellationToken next;
    QCOMPARE(engine->scanUnified(next, {}).providers.size(), size_t(4));
}

void TestCleanerServiceScan::constructionNormalisesRootsAndWritesNothing()
{
    FixtureDir home;
    CleanerService::Options options;
    // Ends in "/./", which must be gone from the stored home folder.
    options.homeDirectory = FileURL::fromPath(home.path() + "/./");
    // The second entry is another spelling of the first, because x/../t/ resolves to t. It is
    // dropped, and the others keep their order.
    options.temporaryDirectoryURLs = std::vector<FileURL>{FileURL::fromPath(home / "t"), FileURL::fromPath(home / "x/../t/"),
                                                          FileURL::fromPath(home / "u")};
    // Built directly and not through makeEngine, whose options would replace the temporary folders
    // given here.
    CleanerService engine(std::move(options));
    QCOMPARE(engine.homeDirectory().path(), home.path());
    QCOMPARE(engine.temporaryDirectoryURLs(), (std::vector{FileURL::fromPath(home / "t"), FileURL::fromPath(home / "u")}));
    std::vector<std::string> expectedLarge;
    for (const char *name : {"Downloads", "Desktop", "Documents", "Pictures", "Music", "Movies"})
        expectedLarge.push_back(home / name);
    // The order counts here as well as the names, since lists are compared.
    QCOMPARE(engine.standardLargeFileRootPaths(), expectedLarge);
    QCOMPARE(engine.analysisProtectedMediaDirectoryPaths().size(), size_t(14));
    QCOMPARE(engine.projectRoots(), (std::vector{FileURL::fromPath(home / "Documents"), FileURL::fromPath(home / "Desktop"),
                                                 FileURL::fromPath(home / "Downloads")}));
    std::error_code ec;
    // With the error code is_empty does not throw; it returns false on an error, so a home folder
    // that cannot be read fails the test too.
    QVERIFY(std::filesystem::is_empty(home.path(), ec)); // no history folder, no Trash
}

void TestCleanerServiceScan::userTemporaryDirectory_data()
{
    QTest::addColumn<QByteArray>("tmpdir");
    QTest::addColumn<QByteArray>("expected"); // empty: no folder
    // A null QByteArray stands for a variable that is not set at all, which the test tells apart
    // with isNull.
    QTest::newRow("unset") << QByteArray() << QByteArray();
    // A folder below /tmp or /var/tmp is accepted, and the slash at the end is removed. The test
    // does not create these folders, so the answer cannot depend on their being there.
    QTest::newRow("per-user folder") << QByteArray("/tmp/user/1000/") << QByteArray("/tmp/user/1000");
    QTest::newRow("under var tmp") << QByteArray("/var/tmp/me") << QByteArray("/var/tmp/me");
    QTest::newRow("relative") << QByteArray("tmp/me") << QByteArray();
    QTest::newRow("root") << QByteArray("/") << QByteArray();
    // The folder has to lie below /tmp; the shared folder itself is no one user's own.
    QTest::newRow("the system folder itself") << QByteArray("/tmp") << QByteArray();
    QTest::newRow("home") << QByteArray("/home/me") << QByteArray();
    // Begins with /tmp as text but resolves to /home/me, so the check has to come after the dot
    // segments are resolved.
    QTest::newRow("climbs out") << QByteArray("/tmp/../home/me") << QByteArray();
}

void TestCleanerServiceScan::userTemporaryDirectory()
{
    QFETCH(QByteArray, tmpdir);
    QFETCH(QByteArray, expected);
    const QByteArray saved = qgetenv("TMPDIR");
    // qgetenv gives an empty result both for an unset variable and for an empty one, so the
    // difference has to be noted separately to restore it exactly.
    const bool hadValue = qEnvironmentVariableIsSet("TMPDIR");
    if (tmpdir.isNull())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", tmpdir);
    const std::optional<FileURL> found = CleanerService::systemUserTemporaryDirectory();
    // Restored before the comparisons, because a failing one leaves the function and would pass
    // this row's value on to later tests.
    if (hadValue)
        qputenv("TMPDIR", saved);
    else
        qunsetenv("TMPDIR");
    QCOMPARE(found.has_value(), !expected.isEmpty());
    if (found)
        QCOMPARE(QByteArray::fromStdString(found->path()), expected);
}

// Makes a main function with an application object that needs no display. The moc output is
// included below because the class with Q_OBJECT is defined in this source file and not in a
// header.
QTEST_GUILESS_MAIN(TestCleanerServiceScan)
#include "tst_CleanerServiceScan.moc"
