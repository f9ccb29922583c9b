// A look at a combined schedule file after a run (--check): its whole records and a partial
// tail, the day numbers present, identical records (a day converted twice), day numbers whose
// records hold different slots, and a journal beside it (an interrupted run). Reads only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/disk.h"
#include "run/recovery_plan.h"

namespace do2zo4 {

struct CheckedRecord {
  uint32_t number = 0;  // from 1
  int16_t day = 0;
  uint8_t filledSlots = 0;  // slots not blank (all 00h or all 20h)
};

// A day number found in records that do not all hold the same slots.
struct DifferingDay {
  int16_t day = 0;
  std::vector<int32_t> records;
};

enum class JournalBeside : uint8_t {
  kNone,
  kBatch,          // names a batch of this file: an interrupted run, finished by the next one
  kOtherSchedule,  // names a batch of another file, or of this one before it was replaced
  kNamesNoBatch,   // ours, naming no batch: the next run removes it
  kDoubt,          // one the next run cannot judge: it stops at it (of another version, too
                   // long, or beside this directory's "ma.dat", as the run judges its batch)
  kForeign,        // not a journal of do2zo4: the next run stops at it
  kUnreadable,     // there, but it could not be read
};

struct ScheduleCheck {
  std::string name;  // the file as it was named (the host name of the default "ma.dat")
  uint64_t size = 0;
  uint64_t records = 0;
  uint64_t tail = 0;
  bool tooLarge = false;  // 4 GiB or more: refused by the run, its records not examined
  std::vector<CheckedRecord> perRecord;
  std::vector<int32_t> days;                    // distinct, ascending
  std::vector<std::vector<int32_t>> identical;  // record numbers of each set of equal records
  std::vector<DifferingDay> differing;
  JournalBeside journal = JournalBeside::kNone;
  std::string journalName;
  uint32_t journalFiles = 0;  // kBatch: how many day files, from which record
  uint32_t journalFirstRecord = 0;
  bool journalCommitted = false;  // kBatch, kOtherSchedule: its trailer says its records are
  JournalDoubt journalDoubt = JournalDoubt::kNone;  // kDoubt
};

struct CheckResult {
  std::optional<ScheduleCheck> check;
  std::string error;  // why the file could not be read, when `check` is empty
};

// Reads the schedule file at host path `path` (links followed), or without one the "ma.dat" of
// the disk's directory as the run finds it (links never followed). A file whose size is not what
// it holds (a pseudo-file) is refused, as its records cannot be told by its size.
CheckResult CheckSchedule(DosDisk& disk, const std::optional<std::string>& path);

}  // namespace do2zo4
