/*
 * Runs scans and cleans on a detached worker thread and turns the events they send into the
 * properties, list models and texts the interface reads. A scan goes from scanning to
 * awaitingConfirmation; a clean goes from applying to completed or partial; resetToIdle abandons
 * either. Events enter through handle, which stores them with the set... writers, and these emit
 * the signals and refresh the models. setCandidates keeps the id index, totals and models in step
 * with m_candidates. Activity monitoring holds indexes into that list, so the state must leave
 * awaitingConfirmation before the list is replaced and may enter it only afterwards.
 */
#include "ViewModels/CleanerViewModel.h"

#include "Models/AppLanguage.h"
#include "Models/ByteCountFormatter.h"
#include "Models/CleanupPlan.h"
#include "Models/CleanupTexts.h"
#include "Models/L10n.h"
#include "Models/L10nKey.h"
#include "Services/Engine/CleanerService.h"
#include "Services/Shared/DiskAccessService.h"
#include "Services/Shared/SwapUsageService.h"
#include "ViewModels/CleanupRunBridge.h"
#include "ViewModels/HistoryLoader.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QSettings>
#include <QVariantMap>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <stdlib.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace {

// The home folder with its links resolved once: the engine never moves anything through a
// symbolic link, so a home reached through one would make every move fail.
QString resolvedHomePath()
{
    const QByteArray home = QFile::encodeName(QDir::homePath());
    // Given a null buffer, realpath allocates the result with malloc, so it has to be released
    // with free. It returns null when the path can't be resolved, and then the unresolved home
    // path is used.
    if (char *resolved = ::realpath(home.constData(), nullptr)) {
        const QString path = QFile::decodeName(resolved);
        std::free(resolved);
        return path;
    }
    return QDir::homePath();
}

// Builds the engine used when the options supply neither a service nor a factory. The path goes
// through QFile::encodeName so that the engine gets the bytes the file system uses, not a fixed
// encoding.
std::shared_ptr<CleanupWorkService> makeApplicationEngine(const QString &homePath)
{
    CleanerService::Options options;
    const std::string home = QFile::encodeName(homePath).toStdString();
    options.homeDirectory = FileURL::fromPath(home).standardized();
    // Free space is that of the file system holding the home folder, often its own partition.
    options.startupVolumeURL = FileURL::fromPath(home).standardized();
    options.minimumReclaimCandidateBytes = 1'048'576;
    options.includesRunningApplicationIdentities = true;
    return std::make_shared<CleanerService>(std::move(options));
}

// An empty optional becomes an invalid QVariant, which lets QML tell "unknown" from a real 0.
// Numbers cross as double, the number type of JavaScript, which is exact for whole values up to
// 2^53.
QVariant optionalNumber(const std::optional<int64_t> &value)
{
    return value ? QVariant(double(*value)) : QVariant();
}

// The provider's enum value doubles as its index in groupRows and groupBytes and as the group
// number in the navigable set, so renumbering the enum moves all three together.
int groupOrder(CleanupProvider provider)
{
    return int(provider);
}

} // namespace

// ---- construction ----

CleanerViewModel::CleanerViewModel(QObject *parent) : CleanerViewModel(Options{}, parent)
{
}

// Members are set in the order they are needed: the home path before the engine factory and disk
// service built from it, and the models before the refreshes at the end, whose setters may use
// them.
CleanerViewModel::CleanerViewModel(Options options, QObject *parent) : QObject(parent)
{
    m_monitor = new CandidateActivityMonitor(std::move(options.monitorEnvironment), this);
    // The callback captures this, so the loader must not outlive the members it writes; the
    // destructor deletes it explicitly for that reason.
    m_historyLoader = new HistoryLoader([this](std::vector<CleanupHistoryEntry> history) { setHistory(std::move(history)); }, this);
    m_homePath = options.homePath.isEmpty() ? resolvedHomePath() : options.homePath;
    m_suppliedService = std::move(options.service);
    // Read before options.makeService is moved from below. It is true for a ready service as well
    // as for a custom factory, and refreshAvailableDiskSpace uses it to decide whom to ask.
    m_isServiceSupplied = m_suppliedService || options.makeService;
    if (!m_suppliedService) {
        // The default factory captures a copy of the home path, not this, and runs only when
        // service() or serviceForNewRun() first needs an engine.
        m_makeService = options.makeService ? std::move(options.makeService)
                                            : [home = m_homePath] { return makeApplicationEngine(home); };
    }
    const std::string home = QFile::encodeName(m_homePath).toStdString();
    m_startupDiskAccessService = std::make_unique<DiskAccessService>(FileURL::fromPath(home).standardized(),
                                                                     DiskAccessService::alwaysReadableProbeURL());
    m_swapUsageProvider = options.swapUsageProvider ? std::move(options.swapUsageProvider) : SwapUsageProvider(&SwapUsageService::usedBytes);
    m_clock = std::move(options.clock);
    m_locale = options.locale ? *options.locale : AppLanguage::load(QSettings()).locale();

    m_candidatesModel = new CandidateListModel(CandidateListModel::Flavour::all, this);
    m_reviewModel = new CandidateListModel(CandidateListModel::Flavour::review, this);
    m_providerStatusesModel = new ProviderStatusListModel(this);
    m_displayedStatusesModel = new ProviderStatusListModel(this);
    // Both models are given the address of the same m_candidates member that setCandidates passes
    // later, so they start from the empty list with the right locale and home path.
    for (CandidateListModel *model : {m_candidatesModel, m_reviewModel}) {
        model->setHomePath(m_homePath);
        model->resetFrom(&m_candidates, m_locale);
    }

    refreshSwapUsage();
    // The disk status and the history both call service() and so create the engine at once; with
    // this option off, construction leaves the engine unmade.
    if (options.initializeDiskState) {
        refreshAvailableDiskSpace();
        refreshDiskAccessStatus();
        reloadHistory();
    }
}

CleanerViewModel::~CleanerViewModel()
{
    // A history read still running hands its answer to nobody.
    delete m_historyLoader;
    // Deleting a child also takes it off its parent's list, so ~QObject won't delete it again.
    // Left to ~QObject, it would go only after this object's members had been destroyed, while its
    // callback still refers to them.
    m_historyLoader = nullptr;
    // The producer runs on with nobody consuming; the token lets the engine stop early.
    if (m_cancellationToken)
        m_cancellationToken->cancel();
    // Cancelling the token addresses the engine; cancelling the consumer addresses the events
    // already on their way, which must not reach a destroyed view model.
    if (m_worker)
        m_worker->cancel();
}

// Creates the engine on first use and keeps it in m_service. Code that needs the shared pointer
// itself calls this first and then reads m_service. The reference is good only until
// serviceForNewRun replaces the engine.
CleanupWorkService &CleanerViewModel::service()
{
    if (!m_service)
        m_service = m_suppliedService ? m_suppliedService : m_makeService();
    return *m_service;
}

