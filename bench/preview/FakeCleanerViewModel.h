/*
 * Keeps a scenario's candidates, provider statuses and run state in one QObject and shows them to
 * QML through properties and two list models. The models own no candidate or status data: each
 * holds a pointer back to the view model, so they depend on being told when its lists change.
 * Screens read properties and call invokables, while tests load a scenario, force a state and read
 * the recorded calls. Many properties share a notify signal, reviewChanged above all, so one
 * emission refreshes the counts, the byte totals, the header and the groups together.
 */
#pragma once

#include "Models/AppLocale.h"
#include "Models/CleanupEnums.h"
#include "Models/LocalizedMessage.h"

#include <QAbstractListModel>
#include <QDateTime>
#include <QJsonObject>
#include <QObject>
#include <QStringList>
#include <QVariant>

#include <optional>
#include <vector>

// A stand-in for the view model, with the same QML-facing names (properties, roles,
// invokables), over a scenario written as JSON. The screens run on it unchanged, so the panel
// can be looked at and tested without an engine. It records the operations the screens call.
//
// Scenario:
// {"state": "awaitingConfirmation", "isCleaning": false, "availableDiskBytes": 1e11 | null,
//  "swapUsedBytes": 0 | null, "diskAccessStatus": "full" | "limited",
//  "scanProgress": {"stageKey": "scan.phaseCacheCleanup", "provider": "deepCleanup", "processedEntries": 812},
//  "providerStatuses": [{"provider": "deepCleanup", "outcome": "completed", "candidateCount": 3,
//                        "candidateBytes": 123, "messageKey": "..."}],
//  "candidates": [{"provider": "projectArtifacts", "name": "purlex-web", "nameKey": "source.npmCache",
//                  "size": 123 | null, "selected": true, "risk": "safe", "protectionReasonKey": "...",
//                  "reviewVisible": true, "outcome": "failed", "outcomeMessageKey": "...",
//                  "outcomeMessage": "raw text", "failureWrapped": true,
//                  "modifiedDaysAgo": 3, "addedDaysAgo": 12,
//                  "targets": [{"path": "/home/u/x", "size": 1, "reasonKey": "..."}]}],
//  "generate": [{"provider": "spaceAnalysis", "count": 2000, "name": "Video %1.mov", "size": 25000000,
//                "selectedEvery": 3}]}
struct FakeTarget
{
    QString path;
    // Empty means the size is not known, which differs from a known size of 0 bytes.
    std::optional<qint64> size;
    std::optional<LocalizedMessage> reason;
};

// One candidate with its selection, protection and result. The three inline predicates build on
// each other: isProtected feeds isEligible, which feeds canToggleSelection, so a change to the
// first alters what can be selected.
struct FakeCandidate
{
    QString id;
    CleanupProvider provider = CleanupProvider::deepCleanup;
    QString name;
    // Held as a message rather than finished text, so the wording can follow the current locale;
    // name is the plain string beside it.
    std::optional<LocalizedMessage> nameMessage;
    std::optional<qint64> size;
    bool isSelected = false;
    RiskLevel risk = RiskLevel::safe;
    std::optional<LocalizedMessage> protectionReason;
    bool isReviewVisible = true;
    // Empty until the candidate has a result. Once set, whatever its value, the candidate is
    // neither eligible nor open to toggling.
    std::optional<CandidateOutcome> outcome;
    std::optional<LocalizedMessage> outcomeMessage;
    // A point in time, whereas the scenario gives an age in days, such as "modifiedDaysAgo": 3.
    std::optional<QDateTime> modifiedAt;
    std::optional<QDateTime> addedAt;
    std::vector<FakeTarget> targets;
    bool expanded = false;

