#pragma once

#include "Models/AppLocale.h"
#include "Models/CleanupCandidate.h"

#include <QAbstractListModel>
#include <QByteArray>
#include <QHash>
#include <QString>

#include <vector>

// Rows of candidates for QML. The view model owns the list; this model only mirrors it and
// tells the views which rows changed, so that a toggle or a clean result redraws one row.
//
// Two flavours share the type:
// - `all`: every candidate, in the engine's order;
// - `review`: the review rows, grouped by provider in the fixed provider order (deep cleanup,
//   applications, project artefacts, space analysis) and in the list's order inside a group.
//   `groupKey` is the section property; the first row of each group carries the header texts.
class CandidateListModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum class Flavour { all, review };

    enum Role {
        CandidateIdRole = Qt::UserRole + 1, // "candidateId": the id as text (with braces), for toggleCandidate
        ProviderRole,                       // "provider": raw provider name ("projectArtifacts")
        GroupKeyRole,                       // "groupKey": the provider's raw name; the section property
        GroupTitleRole,                     // "groupTitle": the provider's title in the locale
        GroupItemCountTextRole,             // "groupItemCountText": "Items: N" of the row's group (review flavour)
        IsFirstInGroupRole,                 // "isFirstInGroup"
        IsLastInGroupRole,                  // "isLastInGroup"
        DisplayNameRole,                    // "displayName": the name shown (message resolved, else the plain name)
        ByteSizeRole,                       // "byteSize": bytes as a number, -1 when unknown
        SizeTextRole,                       // "sizeText": formatted size, or the unknown-size text
        ItemCountTextRole,                  // "itemCountText": "Items: N" when the row counts 2 or more, else empty
        IsSelectedRole,                     // "isSelected"
        IsProtectedRole,                    // "isProtected"
        IsEligibleRole,                     // "isEligible"
        CanToggleSelectionRole,             // "canToggleSelection": the selection control is enabled
        HasOutcomeRole,                     // "hasOutcome": the row shows its outcome instead of a selection control
        SelectionSymbolRole,                // "selectionSymbol": "checkmark.circle.fill" or "circle"
        SelectionColorRole,                 // "selectionColor": theme token "accent", "textSecondary" or "disabled"
        OutcomeRole,                        // "outcome": raw outcome name, empty when none
        OutcomeIconRole,                    // "outcomeIcon": symbol name, empty when none
        OutcomeColorRole,                   // "outcomeColor": theme token, empty when none
        OutcomeTextRole,                    // "outcomeText": the outcome line, empty when there is none
        BadgeKindRole,                      // "badgeKind": "inUse", "addedAt", "lastUsed" or empty
        BadgeTextRole,                      // "badgeText": the in-use label; empty for the date badges
        BadgeDateRole,                      // "badgeDate": the date of a date badge (QDateTime), invalid otherwise
        BadgeExplanationRole,               // "badgeExplanation": the badge's tooltip text
        ProtectionTextRole,                 // "protectionText": the protection line, empty when not shown
        HasDetailsRole,                     // "hasDetails": at least one target
        TargetCountRole,                    // "targetCount"
        TargetsRole,                        // "targets": list of {path, fullPath, reasonText, sizeText, showsReasonAndSize}
        RiskRole,                           // "risk": raw risk name
    };
    Q_ENUM(Role)

    explicit CandidateListModel(Flavour flavour, QObject *parent = nullptr);

    Flavour flavour() const { return m_flavour; }
    int count() const { return rowCount(); }

    // The candidate's index in the view model's list for a row; -1 when out of range.
    Q_INVOKABLE int candidateIndex(int row) const;
    // The row showing the candidate with this id; -1 when none.
    Q_INVOKABLE int rowOf(const QString &candidateId) const;
    // The first row of a provider's group (raw provider name); -1 when the group is absent.
    Q_INVOKABLE int firstRowOfGroup(const QString &provider) const;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // ---- fed by the view model, on the main thread ----
    // The whole list changed (a new scan, a reset).
    void resetFrom(const std::vector<CleanupCandidate> *candidates, const AppLocale &locale);
    // One candidate appended at the end of the list.
    void appendedFrom(const std::vector<CleanupCandidate> *candidates);
    // Candidates changed in place at these indexes (selection, results, activity).
    void changedInPlace(const std::vector<CleanupCandidate> *candidates, const std::vector<int> &indexes);
    // Every text depends on the locale.
    void setLocale(const AppLocale &locale);

    // Home folder for abbreviating target paths ("~/..."); kept in the form paths are shown in.
    void setHomePath(const QString &homePath);

    // How many rows changed (dataChanged rows, insertions, removals) and resets since the
    // counters were last cleared; the benchmark and the tests read them.
    struct ChangeCounters
    {
        qint64 rowsChanged = 0;
        qint64 rowsInserted = 0;
        qint64 rowsRemoved = 0;
        qint64 resets = 0;
    };
    const ChangeCounters &changeCounters() const { return m_counters; }
    void clearChangeCounters() { m_counters = {}; }

signals:
    void countChanged();

private:
    std::vector<int> buildRows() const;
    const CleanupCandidate *candidateAt(int row) const;
    // Where a candidate stands, or would stand, among the review rows.
    std::vector<int>::iterator reviewPosition(int candidate);
    // Widens [first, last] to every row of the provider's group around it.
    void extendToGroup(int &first, int &last, CleanupProvider provider) const;
    // The rows of a newly shown row's group show their group's marks and count afresh.
    void newRowNeighboursChanged(int row, CleanupProvider provider);

    Flavour m_flavour;
    const std::vector<CleanupCandidate> *m_candidates = nullptr;
    std::vector<int> m_rows; // row -> index in the candidate list
    AppLocale m_locale;
    QString m_homePath;
    ChangeCounters m_counters;
};
