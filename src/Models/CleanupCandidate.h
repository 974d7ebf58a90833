#pragma once

#include "Models/ApplicationResidueCandidateEvidence.h"
#include "Models/CacheActivityProtection.h"
#include "Models/CandidateResult.h"
#include "Models/CleanupEnums.h"
#include "Models/CleanupTarget.h"
#include "Models/FileIdentity.h"
#include "Models/FileURL.h"
#include "Models/LocalizedMessage.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

// What a deep-cleanup row is, as the rule row or the scanner that made it says. It chooses the
// row's clean-time re-checks, so that no check hangs on a text. Kept in memory only: a row read
// back from its JSON form has none, so deep cleanup keeps it.
enum class DeepCleanupKind {
    cache,
    packageRunnerCache,       // kept while the package runner runs
    buildOutputCache,         // kept while a running build uses it
    applicationCache,         // owned by the application its folder is named after
    applicationSupportCache,  // owned by the application the scan matched it to
    updaterPayloads,          // downloaded update files, pinned until they move
    temporaryFiles,           // old files of a temporary folder, each still eligible
};

// One proposed cleanup row. A plain value: every reshaping returns or edits a copy and
// keeps `id`, by which lists know the row.
struct CleanupCandidate
{
    // Every field by name, for designated initialisers:
    //   CleanupCandidate({.url = ..., .provider = ..., .displayName = ..., ...})
    // Note `applicationResidueEvidence` comes before `configurationSelectedByUser` here.
    // Without `targets`, one target is derived from `url` (none when `url` is absent).
    struct Init
    {
        QUuid id = QUuid::createUuid();
        std::optional<FileURL> url{};
        std::optional<FileIdentity> fileIdentity{};
        CleanupProvider provider = CleanupProvider::deepCleanup;
        CleanupCategory category = CleanupCategory::routine;
        QString displayName{};
        std::optional<std::int64_t> byteSize{};
        std::optional<std::int64_t> logicalByteSize{};
        std::optional<double> modifiedAt{};
        std::optional<double> addedAt{};
        RiskLevel risk = RiskLevel::review;
        RemovalMode removalMode = RemovalMode::trash;
        LocalizedMessage source{};
        std::optional<SpaceAnalysisCandidateKind> spaceAnalysisKind{};
        std::optional<DeepCleanupKind> deepCleanupKind{};
        std::optional<ApplicationResidueCandidateEvidence> applicationResidueEvidence{};
        std::optional<bool> configurationSelectedByUser{};
        std::optional<std::vector<CleanupTarget>> targets{};
        std::optional<LocalizedMessage> displayNameMessage{};
        std::optional<LocalizedMessage> protectionReason{};
        std::optional<CacheActivityProtection> cacheActivityProtection{};
        bool isReviewVisible = true;
        bool isSelected = false;
        std::optional<CandidateOutcome> outcome{};
        std::optional<LocalizedMessage> outcomeMessage{};
    };

    CleanupCandidate() = default;
    explicit CleanupCandidate(Init init);

    QUuid id;
    std::optional<FileURL> url;
    std::optional<FileIdentity> fileIdentity;
    CleanupProvider provider = CleanupProvider::deepCleanup;
    CleanupCategory category = CleanupCategory::routine;
    QString displayName;
    std::optional<std::int64_t> byteSize;
    std::optional<std::int64_t> logicalByteSize;
    std::optional<double> modifiedAt;
    std::optional<double> addedAt;
    RiskLevel risk = RiskLevel::review;
    RemovalMode removalMode = RemovalMode::trash;
    LocalizedMessage source;
    std::optional<SpaceAnalysisCandidateKind> spaceAnalysisKind;
    std::optional<DeepCleanupKind> deepCleanupKind; // never written out
    // The user's own choice for a configuration leftover; its clean-time re-check requires it.
    std::optional<bool> configurationSelectedByUser;
    std::optional<ApplicationResidueCandidateEvidence> applicationResidueEvidence;
    std::vector<CleanupTarget> targets;
    // Shown instead of displayName when present.
    std::optional<LocalizedMessage> displayNameMessage;
    std::optional<LocalizedMessage> protectionReason;
    std::optional<CacheActivityProtection> cacheActivityProtection;
    bool isReviewVisible = true;
    bool isSelected = false;
    std::optional<CandidateOutcome> outcome; // absent until a clean processed the row
    std::optional<LocalizedMessage> outcomeMessage;

    friend bool operator==(const CleanupCandidate &, const CleanupCandidate &) = default;

    // ---- derived state ----
    std::vector<CleanupTarget> eligibleTargets() const;
    bool isProtected() const;
    bool isEligible() const;
    // A selected row can always be deselected until it has an outcome.
    bool canToggleSelection() const;
    bool requiresIndividualSelection() const;
    std::optional<LocalizedMessage> projectInUseReason() const;
    // The path of url (display form), else displayName.
    QString pathDescription() const;
    std::size_t targetCount() const { return targets.size(); }

    // ---- reshaping ----
    // A copy narrowed to `kept` and re-measured.
    CleanupCandidate keeping(const std::vector<CleanupTarget> &kept) const;
    // A copy standing for one target (`using` is a keyword).
    CleanupCandidate using_(const CleanupTarget &target) const;
    void updateProjectActivity(const std::set<std::string> &outputPaths);
    void updateCacheActivity(bool isInUse);
    void applyResult(const CandidateResult &result);

    QJsonObject toJson() const;
    static std::optional<CleanupCandidate> fromJson(const QJsonValue &value, QString *error = nullptr);
};
