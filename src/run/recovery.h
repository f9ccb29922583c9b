// Finishing the batch of a run that was cut off: at the start of a run, under the directory's
// lock and before the directory is counted, a journal left beside "ma.dat" is read and judged
// (recovery_plan.h). A batch still being written is cut back off "ma.dat", where all that stands
// from its first record on is provably its own; a committed one has its day files deleted
// whose records stand, and is never cut. A journal naming no batch just goes; one that cannot be
// judged stops the run, touching nothing. Nothing is printed.
#pragma once

#include "console/run_end.h"
#include "platform/platform.h"
#include "run/run_files.h"

namespace do2zo4 {

// Ends the run (75) when a file under the journal's name is not a journal of this program or
// cannot be judged, and through FailRun, keeping the journal, when a step of the recovery fails.
void RecoverInterruptedRun(Platform& platform, RunFiles& files, RunEnd& runEnd);

}  // namespace do2zo4
