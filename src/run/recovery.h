// Finishing the batch of a run that was cut off: at the start of a run, before the directory is
// counted, a journal left beside "ma.dat" is read. The day files of the batch whose exact
// records stand durably in "ma.dat" are deleted; records after them, which may be torn or may
// never have reached the disk, are cut off, and their day files stay to be converted again. A
// journal naming no batch just goes. Nothing is printed.
#pragma once

#include "console/run_end.h"
#include "run/run_files.h"

namespace do2zo4 {

// Ends the run (75) when a file under the journal's name is not a journal of this program, and
// through FailRun, keeping the journal, when a step of the recovery fails.
void RecoverInterruptedRun(RunFiles& files, RunEnd& runEnd);

}  // namespace do2zo4
