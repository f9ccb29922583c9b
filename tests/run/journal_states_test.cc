// What a run does with each state a journal can be found in at its start: what its recovery
// deletes, where it cuts "ma.dat" and whether the journal goes, then what the whole run leaves.
// Each row seeds "ma.dat" (one old record, then what the batch left of its records), the batch's
// three day files as they stand, and the journal's bytes.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "call_log.h"
#include "fault_scenarios.h"
#include "formats/journal_format.h"

namespace do2zo4::fault_suite {
namespace {

// A day file of the batch as the run finds it.
enum class DayFile : uint8_t {
  kPresent,        // the file the batch read, unchanged
  kGone,           // deleted
  kChangedAfter,   // the same file, its content changed after the journal was written
  kChangedBefore,  // the same file, its content changed before the journal was written
  kReplaced,       // another file under the name, made after the journal (another inode)
};

enum class JournalBytes : uint8_t {
  kAbsent,
  kEmpty,
  kZeros,
  kSignaturePrefix,  // as far as a journal torn when it was made may have got
  kValid,
  kTorn,               // valid but for one byte
  kOtherSchedule,      // valid, naming another "ma.dat"
  kDeleteNothing,      // valid, marked "delete nothing"
  kForeign,            // another program's file
  kForeignNothingElse  // the same, in a directory with nothing to convert
};

struct JournalRow {
  const char* name;
  JournalBytes journal;
  // "ma.dat" after its old record: A, B, C the batch's records; z a record of zeros, t part of
  // a record; "-" no "ma.dat" at all.
  std::string schedule;
  DayFile a, b, c;
  // Expected: the day files the recovery deletes, the records (after the old one) it cuts
  // "ma.dat" back to (none: no cut), then how the run ends and what it leaves: "ma.dat" after
  // its old record (a, b, c the records of a changed or replaced file's new content) and the
  // day files left.
  std::string deleted;
  std::optional<size_t> cutTo;
  uint16_t errorCode;
  std::string scheduleAfter;
  std::string filesAfter;
};

void PrintTo(const JournalRow& row, std::ostream* out) {
  *out << row.name;
}

using enum DayFile;
using enum JournalBytes;

const JournalRow kRows[] = {
    // No batch to finish: nothing deleted or cut, the run converts what is there.
    {"Absent", kAbsent, "", kPresent, kPresent, kPresent, "", std::nullopt, 0, "ABC", ""},
    {"Empty", kEmpty, "", kPresent, kPresent, kPresent, "", std::nullopt, 0, "ABC", ""},
    {"Zeros", kZeros, "", kPresent, kPresent, kPresent, "", std::nullopt, 0, "ABC", ""},
    {"SignaturePrefix", kSignaturePrefix, "", kPresent, kPresent, kPresent, "", std::nullopt, 0,
     "ABC", ""},
    // A journal torn while it was rewritten: the batch it named was committed, nothing of the
    // new one written. A partial record left at the end is not the recovery's to cut; the run
    // writes over it.
    {"Torn", kTorn, "t", kPresent, kPresent, kPresent, "", std::nullopt, 0, "ABC", ""},
    // Cut off after the sync, in the middle of the deletes: A went, B and C have their records.
    {"ValidCutOffInTheDeletes", kValid, "ABC", kGone, kPresent, kPresent, "BC", std::nullopt, 0,
     "ABC", ""},
    // Cut off before the sync: C's record is torn, so it is cut off and C converted again.
    {"ValidLastRecordTorn", kValid, "ABt", kPresent, kPresent, kPresent, "AB", 2, 0, "ABC", ""},
    // A record of zeros in the middle (its data lost, its size kept): B and what follows go
    // again, even C's whole record.
    {"ValidZerosInTheMiddle", kValid, "AzC", kPresent, kPresent, kPresent, "A", 1, 0, "ABC", ""},
    {"ValidNothingWritten", kValid, "", kPresent, kPresent, kPresent, "", std::nullopt, 0, "ABC",
     ""},
    // All committed, none deleted: the recovery leaves nothing to convert.
    {"ValidAllCommitted", kValid, "ABC", kPresent, kPresent, kPresent, "ABC", std::nullopt, 0,
     "ABC", ""},
    // A journal whose batch was finished but whose removal a crash undid.
    {"StaleItsFilesGone", kValid, "ABC", kGone, kGone, kGone, "", std::nullopt, 0, "ABC", ""},
    // New files under the batch's names are other files: kept, and converted.
    {"StaleNamesTakenByNewFiles", kValid, "ABC", kReplaced, kReplaced, kGone, "", std::nullopt, 0,
     "ABCab", ""},
    // A changed after the batch began is another file now: its record (of what was read) stays,
    // the file stays and its new content is converted, as when a one-file run finds a day file
    // changed before its delete. B and C go.
    {"NamingAFileChangedSince", kValid, "ABC", kChangedAfter, kPresent, kPresent, "BC",
     std::nullopt, 0, "ABCa", ""},
    // B unchanged since the batch began but not of the record at its place: that record was
    // never written whole, so it and all after it go, and B and C are converted again.
    {"NamingAFileNotOfItsRecord", kValid, "ABC", kPresent, kChangedBefore, kPresent, "A", 1, 0,
     "AbC", ""},
    // Another "ma.dat" (a copy put back, say): its records are none of the batch's.
    {"AnotherScheduleFile", kOtherSchedule, "", kPresent, kPresent, kPresent, "", std::nullopt, 0,
     "ABC", ""},
    // A sync failed: whatever the records look like, they are cut off and converted again.
    {"MarkedDeleteNothing", kDeleteNothing, "ABC", kPresent, kPresent, kPresent, "", 0, 0, "ABC",
     ""},
    // No "ma.dat": nothing to finish, nothing created by the recovery; the run makes it anew.
    {"NoScheduleFile", kValid, "-", kPresent, kPresent, kPresent, "", std::nullopt, 0, "*ABC", ""},
    // Not ours: nothing is touched, even with nothing to convert.
    {"Foreign", kForeign, "AB", kPresent, kPresent, kPresent, "", std::nullopt, 75, "AB", "ABC"},
    {"ForeignNothingToConvert", kForeignNothingElse, "", kGone, kGone, kGone, "", std::nullopt, 75,
     "", ""},
};

constexpr int16_t kDays[] = {1, 2, 3};
const char* const kNames[] = {"1.APT", "2.APT", "3.APT"};

Bytes Original(size_t i) {
  return Pattern(i == 1 ? 4355 : 300 * (i + 1), static_cast<uint8_t>(40 + i));
}
Bytes Changed(size_t i) {
  return Pattern(500, static_cast<uint8_t>(90 + i));
}
const Bytes kOldRecord = RecordOf(100, Pattern(4355, 7));

// "ma.dat" after its old record as a row spells it.
Bytes ScheduleOf(const std::string& records) {
  Bytes bytes = kOldRecord;
  for (const char code : records) {
    const size_t i = static_cast<size_t>(std::tolower(code) - 'a');
    if (code == 'z') {
      bytes.resize(bytes.size() + kDayRecordSize, 0);
    } else if (code == 't') {
      const Bytes torn = RecordOf(kDays[2], Original(2));
      bytes.insert(bytes.end(), torn.begin(), torn.begin() + 2000);
    } else if (code != '*') {
      const Bytes record = RecordOf(kDays[i], std::islower(code) ? Changed(i) : Original(i));
      bytes.insert(bytes.end(), record.begin(), record.end());
    }
  }
  return bytes;
}

FileStamp StampOf(FakeDisk& disk, std::string_view name) {
  const FileHandle handle = disk.Open(name, FileAccess::kReadOnly).value;
  const FileStamp stamp = disk.Stamp(handle).value;
  disk.Close(handle);
  return stamp;
}

FakeDisk Seed(const JournalRow& row) {
  FakeDisk disk;
  const bool schedule = row.schedule != "-";
  disk.AddFile("MA.DAT", ScheduleOf(schedule ? row.schedule : ""));
  const DayFile states[] = {row.a, row.b, row.c};
  if (row.journal != kForeignNothingElse) {
    for (size_t i = 0; i < 3; ++i) disk.AddFile(kNames[i], Original(i));
  }
  Journal journal;
  const FileStamp scheduleStamp = StampOf(disk, "MA.DAT");
  journal.scheduleDevice = scheduleStamp.device;
  journal.scheduleInode = scheduleStamp.inode + (row.journal == kOtherSchedule ? 1000 : 0);
  journal.firstRecord = 2;
  journal.deleteNothing = row.journal == kDeleteNothing;
  for (size_t i = 0; i < 3 && row.journal != kForeignNothingElse; ++i) {
    journal.files.push_back({kNames[i], disk.Identify(kNames[i]).value.inode, kDays[i]});
  }
  for (size_t i = 0; i < 3; ++i) {
    if (states[i] == kChangedBefore) disk.AddFile(kNames[i], Changed(i));
  }
  if (!schedule) disk.RemoveElsewhere("MA.DAT");

  Bytes bytes = EncodeJournal(journal);
  switch (row.journal) {
    case kAbsent:
      break;
    case kEmpty:
      disk.AddFile("MA.JNL", {});
      break;
    case kZeros:
      disk.AddFile("MA.JNL", Bytes(64, 0));
      break;
    case kSignaturePrefix:
      disk.AddFile("MA.JNL", Bytes(bytes.begin(), bytes.begin() + 5));
      break;
    case kTorn:
      bytes[bytes.size() / 2] ^= 0x40;
      disk.AddFile("MA.JNL", bytes);
      break;
    case kForeign:
    case kForeignNothingElse:
      disk.AddFile("MA.JNL", Bytes{'n', 'o', 't', 'e', 's', '\n'});
      break;
    default:
      disk.AddFile("MA.JNL", bytes);
      break;
  }
  for (size_t i = 0; i < 3; ++i) {
    if (states[i] == kChangedAfter) disk.AddFile(kNames[i], Changed(i));
    if (states[i] == kReplaced) disk.ReplaceElsewhere(kNames[i], Changed(i));
    if (states[i] == kGone && disk.Exists(kNames[i])) disk.RemoveElsewhere(kNames[i]);
  }
  return disk;
}

class JournalStates : public ::testing::TestWithParam<JournalRow> {};

TEST_P(JournalStates, RecoveryDeletesCutsAndKeepsWhatTheStateAllows) {
  const JournalRow& row = GetParam();
  FakeDisk disk = Seed(row);
  const std::optional<Bytes> journalBefore = disk.FileBytes("MA.JNL");
  const size_t firstCall = disk.Calls().size();
  const RunOutcome outcome = RunProgram(disk, {.batchFiles = 3});

  // The recovery's deletes and cut: the calls before the directory is counted.
  std::string deleted;
  std::optional<size_t> cutTo;
  bool created = false;
  const std::vector<DiskCall> calls(disk.Calls().begin() + static_cast<ptrdiff_t>(firstCall),
                                    disk.Calls().end());
  const std::vector<std::string> names = NamesOfCalls(calls);
  for (size_t k = 0; k < calls.size() && calls[k].op != DiskOp::kFindFirst; ++k) {
    if (calls[k].op == DiskOp::kDeleteHostFile && calls[k].result == DosError::kNone) {
      deleted += static_cast<char>('A' + (calls[k].name[0] - '1'));
    }
    if (calls[k].op == DiskOp::kTruncate && names[k] == "ma.dat") {
      cutTo = (calls[k].offset - kOldRecord.size()) / kDayRecordSize;
    }
    created = created || calls[k].op == DiskOp::kCreateNew;
  }
  EXPECT_EQ(deleted, row.deleted);
  EXPECT_EQ(cutTo, row.cutTo);
  EXPECT_FALSE(created) << "the recovery made a file";

  EXPECT_FALSE(outcome.crashed);
  EXPECT_EQ(outcome.errorCode, row.errorCode);
  EXPECT_EQ(outcome.status, row.errorCode == 0 ? 0 : 255);
  if (row.errorCode != 0) {
    EXPECT_EQ(disk.FileBytes("MA.JNL"), journalBefore) << "another program's file was touched";
    EXPECT_NE(outcome.report.find("Path/File access error in line 0 of module DO2ZO4   at "
                                  "address 0001:0510"),
              std::string::npos)
        << outcome.report;
  } else {
    EXPECT_FALSE(disk.Exists("MA.JNL")) << "the journal is left";
  }
  const std::string expected = row.scheduleAfter;
  Bytes schedule = ScheduleOf(expected);
  // A new "ma.dat" holds the batch's records only.
  if (expected.starts_with('*'))
    schedule.erase(schedule.begin(), schedule.begin() + kDayRecordSize);
  EXPECT_EQ(disk.FileBytes("MA.DAT"), schedule)
      << "ma.dat holds " << disk.FileBytes("MA.DAT").value_or(Bytes{}).size() << " bytes";
  std::string left;
  for (size_t i = 0; i < 3; ++i) {
    if (disk.Exists(kNames[i])) left += static_cast<char>('A' + i);
  }
  EXPECT_EQ(left, row.filesAfter);
}

std::string RowName(const ::testing::TestParamInfo<JournalRow>& row) {
  return row.param.name;
}
INSTANTIATE_TEST_SUITE_P(Rows, JournalStates, ::testing::ValuesIn(kRows), RowName);

// Where the recovery leaves no day file, the run ends as one in a directory without any does:
// the same output, no further calls but the count's.
TEST(JournalStatesTest, NothingLeftAfterTheRecoveryEndsAsARunWithNothingToConvert) {
  FakeDisk nothing;
  nothing.AddFile("MA.DAT", kOldRecord);
  const RunOutcome nothingOutcome = RunProgram(nothing, {.batchFiles = 3});
  for (const JournalRow& row : kRows) {
    if (std::string_view(row.name) != "ValidAllCommitted" &&
        std::string_view(row.name) != "StaleItsFilesGone") {
      continue;
    }
    FakeDisk disk = Seed(row);
    const RunOutcome outcome = RunProgram(disk, {.batchFiles = 3});
    EXPECT_EQ(outcome.status, 0) << row.name;
    EXPECT_EQ(outcome.report, nothingOutcome.report) << row.name;
    EXPECT_EQ(disk.FileNames(), std::vector<std::string>{"MA.DAT"}) << row.name;
    EXPECT_EQ(disk.Calls().back().op, nothing.Calls().back().op) << row.name;
  }
}

}  // namespace
}  // namespace do2zo4::fault_suite
