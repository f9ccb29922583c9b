// The preview (--list) against the run it predicts, on the fake machine: for each directory of a
// table, the preview looks at one copy and the run converts another, and what the preview said
// must be what the run did (its end, the records it wrote and where, the files it deleted). The
// preview itself must change nothing and call nothing that could.
#include "run/preview.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "console/run_end.h"
#include "day_bytes.h"
#include "fake/platform.h"
#include "formats/journal_format.h"
#include "run/conversion_run.h"
#include "run/preview_report.h"
#include "support/journal_bytes.h"

namespace do2zo4 {
namespace {

using Files = std::map<std::string, Bytes>;

Files FilesOf(const FakeDisk& disk) {
  Files files;
  for (const std::string& name : disk.FileNames()) {
    if (const auto bytes = disk.FileBytes(name)) files[name] = *bytes;
  }
  return files;
}

struct RunOutcome {
  uint8_t status = 0;
  uint16_t errorCode = 0;
};

RunOutcome Convert(FakePlatform& fake) {
  RunEnd runEnd(fake.platform);
  try {
    runEnd.StartUp();
    RunConversion(fake.platform, runEnd);
  } catch (const FakeExit& exit) {
    return {exit.status, runEnd.State().errorCode};
  }
  ADD_FAILURE() << "the run returned";
  return {};
}

bool Changes(DiskOp op) {
  switch (op) {
    case DiskOp::kCreateNew:
    case DiskOp::kWriteAt:
    case DiskOp::kTruncate:
    case DiskOp::kCommit:
    case DiskOp::kCommitDirectory:
    case DiskOp::kLock:
    case DiskOp::kDelete:
    case DiskOp::kDeleteHostFile:
      return true;
    default:
      return false;
  }
}

// A valid journal naming `files` of MA.DAT as the batch from `firstRecord`, as a run cut off in
// the middle leaves it: before its commit, or after it with `committed` the sizes of the files
// it commits.
void AddJournal(FakeDisk& disk, uint32_t firstRecord, const std::vector<std::string>& files,
                const std::vector<int16_t>& days,
                const std::optional<std::vector<uint64_t>>& committed = std::nullopt) {
  Journal journal = support::BatchJournal(1, disk.Identify("MA.DAT").value.inode, firstRecord, {});
  for (size_t i = 0; i < files.size(); ++i) {
    journal.files.push_back({files[i], disk.Identify(files[i]).value.inode, days[i]});
  }
  disk.AddFile("MA.JNL", support::JournalBytes(journal, committed));
}

struct Case {
  std::string name;
  std::function<void(FakeDisk&)> seed;
  friend void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }
};

const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      {"Empty", [](FakeDisk&) {}},
      {"PlainNames",
       [](FakeDisk& d) {
         d.AddFile("101.APT", Pattern(4355, 1));
         d.AddFile("102.APT", Pattern(100, 2));
         d.AddFile("3.APT", Pattern(5000, 3));
       }},
      {"ExistingRecordsAndATail",
       [](FakeDisk& d) {
         d.AddFile("MA.DAT", Concat({RecordOf(9, Pattern(4355, 9)), Pattern(1000, 7)}));
         d.AddFile("5.APT", Pattern(4355, 5));
         d.AddFile("6.APT", {});
       }},
      // What --list warns of, which the run converts all the same.
      {"DataWarnings",
       [](FakeDisk& d) {
         d.AddFile("ABC.APT", Pattern(3, 1));
         d.AddFile("12.APT", Pattern(5000, 2));
         d.AddFile("12A.APT", {});
         d.AddFile("7.APT", Pattern(300, 7));
         d.AddFile("MA.DAT", RecordOf(7, Pattern(300, 7)));
       }},
      {"OverflowAfterTwo",
       [](FakeDisk& d) {
         d.AddFile("1.APT", Pattern(10, 1));
         d.AddFile("2.APT", Pattern(10, 2));
         d.AddFile("40000.APT", Pattern(10, 3));
         d.AddFile("4.APT", Pattern(10, 4));
       }},
      {"TypeMismatch", [](FakeDisk& d) { d.AddFile("4%.APT", Pattern(10, 1)); }},
      {"ReadOnlyDayFile",
       [](FakeDisk& d) {
         d.AddFile("1.APT", Pattern(10, 1));
         d.AddFile("2.APT", Pattern(20, 2), kAttrReadOnly);
         d.AddFile("3.APT", Pattern(30, 3));
       }},
      {"HiddenDayFile",
       [](FakeDisk& d) {
         d.AddFile("1.APT", Pattern(10, 1), kAttrHidden);
         d.AddFile("2.APT", Pattern(20, 2));
       }},
      {"ReadOnlySchedule",
       [](FakeDisk& d) {
         d.AddFile("MA.DAT", RecordOf(1, Pattern(4355, 1)), kAttrReadOnly);
         d.AddFile("2.APT", Pattern(20, 2));
       }},
      {"ScheduleLockedByAnotherRun",
       [](FakeDisk& d) {
         d.AddFile("MA.DAT", {});
         d.SetLockedElsewhere("MA.DAT", true);
         d.AddFile("2.APT", Pattern(20, 2));
       }},
      {"NoLockingAtAll",
       [](FakeDisk& d) {
         d.SetLockingUnavailable(true);
         d.AddFile("2.APT", Pattern(20, 2));
       }},
      {"DirectoryTakesNoChanges",
       [](FakeDisk& d) {
         d.AddFile("MA.DAT", {});
         d.SetDirectoryRefusesChanges(true);
         d.AddFile("2.APT", Pattern(20, 2));
       }},
      {"ScheduleMissingInARefusingDirectory",
       [](FakeDisk& d) {
         d.SetDirectoryRefusesChanges(true);
         d.AddFile("2.APT", Pattern(20, 2));
       }},
      {"ScheduleUnderADayFilesName",
       [](FakeDisk& d) {
         d.AddFile("1.APT", Pattern(10, 1));
         d.AddFile("MA.DAT", {});
         d.LinkElsewhere("MA.DAT", "2.APT");
       }},
      {"ScheduleIsADirectory",
       [](FakeDisk& d) {
         d.AddDirectory("MA.DAT");
         d.AddFile("2.APT", Pattern(20, 2));
       }},
      {"JournalOfACutOffBatch",
       [](FakeDisk& d) {
         // Committed: record 2 holds 1.APT, which goes; 2.APT was not committed and is
         // converted again.
         d.AddFile("1.APT", Pattern(100, 1));
         d.AddFile("2.APT", Pattern(200, 2));
         d.AddFile("3.APT", Pattern(300, 3));
         d.AddFile("MA.DAT", Concat({RecordOf(7, Pattern(4355, 7)), RecordOf(1, Pattern(100, 1))}));
         AddJournal(d, 2, {"1.APT", "2.APT"}, {1, 2}, std::vector<uint64_t>{100});
       }},
      {"JournalOfABatchCutOffBeforeItsCommit",
       [](FakeDisk& d) {
         // Record 2 whole, record 3 torn: both go, and the batch is converted again.
         d.AddFile("1.APT", Pattern(100, 1));
         d.AddFile("2.APT", Pattern(200, 2));
         Bytes torn = RecordOf(2, Pattern(200, 2));
         torn.resize(1000);
         d.AddFile("MA.DAT",
                   Concat({RecordOf(7, Pattern(4355, 7)), RecordOf(1, Pattern(100, 1)), torn}));
         AddJournal(d, 2, {"1.APT", "2.APT"}, {1, 2});
       }},
      {"JournalOfABatchWhoseFilesAreGone",
       [](FakeDisk& d) {
         d.AddFile("1.APT", Pattern(100, 1));
         d.AddFile("MA.DAT", RecordOf(1, Pattern(100, 1)));
         AddJournal(d, 1, {"1.APT"}, {1}, std::vector<uint64_t>{100});
         d.RemoveElsewhere("1.APT");
         d.AddFile("2.APT", Pattern(20, 2));
       }},
      {"JournalThatCannotBeJudged",
       [](FakeDisk& d) {
         // Another program's record where the batch's first goes.
         d.AddFile("1.APT", Pattern(100, 1));
         d.AddFile("MA.DAT", RecordOf(9, Pattern(4355, 9)));
         AddJournal(d, 1, {"1.APT"}, {1});
       }},
      {"JournalOfAnotherSchedule",
       [](FakeDisk& d) {
         d.AddFile("MA.DAT", {});
         d.AddFile("1.APT", Pattern(100, 1));
         AddJournal(d, 1, {"1.APT"}, {1});
         d.ReplaceElsewhere("MA.DAT", {});
       }},
      {"JournalNamingNoBatch",
       [](FakeDisk& d) {
         d.AddFile("MA.JNL", Bytes(40, 0));
         d.AddFile("1.APT", Pattern(100, 1));
       }},
      {"JournalOfAnotherProgram",
       [](FakeDisk& d) {
         d.AddFile("MA.JNL", Bytes{'n', 'o', 't', 'e', 's'});
         d.AddFile("1.APT", Pattern(100, 1));
       }},
      {"JournalWhileAnotherRunIsAtWork",
       [](FakeDisk& d) {
         d.AddFile("1.APT", Pattern(100, 1));
         d.AddFile("MA.DAT", {});
         AddJournal(d, 1, {"1.APT"}, {1});
         d.SetLockedElsewhere("MA.DAT", true);
       }},
      {"ReadOnlyJournal",
       [](FakeDisk& d) {
         d.AddFile("MA.JNL", Bytes(40, 0), kAttrReadOnly);
         d.AddFile("1.APT", Pattern(100, 1));
       }},
      // The first look into the directory, for a journal, finds the directory itself gone.
      {"DirectoryGoneAtTheFirstLook",
       [](FakeDisk& d) {
         d.AddFile("1.APT", Pattern(100, 1));
         d.InjectOn(DiskOp::kOpen, 1, DiskFault::Error(DosError::kPathNotFound));
         d.InjectOn(DiskOp::kCheckOpen, 1, DiskFault::Error(DosError::kPathNotFound));
       }},
  };
  return cases;
}

