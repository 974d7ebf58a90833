#pragma once

#include "Models/AppLocale.h"
#include "Models/CancellationToken.h"
#include "Models/CleanupCandidate.h"
#include "Models/CleanupEnums.h"
#include "Models/CleanupEvent.h"
#include "Models/CleanupHistoryEntry.h"
#include "Models/CleanupProviderStatus.h"
#include "Models/CleanupSummary.h"
#include "Models/ScanDiagnostic.h"
#include "Models/ScanProgress.h"
#include "Models/UnifiedScanResult.h"
#include "Services/Engine/CleanupWorkService.h"
#include "ViewModels/CandidateActivityMonitor.h"
#include "ViewModels/CandidateListModel.h"
#include "ViewModels/ProviderStatusListModel.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>
#include <QVariant>
#include <QVariantList>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

class CleanupEventQueue;
class CleanupRunConsumer;
class DiskAccessService;
class HistoryLoader;

// The one observable object behind every panel screen: the state machine, the scan and clean
// runs, the review selection and the rows' activity marking. Lives on the main thread; only
// the engine's runs and the process checks leave it.
//
// Every published property has a NOTIFY signal emitted on every assignment, also when the
// value is unchanged, except where the value is compared first (free space, swap, a repeated
// progress or provider status). The candidate rows reach QML as list models that change row
// by row; `candidatesChanged` still fires once per assignment of the whole list.
class CleanerViewModel : public QObject
{
    Q_OBJECT

    // ---- the state machine ----
    Q_PROPERTY(AppState appState READ appState NOTIFY appStateChanged)
    // The case name: "idle", "scanning", "awaitingConfirmation", "applying", "completed", "partial".
    Q_PROPERTY(QString appStateName READ appStateName NOTIFY appStateChanged)
    Q_PROPERTY(bool allowsLanguageChange READ allowsLanguageChange NOTIFY appStateChanged)
    Q_PROPERTY(bool isCleaning READ isCleaning NOTIFY isCleaningChanged)

    // ---- the scan and the clean ----
    // Every candidate in the engine's order.
    Q_PROPERTY(CandidateListModel *candidates READ candidatesModel CONSTANT)
    // The review rows, grouped by provider (section property "groupKey").
    Q_PROPERTY(CandidateListModel *reviewCandidates READ reviewCandidatesModel CONSTANT)
    // List of {id, category, message, isWarning}.
    Q_PROPERTY(QVariantList diagnostics READ diagnosticsList NOTIFY diagnosticsChanged)
    // null, or {startedAt, finishedAt, beforeAvailableBytes, afterAvailableBytes, scannedCount,
    // selectedCount, resultCount, failedCount, cancelledCount, isPartial}.
    Q_PROPERTY(QVariant summary READ summaryValue NOTIFY summaryChanged)
    // null, or {category, stage, processedEntries, estimatedEntries (null when none),
    // diagnosticsCount, provider ("" when none)}.
    Q_PROPERTY(QVariant scanProgress READ scanProgressValue NOTIFY scanProgressChanged)
    // The progress sentence under the circle while scanning.
    Q_PROPERTY(QString scanProgressPrompt READ scanProgressPrompt NOTIFY scanProgressPromptChanged)
    // The provider of the first running status; "" when none runs.
    Q_PROPERTY(QString runningProvider READ runningProvider NOTIFY providerStatusesChanged)
    Q_PROPERTY(ProviderStatusListModel *providerStatuses READ providerStatusesModel CONSTANT)
    Q_PROPERTY(ProviderStatusListModel *displayedProviderStatuses READ displayedProviderStatusesModel CONSTANT)
    Q_PROPERTY(bool scanIsPartial READ scanIsPartial NOTIFY scanIsPartialChanged)
    Q_PROPERTY(int completedCandidateCount READ completedCandidateCount NOTIFY completedCandidateCountChanged)
    Q_PROPERTY(int plannedCandidateCount READ plannedCandidateCount NOTIFY plannedCandidateCountChanged)

    // ---- the machine ----
    // "full" or "limited".
    Q_PROPERTY(QString diskAccessStatus READ diskAccessStatusName NOTIFY diskAccessStatusChanged)
    // Bytes as a number, or null when unknown.
    Q_PROPERTY(QVariant availableDiskBytes READ availableDiskBytesValue NOTIFY availableDiskBytesChanged)
    Q_PROPERTY(QVariant swapUsedBytes READ swapUsedBytesValue NOTIFY swapUsedBytesChanged)
    // Newest first: list of {id, finishedAt, categories, selectedCount, resultCount, isPartial, freedBytes}.
    Q_PROPERTY(QVariantList history READ historyList NOTIFY historyChanged)

