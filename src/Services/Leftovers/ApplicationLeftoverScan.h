#pragma once

#include "Models/CancellationToken.h"
#include "Models/ScanResult.h"
#include "Services/Engine/CleanupEventSink.h"
#include "Services/Engine/ScanCounter.h"

class CleanerService;

// The applications provider of a unified scan: proposes the Library data of applications that
// are gone, and teaches the identity history what present applications own.
namespace ApplicationLeftoverScan {

// Whether the scan could propose anything: some leftover folder is there and holds an entry.
// Every leftover folder is judged by the mount table first, with no call on one that lies on a
// share that may not answer (the scan then passes over them all). Without such a folder the
// scan asks nothing of the applications present: their search, the volumes and the Trash.
bool mayProposeLeftovers(const CleanerService &engine);

ScanResult scanApplicationLeftovers(CleanerService &engine, CancellationToken &cancellation, const CleanupEventSink &sink,
                                    ScanCounter &scanCounter);

} // namespace ApplicationLeftoverScan
