// The recovery acts only under the directory's lock and on the journal it read, and judges each
// day file just before that file's own delete: another run at work, a journal swapped while it
// is judged, and a day file written to while the recovery works each leave every day in place.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "call_log.h"
#include "fault_scenarios.h"
#include "formats/journal_format.h"
#include "support/journal_bytes.h"

namespace do2zo4::fault_suite {
namespace {

const Bytes kOld = RecordOf(100, Pattern(4355, 7));
const char* const kNames[] = {"1.APT", "2.APT", "3.APT"};
Bytes DayBytes(size_t i) {
  return Pattern(200 + 100 * i, static_cast<uint8_t>(30 + i));
}

// One whole run on `disk` itself, so that hooks set on it act during the run.
RunOutcome RunOn(FakeDisk& disk) {
  FakeProcess process;
  FakeVideo video;
  process.SetConsole(false, false);
  Platform platform{process, video, disk};
  RunOutcome outcome;
  RunEnd runEnd(platform);
  try {
    runEnd.StartUp();
    RunConversion(platform, runEnd, {.batchFiles = 3});
  } catch (const FakeExit& exit) {
    outcome.status = exit.status;
    outcome.errorCode = runEnd.State().errorCode;
  }
  outcome.report = process.standardOutputBytes;
  return outcome;
}

// "ma.dat" with an old record and the batch's three records, the batch's day files all still
// there, and a journal naming them from record 2: committed (the run was cut off in the
// deletes) or not.
FakeDisk CutOffBatch(bool committed) {
  FakeDisk disk;
  Bytes schedule = kOld;
  for (size_t i = 0; i < 3; ++i) {
    disk.AddFile(kNames[i], DayBytes(i));
    const Bytes record = RecordOf(static_cast<int16_t>(i + 1), DayBytes(i));
    schedule.insert(schedule.end(), record.begin(), record.end());
  }
  disk.AddFile("MA.DAT", schedule);
  Journal journal = support::BatchJournal(1, disk.Identify("MA.DAT").value.inode, 2, {});
  std::vector<uint64_t> sizes;
  for (size_t i = 0; i < 3; ++i) {
    journal.files.push_back(
        {kNames[i], disk.Identify(kNames[i]).value.inode, static_cast<int16_t>(i + 1)});
    sizes.push_back(DayBytes(i).size());
  }
  disk.AddFile("MA.JNL",
               committed ? support::JournalBytes(journal, sizes) : support::JournalBytes(journal));
  return disk;
}

// Another run holds the directory: this one stops before it so much as opens the journal, even
// though that journal names a batch it could finish.
TEST(RecoveryOrderTest, TheJournalIsLookedAtOnlyUnderTheDirectorysLock) {
  for (const bool committed : {false, true}) {
    SCOPED_TRACE(committed ? "committed" : "being written");
    FakeDisk disk = CutOffBatch(committed);
    disk.SetDirectoryLockedElsewhere(true);
    const std::optional<Bytes> journal = disk.FileBytes("MA.JNL");
    const std::optional<Bytes> schedule = disk.FileBytes("MA.DAT");
    const RunOutcome outcome = RunProgram(disk, {.batchFiles = 3});
    EXPECT_EQ(outcome.errorCode, 70);
    EXPECT_NE(outcome.report.find("Permission denied in line 0 of module DO2ZO4   at address "
                                  "0001:0505"),
              std::string::npos)
        << outcome.report;
    for (const DiskCall& call : disk.Calls()) {
      EXPECT_FALSE(call.name == "ma.jnl") << Describe(call, 0) << " before the lock";
    }
    EXPECT_EQ(disk.FileBytes("MA.JNL"), journal);
    EXPECT_EQ(disk.FileBytes("MA.DAT"), schedule);
    for (const char* name : kNames) EXPECT_TRUE(disk.Exists(name)) << name;

    // Once the other run has gone, the batch is finished: every day once.
    disk.SetDirectoryLockedElsewhere(false);
    EXPECT_EQ(RunProgram(disk, {.batchFiles = 3}).status, 0);
    Bytes expected = kOld;
    for (size_t i = 0; i < 3; ++i) {
      const Bytes record = RecordOf(static_cast<int16_t>(i + 1), DayBytes(i));
      expected.insert(expected.end(), record.begin(), record.end());
    }
    EXPECT_EQ(disk.FileBytes("MA.DAT"), expected);
    EXPECT_EQ(disk.FileNames(), std::vector<std::string>{"MA.DAT"});
  }
}

// A file put under the journal's name while the recovery judges the one it read is not the
// journal it judged: nothing is cut, deleted or removed.
TEST(RecoveryOrderTest, AJournalReplacedWhileItIsJudgedStopsTheRunTouchingNothing) {
  for (const bool committed : {false, true}) {
    SCOPED_TRACE(committed ? "committed" : "being written");
    FakeDisk disk = CutOffBatch(committed);
    const Bytes other = support::JournalBytes(
        support::BatchJournal(1, disk.Identify("MA.DAT").value.inode, 9, {{"1.APT", 1, 1}}));
    disk.BeforeCall(DiskOp::kCheckStillNamed, 1,
                    [&disk, other] { disk.ReplaceElsewhere("MA.JNL", other); });
    const std::optional<Bytes> schedule = disk.FileBytes("MA.DAT");
    const RunOutcome outcome = RunOn(disk);
    EXPECT_EQ(outcome.errorCode, 75);
    EXPECT_NE(outcome.report.find("at address 0001:0535"), std::string::npos) << outcome.report;
    EXPECT_EQ(disk.FileBytes("MA.JNL"), other);
    EXPECT_EQ(disk.FileBytes("MA.DAT"), schedule);
    for (const char* name : kNames) EXPECT_TRUE(disk.Exists(name)) << name;
  }
}

// Bytes written into a day file between the recovery's look at it and its delete are in no
// record: the file stays, and the run converts it as it is now. Its record of what was read
// stays too: both versions are kept, which is no day doubled.
TEST(RecoveryOrderTest, ADayFileWrittenToWhileTheRecoveryWorksIsNotDeleted) {
  FakeDisk disk = CutOffBatch(true);
  const Bytes edited = Pattern(900, 99);
  // The recovery's second delete is 2.APT's.
  disk.BeforeCall(DiskOp::kDeleteHostFile, 2,
                  [&disk, edited] { disk.RewriteElsewhere("2.APT", edited); });
  const RunOutcome outcome = RunOn(disk);
  EXPECT_EQ(outcome.status, 0) << outcome.report;
  Bytes expected = kOld;
  for (size_t i = 0; i < 3; ++i) {
    const Bytes record = RecordOf(static_cast<int16_t>(i + 1), DayBytes(i));
    expected.insert(expected.end(), record.begin(), record.end());
  }
  const Bytes again = RecordOf(2, edited);
  expected.insert(expected.end(), again.begin(), again.end());
  EXPECT_EQ(disk.FileBytes("MA.DAT"), expected);
  EXPECT_EQ(disk.FileNames(), std::vector<std::string>{"MA.DAT"});
}

}  // namespace
}  // namespace do2zo4::fault_suite
