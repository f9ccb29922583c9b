// The built program's --list against the run it predicts, on real directories: for each directory
// of a table, --list looks at one copy and a real run converts another, and the files the run
// shows, the records it writes and where, the files it deletes and how it ends must be what
// --list said. --list itself must leave its directory exactly as it was (names, sizes, modes,
// modification and change times).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "formats/journal_format.h"
#include "support/journal_bytes.h"
#include "support/program_run.h"

namespace do2zo4 {
namespace {

using support::Bytes;
using support::ExpectedRecord;
using support::kRecordSize;
using support::Pattern;
using support::ProgramOptions;
using support::ProgramResult;
using support::ScratchDirectory;

using Fields = std::vector<std::string>;

// Runs the built program as a child process in scratch directories and compares its tab-separated
// --list lines with fixed text or with the effects of a real run. A table of seeding functions
// feeds one parameterized test, which fills two directories alike, lists one, converts the other
// and then checks each listed day file against what the run left; the journal test reuses two rows
// of that table. The tests after it pin exact lines: warnings, stops, recovery, escaping and exit
// statuses. Order matters in all of this: files are seeded first, then locks are taken, then the
// state is recorded, and only then does the program start.
std::vector<Fields> LinesOf(const std::string& text) {
  std::vector<Fields> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    Fields fields;
    std::istringstream split(line);
    // An empty field between two tabs is kept, but none is made after a final tab, and an empty
    // line gives an empty Fields: "a\t\tb\t" becomes {"a", "", "b"}.
    for (std::string field; std::getline(split, field, '\t');) fields.push_back(field);
    lines.push_back(fields);
  }
  return lines;
}

// Without arguments this is a real run, which may write and delete files in the directory; a test
// that only wants to look has to pass --list.
ProgramResult RunIn(const ScratchDirectory& directory, std::vector<std::string> arguments = {}) {
  ProgramOptions options;
  options.arguments = std::move(arguments);
  return support::RunProgram(DO2ZO4_BINARY, directory.path(), std::move(options));
}

// Everything of a directory's entries that --list must leave alone: names, sizes, modes,
// modification and change times, the directory's own included.
std::string StateOf(const ScratchDirectory& directory) {
  std::ostringstream state;
  const auto add = [&](const std::string& name, const std::filesystem::path& path) {
    struct stat status {};
    // lstat describes a symbolic link itself, not its target. An entry that cannot be read adds no
    // line, so a file that vanished between two snapshots still makes them differ.
    if (::lstat(path.c_str(), &status) != 0) return;
    // std::oct stays in force on the stream, so std::dec has to follow the mode or the times would
    // be printed in octal. The access time is left out because merely reading a file may change
    // it.
    state << name << " size " << status.st_size << " mode " << std::oct << status.st_mode
          << std::dec << " mtime " << status.st_mtim.tv_sec << "." << status.st_mtim.tv_nsec
          << " ctime " << status.st_ctim.tv_sec << "." << status.st_ctim.tv_nsec << "\n";
  };
  add(".", directory.path());
  for (const std::string& name : directory.Names()) add(name, directory / name);
  return state.str();
}

// A lock on "ma.dat" held by this test the way a running converter holds it: flock and a
// record lock of the open file.
class HeldLock {
 public:
  // Both locks belong to the open file description, so O_CLOEXEC keeps the program under test from
  // inheriting the descriptor and sharing them. The write lock needs a descriptor open for
  // writing, hence O_RDWR. The file must exist already, as nothing here creates it.
  explicit HeldLock(const std::filesystem::path& path)
      : fd_(::open(path.c_str(), O_RDWR | O_CLOEXEC)) {
    // Zeroed, l_start and l_len cover the file from its start to its end however far it grows, and
    // l_pid is 0, which F_OFD_SETLK demands. Neither lock call waits, so a lock held elsewhere
    // shows as held() == false instead of a hanging test.
    struct flock range {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    held_ =
        fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) == 0 && ::fcntl(fd_, F_OFD_SETLK, &range) == 0;
  }
  ~HeldLock() {
    // Closing the only descriptor of the open file releases both locks at once.
    if (fd_ >= 0) ::close(fd_);
  }
  bool held() const { return held_; }

