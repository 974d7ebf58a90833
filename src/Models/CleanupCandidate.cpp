/*
 * Models one row of the cleanup list and the targets behind it, and keeps the row's size, risk and
 * protection in step with them. Activity updates and results that change the target list pass
 * through keeping(), which derives the totals again and, for project artefacts, the protection
 * too. Protection reasons are compared by value, so a message also marks who set it: an update
 * lifts only the reason it would set itself. Once an outcome is set, the row can no longer be
 * selected or toggled.
 */
#include "Models/CleanupCandidate.h"

#include "Models/BuildOutputMatch.h"
#include "Models/JsonCoding.h"

#include <algorithm>
#include <limits>

namespace {

// Sizes of a huge tree must not wrap around into a small or negative total.
std::int64_t saturatingAdd(std::int64_t a, std::int64_t b)
{
    std::int64_t sum = 0;
    // Overflow needs two operands of the same sign, so the sign of b alone tells which limit was
    // passed.
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return sum;
}

// Adds up one size field, chosen by a member pointer, and skips targets whose size is unknown.
// Sizes 5, unknown and 7 give 12. With no known size the result is nullopt, not 0, which keeps
// "unknown" apart from "empty".
template<class Field>
std::optional<std::int64_t> sumOfPresent(const std::vector<const CleanupTarget *> &targets, Field field)
{
    std::optional<std::int64_t> total;
    for (const CleanupTarget *target : targets) {
        if (const std::optional<std::int64_t> &value = target->*field)
            total = saturatingAdd(total.value_or(0), *value);
    }
    return total;
}

// The one source of this message; setting, detecting and clearing the in-use state all compare
// against it.
LocalizedMessage projectInUseMessage()
{
    return LocalizedMessage::key(L10nKey::cleanupProjectArtifactInUse);
}

} // namespace

CleanupCandidate::CleanupCandidate(Init init)
    : id(init.id)
    , url(std::move(init.url))
    , fileIdentity(std::move(init.fileIdentity))
    , provider(init.provider)
    , category(init.category)
    , displayName(std::move(init.displayName))
    , byteSize(init.byteSize)
    , logicalByteSize(init.logicalByteSize)
    , modifiedAt(init.modifiedAt)
    , addedAt(init.addedAt)
    , risk(init.risk)
    , removalMode(init.removalMode)
    , source(std::move(init.source))
    , spaceAnalysisKind(init.spaceAnalysisKind)
    , deepCleanupKind(init.deepCleanupKind)
    , configurationSelectedByUser(init.configurationSelectedByUser)
    , applicationResidueEvidence(std::move(init.applicationResidueEvidence))
    , displayNameMessage(std::move(init.displayNameMessage))
    , protectionReason(std::move(init.protectionReason))
    , cacheActivityProtection(std::move(init.cacheActivityProtection))
    , isReviewVisible(init.isReviewVisible)
    , isSelected(init.isSelected)
    , outcome(init.outcome)
    , outcomeMessage(std::move(init.outcomeMessage))
{
    // A supplied list is taken as it is, even when empty. Only without one is a single target
    // derived from the row's URL, and a row with neither has no targets.
    if (init.targets) {
        targets = std::move(*init.targets);
    } else if (url) {
        CleanupTarget target;
        // The target gets the standardized form, while the row's own url keeps the form it was
        // given.
        target.url = url->standardized();
        target.fileIdentity = fileIdentity;
        target.byteSize = byteSize;
        target.logicalByteSize = logicalByteSize;
        target.modifiedAt = modifiedAt;
        targets.push_back(std::move(target));
    }
}

// Looks at the targets' own reasons only. The row's risk and protection are not considered, so
// callers that need them ask isEligible() as well.
std::vector<CleanupTarget> CleanupCandidate::eligibleTargets() const
{
    std::vector<CleanupTarget> eligible;
    std::ranges::copy_if(targets, std::back_inserter(eligible), [](const CleanupTarget &t) { return !t.protectionReason; });
    return eligible;
}

bool CleanupCandidate::isProtected() const
{
    // Either sign is enough: a row can have protected risk without a reason to show, as keeping()
    // produces for a project with no targets left.
    return risk == RiskLevel::protected_ || protectionReason.has_value();
}

bool CleanupCandidate::isEligible() const
{
    return !isProtected() && !outcome;
}

bool CleanupCandidate::canToggleSelection() const
{
    // A selected row that became protected can still be deselected, but not selected again until
    // the protection ends. A row with an outcome is fixed both ways.
    return !outcome && (isSelected || isEligible());
}

// True for configuration data left behind by an application, and false when the row carries no
// residue evidence.
bool CleanupCandidate::requiresIndividualSelection() const
{
    return provider == CleanupProvider::applications && applicationResidueEvidence
        && applicationResidueEvidence->disposition == ApplicationDataDisposition::configuration;
}

