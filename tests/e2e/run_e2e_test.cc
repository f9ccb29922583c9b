// The built program on the real file system, run as a script would run it: standard output to a
// file, standard input from /dev/null, no controlling terminal. Each test seeds a directory, runs
// the program there and checks its status, its output byte for byte, the line a failure adds on
// standard error, the bytes of "ma.dat" and which files remain.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "support/manual_page.h"
#include "support/program_run.h"
#include "support/run_text.h"

namespace do2zo4 {
namespace {

using support::Converting;
using support::Hint;
using support::kEnded;
using support::kStarted;
using support::Report;
using support::SeeManual;

using support::Bytes;
using support::ExpectedRecord;
using support::Pattern;
using support::ProgramOptions;
using support::ProgramResult;
using support::ScratchDirectory;
using support::TmpfsMount;

// Lays the parts end to end with nothing between them. The tests use it to spell out the expected
// bytes of "ma.dat": the records that were there, then one per converted day in listing order.
Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes joined;
  for (const Bytes& part : parts) joined.insert(joined.end(), part.begin(), part.end());
  return joined;
}

// The options are taken by value so that a caller may pass a temporary or keep its own copy; the
// default adds nothing to a plain run.
ProgramResult RunIn(const ScratchDirectory& directory, ProgramOptions options = {}) {
  return support::RunProgram(DO2ZO4_BINARY, directory.path(), std::move(options));
}

// The run ended by itself with `status`, wrote exactly `output`, and `errors` on standard error.
void ExpectRun(const ProgramResult& result, int status, const std::string& output,
               const std::string& errors = "") {
  // These are EXPECT checks, so one failed run reports its status, output and error text together.
  // The time-out and the signal come first because a program that hung or was killed has no
  // meaningful exit status. Where a test passes no errors, standard error must be empty.
  EXPECT_FALSE(result.timedOut) << "the program did not end";
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.exitStatus, status);
  EXPECT_EQ(result.standardOutput, output);
  EXPECT_EQ(result.standardError, errors);
}

// This process as the line on standard error names the holder of a lock: "COMMAND, pid N".
std::string ThisProcess() {
  // The kernel ends this text with a newline, which is dropped here, and keeps at most 15
  // characters of the command. A long test binary therefore appears under its shortened name,
  // which its path would not give.
  std::string command = support::ReadText("/proc/self/comm");
  if (command.ends_with('\n')) command.pop_back();
  return command + ", pid " + std::to_string(::getpid());
}

using Names = std::vector<std::string>;

// With no day file the output is the starting text alone, without the normal ending text, yet the
// status is 0.
TEST(RunE2eTest, NothingToConvertEndsQuietlyWithoutCreatingTheScheduleFile) {
  ScratchDirectory directory;
  ExpectRun(RunIn(directory), 0, kStarted);
  EXPECT_EQ(directory.Names(), Names{});
}

TEST(RunE2eTest, ConvertsOneDayFileIntoANewScheduleFile) {
  ScratchDirectory directory;
  // 4,355 bytes fill a record exactly: with the two bytes of the day number they make 4,357, the
  // size of one record.
  const Bytes day = Pattern(4355, 5);
  directory.Write("5.APT", day);

  ExpectRun(RunIn(directory), 0, kStarted + Converting("5.APT") + kEnded);
  EXPECT_EQ(directory.Names(), Names{"ma.dat"});
  // The record is written out by hand here, not built with ExpectedRecord, so the layout is pinned
  // independently of that helper: the day number first, low byte before high (day 5 is 05 00),
  // then the file's bytes.
  EXPECT_EQ(directory.Read("ma.dat"), Join({{0x05, 0x00}, day}));
}