 private:
  int fd_;
  bool held_ = false;
};

// A journal as a run cut off in its batch leaves it: the batch of `files` (with their days) of
// this directory's "ma.dat", from record `firstRecord`; with `committed`, after its commit of
// that many of them.
void WriteJournal(const ScratchDirectory& directory, uint32_t firstRecord,
                  const std::vector<std::pair<std::string, int16_t>>& files, size_t committed = 0) {
  struct stat schedule {};
  // "ma.dat" and every file of the batch must be on disk before this call, because the journal
  // names them by inode number. A failed ASSERT returns from this function only: the journal is
  // then not written and the caller goes on.
  ASSERT_EQ(::stat((directory / "ma.dat").c_str(), &schedule), 0);
  Journal journal = support::BatchJournal(static_cast<uint64_t>(schedule.st_dev),
                                          static_cast<uint64_t>(schedule.st_ino), firstRecord, {});
  std::vector<uint64_t> sizes;
  for (const auto& [name, day] : files) {
    struct stat file {};
    ASSERT_EQ(::stat((directory / name).c_str(), &file), 0);
    journal.files.push_back({name, static_cast<uint64_t>(file.st_ino), day});
    // Collects sizes for the first `committed` files only: with two files and committed = 1, the
    // first one's size is kept and the second's is not.
    if (sizes.size() < committed) sizes.push_back(static_cast<uint64_t>(file.st_size));
  }
  directory.Write("ma.jnl", committed == 0 ? support::JournalBytes(journal)
                                           : support::JournalBytes(journal, sizes));
}

// Day files as a user migrating data had them: names that give day 0, days given twice, a long
// and an empty file; and a "ma.dat" that holds 12.apt's record already.
void SeedUsersFiles(const ScratchDirectory& d) {
  // The 12 in this name does not lead, so it counts for nothing and the record is of day 0; "my
  // day 5.apt" fares the same.
  d.Write("Copy of 12.APT", Pattern(4355, 1));
  d.Write("my day 5.apt", Pattern(100, 2));
  d.Write("ABC.APT", Pattern(100, 3));
  d.Write("caf\xC3\xA9.apt", Pattern(100, 4));
  d.Write("empty.apt", {});
  // A record takes 4355 bytes of a day file, so 645 of these 5000 are lost.
  d.Write("big.apt", Pattern(5000, 5));
  d.Write("12a.apt", Pattern(100, 6));
  d.Write("12.apt", Pattern(100, 7));
  // This name and the next differ only in case. Both cannot be 77.APT to the run, so one of them
  // appears as 77~1.APT, and both give day 77.
  d.Write("77.apt", Pattern(100, 8));
  d.Write("77.APT", Pattern(100, 9));
  // Same day and same bytes as 12.apt, which is what the in-schedule warning looks for. Changing
  // the pattern of one without the other would silence that warning.
  d.Write("ma.dat", ExpectedRecord(12, Pattern(100, 7)));
}

// One row of the table. `seed` is called once for each directory that is to hold the case, so it
// must produce the same files every time, or the listed copy and the converted one could not be
// compared.
struct Directory {
  std::string name;
  std::function<void(const ScratchDirectory&)> seed;
  bool locked = false;  // "ma.dat" is held by another run while both look
  // GoogleTest finds this through argument-dependent lookup and prints the row's name in its
  // messages instead of the object's raw bytes.
  friend void PrintTo(const Directory& directory, std::ostream* out) { *out << directory.name; }
};

// Rows give only a starting state, never an expected outcome: the parameterized test takes its
// expectations from what --list prints. The static is built at first use and then shared by that
// test and the journal test, which finds its rows by name.
const std::vector<Directory>& Directories() {
  static const std::vector<Directory> directories = {
      {"Empty", [](const ScratchDirectory&) {}},
      {"PlainNames",
       [](const ScratchDirectory& d) {
         // The three sizes are one that fills a record exactly, one shorter and one longer than
         // the 4355 bytes it takes.
         d.Write("101.APT", Pattern(4355, 1));
         d.Write("102.apt", Pattern(100, 2));
         d.Write("250.APT", Pattern(5000, 3));
       }},
      {"Aliases",
       [](const ScratchDirectory& d) {
         // None of these names fits 8.3, so the run reads an alias. For the last one that leaves
         // 123456, which is above 32767.
         d.Write("Copy of 101.APT", Pattern(4355, 1));
         d.Write("verylongname.apt", Pattern(200, 2));
         d.Write("2.6.apt", Pattern(300, 3));
         d.Write("1234567890.apt", Pattern(10, 4));  // 123456~1.APT: Overflow
       }},
      {"UsersFilesWithWarnings", SeedUsersFiles},
      {"OverflowAfterTwo",
       [](const ScratchDirectory& d) {
         d.Write("1.APT", Pattern(10, 1));
         d.Write("2.APT", Pattern(20, 2));
         // 40000 is above 32767 and stops the run. Files are taken in byte order of their names,
         // so 1.APT and 2.APT come before it and 5.APT is not reached.
         d.Write("40000.APT", Pattern(30, 3));
         d.Write("5.APT", Pattern(40, 4));
       }},
      {"ReadOnlyDayFile",
       [](const ScratchDirectory& d) {
         d.Write("1.APT", Pattern(10, 1));
         d.Write("2.APT", Pattern(20, 2), 0444);
         d.Write("3.APT", Pattern(30, 3));
       }},
      {"ScheduleWithATail",
       [](const ScratchDirectory& d) {
         Bytes schedule = ExpectedRecord(9, Pattern(4355, 9));
         // Appends 1234 bytes that make no whole record, so the file's size is no multiple of
         // kRecordSize. The size check at the end of the test then demands that nothing of them is
         // left over.
         schedule.resize(kRecordSize + 1234, 0xEE);
         d.Write("ma.dat", schedule);
         d.Write("7.APT", Pattern(700, 7));
         d.Write("8.APT", Pattern(800, 8));
       }},
      {"ReadOnlySchedule",
       [](const ScratchDirectory& d) {
         d.Write("ma.dat", ExpectedRecord(9, Pattern(4355, 9)), 0444);
         d.Write("7.APT", Pattern(700, 7));
       }},
      {"LockedSchedule",
       [](const ScratchDirectory& d) {
         d.Write("ma.dat", ExpectedRecord(9, Pattern(4355, 9)));
         d.Write("7.APT", Pattern(700, 7));
       },
       true},
      {"ScheduleIsASymbolicLink",
       [](const ScratchDirectory& d) {
         d.Write("elsewhere.dat", {});
         // The target is relative and so resolves beside the link: each of the two copies gets an
         // "elsewhere.dat" of its own, and converting one cannot touch the other.
         std::filesystem::create_symlink("elsewhere.dat", d / "ma.dat");
         d.Write("7.APT", Pattern(700, 7));
       }},
      {"DayFileIsTheScheduleUnderAnotherName",
       [](const ScratchDirectory& d) {
         d.Write("1.APT", Pattern(10, 1));
         d.Write("ma.dat", {});
         // The link makes 2.APT and ma.dat one inode, so "ma.dat" has to be written first.
         std::filesystem::create_hard_link(d / "ma.dat", d / "2.APT");
       }},
      {"JournalOfACutOffBatch",
       [](const ScratchDirectory& d) {
         d.Write("1.APT", Pattern(100, 1));
         d.Write("2.APT", Pattern(200, 2));
         d.Write("3.APT", Pattern(300, 3));
         // Committed: record 1 is 1.APT's, which goes; 2.APT was not committed.
         d.Write("ma.dat", ExpectedRecord(1, Pattern(100, 1)));
         // One of two files is committed, so the recovery deletes 1.APT and keeps record 1.
         // Conversion goes on at record 2 with 2.APT, and 3.APT, which the batch never held,
         // follows it.
         WriteJournal(d, 1, {{"1.APT", 1}, {"2.APT", 2}}, 1);
       }},
      {"JournalOfABatchCutOffBeforeItsCommit",
       [](const ScratchDirectory& d) {
         d.Write("1.APT", Pattern(100, 1));
         d.Write("2.APT", Pattern(200, 2));
         // Record 1 is 1.APT's whole; record 2, 2.APT's, was torn: both go again.
         Bytes schedule = ExpectedRecord(1, Pattern(100, 1));
         const Bytes second = ExpectedRecord(2, Pattern(200, 2));
         schedule.insert(schedule.end(), second.begin(), second.begin() + 2000);
         d.Write("ma.dat", schedule);
         // With `committed` left at 0 the journal carries no commit. The batch began at record 1,
         // so the schedule goes back to 0 records and both files are converted anew.
         WriteJournal(d, 1, {{"1.APT", 1}, {"2.APT", 2}});
       }},
      {"JournalOfAnotherProgram",
       [](const ScratchDirectory& d) {
         // Plain text under the journal's name: only the contents can tell the program that this
         // is not a journal.
         d.Write("ma.jnl", support::BytesOf("my notes"));
         d.Write("1.APT", Pattern(100, 1));
       }},
  };
  return directories;
}

// Carries nothing but the row. The plain TESTs further down bear the same suite name but do not
// use this fixture; the instantiated suite runs as Table/PreviewE2eTest.
class PreviewE2eTest : public ::testing::TestWithParam<Directory> {};

TEST_P(PreviewE2eTest, ListSaysWhatARunThenDoesAndTouchesNothing) {
  const Directory& seeded = GetParam();
  ScratchDirectory looked;
  ScratchDirectory converted;
  seeded.seed(looked);
  seeded.seed(converted);
  // Held until the test ends, so through both runs. Taken only after seeding, because HeldLock
  // opens a "ma.dat" that exists. The locks are advisory and do not hinder the test's own reading
  // of the schedule below.
  std::optional<HeldLock> lockLooked, lockConverted;
  if (seeded.locked) {
    lockLooked.emplace(looked / "ma.dat");
    lockConverted.emplace(converted / "ma.dat");
    ASSERT_TRUE(lockLooked->held() && lockConverted->held()) << std::strerror(errno);
  }

  const std::string before = StateOf(looked);
  const ProgramResult list = RunIn(looked, {"--list"});
  // Compared before the test reads anything in this directory, so a difference can only stem from
  // the --list run.
  EXPECT_EQ(StateOf(looked), before) << "--list changed the directory";
  EXPECT_EQ(list.standardError, "");
  ASSERT_TRUE(list.exitStatus) << "--list did not end by itself";
  SCOPED_TRACE("--list printed:\n" + list.standardOutput);

  const ProgramResult run = RunIn(converted);
  ASSERT_TRUE(run.exitStatus);
  EXPECT_EQ(*list.exitStatus == 0, *run.exitStatus == 0);
  // The two modes report a stop differently: --list ends with 1 where the run ends with 255.
  // Comparing both ways also fails when only one of them stops.
  EXPECT_EQ(*list.exitStatus == 1, *run.exitStatus == 255);

  std::string shownByRun;
  std::istringstream runOutput(run.standardOutput);
  for (std::string line; std::getline(runOutput, line);) {
    // The prefix is 17 characters long and the 12 after it are the name, padded with spaces to the
    // full width of an 8.3 name. Anything behind them on the line is dropped.
    if (line.starts_with("Converting File: ")) shownByRun += line.substr(17, 12) + "|";
  }
  std::string shownByList;
  // If the run left no "ma.dat" this is empty, and the range check below fails for any record
  // --list promised.
  const Bytes schedule = converted.Read("ma.dat").value_or(Bytes{});
  size_t written = 0;
  uint64_t first = 0;
  for (const Fields& line : LinesOf(list.standardOutput)) {
    ASSERT_FALSE(line.empty());
    // A "-" is no number and is not parsed; `first` then stays 0 and may not be used in the size
    // check.
    if (line[0] == "first" && line.size() > 1 && line[1] != "-") first = std::stoull(line[1]);
    if (line[0] == "outcome" && line[1] == "stop") {
      // "70 Permission denied": the run's report names the same error.
      const std::string text = line[2].substr(line[2].find(' ') + 1);
      EXPECT_NE(run.standardOutput.find("\r\n" + text + " in line 0"), std::string::npos)
          << run.standardOutput;
    }
    if (line[0] != "file") continue;
    // Fields 1 to 7 are record, name as the run reads it, host name, size, length class, day and
    // fate, as in "file 2 2.APT - 200 short 2 converted" with tabs between them. A "-" as host
    // name means that it equals the name before it.
    ASSERT_GE(line.size(), 8u);
    const std::string& record = line[1];
    const std::string& name = line[2];
    const std::string host = line[3] == "-" ? name : line[3];
    const std::string& fate = line[7];
    SCOPED_TRACE(name);
    // Pads to the 12 columns cut from the run's output, so 2.APT gets seven spaces. The
    // subtraction is unsigned and needs a name of at most 12 bytes. A file at which the run stops
    // is still shown; only those after it are left out.
    if (fate != "not-reached") shownByList += name + std::string(12 - name.size(), ' ') + "|";
    EXPECT_EQ(converted.Exists(host), fate != "converted");
    // No record was promised, so there are no bytes to compare. This goes by the record and not by
    // the fate, so a record that was written is checked even if its day file stayed.
    if (record == "-") continue;
    ++written;
    // Record numbers start at 1: record 1 lies at offset 0 and record 2 at kRecordSize. The ASSERT
    // has to come before the iterators are formed, as they may not pass the end of the schedule.
    const size_t offset = (std::stoul(record) - 1) * kRecordSize;
    ASSERT_LE(offset + kRecordSize, schedule.size());
    const auto day = static_cast<int16_t>(std::stoi(line[6]));
    // The day file is read from the listed copy, because the run has deleted its own once it is
    // converted.
    EXPECT_EQ(Bytes(schedule.begin() + static_cast<ptrdiff_t>(offset),
                    schedule.begin() + static_cast<ptrdiff_t>(offset + kRecordSize)),
              ExpectedRecord(day, *looked.Read(host)));
  }
  // Each string joins the names in sequence, so this compares their order as well as their number.
  EXPECT_EQ(shownByList, shownByRun);
  // With `first` at 2 and 10 records written, the file must be exactly 11 records long, which also
  // rules out a leftover tail. Without a written record `first` may be 0, and first - 1 would wrap
  // around.
  if (written > 0) {
    EXPECT_EQ(schedule.size(), (first - 1 + written) * kRecordSize);
  }
}

// The row's name becomes the last part of the test's name, so names in the table must be unique
// and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Table, PreviewE2eTest, ::testing::ValuesIn(Directories()),
                         [](const ::testing::TestParamInfo<Directory>& param) {
                           return param.param.name;
                         });