    // Either source is enough: a candidate with risk safe still counts as protected when it
    // carries a protection reason.
    bool isProtected() const { return risk == RiskLevel::protected_ || protectionReason.has_value(); }
    bool isEligible() const { return !isProtected() && !outcome; }
    // Being selected is enough to allow a toggle, so a protected candidate that starts out
    // selected can still be cleared. After that isSelected is false and isEligible() is false too,
    // so it cannot be selected again: the change goes one way.
    bool canToggleSelection() const { return !outcome && (isSelected || isEligible()); }
    bool isReviewRow() const;
    int eligibleTargetCount() const;
    std::optional<LocalizedMessage> activeProcessReason() const;
};

struct FakeProviderStatus
{
    CleanupProvider provider = CleanupProvider::deepCleanup;
    // Starts as pending, so a status that is given no outcome does not read as finished.
    CleanupProviderOutcome outcome = CleanupProviderOutcome::pending;
    qint64 candidateCount = 0;
    // Separate from candidateCount because a count can be known while the bytes are not; empty is
    // not the same as 0.
    std::optional<qint64> candidateBytes;
    std::optional<LocalizedMessage> message;
};

// Declared ahead because the models point to the view model and the view model points to them;
// pointers need no full type here.
class FakeCleanerViewModel;

// The rows of the review list, grouped by provider in the fixed order.
class FakeCandidateListModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    explicit FakeCandidateListModel(FakeCleanerViewModel *owner);
    // Works without an argument because rowCount repeats the default parent below; C++ takes
    // default arguments from the static type, not from the overridden base method.
    int count() const { return rowCount(); }
    // Rows and candidate indices are separate numberings: this takes a row, while rowChanged takes
    // a candidate index. Mixing them up compiles, since both are int.
    Q_INVOKABLE int candidateIndex(int row) const;
    Q_INVOKABLE int rowOf(const QString &candidateId) const;
    Q_INVOKABLE int firstRowOfGroup(const QString &provider) const;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Needed when rows appear, vanish or move, because Qt's dataChanged only refreshes rows that
    // already exist.
    void rebuild();
    void rowChanged(int candidateIndex);
    void allRowsChanged();

signals:
    // The base model's row and reset signals do not notify the count property, so QML bindings on
    // count depend on this one.
    void countChanged();

private:
    // A plain pointer that is read for the data, so the model must not be used after its owner is
    // gone.
    FakeCleanerViewModel *m_owner;
    std::vector<int> m_rows;
};

// The list model for provider statuses. It has no row table of its own, only the owner pointer.
class FakeProviderStatusListModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    explicit FakeProviderStatusListModel(FakeCleanerViewModel *owner);
    int count() const { return rowCount(); }
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    void reset();

signals:
    void countChanged();

private:
    FakeCleanerViewModel *m_owner;
};

class FakeCleanerViewModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString appStateName READ appStateName NOTIFY appStateChanged)
    Q_PROPERTY(bool allowsLanguageChange READ allowsLanguageChange NOTIFY appStateChanged)
    Q_PROPERTY(bool isCleaning READ isCleaning NOTIFY isCleaningChanged)
    Q_PROPERTY(QObject *candidates READ reviewCandidatesModel CONSTANT)
    Q_PROPERTY(QObject *reviewCandidates READ reviewCandidatesModel CONSTANT)
    Q_PROPERTY(QVariant scanProgress READ scanProgressValue NOTIFY scanProgressChanged)
    Q_PROPERTY(QString scanProgressPrompt READ scanProgressPrompt NOTIFY scanProgressPromptChanged)
    Q_PROPERTY(QString runningProvider READ runningProvider NOTIFY providerStatusesChanged)
    Q_PROPERTY(QObject *providerStatuses READ providerStatusesModel CONSTANT)
    Q_PROPERTY(QObject *displayedProviderStatuses READ providerStatusesModel CONSTANT)
    Q_PROPERTY(QString diskAccessStatus READ diskAccessStatus NOTIFY diskAccessStatusChanged)
    Q_PROPERTY(QVariant availableDiskBytes READ availableDiskBytes NOTIFY availableDiskBytesChanged)
    Q_PROPERTY(QVariant swapUsedBytes READ swapUsedBytes NOTIFY swapUsedBytesChanged)
    Q_PROPERTY(bool canShowCandidateReview READ canShowCandidateReview NOTIFY reviewChanged)
    Q_PROPERTY(int reviewCandidateCount READ reviewCandidateCount NOTIFY reviewChanged)
    Q_PROPERTY(int pendingCandidateCount READ pendingCandidateCount NOTIFY reviewChanged)
    Q_PROPERTY(int selectedCount READ selectedCount NOTIFY reviewChanged)
    Q_PROPERTY(double selectedBytes READ selectedBytes NOTIFY reviewChanged)
    Q_PROPERTY(double reviewCandidateBytes READ reviewCandidateBytes NOTIFY reviewChanged)
    Q_PROPERTY(QString headerSummary READ headerSummary NOTIFY reviewChanged)
    Q_PROPERTY(QVariantList reviewGroups READ reviewGroups NOTIFY reviewChanged)
    Q_PROPERTY(QString localeIdentifier READ localeIdentifier WRITE setLocaleIdentifier NOTIFY localeChanged)
    // What the screens called, in order ("startQuickClean", "toggleCandidate:<id>", ...).
    Q_PROPERTY(QStringList calls READ calls NOTIFY callsChanged)

public:
    explicit FakeCleanerViewModel(QObject *parent = nullptr);

    // Replaces everything with the scenario; false (with the reason) when it cannot be read.
    Q_INVOKABLE bool loadScenario(const QJsonObject &scenario, QString *error = nullptr);
    Q_INVOKABLE bool loadScenarioText(const QString &json);
    Q_INVOKABLE bool loadScenarioFile(const QString &path);

    // Test controls.
    Q_INVOKABLE void setAppStateName(const QString &state);
    Q_INVOKABLE void setIsCleaning(bool cleaning);
    Q_INVOKABLE void clearCalls();
    // The id of the n-th candidate of the scenario.
    Q_INVOKABLE QString candidateId(int index) const;
    // The candidates the scenario marks "expanded": true (the preview opens their details).
    Q_INVOKABLE QStringList expandedCandidateIds() const;

    QString appStateName() const { return m_state; }
    // Derived from m_state alone, which is why it shares appStateChanged. "idle" gives true,
    // "scanning" and "applying" give false, and any other string, including a misspelt one, gives
    // true.
    bool allowsLanguageChange() const { return m_state != QLatin1String("scanning") && m_state != QLatin1String("applying"); }
    bool isCleaning() const { return m_isCleaning; }
    // Serves both candidates and reviewCandidates, so the two names yield the same object. Both
    // are CONSTANT: the pointer must stay the same for the object's life, and changes reach QML
    // through the model's own signals.
    QObject *reviewCandidatesModel() const { return m_reviewModel; }
    QObject *providerStatusesModel() const { return m_statusModel; }
    QVariant scanProgressValue() const;
    QString scanProgressPrompt() const;
    QString runningProvider() const;
    QString diskAccessStatus() const { return m_diskAccessStatus; }
    // An empty optional becomes an invalid QVariant, which QML sees as undefined, so unknown stays
    // distinct from 0. The cast matches JavaScript's number type and is exact up to 2^53 bytes.
    QVariant availableDiskBytes() const { return m_availableDiskBytes ? QVariant(double(*m_availableDiskBytes)) : QVariant(); }
    QVariant swapUsedBytes() const { return m_swapUsedBytes ? QVariant(double(*m_swapUsedBytes)) : QVariant(); }
    bool canShowCandidateReview() const;
    int reviewCandidateCount() const;
    int pendingCandidateCount() const;
    int selectedCount() const;
    double selectedBytes() const;
    double reviewCandidateBytes() const;
    QString headerSummary() const;
    QVariantList reviewGroups() const;
    QString localeIdentifier() const { return m_locale.identifier; }
    // The one writable property. Texts exposed as properties with other notify signals do not
    // refresh on localeChanged alone.
    void setLocaleIdentifier(const QString &identifier);
    QStringList calls() const { return m_calls; }

    const AppLocale &locale() const { return m_locale; }
    // A reference to the live list, not a copy; references to its elements do not survive a reload
    // that replaces them.
    const std::vector<FakeCandidate> &candidateList() const { return m_candidates; }
    const std::vector<FakeProviderStatus> &statusList() const { return m_statuses; }
    bool isNavigable(CleanupProvider provider) const;
    std::optional<qint64> liveScannedCount(const FakeProviderStatus &status) const;

    Q_INVOKABLE void startQuickClean();
    Q_INVOKABLE void executeSelected();
    Q_INVOKABLE void executeSelectedCandidates();
    Q_INVOKABLE void resetToIdle();
    Q_INVOKABLE void cancelCurrentWork();
    // This and the next three only record their own name: no value changes and no signal for one
    // is emitted here, so the scenario's figures stay put.
    Q_INVOKABLE void refreshAvailableDiskSpace() { record(QStringLiteral("refreshAvailableDiskSpace")); }
    Q_INVOKABLE void refreshSwapUsage() { record(QStringLiteral("refreshSwapUsage")); }
    Q_INVOKABLE void refreshDiskAccessStatus() { record(QStringLiteral("refreshDiskAccessStatus")); }
    Q_INVOKABLE void openFullDiskAccessSettings() { record(QStringLiteral("openFullDiskAccessSettings")); }
    Q_INVOKABLE void setCandidatePanelVisible(bool visible);
    Q_INVOKABLE void toggleCandidate(const QString &candidateId);
    // QML bindings do not track what a method reads, so a binding that calls this has to read a
    // notifying property such as localeIdentifier as well to update on a language change.
    Q_INVOKABLE QString text(const QString &key) const;
    Q_INVOKABLE QString formatBytes(double bytes) const;
    // Takes a double, as JavaScript numbers are, so a count above the int limit of 2147483647
    // still fits.
    Q_INVOKABLE QString itemCountText(double count) const;
    Q_INVOKABLE QString scannedItemsText(double count) const;
    Q_INVOKABLE QString providerTitle(const QString &provider) const;
    Q_INVOKABLE QString providerDetail(const QString &provider) const;