class PreviewTest : public ::testing::TestWithParam<Case> {};

TEST_P(PreviewTest, SaysWhatTheRunThenDoesAndChangesNothing) {
  FakePlatform looked;
  GetParam().seed(looked.disk);
  const Files before = FilesOf(looked.disk);
  CriticalErrorHandler* vector = looked.disk.CriticalErrorVector();

  const Preview preview = PreviewRun(looked.platform);
  SCOPED_TRACE(FormatPreview(preview, {}));

  EXPECT_EQ(FilesOf(looked.disk), before) << "the preview changed the directory";
  EXPECT_EQ(looked.disk.OpenHandleCount(), 0u);
  EXPECT_EQ(looked.disk.CriticalErrorVector(), vector);
  for (const DiskCall& call : looked.disk.Calls()) {
    EXPECT_FALSE(Changes(call.op)) << "call " << static_cast<int>(call.op) << " " << call.name;
  }

  FakePlatform converted;
  GetParam().seed(converted.disk);
  converted.process.SetConsole(false, false);
  const RunOutcome run = Convert(converted);
  const Files after = FilesOf(converted.disk);

  EXPECT_EQ(run.status, preview.failure.any() ? 255 : 0);
  EXPECT_EQ(run.errorCode, preview.failure.errorNumber);
  EXPECT_EQ(PreviewStatus(preview), preview.failure.any() ? 1 : 0);

  // Every day the preview says is written stands at its record; no other record was added.
  const Bytes schedule = after.contains("MA.DAT") ? after.at("MA.DAT") : Bytes{};
  size_t written = 0;
  size_t gone = 0;
  for (const DayFilePreview& file : preview.files) {
    SCOPED_TRACE(file.name);
    const bool stays = after.contains(file.name);
    EXPECT_EQ(!stays, file.fate == DayFileFate::kConverted);
    gone += stays ? 0 : 1;
    if (file.record == 0) {
      EXPECT_NE(file.fate, DayFileFate::kConverted);
      continue;
    }
    ++written;
    ASSERT_TRUE(file.day);
    const size_t offset = (file.record - 1) * kDayRecordSize;
    ASSERT_LE(offset + kDayRecordSize, schedule.size());
    EXPECT_EQ(Bytes(schedule.begin() + static_cast<ptrdiff_t>(offset),
                    schedule.begin() + static_cast<ptrdiff_t>(offset + kDayRecordSize)),
              RecordOf(*file.day, before.at(file.name)));
  }
  EXPECT_EQ(gone, preview.converted);
  if (written > 0) {
    EXPECT_EQ(schedule.size(), (preview.schedule.appendBase + written) * kDayRecordSize);
  }
  // What the recovery deletes is gone; where it cuts, nothing of the old file stands past it.
  for (const std::string& host : preview.recovery.deletes) EXPECT_FALSE(after.contains(host));
  if (preview.recovery.cutTo && written == 0 && !preview.failure.any()) {
    EXPECT_EQ(schedule.size(), *preview.recovery.cutTo);
  }
}

