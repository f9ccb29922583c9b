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
  kTouched,        // the same file and content, its change time moved (a chmod, a link)
  kReplaced,       // another file under the name, made after the journal (another inode)
  kReadOnlyNow,    // made read-only since
  kHiddenNow,      // made hidden since
};

enum class JournalBytes : uint8_t {
  kAbsent,
  kEmpty,
  kZeros,
  kSignaturePrefix,    // as far as a journal torn when it was made may have got
  kWriting,            // the header: cut off before the batch was committed
  kCommitted,          // header and trailer: cut off in the deletes
  kCommittedTwo,       // the trailer commits the first two files only
  kTornTrailer,        // the trailer cut short: as good as none
  kTornHeader,         // valid but for one byte
  kOtherVersion,       // ours, of another format version
  kNamesNoDayFile,     // names a file that is no day file as the batch's third
  kForeign,            // another program's file
  kForeignNothingElse  // the same, in a directory with nothing to convert
};

// What happens to "ma.dat" after the crash, before the run.
enum class Schedule : uint8_t {
  kAsLeft,
  kReplacedSameInode,  // another file under the name, given the freed inode again
  kReplacedByACopy,    // a copy of it put in its place (another inode)
};

struct JournalRow {
  const char* name;
  JournalBytes journal;
  // "ma.dat" after its old record: A, B, C the batch's records; z B's record with the blocks
  // wholly in it lost (zeros), t part of C's record, X another program's record; "-" no "ma.dat"
  // at all.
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
  Schedule scheduleChange = Schedule::kAsLeft;
  std::string_view address = "";  // of the report, where the run stops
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
    // A header torn while it was written: no record of its batch was written yet. A partial
    // record left at the end is not the recovery's to cut; the run writes over it.
    {"TornHeader", kTornHeader, "t", kPresent, kPresent, kPresent, "", std::nullopt, 0, "ABC", ""},

    // Cut off before the commit: whatever the batch wrote goes again, torn or whole, and its
    // day files are converted anew.
    {"WritingNothingWritten", kWriting, "", kPresent, kPresent, kPresent, "", std::nullopt, 0,
     "ABC", ""},
    {"WritingAllWritten", kWriting, "ABC", kPresent, kPresent, kPresent, "", 0, 0, "ABC", ""},
    {"WritingLastRecordTorn", kWriting, "ABt", kPresent, kPresent, kPresent, "", 0, 0, "ABC", ""},
    {"WritingZerosInTheMiddle", kWriting, "AzC", kPresent, kPresent, kPresent, "", 0, 0, "ABC", ""},
    // A torn record goes even when its day file's change time moved since.
    {"WritingTornRecordOfATouchedFile", kWriting, "ABt", kPresent, kPresent, kTouched, "", 0, 0,
     "ABC", ""},
    // A day file gone whose record was never written leaves nothing to judge there.
    {"WritingGoneFileNothingOfItWritten", kWriting, "A", kPresent, kPresent, kGone, "", 0, 0, "AB",
     ""},
    // What the recovery cannot prove the batch's own stops the run, touching nothing: records
    // appended by another program, past the batch or at its place; a day file changed since,
    // whose bytes no longer give the record; one gone whose record stands; "ma.dat" replaced
    // by another file that got its inode.
    {"WritingThenAppendedPastTheBatch", kWriting, "ABCX", kPresent, kPresent, kPresent, "",
     std::nullopt, 75, "ABCX", "ABC", Schedule::kAsLeft, "0001:0535"},
    {"WritingThenAppendedAtItsPlace", kWriting, "AXX", kPresent, kPresent, kPresent, "",
     std::nullopt, 75, "AXX", "ABC", Schedule::kAsLeft, "0001:0535"},
    {"WritingThenADayFileChanged", kWriting, "ABC", kPresent, kChangedAfter, kPresent, "",
     std::nullopt, 75, "ABC", "ABC", Schedule::kAsLeft, "0001:0535"},
    {"WritingThenADayFileGone", kWriting, "ABC", kPresent, kGone, kPresent, "", std::nullopt, 75,
     "ABC", "AC", Schedule::kAsLeft, "0001:0535"},
    {"WritingThenScheduleReplacedUnderItsInode", kWriting, "XX", kPresent, kPresent, kPresent, "",
     std::nullopt, 75, "XX", "ABC", Schedule::kReplacedSameInode, "0001:0535"},
    // No "ma.dat": nothing to finish, nothing created by the recovery; the run makes it anew.
    {"WritingNoScheduleFile", kWriting, "-", kPresent, kPresent, kPresent, "", std::nullopt, 0,
     "*ABC", ""},

