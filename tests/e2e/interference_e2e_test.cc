// The built program where other processes and the system interfere with its commit and its
// recovery, on the real file system: a second run started while a first one is in its batch,
// and one that waits at the directory's lock while the first ends and a third converts more; a
// journal naming files no run takes as day files; a day file touched, made private or given a
// second name while its batch is written; a delete or a sync of the directory that fails at the
// commit; and --list after a run killed in its deletes, among aliases that change with what is
// left. Where only the system can fail on cue, the run goes under strace, which fails, delays or
// kills one chosen system call; those tests skip where strace is missing or may not trace.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "formats/journal_format.h"
#include "support/held_run.h"
#include "support/journal_bytes.h"
#include "support/program_run.h"
#include "support/run_text.h"
#include "support/strace_run.h"

namespace do2zo4 {
namespace {

using support::Bytes;
using support::ExpectedRecord;
using support::kRecordSize;
using support::kStarted;
using support::Pattern;
using support::ProgramOptions;
using support::ProgramResult;
using support::Report;
using support::RunHeldOnAFullPipe;
using support::RunTraced;
using support::ScratchDirectory;
using support::StraceUnavailable;
using Names = std::vector<std::string>;
using Contents = std::map<std::string, Bytes>;  // a directory's files by name

// The built program under strace (support::UnderStrace).
ProgramOptions UnderStrace(const std::vector<std::string>& straceOptions,
                           const std::string& log = "/dev/null") {
  return support::UnderStrace(DO2ZO4_BINARY, straceOptions, log);
}

ProgramResult RunIn(const ScratchDirectory& directory, ProgramOptions options = {}) {
  return support::RunProgram(DO2ZO4_BINARY, directory.path(), std::move(options));
}

std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Waits at most 10 s until the file holds `text`.
bool WaitForText(const std::filesystem::path& path, std::string_view text) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (ReadText(path).find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The system calls of an strace log, by name, in order.
std::vector<std::string> CallsOf(const std::string& trace) {
  std::vector<std::string> calls;
  std::istringstream in(trace);
  for (std::string line; std::getline(in, line);) {
    const size_t start = line.find_first_not_of("0123456789 ");
    const size_t end = line.find('(', start);
    if (start == std::string::npos || end == std::string::npos) continue;
    calls.push_back(line.substr(start, end - start));
  }
  return calls;
}

// The calls of an strace log after the first one named `call`, leaving out the look at who holds
// a refused lock, which the line after a failure report names: the locked file's status, and
// the files under /proc opened and read for it.
std::vector<std::string> CallsAfterBesideTheHoldersLook(const std::string& trace,
                                                        const std::string& call) {
  std::vector<std::string> after;
  std::vector<std::string> procFds;
  bool found = false;
  std::istringstream in(trace);
  for (std::string line; std::getline(in, line);) {
    const std::vector<std::string> calls = CallsOf(line);
    if (calls.empty()) continue;
    if (!found) {
      found = calls.front() == call;
      continue;
    }
    const std::string& name = calls.front();
    if (name == "newfstatat" && line.find("AT_EMPTY_PATH") != std::string::npos) continue;
    if (name == "openat" && line.find("\"/proc/") != std::string::npos) {
      procFds.push_back(line.substr(line.rfind("= ") + 2));
      continue;
    }
    const bool readOfProc =
        name == "read" && std::any_of(procFds.begin(), procFds.end(), [&](const std::string& fd) {
          return line.find("read(" + fd + ",") != std::string::npos;
        });
    if (!readOfProc) after.push_back(name);
  }
  return after;
}

// The first line of an strace log that holds `text`, empty if none. Each begins with the
// number of the process that made the call.
std::string LineWith(const std::string& trace, std::string_view text) {
  std::istringstream in(trace);
  for (std::string line; std::getline(in, line);) {
    if (line.find(text) != std::string::npos) return line;
  }
  return {};
}

struct stat StatusOf(const ScratchDirectory& directory, const std::string& name) {
  struct stat status {};
  EXPECT_EQ(::lstat((directory / name).c_str(), &status), 0) << name;
  return status;
}

Contents ContentsOf(const ScratchDirectory& directory) {
  Contents contents;
  for (const std::string& name : directory.Names()) {
    contents[name] = directory.Read(name).value_or(Bytes{});
  }
  return contents;
}

// The names a run's "Converting File:" lines show, in order.
Names ConvertedNames(const std::string& output) {
  Names names;
  std::istringstream in(output);
  const std::string_view prefix = "Converting File: ";
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with(prefix)) continue;
    std::string name = line.substr(prefix.size());
    name.erase(name.find_last_not_of(" \r") + 1);
    names.push_back(name);
  }
  return names;
}

int16_t DayOfRecord(const Bytes& schedule, size_t index) {
  const size_t offset = index * kRecordSize;
  return static_cast<int16_t>(schedule[offset] | (schedule[offset + 1] << 8));
}
Bytes RecordAt(const Bytes& schedule, size_t index) {
  const auto begin = schedule.begin() + static_cast<ptrdiff_t>(index * kRecordSize);
  return Bytes(begin, begin + static_cast<ptrdiff_t>(kRecordSize));
}

struct Day {
  std::string name;
  int16_t day;
  Bytes bytes;
};

// `count` day files "N.APT", days from `first` on, of sizes from short to longer than a day.
std::vector<Day> WriteDays(const ScratchDirectory& directory, int count, int first) {
  std::vector<Day> days;
  for (int i = 0; i < count; ++i) {
    const auto day = static_cast<int16_t>(first + i);
    days.push_back({std::to_string(day) + ".APT", day,
                    Pattern(67 * static_cast<size_t>(1 + i % 70), static_cast<uint8_t>(i))});
    directory.Write(days.back().name, days.back().bytes);
  }
  return days;
}

// "ma.dat" holds each day's exact record once, in any order, and nothing else.
void ExpectEachDayOnce(const ScratchDirectory& directory, const std::vector<Day>& days) {
  const Bytes schedule = directory.Read("ma.dat").value_or(Bytes{});
  ASSERT_EQ(schedule.size() % kRecordSize, 0u) << "a partial record at the end of ma.dat";
  std::map<int16_t, const Day*> byDay;
  for (const Day& day : days) byDay[day.day] = &day;
  std::map<int16_t, int> seen;
  for (size_t k = 0; k < schedule.size() / kRecordSize; ++k) {
    const int16_t day = DayOfRecord(schedule, k);
    const auto found = byDay.find(day);
    if (found == byDay.end()) {
      ADD_FAILURE() << "record " << k + 1 << " holds day " << day << ", which no file had";
      continue;
    }
    EXPECT_EQ(RecordAt(schedule, k), ExpectedRecord(day, found->second->bytes))
        << "record " << k + 1 << " is not the record of " << found->second->name;
    ++seen[day];
  }
  for (const Day& day : days) {
    EXPECT_EQ(seen[day.day], 1) << "day " << day.day << " of " << day.name
                                << (seen[day.day] == 0 ? " is lost" : " is in ma.dat twice");
  }
}

// The day files whose records a run held in its batch has written and that are still there.
std::vector<const Day*> InHand(const ScratchDirectory& directory, const std::vector<Day>& days) {
  const Bytes schedule = directory.Read("ma.dat").value_or(Bytes{});
  std::vector<const Day*> inHand;
  for (const Day& day : days) {
    if (!directory.Exists(day.name)) continue;
    for (size_t k = 0; k < schedule.size() / kRecordSize; ++k) {
      if (DayOfRecord(schedule, k) == day.day) inHand.push_back(&day);
    }
  }
  return inHand;
}

// ---------------------------------------------------------------------------------------------
// A second run takes the directory's lock before it looks for the journal.

constexpr int kHeldDays = 300;  // the run stops on its full pipe at about the 130th

TEST(LockFirstE2eTest, ASecondRunDuringABatchStopsAtTheLockOpeningNothing) {
  if (const std::string& why = StraceUnavailable(); !why.empty()) GTEST_SKIP() << why;
  ScratchDirectory directory;
  const std::vector<Day> days = WriteDays(directory, kHeldDays, 1000);
  RunHeldOnAFullPipe first(DO2ZO4_BINARY, directory);
  ASSERT_TRUE(first.held()) << first.error();
  const Contents during = ContentsOf(directory);

  // Traced: every call that names, lists, reads or changes a file, and the lock.
  const ScratchDirectory logs;
  const std::string log = (logs / "second.trace").string();
  const ProgramResult second = RunTraced(
      directory, UnderStrace({"-e",
                              "trace=%file,flock,getdents64,read,pread64,write,pwrite64,ftruncate,"
                              "fsync,fdatasync"},
                             log));
  EXPECT_EQ(second.exitStatus, 255);
  EXPECT_EQ(second.standardOutput, kStarted + Report("Permission denied", "0505"));
  EXPECT_EQ(second.standardError, support::Hint(".", "locked by another program (do2zo4, pid " +
                                                         std::to_string(first.program().pid()) +
                                                         "); wait for it to end and run again"));
  // The directory is as the first run left it, and the second never came near a file of it: it
  // stopped at the refused lock, and all it did after was to ask who holds it and write its
  // report and the line on standard error.
  EXPECT_TRUE(ContentsOf(directory) == during) << "the second run changed the directory";
  const std::string trace = ReadText(log);
  for (const char* name : {"ma.jnl", "ma.dat", ".APT", "getdents"}) {
    EXPECT_EQ(trace.find(name), std::string::npos) << name << " in the trace:\n" << trace;
  }
  EXPECT_NE(LineWith(trace, "flock(").find("= -1 EAGAIN"), std::string::npos) << trace;
  EXPECT_EQ(CallsAfterBesideTheHoldersLook(trace, "flock"),
            (std::vector<std::string>{"write", "write", "write"}))
      << "more than the report after the lock:\n"
      << trace;

  ProgramResult result;
  EXPECT_TRUE(first.ReadToTheEnd(result).ends_with(support::kEnded));
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(directory.Names(), Names{"ma.dat"});
  ExpectEachDayOnce(directory, days);
}

TEST(LockFirstE2eTest, ARunWaitingAtTheLockWhileTheFirstEndsAndAThirdConvertsLosesNothing) {
  if (const std::string& why = StraceUnavailable(); !why.empty()) GTEST_SKIP() << why;
  ScratchDirectory directory;
  std::vector<Day> days = WriteDays(directory, kHeldDays, 1000);
  RunHeldOnAFullPipe first(DO2ZO4_BINARY, directory);
  ASSERT_TRUE(first.held()) << first.error();

  // The second run is stopped at its first ask for the lock, as if interrupted there, until the
  // first has ended and a third has converted three more files. Continued, it asks again.
  const ScratchDirectory logs;
  const std::string log = (logs / "second.trace").string();
  support::RunningProgram second(support::kStrace, directory.path(),
                                 UnderStrace({"-e", "trace=openat,flock", "-e",
                                              "inject=flock:error=EINTR:signal=SIGSTOP:when=1"},
                                             log));
  ASSERT_TRUE(second.started()) << second.error();
  ASSERT_TRUE(WaitForText(log, "stopped by SIGSTOP")) << ReadText(log);
  const pid_t stopped = std::stoi(LineWith(ReadText(log), "stopped by SIGSTOP"));

  ProgramResult firstResult;
  EXPECT_TRUE(first.ReadToTheEnd(firstResult).ends_with(support::kEnded));
  EXPECT_EQ(firstResult.exitStatus, 0);
  const std::vector<Day> more = WriteDays(directory, 3, 5000);
  const ProgramResult third = RunIn(directory);
  EXPECT_EQ(third.exitStatus, 0) << third.standardOutput;
  EXPECT_EQ(ConvertedNames(third.standardOutput), (Names{"5000.APT", "5001.APT", "5002.APT"}));
  days.insert(days.end(), more.begin(), more.end());

  ASSERT_EQ(::kill(stopped, SIGCONT), 0);
  const ProgramResult late = second.Wait();
  const std::string trace = ReadText(log);
  // It took the lock now and found nothing left to do; it had opened nothing before.
  EXPECT_EQ(late.exitStatus, 0) << trace;
  EXPECT_EQ(late.standardOutput, kStarted);
  EXPECT_EQ(trace.substr(0, trace.find("flock(")).find("ma.jnl"), std::string::npos)
      << "the journal was opened before the lock:\n"
      << trace;
  EXPECT_EQ(directory.Names(), Names{"ma.dat"});
  ExpectEachDayOnce(directory, days);
}

// ---------------------------------------------------------------------------------------------
// A journal that names a file no run takes as a day file stops the run, which touches nothing.

class JournalNamingNoDayFileE2e : public ::testing::TestWithParam<const char*> {};

TEST_P(JournalNamingNoDayFileE2e, StopsTheRunKeepingEveryFile) {
  const std::string odd = GetParam();
  ScratchDirectory directory;
  const Bytes one = Pattern(4355, 1), other = Pattern(900, 2);
  directory.Write("1.APT", one);
  directory.Write(odd, other);
  // A committed batch of both, each record standing where the journal puts it holding exactly
  // the file's bytes: every file named would go, were it a day file.
  const Bytes old = ExpectedRecord(100, Pattern(4355, 3));
  Bytes schedule = old;
  for (const Bytes& record : {ExpectedRecord(1, one), ExpectedRecord(7, other)}) {
    schedule.insert(schedule.end(), record.begin(), record.end());
  }
  directory.Write("ma.dat", schedule);
  const struct stat scheduleStatus = StatusOf(directory, "ma.dat");
  const Journal journal = support::BatchJournal(scheduleStatus.st_dev, scheduleStatus.st_ino, 2,
                                                {{"1.APT", StatusOf(directory, "1.APT").st_ino, 1},
                                                 {odd, StatusOf(directory, odd).st_ino, 7}});
  directory.Write("ma.jnl",
                  support::JournalBytes(journal, std::vector<uint64_t>{one.size(), other.size()}));
  const Contents before = ContentsOf(directory);

  const ProgramResult result = RunIn(directory);
  EXPECT_EQ(result.exitStatus, 255);
  EXPECT_EQ(result.standardOutput, kStarted + Report("Path/File access error", "0535"));
  // Every file byte for byte: the odd one, the day file, "ma.dat" and the journal.
  EXPECT_TRUE(ContentsOf(directory) == before) << "the run changed the directory";
  EXPECT_EQ(directory.Read(odd), other);
}

INSTANTIATE_TEST_SUITE_P(Names, JournalNamingNoDayFileE2e,
                         ::testing::Values("notes.txt", "README", ".7.apt"),
                         [](const ::testing::TestParamInfo<const char*>& name) {
                           std::string text;
                           for (const char c : std::string(name.param)) {
                             if (std::isalnum(static_cast<unsigned char>(c))) text += c;
                           }
                           return text;
                         });

// ---------------------------------------------------------------------------------------------
// A day file whose status changes while its batch is written, its bytes the same, still goes.

struct StatusChange {
  const char* name;
  std::function<void(const std::filesystem::path&)> apply;
};

void PrintTo(const StatusChange& change, std::ostream* out) {
  *out << change.name;
}

class StatusChangeE2e : public ::testing::TestWithParam<StatusChange> {};

TEST_P(StatusChangeE2e, TheDayFileGoesAndItsDayIsInTheScheduleOnce) {
  ScratchDirectory directory;
  const std::vector<Day> days = WriteDays(directory, kHeldDays, 1000);
  RunHeldOnAFullPipe run(DO2ZO4_BINARY, directory);
  ASSERT_TRUE(run.held()) << run.error();
  // A file the run has read and written the record of, before its batch's commit.
  const std::vector<const Day*> inHand = InHand(directory, days);
  ASSERT_FALSE(inHand.empty()) << "the run was held with no record of its batch written";
  GetParam().apply(directory / inHand.front()->name);

  ProgramResult result;
  const std::string output = run.ReadToTheEnd(result);
  EXPECT_EQ(result.exitStatus, 0) << output.substr(output.size() -
                                                   std::min<size_t>(output.size(), 200));
  EXPECT_TRUE(output.ends_with(support::kEnded));
  EXPECT_EQ(directory.Names(), Names{"ma.dat"});
  ExpectEachDayOnce(directory, days);
  // Nothing is left for a second run to add.
  const Bytes schedule = directory.Read("ma.dat").value_or(Bytes{});
  const ProgramResult again = RunIn(directory);
  EXPECT_EQ(again.exitStatus, 0);
  EXPECT_EQ(again.standardOutput, kStarted);
  EXPECT_EQ(directory.Read("ma.dat"), schedule);
}

const StatusChange kStatusChanges[] = {
    {"Touched",
     [](const std::filesystem::path& file) {
       ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), nullptr, 0), 0);
     }},
    {"MadePrivateAndStillWritable",
     [](const std::filesystem::path& file) { ASSERT_EQ(::chmod(file.c_str(), 0600), 0); }},
    {"HardLinkMadeAndRemoved",
     [](const std::filesystem::path& file) {
       const std::filesystem::path link = file.parent_path() / "second name";
       ASSERT_EQ(::link(file.c_str(), link.c_str()), 0);
       ASSERT_EQ(::unlink(link.c_str()), 0);
     }},
};