TEST(RunE2eTest, AppendsBehindExistingRecordsInListingOrder) {
  ScratchDirectory directory;
  // Two whole records, so the first new one must begin at byte 8,714. The pattern differs from
  // those of the day files, so an overwritten old record would show.
  const Bytes existing = Pattern(2 * support::kRecordSize, 99);
  directory.Write("ma.dat", existing);
  // Listed by host name: "10" sorts before "2". Short, empty and overlong files on the way.
  const Bytes ten = Pattern(4355, 10);
  const Bytes two = Pattern(100, 2);
  // Longer than the 4,355 bytes of data a record holds, as 2.APT is shorter and 3.APT empty.
  // Whatever its length, a file must take one whole record, or the records behind it would start
  // in the wrong place.
  const Bytes four = Pattern(5000, 4);
  directory.Write("2.APT", two);
  directory.Write("10.APT", ten);
  directory.Write("3.APT", {});
  directory.Write("4.APT", four);

  ExpectRun(RunIn(directory), 0,
            kStarted + Converting("10.APT") + Converting("2.APT") + Converting("3.APT") +
                Converting("4.APT") + kEnded);
  EXPECT_EQ(directory.Names(), Names{"ma.dat"});
  EXPECT_EQ(directory.Read("ma.dat"),
            Join({existing, ExpectedRecord(10, ten), ExpectedRecord(2, two), ExpectedRecord(3, {}),
                  ExpectedRecord(4, four)}));
}

TEST(RunE2eTest, PartialRecordAtTheEndIsOverwrittenWhateverItsSize) {
  // A record is 4,357 bytes, so the tails run from a single byte to one byte short of a whole
  // record. 2178 and 2179 lie on either side of half: a record count rounded to the nearest would
  // be 1 for the first and 2 for the second, leaving the torn part in place.
  for (const size_t tail : {1u, 100u, 2178u, 2179u, 3000u, 4356u}) {
    SCOPED_TRACE("partial record of " + std::to_string(tail) + " bytes");
    ScratchDirectory directory;
    const Bytes whole = Pattern(support::kRecordSize, 1);
    // The new record must start at byte 4,357, right behind the whole one. It is longer than the
    // longest tail, so no 0xEE byte may survive and the file must end at 8,714 bytes.
    directory.Write("ma.dat", Join({whole, Bytes(tail, 0xEE)}));
    const Bytes day = Pattern(700, 7);
    directory.Write("7.APT", day);

    ExpectRun(RunIn(directory), 0, kStarted + Converting("7.APT") + kEnded);
    EXPECT_EQ(directory.Read("ma.dat"), Join({whole, ExpectedRecord(7, day)}));
    EXPECT_EQ(directory.Names(), Names{"ma.dat"});
  }
}

// Day numbers are stored in two signed bytes, so 32,767 is the largest and 40000 does not fit. The
// names list as 1, 2, 40000, 5: two files come before the failure and one after it, which shows
// both sides of the stop.
TEST(RunE2eTest, DayNumberOutOfRangeStopsTheRunAndARerunConvertsWhatIsLeft) {
  ScratchDirectory directory;
  const Bytes one = Pattern(4355, 1);
  const Bytes two = Pattern(4355, 2);
  const Bytes bad = Pattern(4355, 3);
  const Bytes five = Pattern(4355, 5);
  directory.Write("1.APT", one);
  directory.Write("2.APT", two);
  directory.Write("40000.APT", bad);
  directory.Write("5.APT", five);

  // On standard output the failure ends the run without a key prompt.
  ExpectRun(RunIn(directory), 255,
            kStarted + Converting("1.APT") + Converting("2.APT") + Converting("40000.APT") +
                Report("Overflow", "1403"),
            Hint("40000.APT", SeeManual("Overflow")));
  // The days before the failure are already committed: their records are in "ma.dat" and their
  // files are gone. The file that failed and the one behind it are untouched.
  EXPECT_EQ(directory.Names(), (Names{"40000.APT", "5.APT", "ma.dat"}));
  EXPECT_EQ(directory.Read("40000.APT"), bad);
  EXPECT_EQ(directory.Read("5.APT"), five);
  EXPECT_EQ(directory.Read("ma.dat"), Join({ExpectedRecord(1, one), ExpectedRecord(2, two)}));

  // With the bad file out of the way the rerun needs no other repair. It appends day 5 behind days
  // 1 and 2 and does not convert those again.
  std::filesystem::remove(directory / "40000.APT");
  ExpectRun(RunIn(directory), 0, kStarted + Converting("5.APT") + kEnded);
  EXPECT_EQ(directory.Names(), Names{"ma.dat"});
  EXPECT_EQ(directory.Read("ma.dat"),
            Join({ExpectedRecord(1, one), ExpectedRecord(2, two), ExpectedRecord(5, five)}));
}

