/*
 * Turns a borrowed list of cleanup candidates into rows for QML, each row holding an index into
 * that list rather than a copy. The owner of the list changes it first and then calls the matching
 * update method, which stores the pointer again, adjusts the row indexes and signals the views;
 * data() then reads the candidates afresh. In the review flavour the rows stay sorted by provider
 * and then by list position, and both insertion and group lookup rely on that order through binary
 * search. A candidate's provider and position must therefore stay the same between resets.
 */
#include "ViewModels/CandidateListModel.h"

#include "Models/ByteCountFormatter.h"
#include "Models/CleanupTexts.h"
#include "Models/DisplayText.h"
#include "Models/L10n.h"
#include "Models/L10nKey.h"
#include "ViewModels/CandidateRowText.h"

#include <QDateTime>
#include <QFile>
#include <QTimeZone>
#include <QVariantMap>

#include <algorithm>

namespace {

// A candidate with an outcome stays listed even if it is no longer eligible, so its result remains
// readable. For project artefacts isReviewVisible is ignored: without eligibility or an outcome
// they have no review row.
bool isReviewRow(const CleanupCandidate &c)
{
    return c.isEligible() || c.outcome || (c.provider != CleanupProvider::projectArtifacts && c.isReviewVisible);
}

// The binary searches compare this number, while buildRows walks allCleanupProviders. Both must
// give the same order, or the searches would run over unsorted rows.
int groupOrder(const CleanupCandidate &c)
{
    return int(c.provider);
}

// The reason a running application, the package runner or a running build gives the row.
std::optional<LocalizedMessage> activeProcessReason(const CleanupCandidate &c)
{
    // The project's own reason wins. A protection reason counts here only if it is one of the
    // in-use kinds; any other yields nothing, so it gives no badge and appears as the protection
    // line instead.
    if (std::optional<LocalizedMessage> reason = c.projectInUseReason())
        return reason;
    if (c.protectionReason && CandidateRowText::isInUseReason(*c.protectionReason))
        return c.protectionReason;
    return std::nullopt;
}

// Takes seconds since the start of 2001 in UTC and shifts them by the 978307200 seconds between
// 1970 and 2001. An input of 0.5 becomes 978307200500 ms; fractions below a millisecond are cut
// off. The result is expressed in the system time zone.
QDateTime dateFrom2001(double seconds)
{
    return QDateTime::fromMSecsSinceEpoch(qint64((seconds + 978307200.0) * 1000.0), QTimeZone::systemTimeZone());
}

} // namespace

CandidateListModel::CandidateListModel(Flavour flavour, QObject *parent) : QAbstractListModel(parent), m_flavour(flavour)
{
}

// The pointer leads into the borrowed vector, so use it at once and don't keep it across a change
// of the list, which may move the elements.
const CleanupCandidate *CandidateListModel::candidateAt(int row) const
{
    if (!m_candidates || row < 0 || size_t(row) >= m_rows.size())
        return nullptr;
    const int index = m_rows[size_t(row)];
    // Covers a list that has become shorter than the one the rows were built from.
    if (index < 0 || size_t(index) >= m_candidates->size())
        return nullptr;
    return &(*m_candidates)[size_t(index)];
}

int CandidateListModel::candidateIndex(int row) const
{
    return candidateAt(row) ? m_rows[size_t(row)] : -1;
}

// Compares parsed ids rather than text, so the id matches with or without braces. The search is
// linear in the number of rows.
int CandidateListModel::rowOf(const QString &candidateId) const
{
    const QUuid id(candidateId);
    for (size_t row = 0; row < m_rows.size(); ++row) {
        if (const CleanupCandidate *c = candidateAt(int(row)); c && c->id == id)
            return int(row);
    }
    return -1;
}

// In the review flavour the first match is the start of the group. In the `all` flavour rows are
// not grouped, so it is merely the provider's first row.
int CandidateListModel::firstRowOfGroup(const QString &provider) const
{
    const std::optional<CleanupProvider> wanted = cleanupProviderFromRawValue(provider);
    if (!wanted)
        return -1;
    for (size_t row = 0; row < m_rows.size(); ++row) {
        if (const CleanupCandidate *c = candidateAt(int(row)); c && c->provider == *wanted)
            return int(row);
    }
    return -1;
}