INSTANTIATE_TEST_SUITE_P(Changes, StatusChangeE2e, ::testing::ValuesIn(kStatusChanges),
                         [](const ::testing::TestParamInfo<StatusChange>& change) {
                           return std::string(change.param.name);
                         });

// ---------------------------------------------------------------------------------------------
// A delete or a directory sync that fails at the commit stops the run with its own report and
// keeps the journal; the next run finishes the batch from it.

struct CommitFault {
  const char* name;
  std::string inject;  // strace's fault
  std::string report;  // the report's text and address
  std::string step;
  // Whether the failing run wrote the three records, or stopped before the first one. Then it
  // leaves all three day files; after they were written, the one whose delete failed, if any.
  bool recordsWritten;
  bool deleteFailed;
  bool journalKept;
};

void PrintTo(const CommitFault& fault, std::ostream* out) {
  *out << fault.name;
}

class CommitFaultE2e : public ::testing::TestWithParam<CommitFault> {};

TEST_P(CommitFaultE2e, TheRunStopsWithItsReportAndTheNextLosesNoDayAndRepeatsNone) {
  if (const std::string& why = StraceUnavailable(); !why.empty()) GTEST_SKIP() << why;
  const CommitFault& fault = GetParam();
  ScratchDirectory directory;
  const std::vector<Day> days = WriteDays(directory, 3, 1);

  const ProgramResult failed = RunTraced(directory, UnderStrace({"-e", fault.inject}));
  EXPECT_EQ(failed.signal, 0);
  EXPECT_EQ(failed.exitStatus, 255);
  EXPECT_TRUE(failed.standardOutput.ends_with(Report(fault.report, fault.step)))
      << failed.standardOutput;
  const Names all = {"1.APT", "2.APT", "3.APT"};
  EXPECT_EQ(ConvertedNames(failed.standardOutput), fault.recordsWritten ? all : Names{"1.APT"});
  Names left = fault.recordsWritten ? Names{} : all;
  if (fault.deleteFailed) left.push_back("2.APT");
  left.push_back("ma.dat");
  if (fault.journalKept) left.push_back("ma.jnl");
  EXPECT_EQ(directory.Names(), left);
  if (fault.recordsWritten) {
    ExpectEachDayOnce(directory, days);
  } else {
    EXPECT_EQ(directory.Read("ma.dat"), Bytes{});
  }

  const ProgramResult next = RunIn(directory);
  EXPECT_EQ(next.exitStatus, 0) << next.standardOutput;
  // A committed batch's day files are deleted, not converted again.
  EXPECT_EQ(ConvertedNames(next.standardOutput), fault.recordsWritten ? Names{} : all);
  EXPECT_EQ(directory.Names(), Names{"ma.dat"});
  ExpectEachDayOnce(directory, days);
}