INSTANTIATE_TEST_SUITE_P(Directories, PreviewTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& param) {
                           return param.param.name;
                         });

TEST(PreviewOfARecoveryTest, NamesTheFilesItDeletesTheCutAndTheRecordsThatFollow) {
  FakePlatform fake;
  for (const Case& c : Cases()) {
    if (c.name == "JournalOfACutOffBatch") c.seed(fake.disk);
  }
  const Preview preview = PreviewRun(fake.platform);
  EXPECT_EQ(preview.recovery.state, JournalState::kBatch);
  EXPECT_TRUE(preview.recovery.committed);
  EXPECT_EQ(preview.recovery.committedRecords, 1u);
  EXPECT_EQ(preview.recovery.deletes, std::vector<std::string>{"1.APT"});
  EXPECT_EQ(preview.recovery.cutTo, std::nullopt);
  // The run then takes 2.APT and 3.APT, behind the two records the cut leaves.
  ASSERT_EQ(preview.files.size(), 2u);
  EXPECT_EQ(preview.files[0].name, "2.APT");
  EXPECT_EQ(preview.files[0].record, 3u);
  EXPECT_EQ(preview.files[1].record, 4u);
  EXPECT_EQ(preview.found, 2u);
}

TEST(PreviewOfARecoveryTest, AJournalOfARunAtWorkIsThatRunsAndStopsTheRun) {
  FakePlatform fake;
  for (const Case& c : Cases()) {
    if (c.name == "JournalWhileAnotherRunIsAtWork") c.seed(fake.disk);
  }
  const Preview preview = PreviewRun(fake.platform);
  EXPECT_EQ(preview.recovery.state, JournalState::kInUse);
  EXPECT_TRUE(preview.schedule.lockHeld);
  EXPECT_EQ(preview.failedAt, StopPlace::kRecovery);
  EXPECT_EQ(preview.failure.errorNumber, 70);
}

