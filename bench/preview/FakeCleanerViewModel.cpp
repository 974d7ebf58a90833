/*
 * Plays a cleaner's view model from a JSON scenario held in memory, without scanning or removing
 * anything. loadScenario turns the JSON into candidates, provider statuses and progress; two list
 * models and a set of getters turn those into text, colours and counts for the current locale. The
 * action methods log their call, then at most change the state name, the busy flag, a selection or
 * the lists. The review model keeps positions in the owner's candidate list, not copies, so
 * replacing or clearing that list must be followed by rebuild(), which allChanged() does before it
 * emits the owner's signals.
 */
#include "FakeCleanerViewModel.h"

#include "Models/ByteCountFormatter.h"
#include "Models/CleanupTexts.h"
#include "Models/DisplayText.h"
#include "Models/L10n.h"
#include "ViewModels/CandidateRowText.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUuid>

#include <algorithm>

namespace {

// Fixes the group order for both rebuild() and reviewGroups(), so the group list and the rows run
// in the same order.
const std::array<CleanupProvider, 4> providerOrder = allCleanupProviders;

// A missing or non-string value gives no message. Text that is not a known key is kept as raw
// text, so a scenario may put a plain sentence in a field such as reasonKey.
std::optional<LocalizedMessage> keyMessage(const QJsonValue &value)
{
    if (!value.isString())
        return std::nullopt;
    if (const auto key = l10nKeyFromRawValue(value.toString()))
        return LocalizedMessage::key(*key);
    return LocalizedMessage::raw(value.toString());
}

// Keeps "unknown" apart from zero: a missing, null or text value gives nullopt, while 0 gives 0.
// JSON numbers arrive as doubles and a fraction is cut off, so 12.9 becomes 12.
std::optional<qint64> optionalCount(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    return qint64(value.toDouble());
}

} // namespace

// An outcome keeps a candidate listed even when it is no longer eligible. Without an outcome, an
// ineligible candidate shows only if it is marked visible and is not a project artifact;
// isReviewVisible has no effect on project artifacts.
bool FakeCandidate::isReviewRow() const
{
    return isEligible() || outcome.has_value() || (provider != CleanupProvider::projectArtifacts && isReviewVisible);
}

// A target with a reason is one held back: three targets of which one has a reason give 2.
int FakeCandidate::eligibleTargetCount() const
{
    return int(std::count_if(targets.begin(), targets.end(), [](const FakeTarget &t) { return !t.reason; }));
}

// Finds the in-use reason that the badge shows. A project artifact with one target in use reports
// that first, even if the candidate also has its own protection reason; otherwise the protection
// reason counts only when it is an in-use one. data() compares against this result to avoid
// showing the same reason twice.
std::optional<LocalizedMessage> FakeCandidate::activeProcessReason() const
{
    const LocalizedMessage inUse = LocalizedMessage::key(L10nKey::cleanupProjectArtifactInUse);
    if (provider == CleanupProvider::projectArtifacts
        && std::any_of(targets.begin(), targets.end(), [&](const FakeTarget &t) { return t.reason == inUse; }))
        return inUse;
    if (protectionReason && CandidateRowText::isInUseReason(*protectionReason))
        return protectionReason;
    return std::nullopt;
}

// ---- review rows ----

FakeCandidateListModel::FakeCandidateListModel(FakeCleanerViewModel *owner)
    : QAbstractListModel(owner)
    , m_owner(owner)
{
}

// Values start above Qt::UserRole to stay clear of Qt's own roles. A new role needs an entry in
// roleNames() as well as a case in data().
enum CandidateRole {
    CandidateIdRole = Qt::UserRole + 1,
    ProviderRole, GroupKeyRole, GroupTitleRole, GroupItemCountTextRole, IsFirstInGroupRole, IsLastInGroupRole,
    DisplayNameRole, ByteSizeRole, SizeTextRole, ItemCountTextRole, IsSelectedRole, IsProtectedRole, IsEligibleRole,
    CanToggleSelectionRole, HasOutcomeRole, SelectionSymbolRole, SelectionColorRole, OutcomeRole, OutcomeIconRole,
    OutcomeColorRole, OutcomeTextRole, BadgeKindRole, BadgeTextRole, BadgeDateRole, BadgeExplanationRole,
    ProtectionTextRole, HasDetailsRole, TargetCountRole, TargetsRole, RiskRole,
};

// Views bind to these names, so renaming one breaks its delegates without a compile error.
QHash<int, QByteArray> FakeCandidateListModel::roleNames() const
{
    return {
        {CandidateIdRole, "candidateId"}, {ProviderRole, "provider"}, {GroupKeyRole, "groupKey"},
        {GroupTitleRole, "groupTitle"}, {GroupItemCountTextRole, "groupItemCountText"},
        {IsFirstInGroupRole, "isFirstInGroup"}, {IsLastInGroupRole, "isLastInGroup"}, {DisplayNameRole, "displayName"},
        {ByteSizeRole, "byteSize"}, {SizeTextRole, "sizeText"}, {ItemCountTextRole, "itemCountText"},
        {IsSelectedRole, "isSelected"}, {IsProtectedRole, "isProtected"}, {IsEligibleRole, "isEligible"},
        {CanToggleSelectionRole, "canToggleSelection"}, {HasOutcomeRole, "hasOutcome"},
        {SelectionSymbolRole, "selectionSymbol"}, {SelectionColorRole, "selectionColor"}, {OutcomeRole, "outcome"},
        {OutcomeIconRole, "outcomeIcon"}, {OutcomeColorRole, "outcomeColor"}, {OutcomeTextRole, "outcomeText"},
        {BadgeKindRole, "badgeKind"}, {BadgeTextRole, "badgeText"}, {BadgeDateRole, "badgeDate"},
        {BadgeExplanationRole, "badgeExplanation"}, {ProtectionTextRole, "protectionText"},
        {HasDetailsRole, "hasDetails"}, {TargetCountRole, "targetCount"}, {TargetsRole, "targets"}, {RiskRole, "risk"},
    };
}

