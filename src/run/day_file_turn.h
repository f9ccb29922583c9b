// What a day file meets in its turn before its record is written, decided in one place for the
// run, which carries it out, and for its preview (--list), which reports it. `MeetDayFile` asks
// its questions in the run's order and stops at the first that stops the run: the run answers
// each by doing the step (and ends there itself where a step of its own fails), the preview
// from what it found without changing anything.
#pragma once

#include <cstdint>

#include "console/messages.h"
#include "formats/schedule_formats.h"
#include "platform/disk.h"
#include "run/run_rules.h"
#include "run/run_steps.h"

namespace do2zo4 {

// A DOS call's refusal, with the error number it stops the run with (a critical error's number
// taken at once, since it belongs to that call).
struct Refusal {
  DosError error = DosError::kNone;
  uint8_t errorNumber = 0;
  bool any() const { return error != DosError::kNone; }
};

// What stops a day file's turn, in the order the run meets it.
enum class TurnStop : uint8_t {
  kNone,
  kNoDayNumber,     // its name gives no day number
  kNotOpened,       // it cannot be opened, or is gone since the listing
  kNotStamped,      // which file it is cannot be told
  kIsSchedule,      // it is "ma.dat" under another name
  kRefusesDelete,   // hidden, system or read-only: its delete would be refused
  kNotRead,         // it cannot be read
  kDirectoryKeeps,  // the first file's: the directory would keep it
};

// Where a day file's turn ended, and what it found on the way: its day number and, once it is
// open, which file it is.
struct TurnOutcome {
  TurnStop stop = TurnStop::kNone;
  uint8_t errorNumber = 0;
  DosError refusal = DosError::kNone;  // the DOS call's answer, where one stopped it
  int16_t day = 0;
  FileStamp stamp;
  bool stopped() const { return stop != TurnStop::kNone; }
};

// The questions, as `Turn` answers them:
//   void At(RunStep)                       the step the turn is entering
//   DayNumberResult DayNumber()            the day number its name gives
//   Refusal Open()                         opens it
//   Refusal Stamp(FileStamp&)              which file it is, with its size and attributes
//   void Opened(FileStamp&)                the file is told: the run's batch may end before it
//   Refusal Read(int16_t day)              reads it into its record
//   void Close()
//   Refusal DirectoryTakesChanges()        for the first file only
// `schedule` is "ma.dat" as the run holds it open; none where it is not there yet.
template <class Turn>
TurnOutcome MeetDayFile(Turn& turn, const FileStamp* schedule, bool first) {
  // One outcome, filled in place and returned as it stands wherever the turn ends.
  TurnOutcome met;
  const auto stop = [&met](TurnStop at, uint8_t errorNumber, DosError refusal = DosError::kNone) {
    met.stop = at;
    met.errorNumber = errorNumber;
    met.refusal = refusal;
  };

  turn.At(RunStep::kTakeDayNumber);
  const DayNumberResult day = turn.DayNumber();
  if (!day.ok()) {
    stop(TurnStop::kNoDayNumber, day.errorNumber);
    return met;
  }
  met.day = day.day;

  turn.At(RunStep::kOpenDayFile);
  // Never created: a day file that vanished since the listing is not a day of zeros.
  if (const Refusal opened = turn.Open(); opened.any()) {
    stop(TurnStop::kNotOpened, opened.errorNumber, opened.error);
    return met;
  }
  // What is deleted later must be this very file, unchanged; and "ma.dat" under another name
  // would be converted into a record of itself.
  if (const Refusal stamped = turn.Stamp(met.stamp); stamped.any()) {
    stop(TurnStop::kNotStamped, stamped.errorNumber, stamped.error);
    return met;
  }
  if (schedule != nullptr && met.stamp.SameFile(*schedule)) {
    stop(TurnStop::kIsSchedule, error_number::kPathFileAccessError);
    return met;
  }
  turn.Opened(met.stamp);
  // A file that would refuse its delete stops the run before its record is written: every run
  // would add its day once more otherwise.
  if (const DosError refusal = DeleteRefusal(met.stamp.attributes); refusal != DosError::kNone) {
    turn.At(RunStep::kDeleteDayFiles);
    stop(TurnStop::kRefusesDelete, ErrorNumberFor(refusal, 0), refusal);
    return met;
  }

  turn.At(RunStep::kReadDayFile);
  if (const Refusal read = turn.Read(met.day); read.any()) {
    stop(TurnStop::kNotRead, read.errorNumber, read.error);
    return met;
  }
  turn.At(RunStep::kCloseDayFile);
  turn.Close();
  if (first) {
    // A directory that keeps its day files would have every run add the same first day again.
    turn.At(RunStep::kDeleteDayFiles);
    if (const Refusal kept = turn.DirectoryTakesChanges(); kept.any()) {
      stop(TurnStop::kDirectoryKeeps, kept.errorNumber, kept.error);
    }
  }
  return met;
}

}  // namespace do2zo4
