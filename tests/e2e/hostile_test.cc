// The built program under conditions an adversary picks: standard descriptors closed, "ma.dat"
// moved away while a run writes to it, "ma.dat" as a day file under a second name, a directory
// that refuses deletions, locks of every kind held by another process, and Unix dot-files that
// look like day files. Each must end with every day either in its file or in a record.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "support/held_run.h"
#include "support/program_run.h"
#include "support/run_text.h"

namespace do2zo4 {
namespace {

using support::Converting;
using support::kEnded;
using support::kStarted;
using support::Report;

using support::Bytes;
using support::ExpectedRecord;
using support::Pattern;
using support::ProgramOptions;
using support::ProgramResult;
using support::RunHeldOnAFullPipe;
using support::ScratchDirectory;
using Names = std::vector<std::string>;

Bytes Join(const std::vector<Bytes>& parts) {
  Bytes joined;
  for (const Bytes& part : parts) joined.insert(joined.end(), part.begin(), part.end());
  return joined;
}

ProgramResult RunIn(const ScratchDirectory& directory, ProgramOptions options = {}) {
  return support::RunProgram(DO2ZO4_BINARY, directory.path(), std::move(options));
}

// Without standard input and output the program's files would take descriptors 0 and 1, and
// every message would land in "ma.dat". Whatever is closed, "ma.dat" ends byte for byte as a
// run with all descriptors open leaves it.
TEST(HostileEnvironmentTest, ClosedStandardDescriptorsLeaveTheScheduleFileExact) {
  const Bytes old = Pattern(2 * support::kRecordSize, 9);
  const Bytes one = Pattern(4355, 1), two = Pattern(100, 2);
  for (const std::vector<int>& closed : {std::vector<int>{0, 1}, std::vector<int>{0, 1, 2}}) {
    for (const bool withOld : {false, true}) {
      for (const bool failing : {false, true}) {
        SCOPED_TRACE(std::to_string(closed.size()) + " closed, " +
                     (withOld ? "old ma.dat" : "no ma.dat") + (failing ? ", failing name" : ""));
        ScratchDirectory directory;
        if (withOld) directory.Write("ma.dat", old);
        directory.Write("1.APT", one);
        directory.Write("2.APT", two);
        if (failing) directory.Write("1E9.APT", Pattern(50, 3));  // sorts between: Overflow
        ProgramOptions options;
        options.closedDescriptors = closed;
        const ProgramResult result = RunIn(directory, options);
        EXPECT_FALSE(result.timedOut);
        EXPECT_EQ(result.exitStatus, failing ? 255 : 0);
        const Bytes before = withOld ? old : Bytes{};
        const Bytes expected = failing
                                   ? Join({before, ExpectedRecord(1, one)})
                                   : Join({before, ExpectedRecord(1, one), ExpectedRecord(2, two)});
        EXPECT_EQ(directory.Read("ma.dat"), expected);
        EXPECT_EQ(directory.Names(),
                  failing ? (Names{"1E9.APT", "2.APT", "ma.dat"}) : (Names{"ma.dat"}));
      }
    }
  }
}

// A run whose standard output is a pipe nobody reads stops in the middle of its messages, so
// the test can move "ma.dat" away at a moment of its choosing.
TEST(DirectoryChangesE2eTest, ScheduleFileMovedAwayMidRunStopsTheDeletions) {
  ScratchDirectory directory;
  constexpr int kFiles = 600;
  std::vector<Bytes> days;
  for (int i = 0; i < kFiles; ++i) {
    days.push_back(Pattern(67 + static_cast<size_t>(i), static_cast<uint8_t>(i)));
    directory.Write(std::to_string(1000 + i) + ".APT", days.back());
  }
  // About 130 lines fill the pipe; the run then waits in the middle of its first batch.
  RunHeldOnAFullPipe run(DO2ZO4_BINARY, directory);
  ASSERT_TRUE(run.held()) << run.error();
  ASSERT_EQ(::rename((directory / "ma.dat").c_str(), (directory / "moved.dat").c_str()), 0);
  ProgramResult result;
  const std::string output = run.ReadToTheEnd(result);
  EXPECT_EQ(result.exitStatus, 255);
  EXPECT_TRUE(output.ends_with(Report("Path/File access error", "1408"))) << output;

  // Every day is in its file or in a record of the moved file, and the run stopped right away.
  const Bytes moved = directory.Read("moved.dat").value_or(Bytes{});
  ASSERT_EQ(moved.size() % support::kRecordSize, 0u);
  const size_t records = moved.size() / support::kRecordSize;
  size_t present = 0;
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = std::to_string(1000 + i) + ".APT";
    if (directory.Exists(name)) {
      ++present;
      continue;
    }
    ASSERT_LT(static_cast<size_t>(i), records) << name << " is lost";
    const Bytes record(moved.begin() + static_cast<ptrdiff_t>(i * support::kRecordSize),
                       moved.begin() + static_cast<ptrdiff_t>((i + 1) * support::kRecordSize));
    EXPECT_EQ(record, ExpectedRecord(static_cast<int16_t>(1000 + i), days[i])) << name;
  }
  // The batch in hand was written into the moved file, and none of its day files went. The
  // journal stays for the next run, which finds no "ma.dat" of it and converts them again.
  EXPECT_EQ(present, static_cast<size_t>(kFiles));
  EXPECT_GT(records, 0u);
  EXPECT_FALSE(directory.Exists("ma.dat"));
  EXPECT_TRUE(directory.Exists("ma.jnl"));
  EXPECT_EQ(support::RunProgram(DO2ZO4_BINARY, directory.path()).exitStatus, 0);
  EXPECT_EQ(directory.Read("ma.dat").value_or(Bytes{}).size(), kFiles * support::kRecordSize);
  EXPECT_FALSE(directory.Exists("ma.jnl"));
}

// SIGTERM or SIGHUP in the middle of a batch: the files written so far go in as a short batch,
// the journal goes, and the process ends by the signal, so a shell sees 128 + its number.
TEST(StopE2eTest, TermAndHangUpCommitWhatIsWrittenAndEndByTheSignal) {
  for (const int signal : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal == SIGTERM ? "SIGTERM" : "SIGHUP");
    ScratchDirectory directory;
    constexpr int kFiles = 400;
    std::vector<Bytes> days;
    for (int i = 0; i < kFiles; ++i) {
      days.push_back(Pattern(4355, static_cast<uint8_t>(i)));
      directory.Write(std::to_string(1000 + i) + ".APT", days.back());
    }
    // It waits on the full pipe in the middle of its first batch when the signal comes.
    RunHeldOnAFullPipe run(DO2ZO4_BINARY, directory);
    ASSERT_TRUE(run.held()) << run.error();
    run.program().Kill(signal);
    ProgramResult result;
    const std::string output = run.ReadToTheEnd(result);
    EXPECT_EQ(result.signal, signal);
    EXPECT_EQ(output.find(" in line 0 of module"), std::string::npos) << "no failure report";

    // The days shown are in "ma.dat", in order and once, and their files are gone; the rest
    // are untouched; no journal is left.
    const Bytes schedule = directory.Read("ma.dat").value_or(Bytes{});
    ASSERT_EQ(schedule.size() % support::kRecordSize, 0u);
    const size_t records = schedule.size() / support::kRecordSize;
    EXPECT_GT(records, 0u);
    EXPECT_LT(records, static_cast<size_t>(kFiles));
    for (int i = 0; i < kFiles; ++i) {
      const std::string name = std::to_string(1000 + i) + ".APT";
      EXPECT_EQ(directory.Exists(name), static_cast<size_t>(i) >= records) << name;
      if (static_cast<size_t>(i) < records) {
        const Bytes record(
            schedule.begin() + static_cast<ptrdiff_t>(i * support::kRecordSize),
            schedule.begin() + static_cast<ptrdiff_t>((i + 1) * support::kRecordSize));
        EXPECT_EQ(record, ExpectedRecord(static_cast<int16_t>(1000 + i), days[i])) << name;
      }
    }
    EXPECT_FALSE(directory.Exists("ma.jnl"));
    // Every file shown was taken in; none after it.
    size_t shown = 0;
    for (size_t at = output.find("Converting File:"); at != std::string::npos;
         at = output.find("Converting File:", at + 1)) {
      ++shown;
    }
    EXPECT_EQ(shown, records);
  }
}