// Must be called before startRun, which takes whatever m_service holds at that moment.
CleanupWorkService &CleanerViewModel::serviceForNewRun()
{
    // A cancelled run still inside the engine holds it for as long as its call lasts, which
    // may be for ever: the new run gets an engine of its own, and the old one is left to the
    // abandoned worker, which lets go of it if the call ever returns.
    if (m_abandonedRun && !m_abandonedRun->isClosed() && m_makeService)
        m_service = m_makeService();
    // The mark is dropped whether or not a new engine was made. With a supplied service there is
    // no factory, so the same engine also serves the run after an abandoned one.
    m_abandonedRun.reset();
    return service();
}

// Refuses only while a run is working, that is, in scanning and applying.
bool CleanerViewModel::allowsLanguageChange(AppState state)
{
    return state == AppState::idle || state == AppState::awaitingConfirmation || state == AppState::completed
        || state == AppState::partial;
}

QString CleanerViewModel::rawValue(AppState state)
{
    switch (state) {
    case AppState::idle: return QStringLiteral("idle");
    case AppState::scanning: return QStringLiteral("scanning");
    case AppState::awaitingConfirmation: return QStringLiteral("awaitingConfirmation");
    case AppState::applying: return QStringLiteral("applying");
    case AppState::completed: return QStringLiteral("completed");
    case AppState::partial: return QStringLiteral("partial");
    }
    // Reached only for a value outside the enum. Having no default label lets the compiler warn
    // when a new state lacks a name here.
    return {};
}

double CleanerViewModel::now() const
{
    if (m_clock)
        return m_clock();
    // Shifts Unix time to seconds since 2001-01-01 UTC: 978307200 is 11323 days of 86400 seconds,
    // the span from 1970 to 2001. An injected clock must count from the same date.
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0 - 978307200.0;
}

// ---- runs ----

namespace {

// The run and every thread it starts (they inherit it) take turns with the interface at a
// lower priority than the program's own: its threads may fill every processor, and the main
// thread must still answer at once. Against other programs they keep most of their share, and
// on an idle processor it costs them nothing. Raising the niceness is always permitted; a
// refusal leaves the run as it was.
void yieldToTheMainThread()
{
    constexpr int kLowerBy = 5;
    // On Linux niceness belongs to each thread, so passing the thread id lowers this worker and
    // leaves the main thread alone; the process id would name the main thread.
    const auto thread = id_t(gettid());
    // getpriority can return -1 as a valid niceness, so errno, cleared beforehand, is the only way
    // to recognise a failure.
    errno = 0;
    const int current = getpriority(PRIO_PROCESS, thread);
    // 19 is the weakest priority Linux has: a current value of 0 becomes 5, while 17 would give 22
    // and is held at 19.
    if (errno == 0)
        setpriority(PRIO_PROCESS, thread, std::min(current + kLowerBy, 19));
}

} // namespace

// Needs m_service and m_cancellationToken to be set already. A scan passes its token as scanToken
// so that finishUnifiedScan can check it; a clean passes null.
void CleanerViewModel::startRun(std::function<void(CleanupWorkService &, CancellationToken &, const CleanupEventSink &)> producer,
                                std::shared_ptr<CancellationToken> scanToken)
{
    // The thread works on its own shared pointers and never on this, so the engine, token and
    // queue stay alive even if the view model drops them or is destroyed while the producer is
    // running.
    std::shared_ptr<CleanupWorkService> engine = m_service;
    std::shared_ptr<CancellationToken> token = m_cancellationToken;
    std::shared_ptr<CleanupRunConsumer> consumer = CleanupRunConsumer::make(this, std::move(scanToken));
    std::shared_ptr<CleanupEventQueue> queue = consumer->queue();
    // The producer is never joined: it ends when the engine returns, if ever; what it sends
    // after its run was cancelled reaches a consumer that drops it.
    std::thread([engine, token, queue, producer = std::move(producer)] {
        yieldToTheMainThread();
        const CleanupEventSink sink = [queue](const CleanupEvent &event) { queue->append(event); };
        producer(*engine, *token, sink);
        // A closed queue is the sign that the engine call has returned: resetToIdle and
        // serviceForNewRun look at it to learn whether the engine is still occupied.
        queue->close();
    }).detach();
    m_worker = std::move(consumer);
}

void CleanerViewModel::startQuickClean()
{
    // m_isCleaning covers scans as well as cleans, so a second request during either is ignored. A
    // worker left from a finished run is cancelled so that nothing late from it mixes with the new
    // scan.
    if (m_isCleaning)
        return;
    if (m_worker)
        m_worker->cancel();
    m_worker.reset();
    refreshAvailableDiskSpace();
    m_cancellationToken = std::make_shared<CancellationToken>();
    // Comes before the list is emptied: leaving awaitingConfirmation stops the activity monitor,
    // whose callbacks hold row indexes into the old list.
    setAppState(AppState::scanning);
    m_selectedProjectTargets.clear();
    setCandidates({});
    setDiagnostics({});
    setSummary(std::nullopt);
    setScanProgress(std::nullopt);
    setProviderStatuses({});
    setScanIsPartial(false);
    setCompletedCandidateCount(0);
    setPlannedCandidateCount(0);
    setIsCleaning(true);

    serviceForNewRun();
    startRun([](CleanupWorkService &engine, CancellationToken &token, const CleanupEventSink &sink) {
        UnifiedScanResult result = engine.scanUnified(token, sink);
        // The result travels through the same queue as the progress events, so it is handled after
        // everything the scan sent before it.
        sink(CleanupEvent::unifiedScanFinished(std::move(result)));
    }, m_cancellationToken);
}

// Takes its candidates from plannedCandidate, so a row that is marked but no longer eligible is
// left out, and nothing starts if no row remains. m_scanIsPartial is not reset here, because the
// finished event still needs it to judge the outcome.
void CleanerViewModel::executeSelected()
{
    std::vector<CleanupCandidate> selected = selectedCandidates();
    if (selected.empty() || m_isCleaning)
        return;
    CleanupPlan plan{std::move(selected), m_candidates, now()};
    // Counted now because the plan is moved into the producer below and would be empty afterwards.
    const int planned = int(plan.selectedCandidates.size());
    m_cancellationToken = std::make_shared<CancellationToken>();
    setIsCleaning(true);
    setAppState(AppState::applying);
    setSummary(std::nullopt);
    setCompletedCandidateCount(0);
    setPlannedCandidateCount(planned);

    serviceForNewRun();
    startRun([plan = std::move(plan)](CleanupWorkService &engine, CancellationToken &token, const CleanupEventSink &sink) {
        // The finished event carries the summary; the returned copy is not needed.
        engine.execute(plan, token, sink);
    }, nullptr);
}

