/*
 * Defines the enumerations shared by the cleanup models, together with the functions and arrays
 * that give them a stored form. Each text-coded enumeration comes as a set of four: the enum,
 * rawValue, the reader that returns an optional, and a constexpr array of its cases. The readers
 * search that array, so enum, array and the switch in rawValue must be changed together.
 * ApplicationOwnershipConfidence has only a reader, because its enumerators carry their integer
 * codes themselves. categoryOf links two of the enumerations by mapping a provider to its
 * category.
 */
#pragma once

#include <QString>

#include <array>
#include <optional>

// Every enumeration is stored by its case name; rawValue/fromRawValue are the only
// conversions, so an unknown stored text can never turn into a valid case.

enum class CleanupCategory { routine, analysis, developer };
// Overloaded on the enumeration, so the argument type chooses the table of texts.
QString rawValue(CleanupCategory value);
std::optional<CleanupCategory> cleanupCategoryFromRawValue(const QString &raw);
// The size is written out and must match the list. Too many entries do not compile, but too few
// do: the rest are zero-filled and become the first case again, here routine.
inline constexpr std::array<CleanupCategory, 3> allCleanupCategories{CleanupCategory::routine, CleanupCategory::analysis, CleanupCategory::developer};

// Stored by text and not by number, so reordering the cases leaves saved data readable, while
// changing a text in rawValue does not.
enum class CleanupProvider { deepCleanup, applications, projectArtifacts, spaceAnalysis };
QString rawValue(CleanupProvider value);
std::optional<CleanupProvider> cleanupProviderFromRawValue(const QString &raw);
inline constexpr std::array<CleanupProvider, 4> allCleanupProviders{CleanupProvider::deepCleanup, CleanupProvider::applications, CleanupProvider::projectArtifacts, CleanupProvider::spaceAnalysis};

enum class CleanupProviderOutcome { pending, running, completed, partial, skipped, failed };
QString rawValue(CleanupProviderOutcome value);
std::optional<CleanupProviderOutcome> cleanupProviderOutcomeFromRawValue(const QString &raw);
inline constexpr std::array<CleanupProviderOutcome, 6> allCleanupProviderOutcomes{CleanupProviderOutcome::pending, CleanupProviderOutcome::running, CleanupProviderOutcome::completed, CleanupProviderOutcome::partial, CleanupProviderOutcome::skipped, CleanupProviderOutcome::failed};

// `protected` is a C++ keyword, hence the trailing underscore; its raw value is "protected".
enum class RiskLevel { safe, review, advanced, protected_ };
QString rawValue(RiskLevel value);
std::optional<RiskLevel> riskLevelFromRawValue(const QString &raw);
inline constexpr std::array<RiskLevel, 4> allRiskLevels{RiskLevel::safe, RiskLevel::review, RiskLevel::advanced, RiskLevel::protected_};

// A further mode needs an entry in allRemovalModes and a switch line as well before its text can
// be read back.
enum class RemovalMode { trash };
QString rawValue(RemovalMode value);
std::optional<RemovalMode> removalModeFromRawValue(const QString &raw);
inline constexpr std::array<RemovalMode, 1> allRemovalModes{RemovalMode::trash};

enum class CandidateOutcome { movedToTrash, removed, partiallyCompleted, skipped, failed, cancelled };
QString rawValue(CandidateOutcome value);
std::optional<CandidateOutcome> candidateOutcomeFromRawValue(const QString &raw);
inline constexpr std::array<CandidateOutcome, 6> allCandidateOutcomes{CandidateOutcome::movedToTrash, CandidateOutcome::removed, CandidateOutcome::partiallyCompleted, CandidateOutcome::skipped, CandidateOutcome::failed, CandidateOutcome::cancelled};

enum class SpaceAnalysisCandidateKind { file, installer, applicationBundle };
QString rawValue(SpaceAnalysisCandidateKind value);
std::optional<SpaceAnalysisCandidateKind> spaceAnalysisCandidateKindFromRawValue(const QString &raw);
inline constexpr std::array<SpaceAnalysisCandidateKind, 3> allSpaceAnalysisCandidateKinds{SpaceAnalysisCandidateKind::file, SpaceAnalysisCandidateKind::installer, SpaceAnalysisCandidateKind::applicationBundle};

enum class CleanupPhase { scanning, applying, completed };
QString rawValue(CleanupPhase value);
std::optional<CleanupPhase> cleanupPhaseFromRawValue(const QString &raw);
inline constexpr std::array<CleanupPhase, 3> allCleanupPhases{CleanupPhase::scanning, CleanupPhase::applying, CleanupPhase::completed};

enum class DiskAccessStatus { full, limited };
QString rawValue(DiskAccessStatus value);
std::optional<DiskAccessStatus> diskAccessStatusFromRawValue(const QString &raw);
// The readers depend on the entries being complete, not on their order, since the texts within one
// enumeration all differ.
inline constexpr std::array<DiskAccessStatus, 2> allDiskAccessStatuss{DiskAccessStatus::full, DiskAccessStatus::limited};

enum class ApplicationDataDisposition { regenerable, configuration, userContent, unknown };
QString rawValue(ApplicationDataDisposition value);
std::optional<ApplicationDataDisposition> applicationDataDispositionFromRawValue(const QString &raw);
inline constexpr std::array<ApplicationDataDisposition, 4> allApplicationDataDispositions{ApplicationDataDisposition::regenerable, ApplicationDataDisposition::configuration, ApplicationDataDisposition::userContent, ApplicationDataDisposition::unknown};

// Coded as the JSON integers 0, 1, 2.
enum class ApplicationOwnershipConfidence { low = 0, medium = 1, high = 2 };
// Takes a long long so that a large JSON integer reaches the range check unshortened; anything
// outside 0 to 2 gives nullopt.
std::optional<ApplicationOwnershipConfidence> applicationOwnershipConfidenceFromRawValue(long long raw);

// The category each provider works in.
inline CleanupCategory categoryOf(CleanupProvider p)
{
    // Not reversible: applications and spaceAnalysis both give analysis, so a category alone does
    // not tell which provider it came from.
    switch (p) {
    case CleanupProvider::deepCleanup: return CleanupCategory::routine;
    case CleanupProvider::projectArtifacts: return CleanupCategory::developer;
    case CleanupProvider::applications:
    case CleanupProvider::spaceAnalysis: return CleanupCategory::analysis;
    }
    // Reached only by a value outside the named providers; it falls back to analysis so that the
    // function always returns a valid category.
    return CleanupCategory::analysis;
}
