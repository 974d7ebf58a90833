/*
 * Translates the cleanup enumerations to and from the form they are stored in. For a text-coded
 * enumeration the switch in rawValue is the only table of names. The reverse function has no table
 * of its own: it walks the matching array from the header, asks rawValue for the text of each case
 * and returns the case whose text is equal. A new case therefore needs both a switch line here and
 * an entry in that array. ApplicationOwnershipConfidence is the exception, being read from an
 * integer after a range check.
 */
#include "Models/CleanupEnums.h"

QString rawValue(CleanupCategory value)
{
    // There is no default label, so a compiler that checks switches over enumerations can report a
    // case that was added without a text.
    switch (value) {
    case CleanupCategory::routine: return QStringLiteral("routine");
    case CleanupCategory::analysis: return QStringLiteral("analysis");
    case CleanupCategory::developer: return QStringLiteral("developer");
    }
    // Reached only by a value outside the named cases, such as one made by a cast; the result is a
    // null QString, not a crash.
    return {};
}

std::optional<CleanupCategory> cleanupCategoryFromRawValue(const QString &raw)
{
    // The comparison is exact and case-sensitive: "analysis" is found on the second pass, while
    // "Analysis" matches nothing and ends in nullopt. A case left out of the array would still be
    // written by rawValue but could not be read back.
    for (CleanupCategory value : allCleanupCategories) {
        if (rawValue(value) == raw)
            return value;
    }
    return std::nullopt;
}

QString rawValue(CleanupProvider value)
{
    switch (value) {
    case CleanupProvider::deepCleanup: return QStringLiteral("deepCleanup");
    case CleanupProvider::applications: return QStringLiteral("applications");
    case CleanupProvider::projectArtifacts: return QStringLiteral("projectArtifacts");
    case CleanupProvider::spaceAnalysis: return QStringLiteral("spaceAnalysis");
    }
    return {};
}

std::optional<CleanupProvider> cleanupProviderFromRawValue(const QString &raw)
{
    for (CleanupProvider value : allCleanupProviders) {
        if (rawValue(value) == raw)
            return value;
    }
    return std::nullopt;
}

// The texts "skipped" and "failed" also belong to CandidateOutcome, and "completed" to
// CleanupPhase, so a stored text has a meaning only together with the enumeration it is read as.
QString rawValue(CleanupProviderOutcome value)
{
    switch (value) {
    case CleanupProviderOutcome::pending: return QStringLiteral("pending");
    case CleanupProviderOutcome::running: return QStringLiteral("running");
    case CleanupProviderOutcome::completed: return QStringLiteral("completed");
    case CleanupProviderOutcome::partial: return QStringLiteral("partial");
    case CleanupProviderOutcome::skipped: return QStringLiteral("skipped");
    case CleanupProviderOutcome::failed: return QStringLiteral("failed");
    }
    return {};
}

std::optional<CleanupProviderOutcome> cleanupProviderOutcomeFromRawValue(const QString &raw)
{
    for (CleanupProviderOutcome value : allCleanupProviderOutcomes) {
        if (rawValue(value) == raw)
            return value;
    }
    return std::nullopt;
}

QString rawValue(RiskLevel value)
{
    switch (value) {
    case RiskLevel::safe: return QStringLiteral("safe");
    case RiskLevel::review: return QStringLiteral("review");
    case RiskLevel::advanced: return QStringLiteral("advanced");
    // The stored text has no trailing underscore; "protected_" is not accepted when reading.
    case RiskLevel::protected_: return QStringLiteral("protected");
    }
    return {};
}

std::optional<RiskLevel> riskLevelFromRawValue(const QString &raw)
{
    for (RiskLevel value : allRiskLevels) {
        if (rawValue(value) == raw)
            return value;
    }
    return std::nullopt;
}

QString rawValue(RemovalMode value)
{
    switch (value) {
    case RemovalMode::trash: return QStringLiteral("trash");
    }
    return {};
}

std::optional<RemovalMode> removalModeFromRawValue(const QString &raw)
{
    // The array has a single entry, so "trash" is the only text that yields a mode.
    for (RemovalMode value : allRemovalModes) {
        if (rawValue(value) == raw)
            return value;
    }
    return std::nullopt;
}