void CleanerViewModel::executeSelectedCandidates()
{
    // Reads the running total first, which spares building copies of the candidates when nothing
    // is planned. executeSelected makes its own check, including the one for a run in progress.
    if (selectedCount() > 0)
        executeSelected();
}

void CleanerViewModel::reloadHistory()
{
    // The file may be large, or held by another process's clean: read on a thread of its own.
    service();
    // The loader gets the shared pointer, so its read keeps this engine alive even if a new run
    // replaces m_service meanwhile. The answer arrives later through setHistory.
    m_historyLoader->request(m_service);
}

// Ends any run without waiting for it and clears everything a scan or clean has shown. It also
// serves as the way out for a scan result that arrives after cancellation.
void CleanerViewModel::resetToIdle()
{
    if (m_cancellationToken)
        m_cancellationToken->cancel();
    if (m_worker) {
        // The consumer is cancelled first, so no more events are applied. If the queue is still
        // open the producer may be inside the engine, and the queue is kept as the mark by which
        // serviceForNewRun decides to make another engine.
        m_worker->cancel();
        if (!m_worker->queue()->isClosed())
            m_abandonedRun = m_worker->queue();
    }
    m_cancellationToken.reset();
    m_worker.reset();
    // Set before the candidates are cleared, so that monitoring stops while its row indexes still
    // match the list.
    setAppState(AppState::idle);
    m_selectedProjectTargets.clear();
    setIsCleaning(false);
    setCandidates({});
    setDiagnostics({});
    setSummary(std::nullopt);
    setScanProgress(std::nullopt);
    setProviderStatuses({});
    setScanIsPartial(false);
    setCompletedCandidateCount(0);
    setPlannedCandidateCount(0);
    reloadHistory();
}

void CleanerViewModel::cancelCurrentWork()
{
    resetToIdle();
}

// Applies one event of a run to the view model's state. Rows and provider statuses grow as events
// come in; unifiedScanFinished then replaces them with the final result, and finished closes a
// clean.
void CleanerViewModel::handle(const CleanupEvent &event, const std::shared_ptr<CancellationToken> &scanToken)
{
    ++m_handledEventCount;
    switch (event.kind()) {
    case CleanupEvent::Kind::phase: {
        const auto &phase = std::get<CleanupEvent::Phase>(event.payload);
        // Phases other than scanning change nothing here; the state of a clean is followed through
        // its own events.
        if (phase.phase != CleanupPhase::scanning)
            return;
        ScanProgress progress;
        // A phase event brings only a message, so the counts shown so far are carried over: after
        // 1200 processed entries the display stays at 1200 instead of falling to 0. The provider
        // is cleared, which makes scanProgressPrompt show the message itself.
        progress.category = m_scanProgress ? m_scanProgress->category : CleanupCategory::routine;
        progress.stage = phase.message;
        progress.processedEntries = m_scanProgress ? m_scanProgress->processedEntries : 0;
        progress.estimatedEntries = m_scanProgress ? m_scanProgress->estimatedEntries : std::nullopt;
        progress.diagnosticsCount = m_scanProgress ? m_scanProgress->diagnosticsCount : 0;
        progress.provider = std::nullopt;
        setScanProgress(std::move(progress));
        return;
    }
    case CleanupEvent::Kind::scanProgress: {
        const auto &progress = std::get<ScanProgress>(event.payload);
        // An identical report is dropped, which spares the signals and the refresh of both status
        // models.
        if (m_scanProgress != progress)
            setScanProgress(progress);
        return;
    }
    case CleanupEvent::Kind::candidateDiscovered: {
        const auto &candidate = std::get<CleanupCandidate>(event.payload);
        // Moves the list out and back so that a discovery doesn't copy every earlier candidate.
        // Until setCandidates returns it, m_candidates must not be read.
        std::vector<CleanupCandidate> candidates = std::move(m_candidates);
        candidates.push_back(candidate);
        setCandidates(std::move(candidates), {CandidatesChange::Kind::appended, {}});
        // Keeps the provider's count and bytes rising between its own status events. A candidate
        // whose provider has no status yet is listed but not counted here.
        auto status = std::find_if(m_providerStatuses.begin(), m_providerStatuses.end(),
                                   [&](const CleanupProviderStatus &s) { return s.provider == candidate.provider; });
        if (status != m_providerStatuses.end()) {
            std::vector<CleanupProviderStatus> statuses = m_providerStatuses;
            // The iterator points into m_providerStatuses, so its position is carried over to the
            // copy being changed. The size total starts once a size is known: none, then 500, then
            // another 200 gives 700, and a candidate without a size leaves it alone.
            CleanupProviderStatus &changed = statuses[size_t(status - m_providerStatuses.begin())];
            changed.candidateCount += 1;
            if (candidate.byteSize)
                changed.candidateBytes = changed.candidateBytes.value_or(0) + *candidate.byteSize;
            setProviderStatuses(std::move(statuses));
        }
        return;
    }
    case CleanupEvent::Kind::diagnostic: {
        const auto &diagnostic = std::get<ScanDiagnostic>(event.payload);
        // A diagnostic id that is already listed is ignored, so a repeated report adds no second
        // row.
        if (std::any_of(m_diagnostics.begin(), m_diagnostics.end(), [&](const ScanDiagnostic &d) { return d.id == diagnostic.id; }))
            return;
        std::vector<ScanDiagnostic> diagnostics = m_diagnostics;
        diagnostics.push_back(diagnostic);
        setDiagnostics(std::move(diagnostics));
        return;
    }
    case CleanupEvent::Kind::providerStatus: {
        const auto &status = std::get<CleanupProviderStatus>(event.payload);
        auto found = std::find_if(m_providerStatuses.begin(), m_providerStatuses.end(),
                                  [&](const CleanupProviderStatus &s) { return s.provider == status.provider; });
        std::vector<CleanupProviderStatus> statuses = m_providerStatuses;
        // One entry is kept per provider, in order of first appearance: a new provider is
        // appended, an equal status is ignored, and a different one replaces the old entry whole,
        // including counts raised by candidateDiscovered.
        if (found == m_providerStatuses.end())
            statuses.push_back(status);
        else if (*found == status)
            return;
        else
            statuses[size_t(found - m_providerStatuses.begin())] = status;
        setProviderStatuses(std::move(statuses));
        return;
    }
    case CleanupEvent::Kind::scanFinished:
        return;
    case CleanupEvent::Kind::unifiedScanFinished:
        finishUnifiedScan(std::get<UnifiedScanResult>(event.payload), scanToken);
        return;
    case CleanupEvent::Kind::candidateStarted:
        return;
    case CleanupEvent::Kind::candidateCompleted: {
        const auto &result = std::get<CandidateResult>(event.payload);
        // Counts before looking up the row, so progress towards the planned count moves on even
        // when the id isn't in the list.
        setCompletedCandidateCount(m_completedCandidateCount + 1);
        const int index = candidateIndex(result.id);
        if (index < 0)
            return;
        std::vector<CleanupCandidate> candidates = std::move(m_candidates);
        candidates[size_t(index)].applyResult(result);
        // Only this row is reported as changed, so just its share of the totals is recomputed.
        // This relies on applyResult leaving the id and provider as they were.
        setCandidates(std::move(candidates), {CandidatesChange::Kind::inPlace, {index}});
        return;
    }
    case CleanupEvent::Kind::finished: {
        const auto &summary = std::get<CleanupSummary>(event.payload);
        refreshAvailableDiskSpace();
        // A clean that went through in full still counts as partial if the scan behind it was
        // partial.
        const bool partial = summary.isPartial() || m_scanIsPartial;
        setSummary(summary);
        reloadHistory();
        setIsCleaning(false);
        // Set last, so whoever reacts to the new state already finds the summary and m_isCleaning
        // up to date.
        setAppState(partial ? AppState::partial : AppState::completed);
        return;
    }
    }
}

