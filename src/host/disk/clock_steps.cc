#include "host/disk/clock_steps.h"

namespace do2zo4 {

bool LaterChangesShow(const timespec& changed, const timespec& now) {
  constexpr long kNanosecondsPerSecond = 1'000'000'000;
  // The first time a later change can have: the start of the next step.
  timespec next = changed;
  if (changed.tv_nsec == 0) {
    next.tv_sec += 2;
  } else {
    long step = 1;
    for (long rest = changed.tv_nsec; rest % 10 == 0; rest /= 10) step *= 10;
    next.tv_nsec += step;
    if (next.tv_nsec >= kNanosecondsPerSecond) {
      next.tv_sec += 1;
      next.tv_nsec -= kNanosecondsPerSecond;
    }
  }
  return next.tv_sec < now.tv_sec || (next.tv_sec == now.tv_sec && next.tv_nsec <= now.tv_nsec);
}

}  // namespace do2zo4