// Gives the first line whose first field is exactly `kind`, so "warning" does not match
// "warnings". When there is none the result is "", which fails any comparison with a real line.
std::string LineOf(const std::string& output, const std::string& kind) {
  for (const Fields& line : LinesOf(output)) {
    if (!line.empty() && line[0] == kind) {
      std::string joined;
      for (const std::string& field : line) joined += (joined.empty() ? "" : "\t") + field;
      return joined;
    }
  }
  return "";
}

std::vector<std::string> LinesOfKind(const std::string& output, const std::string& kind) {
  std::vector<std::string> lines;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) {
    // The tab ends the kind: without it "warning" would also pick up the "warnings" line with the
    // count.
    if (line.starts_with(kind + "\t")) lines.push_back(line);
  }
  return lines;
}

// Builds the line for the two reasons that share this wording. Any reason but "no-number" gets the
// second note, so the "alias" reason, worded differently, is spelled out in its own test.
std::string DayZero(const std::string& name, const std::string& host, const std::string& reason) {
  const std::string note =
      reason == "no-number"
          ? "its name holds no number, so its record is written as day 0"
          : "its name does not begin with its number, so its record is written as day 0";
  return "warning\tday-zero\t" + name + "\t" + host + "\t" + reason + "\t" + note;
}

// `names` is already joined with ", " in the order --list gives, and `files` must be their number;
// nothing here checks one against the other.
std::string SameDay(const std::string& day, const std::string& names, int files) {
  return "warning\tsame-day\t" + day + "\t" + names + "\t" + std::to_string(files) +
         " files give day " + day + ": each becomes a record of that day of its own";
}