    // Cut off after the commit, in the deletes: the day files whose records stand go.
    {"CommittedCutOffInTheDeletes", kCommitted, "ABC", kGone, kPresent, kPresent, "BC",
     std::nullopt, 0, "ABC", ""},
    {"CommittedNoneDeleted", kCommitted, "ABC", kPresent, kPresent, kPresent, "ABC", std::nullopt,
     0, "ABC", ""},
    {"CommittedAllDeleted", kCommitted, "ABC", kGone, kGone, kGone, "", std::nullopt, 0, "ABC", ""},
    // A file whose stamp moved with its bytes the same still holds its record.
    {"CommittedATouchedFile", kCommitted, "ABC", kPresent, kTouched, kPresent, "ABC", std::nullopt,
     0, "ABC", ""},
    // A file changed since is another day now: it stays, and is converted as it is.
    {"CommittedAChangedFile", kCommitted, "ABC", kGone, kChangedAfter, kPresent, "C", std::nullopt,
     0, "ABCb", ""},
    {"CommittedAReplacedFile", kCommitted, "ABC", kPresent, kReplaced, kPresent, "AC", std::nullopt,
     0, "ABCb", ""},
    // "ma.dat" cut since: files whose records went are converted again.
    {"CommittedScheduleCutSince", kCommitted, "A", kPresent, kPresent, kPresent, "A", std::nullopt,
     0, "ABC", ""},
    // A copy put in its place still holds the records: judged by them, not by its inode.
    {"CommittedScheduleReplacedByACopy", kCommitted, "ABC", kPresent, kPresent, kPresent, "ABC",
     std::nullopt, 0, "ABC", "", Schedule::kReplacedByACopy},
    // Only what the trailer commits is deleted; the rest is converted.
    {"CommittedTheFirstTwo", kCommittedTwo, "AB", kPresent, kPresent, kPresent, "AB", std::nullopt,
     0, "ABC", ""},
    // A trailer cut short commits nothing: the batch is cut back.
    {"TornTrailer", kTornTrailer, "ABC", kPresent, kPresent, kPresent, "", 0, 0, "ABC", ""},
    // A day file that refuses its delete stops the run once the others are deleted; the
    // journal stays, and a later run deletes it rather than convert it again.
    {"CommittedAFileMadeReadOnly", kCommitted, "ABC", kPresent, kReadOnlyNow, kPresent, "AC",
     std::nullopt, 75, "ABC", "B", Schedule::kAsLeft, "0001:0540"},
    {"CommittedAFileMadeHidden", kCommitted, "ABC", kPresent, kHiddenNow, kPresent, "AC",
     std::nullopt, 53, "ABC", "B", Schedule::kAsLeft, "0001:0540"},