// The list is flat: a valid parent is itself a row and has no children.
int CandidateListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

// QML delegates bind to these names, so a new role needs an entry here as well as in the enum
// before a delegate can use it by name.
QHash<int, QByteArray> CandidateListModel::roleNames() const
{
    return {
        {CandidateIdRole, "candidateId"},
        {ProviderRole, "provider"},
        {GroupKeyRole, "groupKey"},
        {GroupTitleRole, "groupTitle"},
        {GroupItemCountTextRole, "groupItemCountText"},
        {IsFirstInGroupRole, "isFirstInGroup"},
        {IsLastInGroupRole, "isLastInGroup"},
        {DisplayNameRole, "displayName"},
        {ByteSizeRole, "byteSize"},
        {SizeTextRole, "sizeText"},
        {ItemCountTextRole, "itemCountText"},
        {IsSelectedRole, "isSelected"},
        {IsProtectedRole, "isProtected"},
        {IsEligibleRole, "isEligible"},
        {CanToggleSelectionRole, "canToggleSelection"},
        {HasOutcomeRole, "hasOutcome"},
        {SelectionSymbolRole, "selectionSymbol"},
        {SelectionColorRole, "selectionColor"},
        {OutcomeRole, "outcome"},
        {OutcomeIconRole, "outcomeIcon"},
        {OutcomeColorRole, "outcomeColor"},
        {OutcomeTextRole, "outcomeText"},
        {BadgeKindRole, "badgeKind"},
        {BadgeTextRole, "badgeText"},
        {BadgeDateRole, "badgeDate"},
        {BadgeExplanationRole, "badgeExplanation"},
        {ProtectionTextRole, "protectionText"},
        {HasDetailsRole, "hasDetails"},
        {TargetCountRole, "targetCount"},
        {TargetsRole, "targets"},
        {RiskRole, "risk"},
    };
}