// The list is flat: a valid parent is a row, and rows have no children.
int FakeCandidateListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

// Translates a row to a position in the owner's candidate list; a row outside the model gives -1.
int FakeCandidateListModel::candidateIndex(int row) const
{
    return row >= 0 && row < int(m_rows.size()) ? m_rows[std::size_t(row)] : -1;
}

// Also gives -1 for a candidate that exists but is filtered out of the review.
int FakeCandidateListModel::rowOf(const QString &candidateId) const
{
    for (std::size_t row = 0; row < m_rows.size(); ++row) {
        if (m_owner->candidateList()[std::size_t(m_rows[row])].id == candidateId)
            return int(row);
    }
    return -1;
}

// The first match is the start of the group because rebuild() places rows of one provider next to
// each other.
int FakeCandidateListModel::firstRowOfGroup(const QString &provider) const
{
    for (std::size_t row = 0; row < m_rows.size(); ++row) {
        if (rawValue(m_owner->candidateList()[std::size_t(m_rows[row])].provider) == provider)
            return int(row);
    }
    return -1;
}

// Walks the candidates once per provider, so rows come out grouped while keeping scenario order
// inside a group. If candidates 0 and 2 belong to an earlier provider and 1 to a later one, m_rows
// becomes 0, 2, 1. Needed after any change to the list or to what isReviewRow() reads, since
// stored positions would otherwise point at the wrong candidate.
void FakeCandidateListModel::rebuild()
{
    beginResetModel();
    m_rows.clear();
    const auto &list = m_owner->candidateList();
    for (CleanupProvider provider : providerOrder) {
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (list[i].provider == provider && list[i].isReviewRow())
                m_rows.push_back(int(i));
        }
    }
    endResetModel();
    emit countChanged();
}

// Takes a position in the candidate list, not a row. With m_rows 0, 2, 1, index 2 refreshes row 1;
// a candidate that has no row is ignored.
void FakeCandidateListModel::rowChanged(int index)
{
    const auto found = std::find(m_rows.begin(), m_rows.end(), index);
    if (found == m_rows.end())
        return;
    const QModelIndex at = this->index(int(found - m_rows.begin()));
    emit dataChanged(at, at);
}

// Refreshes the contents while keeping rows and order, which suits a change of language. An empty
// model is skipped because it has no first or last row to name.
void FakeCandidateListModel::allRowsChanged()
{
    if (!m_rows.empty())
        emit dataChanged(index(0), index(int(m_rows.size()) - 1));
}