std::optional<LocalizedMessage> CleanupCandidate::projectInUseReason() const
{
    if (provider != CleanupProvider::projectArtifacts)
        return std::nullopt;
    const LocalizedMessage inUse = projectInUseMessage();
    // One target in use is enough to report the reason, even if the row as a whole can still be
    // cleaned.
    const bool anyInUse = std::ranges::any_of(targets, [&](const CleanupTarget &t) { return t.protectionReason == inUse; });
    return anyInUse ? std::optional(inUse) : std::nullopt;
}

QString CleanupCandidate::pathDescription() const
{
    return url ? url->displayPath() : displayName;
}

// Returns a copy limited to the given targets, with totals, newest modification date and project
// protection derived from them. Selection, outcome and identity carry over unchanged. For rows of
// other providers, risk and protection stay as they were.
CleanupCandidate CleanupCandidate::keeping(const std::vector<CleanupTarget> &kept) const
{
    CleanupCandidate copy = *this;
    copy.targets = kept;

    const bool isProject = provider == CleanupProvider::projectArtifacts;
    // Points into copy.targets, which must not change size while these pointers are in use.
    std::vector<const CleanupTarget *> counted;
    for (const CleanupTarget &target : copy.targets) {
        // A project target in use by a build is not going anywhere, so it frees nothing.
        if (!isProject || !target.protectionReason)
            counted.push_back(&target);
    }
    copy.byteSize = sumOfPresent(counted, &CleanupTarget::byteSize);
    copy.logicalByteSize = sumOfPresent(counted, &CleanupTarget::logicalByteSize);

    // Takes the latest known date over the kept targets, protected ones included; it stays empty
    // if none has a date.
    copy.modifiedAt.reset();
    for (const CleanupTarget &target : copy.targets) {
        if (target.modifiedAt && (!copy.modifiedAt || *target.modifiedAt > *copy.modifiedAt))
            copy.modifiedAt = target.modifiedAt;
    }

    if (isProject) {
        // One free target makes the whole project cleanable. With targets of 100 and 50 bytes and
        // the first in use, the row shows 50 bytes at review risk; with both in use it shows 0 and
        // is protected.
        if (!counted.empty()) {
            copy.risk = RiskLevel::review;
            copy.protectionReason.reset();
        } else {
            // The sum over no targets is nullopt, so the size is set to a definite zero.
            copy.byteSize = 0;
            copy.risk = RiskLevel::protected_;
            // Asked on the copy, so the kept targets decide. A running build takes precedence over
            // another reason, and otherwise the first target's reason stands for the row.
            if (std::optional<LocalizedMessage> inUse = copy.projectInUseReason())
                copy.protectionReason = std::move(inUse);
            else if (!copy.targets.empty())
                copy.protectionReason = copy.targets.front().protectionReason;
            else
                copy.protectionReason.reset();
        }
    }
    return copy;
}

// Narrows the row to one target and takes over its location, identity, sizes and date. Risk and
// protection remain those of the row, and the target's own reason stays on the target.
CleanupCandidate CleanupCandidate::using_(const CleanupTarget &target) const
{
    CleanupCandidate copy = *this;
    copy.url = target.url;
    copy.fileIdentity = target.fileIdentity;
    copy.byteSize = target.byteSize;
    copy.logicalByteSize = target.logicalByteSize;
    copy.modifiedAt = target.modifiedAt;
    copy.targets = {target};
    return copy;
}

void CleanupCandidate::updateProjectActivity(const std::set<std::string> &outputPaths)
{
    const LocalizedMessage inUse = projectInUseMessage();
    // Works on a copy so that the row changes in one step, and only if a reason really changed.
    std::vector<CleanupTarget> updated = targets;
    bool changed = false;
    for (CleanupTarget &target : updated) {
        // Without a match path there is nothing to compare with the build outputs, so the target
        // keeps its present state.
        if (!target.buildOutputMatchPath)
            continue;
        // Another protection is never lifted by a build finishing.
        if (target.protectionReason && *target.protectionReason != inUse)
            continue;
        // Stays empty when no output matches, which is how an earlier in-use mark is cleared.
        std::optional<LocalizedMessage> reason;
        if (BuildOutputMatch::isUsing(*target.buildOutputMatchPath, outputPaths))
            reason = inUse;
        if (reason != target.protectionReason) {
            target.protectionReason = std::move(reason);
            changed = true;
        }
    }
    // Totals and risk follow from the new reasons. An unchanged row is left alone, including a
    // size that was set by other means.
    if (changed)
        *this = keeping(updated);
}