TEST(DirectoryChangesE2eTest, TheScheduleFileUnderASecondNameIsNoDayFile) {
  ScratchDirectory directory;
  const Bytes old = Pattern(support::kRecordSize, 9), one = Pattern(4355, 1);
  directory.Write("ma.dat", old);
  directory.Write("1.APT", one);
  ASSERT_EQ(::link((directory / "ma.dat").c_str(), (directory / "2.apt").c_str()), 0);
  const Bytes afterOne = Join({old, ExpectedRecord(1, one)});
  for (int run = 0; run < 2; ++run) {
    const ProgramResult result = RunIn(directory);
    EXPECT_EQ(result.exitStatus, 255);
    EXPECT_EQ(result.standardOutput, kStarted + (run == 0 ? Converting("1.APT") : "") +
                                         Converting("2.APT") +
                                         Report("Path/File access error", "1404"));
    EXPECT_EQ(directory.Read("ma.dat"), afterOne);
    EXPECT_EQ(directory.Names(), (Names{"2.apt", "ma.dat"}));
  }
}

// A directory without its owner's write permission (as an ordinary user meets it; the program
// keeps to it for root too) lets no day file go: the run stops before its first record, so a
// retry never adds the same day again.
TEST(DirectoryChangesE2eTest, ADirectoryThatKeepsItsFilesGetsNoRecordAtAll) {
  ScratchDirectory directory;
  const Bytes old = Pattern(support::kRecordSize, 9), one = Pattern(4355, 1);
  directory.Write("ma.dat", old);
  directory.Write("1.APT", one);
  ASSERT_EQ(::chmod(directory.path().c_str(), 0555), 0);
  for (int run = 0; run < 2; ++run) {
    const ProgramResult result = RunIn(directory);
    EXPECT_EQ(result.exitStatus, 255);
    EXPECT_EQ(result.standardOutput,
              kStarted + Converting("1.APT") + Report("Path/File access error", "1408"));
    EXPECT_EQ(directory.Read("ma.dat"), old);
    EXPECT_EQ(directory.Names(), (Names{"1.APT", "ma.dat"}));
  }
  ::chmod(directory.path().c_str(), 0755);
}

