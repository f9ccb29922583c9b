// The line a failed run adds on standard error for a script, end to end: the file that failed
// and what to do, for the causes a user can remove, with standard output byte for byte as it
// always was. A write-protected day file, a ma.dat locked by a process the system names, a full
// disk and the failures without a remedy of their own are checked with the runs of
// run_e2e_test.cc and host_faults_test.cc, a directory locked by another run with
// interference_e2e_test.cc; here a directory that refuses changes, a lock the system names no
// holder of, a journal the run cannot judge, and the day file of a batch whose commit failed,
// which is not the name last shown.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "formats/journal_format.h"
#include "support/held_run.h"
#include "support/journal_bytes.h"
#include "support/program_run.h"
#include "support/run_text.h"

namespace do2zo4 {
namespace {

using support::Bytes;
using support::Converting;
using support::ExpectedRecord;
using support::Hint;
using support::kStarted;
using support::Pattern;
using support::ProgramOptions;
using support::ProgramResult;
using support::Report;
using support::ScratchDirectory;
using Names = std::vector<std::string>;

const std::string kWriteProtected = "the day file is write-protected; make it writable (chmod u+w ";

ProgramResult RunIn(const ScratchDirectory& directory, std::vector<std::string> arguments = {}) {
  ProgramOptions options;
  options.arguments = std::move(arguments);
  return support::RunProgram(DO2ZO4_BINARY, directory.path(), std::move(options));
}

void ExpectFailed(const ProgramResult& result, const std::string& output,
                  const std::string& errors) {
  EXPECT_FALSE(result.timedOut);
  EXPECT_EQ(result.exitStatus, 255);
  EXPECT_EQ(result.standardOutput, output);
  EXPECT_EQ(result.standardError, errors);
}

uint64_t InodeOf(const ScratchDirectory& directory, const std::string& name) {
  struct stat status {};
  EXPECT_EQ(::lstat((directory / name).c_str(), &status), 0) << name;
  return static_cast<uint64_t>(status.st_ino);
}

// With "ma.dat" there the run stops before the first record, as no day file could go; without
// it, ma.dat cannot be made. Either way the directory is what to change.
TEST(FailureHintE2eTest, DirectoryThatRefusesChangesIsNamedWithItsRemedy) {
  for (const bool withSchedule : {true, false}) {
    SCOPED_TRACE(withSchedule ? "ma.dat there" : "no ma.dat");
    ScratchDirectory directory;
    directory.Write("1.APT", Pattern(300, 1));
    if (withSchedule) directory.Write("ma.dat", {});
    ASSERT_EQ(::chmod(directory.path().c_str(), 0555), 0) << std::strerror(errno);
    const ProgramResult result = RunIn(directory);
    ::chmod(directory.path().c_str(), 0755);
    ExpectFailed(result,
                 withSchedule
                     ? kStarted + Converting("1.APT") + Report("Path/File access error", "1408")
                     : kStarted + Report("Path/File access error", "1200"),
                 Hint(".",
                      "the directory does not let files be made or deleted; make it writable "
                      "(chmod u+w .) and run again"));
    EXPECT_EQ(directory.Read("1.APT"), Pattern(300, 1));
  }
}

// A record lock of an open file's own, as other converters take it, shows no process in
// /proc/locks: the line says nothing of a holder then.
TEST(FailureHintE2eTest, LockWhoseHolderTheSystemDoesNotNameIsSaidWithoutOne) {
  ScratchDirectory directory;
  directory.Write("ma.dat", {});
  directory.Write("1.APT", Pattern(300, 1));
  const int held = ::open((directory / "ma.dat").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(held, 0) << std::strerror(errno);
  struct flock range {};
  range.l_type = F_WRLCK;
  range.l_whence = SEEK_SET;
  ASSERT_EQ(::fcntl(held, F_OFD_SETLK, &range), 0) << std::strerror(errno);

  ExpectFailed(RunIn(directory), kStarted + Report("Permission denied", "1200"),
               Hint("ma.dat",
                    "locked by another program, or the file system offers no locking; wait for "
                    "that program to end and run again"));
  ::close(held);
  EXPECT_EQ(directory.Names(), (Names{"1.APT", "ma.dat"}));
}

// The journal names a file that is no day file: the run stops touching nothing, and --list,
// to which the line points, says why.
TEST(FailureHintE2eTest, JournalThatCannotBeJudgedPointsToTheList) {
  ScratchDirectory directory;
  const Bytes one = Pattern(4355, 1), notes = Pattern(900, 2);
  directory.Write("1.APT", one);
  directory.Write("notes.txt", notes);
  Bytes schedule = ExpectedRecord(1, one);
  const Bytes other = ExpectedRecord(7, notes);
  schedule.insert(schedule.end(), other.begin(), other.end());
  directory.Write("ma.dat", schedule);
  struct stat scheduleStatus {};
  ASSERT_EQ(::stat((directory / "ma.dat").c_str(), &scheduleStatus), 0);
  const Journal journal =
      support::BatchJournal(scheduleStatus.st_dev, scheduleStatus.st_ino, 1,
                            {{"1.APT", InodeOf(directory, "1.APT"), 1},
                             {"notes.txt", InodeOf(directory, "notes.txt"), 7}});
  directory.Write("ma.jnl",
                  support::JournalBytes(journal, std::vector<uint64_t>{one.size(), notes.size()}));

  ExpectFailed(RunIn(directory), kStarted + Report("Path/File access error", "0535"),
               Hint("ma.jnl",
                    "the journal of an interrupted run cannot be judged; run do2zo4 --list, which "
                    "says why, and see DIAGNOSTICS in do2zo4(1)"));
  EXPECT_EQ(directory.Names(), (Names{"1.APT", "ma.dat", "ma.jnl", "notes.txt"}));
  const ProgramResult list = RunIn(directory, {"--list"});
  EXPECT_NE(list.standardOutput.find("it names a file that is no day file"), std::string::npos)
      << list.standardOutput;
}

// A run cut off after its batch was committed left a journal; its day file, by its host name in
// lower case, is write-protected since. The finishing of that batch shows nothing: the line
// names the file the journal names.
TEST(FailureHintE2eTest, FinishingAnInterruptedBatchNamesTheDayFileByItsHostName) {
  ScratchDirectory directory;
  const Bytes one = Pattern(4355, 1);
  directory.Write("1.apt", one, 0444);
  directory.Write("ma.dat", ExpectedRecord(1, one));
  struct stat scheduleStatus {};
  ASSERT_EQ(::stat((directory / "ma.dat").c_str(), &scheduleStatus), 0);
  const Journal journal = support::BatchJournal(scheduleStatus.st_dev, scheduleStatus.st_ino, 1,
                                                {{"1.apt", InodeOf(directory, "1.apt"), 1}});
  directory.Write("ma.jnl", support::JournalBytes(journal, std::vector<uint64_t>{one.size()}));

  ExpectFailed(RunIn(directory), kStarted + Report("Path/File access error", "0540"),
               Hint("1.apt", kWriteProtected + "1.apt) and run again"));
  EXPECT_EQ(directory.Names(), (Names{"1.apt", "ma.dat", "ma.jnl"}));
}

// A day file whose record is written is made write-protected before its batch is committed:
// its delete is refused once later files of the batch are on the screen, and the line names it,
// not the name shown last.
TEST(FailureHintE2eTest, CommitThatFailsNamesTheDayFileOfTheBatch) {
  ScratchDirectory directory;
  std::vector<std::string> names;
  for (int day = 1000; day < 1300; ++day) {
    names.push_back(std::to_string(day) + ".APT");
    directory.Write(names.back(), Pattern(67 * static_cast<size_t>(1 + day % 70), 3));
  }
  support::RunHeldOnAFullPipe run(DO2ZO4_BINARY, directory);
  ASSERT_TRUE(run.held()) << run.error();
  // The first file still there whose record is written: its batch is not committed yet.
  const Bytes schedule = directory.Read("ma.dat").value_or(Bytes{});
  std::string protectedName;
  for (size_t k = 0; k < names.size() && protectedName.empty(); ++k) {
    const size_t records = schedule.size() / support::kRecordSize;
    for (size_t r = 0; r < records; ++r) {
      const int day =
          schedule[r * support::kRecordSize] | (schedule[r * support::kRecordSize + 1] << 8);
      if (day == static_cast<int>(1000 + k) && directory.Exists(names[k])) protectedName = names[k];
    }
  }
  ASSERT_FALSE(protectedName.empty()) << "the run was held with no record of its batch written";
  ASSERT_EQ(::chmod((directory / protectedName).c_str(), 0444), 0) << std::strerror(errno);

  ProgramResult result;
  const std::string output = run.ReadToTheEnd(result);
  EXPECT_EQ(result.exitStatus, 255);
  const std::string report = Report("Path/File access error", "1408");
  ASSERT_TRUE(output.ends_with(report))
      << output.substr(output.size() - std::min<size_t>(output.size(), 300));
  EXPECT_FALSE(output.ends_with(Converting(protectedName) + report))
      << "the file was the last one shown";
  EXPECT_EQ(result.standardError,
            Hint(protectedName, kWriteProtected + protectedName + ") and run again"));
  EXPECT_TRUE(directory.Exists(protectedName));
  EXPECT_TRUE(directory.Exists("ma.jnl")) << "the journal goes with a commit that failed";
}

}  // namespace
}  // namespace do2zo4