void CleanupCandidate::updateCacheActivity(bool isInUse)
{
    if (!cacheActivityProtection)
        return;
    const LocalizedMessage reason = cacheActivityProtection->reason();
    // A different reason belongs to another protection, so neither its text nor the risk is
    // touched, whether or not the program runs.
    if (protectionReason && *protectionReason != reason)
        return;
    if (isInUse) {
        protectionReason = reason;
        risk = RiskLevel::protected_;
        // Makes the blocked row appear together with its reason; the idle branch below does not
        // hide it again.
        isReviewVisible = true;
    } else {
        protectionReason.reset();
        // The risk comes from the stored protection because the blocked state has overwritten the
        // earlier value.
        risk = cacheActivityProtection->availableRisk;
    }
}

// Records what happened to the row. For a project with a list of moved targets, the row first
// shrinks to those, so that it shows what was really moved.
void CleanupCandidate::applyResult(const CandidateResult &result)
{
    if (provider == CleanupProvider::projectArtifacts && result.movedTargetURLs) {
        std::set<std::string> moved;
        // Both sides are standardized before comparing, so that different spellings of one path
        // still match.
        for (const FileURL &movedURL : *result.movedTargetURLs)
            moved.insert(Paths::standardize(movedURL.path()));
        std::vector<CleanupTarget> kept;
        for (const CleanupTarget &target : targets) {
            if (moved.contains(Paths::standardize(target.url.path())))
                kept.push_back(target);
        }
        *this = keeping(kept);
        // Must follow keeping(), which has just computed its own total; the size in the result
        // takes precedence, even when it is unknown.
        byteSize = result.byteSize;
    }
    // Set last and for all providers. From here on isEligible() and canToggleSelection() return
    // false.
    outcome = result.outcome;
    outcomeMessage = result.message;
}

QJsonObject CleanupCandidate::toJson() const
{
    return JsonCoding::ObjectWriter()
        .required("id", id)
        .optional("url", url)
        .optional("fileIdentity", fileIdentity)
        .required("provider", provider)
        .required("category", category)
        .required("displayName", displayName)
        .optional("byteSize", byteSize)
        .optional("logicalByteSize", logicalByteSize)
        .optional("modifiedAt", modifiedAt)
        .optional("addedAt", addedAt)
        .required("risk", risk)
        .required("removalMode", removalMode)
        .required("source", source)
        .optional("spaceAnalysisKind", spaceAnalysisKind)
        .optional("configurationSelectedByUser", configurationSelectedByUser)
        .optional("applicationResidueEvidence", applicationResidueEvidence)
        .required("targets", targets)
        .optional("displayNameMessage", displayNameMessage)
        .optional("protectionReason", protectionReason)
        .optional("cacheActivityProtection", cacheActivityProtection)
        .required("isReviewVisible", isReviewVisible)
        .required("isSelected", isSelected)
        .optional("outcome", outcome)
        .optional("outcomeMessage", outcomeMessage)
        .object();
}

std::optional<CleanupCandidate> CleanupCandidate::fromJson(const QJsonValue &value, QString *error)
{
    // Decoding restores the stored targets as they are; nothing is derived.
    CleanupCandidate candidate;
    JsonCoding::ObjectReader reader(value, error);
    reader.required("id", candidate.id)
        .optional("url", candidate.url)
        .optional("fileIdentity", candidate.fileIdentity)
        .required("provider", candidate.provider)
        .required("category", candidate.category)
        .required("displayName", candidate.displayName)
        .optional("byteSize", candidate.byteSize)
        .optional("logicalByteSize", candidate.logicalByteSize)
        .optional("modifiedAt", candidate.modifiedAt)
        .optional("addedAt", candidate.addedAt)
        .required("risk", candidate.risk)
        .required("removalMode", candidate.removalMode)
        .required("source", candidate.source)
        .optional("spaceAnalysisKind", candidate.spaceAnalysisKind)
        .optional("configurationSelectedByUser", candidate.configurationSelectedByUser)
        .optional("applicationResidueEvidence", candidate.applicationResidueEvidence)
        .required("targets", candidate.targets)
        .optional("displayNameMessage", candidate.displayNameMessage)
        .optional("protectionReason", candidate.protectionReason)
        .optional("cacheActivityProtection", candidate.cacheActivityProtection)
        .required("isReviewVisible", candidate.isReviewVisible)
        .required("isSelected", candidate.isSelected)
        .optional("outcome", candidate.outcome)
        .optional("outcomeMessage", candidate.outcomeMessage);
    // Risk, reasons and selection come back exactly as saved, so a stored in-use mark lasts until
    // an activity update clears it.
    if (!reader.ok())
        return std::nullopt;
    return candidate;
}