    // Journals that cannot be judged, and another program's file: nothing is touched, even
    // with nothing to convert.
    {"OtherVersion", kOtherVersion, "ABC", kPresent, kPresent, kPresent, "", std::nullopt, 75,
     "ABC", "ABC", Schedule::kAsLeft, "0001:0535"},
    {"NamesAFileThatIsNoDayFile", kNamesNoDayFile, "ABC", kPresent, kPresent, kPresent, "",
     std::nullopt, 75, "ABC", "ABC", Schedule::kAsLeft, "0001:0535"},
    {"Foreign", kForeign, "AB", kPresent, kPresent, kPresent, "", std::nullopt, 75, "AB", "ABC",
     Schedule::kAsLeft, "0001:0510"},
    {"ForeignNothingToConvert", kForeignNothingElse, "", kGone, kGone, kGone, "", std::nullopt, 75,
     "", "", Schedule::kAsLeft, "0001:0510"},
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
const Bytes kOtherProgramsRecord = RecordOf(7, Pattern(4355, 200));

// "ma.dat" after its old record as a row spells it.
Bytes ScheduleOf(const std::string& records) {
  Bytes bytes = kOldRecord;
  for (const char code : records) {
    const size_t i = static_cast<size_t>(std::tolower(code) - 'a');
    if (code == 'z') {
      // The record's blocks of the disk lost, as a crash loses them: each 512 bytes of the file
      // that lie wholly within it.
      const size_t start = bytes.size();
      const Bytes record = RecordOf(kDays[1], Original(1));
      bytes.insert(bytes.end(), record.begin(), record.end());
      for (size_t block = (start + 511) / 512 * 512; block + 512 <= bytes.size(); block += 512) {
        std::fill_n(bytes.begin() + static_cast<ptrdiff_t>(block), 512, uint8_t{0});
      }
    } else if (code == 't') {
      const Bytes torn = RecordOf(kDays[2], Original(2));
      bytes.insert(bytes.end(), torn.begin(), torn.begin() + 2000);
    } else if (code == 'X') {
      bytes.insert(bytes.end(), kOtherProgramsRecord.begin(), kOtherProgramsRecord.end());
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
  const bool replaced = row.scheduleChange != Schedule::kAsLeft;
  disk.AddFile("MA.DAT", ScheduleOf(schedule && !replaced ? row.schedule : ""));
  const DayFile states[] = {row.a, row.b, row.c};
  if (row.journal != kForeignNothingElse) {
    for (size_t i = 0; i < 3; ++i) disk.AddFile(kNames[i], Original(i));
  }
  disk.AddFile("NOTES.TXT", Pattern(9000, 3));
  const FileStamp scheduleStamp = StampOf(disk, "MA.DAT");
  Journal journal;
  journal.schedule = {scheduleStamp.device, scheduleStamp.inode, scheduleStamp.bornKnown,
                      scheduleStamp.bornNanoseconds};
  journal.firstRecord = 2;
  std::vector<uint64_t> sizes;
  for (size_t i = 0; i < 3 && row.journal != kForeignNothingElse; ++i) {
    const bool notes = i == 2 && row.journal == kNamesNoDayFile;
    const char* name = notes ? "NOTES.TXT" : kNames[i];
    journal.files.push_back({name, disk.Identify(name).value.inode, kDays[i]});
    sizes.push_back(Original(i).size());
  }
  for (size_t i = 0; i < 3; ++i) {
    if (states[i] == kChangedBefore) disk.AddFile(kNames[i], Changed(i));
  }
  if (!schedule) disk.RemoveElsewhere("MA.DAT");

  Bytes bytes = EncodeJournal(journal);
  const auto withTrailer = [&](std::vector<uint64_t> committed) {
    const Bytes trailer = EncodeCommit(bytes, JournalCommit{std::move(committed)});
    Bytes all = bytes;
    all.insert(all.end(), trailer.begin(), trailer.end());
    return all;
  };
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
    case kTornHeader:
      bytes[bytes.size() / 2] ^= 0x40;
      disk.AddFile("MA.JNL", bytes);
      break;
    case kCommitted:
      disk.AddFile("MA.JNL", withTrailer(sizes));
      break;
    case kCommittedTwo:
      disk.AddFile("MA.JNL", withTrailer({sizes[0], sizes[1]}));
      break;
    case kTornTrailer: {
      const Bytes all = withTrailer(sizes);
      disk.AddFile("MA.JNL", Bytes(all.begin(), all.end() - 6));
      break;
    }
    case kOtherVersion:
      bytes[8] = 3;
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
  if (row.scheduleChange == Schedule::kReplacedSameInode) {
    disk.ReplaceElsewhere("MA.DAT", ScheduleOf(row.schedule), true);
  } else if (row.scheduleChange == Schedule::kReplacedByACopy) {
    disk.ReplaceElsewhere("MA.DAT", ScheduleOf(row.schedule));
  }
  for (size_t i = 0; i < 3; ++i) {
    switch (states[i]) {
      case kChangedAfter:
        disk.RewriteElsewhere(kNames[i], Changed(i));
        break;
      case kTouched:
        disk.TouchElsewhere(kNames[i]);
        break;
      case kReplaced:
        disk.ReplaceElsewhere(kNames[i], Changed(i));
        break;
      case kReadOnlyNow:
        disk.SetAttributes(kNames[i], kAttrReadOnly);
        break;
      case kHiddenNow:
        disk.SetAttributes(kNames[i], kAttrHidden);
        break;
      case kGone:
        if (disk.Exists(kNames[i])) disk.RemoveElsewhere(kNames[i]);
        break;
      default:
        break;
    }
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
  for (size_t k = 0; k < RecoveryEnd(calls); ++k) {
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
    // Kept as it was, for the next run or the user: a refused delete only stops the run.
    if (row.deleted.empty()) {
      EXPECT_EQ(disk.FileBytes("MA.JNL"), journalBefore) << "the journal was touched";
    } else {
      EXPECT_TRUE(disk.Exists("MA.JNL")) << "the journal went";
    }
    EXPECT_NE(outcome.report.find("at address " + std::string(row.address)), std::string::npos)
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
  EXPECT_TRUE(disk.Exists("NOTES.TXT")) << "a file that is no day file was deleted";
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
  nothing.AddFile("NOTES.TXT", Pattern(9000, 3));
  const RunOutcome nothingOutcome = RunProgram(nothing, {.batchFiles = 3});
  for (const JournalRow& row : kRows) {
    if (std::string_view(row.name) != "CommittedNoneDeleted" &&
        std::string_view(row.name) != "CommittedAllDeleted") {
      continue;
    }
    FakeDisk disk = Seed(row);
    const RunOutcome outcome = RunProgram(disk, {.batchFiles = 3});
    EXPECT_EQ(outcome.status, 0) << row.name;
    EXPECT_EQ(outcome.report, nothingOutcome.report) << row.name;
    EXPECT_EQ(disk.FileNames(), (std::vector<std::string>{"MA.DAT", "NOTES.TXT"})) << row.name;
    EXPECT_EQ(disk.Calls().back().op, nothing.Calls().back().op) << row.name;
  }
}

}  // namespace
}  // namespace do2zo4::fault_suite