// Each problem of the user's data on a line of its own, counted, with the outcome and status of
// --list as they are without warnings: the run converts every file, and does so.
TEST(PreviewE2eTest, TheUsersDataProblemsAreEachWarnedOfAndChangeNoOutcome) {
  ScratchDirectory directory;
  SeedUsersFiles(directory);
  const ProgramResult list = RunIn(directory, {"--list"});
  SCOPED_TRACE(list.standardOutput);
  // Warnings are grouped by kind. Within a kind, files stand in byte order of their host names,
  // capitals before small letters: ABC.APT, Copy of 12.APT, big.apt. The same-day lines follow the
  // first file of each day, so day 0 comes last.
  const std::vector<std::string> expected = {
      DayZero("ABC.APT", "-", "no-number"),
      DayZero("COPYOF~1.APT", "Copy of 12.APT", "digits-not-leading"),
      DayZero("BIG.APT", "big.apt", "no-number"),
      DayZero("CAF\xC3\xA9.APT", "caf\xC3\xA9.apt", "no-number"),
      DayZero("EMPTY.APT", "empty.apt", "no-number"),
      DayZero("MYDAY5~1.APT", "my day 5.apt", "digits-not-leading"),
      SameDay("12", "12.APT, 12A.APT", 2),
      SameDay("77", "77.APT, 77~1.APT", 2),
      SameDay("0", "ABC.APT, COPYOF~1.APT, BIG.APT, CAF\xC3\xA9.APT, EMPTY.APT, MYDAY5~1.APT", 6),
      "warning\tlong\tBIG.APT\tbig.apt\t645\tonly its first 4355 of 5000 bytes are converted: "
      "the 645 past them are lost when the run deletes it",
      "warning\tempty\tEMPTY.APT\tempty.apt\tit is empty: its record holds 65 slots of zeros",
      "warning\tin-schedule\t12.APT\t12.apt\t1\trecord 1 of ma.dat already holds exactly the "
      "record it gives (day 12, the same slots): the run adds it a second time",
  };
  EXPECT_EQ(LinesOfKind(list.standardOutput, "warning"), expected);
  // Six day-zero, three same-day and one each of long, empty and in-schedule. One file can count
  // several times: BIG.APT is in three of them.
  EXPECT_EQ(LineOf(list.standardOutput, "warnings"), "warnings\t12");
  EXPECT_EQ(LineOf(list.standardOutput, "outcome"), "outcome\tconverted\tall 10 day files");
  EXPECT_EQ(list.exitStatus, 0);
  // They come after what the run finds and before how it ends.
  const std::string& out = list.standardOutput;
  // The leading newline ties each match to the start of a line, and the tab keeps "warning" apart
  // from "warnings".
  EXPECT_LT(out.find("\njournal\t"), out.find("\nwarning\t"));
  EXPECT_LT(out.find("\nwarnings\t"), out.find("\noutcome\t"));

  // A name that stops the run: the outcome and the status say so, the warnings stay as they were.
  directory.Write("40000.APT", Pattern(10, 10));
  const ProgramResult stopped = RunIn(directory, {"--list"});
  EXPECT_EQ(LinesOfKind(stopped.standardOutput, "warning"), expected);
  EXPECT_EQ(LineOf(stopped.standardOutput, "outcome"),
            "outcome\tstop\t6 Overflow\tat 40000.APT (day file 3), 2 converted before it\tthe day "
            "number its name gives lies outside -32768 to 32767");
  EXPECT_EQ(stopped.exitStatus, 1);
}