// The second of the three deletes fails; the other two are still tried.
CommitFault FailedDelete(const char* name, const std::string& error, const std::string& report) {
  return {name, "inject=unlinkat:error=" + error + ":when=2", report, "1408", true, true, true};
}

const CommitFault kFailedDeletes[] = {
    FailedDelete("DeviceError", "EIO", "Device I/O error"),
    FailedDelete("ReadOnlyFileSystem", "EROFS", "Permission denied"),
    FailedDelete("Busy", "EBUSY", "Permission denied"),
    FailedDelete("DiskFull", "ENOSPC", "Disk full"),
    FailedDelete("QuotaExceeded", "EDQUOT", "Disk full"),
};

// The directory is synced three times: once the journal is made (before any record), once the
// day files are deleted, once the journal is removed. Only the directory is synced with fsync:
// the files' data is synced alone.
const CommitFault kFailedDirectorySyncs[] = {
    {"OnceTheJournalIsMade", "inject=fsync:error=ENOSPC:when=1", "Disk full", "1410", false, false,
     false},
    {"OnceTheDayFilesAreDeleted", "inject=fsync:error=ENOSPC:when=2", "Disk full", "1408", true,
     false, true},
    {"OnceTheJournalIsRemoved", "inject=fsync:error=ENOSPC:when=3", "Disk full", "1413", true,
     false, false},
};