QString rawValue(CandidateOutcome value)
{
    switch (value) {
    case CandidateOutcome::movedToTrash: return QStringLiteral("movedToTrash");
    case CandidateOutcome::removed: return QStringLiteral("removed");
    // Differs from the provider outcome, whose text is "partial"; neither reader accepts the text
    // of the other.
    case CandidateOutcome::partiallyCompleted: return QStringLiteral("partiallyCompleted");
    case CandidateOutcome::skipped: return QStringLiteral("skipped");
    case CandidateOutcome::failed: return QStringLiteral("failed");
    case CandidateOutcome::cancelled: return QStringLiteral("cancelled");
    }
    return {};
}

std::optional<CandidateOutcome> candidateOutcomeFromRawValue(const QString &raw)
{
    for (CandidateOutcome value : allCandidateOutcomes) {
        if (rawValue(value) == raw)
            return value;
    }
    return std::nullopt;
}

QString rawValue(SpaceAnalysisCandidateKind value)
{
    switch (value) {
    case SpaceAnalysisCandidateKind::file: return QStringLiteral("file");
    case SpaceAnalysisCandidateKind::installer: return QStringLiteral("installer");
    case SpaceAnalysisCandidateKind::applicationBundle: return QStringLiteral("applicationBundle");
    }
    return {};
}

std::optional<SpaceAnalysisCandidateKind> spaceAnalysisCandidateKindFromRawValue(const QString &raw)
{
    for (SpaceAnalysisCandidateKind value : allSpaceAnalysisCandidateKinds) {
        if (rawValue(value) == raw)
            return value;
    }
    return std::nullopt;
}

QString rawValue(CleanupPhase value)
{
    switch (value) {
    case CleanupPhase::scanning: return QStringLiteral("scanning");
    case CleanupPhase::applying: return QStringLiteral("applying");
    case CleanupPhase::completed: return QStringLiteral("completed");
    }
    return {};
}

std::optional<CleanupPhase> cleanupPhaseFromRawValue(const QString &raw)
{
    for (CleanupPhase value : allCleanupPhases) {
        if (rawValue(value) == raw)
            return value;
    }
    return std::nullopt;
}

QString rawValue(DiskAccessStatus value)
{
    switch (value) {
    case DiskAccessStatus::full: return QStringLiteral("full");
    case DiskAccessStatus::limited: return QStringLiteral("limited");
    }
    return {};
}

std::optional<DiskAccessStatus> diskAccessStatusFromRawValue(const QString &raw)
{
    for (DiskAccessStatus value : allDiskAccessStatuss) {
        if (rawValue(value) == raw)
            return value;
    }
    return std::nullopt;
}

QString rawValue(ApplicationDataDisposition value)
{
    switch (value) {
    case ApplicationDataDisposition::regenerable: return QStringLiteral("regenerable");
    case ApplicationDataDisposition::configuration: return QStringLiteral("configuration");
    case ApplicationDataDisposition::userContent: return QStringLiteral("userContent");
    // A real stored case. Reading "unknown" gives this value, whereas a text that is not
    // recognised gives nullopt, so callers can tell the two apart.
    case ApplicationDataDisposition::unknown: return QStringLiteral("unknown");
    }
    return {};
}

std::optional<ApplicationDataDisposition> applicationDataDispositionFromRawValue(const QString &raw)
{
    for (ApplicationDataDisposition value : allApplicationDataDispositions) {
        if (rawValue(value) == raw)
            return value;
    }
    return std::nullopt;
}

// Accepts just the codes of the three enumerators: 2 gives high, while 3 and -1 give nullopt. The
// bounds are written out here, so they must change along with the enumerators in the header.
std::optional<ApplicationOwnershipConfidence> applicationOwnershipConfidenceFromRawValue(long long raw)
{
    // Tested on the long long, before the cast narrows it to the int beneath the enumeration. With
    // a 32-bit int, 4294967296 would otherwise be cut down to 0 and pass as low.
    if (raw < 0 || raw > 2)
        return std::nullopt;
    return static_cast<ApplicationOwnershipConfidence>(raw);
}
