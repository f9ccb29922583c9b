// What a run in the current directory would do, found without touching anything (--list): the
// run's own listing, number rule, rules and recovery judgement, with each step that would
// change the disk replaced by a question that changes nothing (may this file be opened for
// writing, does another process hold the lock on "ma.dat", would this delete be refused).
// Nothing is created, written, locked, deleted or shown. What only the run itself can meet (a
// full disk, a failing device, other programs at work meanwhile) is not predicted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "formats/journal_format.h"
#include "formats/schedule_formats.h"
#include "platform/platform.h"
#include "run/recovery_plan.h"

namespace do2zo4 {

// A failure the run would stop at: its error number and what causes it.
struct PredictedFailure {
  uint8_t errorNumber = 0;  // 0: none
  std::string cause;
  bool any() const { return errorNumber != 0; }
};

enum class DayFileFate : uint8_t {
  kConverted,   // its record is written and the file deleted
  kStop,        // the run stops at it before its record is written
  kNotReached,  // the run stops before its turn
};

struct DayFilePreview {
  std::string name;              // as the run shows it: the 8.3 name or its alias
  std::string hostName;          // the host's own name; empty when it could not be told
  std::optional<uint64_t> size;  // empty when the file could not be opened
  std::optional<int16_t> day;    // the day number its name gives
  uint32_t record = 0;           // the record its day is written as; 0 for none
  DayFileFate fate = DayFileFate::kConverted;
  // For kStop, the run's failure; for kNotReached, one the file would meet in its turn, when it
  // is plain from the file alone.
  PredictedFailure failure;
  // A record "ma.dat" already holds (before the run adds its own) that is exactly the one this
  // file gives: the same day and the same slots; 0 for none.
  uint32_t inSchedule = 0;
};

// What a user moving data wants to hear before the run, though the run converts it all the same.
enum class WarningKind : uint8_t {
  kDayZero,     // its name gives day 0 without a number that says 0
  kAliasDay,    // the 8.3 alias the run reads gives another day than the file's own name
  kSameDay,     // more than one file gives the day
  kLong,        // the bytes past 4,355 are not converted
  kEmpty,       // its record holds 65 empty slots
  kInSchedule,  // "ma.dat" already holds its exact record
};

enum class DayZeroReason : uint8_t {
  kNoNumber,          // its name holds no digit
  kDigitsNotLeading,  // it holds digits, but does not begin with them
  kAlias,             // its own name gives another day, which its 8.3 alias does not keep
};

struct DataWarning {
  WarningKind kind = WarningKind::kDayZero;
  // Indices into Preview::files: the file, or for kSameDay each file that gives the day.
  std::vector<size_t> files;
  int16_t day = 0;  // kSameDay
  DayZeroReason reason = DayZeroReason::kNoNumber;
  // kDayZero for kAlias, and kAliasDay: what the file's own name gives by the same rule.
  DayNumberResult ownName;
};

struct SchedulePreview {
  bool exists = false;
  std::string hostName;
  uint64_t length = 0;  // as it stands now
  // What the run's open of it gets.
  FileAccess access = FileAccess::kReadWrite;
  // Another process holds a lock the run's would meet.
  bool lockHeld = false;
  // The file system offers no locking: the run's lock fails.
  bool noLocking = false;
  // Whole records once the recovery has cut what it cuts.
  uint32_t appendBase = 0;
};

enum class JournalState : uint8_t {
  kNone,          // no journal: the last run ended
  kNamesNoBatch,  // ours, but empty or torn: the run removes it
  kNoSchedule,    // names a batch, but there is no "ma.dat": the run removes it
  kBatch,         // names a batch: the run finishes it first
  kDoubt,         // names a batch the run cannot judge: it stops, touching nothing
  kForeign,       // another program's file under the journal's name: the run stops
  kInUse,         // the journal of another run at work here, which holds "ma.dat"
  kUnknown,       // it could not be read
};

struct RecoveryPreview {
  JournalState state = JournalState::kNone;
  std::string hostName;
  Journal journal;  // kBatch, kDoubt: the batch it names
  // kBatch: whether its records were committed (its day files are deleted where their records
  // stand) or it was still being written (its records are cut off again), and how many.
  bool committed = false;
  size_t committedRecords = 0;
  // The journal names "ma.dat" as it was before it was removed or replaced.
  bool otherSchedule = false;
  JournalDoubt doubt = JournalDoubt::kNone;  // kDoubt
  std::vector<std::string> deletes;          // host names of the day files it deletes
  std::optional<uint64_t> cutTo;             // "ma.dat" is cut to this length
};

// Where the run would stop.
enum class StopPlace : uint8_t { kNone, kRecovery, kListing, kSchedule, kDayFile };

struct Preview {
  RecoveryPreview recovery;
  SchedulePreview schedule;
  // Day files the run finds (after the recovery's deletions), counted to the end even past the
  // 65,535 the run's count stops at; with `foundMore`, only how many there are at least, as the
  // search of them failed before its end.
  size_t found = 0;
  bool foundMore = false;
  std::vector<DayFilePreview> files;
  StopPlace failedAt = StopPlace::kNone;
  size_t failedFile = 0;  // for kDayFile: its index in `files`
  PredictedFailure failure;
  size_t converted = 0;  // day files converted and deleted before the end
  // Of the files, by kind in the order of WarningKind, and in the order of the files within one.
  std::vector<DataWarning> warnings;
};

Preview PreviewRun(Platform& platform);
// The same for a journal left in the current directory alone: what the run's recovery would do.
RecoveryPreview PreviewJournal(Platform& platform);

}  // namespace do2zo4