void CleanerViewModel::handle(CleanupEvent &&event, const std::shared_ptr<CancellationToken> &scanToken)
{
    // The scan result holds the whole candidate list, so it is moved instead of copied; other
    // events take the const overload. That overload raises m_handledEventCount itself, so either
    // path counts an event once.
    if (event.kind() != CleanupEvent::Kind::unifiedScanFinished) {
        handle(std::as_const(event), scanToken);
        return;
    }
    ++m_handledEventCount;
    finishUnifiedScan(std::move(std::get<UnifiedScanResult>(event.payload)), scanToken);
}

void CleanerViewModel::finishUnifiedScan(UnifiedScanResult result, const std::shared_ptr<CancellationToken> &token)
{
    // Without a live scan token the result is discarded and the view model returns to idle, so a
    // cancelled scan can't open the review.
    if (!token || token->isCancelled()) {
        resetToIdle();
        return;
    }
    // The final list replaces the rows gathered one by one, so the id index, shares and totals are
    // rebuilt from it.
    setCandidates(std::move(result.candidates));
    // Copied, not moved, because the size of result.diagnostics is read again below.
    setDiagnostics(result.diagnostics);
    setProviderStatuses(result.providers);
    ScanProgress progress;
    progress.category = CleanupCategory::routine;
    progress.stage = L10n::message(L10nKey::scanCompleteReviewTrashItems);
    progress.processedEntries = result.scannedCount;
    // Using the same number for processed and estimated makes the progress read as complete, for
    // example 1200 of 1200.
    progress.estimatedEntries = result.scannedCount;
    progress.diagnosticsCount = int64_t(result.diagnostics.size());
    progress.provider = std::nullopt;
    setScanProgress(std::move(progress));
    setScanIsPartial(result.isPartial);
    setIsCleaning(false);
    // Must come after setCandidates: entering this state can start activity monitoring, which
    // records indexes into the list just stored.
    setAppState(AppState::awaitingConfirmation);
}

// ---- refreshes ----

void CleanerViewModel::refreshAvailableDiskSpace()
{
    // A supplied service or factory is asked itself, so its own figures are shown. Otherwise the
    // small disk service answers and no engine has to be created for it. The signal is sent only
    // when the value differs.
    const std::optional<int64_t> value = m_isServiceSupplied ? service().availableDiskBytes()
                                                             : m_startupDiskAccessService->availableBytes();
    if (value != m_availableDiskBytes)
        setAvailableDiskBytes(value);
}

void CleanerViewModel::refreshSwapUsage()
{
    const std::optional<int64_t> value = m_swapUsageProvider();
    if (value != m_swapUsedBytes)
        setSwapUsedBytes(value);
}

void CleanerViewModel::refreshDiskAccessStatus()
{
    setDiskAccessStatus(service().startupVolumeAccessStatus());
}

void CleanerViewModel::openFullDiskAccessSettings()
{
    service().openFullDiskAccessSettings();
}

// ---- selection ----

void CleanerViewModel::toggleCandidate(const QString &candidateId)
{
    // Text that isn't a UUID parses to the null id and is ignored.
    const QUuid id(candidateId);
    if (id.isNull())
        return;
    toggleCandidate(id);
}

void CleanerViewModel::toggleCandidate(const QUuid &candidateId)
{
    const int index = candidateIndex(candidateId);
    // Ignores an unknown id and a row that may not be toggled; setCandidateSelection relies on
    // both checks and on the index being in range.
    if (index < 0 || !m_candidates[size_t(index)].canToggleSelection())
        return;
    setCandidateSelection(size_t(index), !m_candidates[size_t(index)].isSelected);
}

void CleanerViewModel::setCandidateSelection(size_t index, bool selected)
{
    CleanupCandidate copy = m_candidates[index];
    if (copy.provider == CleanupProvider::projectArtifacts) {
        if (selected) {
            // Remembers which targets were eligible at the moment of selection. If A and B were
            // eligible then and C becomes so later, plannedCandidate still plans only A and B.
            std::set<FileURL> urls;
            for (const CleanupTarget &target : copy.eligibleTargets())
                urls.insert(target.url);
            m_selectedProjectTargets[copy.id] = std::move(urls);
        } else {
            m_selectedProjectTargets.erase(copy.id);
        }
    }
    copy.isSelected = selected;
    if (copy.requiresIndividualSelection())
        copy.configurationSelectedByUser = selected;
    std::vector<CleanupCandidate> candidates = std::move(m_candidates);
    candidates[index] = std::move(copy);
    setCandidates(std::move(candidates), {CandidatesChange::Kind::inPlace, {int(index)}});
}

namespace {

// Decides which candidates count as review rows: those that can be cleaned, those that already
// have a result, and those marked visible. Project artifacts don't qualify by visibility alone, so
// a project with nothing eligible and no outcome is hidden.
bool isReviewRow(const CleanupCandidate &c)
{
    return c.isEligible() || c.outcome || (c.provider != CleanupProvider::projectArtifacts && c.isReviewVisible);
}

} // namespace

std::vector<CleanupCandidate> CleanerViewModel::reviewCandidates() const
{
    std::vector<CleanupCandidate> rows;
    std::copy_if(m_candidates.begin(), m_candidates.end(), std::back_inserter(rows), isReviewRow);
    return rows;
}

std::vector<CleanupCandidate> CleanerViewModel::pendingCandidates() const
{
    std::vector<CleanupCandidate> rows;
    std::copy_if(m_candidates.begin(), m_candidates.end(), std::back_inserter(rows), [](const CleanupCandidate &c) { return c.isEligible(); });
    return rows;
}