// Nothing is cached between calls: each value is worked out from the candidate and the current
// locale, so a dataChanged signal is enough to bring a row up to date.
QVariant CandidateListModel::data(const QModelIndex &index, int role) const
{
    const CleanupCandidate *found = index.isValid() ? candidateAt(index.row()) : nullptr;
    if (!found)
        return {};
    const CleanupCandidate &c = *found;
    const AppLocale &locale = m_locale;

    // Kept as a lambda so that the group search runs only for the role that needs the span.
    auto groupSpan = [&]() {
        int first = index.row();
        int last = index.row();
        extendToGroup(first, last, c.provider);
        return std::pair{first, last};
    };

    switch (role) {
    case Qt::DisplayRole:
    case DisplayNameRole:
        return DisplayText::visible(c.displayNameMessage ? c.displayNameMessage->resolve(locale) : c.displayName);
    case CandidateIdRole: return c.id.toString();
    case ProviderRole:
    case GroupKeyRole: return rawValue(c.provider);
    case GroupTitleRole: return title(c.provider, locale);
    case GroupItemCountTextRole: {
        const auto [first, last] = groupSpan();
        // The span includes both ends: rows 3 to 5 give 3 items. In the `all` flavour it covers
        // just the unbroken run of rows with the same provider.
        return L10n::itemCount(last - first + 1, locale);
    }
    // The edge test has to come first here and in the next case, because candidateAt returns null
    // beyond either end and its result is dereferenced.
    case IsFirstInGroupRole: return index.row() == 0 || candidateAt(index.row() - 1)->provider != c.provider;
    case IsLastInGroupRole: return index.row() + 1 == int(m_rows.size()) || candidateAt(index.row() + 1)->provider != c.provider;
    // A double is QML's own number type and holds whole byte counts exactly up to 2^53.
    case ByteSizeRole: return c.byteSize ? double(*c.byteSize) : -1.0;
    case SizeTextRole: return CandidateRowText::sizeText(c.byteSize, locale);
    case ItemCountTextRole: {
        // Project artefacts count just their eligible targets: with five targets of which one is
        // eligible, the text is empty.
        const size_t count = c.provider == CleanupProvider::projectArtifacts ? c.eligibleTargets().size() : c.targets.size();
        return count >= 2 ? L10n::itemCount(qint64(count), locale) : QString();
    }
    case IsSelectedRole: return c.isSelected;
    case IsProtectedRole: return c.isProtected();
    case IsEligibleRole: return c.isEligible();
    case CanToggleSelectionRole: return c.canToggleSelection();
    case HasOutcomeRole: return c.outcome.has_value();
    case SelectionSymbolRole: return CandidateRowText::selectionSymbol(c.isSelected);
    case SelectionColorRole: return CandidateRowText::selectionColor(c.outcome.has_value(), c.isSelected, c.isProtected());
    case OutcomeRole: return c.outcome ? rawValue(*c.outcome) : QString();
    case OutcomeIconRole: return c.outcome ? CandidateRowText::outcomeIcon(*c.outcome) : QString();
    case OutcomeColorRole: return c.outcome ? CandidateRowText::outcomeColor(*c.outcome) : QString();
    case OutcomeTextRole: return DisplayText::visible(CandidateRowText::outcomeText(c.outcome, c.outcomeMessage, locale));
    case BadgeKindRole:
    case BadgeTextRole:
    case BadgeDateRole:
    case BadgeExplanationRole: {
        const auto date = [](const std::optional<double> &seconds) {
            return seconds ? std::optional(dateFrom2001(*seconds)) : std::nullopt;
        };
        // The four badge roles share one computation, so kind, text, date and explanation come
        // from the same choice of badge.
        const CandidateRowText::Badge badge
            = CandidateRowText::badge(activeProcessReason(c), c.provider, date(c.addedAt), date(c.modifiedAt), locale);
        switch (role) {
        case BadgeKindRole: return badge.kind;
        case BadgeTextRole: return badge.text;
        case BadgeDateRole: return badge.date;
        default: return DisplayText::visible(badge.explanation);
        }
    }
    case ProtectionTextRole: {
        if (!c.protectionReason)
            return QString();
        const std::optional<LocalizedMessage> active = activeProcessReason(c);
        // The badge already explains this reason, so the line is left out to avoid saying it
        // twice. If the project's in-use reason differs from the protection reason, the badge
        // shows the first and this line the second.
        if (active && *active == *c.protectionReason)
            return QString();
        return DisplayText::visible(c.protectionReason->resolve(locale));
    }
    case HasDetailsRole: return !c.targets.empty();
    case TargetCountRole: return int(c.targets.size());
    case TargetsRole: {
        QVariantList targets;
        // Project artefact targets carry empty reason and size texts; the flag passed along lets
        // the delegate tell this from a target that merely has no reason.
        const bool showsReasonAndSize = c.provider != CleanupProvider::projectArtifacts;
        for (const CleanupTarget &t : c.targets) {
            const QString path = t.url.displayPath();
            // The home prefix is cut before DisplayText::visible is applied, because m_homePath is
            // stored without that step and the comparison needs both paths in the same form.
            targets.append(QVariantMap{
                {QStringLiteral("path"), DisplayText::visible(CandidateRowText::homeAbbreviatedPath(path, m_homePath))},
                {QStringLiteral("fullPath"), DisplayText::visible(path)},
                {QStringLiteral("reasonText"),
                 showsReasonAndSize && t.protectionReason ? DisplayText::visible(t.protectionReason->resolve(locale)) : QString()},
                {QStringLiteral("sizeText"), showsReasonAndSize ? CandidateRowText::sizeText(t.byteSize, locale) : QString()},
                {QStringLiteral("showsReasonAndSize"), showsReasonAndSize},
            });
        }
        return targets;
    }
    case RiskRole: return rawValue(c.risk);
    default: return {};
    }
}

// In the `all` flavour row and list index are equal. The review flavour makes one pass per
// provider, which yields the sorted order directly: space analysis, deep cleanup, space analysis,
// all reviewable, become rows 1, 0, 2.
std::vector<int> CandidateListModel::buildRows() const
{
    std::vector<int> rows;
    if (!m_candidates)
        return rows;
    const std::vector<CleanupCandidate> &list = *m_candidates;
    if (m_flavour == Flavour::all) {
        rows.resize(list.size());
        for (size_t i = 0; i < list.size(); ++i)
            rows[i] = int(i);
        return rows;
    }
    for (CleanupProvider provider : allCleanupProviders) {
        for (size_t i = 0; i < list.size(); ++i) {
            if (list[i].provider == provider && isReviewRow(list[i]))
                rows.push_back(int(i));
        }
    }
    return rows;
}

