#pragma once

#include "Models/CleanupEnums.h"
#include "Models/FileIdentity.h"
#include "Models/FileURL.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

// One large file met by a walk, which space analysis may later propose.
struct AnalysisFileObservation
{
    FileURL url;                        // standardized
    int64_t byteSize = 0;               // allocated, or logical when the allocation is unknown
    int64_t logicalByteSize = 0;
    std::optional<double> modifiedAt;   // seconds since 2001-01-01 UTC
    std::optional<FileIdentity> fileIdentity;
    std::optional<QString> volumeIdentifier;
    SpaceAnalysisCandidateKind kind = SpaceAnalysisCandidateKind::file;

    friend bool operator==(const AnalysisFileObservation &, const AnalysisFileObservation &) = default;
};

// The measurement of one folder tree. Folders themselves are never counted.
struct DirectoryScanMetrics
{
    int64_t allocatedBytes = 0;
    int64_t logicalBytes = 0;
    int64_t fileCount = 0;
    bool isComplete = true;
    std::optional<double> latestModificationDate;
    // Present, possibly empty, exactly when the walk was asked to collect them.
    std::optional<std::vector<AnalysisFileObservation>> analysisObservations;

    friend bool operator==(const DirectoryScanMetrics &, const DirectoryScanMetrics &) = default;
};
