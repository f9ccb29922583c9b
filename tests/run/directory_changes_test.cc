// Other programs at work in the directory while a run converts it, at chosen moments through the
// fake: "ma.dat" removed or replaced, a day file changed, removed or replaced after its read, a
// file made between the count and the listing, "ma.dat" as a day file under a second name, a
// directory that keeps its files, and locks. Whatever happens, no day is lost and no edit is
// deleted unread.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "console/run_end.h"
#include "day_bytes.h"
#include "fake/platform.h"
#include "formats/journal_format.h"
#include "run/conversion_run.h"
#include "support/run_text.h"

namespace do2zo4 {
namespace {

using support::Report;

struct Outcome {
  uint8_t status = 0;
  uint16_t errorCode = 0;
  std::string output;
};

// One whole run of the program on the fake machine, with standard output redirected.
Outcome RunOn(FakeDisk& disk, RunSettings settings = {}) {
  FakeProcess process;
  FakeVideo video;
  process.SetConsole(false, false);
  Platform platform{process, video, disk};
  Outcome outcome;
  RunEnd runEnd(platform);
  try {
    runEnd.StartUp();
    RunConversion(platform, runEnd, settings);
  } catch (const FakeExit& exit) {
    outcome.status = exit.status;
    outcome.errorCode = runEnd.State().errorCode;
  }
  outcome.output = process.standardOutputBytes;
  return outcome;
}

const Bytes kOld = RecordOf(100, Pattern(4355, 9));
const Bytes kOne = Pattern(4355, 1), kTwo = Pattern(300, 2), kThree = Pattern(67, 3);

TEST(DirectoryChangesTest, NoDayIsLostAndNoChangedFileDeleted) {
  struct Case {
    const char* what;
    std::function<void(FakeDisk&)> arrange;  // seeds changes to come; 1, 2, 3.APT and MA.DAT exist
    uint16_t errorCode;                      // 0: the run ends normally
    const char* step;
    std::optional<Bytes> schedule;  // "ma.dat" afterwards; nullopt: gone
    std::vector<std::string> left;  // the day files still there
  };
  const auto before = [](DiskOp op, int n, std::function<void(FakeDisk&)> change) {
    return [=](FakeDisk& disk) { disk.BeforeCall(op, n, [&disk, change] { change(disk); }); };
  };
  const Case kCases[] = {
      {"ma.dat removed before the second delete",
       before(DiskOp::kCheckStillNamed, 2, [](FakeDisk& d) { d.RemoveElsewhere("MA.DAT"); }),
       75,
       "1408",
       std::nullopt,
       {"2.APT", "3.APT"}},
      {"ma.dat replaced before the second delete",
       before(DiskOp::kCheckStillNamed, 2,
              [](FakeDisk& d) { d.ReplaceElsewhere("MA.DAT", Bytes(10, 7)); }),
       75,
       "1408",
       Bytes(10, 7),
       {"2.APT", "3.APT"}},
      {"day file appended to after its read",
       before(DiskOp::kDeleteHostFile, 1,
              [](FakeDisk& d) { d.AppendElsewhere("1.APT", Bytes(5, 8)); }),
       75,
       "1408",
       Concat({kOld, RecordOf(1, kOne)}),
       {"1.APT", "2.APT", "3.APT"}},
      // Its change time moved, its bytes the same: it is read again, and goes.
      {"day file touched after its read",
       before(DiskOp::kDeleteHostFile, 1, [](FakeDisk& d) { d.TouchElsewhere("1.APT"); }),
       0,
       "",
       Concat({kOld, RecordOf(1, kOne), RecordOf(2, kTwo), RecordOf(3, kThree)}),
       {}},
      {"day file linked under another name and unlinked again after its read",
       before(DiskOp::kDeleteHostFile, 2,
              [](FakeDisk& d) {
                d.LinkElsewhere("2.APT", "X.TMP");
                d.RemoveElsewhere("X.TMP");
              }),
       0,
       "",
       Concat({kOld, RecordOf(1, kOne), RecordOf(2, kTwo), RecordOf(3, kThree)}),
       {}},
      {"day file made read-only after its read",
       before(DiskOp::kDeleteHostFile, 1,
              [](FakeDisk& d) { d.SetAttributes("1.APT", kAttrReadOnly); }),
       75,
       "1408",
       Concat({kOld, RecordOf(1, kOne)}),
       {"1.APT", "2.APT", "3.APT"}},
      {"day file replaced after its read",
       before(DiskOp::kDeleteHostFile, 2,
              [](FakeDisk& d) { d.ReplaceElsewhere("2.APT", Bytes(5, 8)); }),
       75,
       "1408",
       Concat({kOld, RecordOf(1, kOne), RecordOf(2, kTwo)}),
       {"2.APT", "3.APT"}},
      {"day file removed after its read",
       before(DiskOp::kDeleteHostFile, 1, [](FakeDisk& d) { d.RemoveElsewhere("1.APT"); }),
       53,
       "1408",
       Concat({kOld, RecordOf(1, kOne)}),
       {"2.APT", "3.APT"}},
      // The new entry takes the free slot ahead of the day files, so a second reading would list
      // it first and push the last counted file off the table.
      {"file made between the count and the listing",
       before(DiskOp::kFindFirst, 2, [](FakeDisk& d) { d.AddElsewhere("0.APT", Pattern(10, 4)); }),
       0,
       "",
       Concat({kOld, RecordOf(1, kOne), RecordOf(2, kTwo), RecordOf(3, kThree)}),
       {"0.APT"}},
      {"ma.dat listed as a day file under a second name",
       [](FakeDisk& d) { d.LinkElsewhere("MA.DAT", "4.APT"); },
       75,
       "1404",
       Concat({kOld, RecordOf(1, kOne), RecordOf(2, kTwo), RecordOf(3, kThree)}),
       {"4.APT"}},
      {"directory that keeps its files",
       [](FakeDisk& d) { d.SetDirectoryRefusesChanges(true); },
       75,
       "1408",
       kOld,
       {"1.APT", "2.APT", "3.APT"}},
      {"file system without locking",
       [](FakeDisk& d) { d.SetLockingUnavailable(true); },
       70,
       "1200",
       kOld,
       {"1.APT", "2.APT", "3.APT"}},
      {"ma.dat locked by another program",
       [](FakeDisk& d) { d.SetLockedElsewhere("MA.DAT", true); },
       70,
       "1200",
       kOld,
       {"1.APT", "2.APT", "3.APT"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    FakeDisk disk;
    disk.AddFile("X.TXT", {});
    disk.RemoveElsewhere("X.TXT");  // a free slot at the front of the directory
    disk.AddFile("MA.DAT", kOld);
    disk.AddFile("1.APT", kOne);
    disk.AddFile("2.APT", kTwo);
    disk.AddFile("3.APT", kThree);
    c.arrange(disk);
    // A directory that refuses changes is run twice: a retry must add nothing either.
    const int runs = std::string_view(c.what) == "directory that keeps its files" ? 2 : 1;
    for (int run = 0; run < runs; ++run) {
      // One file a batch, so that each change falls between two files of the same batch size.
      const Outcome outcome = RunOn(disk, RunSettings{.batchFiles = 1});
      EXPECT_EQ(outcome.status, c.errorCode == 0 ? 0 : 255);
      EXPECT_EQ(outcome.errorCode, c.errorCode);
      if (c.errorCode != 0) {
        const std::string text = c.errorCode == 53   ? "File not found"
                                 : c.errorCode == 70 ? "Permission denied"
                                                     : "Path/File access error";
        EXPECT_TRUE(outcome.output.ends_with(Report(text, c.step))) << outcome.output;
      }
      EXPECT_EQ(disk.FileBytes("MA.DAT"), c.schedule);
      std::vector<std::string> left;
      for (const std::string& name : disk.FileNames()) {
        if (name.ends_with(".APT")) left.push_back(name);
      }
      std::sort(left.begin(), left.end());
      EXPECT_EQ(left, c.left);
    }
  }
}

// In a batch, "ma.dat" is checked before the batch's day files go: moved away in the middle of
// one, none of its files is deleted. The journal stays for the next run to judge (a copy put back
// would hold the batch's records), which finds no "ma.dat" and converts the batch again.
TEST(DirectoryChangesTest, ScheduleFileRemovedDuringABatchKeepsAllItsDayFiles) {
  FakeDisk disk;
  disk.AddFile("MA.DAT", kOld);
  disk.AddFile("1.APT", kOne);
  disk.AddFile("2.APT", kTwo);
  disk.AddFile("3.APT", kThree);
  disk.BeforeCall(DiskOp::kWriteAt, 3, [&disk] { disk.RemoveElsewhere("MA.DAT"); });
  const Outcome outcome = RunOn(disk);
  EXPECT_EQ(outcome.errorCode, 75);
  EXPECT_TRUE(outcome.output.ends_with(Report("Path/File access error", "1408")));
  EXPECT_FALSE(disk.Exists("MA.DAT"));
  for (const char* name : {"1.APT", "2.APT", "3.APT"}) EXPECT_TRUE(disk.Exists(name)) << name;
  EXPECT_TRUE(disk.Exists("MA.JNL"));
  EXPECT_EQ(RunOn(disk).status, 0);
  EXPECT_EQ(disk.FileBytes("MA.DAT"),
            Concat({RecordOf(1, kOne), RecordOf(2, kTwo), RecordOf(3, kThree)}));
  EXPECT_EQ(disk.FileNames(), std::vector<std::string>{"MA.DAT"});
}

// Within a batch's deletes "ma.dat" is looked at again every 64 files: once it is gone, no more
// than those before the next look go with it, and none of the rest.
TEST(DirectoryChangesTest, ScheduleFileRemovedDuringTheDeletesStopsThemAtTheNextLook) {
  FakeDisk disk;
  disk.AddFile("MA.DAT", {});
  constexpr int kFiles = 150;
  for (int day = 1; day <= kFiles; ++day) disk.AddFile(std::to_string(day) + ".APT", kTwo);
  disk.BeforeCall(DiskOp::kDeleteHostFile, 10, [&disk] { disk.RemoveElsewhere("MA.DAT"); });
  const Outcome outcome = RunOn(disk);
  EXPECT_EQ(outcome.errorCode, 75);
  EXPECT_TRUE(outcome.output.ends_with(Report("Path/File access error", "1408")));
  for (int day = 1; day <= kFiles; ++day) {
    EXPECT_EQ(disk.Exists(std::to_string(day) + ".APT"), day > 64) << day;
  }
}

// Whenever a batch's records are synced, the journal names each of its files as it stands then,
// so that a run cut off at that moment is finished from the right files: a file put under a
// planned name before its turn, and a second name of a file already in the batch, each end the
// batch before them. Either way every day is converted once and the run ends normally.
TEST(DirectoryChangesTest, TheJournalNamesEachFileOfABatchAsItIsWhenItsRecordsAreSynced) {
  const Bytes kNew = Pattern(200, 5);
  struct Case {
    const char* what;
    std::function<void(FakeDisk&)> arrange;  // 1, 2, 3.APT and MA.DAT exist
    Bytes schedule;                          // "ma.dat" afterwards
  };
  const Case kCases[] = {
      {"a day file replaced after the batch was planned",
       // Opened are the journal (absent), "ma.dat", 1.APT, then 2.APT.
       [&](FakeDisk& d) {
         d.BeforeCall(DiskOp::kOpen, 4, [&d, kNew] { d.ReplaceElsewhere("2.APT", kNew); });
       },
       Concat({kOld, RecordOf(1, kOne), RecordOf(2, kNew), RecordOf(3, kThree)})},
      {"a day file under a second name in the same batch",
       [](FakeDisk& d) { d.LinkElsewhere("1.APT", "4.APT"); },
       Concat(
           {kOld, RecordOf(1, kOne), RecordOf(2, kTwo), RecordOf(3, kThree), RecordOf(4, kOne)})},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    FakeDisk disk;
    disk.AddFile("MA.DAT", kOld);
    disk.AddFile("1.APT", kOne);
    disk.AddFile("2.APT", kTwo);
    disk.AddFile("3.APT", kThree);
    c.arrange(disk);
    int syncs = 0;
    for (int n = 1; n <= 12; ++n) {
      disk.BeforeCall(DiskOp::kCommit, n, [&disk, &syncs] {
        const std::optional<Bytes> journal = disk.FileBytes("MA.JNL");
        if (!journal) return;
        const DecodedJournal decoded = DecodeJournal(*journal);
        if (decoded.kind != JournalKind::kValid) return;
        ++syncs;
        // Only the files whose records are written so far count; the rest are not started.
        const size_t records = disk.FileBytes("MA.DAT")->size() / kDayRecordSize;
        const Journal& named = decoded.journal;
        for (size_t k = 0; k < named.files.size() && named.firstRecord + k <= records; ++k) {
          const JournalFile& file = named.files[k];
          const DosResult<HostFile> now = disk.Identify(file.hostName);
          ASSERT_TRUE(now.ok()) << file.hostName << " is gone before its batch's sync";
          EXPECT_EQ(now.value.inode, file.inode)
              << "the journal names another file than the one under " << file.hostName;
        }
      });
    }
    const Outcome outcome = RunOn(disk);
    EXPECT_EQ(outcome.status, 0) << outcome.output;
    EXPECT_GT(syncs, 0);
    EXPECT_EQ(disk.FileBytes("MA.DAT"), c.schedule);
    for (const std::string& name : disk.FileNames()) EXPECT_FALSE(name.ends_with(".APT")) << name;
  }
}

// Files whose inodes do not rise in the order they are listed (here 4.APT, the file made first
// under another name) all differ still: they go in one batch, named whole by its journal.
TEST(DirectoryChangesTest, DayFilesWhoseInodesFallGoInOneBatch) {
  FakeDisk disk;
  disk.AddFile("MA.DAT", kOld);
  disk.AddFile("1.APT", kOne);
  disk.AddFile("2.APT", kTwo);
  disk.AddFile("3.APT", kThree);
  disk.LinkElsewhere("1.APT", "4.APT");
  disk.RemoveElsewhere("1.APT");
  std::vector<size_t> named;  // the files the journal names at each sync of "ma.dat"
  for (int n = 1; n <= 12; ++n) {
    disk.BeforeCall(DiskOp::kCommit, n, [&disk, &named] {
      const std::optional<Bytes> journal = disk.FileBytes("MA.JNL");
      if (!journal) return;
      const DecodedJournal decoded = DecodeJournal(*journal);
      if (decoded.kind == JournalKind::kValid) named.push_back(decoded.journal.files.size());
    });
  }
  const Outcome outcome = RunOn(disk);
  EXPECT_EQ(outcome.status, 0) << outcome.output;
  EXPECT_EQ(disk.FileBytes("MA.DAT"),
            Concat({kOld, RecordOf(2, kTwo), RecordOf(3, kThree), RecordOf(4, kOne)}));
  // The journal's own sync, the one of the records, and its trailer's: all name the three files.
  EXPECT_EQ(named, (std::vector<size_t>{3, 3, 3}));
}

// The name table takes 16,382 names; only one more is refused.
TEST(DirectoryChangesTest, AsManyDayFilesAsTheTableHoldsAreListed) {
  FakeDisk disk;
  for (int i = 1; i <= 16382; ++i) disk.AddFile(std::to_string(i) + ".APT", {});
  // Past the count check and the listing, the run stops where "ma.dat" would be made.
  disk.InjectOn(DiskOp::kCreateNew, 1, DiskFault::Error(DosError::kAccessDenied));
  const Outcome outcome = RunOn(disk);
  EXPECT_EQ(outcome.errorCode, 75);
  EXPECT_TRUE(outcome.output.ends_with(Report("Path/File access error", "1200")));
  size_t found = 0;
  for (const DiskCall& call : disk.Calls()) found += call.op == DiskOp::kFindNext;
  // The count's scan and the listing's each see every file (the count's last find next fails).
  EXPECT_EQ(found, 16382u + 16381u);
}

}  // namespace
}  // namespace do2zo4