// Where the run reads an alias, a day is judged by what the file's own name gives by the same
// rule: an alias that cuts a number away, or gives another day; a number that says 0 is none.
TEST(PreviewE2eTest, AnAliasIsJudgedByWhatTheFilesOwnNameGives) {
  ScratchDirectory directory;
  // Nine digits do not fit 8.3: the alias 000000~1.APT keeps six zeros and gives day 0, while the
  // full name gives 12.
  directory.Write("000000012.apt", Pattern(10, 1));
  // The alias loses the dot and reads as 15, while 1.5 itself rounds to 2.
  directory.Write("1.5.apt", Pattern(10, 2));
  // The alias cuts this to -12345, which is in range although the full number is not. The full
  // name therefore has no day, shown as "-".
  directory.Write("-12345678.apt", Pattern(10, 3));
  // A number that is plainly 0 earns no day-zero warning, here or for 000.apt, yet both count in
  // the same-day line for day 0.
  directory.Write("0.APT", Pattern(10, 4));
  directory.Write("000.apt", Pattern(10, 5));
  const ProgramResult list = RunIn(directory, {"--list"});
  SCOPED_TRACE(list.standardOutput);
  EXPECT_EQ(LinesOfKind(list.standardOutput, "warning"),
            (std::vector<std::string>{
                "warning\tday-zero\t000000~1.APT\t000000012.apt\talias\tits own name gives day "
                "12, but the run reads its 8.3 alias, which gives day 0",
                "warning\talias-day\t-12345~1.APT\t-12345678.apt\t-\tits own name gives a "
                "number outside -32768 to 32767, but the run reads its 8.3 alias, which gives day "
                "-12345",
                "warning\talias-day\t15~1.APT\t1.5.apt\t2\tits own name gives day 2, but the run "
                "reads its 8.3 alias, which gives day 15",
                SameDay("0", "0.APT, 000.APT, 000000~1.APT", 3),
            }));
  EXPECT_EQ(LineOf(list.standardOutput, "warnings"), "warnings\t4");
  EXPECT_EQ(list.exitStatus, 0);
}

