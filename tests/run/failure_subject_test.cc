// The run names what a failure was about where it fails: after the report, standard error gets
// the file (by its host name) and what stands in the way. Here on the fake machine, for the
// failures a script cannot see from the screen's last name: a file of a batch committed after
// later ones were shown, a failure of the commit made before the report, and the causes only
// the fake makes (hidden and system files, a lock holder of any name).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "console/run_end.h"
#include "day_bytes.h"
#include "fake/platform.h"
#include "run/conversion_run.h"

namespace do2zo4 {
namespace {

struct SubjectCase {
  const char* name;
  std::function<void(FakeDisk&)> arrange;
  std::string report;  // the report's last line
  std::string hint;    // the line on standard error
};

void PrintTo(const SubjectCase& c, std::ostream* out) {
  *out << c.name;
}

class FailureSubjectTest : public ::testing::TestWithParam<SubjectCase> {};

TEST_P(FailureSubjectTest, TheLineAfterTheReportNamesTheFileAndTheCause) {
  FakePlatform fake;
  fake.process.SetConsole(false, false);
  for (int day = 1; day <= 3; ++day) {
    fake.disk.AddFile(std::to_string(day) + ".APT", Pattern(100, static_cast<uint8_t>(day)));
  }
  GetParam().arrange(fake.disk);
  RunEnd runEnd(fake.platform);
  try {
    runEnd.StartUp();
    RunConversion(fake.platform, runEnd);
    ADD_FAILURE() << "the run returned";
  } catch (const FakeExit& exit) {
    EXPECT_EQ(exit.status, 255);
  }
  const std::string& output = fake.process.standardOutputBytes;
  EXPECT_TRUE(output.ends_with("\r\n" + GetParam().report + "\r\n")) << output;
  EXPECT_EQ(fake.process.standardErrorBytes, GetParam().hint);
}

const SubjectCase kCases[] = {
    {"HiddenDayFile", [](FakeDisk& disk) { disk.SetAttributes("2.APT", kAttrHidden); },
     "File not found in line 0 of module DO2ZO4   at address 0001:1408",
     "do2zo4: 2.APT: the day file is marked hidden or system, so it cannot be deleted; clear "
     "those attributes and run again\n"},
    {"SystemDayFile",
     [](FakeDisk& disk) { disk.SetAttributes("1.APT", kAttrSystem | kAttrReadOnly); },
     "File not found in line 0 of module DO2ZO4   at address 0001:1408",
     "do2zo4: 1.APT: the day file is marked hidden or system, so it cannot be deleted; clear "
     "those attributes and run again\n"},
    // Made write-protected after its record was written: its delete at the commit is refused
    // once 3.APT is on the screen.
    {"DayFileOfTheBatchWriteProtectedBeforeItsCommit",
     [](FakeDisk& disk) {
       disk.BeforeCall(DiskOp::kWriteAt, 4,
                       [&disk] { disk.SetAttributes("1.APT", kAttrReadOnly); });
     },
     "Path/File access error in line 0 of module DO2ZO4   at address 0001:1408",
     "do2zo4: 1.APT: the day file is write-protected; make it writable (chmod u+w 1.APT) and run "
     "again\n"},
    // The commit made before the report of 3.APT fails itself: its failure, and its file, are
    // what is reported.
    {"CommitBeforeTheReportFails",
     [](FakeDisk& disk) {
       disk.SetAttributes("3.APT", kAttrReadOnly);
       disk.InjectOn(DiskOp::kCommit, 2, DiskFault::Error(DosError::kDiskFull));
     },
     "Disk full in line 0 of module DO2ZO4   at address 0001:1411",
     "do2zo4: MA.DAT: the disk is full; free some space and run again\n"},
    {"ScheduleFileLockedByANamedProcess",
     [](FakeDisk& disk) {
       disk.AddFile("MA.DAT", {});
       disk.SetLockedElsewhere("MA.DAT", true);
       disk.SetLockHolder(LockHolder{4242, "other\tconverter"});
     },
     "Permission denied in line 0 of module DO2ZO4   at address 0001:1200",
     "do2zo4: MA.DAT: locked by another program (other\\tconverter, pid 4242); wait for it to "
     "end and run again\n"},
    {"DirectoryLockedByAProcessTheSystemDoesNotName",
     [](FakeDisk& disk) { disk.SetDirectoryLockedElsewhere(true); },
     "Permission denied in line 0 of module DO2ZO4   at address 0001:0505",
     "do2zo4: .: locked by another program, or the file system offers no locking; wait for that "
     "program to end and run again\n"},
    {"JournalCannotBeMade",
     [](FakeDisk& disk) {
       disk.AddFile("MA.DAT", {});
       disk.SetDirectoryCapacity(4);
     },
     "Too many files in line 0 of module DO2ZO4   at address 0001:1410",
     "do2zo4: ma.jnl: Too many files; see DIAGNOSTICS in do2zo4(1), or run do2zo4 --list\n"},
};

INSTANTIATE_TEST_SUITE_P(Failures, FailureSubjectTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<SubjectCase>& c) {
                           return std::string(c.param.name);
                         });

TEST(FailureSubjectTest, NoLineWhereStandardErrorIsTheScreensTerminal) {
  FakePlatform fake;
  fake.process.SetConsole(false, false);
  fake.process.standardErrorApartFromScreen = false;
  fake.disk.AddFile("1.APT", Pattern(100, 1), kAttrReadOnly);
  RunEnd runEnd(fake.platform);
  try {
    runEnd.StartUp();
    RunConversion(fake.platform, runEnd);
  } catch (const FakeExit& exit) {
    EXPECT_EQ(exit.status, 255);
  }
  EXPECT_TRUE(fake.process.standardOutputBytes.ends_with("at address 0001:1408\r\n"));
  EXPECT_EQ(fake.process.standardErrorBytes, "");
}

}  // namespace
}  // namespace do2zo4
