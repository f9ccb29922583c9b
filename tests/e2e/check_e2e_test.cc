// The built program's --check on real files: a table of schedule files with the lines and the
// status each must give, with and without --verbose; a journal beside one; and what is no
// schedule file at all (a directory, a FIFO, a missing or unreadable file, a pseudo-file, a file
// of 4 GiB or more), each with a clear message and its status. Nothing checked is ever changed.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "formats/journal_format.h"
#include "support/journal_bytes.h"
#include "support/program_run.h"

namespace do2zo4 {
namespace {

using support::Bytes;
using support::ProgramOptions;
using support::ProgramResult;
using support::ScratchDirectory;

// Bytes in one slot. A record of 4357 bytes is a two-byte day number and 65 slots of 67 bytes.
constexpr size_t kSlot = 67;

// A record: the day number, then slots as given (each repeated byte, 0x00 for the rest).
Bytes Record(int16_t day, std::initializer_list<uint8_t> slotFill = {}) {
  Bytes record(4357, 0);
  // The day number is stored low byte first in two's complement: 101 becomes 65 00 in hex, and -1
  // becomes FF FF.
  record[0] = static_cast<uint8_t>(day & 0xFF);
  record[1] = static_cast<uint8_t>((day >> 8) & 0xFF);
  size_t slot = 0;
  for (const uint8_t fill : slotFill) {
    // Slot 0 starts at byte 2, behind the day number, and slot 1 at byte 69. The position is not
    // checked against the record's end, so at most 65 fills may be given.
    std::fill_n(record.begin() + 2 + static_cast<ptrdiff_t>(slot * kSlot), kSlot, fill);
    ++slot;
  }
  return record;
}

// Keeps the order of the parts, so the first one given is record 1. A last part shorter than a
// record becomes the file's tail.
Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes joined;
  for (const Bytes& part : parts) joined.insert(joined.end(), part.begin(), part.end());
  return joined;
}

// Runs the program in the scratch directory, so a bare name such as ma.dat is looked up there.
ProgramResult Check(const ScratchDirectory& directory, std::vector<std::string> arguments) {
  ProgramOptions options;
  options.arguments = std::move(arguments);
  return support::RunProgram(DO2ZO4_BINARY, directory.path(), std::move(options));
}

struct CheckCase {
  std::string name;
  Bytes bytes;
  int status;
  std::string lines;  // after the file, size, records and tail lines, without --verbose
  // One line for each whole record: its number from 1, its day and how many slots are in use. A
  // slot filled with blanks or zero bytes does not count, so the fills 'a', ' ' and 0 give 1.
  std::string verboseRecords;
  // googletest would otherwise print the members of a failing case, thousands of record bytes
  // among them.
  friend void PrintTo(const CheckCase& c, std::ostream* out) { *out << c.name; }
};

const std::vector<CheckCase>& CheckCases() {
  // Days are reported as signed numbers in ascending order, with neighbours joined: 101, 102 and
  // 103 give "101..103", while 32767, -1 and -32768 stay separate. Record numbers are joined the
  // same way: records 1, 3 and 4 alike give "1,3..4", of which two are repeats. Identical records
  // are a problem with status 1; records that share a day but differ in their slots are only
  // mentioned, and the status stays 0 unless something else is wrong.
  static const std::vector<CheckCase> cases = {
      {"Empty", {}, 0, "days\t-\njournal\tnone\nresult\tok\t0 whole records, none repeated\n", ""},
      {"WholeRecords", Join({Record(101, {'a', ' ', 0}), Record(102, {'b', 'c'}), Record(103)}), 0,
       "days\t101..103\njournal\tnone\nresult\tok\t3 whole records, none repeated\n",
       "record\t1\t101\t1\nrecord\t2\t102\t2\nrecord\t3\t103\t0\n"},
      {"ATail", Join({Record(5, {'x'}), Bytes(100, 0xEE)}), 1,
       "days\t5\njournal\tnone\nresult\tproblems\ta partial record of 100 bytes\n",
       "record\t1\t5\t1\n"},
      {"IdenticalRecords",
       Join({Record(7, {'x'}), Record(8, {'y'}), Record(7, {'x'}), Record(7, {'x'})}), 1,
       "days\t7..8\nidentical\t1,3..4\t7\njournal\tnone\n"
       "result\tproblems\t2 records repeat another\n",
       "record\t1\t7\t1\nrecord\t2\t8\t1\nrecord\t3\t7\t1\nrecord\t4\t7\t1\n"},
      // No problem, and status 0, but the result says so all the same.
      {"SameDayDifferentSlots", Join({Record(9, {'x'}), Record(9, {'y', 'z'})}), 0,
       "days\t9\nsame-day\t9\t1..2\njournal\tnone\nresult\tok\t2 whole records, none "
       "repeated; 1 day repeats with different slots (see same-day)\n",
       "record\t1\t9\t1\nrecord\t2\t9\t2\n"},
      {"SameDaysBesideATail",
       Join({Record(9, {'x'}), Record(10, {'x'}), Record(9, {'y'}), Record(10), Bytes(10, 0)}), 1,
       "days\t9..10\nsame-day\t9\t1,3\nsame-day\t10\t2,4\njournal\tnone\nresult\tproblems\ta "
       "partial record of 10 bytes; 2 days repeat with different slots (see same-day)\n",
       "record\t1\t9\t1\nrecord\t2\t10\t1\nrecord\t3\t9\t1\nrecord\t4\t10\t0\n"},
      {"DayNumbersAtTheEnds", Join({Record(32767, {'x'}), Record(-1, {'y'}), Record(-32768)}), 0,
       "days\t-32768,-1,32767\njournal\tnone\nresult\tok\t3 whole records, none repeated\n",
       "record\t1\t32767\t1\nrecord\t2\t-1\t1\nrecord\t3\t-32768\t0\n"},
  };
  return cases;
}

class CheckE2eTest : public ::testing::TestWithParam<CheckCase> {};

TEST_P(CheckE2eTest, ReportsTheFileLineByLineWithItsStatus) {
  const CheckCase& c = GetParam();
  // Both runs must give the same status and the same lines, apart from the record lines that
  // --verbose adds after the tail line.
  for (const bool verbose : {false, true}) {
    SCOPED_TRACE(verbose ? "--verbose" : "plain");
    ScratchDirectory directory;
    // Mode 0444 shows that the check needs no write permission on the file.
    directory.Write("ma.dat", c.bytes, 0444);
    std::vector<std::string> arguments = {"--check"};
    if (verbose) arguments.push_back("--verbose");
    const ProgramResult result = Check(directory, arguments);
    EXPECT_EQ(result.exitStatus, c.status);
    // Problems in a file belong to the report on standard output; standard error stays empty even
    // with status 1.
    EXPECT_EQ(result.standardError, "");
    const size_t size = c.bytes.size();
    // The case with a tail has 4457 bytes: 4457 / 4357 gives one record, and the remainder is a
    // tail of 100.
    EXPECT_EQ(result.standardOutput, "file\tma.dat\nsize\t" + std::to_string(size) + "\nrecords\t" +
                                         std::to_string(size / 4357) + "\ntail\t" +
                                         std::to_string(size % 4357) + "\n" +
                                         (verbose ? c.verboseRecords : "") + c.lines);
    EXPECT_EQ(directory.Read("ma.dat"), c.bytes);
    // No other name may appear, so the check must not leave a journal or temporary file behind.
    EXPECT_EQ(directory.Names(), std::vector<std::string>{"ma.dat"});
  }
}

INSTANTIATE_TEST_SUITE_P(Files, CheckE2eTest, ::testing::ValuesIn(CheckCases()),
                         [](const ::testing::TestParamInfo<CheckCase>& param) {
                           // The name becomes part of the test's name, so it must be unique and
                           // made of letters, digits and underscores.
                           return param.param.name;
                         });

TEST(CheckE2eTest, AFileNamedIsCheckedWhereverItIsAndLinksAreFollowed) {
  ScratchDirectory directory;
  ScratchDirectory elsewhere;
  elsewhere.Write("backup.dat", Record(4, {'x'}));
  std::filesystem::create_symlink(elsewhere / "backup.dat", directory / "link.dat");
  for (const std::string& path : {(elsewhere / "backup.dat").string(), std::string("link.dat")}) {
    SCOPED_TRACE(path);
    const ProgramResult result = Check(directory, {"--check", path});
    EXPECT_EQ(result.exitStatus, 0);
    // The path is reported as it was given, not as the link's target, while the size is that of
    // the file behind the link.
    EXPECT_TRUE(result.standardOutput.starts_with("file\t" + path + "\nsize\t4357\n"))
        << result.standardOutput;
  }
  // "--" ends the options, so a file may be named like one.
  directory.Write("-v", Record(4));
  EXPECT_EQ(Check(directory, {"--check", "--", "-v"}).exitStatus, 0);
}

TEST(CheckE2eTest, TheDefaultIsTheScheduleFileTheRunWouldUseInAnyCase) {
  ScratchDirectory directory;
  // Only the upper-case name exists, so the default ma.dat has to be found without regard to case,
  // and the report must show the name on disk.
  directory.Write("MA.DAT", Record(4));
  const ProgramResult result = Check(directory, {"--check"});
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_TRUE(result.standardOutput.starts_with("file\tMA.DAT\n")) << result.standardOutput;
}

TEST(CheckE2eTest, AJournalBesideTheFileTellsOfAnInterruptedRun) {
  ScratchDirectory directory;
  // A batch of 1.APT from record 2, cut off in its record's write.
  Bytes torn = support::ExpectedRecord(1, Bytes(10, 'x'));
  // Record 2 is left with its first 10 bytes, which the check sees as a tail of 10 behind one
  // whole record.
  torn.resize(10);
  directory.Write("ma.dat", Join({Record(1, {'x'}), torn}));
  directory.Write("1.APT", Bytes(10, 'x'));
  // The journal is built with the schedule file's device and inode and the day file's inode, so
  // both files must exist before it can be made.
  struct stat schedule {};
  struct stat day {};
  ASSERT_EQ(::stat((directory / "ma.dat").c_str(), &schedule), 0);
  ASSERT_EQ(::stat((directory / "1.APT").c_str(), &day), 0);
  const Journal journal = support::BatchJournal(schedule.st_dev, schedule.st_ino, 2,
                                                {{"1.APT", static_cast<uint64_t>(day.st_ino), 1}});
  directory.Write("ma.jnl", EncodeJournal(journal));
  // Beside the file named, or as the run finds it beside the "ma.dat" of this directory.
  const std::string named = (directory / "ma.dat").string();
  // The journal is named in the same form as the schedule file: bare for the default, with its
  // directory when a path was given.
  for (const auto& [arguments, journalName] :
       {std::pair{std::vector<std::string>{"--check"}, std::string("ma.jnl")},
        std::pair{std::vector<std::string>{"--check", named}, (directory / "ma.jnl").string()}}) {
    SCOPED_TRACE(arguments.back());
    const ProgramResult result = Check(directory, arguments);
    EXPECT_EQ(result.exitStatus, 1);  // for its tail
    EXPECT_NE(result.standardOutput.find("journal\tbatch\t" + journalName +
                                         "\tan interrupted run's batch of 1 file from record 2; "
                                         "not committed: the next run in its directory cuts its "
                                         "records off again\n"),
              std::string::npos)
        << result.standardOutput;
  }
  // Another program's record behind the batch's: the next run cannot judge it, and here, beside
  // this directory's day files, the check says so as the run would.
  directory.Write("ma.dat", Join({Record(1, {'x'}), Record(9, {'y'})}));
  // Record 2 is now whole but belongs to day 9, so it is not what the batch would have written
  // from 1.APT, and the finding changes from a batch to a doubt.
  EXPECT_NE(Check(directory, {"--check"})
                .standardOutput.find("journal\tdoubt\tma.jnl\tma.dat holds bytes at the batch's "
                                     "place that the batch did not write: another program "
                                     "wrote to it, or a day file of the batch changed; the next "
                                     "run stops at it and touches nothing\n"),
            std::string::npos);
  // Text that does not decode as a journal gets a finding of its own, told apart from a journal
  // that does not fit the file.
  directory.Write("ma.jnl", support::BytesOf("notes of another program"));
  EXPECT_NE(Check(directory, {"--check"})
                .standardOutput.find("journal\tforeign\tma.jnl\tnot a journal of do2zo4; the "
                                     "next run stops at it\n"),
            std::string::npos);
}

TEST(CheckE2eTest, WhatIsNoScheduleFileGetsAClearMessageAndStatusTwo) {
  ScratchDirectory directory;
  std::filesystem::create_directory(directory / "folder");
  // Opening a FIFO for reading normally waits for a writer, and here there is none; the check has
  // to refuse it without hanging, which is why the loop also looks at the time-out.
  ASSERT_EQ(::mkfifo((directory / "fifo").c_str(), 0644), 0);
  std::filesystem::create_symlink("nowhere", directory / "dangling");
  struct Case {
    std::vector<std::string> arguments;
    std::string message;
  };
  // A missing default file is said to be missing "in this directory"; a named one is not. The tab
  // in the last name must come out as a backslash and a t, so that a name cannot break up the
  // message.
  const Case cases[] = {
      {{"--check"}, "do2zo4: cannot check ma.dat: no such file in this directory\n"},
      {{"--check", "folder"},
       "do2zo4: cannot check folder: it is a directory, not a schedule file\n"},
      {{"--check", "fifo"}, "do2zo4: cannot check fifo: it is a FIFO, not a schedule file\n"},
      {{"--check", "/dev/null"},
       "do2zo4: cannot check /dev/null: it is a device, not a schedule file\n"},
      {{"--check", "missing.dat"}, "do2zo4: cannot check missing.dat: no such file\n"},
      {{"--check", "dangling"}, "do2zo4: cannot check dangling: no such file\n"},
      {{"--check", "a\tb"}, "do2zo4: cannot check a\\tb: no such file\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.back());
    const ProgramResult result = Check(directory, c.arguments);
    EXPECT_FALSE(result.timedOut);
    // Status 2 means that nothing was checked, in contrast to 1 for a file with problems. Standard
    // output then stays empty, without even the line that names the file.
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_EQ(result.standardOutput, "");
    EXPECT_EQ(result.standardError, c.message);
  }
  // A directory named like the schedule file is refused as the run refuses it.
  std::filesystem::create_directory(directory / "ma.dat");
  // This directory is made after the loop because the first case there needs ma.dat to be missing.
  EXPECT_EQ(Check(directory, {"--check"}).standardError,
            "do2zo4: cannot check ma.dat: it is a directory, not a schedule file\n");
}

// A pseudo-file's size says nothing of what it holds (0 bytes under /proc, 4,096 under /sys): it
// is refused, not checked as a file of that size.
TEST(CheckE2eTest, APseudoFileWhoseSizeIsNotWhatItHoldsIsStatusTwo) {
  ScratchDirectory directory;
  for (const std::string path : {"/proc/self/status", "/sys/devices/system/cpu/online"}) {
    SCOPED_TRACE(path);
    std::error_code error;
    // The overload with an error code does not throw, so a host without this path skips the case.
    // The size is asked for here because the message must quote whatever this host reports.
    const uintmax_t size = std::filesystem::file_size(path, error);
    if (error) continue;  // no such pseudo-file system here
    const std::string why = "it is a pseudo-file (as under /proc or /sys) whose size of " +
                            std::to_string(size) + " bytes is not what it holds";
    const ProgramResult result = Check(directory, {"--check", path});
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_EQ(result.standardOutput, "");
    EXPECT_EQ(result.standardError,
              "do2zo4: cannot check " + path + ": " + why + ", not a schedule file\n");
  }
}

TEST(CheckE2eTest, AFileTheUserMayNotReadIsStatusTwo) {
  ScratchDirectory directory;
  // Mode 0200 lets the owner write the file but gives nobody permission to read it.
  directory.Write("ma.dat", Record(1), 0200);
  ProgramOptions options;
  // The argument after the script becomes the shell's $0, so the program's path needs no quoting
  // inside the script. With exec the program replaces the shell, and its status is the one
  // returned.
  options.arguments = {"-c", "exec \"$0\" --check", DO2ZO4_BINARY};
  if (::geteuid() == 0) {
    // The superuser reads any file: the check runs as an ordinary user.
    const passwd* nobody = ::getpwnam("nobody");
    if (nobody == nullptr) GTEST_SKIP() << "no user nobody to run as";
    // The other user must be able to enter the directory; otherwise the refusal could come from
    // the directory and not from the file's mode.
    ASSERT_EQ(::chmod(directory.path().c_str(), 0755), 0);
    if (!std::filesystem::exists("/usr/bin/setpriv")) GTEST_SKIP() << "setpriv is not installed";
    // The user, the group and the supplementary groups are all changed, so no group of the
    // superuser is left to grant access.
    options.arguments = {"-c",
                         "exec setpriv --reuid=" + std::to_string(nobody->pw_uid) + " --regid=" +
                             std::to_string(nobody->pw_gid) + " --clear-groups \"$0\" --check",
                         DO2ZO4_BINARY};
  }
  const ProgramResult result = support::RunProgram("/bin/sh", directory.path(), options);
  // The other user may be unable to start the program at all, for instance if its directory is
  // closed to others. A message without the program's name is taken as that and skips the test.
  if (result.standardError.find("do2zo4") == std::string::npos) {
    GTEST_SKIP() << "the program could not be run as an ordinary user: " << result.standardError;
  }
  EXPECT_EQ(result.exitStatus, 2);
  EXPECT_EQ(result.standardError, "do2zo4: cannot check ma.dat: permission denied\n");
}

TEST(CheckE2eTest, AFileOfFourGibibytesOrMoreIsReportedAndNotRead) {
  ScratchDirectory directory;
  const int fd = ::open((directory / "ma.dat").c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  // The shift is done in off_t because 1 << 32 does not fit a 32-bit int. The result, 4294967296,
  // is the smallest size that is refused.
  const off_t size = off_t{1} << 32;
  // Extending an empty file this way makes a sparse one where the file system supports it, so the
  // 4 GiB take up next to no disk space.
  const bool made = ::ftruncate(fd, size) == 0;
  ::close(fd);
  if (!made) GTEST_SKIP() << "no sparse file of 4 GiB here: " << std::strerror(errno);
  const ProgramResult result = Check(directory, {"--check"});
  EXPECT_EQ(result.exitStatus, 1);
  // The record and tail lines follow from the size alone: 985762 * 4357 + 2262 = 4294967296. There
  // is no line for days, since that would need the records to be read.
  EXPECT_EQ(result.standardOutput,
            "file\tma.dat\nsize\t4294967296\nrecords\t985762\ntail\t2262\n"
            "refused\tthe run refuses a file of 4 GiB or more; its records were not read\n"
            "journal\tnone\n"
            "result\tproblems\t4 GiB or more, which the run refuses; a partial record of 2262 "
            "bytes\n");
}

TEST(CheckE2eTest, AnUnwritableStandardOutputIsStatusTwoAndSaysSo) {
  // Writes to /dev/full fail as on a full disk, while ">&-" starts the program with its standard
  // output closed.
  for (const char* redirection : {">/dev/full", ">&-"}) {
    SCOPED_TRACE(redirection);
    ScratchDirectory directory;
    directory.Write("ma.dat", Record(1));
    ProgramOptions options;
    options.arguments = {"-c", std::string("exec \"$0\" --check ") + redirection, DO2ZO4_BINARY};
    const ProgramResult result = support::RunProgram("/bin/sh", directory.path(), options);
    // The file itself is in order and would give 0, so the status comes from the failed output
    // alone: a report that was not delivered must not pass for a good result.
    EXPECT_EQ(result.exitStatus, 2);
    // Only the beginning is compared, because the reason after it depends on how the write failed.
    EXPECT_TRUE(result.standardError.starts_with("do2zo4: cannot write to standard output: "))
        << result.standardError;
  }
}

}  // namespace
}  // namespace do2zo4