// More day files than the run's count holds (it stops at 65,535): --list gives their true number
// and the run's stop at its count, and the run stops there, touching none of them.
TEST(PreviewE2eTest, MoreDayFilesThanTheRunCountsAreCountedToTheEnd) {
  ScratchDirectory directory;
  // The smallest number of files that the run's count of 65,535 cannot hold.
  constexpr int kFiles = 65536;
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = (directory / (std::to_string(i) + ".apt")).string();
    const int fd = ::open(name.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    ::close(fd);
  }
  const ProgramResult list = RunIn(directory, {"--list"});
  EXPECT_EQ(list.exitStatus, 1);
  EXPECT_EQ(LineOf(list.standardOutput, "files"), "files\t65536");
  EXPECT_EQ(LineOf(list.standardOutput, "outcome"),
            "outcome\tstop\t9 Subscript out of range\tat the listing, before any day file\t"
            "there are more than 16,382 day files");

  const ProgramResult run = RunIn(directory);
  EXPECT_EQ(run.exitStatus, 255);
  EXPECT_NE(run.standardOutput.find("\r\nSubscript out of range in line 0"), std::string::npos);
  // A deleted day file would lower this count, and a "ma.dat" or "ma.jnl" left behind would raise
  // it.
  EXPECT_EQ(directory.Names().size(), size_t{kFiles});
}