    // ---- the review (kept up to date as the candidates and the selection change) ----
    Q_PROPERTY(bool canShowCandidateReview READ canShowCandidateReview NOTIFY reviewChanged)
    Q_PROPERTY(int reviewCandidateCount READ reviewCandidateCount NOTIFY reviewChanged)
    Q_PROPERTY(int pendingCandidateCount READ pendingCandidateCount NOTIFY reviewChanged)
    Q_PROPERTY(int selectedCount READ selectedCount NOTIFY reviewChanged)
    Q_PROPERTY(double selectedBytes READ selectedBytesValue NOTIFY reviewChanged)
    Q_PROPERTY(double reviewCandidateBytes READ reviewCandidateBytesValue NOTIFY reviewChanged)
    // The review card's right-hand header text ("2 of 4 selected · 1 MB of 3 MB").
    Q_PROPERTY(QString headerSummary READ headerSummary NOTIFY reviewChanged)
    // List of {provider, title, count, itemCountText, firstRow} in the fixed provider order.
    Q_PROPERTY(QVariantList reviewGroups READ reviewGroups NOTIFY reviewChanged)

    // ---- language ----
    // The locale identifier every text of the models is resolved in ("en", "zh-Hans").
    Q_PROPERTY(QString localeIdentifier READ localeIdentifier WRITE setLocaleIdentifier NOTIFY localeChanged)

public:
    enum class AppState { idle, scanning, awaitingConfirmation, applying, completed, partial };
    Q_ENUM(AppState)

    using SwapUsageProvider = std::function<std::optional<int64_t>()>;
    // Seconds since 2001-01-01 UTC.
    using Clock = std::function<double()>;

    struct Options
    {
        // Absent: an engine from `makeService`, else the engine built for the user's home
        // folder, on first use.
        std::shared_ptr<CleanupWorkService> service;
        // Builds an engine when `service` is absent: the first one, and a fresh one for a run
        // that starts while a cancelled run is still inside the current engine (the engine
        // lets one run in at a time, and a call held up by a share that stopped answering may
        // never return). Empty: the engine of the user's home folder.
        std::function<std::shared_ptr<CleanupWorkService>()> makeService;
        bool initializeDiskState = true;
        SwapUsageProvider swapUsageProvider; // empty: the system's swap figure
        CandidateActivityMonitor::Environment monitorEnvironment;
        // Empty: the chosen language of the settings.
        std::optional<AppLocale> locale;
        // Where "~" points for the target paths; empty: the user's home folder.
        QString homePath;
        Clock clock; // empty: the system clock
    };

    // The application's view model: the engine of the user's home, disk state read at once.
    explicit CleanerViewModel(QObject *parent = nullptr);
    explicit CleanerViewModel(Options options, QObject *parent = nullptr);
    ~CleanerViewModel() override;

    static bool allowsLanguageChange(AppState state);
    static QString rawValue(AppState state);

    // ---- published state, C++ side ----
    AppState appState() const { return m_appState; }
    QString appStateName() const { return rawValue(m_appState); }
    bool allowsLanguageChange() const { return allowsLanguageChange(m_appState); }
    const std::vector<CleanupCandidate> &candidates() const { return m_candidates; }
    const std::vector<ScanDiagnostic> &diagnostics() const { return m_diagnostics; }
    const std::optional<CleanupSummary> &summary() const { return m_summary; }
    const std::optional<ScanProgress> &scanProgress() const { return m_scanProgress; }
    const std::vector<CleanupProviderStatus> &providerStatuses() const { return m_providerStatuses; }
    bool scanIsPartial() const { return m_scanIsPartial; }
    int completedCandidateCount() const { return m_completedCandidateCount; }
    int plannedCandidateCount() const { return m_plannedCandidateCount; }
    DiskAccessStatus diskAccessStatus() const { return m_diskAccessStatus; }
    std::optional<int64_t> availableDiskBytes() const { return m_availableDiskBytes; }
    std::optional<int64_t> swapUsedBytes() const { return m_swapUsedBytes; }
    const std::vector<CleanupHistoryEntry> &history() const { return m_history; }
    bool isCleaning() const { return m_isCleaning; }

    // ---- derived lists, computed on every read; the counts and sums below them are kept ----
    std::vector<CleanupCandidate> reviewCandidates() const;
    std::vector<CleanupCandidate> pendingCandidates() const;
    std::vector<CleanupCandidate> selectedCandidates() const;
    int selectedCount() const;
    int64_t selectedBytes() const;
    int64_t reviewCandidateBytes() const;
    std::vector<CleanupProviderStatus> displayedProviderStatuses() const;
    bool canShowCandidateReview() const;
    int reviewCandidateCount() const;
    int pendingCandidateCount() const;
    QString headerSummary() const;
    QVariantList reviewGroups() const;
    QString scanProgressPrompt() const;
    QString runningProvider() const;