// A lock of another program on "ma.dat", of any kind, keeps the run out before it writes.
TEST(LocksE2eTest, EveryKindOfLockOfAnotherProgramKeepsTheRunOut) {
  struct Kind {
    const char* what;
    int (*take)(int fd);
  };
  const Kind kKinds[] = {
      {"flock", [](int fd) { return ::flock(fd, LOCK_EX | LOCK_NB); }},
      {"POSIX record lock",
       [](int fd) {
         struct flock range {};
         range.l_type = F_WRLCK;
         range.l_whence = SEEK_SET;
         return ::fcntl(fd, F_SETLK, &range);
       }},
      {"POSIX lock on a part",
       [](int fd) {
         struct flock range {};
         range.l_type = F_RDLCK;
         range.l_whence = SEEK_SET;
         range.l_start = 100;
         range.l_len = 1;
         return ::fcntl(fd, F_SETLK, &range);
       }},
  };
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.what);
    ScratchDirectory directory;
    const Bytes old = Pattern(support::kRecordSize, 9), one = Pattern(4355, 1);
    directory.Write("ma.dat", old);
    directory.Write("1.APT", one);
    // Another process holds the lock, as another program would, until it is killed.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
      const int fd = ::open((directory / "ma.dat").c_str(), O_RDWR);
      const char ok = fd >= 0 && kind.take(fd) == 0 ? 'y' : 'n';
      if (::write(ready[1], &ok, 1) != 1) ::_exit(1);
      ::pause();
      ::_exit(0);
    }
    ASSERT_GT(holder, 0);
    char ok = 0;
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);
    EXPECT_EQ(ok, 'y');
    const ProgramResult locked = RunIn(directory);
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    EXPECT_EQ(locked.exitStatus, 255);
    EXPECT_EQ(locked.standardOutput, kStarted + Report("Permission denied", "1200"));
    EXPECT_EQ(directory.Read("ma.dat"), old);
    EXPECT_EQ(directory.Read("1.APT"), one);
    // With the other program gone, the run goes ahead.
    EXPECT_EQ(RunIn(directory).exitStatus, 0);
    EXPECT_EQ(directory.Read("ma.dat"), Join({old, ExpectedRecord(1, one)}));
  }
}

// A file whose name begins with a dot is no DOS file: it is never listed, converted or deleted.
TEST(NamesE2eTest, UnixDotFilesAreLeftAlone) {
  ScratchDirectory directory;
  const Bytes one = Pattern(4355, 1);
  directory.Write("1.apt", one);
  for (const char* name : {".apt", "..apt", ".APT", ".5.apt"}) directory.Write(name, Bytes(3, 7));
  const ProgramResult result = RunIn(directory);
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.standardOutput, kStarted + Converting("1.APT") + kEnded);
  EXPECT_EQ(directory.Read("ma.dat"), ExpectedRecord(1, one));
  EXPECT_EQ(directory.Names(), (Names{"..apt", ".5.apt", ".APT", ".apt", "ma.dat"}));
}

}  // namespace
}  // namespace do2zo4
