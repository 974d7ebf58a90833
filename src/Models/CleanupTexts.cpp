/*
 * Maps providers and row outcomes to the keys of their texts. For providers the key is first
 * wrapped in a message, which is resolved once a locale is given; outcomes are resolved directly.
 */
#include "Models/CleanupTexts.h"

#include "Models/L10n.h"

namespace {

L10nKey titleKey(CleanupProvider provider)
{
    // There is no default case, so that a compiler that checks switches over enums can point out a
    // provider added without a text. The return after the switch serves only a value outside the
    // enumerators.
    switch (provider) {
    case CleanupProvider::deepCleanup: return L10nKey::providerDeepCleanupTitle;
    case CleanupProvider::applications: return L10nKey::providerApplicationsTitle;
    case CleanupProvider::projectArtifacts: return L10nKey::providerProjectArtifactsTitle;
    case CleanupProvider::spaceAnalysis: return L10nKey::providerSpaceAnalysisTitle;
    }
    return L10nKey::providerDeepCleanupTitle;
}

L10nKey detailKey(CleanupProvider provider)
{
    switch (provider) {
    case CleanupProvider::deepCleanup: return L10nKey::providerDeepCleanupDetail;
    case CleanupProvider::applications: return L10nKey::providerApplicationsDetail;
    case CleanupProvider::projectArtifacts: return L10nKey::providerProjectArtifactsDetail;
    case CleanupProvider::spaceAnalysis: return L10nKey::providerSpaceAnalysisDetail;
    }
    return L10nKey::providerDeepCleanupDetail;
}

L10nKey outcomeKey(CandidateOutcome outcome)
{
    switch (outcome) {
    case CandidateOutcome::movedToTrash: return L10nKey::outcomeMovedToTrash;
    // This outcome and the failed one take keys from the view group, so a change to those texts
    // shows here too.
    case CandidateOutcome::removed: return L10nKey::viewCleaned;
    case CandidateOutcome::partiallyCompleted: return L10nKey::outcomePartiallyCompleted;
    case CandidateOutcome::skipped: return L10nKey::outcomeSkipped;
    case CandidateOutcome::failed: return L10nKey::viewFailed;
    case CandidateOutcome::cancelled: return L10nKey::outcomeCancelled;
    }
    // A value outside the enumerators reads as failed, so it is not shown as a success.
    return L10nKey::viewFailed;
}

} // namespace

// The message is built without a locale, so one message can be resolved for different languages.
LocalizedMessage titleMessage(CleanupProvider provider)
{
    return LocalizedMessage::key(titleKey(provider));
}

LocalizedMessage detailMessage(CleanupProvider provider)
{
    return LocalizedMessage::key(detailKey(provider));
}

QString title(CleanupProvider provider, const AppLocale &locale)
{
    return titleMessage(provider).resolve(locale);
}

QString detail(CleanupProvider provider, const AppLocale &locale)
{
    return detailMessage(provider).resolve(locale);
}

QString title(CandidateOutcome outcome, const AppLocale &locale)
{
    return L10n::resolve(outcomeKey(outcome), locale);
}
