// A day file's turn in the run, up to its record: its name shown, the file opened, told apart
// from "ma.dat", stopped where its delete would be refused, read into its record and closed,
// as MeetDayFile (day_file_turn.h) orders it. The run's own steps end the run themselves where
// they fail; a stop MeetDayFile decides ends it here, naming the file.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "console/console.h"
#include "console/run_end.h"
#include "dirsvc/matching_files.h"
#include "formats/schedule_formats.h"
#include "run/batch.h"
#include "run/day_file_turn.h"
#include "run/run_files.h"

namespace do2zo4 {

class RunTurn {
 public:
  RunTurn(Console& console, RunFiles& files, RunEnd& runEnd, Batch& batch,
          const FileStamp& schedule)
      : console_(console), files_(files), runEnd_(runEnd), batch_(batch), schedule_(schedule) {}

  // The turn of the name table's entry `entry` (from 1) of `names`, its record read into
  // `record`, which is overwritten whole, so that no day leaks into the next. Returns the day
  // file as read: its day number, and its stamp for the delete at its batch's commit.
  TurnOutcome Take(const NameTable& names, size_t entry, DayRecord& record) {
    const std::string& shown = names[entry];
    name_ = WithoutTrailingBlanks(shown);
    record_ = &record;
    Show(shown);
    TurnOutcome met = MeetDayFile(*this, &schedule_, entry == 1);
    if (met.stopped()) Stop(met);
    return met;
  }
  // The name of the day file in hand, as the run opened it.
  std::string_view name() const { return name_; }

  // MeetDayFile's questions, answered by doing each step.
  void At(RunStep step) { MarkStep(runEnd_, step); }
  DayNumberResult DayNumber() {
    // The batch's plan took the day numbers of its files from their names already.
    if (const std::optional<int16_t> planned = batch_.PlannedDay()) return {*planned, 0};
    return DayNumberFromName(name_);
  }
  Refusal Open() {
    files_.OpenRandom(kDayFile, name_, kDayFileBytes, IfMissing::kFail);
    return {};
  }
  Refusal Stamp(FileStamp& stamp) {
    stamp = files_.Stamp(kDayFile);
    return {};
  }
  void Opened(FileStamp& stamp) { batch_.Opened(stamp); }
  Refusal Read(int16_t day) {
    FillDayRecord(day, files_.ReadFromStart(kDayFile, record_->Slots()), *record_);
    return {};
  }
  void Close() { files_.Close(kDayFile); }
  Refusal DirectoryTakesChanges() {
    files_.CheckDirectoryTakesChanges();
    return {};
  }

 private:
  void Show(const std::string& entry) {
    MarkStep(runEnd_, RunStep::kShowName);
    console_.MoveCursor(5, 2);
    console_.PrintText("Converting File: ");
    console_.PrintLine(entry);
    // Its record's number is its place in the table, after the records "ma.dat" held.
    MarkStep(runEnd_, RunStep::kFixRecordNumber);
  }
  // Ends the run at a stop MeetDayFile decided.
  void Stop(const TurnOutcome& met);

  Console& console_;
  RunFiles& files_;
  RunEnd& runEnd_;
  Batch& batch_;
  const FileStamp& schedule_;
  // The turn in hand.
  std::string_view name_;
  DayRecord* record_ = nullptr;
};

}  // namespace do2zo4
