#pragma once

#include "Models/AppLocale.h"
#include "Models/CleanupProviderStatus.h"
#include "Models/ScanProgress.h"

#include <QAbstractListModel>
#include <QByteArray>
#include <QHash>
#include <QSet>

#include <optional>
#include <vector>

// One status line per provider, for QML. Replaced as a whole by the view model; rows whose
// value is unchanged are not redrawn.
class ProviderStatusListModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role {
        ProviderRole = Qt::UserRole + 1, // "provider": raw provider name
        TitleRole,                       // "title": the provider's title in the locale
        ProviderDetailRole,              // "providerDetail": the provider's detail sentence
        OutcomeRole,                     // "outcome": raw outcome ("pending", "running", ...)
        IsRunningRole,                   // "isRunning"
        CandidateCountRole,              // "candidateCount"
        CandidateBytesRole,              // "candidateBytes": bytes as a number, -1 when absent
        MessageTextRole,                 // "messageText": the status's message, empty when none
        LiveScannedCountRole,            // "liveScannedCount": the live count while running, -1 otherwise
        DetailTextRole,                  // "detailText": the line's count text ("Items: N", "N items scanned", ...), empty for pending
        DetailColorRole,                 // "detailColor": theme token of the detail text
        SizeTextRole,                    // "sizeText": the line's size text, empty when none
        IconNameRole,                    // "iconName": symbol name of the outcome
        IconColorRole,                   // "iconColor": theme token of the icon
        IsNavigableRole,                 // "isNavigable": the line leads to its review group
    };
    Q_ENUM(Role)

    explicit ProviderStatusListModel(QObject *parent = nullptr);

    int count() const { return rowCount(); }
    const std::vector<CleanupProviderStatus> &statuses() const { return m_statuses; }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // ---- fed by the view model ----
    // `navigableProviders`: providers with review rows, while the review is shown.
    void setStatuses(const std::vector<CleanupProviderStatus> &statuses, const std::optional<ScanProgress> &progress,
                     const QSet<int> &navigableProviders, const AppLocale &locale);

signals:
    void countChanged();

private:
    // The count a line shows while its provider runs; -1 for a line that is not running.
    static qint64 liveCount(const CleanupProviderStatus &status, const std::optional<ScanProgress> &progress);

    std::vector<CleanupProviderStatus> m_statuses;
    std::optional<ScanProgress> m_progress;
    QSet<int> m_navigable;
    AppLocale m_locale;
};
