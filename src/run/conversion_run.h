// The whole program between start-up and the end: banner, start message, every "*.apt" file of
// the current directory converted into one record of "ma.dat" and deleted, end message.
#pragma once

#include "console/run_end.h"
#include "platform/platform.h"

namespace do2zo4 {

// Runs once and ends the process through EndRun or, at the first failing step, FailRun.
// `runEnd` must have been started up.
[[noreturn]] void RunConversion(Platform& platform, RunEnd& runEnd);

}  // namespace do2zo4