// Computes each value on request from the owner's current candidates and locale, so nothing is
// cached here and a change becomes visible only once a signal makes the view ask again.
QVariant FakeCandidateListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= int(m_rows.size()))
        return {};
    const auto &list = m_owner->candidateList();
    const std::size_t at = std::size_t(index.row());
    const FakeCandidate &c = list[std::size_t(m_rows[at])];
    const AppLocale &locale = m_owner->locale();
    const auto groupOf = [&](std::size_t row) { return list[std::size_t(m_rows[row])].provider; };
    switch (role) {
    case CandidateIdRole: return c.id;
    case ProviderRole:
    case GroupKeyRole: return rawValue(c.provider);
    case GroupTitleRole: return title(c.provider, locale);
    case GroupItemCountTextRole: {
        // Counts rows rather than candidates, so filtered-out candidates do not inflate the
        // group's count.
        const auto n = std::count_if(m_rows.begin(), m_rows.end(), [&](int i) { return list[std::size_t(i)].provider == c.provider; });
        return L10n::itemCount(n, locale);
    }
    // The test for row 0 comes first because at is unsigned, and at - 1 would wrap round to a huge
    // index. The next line guards the last row in the same way.
    case IsFirstInGroupRole: return at == 0 || groupOf(at - 1) != c.provider;
    case IsLastInGroupRole: return at + 1 == m_rows.size() || groupOf(at + 1) != c.provider;
    case DisplayNameRole: return DisplayText::visible(c.nameMessage ? c.nameMessage->resolve(locale) : c.name);
    // -1 stands for an unknown size, as 0 is a real one.
    case ByteSizeRole: return c.size ? double(*c.size) : -1.0;
    case SizeTextRole: return CandidateRowText::sizeText(c.size, locale);
    case ItemCountTextRole: {
        // Project artifacts count only the targets without a reason, other providers all of them.
        // The text appears from two upwards: an artifact with three targets, one held back, shows
        // 2, and with two targets, one held back, shows nothing.
        const int n = c.provider == CleanupProvider::projectArtifacts ? c.eligibleTargetCount() : int(c.targets.size());
        return n >= 2 ? L10n::itemCount(n, locale) : QString();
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
    // The four badge roles build the same badge and each picks one part, so kind, text, date and
    // explanation agree with one another.
    case BadgeKindRole:
    case BadgeTextRole:
    case BadgeDateRole:
    case BadgeExplanationRole: {
        const CandidateRowText::Badge badge
            = CandidateRowText::badge(c.activeProcessReason(), c.provider, c.addedAt, c.modifiedAt, locale);
        switch (role) {
        case BadgeKindRole: return badge.kind;
        case BadgeTextRole: return badge.text;
        case BadgeDateRole: return badge.date;
        default: return DisplayText::visible(badge.explanation);
        }
    }
    case ProtectionTextRole: {
        // Left empty when the badge already gives this reason, so an in-use message is not shown
        // twice on one row.
        if (!c.protectionReason || c.protectionReason == c.activeProcessReason())
            return QString();
        return DisplayText::visible(c.protectionReason->resolve(locale));
    }
    case HasDetailsRole: return !c.targets.empty();
    case TargetCountRole: return int(c.targets.size());
    case TargetsRole: {
        QVariantList targets;
        for (const FakeTarget &t : c.targets) {
            QString path = t.path;
            // Shortens the home folder to a tilde. Matching with the slash keeps a sibling folder
            // intact: with home /home/user, /home/user/x becomes ~/x but /home/user2/x stays
            // whole. The full path is passed along separately.
            const QString home = QDir::homePath();
            if (path == home)
                path = QStringLiteral("~");
            else if (path.startsWith(home + u'/'))
                path = u'~' + path.mid(home.size());
            // Only tells the delegate whether to show the two texts; reasonText and sizeText are
            // filled in either way.
            const bool showsReasonAndSize = c.provider != CleanupProvider::projectArtifacts;
            targets.append(QVariantMap{
                {QStringLiteral("path"), DisplayText::visible(path)},
                {QStringLiteral("fullPath"), DisplayText::visible(t.path)},
                {QStringLiteral("reasonText"), t.reason ? DisplayText::visible(t.reason->resolve(locale)) : QString()},
                {QStringLiteral("sizeText"), CandidateRowText::sizeText(t.size, locale)},
                {QStringLiteral("showsReasonAndSize"), showsReasonAndSize},
            });
        }
        return targets;
    }
    case RiskRole: return rawValue(c.risk);
    default: return {};
    }
}

// ---- provider lines ----

FakeProviderStatusListModel::FakeProviderStatusListModel(FakeCleanerViewModel *owner)
    : QAbstractListModel(owner)
    , m_owner(owner)
{
}

// Both role enums are unscoped and share this file's scope, so these names need their prefix: a
// second ProviderRole or OutcomeRole would not compile.
enum StatusRole {
    SProviderRole = Qt::UserRole + 1, STitleRole, SProviderDetailRole, SOutcomeRole, SIsRunningRole,
    SCandidateCountRole, SCandidateBytesRole, SMessageTextRole, SLiveScannedCountRole, SDetailTextRole,
    SDetailColorRole, SSizeTextRole, SIconNameRole, SIconColorRole, SIsNavigableRole,
};

// Several names match those of the review model, such as provider, outcome and sizeText, but they
// belong to different role numbers, so the two models' roles are not interchangeable.
QHash<int, QByteArray> FakeProviderStatusListModel::roleNames() const
{
    return {
        {SProviderRole, "provider"}, {STitleRole, "title"}, {SProviderDetailRole, "providerDetail"},
        {SOutcomeRole, "outcome"}, {SIsRunningRole, "isRunning"}, {SCandidateCountRole, "candidateCount"},
        {SCandidateBytesRole, "candidateBytes"}, {SMessageTextRole, "messageText"},
        {SLiveScannedCountRole, "liveScannedCount"}, {SDetailTextRole, "detailText"},
        {SDetailColorRole, "detailColor"}, {SSizeTextRole, "sizeText"}, {SIconNameRole, "iconName"},
        {SIconColorRole, "iconColor"}, {SIsNavigableRole, "isNavigable"},
    };
}

int FakeProviderStatusListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_owner->statusList().size());
}

// The model stores no rows of its own, so an empty reset is enough to make views read the count
// and all values again from the owner's status list.
void FakeProviderStatusListModel::reset()
{
    beginResetModel();
    endResetModel();
    emit countChanged();
}