    // ---- QML forms ----
    CandidateListModel *candidatesModel() const { return m_candidatesModel; }
    CandidateListModel *reviewCandidatesModel() const { return m_reviewModel; }
    ProviderStatusListModel *providerStatusesModel() const { return m_providerStatusesModel; }
    ProviderStatusListModel *displayedProviderStatusesModel() const { return m_displayedStatusesModel; }
    QVariantList diagnosticsList() const;
    QVariant summaryValue() const;
    QVariant scanProgressValue() const;
    QString diskAccessStatusName() const;
    QVariant availableDiskBytesValue() const;
    QVariant swapUsedBytesValue() const;
    QVariantList historyList() const;
    double selectedBytesValue() const { return double(selectedBytes()); }
    double reviewCandidateBytesValue() const { return double(reviewCandidateBytes()); }

    QString localeIdentifier() const { return m_locale.identifier; }
    void setLocaleIdentifier(const QString &identifier);
    const AppLocale &locale() const { return m_locale; }

    // Events of runs handled so far, for tests and the benchmark.
    qint64 handledEventCount() const { return m_handledEventCount; }
    // The monitor, for tests.
    const CandidateActivityMonitor &candidateActivityMonitor() const { return *m_monitor; }
    bool isCandidatePanelVisible() const { return m_isCandidatePanelVisible; }
    // The engine, built on first use.
    CleanupWorkService &service();

    // ---- operations, all on the main thread ----
    Q_INVOKABLE void startQuickClean();
    Q_INVOKABLE void executeSelected();
    Q_INVOKABLE void executeSelectedCandidates();
    Q_INVOKABLE void resetToIdle();
    Q_INVOKABLE void cancelCurrentWork();
    Q_INVOKABLE void refreshAvailableDiskSpace();
    Q_INVOKABLE void refreshSwapUsage();
    Q_INVOKABLE void refreshDiskAccessStatus();
    Q_INVOKABLE void openFullDiskAccessSettings();
    Q_INVOKABLE void setCandidatePanelVisible(bool visible);
    // Takes the id as the roles give it ("candidateId").
    Q_INVOKABLE void toggleCandidate(const QString &candidateId);
    void toggleCandidate(const QUuid &candidateId);

    // ---- texts for the screens, in the current locale ----
    // The text of a dotted key ("view.cancel"); the key itself when unknown.
    Q_INVOKABLE QString text(const QString &key) const;
    Q_INVOKABLE QString formatBytes(double bytes) const;
    Q_INVOKABLE QString itemCountText(double count) const;
    Q_INVOKABLE QString scannedItemsText(double count) const;
    Q_INVOKABLE QString providerTitle(const QString &provider) const;
    Q_INVOKABLE QString providerDetail(const QString &provider) const;

signals:
    void appStateChanged();
    void candidatesChanged();
    void diagnosticsChanged();
    void summaryChanged();
    void scanProgressChanged();
    void scanProgressPromptChanged();
    void providerStatusesChanged();
    void scanIsPartialChanged();
    void completedCandidateCountChanged();
    void plannedCandidateCountChanged();
    void diskAccessStatusChanged();
    void availableDiskBytesChanged();
    void swapUsedBytesChanged();
    void historyChanged();
    void isCleaningChanged();
    void reviewChanged();
    void localeChanged();

private:
    friend class CleanupRunConsumer;
    friend class TestCleanerViewModel;

    // How the rows changed with an assignment of `candidates`.
    struct CandidatesChange
    {
        enum class Kind { reset, appended, inPlace } kind = Kind::reset;
        std::vector<int> indexes;
    };

    // What one candidate adds to the review's counts and sums. Each candidate's share is kept,
    // so that a change of a few rows updates the totals by those rows alone.
    struct ReviewShare
    {
        bool isReviewRow = false;
        bool isPending = false;
        bool isMarkedRow = false; // a review row selected and without an outcome (the header's count)
        bool isPlanned = false;   // in selectedCandidates()
        int64_t reviewBytes = 0;
        int64_t plannedBytes = 0; // of the candidate as the plan takes it
    };
    struct ReviewTotals
    {
        int64_t rows = 0;
        int64_t bytes = 0;
        int64_t markedRows = 0;
        int64_t pending = 0;
        int64_t planned = 0;
        int64_t plannedBytes = 0;
        std::array<int64_t, allCleanupProviders.size()> groupRows{};
        std::array<int64_t, allCleanupProviders.size()> groupBytes{};

