/*
 * Answers a view's questions about the status lines of a scan from four stored values: the
 * statuses, the scan's progress, the navigable providers and the locale. data() derives texts,
 * icons and numbers from them on demand and caches nothing. setStatuses() replaces all four
 * together and then signals what differs from before, as a reset when the number of lines changes
 * and otherwise row by row. Both go through liveCount(), so the count compared for a signal is the
 * same one a line displays.
 */
#include "ViewModels/ProviderStatusListModel.h"

#include "Models/ByteCountFormatter.h"
#include "Models/CleanupTexts.h"
#include "Models/DisplayText.h"
#include "Models/L10n.h"
#include "Models/L10nKey.h"

#include <utility>

namespace {

struct Icon
{
    QString name;
    QString color;
};

// Most outcomes have one fixed icon, but a partial one depends on the provider. For deepCleanup
// and projectArtifacts it also depends on the count: partial with 0 candidates gets the success
// checkmark, partial with 3 gets the grey triangle.
Icon iconOf(const CleanupProviderStatus &s)
{
    switch (s.outcome) {
    case CleanupProviderOutcome::pending: return {QStringLiteral("circle"), QStringLiteral("textSecondary")};
    case CleanupProviderOutcome::running: return {QStringLiteral("arrow.triangle.2.circlepath"), QStringLiteral("inProgress")};
    case CleanupProviderOutcome::completed: return {QStringLiteral("checkmark"), QStringLiteral("success")};
    case CleanupProviderOutcome::skipped: return {QStringLiteral("minus"), QStringLiteral("textSecondary")};
    case CleanupProviderOutcome::failed: return {QStringLiteral("xmark"), QStringLiteral("failure")};
    case CleanupProviderOutcome::partial:
        switch (s.provider) {
        case CleanupProvider::applications: return {QStringLiteral("exclamationmark.triangle"), QStringLiteral("auxiliary")};
        case CleanupProvider::spaceAnalysis: return {QStringLiteral("checkmark"), QStringLiteral("success")};
        case CleanupProvider::deepCleanup:
        case CleanupProvider::projectArtifacts:
            return s.candidateCount == 0 ? Icon{QStringLiteral("checkmark"), QStringLiteral("success")}
                                         : Icon{QStringLiteral("exclamationmark.triangle"), QStringLiteral("textSecondary")};
        }
    }
    // The switches have no default label, so a compiler can warn about an enumerator without a
    // case. A value outside the enumerators ends here with an empty name and colour.
    return {};
}

} // namespace

ProviderStatusListModel::ProviderStatusListModel(QObject *parent) : QAbstractListModel(parent)
{
}

int ProviderStatusListModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat: a valid parent is one of its own rows, and those have no children.
    return parent.isValid() ? 0 : int(m_statuses.size());
}

QHash<int, QByteArray> ProviderStatusListModel::roleNames() const
{
    // QML delegates bind to these exact names. The override replaces the base class's table, so
    // Qt::DisplayRole is answered by data() but has no name in QML.
    return {
        {ProviderRole, "provider"},
        {TitleRole, "title"},
        {ProviderDetailRole, "providerDetail"},
        {OutcomeRole, "outcome"},
        {IsRunningRole, "isRunning"},
        {CandidateCountRole, "candidateCount"},
        {CandidateBytesRole, "candidateBytes"},
        {MessageTextRole, "messageText"},
        {LiveScannedCountRole, "liveScannedCount"},
        {DetailTextRole, "detailText"},
        {DetailColorRole, "detailColor"},
        {SizeTextRole, "sizeText"},
        {IconNameRole, "iconName"},
        {IconColorRole, "iconColor"},
        {IsNavigableRole, "isNavigable"},
    };
}