TEST(PreviewE2eTest, ALeftBehindJournalIsShownWithWhatItsRecoveryDoes) {
  for (const char* name : {"JournalOfACutOffBatch", "JournalOfABatchCutOffBeforeItsCommit"}) {
    SCOPED_TRACE(name);
    ScratchDirectory directory;
    for (const Directory& d : Directories()) {
      // Rows are matched by name: if one is renamed in the table only, nothing is seeded here and
      // the journal expectations below fail.
      if (d.name == name) d.seed(directory);
    }
    const ProgramResult list = RunIn(directory, {"--list"});
    EXPECT_EQ(list.exitStatus, 0);
    const std::string& out = list.standardOutput;
    if (std::string_view(name) == "JournalOfACutOffBatch") {
      EXPECT_EQ(LineOf(out, "journal"),
                "journal\tbatch\tma.jnl\tan interrupted run's batch of 2 files from record 1; "
                "committed: the run deletes the day files whose records stand first");
      EXPECT_NE(out.find("recovery\tcommitted\t1 of 2\n"), std::string::npos) << out;
      EXPECT_NE(out.find("recovery\tdelete\t1.APT\n"), std::string::npos) << out;
      EXPECT_EQ(out.find("recovery\tcut"), std::string::npos) << out;
      // Record 1 stays with the committed 1.APT, so 2.APT takes record 2.
      EXPECT_NE(out.find("file\t2\t2.APT\t-\t200\tshort\t2\tconverted\n"), std::string::npos)
          << out;
      EXPECT_EQ(out.find("\t1.APT\t"), std::string::npos) << "1.APT goes in the recovery" << out;
      EXPECT_EQ(LineOf(out, "files"), "files\t2");
    } else {
      EXPECT_EQ(LineOf(out, "journal"),
                "journal\tbatch\tma.jnl\tan interrupted run's batch of 2 files from record 1; not "
                "committed: the run cuts its records off first");
      EXPECT_NE(out.find("recovery\tcut\t0\tma.dat is cut back to 0 records; the batch's days "
                         "are converted again, from record 1\n"),
                std::string::npos)
          << out;
      EXPECT_NE(out.find("file\t1\t1.APT\t-\t100\tshort\t1\tconverted\n"), std::string::npos)
          << out;
      EXPECT_EQ(LineOf(out, "files"), "files\t2");
    }
  }
}

