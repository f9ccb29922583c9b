/*
 * Runs the whole conversion on a fake machine and checks what it leaves behind: exit status, run
 * error code, the bytes of "ma.dat", the day files, the screen and the redirected output. A test
 * lays files on the fake disk, may make a chosen call of a disk operation fail by its occurrence,
 * starts the program and then reads the same fakes. The program ends by an exception that stands
 * for its exit, and the error code is taken where that is caught. Occurrences follow the exact
 * order of the program's disk calls, so a change in that order moves the faults to other calls.
 */
#include "run/conversion_run.h"

#include <gtest/gtest.h>

#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "call_log.h"
#include "console/run_end.h"
#include "day_bytes.h"
#include "fake/platform.h"
#include "formats/schedule_formats.h"

namespace do2zo4 {
namespace {

// Keeps one machine for a test, so what a run leaves on the disk is there for the next. A test
// that loops over cases on it puts in a new disk first, and a new process where it needs one.
class ConversionRunTest : public ::testing::Test {
 protected:
  // Runs the program on the fake machine; the status it ended with.
  uint8_t Run() {
    // Declared outside the try because the handler reads its state; inside, unwinding would
    // destroy it before the handler ran.
    RunEnd runEnd(fake.platform);
    try {
      runEnd.StartUp();
      RunConversion(fake.platform, runEnd);
    } catch (const FakeExit& exit) {
      errorCode = runEnd.State().errorCode;
      return exit.status;
    }
    // Status 0 is also what a good run gives, so without this failure a run that merely returned
    // would pass for a success.
    ADD_FAILURE() << "the run returned";
    return 0;
  }
  std::string Report() const { return fake.process.standardOutputBytes; }
  // A missing file and an empty one both give no bytes here; a test that must tell them apart asks
  // Exists.
  Bytes Schedule() const { return fake.disk.FileBytes("MA.DAT").value_or(Bytes{}); }
  size_t CallsOf(DiskOp op) const {
    size_t n = 0;
    // Failed calls are in the log too: the look for a journal that is not there counts as one
    // open.
    for (const DiskCall& call : fake.disk.Calls()) n += call.op == op;
    return n;
  }