// The read-only attribute binds the superuser too: the record goes in, the file stays.
// A write-protected day file would refuse its delete: the run stops at it before its record, as
// often as it is run, and converts it once the protection is gone.
TEST(RunE2eTest, ReadOnlyDayFileStopsTheRunBeforeItsRecordUntilItMayBeDeleted) {
  ScratchDirectory directory;
  const Bytes three = Pattern(4355, 3);
  const Bytes four = Pattern(4355, 4);
  directory.Write("3.APT", three, 0444);
  directory.Write("4.APT", four);
  const std::string output =
      kStarted + Converting("3.APT") + Report("Path/File access error", "1408");
  // The second pass starts from what the first left, so it shows that a repeated stop adds
  // nothing: the same output, the same files, and no record of day 3 piling up.
  for (int run = 0; run < 2; ++run) {
    ExpectRun(RunIn(directory), 255, output,
              Hint("3.APT",
                   "the day file is write-protected; make it writable (chmod u+w 3.APT) and run "
                   "again"));
    EXPECT_EQ(directory.Names(), (Names{"3.APT", "4.APT", "ma.dat"}));
    EXPECT_EQ(directory.Read("3.APT"), three);
    // Read gives no value for a missing file, so this asks for a file that exists and is empty:
    // the run creates "ma.dat" before it reaches the protected day file.
    EXPECT_EQ(directory.Read("ma.dat"), Bytes{});
  }
  // Lifting the protection is all that the hint asks for. The next run uses the empty "ma.dat"
  // left behind and converts both files, 3.APT first.
  ASSERT_EQ(::chmod((directory / "3.APT").c_str(), 0644), 0);
  ExpectRun(RunIn(directory), 0, kStarted + Converting("3.APT") + Converting("4.APT") + kEnded);
  EXPECT_EQ(directory.Names(), (Names{"ma.dat"}));
  EXPECT_EQ(directory.Read("ma.dat"), Join({ExpectedRecord(3, three), ExpectedRecord(4, four)}));
}

TEST(RunE2eTest, ReadOnlyScheduleFileFailsTheFirstWriteAndDeletesNothing) {
  ScratchDirectory directory;
  const Bytes existing = Pattern(support::kRecordSize, 9);
  directory.Write("ma.dat", existing, 0444);
  directory.Write("1.APT", Pattern(4355, 1));
  directory.Write("2.APT", Pattern(4355, 2));

  // The report follows the name of 1.APT, so the run gets past opening "ma.dat" and stops at the
  // first record; a special or locked "ma.dat" stops it before any name. The hint names "ma.dat",
  // the file at fault, and not the day file shown last.
  ExpectRun(RunIn(directory), 255,
            kStarted + Converting("1.APT") + Report("Path/File access error", "1407"),
            Hint("ma.dat", SeeManual("Path/File access error")));
  EXPECT_EQ(directory.Names(), (Names{"1.APT", "2.APT", "ma.dat"}));
  EXPECT_EQ(directory.Read("1.APT"), Pattern(4355, 1));
  EXPECT_EQ(directory.Read("2.APT"), Pattern(4355, 2));
  EXPECT_EQ(directory.Read("ma.dat"), existing);
}

TEST(RunE2eTest, NamesMatchWithoutRegardToCaseAndShowTheirShortNames) {
  ScratchDirectory directory;
  const Bytes lower = Pattern(300, 1);
  const Bytes mixed = Pattern(300, 2);
  const Bytes longName = Pattern(300, 3);
  // A stem of twelve letters does not fit the eight of a short name, so the alias is the first six
  // letters and "~1".
  directory.Write("123.apt", lower);
  directory.Write("45.aPt", mixed);
  directory.Write("verylongname.apt", longName);

  // The long name is known by its alias, whose stem reads as day 0.
  ExpectRun(RunIn(directory), 0,
            kStarted + Converting("123.APT") + Converting("45.APT") + Converting("VERYLO~1.APT") +
                kEnded);
  EXPECT_EQ(directory.Names(), Names{"ma.dat"});
  // The day comes from the digits of the stem whatever the case of the extension: "45.aPt" is day
  // 45. The files are removed under their real names, though the run shows the short ones.
  EXPECT_EQ(directory.Read("ma.dat"), Join({ExpectedRecord(123, lower), ExpectedRecord(45, mixed),
                                            ExpectedRecord(0, longName)}));
}