// A null list empties the model. The pointer, locale and rows are swapped between the begin and
// end calls, so views never read new rows against the old list.
void CandidateListModel::resetFrom(const std::vector<CleanupCandidate> *candidates, const AppLocale &locale)
{
    const int before = int(m_rows.size());
    beginResetModel();
    m_candidates = candidates;
    m_locale = locale;
    m_rows = buildRows();
    endResetModel();
    ++m_counters.resets;
    if (before != int(m_rows.size()))
        emit countChanged();
}

namespace {
// Review rows sort by group, then by the candidate's place in the list.
struct RowKey
{
    // The defaulted comparison goes through the members in declaration order, so `group` must stay
    // ahead of `index`.
    int group;
    int index;
    friend auto operator<=>(const RowKey &, const RowKey &) = default;
};

// What a row's neighbours show of its group.
QList<int> groupRoles()
{
    // The group's key and title are absent because they depend on the row's own provider, not on
    // its neighbours.
    return {CandidateListModel::GroupItemCountTextRole, CandidateListModel::IsFirstInGroupRole,
            CandidateListModel::IsLastInGroupRole};
}
} // namespace

// Gives the candidate's row if it is shown, otherwise the place to insert it, so callers must
// compare the element found. With candidates 0 in space analysis and 1 and 2 in deep cleanup, and
// rows 1, 0, candidate 2 belongs at row 1. m_candidates must be set beforehand, and the iterator
// expires once m_rows changes.
std::vector<int>::iterator CandidateListModel::reviewPosition(int candidate)
{
    const RowKey key{groupOrder((*m_candidates)[size_t(candidate)]), candidate};
    return std::lower_bound(m_rows.begin(), m_rows.end(), key, [&](int row, const RowKey &k) {
        return RowKey{groupOrder((*m_candidates)[size_t(row)]), row} < k;
    });
}

void CandidateListModel::extendToGroup(int &first, int &last, CleanupProvider provider) const
{
    if (m_flavour == Flavour::review) {
        // The review rows are sorted by group: its bounds are found without walking a long
        // group row by row.
        const int group = int(provider);
        const auto groupOf = [&](int candidate) { return groupOrder((*m_candidates)[size_t(candidate)]); };
        const auto begin = std::lower_bound(m_rows.begin(), m_rows.end(), group, [&](int row, int g) { return groupOf(row) < g; });
        const auto end = std::upper_bound(begin, m_rows.end(), group, [&](int g, int row) { return g < groupOf(row); });
        // A group without rows leaves the caller's span as it was. The `end` found is one past the
        // last row, hence the subtraction, and min and max ensure the span can only grow.
        if (begin != end) {
            first = std::min(first, int(begin - m_rows.begin()));
            last = std::max(last, int(end - m_rows.begin()) - 1);
        }
        return;
    }
    // Rows of the `all` flavour are not sorted by provider, so the run is followed one neighbour
    // at a time.
    while (first > 0 && candidateAt(first - 1)->provider == provider)
        --first;
    while (last + 1 < int(m_rows.size()) && candidateAt(last + 1)->provider == provider)
        ++last;
}

// Call it after the insertion, when the row numbers are final. The new row itself is skipped,
// since views read an inserted row in full: for row 5 in a group spanning 3 to 6, the signals
// cover 3 to 4 and 6. These refreshes are not added to the change counters.
void CandidateListModel::newRowNeighboursChanged(int row, CleanupProvider provider)
{
    int first = row;
    int last = row;
    extendToGroup(first, last, provider);
    if (first < row)
        emit dataChanged(QAbstractListModel::index(first, 0), QAbstractListModel::index(row - 1, 0), groupRoles());
    if (last > row)
        emit dataChanged(QAbstractListModel::index(row + 1, 0), QAbstractListModel::index(last, 0), groupRoles());
}