// Gives the candidate as a clean would receive it, or nothing if it is unselected, ineligible or
// left without targets. Both selectedCandidates and reviewShare use it, so for project artifacts
// the totals shown agree with the plan.
std::optional<CleanupCandidate> CleanerViewModel::plannedCandidate(const CleanupCandidate &c) const
{
    if (!c.isSelected || !c.isEligible())
        return std::nullopt;
    if (c.provider != CleanupProvider::projectArtifacts)
        return c;
    std::vector<CleanupTarget> retained = c.eligibleTargets();
    // Without a recorded choice, every eligible target stays.
    if (auto entry = m_selectedProjectTargets.find(c.id); entry != m_selectedProjectTargets.end()) {
        std::erase_if(retained, [&](const CleanupTarget &t) { return !entry->second.contains(t.url); });
    }
    if (retained.empty())
        return std::nullopt;
    // Compared with all targets, not just the eligible ones: with 3 targets of which 2 are
    // retained, the candidate is cut down to those 2, and it is passed on whole only when all 3
    // remain.
    if (retained.size() == c.targets.size())
        return c;
    return c.keeping(retained);
}

std::vector<CleanupCandidate> CleanerViewModel::selectedCandidates() const
{
    std::vector<CleanupCandidate> selected;
    for (const CleanupCandidate &c : m_candidates) {
        if (std::optional<CleanupCandidate> planned = plannedCandidate(c))
            selected.push_back(std::move(*planned));
    }
    return selected;
}

// Works out what one candidate adds to each total. The result is stored in m_reviewShares, so the
// same amounts can be subtracted again when the row changes. An unknown size counts as 0 bytes.
CleanerViewModel::ReviewShare CleanerViewModel::reviewShare(const CleanupCandidate &c) const
{
    ReviewShare share;
    share.isReviewRow = isReviewRow(c);
    share.isPending = c.isEligible();
    // Marked is wider than planned: a selected row without an outcome stays marked even when it
    // has stopped being eligible, and then adds nothing to the planned bytes.
    share.isMarkedRow = share.isReviewRow && c.isSelected && !c.outcome;
    if (share.isReviewRow)
        share.reviewBytes = c.byteSize.value_or(0);
    if (!c.isSelected || !c.isEligible())
        return share;
    // For these providers plannedCandidate would return the candidate unchanged, so its copy is
    // avoided; project artifacts need it because their planned size may cover only some targets.
    if (c.provider != CleanupProvider::projectArtifacts) {
        share.isPlanned = true;
        share.plannedBytes = c.byteSize.value_or(0);
    } else if (std::optional<CleanupCandidate> planned = plannedCandidate(c)) {
        share.isPlanned = true;
        share.plannedBytes = planned->byteSize.value_or(0);
    }
    return share;
}

// With sign 1 a share is added and with -1 taken out again. A row leaves the totals as they were
// only if the share and provider passed are those it was added with.
void CleanerViewModel::ReviewTotals::add(const ReviewShare &share, CleanupProvider provider, int sign)
{
    const size_t group = size_t(groupOrder(provider));
    rows += sign * int64_t(share.isReviewRow);
    bytes += sign * share.reviewBytes;
    markedRows += sign * int64_t(share.isMarkedRow);
    pending += sign * int64_t(share.isPending);
    planned += sign * int64_t(share.isPlanned);
    plannedBytes += sign * share.plannedBytes;
    // A provider beyond the group arrays still counts in the overall totals but in no group.
    if (group < groupRows.size()) {
        groupRows[group] += sign * int64_t(share.isReviewRow);
        groupBytes[group] += sign * share.reviewBytes;
    }
}

// Returns -1 for an unknown id; callers test for it before converting to size_t.
int CleanerViewModel::candidateIndex(const QUuid &id) const
{
    return m_candidateIndexes.value(id, -1);
}

// Brings the id index, the shares and the totals in line with m_candidates, which must already
// hold the new list. Afterwards there is one share per candidate at the same index. An append or a
// change in place costs only the rows concerned.
void CleanerViewModel::updateReviewTotals(const CandidatesChange &change)
{
    // Ids never change in place: only a reset or an append changes which index an id has.
    if (change.kind == CandidatesChange::Kind::reset) {
        m_candidateIndexes.clear();
        m_candidateIndexes.reserve(qsizetype(m_candidates.size()));
    }
    if (change.kind != CandidatesChange::Kind::inPlace) {
        // Runs before the switch below because the number of shares still tells where the new rows
        // begin: with 3 shares and 4 candidates, only index 3 is visited. If an id occurs twice,
        // its first row keeps the entry.
        for (size_t i = change.kind == CandidatesChange::Kind::reset ? 0 : m_reviewShares.size(); i < m_candidates.size(); ++i)
            if (!m_candidateIndexes.contains(m_candidates[i].id))
                m_candidateIndexes.insert(m_candidates[i].id, int(i));
    }
    switch (change.kind) {
    case CandidatesChange::Kind::reset:
        m_reviewTotals = {};
        m_reviewShares.clear();
        m_reviewShares.reserve(m_candidates.size());
        for (const CleanupCandidate &c : m_candidates) {
            m_reviewShares.push_back(reviewShare(c));
            m_reviewTotals.add(m_reviewShares.back(), c.provider, 1);
        }
        return;
    case CandidatesChange::Kind::appended:
        // Every candidate past the shares kept so far is new.
        for (size_t i = m_reviewShares.size(); i < m_candidates.size(); ++i) {
            m_reviewShares.push_back(reviewShare(m_candidates[i]));
            m_reviewTotals.add(m_reviewShares.back(), m_candidates[i].provider, 1);
        }
        return;
    case CandidatesChange::Kind::inPlace:
        // Takes out the old share, recomputes it, and adds the new one. Unselecting a planned row
        // of 500 bytes, for example, brings a planned total of 700 down to 200.
        for (int index : change.indexes) {
            // An index without both a candidate and a stored share is skipped, since there would
            // be nothing to subtract.
            if (index < 0 || size_t(index) >= m_candidates.size() || size_t(index) >= m_reviewShares.size())
                continue;
            const CleanupCandidate &c = m_candidates[size_t(index)];
            // A row changes in place but keeps its provider.
            m_reviewTotals.add(m_reviewShares[size_t(index)], c.provider, -1);
            m_reviewShares[size_t(index)] = reviewShare(c);
            m_reviewTotals.add(m_reviewShares[size_t(index)], c.provider, 1);
        }
        return;
    }
}

// The totals are kept current by updateReviewTotals, so this getter and its neighbours don't walk
// the candidates each time they are read.
int CleanerViewModel::selectedCount() const
{
    return int(m_reviewTotals.planned);
}

int64_t CleanerViewModel::selectedBytes() const
{
    return m_reviewTotals.plannedBytes;
}

int64_t CleanerViewModel::reviewCandidateBytes() const
{
    return m_reviewTotals.bytes;
}

bool CleanerViewModel::canShowCandidateReview() const
{
    return m_appState == AppState::awaitingConfirmation || m_appState == AppState::applying
        || m_appState == AppState::completed || m_appState == AppState::partial;
}

