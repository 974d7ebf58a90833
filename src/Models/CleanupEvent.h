/*
 * Carries one engine event as a variant whose active alternative also tells what kind of event it
 * is. The static functions build an event from its payload, and the type of that payload selects
 * the alternative. A receiver reads kind() and then takes the matching alternative from payload.
 * No separate tag is stored, so Kind and Payload must list their entries in the same order.
 */
#pragma once

#include "Models/CandidateResult.h"
#include "Models/CleanupCandidate.h"
#include "Models/CleanupEnums.h"
#include "Models/CleanupProviderStatus.h"
#include "Models/CleanupSummary.h"
#include "Models/LocalizedMessage.h"
#include "Models/ScanDiagnostic.h"
#include "Models/ScanProgress.h"
#include "Models/ScanResult.h"
#include "Models/UnifiedScanResult.h"

#include <QUuid>

#include <variant>

// The one message from the engine to the view model. The alternatives are in case order,
// so kind() is the case.
struct CleanupEvent
{
    enum class Kind {
        phase,
        scanProgress,
        candidateDiscovered,
        diagnostic,
        providerStatus,
        scanFinished,
        unifiedScanFinished,
        candidateStarted,
        candidateCompleted,
        finished,
    };

    struct Phase
    {
        CleanupPhase phase = CleanupPhase::scanning;
        LocalizedMessage message;
        friend bool operator==(const Phase &, const Phase &) = default;
    };
    // Wraps the bare id in a type of its own, so the alternative names the event it stands for.
    struct CandidateStarted
    {
        QUuid id;
        friend bool operator==(const CandidateStarted &, const CandidateStarted &) = default;
    };

    using Payload = std::variant<Phase, ScanProgress, CleanupCandidate, ScanDiagnostic, CleanupProviderStatus,
                                 ScanResult, UnifiedScanResult, CandidateStarted, CandidateResult, CleanupSummary>;
    // The alternatives must stay distinct types, because the static functions rely on the type to
    // choose one. A second event with the same data needs a wrapper struct.
    Payload payload;

    // CleanupCandidate is the third alternative, so its index 2 becomes candidateDiscovered, the
    // third Kind. Inserting into one list only would shift every later kind.
    Kind kind() const { return static_cast<Kind>(payload.index()); }

    static CleanupEvent phase(CleanupPhase phase, LocalizedMessage message) { return {Phase{phase, std::move(message)}}; }
    static CleanupEvent scanProgress(ScanProgress progress) { return {std::move(progress)}; }
    static CleanupEvent candidateDiscovered(CleanupCandidate candidate) { return {std::move(candidate)}; }
    static CleanupEvent diagnostic(ScanDiagnostic diagnostic) { return {std::move(diagnostic)}; }
    static CleanupEvent providerStatus(CleanupProviderStatus status) { return {std::move(status)}; }
    static CleanupEvent scanFinished(ScanResult result) { return {std::move(result)}; }
    static CleanupEvent unifiedScanFinished(UnifiedScanResult result) { return {std::move(result)}; }
    static CleanupEvent candidateStarted(QUuid id) { return {CandidateStarted{id}}; }
    static CleanupEvent candidateCompleted(CandidateResult result) { return {std::move(result)}; }
    static CleanupEvent finished(CleanupSummary summary) { return {std::move(summary)}; }

    // Two events are equal when they hold the same alternative with equal contents.
    friend bool operator==(const CleanupEvent &, const CleanupEvent &) = default;
};