  FakePlatform fake;
  uint16_t errorCode = 0;
};

TEST_F(ConversionRunTest, NothingToConvertEndsQuietlyWithoutScheduleFile) {
  fake.disk.AddFile("NOTES.TXT", {1, 2, 3});
  EXPECT_EQ(Run(), 0);
  EXPECT_FALSE(fake.disk.Exists("MA.DAT"));
  // Only the journal of an interrupted run is looked for.
  EXPECT_EQ(CallsOf(DiskOp::kCreateNew), 0u);
  EXPECT_EQ(CallsOf(DiskOp::kOpen), 1u);
  for (const DiskCall& call : fake.disk.Calls()) {
    if (call.op == DiskOp::kOpen) {
      EXPECT_EQ(call.name, "ma.jnl");
    }
  }
  // The screen must stay blank in all 25 rows; the attribute is sampled in the first column only.
  for (uint8_t r = 0; r < 25; ++r) {
    EXPECT_EQ(fake.video.RowText(r), std::string(80, ' '));
    EXPECT_EQ(fake.video.AttributeAt(r, 0), 0x07);
  }
  EXPECT_EQ(Report(), "");
}

// The first FindFirst belongs to the count of day files. Were its failure read as a count of zero,
// the run would end with status 0 and the user would never learn that "1.APT" was left
// unconverted.
TEST_F(ConversionRunTest, FailedCountIsReportedNotTakenForAnEmptyDirectory) {
  // Without a console the messages go to standard output, where Report finds them; with one they
  // go to the screen and Report stays empty.
  fake.process.SetConsole(false, false);
  fake.disk.AddFile("1.APT", {1});
  fake.disk.InjectOn(DiskOp::kFindFirst, 1, DiskFault::Critical({2, true}));
  EXPECT_EQ(Run(), 255);
  EXPECT_EQ(errorCode, 71);
  EXPECT_EQ(Report(),
            "Conversion Started . . .\r\n"
            "\r\nDisk not ready in line 0 of module DO2ZO4   at address 0001:0600\r\n");
  EXPECT_FALSE(fake.disk.Exists("MA.DAT"));
  EXPECT_TRUE(fake.disk.Exists("1.APT"));
}

TEST_F(ConversionRunTest, OneFileBecomesOneRecordAndIsDeleted) {
  const Bytes day = Pattern(4355, 1);
  fake.disk.AddFile("5.APT", day);
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(Schedule(), RecordOf(5, day));
  EXPECT_FALSE(fake.disk.Exists("5.APT"));
  EXPECT_EQ(fake.video.RowText(0).substr(0, 47), " Meridax Appointer v 4.00 Converter DO2ZO4.EXE ");
  EXPECT_EQ(fake.video.RowText(2).substr(0, 26), " Conversion Started . . . ");
  EXPECT_EQ(fake.video.RowText(4).substr(0, 31), " Converting File: 5.APT        ");
  EXPECT_EQ(fake.video.RowText(6).substr(0, 24), " Conversion Ended . . . ");
  EXPECT_EQ(fake.video.AttributeAt(2, 1), 0x30);
  // Column 18 is where the file name starts, behind the 18 characters of " Converting File: ", so
  // this checks the name's own colour.
  EXPECT_EQ(fake.video.AttributeAt(4, 18), 0x30);
  EXPECT_EQ(fake.video.AttributeAt(6, 1), 0x30);
  // The cursor must be handed back visible and below the closing message, which stands in row 6.
  const CursorInfo cursor = fake.video.GetCursor(0);
  EXPECT_EQ(cursor.row, 8);
  EXPECT_EQ(cursor.column, 0);
  EXPECT_FALSE(cursor.shape & kCursorHiddenBit);
  EXPECT_EQ(Report(), "");
}

// The days are added as 20, 10, 30, an order neither numeric nor alphabetical, so any sorting by
// the program would show. The sizes cover a short, an overlong and an empty day, and "30.apt" a
// name in lower case.
TEST_F(ConversionRunTest, FilesAppendInListingOrderBehindExistingRecords) {
  const Bytes existing = Concat({RecordOf(1, Pattern(4355, 9)), RecordOf(2, Pattern(4355, 8))});
  fake.disk.AddFile("MA.DAT", existing);
  const Bytes b = Pattern(100, 3), a = Pattern(5000, 4), c = {};
  fake.disk.AddFile("20.APT", b);
  fake.disk.AddFile("10.APT", a);
  fake.disk.AddFile("30.apt", c);
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(Schedule(), Concat({existing, RecordOf(20, b), RecordOf(10, a), RecordOf(30, c)}));
  EXPECT_EQ(fake.disk.FileNames(), std::vector<std::string>{"MA.DAT"});
}

// Only whole records count: with one record and 100 or 3000 bytes behind it, the new record must
// begin right after the first, where the partial one began.
TEST_F(ConversionRunTest, PartialTailIsOverwrittenByTheFirstNewRecord) {
  const Bytes whole = RecordOf(1, Pattern(4355, 9));
  for (const size_t tail : {size_t{100}, size_t{3000}}) {
    fake.disk = FakeDisk();
    fake.disk.AddFile("MA.DAT", Concat({whole, Pattern(tail, 5)}));
    fake.disk.AddFile("7.APT", Pattern(4355, 2));
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(Schedule(), Concat({whole, RecordOf(7, Pattern(4355, 2))})) << tail;
  }
}

// A day number is a signed 16-bit value, at most 32767, so 40000 overflows. Its name is already
// printed by then, but nothing of it is written, while days 1 and 2 are committed and their files
// deleted.
TEST_F(ConversionRunTest, DayNumberOutOfRangeStopsBeforeThatFile) {
  fake.process.SetConsole(false, false);
  fake.disk.AddFile("1.APT", Pattern(10, 1));
  fake.disk.AddFile("2.APT", Pattern(10, 2));
  fake.disk.AddFile("40000.APT", Pattern(10, 3));
  EXPECT_EQ(Run(), 255);
  EXPECT_EQ(errorCode, 6);
  EXPECT_EQ(Schedule(), Concat({RecordOf(1, Pattern(10, 1)), RecordOf(2, Pattern(10, 2))}));
  EXPECT_EQ(fake.disk.FileNames(), (std::vector<std::string>{"40000.APT", "MA.DAT"}));
  EXPECT_EQ(fake.disk.FileBytes("40000.APT"), Pattern(10, 3));
  EXPECT_EQ(Report(),
            "Conversion Started . . .\r\n"
            "Converting File: 1.APT       \r\n"
            "Converting File: 2.APT       \r\n"
            "Converting File: 40000.APT   \r\n"
            "\r\nOverflow in line 0 of module DO2ZO4   at address 0001:1403\r\n");
}

// A sync costs nothing on a RAM disk, so batches there stay short; the result is the same.
TEST_F(ConversionRunTest, FilesKeptInMemoryAreCommittedInShortBatches) {
  constexpr int kFiles = 70;  // more than one short batch, fewer than one long one
  for (const bool inMemory : {false, true}) {
    SCOPED_TRACE(inMemory ? "in memory" : "on a disk");
    FakePlatform machine;
    machine.disk.SetFilesInMemory(inMemory);
    Bytes expected;
    for (int day = 1; day <= kFiles; ++day) {
      const Bytes bytes = Pattern(4355, static_cast<uint8_t>(day));
      machine.disk.AddFile(std::to_string(day) + ".APT", bytes);
      // Built in the order the files are added, which is the order the fake disk lists them in and
      // the program appends them.
      expected = Concat({expected, RecordOf(static_cast<int16_t>(day), bytes)});
    }
    RunEnd runEnd(machine.platform);
    try {
      runEnd.StartUp();
      RunConversion(machine.platform, runEnd);
    } catch (const FakeExit& exit) {
      EXPECT_EQ(exit.status, 0);
    }
    const std::vector<DiskCall>& calls = machine.disk.Calls();
    const std::vector<std::string> names = fault_suite::NamesOfCalls(calls);
    size_t journalWrites = 0;  // a batch's header, then its trailer
    for (size_t k = 0; k < calls.size(); ++k) {
      // A write is logged by its handle, so the file is told by the name that handle was opened
      // under.
      journalWrites += calls[k].op == DiskOp::kWriteAt && names[k] == "ma.jnl";
    }
    // At two writes a batch, 4 means the 70 files took two batches in memory, and 2 means a single
    // batch on a disk. A change of either batch size may need another kFiles.
    EXPECT_EQ(journalWrites, inMemory ? 4u : 2u);
    EXPECT_EQ(machine.disk.FileBytes("MA.DAT"), expected);
    EXPECT_EQ(machine.disk.FileNames(), std::vector<std::string>{"MA.DAT"});
  }
}

// A day file that would refuse its delete stops the run before its record is written, after
// the files before it are committed: a run that wrote it would add its day again every time.
TEST_F(ConversionRunTest, DayFileThatWouldRefuseItsDeleteStopsTheRunBeforeItsRecord) {
  // Read-only gives the code of a refused access, 75; hidden and system give that of a file not
  // found, 53.
  for (const auto& [attributes, error] :
       {std::pair{kAttrReadOnly, 75}, std::pair{kAttrHidden, 53}, std::pair{kAttrSystem, 53}}) {
    SCOPED_TRACE(attributes);
    fake.disk = FakeDisk();
    fake.disk.AddFile("7.APT", Pattern(40, 2));
    fake.disk.AddFile("8.APT", Pattern(50, 1), attributes);
    for (int run = 0; run < 2; ++run) {  // and again: nothing more is added
      // Only the process is new. The disk keeps what the first run left, so the second run meets
      // "8.APT" as its first file.
      fake.process = FakeProcess();
      EXPECT_EQ(Run(), 255);
      EXPECT_EQ(errorCode, error);
      EXPECT_TRUE(fake.disk.Exists("8.APT"));
      EXPECT_FALSE(fake.disk.Exists("7.APT"));
      EXPECT_FALSE(fake.disk.Exists("MA.JNL"));
      EXPECT_EQ(Schedule(), RecordOf(7, Pattern(40, 2)));
    }
  }
}

// Counting two files takes two FindNext calls, one that finds "2.APT" and one that finds the end,
// so the third is the listing's. The second name then stays empty: it is printed as 12 blanks and
// ends the run with error 5, after the first day's record is in place.
TEST_F(ConversionRunTest, FewerNamesListedThanCountedEndsWithIllegalFunctionCall) {
  fake.process.SetConsole(false, false);
  fake.disk.AddFile("1.APT", Pattern(10, 1));
  fake.disk.AddFile("2.APT", Pattern(10, 2));
  // The count sees both; the listing's find next says there is nothing more.
  fake.disk.InjectOn(DiskOp::kFindNext, 3, DiskFault::Error(DosError::kNoMoreFiles));
  EXPECT_EQ(Run(), 255);
  EXPECT_EQ(errorCode, 5);
  EXPECT_NE(Report().find("Converting File:             \r\n"), std::string::npos);
  EXPECT_EQ(Schedule(), RecordOf(1, Pattern(10, 1)));
  EXPECT_TRUE(fake.disk.Exists("2.APT"));
}

TEST_F(ConversionRunTest, ReadOnlyScheduleFileFailsFirstWriteAndDeletesNothing) {
  fake.disk.AddFile("MA.DAT", {}, kAttrReadOnly);
  fake.disk.AddFile("1.APT", Pattern(10, 1));
  EXPECT_EQ(Run(), 255);
  EXPECT_EQ(errorCode, 75);
  EXPECT_TRUE(fake.disk.Exists("1.APT"));
  EXPECT_EQ(Schedule(), Bytes{});
}

// The third open is the day file's, after those for the journal and "ma.dat". The day file is read
// before its batch's journal is created, so a failure here must leave no write at all, not even to
// the journal.
TEST_F(ConversionRunTest, VanishedDayFileIsNotCreatedAsEmptyDay) {
  fake.disk.AddFile("1.APT", Pattern(10, 1));
  fake.disk.InjectOn(DiskOp::kOpen, 3, DiskFault::Error(DosError::kFileNotFound));
  EXPECT_EQ(Run(), 255);
  EXPECT_EQ(errorCode, 53);
  EXPECT_EQ(CallsOf(DiskOp::kCreateNew), 1u);  // "ma.dat" only
  EXPECT_EQ(CallsOf(DiskOp::kWriteAt), 0u);
}

// The lock has to be refused before anything is written or deleted, since two runs appending at
// once could write over each other's records.
TEST_F(ConversionRunTest, ScheduleFileLockedByAnotherRunChangesNothing) {
  const Bytes existing = RecordOf(1, Pattern(4355, 9));
  fake.disk.AddFile("MA.DAT", existing);
  fake.disk.AddFile("1.APT", Pattern(10, 1));
  fake.disk.SetLockedElsewhere("MA.DAT", true);
  EXPECT_EQ(Run(), 255);
  EXPECT_EQ(errorCode, 70);
  EXPECT_EQ(Schedule(), existing);
  EXPECT_TRUE(fake.disk.Exists("1.APT"));
}

// The first write is the journal's, the second the record of day 1, the third that of day 2, which
// stops after 1000 bytes. Those bytes must be cut off again so that "ma.dat" ends at a whole
// record.
TEST_F(ConversionRunTest, DiskFullLeavesWholeRecordsAndTheDayFile) {
  fake.disk.AddFile("1.APT", Pattern(4355, 1));
  fake.disk.AddFile("2.APT", Pattern(4355, 2));
  fake.disk.InjectOn(DiskOp::kWriteAt, 3, DiskFault::ShortWrite(1000));
  EXPECT_EQ(Run(), 255);
  EXPECT_EQ(errorCode, 61);
  EXPECT_EQ(Schedule(), RecordOf(1, Pattern(4355, 1)));
  EXPECT_TRUE(fake.disk.Exists("2.APT"));
  EXPECT_EQ(fake.disk.OpenHandleCount(), 0u);
}

// A critical error is reported by its own code unless DOS has a more exact one to add: code 12
// alone gives 57, but together with a sharing violation it gives 70.
TEST_F(ConversionRunTest, OpenAndWriteFailuresMapToRunErrors) {
  struct Case {
    const char* what;
    DiskOp op;
    int occurrence;
    DiskFault fault;
    uint16_t errorCode;
    int times = 1;  // consecutive calls of that operation faulted
  };
  // Open 1 looks for the journal, 2 opens "ma.dat" (3 when it exists); WriteAt 1 and Commit 1
  // write the journal, 2 the record.
  const Case kCases[] = {
      {"too many files", DiskOp::kOpen, 1, DiskFault::Error(DosError::kTooManyOpenFiles), 67},
      {"directory full", DiskOp::kCreateNew, 1, DiskFault::Error(DosError::kCannotMakeEntry), 67},
      {"create refused", DiskOp::kCreateNew, 1, DiskFault::Error(DosError::kAccessDenied), 75},
      {"no memory", DiskOp::kOpen, 3, DiskFault::Error(DosError::kInsufficientMemory), 7},
      {"day file shared", DiskOp::kOpen, 3, DiskFault::Error(DosError::kSharingViolation), 70, 3},
      {"write-only day file", DiskOp::kOpen, 3, DiskFault::Error(DosError::kAccessDenied), 75, 3},
      {"read refused", DiskOp::kReadAt, 1, DiskFault::Error(DosError::kAccessDenied), 75},
      {"read locked", DiskOp::kReadAt, 1, DiskFault::Error(DosError::kLockViolation), 70},
      {"write-protected", DiskOp::kWriteAt, 2, DiskFault::Critical({0, true}), 70},
      {"not ready", DiskOp::kReadAt, 1, DiskFault::Critical({2, true}), 71},
      {"unknown media", DiskOp::kOpen, 3, DiskFault::Critical({7, true}), 72},
      {"sharing on DOS 3+", DiskOp::kWriteAt, 2,
       DiskFault::Critical({12, true}, DosError::kSharingViolation), 70},
      {"general failure", DiskOp::kDeleteHostFile, 1, DiskFault::Critical({12, true}), 57},
      {"journal not written", DiskOp::kWriteAt, 1, DiskFault::ShortWrite(10), 61},
      {"journal sync fails", DiskOp::kCommit, 1, DiskFault::Critical({12, true}), 57},
      {"sync fails", DiskOp::kCommit, 2, DiskFault::Error(DosError::kAccessDenied), 75},
      {"disk full at the sync", DiskOp::kCommit, 2, DiskFault::Error(DosError::kDiskFull), 61},
      {"directory sync fails", DiskOp::kCommitDirectory, 1, DiskFault::Critical({10, true}), 25},
  };
  for (const Case& c : kCases) {
    // A new disk starts the counting of calls at one again, which the occurrences in the table
    // rely on, and drops what the case before left.
    fake.disk = FakeDisk();
    fake.process = FakeProcess();
    fake.disk.AddFile("1.APT", Pattern(100, 1));
    // With occurrence 3 and times 3, opens 3, 4 and 5 all fail, so a further try at the day file
    // is refused as well.
    for (int t = 0; t < c.times; ++t) fake.disk.InjectOn(c.op, c.occurrence + t, c.fault);
    EXPECT_EQ(Run(), 255) << c.what;
    EXPECT_EQ(errorCode, c.errorCode) << c.what;
    // Whatever failed, the day is somewhere: still in its file, or written (and durable).
    if (!fake.disk.Exists("1.APT")) {
      // In no case does a delete succeed, so the day file must be there after each of them.
      ADD_FAILURE() << c.what << ": the day file is gone";
    }
    EXPECT_EQ(fake.disk.OpenHandleCount(), 0u) << c.what;
    EXPECT_EQ(fake.disk.SystemHandlerCalls(), 0) << c.what;  // nobody was asked
  }
}

// The names run from 0 to 16382, all valid day numbers, so it is the count alone that stops the
// run, before "ma.dat" is created.
TEST_F(ConversionRunTest, MoreDayFilesThanTheTableHoldsIsSubscriptOutOfRange) {
  for (int i = 0; i < 16383; ++i) fake.disk.AddFile(std::to_string(i) + ".APT", {});
  EXPECT_EQ(Run(), 255);
  EXPECT_EQ(errorCode, 9);
  EXPECT_FALSE(fake.disk.Exists("MA.DAT"));
}

}  // namespace
}  // namespace do2zo4
