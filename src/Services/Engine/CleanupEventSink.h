#pragma once

#include "Models/CleanupEvent.h"

#include <functional>

// Where a scan or a clean sends its events. Called on the run's worker thread, so the
// receiver must be safe to call from any thread.
using CleanupEventSink = std::function<void(const CleanupEvent &)>;
