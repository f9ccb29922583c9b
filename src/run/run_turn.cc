#include "run/run_turn.h"

#include "run/committed_delete.h"

namespace do2zo4 {

void RunTurn::Stop(const TurnOutcome& met) {
  switch (met.stop) {
    case TurnStop::kNoDayNumber:
      files_.FailNamed(met.errorNumber, name_);
    case TurnStop::kIsSchedule:
      files_.Fail(met.errorNumber, kDayFile);
    case TurnStop::kRefusesDelete:
      // The batch so far is committed first, and the day file closed with it.
      files_.Fail(met.refusal, kDayFile, DeleteRefusalCause(met.refusal));
    case TurnStop::kNone:
    case TurnStop::kNotOpened:
    case TurnStop::kNotStamped:
    case TurnStop::kNotRead:
    case TurnStop::kDirectoryKeeps:
      // The run's own steps end the run where they fail, before MeetDayFile hears of it.
      break;
  }
}

}  // namespace do2zo4