std::string FaultName(const ::testing::TestParamInfo<CommitFault>& fault) {
  return fault.param.name;
}
INSTANTIATE_TEST_SUITE_P(Deletes, CommitFaultE2e, ::testing::ValuesIn(kFailedDeletes), FaultName);
INSTANTIATE_TEST_SUITE_P(DirectorySyncs, CommitFaultE2e, ::testing::ValuesIn(kFailedDirectorySyncs),
                         FaultName);

// ---------------------------------------------------------------------------------------------
// --list after a run killed in its deletes names the aliases and days the next run shows and
// writes. Long names share the stem of their aliases, whose numbers, and so whose stems' length,
// depend on which of them are left.

std::vector<std::vector<std::string>> TabbedLines(const std::string& text) {
  std::vector<std::vector<std::string>> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> fields;
    std::istringstream split(line);
    for (std::string field; std::getline(split, field, '\t');) fields.push_back(field);
    lines.push_back(fields);
  }
  return lines;
}

TEST(ListAfterAKillE2eTest, NamesTheAliasesAndDaysTheRunThenShowsAndWrites) {
  if (const std::string& why = StraceUnavailable(); !why.empty()) GTEST_SKIP() << why;
  // Batches of 64 on a tmpfs: the kill falls in the first batch's deletes, six files after it.
  support::TmpfsMount disk("size=4m");
  if (!disk.mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted here: " << disk.error();
  const ScratchDirectory& directory = disk.directory();
  std::map<std::string, Bytes> files;
  for (int n = 0; n < 70; ++n) {
    const std::string number = (n < 10 ? "0" : "") + std::to_string(n);
    const std::string name = "-12345abcdef" + number + ".apt";
    files[name] = Pattern(300, static_cast<uint8_t>(n));
    directory.Write(name, files[name]);
  }

  const ProgramResult killed =
      RunTraced(directory, UnderStrace({"-e", "inject=unlinkat:signal=SIGKILL:when=2"}));
  ASSERT_EQ(killed.signal, SIGKILL) << killed.standardOutput;
  const Names killedShown = ConvertedNames(killed.standardOutput);
  ASSERT_EQ(killedShown.size(), 64u);
  ASSERT_TRUE(directory.Exists("ma.jnl"));
  ASSERT_EQ(directory.Names().size(), 69u + 2);  // one day file went before the kill

  ProgramOptions list;
  list.arguments = {"--list"};
  const ProgramResult preview = RunIn(directory, list);
  ASSERT_EQ(preview.exitStatus, 0) << preview.standardOutput;
  struct Predicted {
    std::string name, hostName;
    size_t record;
    int day;
  };
  std::vector<Predicted> predicted;
  for (const std::vector<std::string>& fields : TabbedLines(preview.standardOutput)) {
    if (fields.size() < 8 || fields[0] != "file") continue;
    EXPECT_EQ(fields[7], "converted") << fields[2];
    predicted.push_back({fields[2], fields[3] == "-" ? fields[2] : fields[3],
                         static_cast<size_t>(std::stoul(fields[1])), std::stoi(fields[6])});
  }

  const ProgramResult run = RunIn(directory);
  EXPECT_EQ(run.exitStatus, 0) << run.standardOutput;
  const Names shown = ConvertedNames(run.standardOutput);
  EXPECT_EQ(shown.size(), 6u);
  EXPECT_EQ(directory.Names(), Names{"ma.dat"});
  const Bytes schedule = directory.Read("ma.dat").value_or(Bytes{});
  ASSERT_EQ(schedule.size(), 70 * kRecordSize);

  // The preview's files are the run's, in its order, each at the record it said, with the day
  // it said and the bytes of the host file it named.
  ASSERT_EQ(predicted.size(), shown.size()) << preview.standardOutput << run.standardOutput;
  for (size_t i = 0; i < shown.size(); ++i) {
    const Predicted& file = predicted[i];
    SCOPED_TRACE(file.name + " (" + file.hostName + ")");
    EXPECT_EQ(file.name, shown[i]);
    EXPECT_EQ(file.day, std::stoi(shown[i])) << "the day its name gives";
    ASSERT_EQ(file.record, 65 + i);
    ASSERT_EQ(files.count(file.hostName), 1u);
    EXPECT_EQ(RecordAt(schedule, file.record - 1),
              ExpectedRecord(static_cast<int16_t>(file.day), files[file.hostName]));
  }
  // Each record holds the day the run that wrote it showed, and each file is in one record.
  for (size_t k = 0; k < 64; ++k) {
    EXPECT_EQ(DayOfRecord(schedule, k), std::stoi(killedShown[k])) << killedShown[k];
  }
  for (const auto& [name, bytes] : files) {
    size_t holding = 0;
    for (size_t k = 0; k < 70; ++k) {
      const Bytes record = RecordAt(schedule, k);
      if (record == ExpectedRecord(DayOfRecord(schedule, k), bytes)) ++holding;
    }
    EXPECT_EQ(holding, 1u) << name;
  }
}

}  // namespace
}  // namespace do2zo4