TEST(PreviewE2eTest, AReadOnlyDiskIsSeenAsTheRunMeetsIt) {
  support::TmpfsMount disk("size=256k");
  // Mounting usually needs privileges, so a refusal skips the test and does not fail it.
  if (!disk.mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted here: " << disk.error();
  disk.directory().Write("1.APT", Pattern(10, 1));
  ASSERT_TRUE(disk.SetReadOnly(true)) << disk.error();
  // One directory serves both runs here, unlike in the table's test: --list changes nothing, and
  // the run cannot change anything on a read-only mount.
  const ProgramResult list = RunIn(disk.directory(), {"--list"});
  const ProgramResult run = RunIn(disk.directory());
  ASSERT_TRUE(disk.SetReadOnly(false)) << disk.error();
  EXPECT_EQ(list.exitStatus, 1);
  EXPECT_EQ(LineOf(list.standardOutput, "outcome"),
            "outcome\tstop\t70 Permission denied\tat ma.dat, before any day file\tthe directory "
            "takes no new or deleted files: the disk is write-protected or mounted read-only");
  EXPECT_EQ(run.exitStatus, 255);
  EXPECT_NE(run.standardOutput.find("\r\nPermission denied in line 0"), std::string::npos);
}

TEST(PreviewE2eTest, HostNamesAreEscapedAndNoColourGoesIntoAPipe) {
  ScratchDirectory directory;
  // A raw tab or newline in the name would split the line into false fields, and the raw escape
  // character would reach the reader's terminal.
  directory.Write("a\tb\nc\x1b[31m\\.apt", Pattern(10, 1));
  ProgramOptions options;
  options.arguments = {"--list"};
  // TERM promises colours, so a program that went by it alone would put escape sequences into the
  // pipe.
  options.environment = {"PATH=/usr/bin:/bin", "TERM=xterm-256color"};
  const ProgramResult list = support::RunProgram(DO2ZO4_BINARY, directory.path(), options);
  EXPECT_EQ(list.exitStatus, 0);
  const std::vector<Fields> lines = LinesOf(list.standardOutput);
  ASSERT_FALSE(lines.empty());
  ASSERT_GE(lines[0].size(), 4u);
  EXPECT_EQ(lines[0][3], "a\\tb\\nc\\x1B[31m\\\\.apt");
  EXPECT_EQ(list.standardOutput.find('\x1b'), std::string::npos);
}

TEST(PreviewE2eTest, ALockHeldByFlockAloneIsNotSeenAndTheOutputSaysSo) {
  ScratchDirectory directory;
  directory.Write("ma.dat", {});
  directory.Write("1.APT", Pattern(10, 1));
  const int fd = ::open((directory / "ma.dat").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // HeldLock takes a record lock as well; this test takes only the flock, which on Linux is a
  // separate kind of lock that a query for record locks does not report. It must stay held until
  // --list has ended.
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  const ProgramResult list = RunIn(directory, {"--list"});
  ::close(fd);
  EXPECT_EQ(LineOf(list.standardOutput, "lock"),
            "lock\tfree\tno other run holds ma.dat (an flock(2)-only holder is not seen)");
}

TEST(PreviewE2eTest, AnUnwritableStandardOutputIsStatusTwoAndSaysSo) {
  // Writing to /dev/full fails for lack of space; ">&-" starts the program with no standard output
  // open at all.
  for (const char* redirection : {">/dev/full", ">&-"}) {
    SCOPED_TRACE(redirection);
    ScratchDirectory directory;
    directory.Write("1.APT", Pattern(10, 1));
    ProgramOptions options;
    // The argument after the script becomes $0, so the program's path needs no quoting inside the
    // script text. exec replaces the shell, which makes the exit status the program's own.
    options.arguments = {"-c", std::string("exec \"$0\" --list ") + redirection, DO2ZO4_BINARY};
    const ProgramResult result = support::RunProgram("/bin/sh", directory.path(), options);
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_TRUE(result.standardError.starts_with("do2zo4: cannot write to standard output: "))
        << result.standardError;
    EXPECT_EQ(directory.Names(), std::vector<std::string>{"1.APT"});
  }
}

}  // namespace
}  // namespace do2zo4
