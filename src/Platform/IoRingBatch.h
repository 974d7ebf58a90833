#pragma once

#include "Platform/FileManager.h"

#include <functional>
#include <memory>

// FileManager::Batch on an io_uring ring of the calling thread: opens and stats go to the
// kernel together, which answers stats on its own workers in parallel, while the walk stays
// on its one thread. Completions are run only when collect() asks for them (deferred task
// running), so nothing interrupts the walk in between.
namespace IoRingBatch {

// A batch on this thread's ring, set up on first use and kept for the thread's later walks.
// Null when the kernel refuses a ring (too old, disabled by sysctl, filtered by seccomp:
// ENOSYS, EPERM, EINVAL) or lacks the operations; `error` then says why. Null as well, with
// `error` 0, while the thread's ring is already serving another walk. `setUpFault`, when
// given, answers in place of the kernel's set-up (0 lets the real set-up go on).
std::unique_ptr<FileManager::Batch> begin(const std::function<int()> &setUpFault, int &error);

} // namespace IoRingBatch