QVariant ProviderStatusListModel::data(const QModelIndex &index, int role) const
{
    // The negative check comes before the cast: a row of -1 turned into size_t would be a huge
    // number.
    if (!index.isValid() || index.row() < 0 || size_t(index.row()) >= m_statuses.size())
        return {};
    const CleanupProviderStatus &s = m_statuses[size_t(index.row())];
    const bool running = s.outcome == CleanupProviderOutcome::running;
    const qint64 live = liveCount(s, m_progress);

    switch (role) {
    case Qt::DisplayRole:
    case TitleRole: return title(s.provider, m_locale);
    case ProviderRole: return rawValue(s.provider);
    case ProviderDetailRole: return detail(s.provider, m_locale);
    case OutcomeRole: return rawValue(s.outcome);
    case IsRunningRole: return running;
    // Counts travel as double, the number type of QML, which is exact for whole numbers up to
    // 2^53.
    case CandidateCountRole: return double(s.candidateCount);
    // An unknown size is -1, which keeps it apart from a known size of 0.
    case CandidateBytesRole: return s.candidateBytes ? double(*s.candidateBytes) : -1.0;
    case MessageTextRole: return s.message ? DisplayText::visible(s.message->resolve(m_locale)) : QString();
    case LiveScannedCountRole: return double(live);
    case DetailTextRole:
        if (running)
            return L10n::scannedItems(live, m_locale);
        // This case has to come before the general count below, or the line would read as zero
        // items instead of showing the partial text.
        if (s.provider == CleanupProvider::applications && s.outcome == CleanupProviderOutcome::partial && s.candidateCount == 0)
            return L10n::resolve(L10nKey::providerPartial, m_locale);
        if (s.outcome == CleanupProviderOutcome::pending)
            return QString();
        return L10n::itemCount(s.candidateCount, m_locale);
    case DetailColorRole:
        if (s.provider == CleanupProvider::applications && s.outcome == CleanupProviderOutcome::partial && s.candidateCount == 0)
            return QStringLiteral("auxiliary");
        return QStringLiteral("textSecondary");
    case SizeTextRole:
        if (running)
            return QString();
        // A known size of 0 bytes is not printed. It falls through, so a spaceAnalysis line with 4
        // candidates and 0 bytes shows the unknown-size text, and other providers show nothing.
        if (s.candidateBytes && *s.candidateBytes >= 1)
            return formatByteCount(*s.candidateBytes, m_locale);
        if (s.provider == CleanupProvider::spaceAnalysis && s.candidateCount >= 1)
            return L10n::resolve(L10nKey::viewUnknownSize, m_locale);
        return QString();
    case IconNameRole: return iconOf(s).name;
    case IconColorRole: return iconOf(s).color;
    case IsNavigableRole: return m_navigable.contains(int(s.provider));
    default: return {};
    }
}

void ProviderStatusListModel::setStatuses(const std::vector<CleanupProviderStatus> &statuses,
                                          const std::optional<ScanProgress> &progress, const QSet<int> &navigableProviders,
                                          const AppLocale &locale)
{
    // With another number of lines the old and new rows cannot be paired by position, so views are
    // told to start over. All four values change between begin and end, so no view reads a
    // mixture.
    if (statuses.size() != m_statuses.size()) {
        beginResetModel();
        m_statuses = statuses;
        m_progress = progress;
        m_navigable = navigableProviders;
        m_locale = locale;
        endResetModel();
        emit countChanged();
        return;
    }
    // Progress comes with nearly every event of a scan, and only the running line shows it:
    // the other lines are left alone, and the running one re-reads its count alone.
    const bool everyLine = locale != m_locale;
    // The new values are in place before the first signal, because a view may call data() from
    // within dataChanged. The old ones are kept aside for the comparison below.
    const std::vector<CleanupProviderStatus> before = std::exchange(m_statuses, statuses);
    const std::optional<ScanProgress> progressBefore = std::exchange(m_progress, progress);
    const QSet<int> navigableBefore = std::exchange(m_navigable, navigableProviders);
    // The old locale was compared above, before this overwrites it.
    m_locale = locale;
    for (size_t row = 0; row < m_statuses.size(); ++row) {
        const CleanupProviderStatus &s = m_statuses[row];
        const int provider = int(s.provider);
        const QModelIndex at = index(int(row), 0);
        // A signal without a role list means that every role of the row may have changed.
        if (everyLine || s != before[row] || m_navigable.contains(provider) != navigableBefore.contains(provider))
            emit dataChanged(at, at);
        else if (liveCount(s, m_progress) != liveCount(s, progressBefore))
            emit dataChanged(at, at, {LiveScannedCountRole, DetailTextRole});
    }
}

qint64 ProviderStatusListModel::liveCount(const CleanupProviderStatus &status, const std::optional<ScanProgress> &progress)
{
    if (status.outcome != CleanupProviderOutcome::running)
        return -1;
    // Progress belongs to one provider. If it reports 1200 entries for deepCleanup while
    // applications is also running, the applications line shows 0.
    return progress && progress->provider == status.provider ? progress->processedEntries : 0;
}