// Looks at the last element only, so it has to be called once for each candidate appended.
void CandidateListModel::appendedFrom(const std::vector<CleanupCandidate> *candidates)
{
    m_candidates = candidates;
    const int appended = int(candidates->size()) - 1;
    if (appended < 0)
        return;
    const CleanupCandidate &c = (*candidates)[size_t(appended)];
    if (m_flavour == Flavour::all) {
        // The insertion is announced before m_rows grows, as Qt requires, with the old size as the
        // new row's number.
        beginInsertRows({}, int(m_rows.size()), int(m_rows.size()));
        m_rows.push_back(appended);
        endInsertRows();
        ++m_counters.rowsInserted;
        emit countChanged();
        return;
    }
    // Such a candidate gets no row for now; changedInPlace inserts it if it becomes reviewable
    // later.
    if (!isReviewRow(c))
        return;
    // The appended candidate has the highest index, so it lands at the end of its group, not
    // necessarily at the end of the list.
    auto at = reviewPosition(appended);
    const int row = int(at - m_rows.begin());
    beginInsertRows({}, row, row);
    m_rows.insert(at, appended);
    endInsertRows();
    ++m_counters.rowsInserted;
    emit countChanged();
    // The neighbours' group marks and counts follow.
    newRowNeighboursChanged(row, c.provider);
}

// Compares whether each candidate has a row with whether it should have one, then redraws, removes
// or inserts it. The sort key uses just provider and index, so changed selections or outcomes
// elsewhere in the batch don't disturb the search. Out-of-range indexes are skipped.
void CandidateListModel::changedInPlace(const std::vector<CleanupCandidate> *candidates, const std::vector<int> &indexes)
{
    m_candidates = candidates;
    auto refreshGroupAround = [&](int row, CleanupProvider provider) {
        int first = row;
        // Starts from an empty span because, after a removal, `row` may already belong to the next
        // group. Removing row 4 from a group at 2 to 4 starts with first 4 and last 3, which
        // widens to 2 to 3. If the group is gone, the span stays empty and nothing is signalled.
        int last = row - 1;
        extendToGroup(first, last, provider);
        if (first <= last)
            emit dataChanged(QAbstractListModel::index(first, 0), QAbstractListModel::index(last, 0), groupRoles());
    };

    for (int candidate : indexes) {
        if (candidate < 0 || size_t(candidate) >= candidates->size())
            continue;
        const CleanupCandidate &c = (*candidates)[size_t(candidate)];
        if (m_flavour == Flavour::all) {
            if (size_t(candidate) < m_rows.size()) {
                emit dataChanged(QAbstractListModel::index(candidate, 0), QAbstractListModel::index(candidate, 0));
                ++m_counters.rowsChanged;
            }
            continue;
        }
        auto at = reviewPosition(candidate);
        const int row = int(at - m_rows.begin());
        // The end test guards the dereference. A different candidate at this position means ours
        // has no row yet.
        const bool wasShown = at != m_rows.end() && *at == candidate;
        const bool isShown = isReviewRow(c);
        if (wasShown && isShown) {
            // No roles are named, so views reread the whole row. Its neighbours need no signal
            // because the group's bounds and count are unchanged.
            emit dataChanged(QAbstractListModel::index(row, 0), QAbstractListModel::index(row, 0));
            ++m_counters.rowsChanged;
        } else if (wasShown) {
            beginRemoveRows({}, row, row);
            m_rows.erase(at);
            endRemoveRows();
            ++m_counters.rowsRemoved;
            emit countChanged();
            refreshGroupAround(row, c.provider);
        } else if (isShown) {
            beginInsertRows({}, row, row);
            m_rows.insert(at, candidate);
            endInsertRows();
            ++m_counters.rowsInserted;
            emit countChanged();
            newRowNeighboursChanged(row, c.provider);
        }
    }
}

// The path goes through its encoded file name bytes to match the form of the target paths it is
// compared with. No signal is sent; a new home folder takes effect the next time a view reads the
// targets.
void CandidateListModel::setHomePath(const QString &homePath)
{
    m_homePath = DisplayText::fromBytes(QFile::encodeName(homePath).toStdString());
}

void CandidateListModel::setLocale(const AppLocale &locale)
{
    m_locale = locale;
    // Without rows there would be no valid last index to signal.
    if (!m_rows.empty())
        emit dataChanged(QAbstractListModel::index(0, 0), QAbstractListModel::index(int(m_rows.size()) - 1, 0));
}
