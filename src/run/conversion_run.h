// The whole program between start-up and the end: banner, start message, the batch of an
// interrupted run finished, every "*.apt" file of the current directory converted into one
// record of "ma.dat" and deleted, in batches committed together, end message.
#pragma once

#include <cstddef>

#include "console/run_end.h"
#include "platform/platform.h"

namespace do2zo4 {

struct RunSettings {
  // Day files committed together: one sync of the journal, one of "ma.dat" and one of the
  // directory for so many. On a journalling file system or a memory card a sync costs
  // milliseconds; 2,048 make the syncs a small share of a run, while the journal that names
  // them stays some tens of kilobytes and a re-run after a cut redoes at most that many.
  size_t batchFiles = 2048;
  // The most a batch takes where the files live in memory (a RAM disk): a sync costs nothing
  // there, and a long batch only keeps thousands of deleted files' pages alive until its end,
  // which makes the run slower, not faster.
  size_t memoryBatchFiles = 64;
};

// Runs once and ends the process through EndRun or, at the first failing step, FailRun.
// `runEnd` must have been started up.
[[noreturn]] void RunConversion(Platform& platform, RunEnd& runEnd, RunSettings settings = {});

}  // namespace do2zo4