        void add(const ReviewShare &share, CleanupProvider provider, int sign);
    };
    ReviewShare reviewShare(const CleanupCandidate &candidate) const;
    // The candidate as a clean plan takes it; nothing when the plan leaves it out.
    std::optional<CleanupCandidate> plannedCandidate(const CleanupCandidate &candidate) const;
    void updateReviewTotals(const CandidatesChange &change);
    // The index of the first candidate with this id; -1 when there is none.
    int candidateIndex(const QUuid &id) const;
    // Starts a read of the history off the main thread; the newest request's answer is kept.
    void reloadHistory();

    void handle(const CleanupEvent &event, const std::shared_ptr<CancellationToken> &scanToken);
    // The same, taking over a scan result's candidates instead of copying them.
    void handle(CleanupEvent &&event, const std::shared_ptr<CancellationToken> &scanToken);
    void finishUnifiedScan(UnifiedScanResult result, const std::shared_ptr<CancellationToken> &token);
    void setCandidateSelection(size_t index, bool selected);
    void updateCandidateActivityMonitoring();
    void updateActivityRows(const std::vector<int> &indexes, const std::function<void(CleanupCandidate &)> &update);
    void startRun(std::function<void(CleanupWorkService &, CancellationToken &, const CleanupEventSink &)> producer,
                  std::shared_ptr<CancellationToken> scanToken);
    // The engine for a run about to start: never one that a cancelled run is still inside.
    CleanupWorkService &serviceForNewRun();

    // Every write of a published property goes through these, which notify.
    void setAppState(AppState state);
    void setCandidates(std::vector<CleanupCandidate> candidates);
    void setCandidates(std::vector<CleanupCandidate> candidates, CandidatesChange change);
    void setDiagnostics(std::vector<ScanDiagnostic> diagnostics);
    void setSummary(std::optional<CleanupSummary> summary);
    void setScanProgress(std::optional<ScanProgress> progress);
    void setProviderStatuses(std::vector<CleanupProviderStatus> statuses);
    void setScanIsPartial(bool value);
    void setCompletedCandidateCount(int value);
    void setPlannedCandidateCount(int value);
    void setDiskAccessStatus(DiskAccessStatus value);
    void setAvailableDiskBytes(std::optional<int64_t> value);
    void setSwapUsedBytes(std::optional<int64_t> value);
    void setHistory(std::vector<CleanupHistoryEntry> history);
    void setIsCleaning(bool value);
    void refreshStatusModels();
    void reviewMayHaveChanged();
    double now() const;

    // ---- published ----
    AppState m_appState = AppState::idle;
    std::vector<CleanupCandidate> m_candidates;
    std::vector<ScanDiagnostic> m_diagnostics;
    std::optional<CleanupSummary> m_summary;
    std::optional<ScanProgress> m_scanProgress;
    std::vector<CleanupProviderStatus> m_providerStatuses;
    bool m_scanIsPartial = false;
    int m_completedCandidateCount = 0;
    int m_plannedCandidateCount = 0;
    DiskAccessStatus m_diskAccessStatus = DiskAccessStatus::limited;
    std::optional<int64_t> m_availableDiskBytes;
    std::optional<int64_t> m_swapUsedBytes;
    std::vector<CleanupHistoryEntry> m_history;
    bool m_isCleaning = false;

    // ---- private ----
    std::shared_ptr<CleanupWorkService> m_suppliedService;
    std::function<std::shared_ptr<CleanupWorkService>()> m_makeService; // empty when the engine is fixed
    bool m_isServiceSupplied = false;
    std::unique_ptr<DiskAccessService> m_startupDiskAccessService;
    SwapUsageProvider m_swapUsageProvider;
    std::shared_ptr<CleanupWorkService> m_service;
    std::shared_ptr<CleanupRunConsumer> m_worker;
    // The queue of the last run cancelled before its producer returned, while that run may
    // still hold the current engine.
    std::shared_ptr<CleanupEventQueue> m_abandonedRun;
    std::shared_ptr<CancellationToken> m_cancellationToken;
    CandidateActivityMonitor *m_monitor = nullptr;
    bool m_isCandidatePanelVisible = false;
    std::map<QUuid, std::set<FileURL>> m_selectedProjectTargets;
    std::vector<ReviewShare> m_reviewShares; // one per candidate, in its order
    ReviewTotals m_reviewTotals;
    QHash<QUuid, int> m_candidateIndexes; // id -> index of its first candidate
    HistoryLoader *m_historyLoader = nullptr;

    qint64 m_handledEventCount = 0;
    QString m_homePath;
    Clock m_clock;
    AppLocale m_locale;
    CandidateListModel *m_candidatesModel = nullptr;
    CandidateListModel *m_reviewModel = nullptr;
    ProviderStatusListModel *m_providerStatusesModel = nullptr;
    ProviderStatusListModel *m_displayedStatusesModel = nullptr;
};
