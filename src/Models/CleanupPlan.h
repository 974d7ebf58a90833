#pragma once

#include "Models/CleanupCandidate.h"

#include <vector>

// What the user confirmed: the rows to clean, and every row of the scan for the summary's counts.
struct CleanupPlan
{
    std::vector<CleanupCandidate> selectedCandidates;
    std::vector<CleanupCandidate> allCandidates;
    double confirmedAt = 0;

    friend bool operator==(const CleanupPlan &, const CleanupPlan &) = default;
};