std::vector<CleanupProviderStatus> CleanerViewModel::displayedProviderStatuses() const
{
    auto project = std::find_if(m_providerStatuses.begin(), m_providerStatuses.end(),
                                [](const CleanupProviderStatus &s) { return s.provider == CleanupProvider::projectArtifacts; });
    // While scanning, the statuses go out as reported. Once the review can be shown, the project
    // figures come from the review rows instead, because hidden projects would make them disagree:
    // 10 reported with 7 rows shown reads as 7.
    if (!canShowCandidateReview() || project == m_providerStatuses.end())
        return m_providerStatuses;
    std::vector<CleanupProviderStatus> statuses = m_providerStatuses;
    CleanupProviderStatus &shown = statuses[size_t(project - m_providerStatuses.begin())];
    const size_t group = size_t(groupOrder(CleanupProvider::projectArtifacts));
    shown.candidateCount = m_reviewTotals.groupRows[group];
    shown.candidateBytes = m_reviewTotals.groupBytes[group];
    return statuses;
}

int CleanerViewModel::reviewCandidateCount() const
{
    return int(m_reviewTotals.rows);
}

int CleanerViewModel::pendingCandidateCount() const
{
    return int(m_reviewTotals.pending);
}

QString CleanerViewModel::headerSummary() const
{
    // The selected count is of marked rows while the selected bytes are of planned ones, so a
    // marked row that has become ineligible is counted but adds no bytes.
    return L10n::selectedSummary(m_reviewTotals.markedRows, m_reviewTotals.rows, formatByteCount(selectedBytes(), m_locale),
                                 formatByteCount(reviewCandidateBytes(), m_locale), m_locale);
}

// Lists the non-empty groups with the row each starts at. Counts of 3, 0 and 2 give two groups,
// starting at rows 0 and 3. This holds only while the review rows are sorted in the order of
// allCleanupProviders.
QVariantList CleanerViewModel::reviewGroups() const
{
    QVariantList groups;
    int firstRow = 0;
    for (CleanupProvider provider : allCleanupProviders) {
        const qint64 count = m_reviewTotals.groupRows[size_t(groupOrder(provider))];
        if (count == 0)
            continue;
        // The leading :: is needed because the member rawValue for AppState hides the overloads at
        // global scope.
        groups.append(QVariantMap{
            {QStringLiteral("provider"), ::rawValue(provider)},
            {QStringLiteral("title"), title(provider, m_locale)},
            {QStringLiteral("count"), count},
            {QStringLiteral("itemCountText"), L10n::itemCount(count, m_locale)},
            {QStringLiteral("firstRow"), firstRow},
        });
        firstRow += int(count);
    }
    return groups;
}

QString CleanerViewModel::runningProvider() const
{
    for (const CleanupProviderStatus &s : m_providerStatuses) {
        if (s.outcome == CleanupProviderOutcome::running)
            return ::rawValue(s.provider);
    }
    return {};
}

// Chooses the line shown during a scan from the latest progress and the first provider still
// running, so a report from a provider that is no longer running doesn't displace the one at work.
QString CleanerViewModel::scanProgressPrompt() const
{
    std::optional<CleanupProvider> running;
    for (const CleanupProviderStatus &s : m_providerStatuses) {
        if (s.outcome == CleanupProviderOutcome::running) {
            running = s.provider;
            break;
        }
    }
    if (!m_scanProgress)
        return running ? detail(*running, m_locale) : L10n::resolve(L10nKey::viewPreparingUnifiedScan, m_locale);
    const ScanProgress &progress = *m_scanProgress;
    // Progress without a provider is a general message, such as the one left by a phase event, and
    // is shown as it is.
    if (!progress.provider)
        return progress.stage.resolve(m_locale);
    // progress.provider has a value here, so equality means running has one too. A stage that
    // merely repeats the provider's title is replaced by its more telling detail text.
    if (progress.provider == running)
        return progress.stage == titleMessage(*running) ? detail(*running, m_locale) : progress.stage.resolve(m_locale);
    return running ? detail(*running, m_locale) : progress.stage.resolve(m_locale);
}

// ---- activity monitoring ----

void CleanerViewModel::setCandidatePanelVisible(bool visible)
{
    // Only a real change goes on, so repeated calls don't touch the monitor.
    if (visible == m_isCandidatePanelVisible)
        return;
    m_isCandidatePanelVisible = visible;
    updateCandidateActivityMonitoring();
}

void CleanerViewModel::updateCandidateActivityMonitoring()
{
    // Activity matters only while the user can see the rows and still decide about them; in any
    // other situation the monitor is stopped.
    if (!m_isCandidatePanelVisible || m_appState != AppState::awaitingConfirmation) {
        m_monitor->stop();
        return;
    }
    // A period already running keeps the scope and row indexes it started with.
    if (m_monitor->isActive())
        return;

    // The indexes stay valid for the whole period: the list is replaced only after the state
    // has left the review, which ends the period first.
    auto appRows = std::make_shared<std::map<QString, std::vector<int>>>();
    auto npxRows = std::make_shared<std::vector<int>>();
    auto projectRows = std::make_shared<std::vector<int>>();
    for (size_t i = 0; i < m_candidates.size(); ++i) {
        const CleanupCandidate &c = m_candidates[i];
        // Sorts the rows by the check that can affect them: the npx cache, an application by its
        // bundle identifier, or a project with a target that has a build output path. Rows in none
        // of these groups aren't monitored.
        if (c.cacheActivityProtection) {
            const CacheActivityProtection::Rule &rule = c.cacheActivityProtection->rule;
            if (rule.kind() == CacheActivityProtection::Rule::Kind::npx)
                npxRows->push_back(int(i));
            else
                (*appRows)[rule.bundleIdentifier()].push_back(int(i));
        } else if (c.provider == CleanupProvider::projectArtifacts
                   && std::any_of(c.targets.begin(), c.targets.end(), [](const CleanupTarget &t) { return t.buildOutputMatchPath.has_value(); })) {
            projectRows->push_back(int(i));
        }
    }
    // The monitor is asked only for checks that at least one row needs.
    CandidateActivityMonitor::Scope scope;
    for (const auto &[bundleID, rows] : *appRows)
        scope.bundleIDs.insert(bundleID);
    scope.checksNPX = !npxRows->empty();
    scope.checksBuilds = !projectRows->empty();

    // A callback may come after the view model is gone; the QPointer is null by then and the
    // callback returns. The row lists are held by shared pointers in the callbacks themselves, so
    // they last as long as those do.
    QPointer<CleanerViewModel> weak(this);
    auto updateApps = [weak, appRows](const std::set<QString> &changed, const std::set<QString> &running) {
        if (!weak)
            return;
        std::vector<int> rows;
        for (const QString &bundleID : changed) {
            if (auto found = appRows->find(bundleID); found != appRows->end())
                rows.insert(rows.end(), found->second.begin(), found->second.end());
        }
        // Capturing running by reference works because updateActivityRows calls the function
        // before it returns and doesn't keep it.
        weak->updateActivityRows(rows, [&running](CleanupCandidate &c) {
            if (c.cacheActivityProtection && c.cacheActivityProtection->rule.kind() == CacheActivityProtection::Rule::Kind::application)
                c.updateCacheActivity(running.contains(c.cacheActivityProtection->rule.bundleIdentifier()));
        });
    };
    auto updateProcesses = [weak, npxRows, projectRows](const CleanupProcessActivity &activity) {
        if (!weak)
            return;
        std::vector<int> rows;
        // Tests whether there is an answer, not what it says: a known "not running" must also
        // reach the rows, to lift an earlier "running". Without an answer the rows keep their last
        // state.
        if (activity.npxIsRunning)
            rows.insert(rows.end(), npxRows->begin(), npxRows->end());
        if (activity.buildOutputPaths)
            rows.insert(rows.end(), projectRows->begin(), projectRows->end());
        weak->updateActivityRows(rows, [&activity](CleanupCandidate &c) {
            if (c.provider == CleanupProvider::projectArtifacts) {
                if (activity.buildOutputPaths)
                    c.updateProjectActivity(*activity.buildOutputPaths);
            } else if (activity.npxIsRunning) {
                c.updateCacheActivity(*activity.npxIsRunning);
            }
        });
    };
    // Makes sure m_service exists before it is passed to the monitor.
    service();
    m_monitor->start(m_service, std::move(scope), std::move(updateApps), std::move(updateProcesses));
}