TEST(RunE2eTest, EntriesThatAreNotDayFilesAreLeftAlone) {
  ScratchDirectory directory;
  ScratchDirectory outside;
  const Bytes day = Pattern(4355, 1);
  directory.Write("1.APT", day);
  // Two near misses by name: an extension that merely begins with "apt", and "apt" in the middle
  // with another extension behind it. The next three entries have a matching name but are not
  // regular files.
  directory.Write("x.aptx", Pattern(50, 2));
  directory.Write("notes.apt.bak", Pattern(50, 3));
  std::filesystem::create_directory(directory / "7.apt");
  directory.Write("7.apt/inner.apt", Pattern(50, 4));
  // Opening a pipe that has no writer blocks, so a run that tried to read this entry would hang
  // and fail the time-out check.
  ASSERT_EQ(::mkfifo((directory / "8.apt").c_str(), 0644), 0) << std::strerror(errno);
  outside.Write("target.apt", Pattern(50, 5));
  // The target lies in another directory, so following the link would show up as a record of day
  // 9, and a change to the target in the last check.
  std::filesystem::create_symlink(outside / "target.apt", directory / "9.apt");

  ExpectRun(RunIn(directory), 0, kStarted + Converting("1.APT") + kEnded);
  EXPECT_EQ(directory.Read("ma.dat"), ExpectedRecord(1, day));
  EXPECT_EQ(directory.Names(),
            (Names{"7.apt", "8.apt", "9.apt", "ma.dat", "notes.apt.bak", "x.aptx"}));
  EXPECT_EQ(directory.Read("x.aptx"), Pattern(50, 2));
  EXPECT_EQ(directory.Read("notes.apt.bak"), Pattern(50, 3));
  EXPECT_EQ(directory.Read("7.apt/inner.apt"), Pattern(50, 4));
  EXPECT_EQ(std::filesystem::symlink_status(directory / "8.apt").type(),
            std::filesystem::file_type::fifo);
  EXPECT_EQ(std::filesystem::read_symlink(directory / "9.apt"), outside / "target.apt");
  EXPECT_EQ(outside.Read("target.apt"), Pattern(50, 5));
}

// "ma.dat" that is not a regular file ends the run before any day file is opened.
enum class SpecialEntry { kLinkToFile, kDanglingLink, kDirectory, kFifo, kDevice };

// Adds nothing to the base class; it gives the suite its name and carries the kind of entry as the
// parameter.
class SpecialScheduleFileTest : public ::testing::TestWithParam<SpecialEntry> {};