signals:
    void appStateChanged();
    void isCleaningChanged();
    void scanProgressChanged();
    void scanProgressPromptChanged();
    void providerStatusesChanged();
    void diskAccessStatusChanged();
    void availableDiskBytesChanged();
    void swapUsedBytesChanged();
    void reviewChanged();
    void localeChanged();
    void callsChanged();

private:
    struct Progress
    {
        LocalizedMessage stage;
        // Empty when the stage is not tied to one provider.
        std::optional<CleanupProvider> provider;
        qint64 processedEntries = 0;
    };

    void record(const QString &call);
    void clearRun();
    void allChanged();

    QString m_state = QStringLiteral("idle");
    bool m_isCleaning = false;
    QString m_diskAccessStatus = QStringLiteral("full");
    std::optional<qint64> m_availableDiskBytes;
    std::optional<qint64> m_swapUsedBytes;
    // Empty when there is no progress to show, as opposed to progress that stands at 0 entries.
    std::optional<Progress> m_progress;
    std::vector<FakeCandidate> m_candidates;
    std::vector<FakeProviderStatus> m_statuses;
    AppLocale m_locale = AppLocale::fromIdentifier(QStringLiteral("en"));
    QStringList m_calls;
    // Neither model pointer has an initialiser here, so the constructor must set both before a
    // getter is called.
    FakeCandidateListModel *m_reviewModel;
    FakeProviderStatusListModel *m_statusModel;
};
