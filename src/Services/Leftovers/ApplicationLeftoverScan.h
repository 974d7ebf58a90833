#pragma once

#include "Models/CancellationToken.h"
#include "Models/ScanResult.h"
#include "Services/Engine/CleanupEventSink.h"
#include "Services/Engine/ScanCounter.h"

class CleanerService;

// The applications provider of a unified scan: proposes the Library data of applications that
// are gone, and teaches the identity history what present applications own.
namespace ApplicationLeftoverScan {

ScanResult scanApplicationLeftovers(CleanerService &engine, CancellationToken &cancellation, const CleanupEventSink &sink,
                                    ScanCounter &scanCounter);

} // namespace ApplicationLeftoverScan