TEST_P(SpecialScheduleFileTest, EndsTheRunBeforeAnyDayFileAndWritesNothingThrough) {
  ScratchDirectory directory;
  ScratchDirectory outside;
  const Bytes day = Pattern(4355, 1);
  directory.Write("1.APT", day);
  const Bytes target = Pattern(100, 8);
  const std::filesystem::path entry = directory / "ma.dat";
  switch (GetParam()) {
    case SpecialEntry::kLinkToFile:
      outside.Write("real.dat", target);
      std::filesystem::create_symlink(outside / "real.dat", entry);
      break;
    case SpecialEntry::kDanglingLink:
      // Opening this link for creation would make "missing.dat" in the other directory. The check
      // at the end that nothing appeared there catches that.
      std::filesystem::create_symlink(outside / "missing.dat", entry);
      break;
    case SpecialEntry::kDirectory:
      std::filesystem::create_directory(entry);
      break;
    case SpecialEntry::kFifo:
      ASSERT_EQ(::mkfifo(entry.c_str(), 0644), 0) << std::strerror(errno);
      break;
    case SpecialEntry::kDevice:
      // A node for the null device: harmless whatever happens to it.
      if (::mknod(entry.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
        // Making a device node needs a privilege that ordinary users and many containers lack. The
        // skip affects this kind alone, as each kind runs as its own test.
        GTEST_SKIP() << "cannot make a device node here: " << std::strerror(errno);
      }
      break;
  }
  // symlink_status looks at the entry itself and not at what a link points to. Taken before the
  // run and compared after it, it shows whether the entry was replaced by a regular file.
  const std::filesystem::file_type type = std::filesystem::symlink_status(entry).type();

  ExpectRun(RunIn(directory), 255, kStarted + Report("Path/File access error", "1200"),
            Hint("ma.dat", SeeManual("Path/File access error")));
  EXPECT_EQ(directory.Names(), (Names{"1.APT", "ma.dat"}));
  EXPECT_EQ(directory.Read("1.APT"), day);
  EXPECT_EQ(std::filesystem::symlink_status(entry).type(), type);
  if (GetParam() == SpecialEntry::kLinkToFile) {
    EXPECT_EQ(outside.Read("real.dat"), target);
  }
  EXPECT_EQ(outside.Names(), GetParam() == SpecialEntry::kLinkToFile ? Names{"real.dat"} : Names{});
}

std::string KindName(const ::testing::TestParamInfo<SpecialEntry>& kind) {
  // Indexed by the enumerator's value, so the order must follow SpecialEntry: kFifo is 3 and gives
  // "Fifo". A new kind needs a name here and a place in the list of values below.
  constexpr std::array<const char*, 5> kNames = {"LinkToFile", "DanglingLink", "Directory", "Fifo",
                                                 "Device"};
  return kNames[static_cast<size_t>(kind.param)];
}

INSTANTIATE_TEST_SUITE_P(Kinds, SpecialScheduleFileTest,
                         ::testing::Values(SpecialEntry::kLinkToFile, SpecialEntry::kDanglingLink,
                                           SpecialEntry::kDirectory, SpecialEntry::kFifo,
                                           SpecialEntry::kDevice),
                         KindName);

TEST(RunE2eTest, ASecondRunIsKeptOutWhileTheScheduleFileIsLocked) {
  ScratchDirectory directory;
  const Bytes existing = Pattern(support::kRecordSize, 9);
  const Bytes day = Pattern(4355, 1);
  directory.Write("ma.dat", existing);
  directory.Write("1.APT", day);
  // Held the way a running converter holds it.
  const int held = ::open((directory / "ma.dat").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(held, 0) << std::strerror(errno);
  // An flock belongs to the open file, not to the process, so it shuts out the program's own open
  // of "ma.dat". Close-on-exec keeps the descriptor, and with it the lock, from passing to the
  // program under test.
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0) << std::strerror(errno);

  // The holder is this test: the system names the process of an flock.
  ExpectRun(RunIn(directory), 255, kStarted + Report("Permission denied", "1200"),
            Hint("ma.dat", "locked by another program (" + ThisProcess() +
                               "); wait for it to end and run again"));
  EXPECT_EQ(directory.Names(), (Names{"1.APT", "ma.dat"}));
  EXPECT_EQ(directory.Read("1.APT"), day);
  EXPECT_EQ(directory.Read("ma.dat"), existing);

  ::close(held);
  // Closing the one descriptor released the lock. The same directory now converts normally, so the
  // refused run left nothing behind that stands in the way.
  ExpectRun(RunIn(directory), 0, kStarted + Converting("1.APT") + kEnded);
  EXPECT_EQ(directory.Read("ma.dat"), Join({existing, ExpectedRecord(1, day)}));
}

// Fills the file system until it refuses, then frees `pages` pages of it again.
void FillLeavingPages(const std::filesystem::path& filler, size_t pages) {
  const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  const Bytes block(4096, 0x55);
  off_t size = 0;
  // A short write ends the loop as a failed one does, so size counts whole blocks and stays a
  // multiple of 4,096.
  while (::write(fd, block.data(), block.size()) == static_cast<ssize_t>(block.size())) {
    size += static_cast<off_t>(block.size());
  }
  ASSERT_GE(size, static_cast<off_t>(pages * 4096));
  // The cut falls on a page boundary, so whole pages come back: for 2 pages the last 8,192 bytes
  // go. The check before it keeps the new length from being negative.
  ASSERT_EQ(::ftruncate(fd, size - static_cast<off_t>(pages * 4096)), 0) << std::strerror(errno);
  ::close(fd);
}

TEST(RunE2eTest, FullDiskLeavesWholeRecordsAndTheDayFileWhoseRecordFailed) {
  if (::sysconf(_SC_PAGESIZE) != 4096) GTEST_SKIP() << "the layout below assumes 4 KiB pages";
  TmpfsMount disk("size=512k");
  if (!disk.mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted here: " << disk.error();
  const ScratchDirectory& directory = disk.directory();

  // 14 records end 3,654 bytes into a page, so record 15 needs one more page and record 16,
  // which ends past the next page boundary, two. Each 100-byte day file holds one page, and so
  // does the journal of the batch.
  const Bytes existing = Pattern(14 * support::kRecordSize, 9);
  // 14 records are 60,998 bytes and take 15 pages. Record 15 ends at 65,355, within page 16;
  // record 16 ends at 69,712, past the 69,632 bytes of 17 pages, and so reaches into page 18.
  directory.Write("ma.dat", existing);
  const Bytes one = Pattern(100, 1);
  const Bytes two = Pattern(100, 2);
  const Bytes three = Pattern(100, 3);
  directory.Write("1.APT", one);
  directory.Write("2.APT", two);
  directory.Write("3.APT", three);
  // This must come after the other files are written, since it takes all the space that is left. A
  // file added later would use up the two pages that the run is meant to find.
  FillLeavingPages(directory / "filler", 2);

  // The journal takes one free page and record 15 the other; record 16 finds none. Before the
  // report the batch so far is committed: 1.APT goes, and with the journal.
  ExpectRun(RunIn(directory), 255,
            kStarted + Converting("1.APT") + Converting("2.APT") + Report("Disk full", "1407"),
            Hint("ma.dat", "the disk is full; free some space and run again"));
  // Exactly 15 records: the write that failed leaves no part of record 16 at the end.
  EXPECT_EQ(directory.Read("ma.dat"), Join({existing, ExpectedRecord(1, one)}));
  EXPECT_EQ(directory.Names(), (Names{"2.APT", "3.APT", "filler", "ma.dat"}));
  EXPECT_EQ(directory.Read("2.APT"), two);
  EXPECT_EQ(directory.Read("3.APT"), three);

  std::filesystem::remove(directory / "filler");
  ExpectRun(RunIn(directory), 0, kStarted + Converting("2.APT") + Converting("3.APT") + kEnded);
  EXPECT_EQ(directory.Read("ma.dat"), Join({existing, ExpectedRecord(1, one),
                                            ExpectedRecord(2, two), ExpectedRecord(3, three)}));
  EXPECT_EQ(directory.Names(), Names{"ma.dat"});
}

TEST(RunE2eTest, ReadOnlyDiskIsACriticalErrorThatChangesNothing) {
  for (const bool withScheduleFile : {true, false}) {
    SCOPED_TRACE(withScheduleFile ? "ma.dat present" : "ma.dat absent");
    TmpfsMount disk("size=256k");
    if (!disk.mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted here: " << disk.error();
    const ScratchDirectory& directory = disk.directory();
    const Bytes existing = Pattern(support::kRecordSize, 9);
    const Bytes day = Pattern(4355, 1);
    if (withScheduleFile) directory.Write("ma.dat", existing);
    directory.Write("1.APT", day);
    const Names before = directory.Names();
    // The directory is seeded while the disk is still writable and protected just before the run.
    // Each round mounts a disk of its own, so the second starts writable again.
    ASSERT_TRUE(disk.SetReadOnly(true)) << disk.error();

    // The report is the same whether "ma.dat" is there or would have to be created, and it comes
    // before any day file is named.
    ExpectRun(RunIn(directory), 255, kStarted + Report("Permission denied", "1200"),
              Hint("ma.dat", SeeManual("Permission denied")));
    EXPECT_EQ(directory.Names(), before);
    EXPECT_EQ(directory.Read("1.APT"), day);
    if (withScheduleFile) {
      EXPECT_EQ(directory.Read("ma.dat"), existing);
    }
  }
}

TEST(RunE2eTest, No87WithAValueIsPrintedBeforeAnythingElse) {
  struct Case {
    std::string entry;
    // The whole of standard output. The directory is empty, so this is the starting text with the
    // value, if one is shown, on a line before it.
    std::string output;
  };
  const std::vector<Case> cases = {
      {"NO87=  no coprocessor", "no coprocessor\r\n" + kStarted},
      {"NO87=x", "x\r\n" + kStarted},
      {"NO87=   ", kStarted},
      {"NO87=", kStarted},
      {"no87=lower case is another name", kStarted},
  };
  // Leading spaces are dropped, so "  no coprocessor" prints without them, and a value that is
  // empty or all spaces prints no line at all. The variable's name is matched by case, so "no87"
  // has no effect.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    ScratchDirectory directory;
    ProgramOptions options;
    options.environment.push_back(c.entry);
    ExpectRun(RunIn(directory, options), 0, c.output);
  }
}

}  // namespace
}  // namespace do2zo4