// Reads the owner's status list directly, with -1 for unknown numbers as in the review model. Some
// values also depend on the owner's progress, state and candidates, so a change in those calls for
// reset() too.
QVariant FakeProviderStatusListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const FakeProviderStatus &s = m_owner->statusList()[std::size_t(index.row())];
    const AppLocale &locale = m_owner->locale();
    using O = CleanupProviderOutcome;
    const bool running = s.outcome == O::running;
    switch (role) {
    case SProviderRole: return rawValue(s.provider);
    case STitleRole: return title(s.provider, locale);
    case SProviderDetailRole: return detail(s.provider, locale);
    case SOutcomeRole: return rawValue(s.outcome);
    case SIsRunningRole: return running;
    case SCandidateCountRole: return double(s.candidateCount);
    case SCandidateBytesRole: return s.candidateBytes ? double(*s.candidateBytes) : -1.0;
    case SMessageTextRole: return s.message ? DisplayText::visible(s.message->resolve(locale)) : QString();
    case SLiveScannedCountRole: {
        // liveScannedCount() answers only for a running provider; the rest report -1.
        const auto live = m_owner->liveScannedCount(s);
        return live ? double(*live) : -1.0;
    }
    case SDetailTextRole:
    // Text and colour are decided together so they cannot drift apart. A running provider shows
    // its live count; applications that ended partial with no candidates show the partial notice
    // in the auxiliary colour; a pending one shows nothing; the others show their item count.
    // Applications ending partial with 3 candidates therefore show 3 items in the secondary
    // colour.
    case SDetailColorRole: {
        QString text;
        QString color = QStringLiteral("textSecondary");
        if (running) {
            text = L10n::scannedItems(m_owner->liveScannedCount(s).value_or(0), locale);
        } else if (s.provider == CleanupProvider::applications && s.outcome == O::partial && s.candidateCount == 0) {
            text = L10n::resolve(L10nKey::providerPartial, locale);
            color = QStringLiteral("auxiliary");
        } else if (s.outcome != O::pending) {
            text = L10n::itemCount(s.candidateCount, locale);
        }
        return role == SDetailTextRole ? text : color;
    }
    case SSizeTextRole:
        // A size is withheld until the provider stops running.
        if (running)
            return QString();
        // Zero and unknown both fall through to the lines below, which leave the text empty except
        // for space analysis with at least one candidate; that one says the size is unknown.
        if (s.candidateBytes && *s.candidateBytes >= 1)
            return formatByteCount(*s.candidateBytes, locale);
        if (s.provider == CleanupProvider::spaceAnalysis && s.candidateCount >= 1)
            return L10n::resolve(L10nKey::viewUnknownSize, locale);
        return QString();
    case SIconNameRole:
    case SIconColorRole: {
        QString icon;
        QString color;
        switch (s.outcome) {
        case O::pending: icon = QStringLiteral("circle"); color = QStringLiteral("textSecondary"); break;
        case O::running: icon = QStringLiteral("arrow.triangle.2.circlepath"); color = QStringLiteral("inProgress"); break;
        case O::completed: icon = QStringLiteral("checkmark"); color = QStringLiteral("success"); break;
        case O::skipped: icon = QStringLiteral("minus"); color = QStringLiteral("textSecondary"); break;
        case O::failed: icon = QStringLiteral("xmark"); color = QStringLiteral("failure"); break;
        case O::partial:
            // A partial result has three looks, and the order of the tests matters. Applications
            // get the auxiliary triangle even with no candidates. After that, space analysis, or
            // any provider that found nothing, looks the same as completed. One with 4 candidates
            // gets the triangle in the secondary colour.
            if (s.provider == CleanupProvider::applications) {
                icon = QStringLiteral("exclamationmark.triangle");
                color = QStringLiteral("auxiliary");
            } else if (s.provider == CleanupProvider::spaceAnalysis || s.candidateCount == 0) {
                icon = QStringLiteral("checkmark");
                color = QStringLiteral("success");
            } else {
                icon = QStringLiteral("exclamationmark.triangle");
                color = QStringLiteral("textSecondary");
            }
            break;
        }
        return role == SIconNameRole ? icon : color;
    }
    // Depends on the owner's state name, which is why setAppStateName() resets this model.
    case SIsNavigableRole: return m_owner->isNavigable(s.provider);
    default: return {};
    }
}

// ---- the view model ----

FakeCleanerViewModel::FakeCleanerViewModel(QObject *parent)
    : QObject(parent)
    , m_reviewModel(new FakeCandidateListModel(this))
    , m_statusModel(new FakeProviderStatusListModel(this))
{
}

// Malformed text and valid JSON whose top level is not an object, such as an array, both return
// false and leave the current scenario in place.
bool FakeCleanerViewModel::loadScenarioText(const QString &json)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json.toUtf8(), &parseError);
    if (!document.isObject())
        return false;
    return loadScenario(document.object());
}

// Returns false both for a file that cannot be opened and for contents that loadScenarioText()
// refuses, so a caller cannot tell the two apart.
bool FakeCleanerViewModel::loadScenarioFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    return loadScenarioText(QString::fromUtf8(file.readAll()));
}