TEST(PreviewOfManyFilesTest, MoreThanTheTableHoldsStopsBeforeAnything) {
  FakePlatform fake;
  for (int i = 0; i < 16383; ++i) fake.disk.AddFile(std::to_string(i) + ".APT", {});
  const Preview preview = PreviewRun(fake.platform);
  EXPECT_EQ(preview.failedAt, StopPlace::kListing);
  EXPECT_EQ(preview.failure.errorNumber, 9);
  EXPECT_EQ(preview.found, 16383u);
  EXPECT_EQ(preview.files.back().fate, DayFileFate::kNotReached);
}

// The run's count of day files stops at 65,535 and reads as negative from 32,768: the run stops
// at the listing, and the preview says so with the true number of day files, or with how many
// there are at least when its own search of them fails.
TEST(PreviewOfManyFilesTest, PastTheRunsCountTheDayFilesAreCountedToTheEnd) {
  struct Row {
    int files;
    std::optional<int> failingFindNext;  // of the preview's own search past the run's count
    std::string_view line;
  };
  // The run's count finds its first file by find first and 65,534 more by find next.
  constexpr int kCountsFindNexts = 65534;
  const Row rows[] = {
      {32768, std::nullopt, "files\t32768"},
      {65535, std::nullopt, "files\t65535"},
      {65536, std::nullopt, "files\t65536"},
      {65537, std::nullopt, "files\t65537"},
      // It has seen 65,536 when it fails.
      {65537, kCountsFindNexts + 65536, "files\t65536 or more"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    const auto seed = [&](FakeDisk& disk) {
      for (int i = 0; i < row.files; ++i) disk.AddFile(std::to_string(i) + ".APT", {});
    };
    FakePlatform looked;
    seed(looked.disk);
    if (row.failingFindNext) {
      looked.disk.InjectOn(DiskOp::kFindNext, *row.failingFindNext,
                           DiskFault::Error(DosError::kGeneralFailure));
    }
    const Preview preview = PreviewRun(looked.platform);
    EXPECT_EQ(preview.failedAt, StopPlace::kListing);
    EXPECT_EQ(preview.failure.errorNumber, 9);
    EXPECT_EQ(preview.found, preview.files.size());
    EXPECT_NE(FormatPreview(preview, {}).find("\n" + std::string(row.line) + "\n"),
              std::string::npos);

    FakePlatform converted;
    seed(converted.disk);
    converted.process.SetConsole(false, false);
    const RunOutcome run = Convert(converted);
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(run.errorCode, 9);
  }
}

}  // namespace
}  // namespace do2zo4