// Applies the update to copies and keeps only those that differ, so a check that finds nothing new
// causes no signals and no model updates.
void CleanerViewModel::updateActivityRows(const std::vector<int> &indexes, const std::function<void(CleanupCandidate &)> &update)
{
    std::vector<std::pair<int, CleanupCandidate>> changed;
    for (int index : indexes) {
        if (index < 0 || size_t(index) >= m_candidates.size())
            continue;
        CleanupCandidate copy = m_candidates[size_t(index)];
        update(copy);
        if (!(copy == m_candidates[size_t(index)]))
            changed.emplace_back(index, std::move(copy));
    }
    if (changed.empty())
        return;
    // The list is moved out only after the comparisons above, which still need it in m_candidates.
    std::vector<CleanupCandidate> candidates = std::move(m_candidates);
    CandidatesChange change{CandidatesChange::Kind::inPlace, {}};
    for (auto &[index, candidate] : changed) {
        candidates[size_t(index)] = std::move(candidate);
        change.indexes.push_back(index);
    }
    setCandidates(std::move(candidates), std::move(change));
}

// ---- property writers ----

void CleanerViewModel::setAppState(AppState state)
{
    const bool different = state != m_appState;
    m_appState = state;
    // Sent even for an unchanged state, while the monitoring and review refresh below run only on
    // a real change.
    emit appStateChanged();
    if (different) {
        updateCandidateActivityMonitoring();
        reviewMayHaveChanged();
    }
}

// Used where the whole list is replaced: at the start of a scan, on its result and on reset.
void CleanerViewModel::setCandidates(std::vector<CleanupCandidate> candidates)
{
    setCandidates(std::move(candidates), CandidatesChange{});
}

// The one place where m_candidates is stored. The change must describe the new list truthfully: a
// new row reported as inPlace, for instance, would get no share, no entry in the id index and no
// place in the totals.
void CleanerViewModel::setCandidates(std::vector<CleanupCandidate> candidates, CandidatesChange change)
{
    m_candidates = std::move(candidates);
    // Totals come before the models and signals, because whoever reacts to those may read counts
    // and bytes that are taken from the totals.
    updateReviewTotals(change);
    for (CandidateListModel *model : {m_candidatesModel, m_reviewModel}) {
        switch (change.kind) {
        case CandidatesChange::Kind::reset: model->resetFrom(&m_candidates, m_locale); break;
        case CandidatesChange::Kind::appended: model->appendedFrom(&m_candidates); break;
        case CandidatesChange::Kind::inPlace: model->changedInPlace(&m_candidates, change.indexes); break;
        }
    }
    emit candidatesChanged();
    reviewMayHaveChanged();
}

void CleanerViewModel::setDiagnostics(std::vector<ScanDiagnostic> diagnostics)
{
    m_diagnostics = std::move(diagnostics);
    emit diagnosticsChanged();
}

void CleanerViewModel::setSummary(std::optional<CleanupSummary> summary)
{
    m_summary = std::move(summary);
    emit summaryChanged();
}

void CleanerViewModel::setScanProgress(std::optional<ScanProgress> progress)
{
    m_scanProgress = std::move(progress);
    emit scanProgressChanged();
    // The status models are built from the scan progress as well as the statuses, so either setter
    // has to refresh them; the prompt depends on both in the same way.
    refreshStatusModels();
    emit scanProgressPromptChanged();
}

void CleanerViewModel::setProviderStatuses(std::vector<CleanupProviderStatus> statuses)
{
    m_providerStatuses = std::move(statuses);
    emit providerStatusesChanged();
    refreshStatusModels();
    emit scanProgressPromptChanged();
    emit reviewChanged();
}

void CleanerViewModel::setScanIsPartial(bool value)
{
    m_scanIsPartial = value;
    emit scanIsPartialChanged();
}

void CleanerViewModel::setCompletedCandidateCount(int value)
{
    m_completedCandidateCount = value;
    emit completedCandidateCountChanged();
}

void CleanerViewModel::setPlannedCandidateCount(int value)
{
    m_plannedCandidateCount = value;
    emit plannedCandidateCountChanged();
}

void CleanerViewModel::setDiskAccessStatus(DiskAccessStatus value)
{
    m_diskAccessStatus = value;
    emit diskAccessStatusChanged();
}

void CleanerViewModel::setAvailableDiskBytes(std::optional<int64_t> value)
{
    // Stores and signals without comparing; refreshAvailableDiskSpace has already filtered out an
    // equal value.
    m_availableDiskBytes = value;
    emit availableDiskBytesChanged();
}

void CleanerViewModel::setSwapUsedBytes(std::optional<int64_t> value)
{
    m_swapUsedBytes = value;
    emit swapUsedBytesChanged();
}

void CleanerViewModel::setHistory(std::vector<CleanupHistoryEntry> history)
{
    m_history = std::move(history);
    emit historyChanged();
}

void CleanerViewModel::setIsCleaning(bool value)
{
    // True from the start of a scan or clean until its finishing event or a reset. While it is
    // set, startQuickClean and executeSelected refuse to begin.
    m_isCleaning = value;
    emit isCleaningChanged();
}