// Reads everything into locals first and assigns the members only at the end. A failure on the
// last status therefore leaves the previous scenario whole and emits no signal. The error text is
// written only on failure, and only if the caller passed a pointer.
bool FakeCleanerViewModel::loadScenario(const QJsonObject &scenario, QString *error)
{
    const auto fail = [&](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    // One moment serves the whole load, so two candidates with the same age in days get the same
    // date.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    std::vector<FakeCandidate> candidates;
    const auto readCandidate = [&](const QJsonObject &o) -> std::optional<FakeCandidate> {
        FakeCandidate c;
        // Ids are new on each load, even for the same scenario; callers fetch them through
        // candidateId() instead of keeping them.
        c.id = QUuid::createUuid().toString();
        // The provider is the one field a candidate must have. The others fall back to a default
        // or stay unset.
        const auto provider = cleanupProviderFromRawValue(o.value(QStringLiteral("provider")).toString());
        if (!provider)
            return std::nullopt;
        c.provider = *provider;
        c.name = o.value(QStringLiteral("name")).toString();
        c.nameMessage = keyMessage(o.value(QStringLiteral("nameKey")));
        c.size = optionalCount(o.value(QStringLiteral("size")));
        c.isSelected = o.value(QStringLiteral("selected")).toBool();
        // A missing risk and an unrecognised one both end up as RiskLevel::safe, so a misspelt
        // level loads without an error.
        c.risk = riskLevelFromRawValue(o.value(QStringLiteral("risk")).toString(QStringLiteral("safe"))).value_or(RiskLevel::safe);
        c.protectionReason = keyMessage(o.value(QStringLiteral("protectionReasonKey")));
        c.expanded = o.value(QStringLiteral("expanded")).toBool();
        c.isReviewVisible = o.value(QStringLiteral("reviewVisible")).toBool(true);
        c.outcome = candidateOutcomeFromRawValue(o.value(QStringLiteral("outcome")).toString());
        c.outcomeMessage = keyMessage(o.value(QStringLiteral("outcomeMessageKey")));
        // Literal text wins over outcomeMessageKey when both are given. The failure wrapper comes
        // afterwards so that it encloses whichever message was chosen.
        if (o.contains(QStringLiteral("outcomeMessage")))
            c.outcomeMessage = LocalizedMessage::raw(o.value(QStringLiteral("outcomeMessage")).toString());
        if (c.outcomeMessage && o.value(QStringLiteral("failureWrapped")).toBool())
            c.outcomeMessage = LocalizedMessage::failure(*c.outcomeMessage);
        // Ages are in days and may be fractions: 0.5 goes back 43200 seconds. An absent field
        // leaves the date unset, which differs from an age of 0, meaning now.
        if (o.contains(QStringLiteral("modifiedDaysAgo")))
            c.modifiedAt = now.addSecs(-qint64(o.value(QStringLiteral("modifiedDaysAgo")).toDouble() * 86400));
        if (o.contains(QStringLiteral("addedDaysAgo")))
            c.addedAt = now.addSecs(-qint64(o.value(QStringLiteral("addedDaysAgo")).toDouble() * 86400));
        for (const QJsonValue &t : o.value(QStringLiteral("targets")).toArray()) {
            const QJsonObject to = t.toObject();
            FakeTarget target;
            // Lets a scenario name paths under the home folder of whoever runs it; data() later
            // shortens them to a tilde.
            target.path = to.value(QStringLiteral("path")).toString().replace(QStringLiteral("$HOME"), QDir::homePath());
            target.size = optionalCount(to.value(QStringLiteral("size")));
            target.reason = keyMessage(to.value(QStringLiteral("reasonKey")));
            c.targets.push_back(target);
        }
        return c;
    };
    for (const QJsonValue &value : scenario.value(QStringLiteral("candidates")).toArray()) {
        auto c = readCandidate(value.toObject());
        if (!c)
            return fail(QStringLiteral("a candidate has no known provider"));
        candidates.push_back(std::move(*c));
    }
    // Each entry is a template for count candidates, added after the ones listed by hand. A count
    // that is missing, zero or negative adds none.
    for (const QJsonValue &value : scenario.value(QStringLiteral("generate")).toArray()) {
        const QJsonObject g = value.toObject();
        const int count = g.value(QStringLiteral("count")).toInt();
        const int selectedEvery = g.value(QStringLiteral("selectedEvery")).toInt(0);
        for (int i = 0; i < count; ++i) {
            // The copy carries over provider, risk, outcome and the other fields; only name,
            // selected, size and targets are replaced per item.
            QJsonObject o = g;
            // Puts the number, starting at 1, in place of the %1 in the template's name.
            o.insert(QStringLiteral("name"), g.value(QStringLiteral("name")).toString().arg(i + 1));
            // With selectedEvery 3, items 0, 3 and 6 are selected. The test for a positive value
            // comes first, which avoids a division by zero and leaves all unselected when the
            // field is absent.
            o.insert(QStringLiteral("selected"), selectedEvery > 0 && i % selectedEvery == 0);
            // Gives distinct, falling sizes: size 500 and count 3 yield 3500, 2500 and 1500.
            o.insert(QStringLiteral("size"), g.value(QStringLiteral("size")).toDouble() + 1000.0 * (count - i));
            QJsonArray targets;
            // Each item gets a single target of the item's own size, so the two figures agree. A
            // targets field in the template is overwritten.
            targets.append(QJsonObject{{QStringLiteral("path"), QStringLiteral("$HOME/Movies/") + o.value(QStringLiteral("name")).toString()},
                                       {QStringLiteral("size"), o.value(QStringLiteral("size"))}});
            o.insert(QStringLiteral("targets"), targets);
            auto c = readCandidate(o);
            if (!c)
                return fail(QStringLiteral("a generated candidate has no known provider"));
            candidates.push_back(std::move(*c));
        }
    }
    std::vector<FakeProviderStatus> statuses;
    for (const QJsonValue &value : scenario.value(QStringLiteral("providerStatuses")).toArray()) {
        const QJsonObject o = value.toObject();
        FakeProviderStatus s;
        const auto provider = cleanupProviderFromRawValue(o.value(QStringLiteral("provider")).toString());
        const auto outcome = cleanupProviderOutcomeFromRawValue(o.value(QStringLiteral("outcome")).toString());
        // Stricter than for candidates: a status with an unrecognised outcome also makes the load
        // fail.
        if (!provider || !outcome)
            return fail(QStringLiteral("a provider status has no known provider or outcome"));
        s.provider = *provider;
        s.outcome = *outcome;
        s.candidateCount = qint64(o.value(QStringLiteral("candidateCount")).toDouble());
        s.candidateBytes = optionalCount(o.value(QStringLiteral("candidateBytes")));
        s.message = keyMessage(o.value(QStringLiteral("messageKey")));
        statuses.push_back(s);
    }
    std::optional<Progress> progress;
    // Progress is optional. An unrecognised provider here does not fail the load; it leaves the
    // provider unset, and scanProgressPrompt() then shows the stage text.
    if (scenario.value(QStringLiteral("scanProgress")).isObject()) {
        const QJsonObject o = scenario.value(QStringLiteral("scanProgress")).toObject();
        Progress p;
        p.stage = keyMessage(o.value(QStringLiteral("stageKey"))).value_or(LocalizedMessage::raw(QString()));
        p.provider = cleanupProviderFromRawValue(o.value(QStringLiteral("provider")).toString());
        p.processedEntries = qint64(o.value(QStringLiteral("processedEntries")).toDouble());
        progress = p;
    }

    // From here on nothing can fail, so the members change together.
    m_state = scenario.value(QStringLiteral("state")).toString(QStringLiteral("idle"));
    // Follows the state unless the scenario says otherwise: scanning and applying mean busy. It
    // reads m_state, so that must be assigned first.
    m_isCleaning = scenario.value(QStringLiteral("isCleaning")).toBool(m_state == u"scanning" || m_state == u"applying");
    m_diskAccessStatus = scenario.value(QStringLiteral("diskAccessStatus")).toString(QStringLiteral("full"));
    m_availableDiskBytes = optionalCount(scenario.value(QStringLiteral("availableDiskBytes")));
    m_swapUsedBytes = optionalCount(scenario.value(QStringLiteral("swapUsedBytes")));
    m_progress = progress;
    m_candidates = std::move(candidates);
    m_statuses = std::move(statuses);
    allChanged();
    return true;
}

// The models come first because handlers of the signals below may call reviewGroups(), which asks
// the review model for the first row of each group.
void FakeCleanerViewModel::allChanged()
{
    m_reviewModel->rebuild();
    m_statusModel->reset();
    emit appStateChanged();
    emit isCleaningChanged();
    emit scanProgressChanged();
    emit scanProgressPromptChanged();
    emit providerStatusesChanged();
    emit diskAccessStatusChanged();
    emit availableDiskBytesChanged();
    emit swapUsedBytesChanged();
    emit reviewChanged();
}

// Leaves m_isCleaning alone, unlike loadScenario(); a caller that moves to scanning or applying
// sets the flag through setIsCleaning().
void FakeCleanerViewModel::setAppStateName(const QString &state)
{
    m_state = state;
    m_statusModel->reset();
    emit appStateChanged();
    emit reviewChanged();
}

// The flag decides whether startQuickClean() and executeSelected() act or only log their call.
void FakeCleanerViewModel::setIsCleaning(bool cleaning)
{
    m_isCleaning = cleaning;
    emit isCleaningChanged();
}

// The log survives loading a scenario and resetToIdle(); only this call empties it.
void FakeCleanerViewModel::clearCalls()
{
    m_calls.clear();
    emit callsChanged();
}

// Index counts in scenario order, listed candidates before generated ones, and is not a review
// row. Out of range gives an empty string.
QString FakeCleanerViewModel::candidateId(int index) const
{
    return index >= 0 && index < int(m_candidates.size()) ? m_candidates[std::size_t(index)].id : QString();
}

// Goes by the flag alone, so a candidate without a review row can be included.
QStringList FakeCleanerViewModel::expandedCandidateIds() const
{
    QStringList ids;
    for (const FakeCandidate &c : m_candidates) {
        if (c.expanded)
            ids.append(c.id);
    }
    return ids;
}

// The action methods call this before their own checks, so the log also holds requests that were
// then refused.
void FakeCleanerViewModel::record(const QString &call)
{
    m_calls.append(call);
    emit callsChanged();
}

// Without progress the result is an invalid QVariant, which a caller can tell apart from progress
// at 0 entries.
QVariant FakeCleanerViewModel::scanProgressValue() const
{
    if (!m_progress)
        return {};
    return QVariantMap{{QStringLiteral("stage"), m_progress->stage.resolve(m_locale)},
                       {QStringLiteral("processedEntries"), double(m_progress->processedEntries)},
                       {QStringLiteral("provider"), m_progress->provider ? rawValue(*m_progress->provider) : QString()}};
}

// If several statuses are running, the first in list order wins.
QString FakeCleanerViewModel::runningProvider() const
{
    for (const FakeProviderStatus &s : m_statuses) {
        if (s.outcome == CleanupProviderOutcome::running)
            return rawValue(s.provider);
    }
    return {};
}

// Weighs two sources, the running status and the progress record, which may name different
// providers. With no progress, the running provider's detail is used, or a preparing text if none
// runs. Progress without a provider shows its stage.
QString FakeCleanerViewModel::scanProgressPrompt() const
{
    const auto running = cleanupProviderFromRawValue(runningProvider());
    if (!m_progress)
        return running ? detail(*running, m_locale) : L10n::resolve(L10nKey::viewPreparingUnifiedScan, m_locale);
    if (!m_progress->provider)
        return m_progress->stage.resolve(m_locale);
    // A stage that only repeats the provider's title gives way to the longer detail text; any
    // other stage is shown as it is.
    if (running && *m_progress->provider == *running)
        return m_progress->stage == titleMessage(*running) ? detail(*running, m_locale) : m_progress->stage.resolve(m_locale);
    // The progress belongs to a provider that is not the running one, so the running one's detail
    // takes its place. The stage is used only when nothing runs.
    return running ? detail(*running, m_locale) : m_progress->stage.resolve(m_locale);
}

// Nullopt means not running, and 0 means running while the progress is absent or about another
// provider, so a running line always has a number to show.
std::optional<qint64> FakeCleanerViewModel::liveScannedCount(const FakeProviderStatus &status) const
{
    if (status.outcome != CleanupProviderOutcome::running)
        return std::nullopt;
    if (m_progress && m_progress->provider == status.provider)
        return m_progress->processedEntries;
    return 0;
}

// States not named here, idle and scanning among them, keep the review closed even if candidates
// are loaded.
bool FakeCleanerViewModel::canShowCandidateReview() const
{
    return m_state == u"awaitingConfirmation" || m_state == u"applying" || m_state == u"completed" || m_state == u"partial";
}

// The state is checked first, so no provider line leads to the review during a scan, whatever
// candidates exist.
bool FakeCleanerViewModel::isNavigable(CleanupProvider provider) const
{
    if (!canShowCandidateReview())
        return false;
    return std::any_of(m_candidates.begin(), m_candidates.end(),
                       [&](const FakeCandidate &c) { return c.provider == provider && c.isReviewRow(); });
}

// Applies the same test as rebuild(), so it includes protected and finished candidates that are
// listed.
int FakeCleanerViewModel::reviewCandidateCount() const
{
    return int(std::count_if(m_candidates.begin(), m_candidates.end(), [](const FakeCandidate &c) { return c.isReviewRow(); }));
}

// Counts eligible candidates whether selected or not.
int FakeCleanerViewModel::pendingCandidateCount() const
{
    return int(std::count_if(m_candidates.begin(), m_candidates.end(), [](const FakeCandidate &c) { return c.isEligible(); }));
}

// Both tests are needed, since a scenario can mark an ineligible candidate as selected.
// executeSelected() refuses to start when this is 0.
int FakeCleanerViewModel::selectedCount() const
{
    return int(std::count_if(m_candidates.begin(), m_candidates.end(),
                             [](const FakeCandidate &c) { return c.isSelected && c.isEligible(); }));
}

// Filters as selectedCount() does. An unknown size adds 0, so sizes of 1000, unknown and 500 sum
// to 1500 and the real total may be higher.
double FakeCleanerViewModel::selectedBytes() const
{
    double sum = 0;
    for (const FakeCandidate &c : m_candidates) {
        if (c.isSelected && c.isEligible())
            sum += double(c.size.value_or(0));
    }
    return sum;
}

// Covers all listed candidates, selected or not, with unknown sizes again counted as 0.
double FakeCleanerViewModel::reviewCandidateBytes() const
{
    double sum = 0;
    for (const FakeCandidate &c : m_candidates) {
        if (c.isReviewRow())
            sum += double(c.size.value_or(0));
    }
    return sum;
}

// A candidate with an outcome still counts among the rows but no longer among the chosen ones. The
// counts go in as chosen, then total, and the byte texts follow in the same order.
QString FakeCleanerViewModel::headerSummary() const
{
    const auto rows = std::count_if(m_candidates.begin(), m_candidates.end(), [](const FakeCandidate &c) { return c.isReviewRow(); });
    const auto chosen = std::count_if(m_candidates.begin(), m_candidates.end(),
                                      [](const FakeCandidate &c) { return c.isReviewRow() && c.isSelected && !c.outcome; });
    return L10n::selectedSummary(chosen, rows, formatByteCount(qint64(selectedBytes()), m_locale),
                                 formatByteCount(qint64(reviewCandidateBytes()), m_locale), m_locale);
}

// Providers without rows are left out. The firstRow value comes from the review model, so that
// must be rebuilt beforehand: with 2 rows in the first group and 3 in the second, the values are 0
// and 2.
QVariantList FakeCleanerViewModel::reviewGroups() const
{
    QVariantList groups;
    for (CleanupProvider provider : providerOrder) {
        const auto n = std::count_if(m_candidates.begin(), m_candidates.end(),
                                     [&](const FakeCandidate &c) { return c.provider == provider && c.isReviewRow(); });
        if (n == 0)
            continue;
        groups.append(QVariantMap{{QStringLiteral("provider"), rawValue(provider)},
                                  {QStringLiteral("title"), title(provider, m_locale)},
                                  {QStringLiteral("count"), int(n)},
                                  {QStringLiteral("itemCountText"), L10n::itemCount(n, m_locale)},
                                  {QStringLiteral("firstRow"), m_reviewModel->firstRowOfGroup(rawValue(provider))}});
    }
    return groups;
}

// The locale is stored before anything is refreshed, because the models and getters read it when
// asked. Rows keep their places, so the review model only announces changed contents.
void FakeCleanerViewModel::setLocaleIdentifier(const QString &identifier)
{
    m_locale = AppLocale::fromIdentifier(identifier);
    m_reviewModel->allRowsChanged();
    m_statusModel->reset();
    emit localeChanged();
    emit scanProgressPromptChanged();
    emit reviewChanged();
}

// Emits nothing and leaves the review model's positions pointing into an emptied list, so callers
// must go on to allChanged() before anything reads the rows.
void FakeCleanerViewModel::clearRun()
{
    m_candidates.clear();
    m_statuses.clear();
    m_progress.reset();
}

// While busy the call is logged and changes nothing. Otherwise the old lists are dropped and the
// state stays at scanning until a scenario or another call moves it on.
void FakeCleanerViewModel::startQuickClean()
{
    record(QStringLiteral("startQuickClean"));
    if (m_isCleaning)
        return;
    clearRun();
    m_state = QStringLiteral("scanning");
    m_isCleaning = true;
    allChanged();
}

// Enters the applying state and stays there: candidates keep their selection and get no outcome,
// so a finished run has to come from a new scenario.
void FakeCleanerViewModel::executeSelected()
{
    record(QStringLiteral("executeSelected"));
    if (selectedCount() == 0 || m_isCleaning)
        return;
    m_state = QStringLiteral("applying");
    m_isCleaning = true;
    emit appStateChanged();
    emit isCleaningChanged();
    emit reviewChanged();
}

// With something selected the log gains two entries, this one and then executeSelected; with
// nothing selected, just this one.
void FakeCleanerViewModel::executeSelectedCandidates()
{
    record(QStringLiteral("executeSelectedCandidates"));
    if (selectedCount() > 0)
        executeSelected();
}

// Works in any state, busy or not. Locale, call log and disk figures are kept.
void FakeCleanerViewModel::resetToIdle()
{
    record(QStringLiteral("resetToIdle"));
    clearRun();
    m_state = QStringLiteral("idle");
    m_isCleaning = false;
    allChanged();
}

// Logs twice, cancelCurrentWork and then resetToIdle, which does the work.
void FakeCleanerViewModel::cancelCurrentWork()
{
    record(QStringLiteral("cancelCurrentWork"));
    resetToIdle();
}

// Changes no state; the log entry, such as setCandidatePanelVisible:true, is the whole effect.
void FakeCleanerViewModel::setCandidatePanelVisible(bool visible)
{
    record(QStringLiteral("setCandidatePanelVisible:") + (visible ? QStringLiteral("true") : QStringLiteral("false")));
}

// An unknown id or a candidate that may not be toggled is logged and otherwise ignored, with no
// signal about the review.
void FakeCleanerViewModel::toggleCandidate(const QString &candidateId)
{
    record(QStringLiteral("toggleCandidate:") + candidateId);
    for (std::size_t i = 0; i < m_candidates.size(); ++i) {
        FakeCandidate &c = m_candidates[i];
        if (c.id != candidateId)
            continue;
        if (!c.canToggleSelection())
            return;
        c.isSelected = !c.isSelected;
        // Passes the position in the candidate list, which rowChanged() maps to a row. The signal
        // after it refreshes totals such as selectedBytes().
        m_reviewModel->rowChanged(int(i));
        emit reviewChanged();
        return;
    }
}

// An unknown key comes back unchanged, so a mistyped one is visible on screen instead of leaving a
// blank.
QString FakeCleanerViewModel::text(const QString &key) const
{
    const auto found = l10nKeyFromRawValue(key);
    return found ? L10n::resolve(*found, m_locale) : key;
}

// The fraction is dropped before formatting, so 1536.9 is treated as 1536.
QString FakeCleanerViewModel::formatBytes(double bytes) const
{
    return formatByteCount(qint64(bytes), m_locale);
}

QString FakeCleanerViewModel::itemCountText(double count) const
{
    return L10n::itemCount(qint64(count), m_locale);
}

QString FakeCleanerViewModel::scannedItemsText(double count) const
{
    return L10n::scannedItems(qint64(count), m_locale);
}

// A name that matches no provider gives an empty string, not the name itself as text() would.
QString FakeCleanerViewModel::providerTitle(const QString &provider) const
{
    const auto p = cleanupProviderFromRawValue(provider);
    return p ? title(*p, m_locale) : QString();
}

QString FakeCleanerViewModel::providerDetail(const QString &provider) const
{
    const auto p = cleanupProviderFromRawValue(provider);
    return p ? detail(*p, m_locale) : QString();
}
