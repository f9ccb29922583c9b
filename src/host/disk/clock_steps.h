// Whether a directory's change time is sure to show the next change, on file systems whose
// clocks move in steps.
#pragma once

#include <ctime>

namespace do2zo4 {

// Whether any change made to a directory from `now` on is sure to give it another change time
// than `changed`. File systems take times from a clock that moves in steps (the kernel's tick;
// whole seconds, or two, on some), and a change within the step the last one fell in leaves the
// time as it was. The step is guessed from the zeros the nanoseconds end in: none for the
// tick, all of them for whole seconds.
bool LaterChangesShow(const timespec& changed, const timespec& now);

}  // namespace do2zo4