void CleanerViewModel::refreshStatusModels()
{
    // Holds the groups the user can jump to, which are those with at least one review row. It
    // stays empty while scanning or idle, even if rows have already been found.
    QSet<int> navigable;
    if (canShowCandidateReview()) {
        for (size_t group = 0; group < m_reviewTotals.groupRows.size(); ++group) {
            if (m_reviewTotals.groupRows[group] > 0)
                navigable.insert(int(group));
        }
    }
    m_providerStatusesModel->setStatuses(m_providerStatuses, m_scanProgress, navigable, m_locale);
    // This model gets the adjusted project figures, while the one above keeps the statuses as the
    // engine reported them.
    m_displayedStatusesModel->setStatuses(displayedProviderStatuses(), m_scanProgress, navigable, m_locale);
}

void CleanerViewModel::reviewMayHaveChanged()
{
    refreshStatusModels();
    emit reviewChanged();
}

void CleanerViewModel::setLocaleIdentifier(const QString &identifier)
{
    const AppLocale locale = AppLocale::fromIdentifier(identifier);
    if (locale == m_locale)
        return;
    m_locale = locale;
    m_candidatesModel->setLocale(m_locale);
    m_reviewModel->setLocale(m_locale);
    refreshStatusModels();
    // The data hasn't changed, but these properties resolve their texts with m_locale when read,
    // so the signals make the interface read them again in the new language.
    emit localeChanged();
    emit diagnosticsChanged();
    emit scanProgressChanged();
    emit scanProgressPromptChanged();
    emit reviewChanged();
}

// ---- QML forms ----

QVariantList CleanerViewModel::diagnosticsList() const
{
    // Messages are kept unresolved in m_diagnostics and translated here, so the list follows a
    // later change of language.
    QVariantList list;
    for (const ScanDiagnostic &d : m_diagnostics) {
        list.append(QVariantMap{
            {QStringLiteral("id"), d.id.toString()},
            {QStringLiteral("category"), ::rawValue(d.category)},
            {QStringLiteral("message"), d.message.resolve(m_locale)},
            {QStringLiteral("isWarning"), d.isWarning},
        });
    }
    return list;
}

QVariant CleanerViewModel::summaryValue() const
{
    // No summary gives an invalid QVariant, so the interface can tell that no clean has finished
    // since the last reset or start.
    if (!m_summary)
        return {};
    const CleanupSummary &s = *m_summary;
    return QVariantMap{
        {QStringLiteral("startedAt"), s.startedAt},
        {QStringLiteral("finishedAt"), s.finishedAt},
        {QStringLiteral("beforeAvailableBytes"), optionalNumber(s.beforeAvailableBytes)},
        {QStringLiteral("afterAvailableBytes"), optionalNumber(s.afterAvailableBytes)},
        {QStringLiteral("scannedCount"), double(s.scannedCount)},
        {QStringLiteral("selectedCount"), double(s.selectedCount)},
        {QStringLiteral("resultCount"), double(s.results.size())},
        {QStringLiteral("failedCount"), double(s.failedCount())},
        {QStringLiteral("cancelledCount"), double(s.cancelledCount())},
        {QStringLiteral("isPartial"), s.isPartial()},
    };
}

QVariant CleanerViewModel::scanProgressValue() const
{
    if (!m_scanProgress)
        return {};
    const ScanProgress &p = *m_scanProgress;
    return QVariantMap{
        {QStringLiteral("category"), ::rawValue(p.category)},
        {QStringLiteral("stage"), p.stage.resolve(m_locale)},
        {QStringLiteral("processedEntries"), double(p.processedEntries)},
        {QStringLiteral("estimatedEntries"), optionalNumber(p.estimatedEntries)},
        {QStringLiteral("diagnosticsCount"), double(p.diagnosticsCount)},
        {QStringLiteral("provider"), p.provider ? ::rawValue(*p.provider) : QString()},
    };
}

QString CleanerViewModel::diskAccessStatusName() const
{
    return ::rawValue(m_diskAccessStatus);
}

QVariant CleanerViewModel::availableDiskBytesValue() const
{
    return optionalNumber(m_availableDiskBytes);
}

QVariant CleanerViewModel::swapUsedBytesValue() const
{
    return optionalNumber(m_swapUsedBytes);
}

QVariantList CleanerViewModel::historyList() const
{
    QVariantList list;
    for (const CleanupHistoryEntry &entry : m_history) {
        QStringList categories;
        for (CleanupCategory category : entry.categories)
            categories.append(::rawValue(category));
        // Freed space is the sum of the bytes affected in each category, not the difference in
        // free disk space: 300 and 200 give 500 whatever other programs wrote meanwhile.
        int64_t freed = 0;
        for (const CategorySummary &category : entry.summary.categories)
            freed += category.affectedBytes;
        list.append(QVariantMap{
            {QStringLiteral("id"), entry.id.toString(QUuid::WithoutBraces)},
            {QStringLiteral("finishedAt"), entry.finishedAt},
            {QStringLiteral("categories"), categories},
            {QStringLiteral("selectedCount"), double(entry.summary.selectedCount)},
            // Every result of the clean: those kept, the unselected ones only counted, and the
            // selected ones left out to keep the entry within its room.
            {QStringLiteral("resultCount"),
             double(entry.summary.results.size()) + double(entry.unselectedCount) + double(entry.omittedResultCount)},
            {QStringLiteral("isPartial"), entry.summary.isPartial()},
            {QStringLiteral("freedBytes"), double(freed)},
        });
    }
    return list;
}

// ---- texts ----

QString CleanerViewModel::text(const QString &key) const
{
    const std::optional<L10nKey> found = l10nKeyFromRawValue(key);
    // An unknown key is returned as its own text, so a misspelt one shows up in the interface
    // instead of leaving a gap.
    return found ? L10n::resolve(*found, m_locale) : key;
}

QString CleanerViewModel::formatBytes(double bytes) const
{
    // QML passes numbers as double; the conversion drops any fraction, so 1536.9 is formatted as
    // 1536 bytes.
    return formatByteCount(int64_t(bytes), m_locale);
}

QString CleanerViewModel::itemCountText(double count) const
{
    return L10n::itemCount(qint64(count), m_locale);
}

QString CleanerViewModel::scannedItemsText(double count) const
{
    return L10n::scannedItems(qint64(count), m_locale);
}

QString CleanerViewModel::providerTitle(const QString &provider) const
{
    const std::optional<CleanupProvider> found = cleanupProviderFromRawValue(provider);
    // Unlike text(), an unknown name gives an empty string here and in providerDetail.
    return found ? title(*found, m_locale) : QString();
}

QString CleanerViewModel::providerDetail(const QString &provider) const
{
    const std::optional<CleanupProvider> found = cleanupProviderFromRawValue(provider);
    return found ? detail(*found, m_locale) : QString();
}
