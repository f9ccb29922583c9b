// The data warnings of the preview: from what it learnt of each day file (the name the run shows,
// the file's own name, its size, a record of "ma.dat" equal to its own), which warnings and why;
// then on the fake disk, the warning lines --list prints, which records of "ma.dat" count as
// already holding a day file's record, and how such a record is told from one that only hashes
// alike.
#include "run/preview_warnings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "day_bytes.h"
#include "fake/platform.h"
#include "formats/journal_format.h"
#include "run/preview.h"
#include "run/preview_report.h"
#include "run/record_hash.h"
#include "run/records_in_schedule.h"
#include "support/journal_bytes.h"

namespace do2zo4 {
namespace {

// A day file as the preview learns it; its day from the shown name, as the run takes it.
DayFilePreview FileOf(std::string name, std::string host = "", uint64_t size = 10,
                      uint32_t inSchedule = 0) {
  DayFilePreview file;
  file.name = std::move(name);
  file.hostName = host.empty() ? file.name : std::move(host);
  file.size = size;
  if (const DayNumberResult day = DayNumberFromName(file.name); day.ok()) file.day = day.day;
  file.inSchedule = inSchedule;
  return file;
}

// A warning in short: "kind[/reason] #file ... [own DAY]".
std::string Short(const DataWarning& warning) {
  static const char* const kKinds[] = {"day-zero", "alias-day", "same-day",
                                       "long",     "empty",     "in-schedule"};
  static const char* const kReasons[] = {"no-number", "digits-not-leading", "alias"};
  std::ostringstream out;
  out << kKinds[static_cast<int>(warning.kind)];
  if (warning.kind == WarningKind::kDayZero)
    out << "/" << kReasons[static_cast<int>(warning.reason)];
  if (warning.kind == WarningKind::kSameDay) out << " " << warning.day;
  for (const size_t file : warning.files) out << " #" << file;
  const bool alias =
      warning.kind == WarningKind::kAliasDay ||
      (warning.kind == WarningKind::kDayZero && warning.reason == DayZeroReason::kAlias);
  if (alias) {
    out << " own " << (warning.ownName.ok() ? std::to_string(warning.ownName.day) : "none");
  }
  return out.str();
}

struct WarningCase {
  std::string what;
  std::vector<DayFilePreview> files;
  std::vector<std::string> warnings;
};

TEST(DataWarningsTest, EachFileIsWarnedOfByTheRunsOwnNumberRule) {
  const WarningCase cases[] = {
      {"a name without a digit",
       {FileOf("ABC.APT"), FileOf("CAF\xC3\xA9.APT", "caf\xC3\xA9.apt")},
       {"day-zero/no-number #0", "day-zero/no-number #1", "same-day 0 #0 #1"}},
      // The alias's digit of its number (~1) is none of the name's.
      {"an alias of a name without a digit",
       {FileOf("VERYLO~1.APT", "verylongname.apt")},
       {"day-zero/no-number #0"}},
      {"digits that do not lead",
       {FileOf("MYDAY5~1.APT", "my day 5.apt"), FileOf("COPYOF~1.APT", "Copy of 12.APT"),
        FileOf("DAY5.APT")},
       {"day-zero/digits-not-leading #0", "day-zero/digits-not-leading #1",
        "day-zero/digits-not-leading #2", "same-day 0 #0 #1 #2"}},
      // A number of no digits reads as none: "E5" is 0 by the rule, as "ABC" is.
      {"an exponent without a number", {FileOf("E5.APT")}, {"day-zero/digits-not-leading #0"}},
      {"a number that says 0", {FileOf("0.APT")}, {}},
      {"zeros that say 0", {FileOf("000.APT", "000.apt")}, {}},
      {"a number of 0 before letters", {FileOf("0X.APT")}, {}},
      // The alias keeps only its first six characters.
      {"an alias that cuts the number away",
       {FileOf("000000~1.APT", "000000012.apt")},
       {"day-zero/alias #0 own 12"}},
      {"an alias whose number is 0, of a name whose number is 0",
       {FileOf("000000~1.APT", "0000000000.apt")},
       {}},
      {"an alias that gives another day",
       {FileOf("15~1.APT", "1.5.apt"), FileOf("-12345~1.APT", "-12345678.apt")},
       {"alias-day #0 own 2", "alias-day #1 own none"}},
      {"an alias of the same day",
       {FileOf("77.APT"), FileOf("77~1.APT", "77.apt")},
       {"same-day 77 #0 #1"}},
      {"a host name that is the 8.3 name in lower case", {FileOf("102.APT", "102.apt")}, {}},
      // Where the host's name could not be told, the name shown is all there is.
      {"no host name", {FileOf("ABC.APT", "-")}, {"day-zero/no-number #0"}},
      {"the same day from files far apart",
       {FileOf("12.APT"), FileOf("5.APT"), FileOf("12A.APT"), FileOf("5X.APT"), FileOf("12B.APT")},
       {"same-day 12 #0 #2 #4", "same-day 5 #1 #3"}},
      // A name that gives no day stops the run; it is of no day, nor of a repeated one.
      {"a name that gives no day", {FileOf("40000.APT"), FileOf("40000X.APT")}, {}},
      {"sizes",
       {FileOf("1.APT", "", 4355), FileOf("2.APT", "", 4356), FileOf("3.APT", "", 0),
        FileOf("4.APT", "", 1)},
       {"long #1", "empty #2"}},
      {"a record that stands in ma.dat", {FileOf("1.APT", "", 10, 3)}, {"in-schedule #0"}},
      // By kind, in the order of the files within each.
      {"one file of many kinds",
       {FileOf("BIG.APT", "big.apt", 5000, 2), FileOf("EMPTY.APT", "empty.apt", 0)},
       {"day-zero/no-number #0", "day-zero/no-number #1", "same-day 0 #0 #1", "long #0", "empty #1",
        "in-schedule #0"}},
  };
  for (WarningCase c : cases) {
    SCOPED_TRACE(c.what);
    for (DayFilePreview& file : c.files) {
      if (file.hostName == "-") file.hostName.clear();
    }
    std::vector<std::string> found;
    for (const DataWarning& warning : FindDataWarnings(c.files)) found.push_back(Short(warning));
    EXPECT_EQ(found, c.warnings);
  }
}

// The lines of a report of one kind.
std::vector<std::string> LinesOfKind(const std::string& report, std::string_view kind) {
  std::vector<std::string> lines;
  std::istringstream in(report);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(std::string(kind) + "\t")) lines.push_back(line);
  }
  return lines;
}

// A journal of a batch of `files` from record `firstRecord`, cut off before its commit.
void AddWritingJournal(FakeDisk& disk, uint32_t firstRecord, const std::vector<std::string>& files,
                       const std::vector<int16_t>& days) {
  Journal journal = support::BatchJournal(1, disk.Identify("MA.DAT").value.inode, firstRecord, {});
  for (size_t i = 0; i < files.size(); ++i) {
    journal.files.push_back({files[i], disk.Identify(files[i]).value.inode, days[i]});
  }
  disk.AddFile("MA.JNL", support::JournalBytes(journal, std::nullopt));
}

struct DirectoryCase {
  std::string what;
  std::function<void(FakeDisk&)> seed;
  std::vector<std::string> warnings;  // the warning lines, then the count
  std::string outcome;
};

TEST(DataWarningsTest, ListNamesEachWarningOnALineAndCountsThem) {
  const Bytes seven = Pattern(300, 7);
  const DirectoryCase cases[] = {
      {"none",
       [](FakeDisk& d) { d.AddFile("1.APT", Pattern(4355, 1)); },
       {"warnings\t0"},
       "outcome\tconverted\tall 1 day file"},
      {"every kind a fake disk can show",
       [&](FakeDisk& d) {
         d.AddFile("ABC.APT", Pattern(3, 1));
         d.AddFile("DAY5.APT", Pattern(1, 2));
         d.AddFile("12.APT", Pattern(5000, 3));
         d.AddFile("12A.APT", {});
         d.AddFile("7.APT", seven);
         // Record 1 holds 7.APT's slots under another day, record 2 its record exactly.
         d.AddFile("MA.DAT", Concat({RecordOf(8, seven), RecordOf(7, seven)}));
       },
       {"warning\tday-zero\tABC.APT\t-\tno-number\tits name holds no number, so its record is "
        "written as day 0",
        "warning\tday-zero\tDAY5.APT\t-\tdigits-not-leading\tits name does not begin with its "
        "number, so its record is written as day 0",
        "warning\tsame-day\t0\tABC.APT, DAY5.APT\t2 files give day 0: each becomes a record of "
        "that day of its own",
        "warning\tsame-day\t12\t12.APT, 12A.APT\t2 files give day 12: each becomes a record of "
        "that day of its own",
        "warning\tlong\t12.APT\t-\t645\tonly its first 4355 of 5000 bytes are converted: the 645 "
        "past them are lost when the run deletes it",
        "warning\tempty\t12A.APT\t-\tit is empty: its record holds 65 slots of zeros",
        "warning\tin-schedule\t7.APT\t-\t2\trecord 2 of ma.dat already holds exactly the record "
        "it gives (day 7, the same slots): the run adds it a second time",
        "warnings\t7"},
       "outcome\tconverted\tall 5 day files"},
      // The warnings are of the data: the run stops at its third file all the same.
      {"beside a stop",
       [](FakeDisk& d) {
         d.AddFile("1.APT", {});
         d.AddFile("2.APT", Pattern(10, 2));
         d.AddFile("40000.APT", Pattern(10, 3));
         d.AddFile("ABC.APT", Pattern(10, 4));
       },
       {"warning\tday-zero\tABC.APT\t-\tno-number\tits name holds no number, so its record is "
        "written as day 0",
        "warning\tempty\t1.APT\t-\tit is empty: its record holds 65 slots of zeros", "warnings\t2"},
       "outcome\tstop\t6 Overflow\tat 40000.APT (day file 3), 2 converted before it\tthe day "
       "number its name gives lies outside -32768 to 32767"},
      {"a record past a partial one is none",
       [&](FakeDisk& d) {
         d.AddFile("7.APT", seven);
         Bytes schedule = RecordOf(9, Pattern(4355, 9));
         const Bytes torn = RecordOf(7, seven);
         schedule.insert(schedule.end(), torn.begin(), torn.begin() + 4000);
         d.AddFile("MA.DAT", schedule);
       },
       {"warnings\t0"},
       "outcome\tconverted\tall 1 day file"},
      // The run cuts an interrupted batch's records off again before it adds its own: those
      // records are not in ma.dat when the run adds its day files.
      {"a record the recovery cuts off",
       [&](FakeDisk& d) {
         d.AddFile("7.APT", seven);
         d.AddFile("MA.DAT", Concat({RecordOf(9, Pattern(4355, 9)), RecordOf(7, seven)}));
         AddWritingJournal(d, 2, {"7.APT"}, {7});
       },
       {"warnings\t0"},
       "outcome\tconverted\tall 1 day file"},
      {"a record before the batch the recovery cuts off",
       [&](FakeDisk& d) {
         d.AddFile("7.APT", seven);
         d.AddFile("8.APT", Pattern(20, 8));
         d.AddFile("MA.DAT", Concat({RecordOf(7, seven), RecordOf(8, Pattern(20, 8))}));
         AddWritingJournal(d, 2, {"8.APT"}, {8});
       },
       {"warning\tin-schedule\t7.APT\t-\t1\trecord 1 of ma.dat already holds exactly the record "
        "it gives (day 7, the same slots): the run adds it a second time",
        "warnings\t1"},
       "outcome\tconverted\tall 2 day files"},
  };
  for (const DirectoryCase& c : cases) {
    SCOPED_TRACE(c.what);
    FakePlatform fake;
    c.seed(fake.disk);
    const Preview preview = PreviewRun(fake.platform);
    const std::string report = FormatPreview(preview, {});
    SCOPED_TRACE(report);
    std::vector<std::string> warnings = LinesOfKind(report, "warning");
    warnings.push_back(LinesOfKind(report, "warnings").at(0));
    EXPECT_EQ(warnings, c.warnings);
    EXPECT_EQ(LinesOfKind(report, "outcome"), std::vector<std::string>{c.outcome});
    EXPECT_EQ(PreviewStatus(preview), c.outcome.starts_with("outcome\tstop") ? 1 : 0);
    EXPECT_EQ(fake.disk.OpenHandleCount(), 0u);
  }
}

// Only a record equal to the byte is found, whatever the hashes say, and the first of equal ones;
// a failing read of "ma.dat" ends the search and says so.
TEST(RecordsInScheduleTest, AHashOnlyPointsAtRecordsThatAreComparedByteForByte) {
  const Bytes a = RecordOf(7, Pattern(100, 1));
  const Bytes b = RecordOf(7, Pattern(100, 2));
  const Bytes c = RecordOf(9, Pattern(100, 3));
  FakePlatform fake;
  fake.disk.AddFile("MA.DAT", Concat({c, a, b, a}));
  const DosResult<FileHandle> schedule = fake.disk.Open("MA.DAT", FileAccess::kReadOnly);
  ASSERT_TRUE(schedule.ok());
  const std::vector<RecordToFind> toFind = {
      {0, 7, RecordHash(a)},
      // What hashes as record 3 but is not it: as two records whose hashes collide.
      {1, 7, RecordHash(b)},
      // Gone since it was first read.
      {2, 7, RecordHash(a)},
      {3, 9, RecordHash(c)},
  };
  const std::vector<Bytes> now = {a, RecordOf(7, Pattern(100, 4)), {}, c};
  const auto readAgain = [&](size_t file, DayRecord& record) {
    if (now[file].empty()) return false;
    std::copy(now[file].begin(), now[file].end(), record.bytes.begin());
    return true;
  };
  const RecordsFound all = FindRecordsInSchedule(fake.disk, schedule.value, 4, toFind, readAgain);
  EXPECT_EQ(all.records, (std::vector<uint32_t>{2, 0, 0, 1}));
  EXPECT_EQ(all.error, DosError::kNone);
  // Only the records the caller names are looked at.
  const RecordsFound first = FindRecordsInSchedule(fake.disk, schedule.value, 1, toFind, readAgain);
  EXPECT_EQ(first.records, (std::vector<uint32_t>{0, 0, 0, 1}));

  const auto readsSoFar =
      std::count_if(fake.disk.Calls().begin(), fake.disk.Calls().end(),
                    [](const DiskCall& call) { return call.op == DiskOp::kReadAt; });
  fake.disk.InjectOn(DiskOp::kReadAt, static_cast<int>(readsSoFar) + 1,
                     DiskFault::Error(DosError::kGeneralFailure));
  const RecordsFound failed =
      FindRecordsInSchedule(fake.disk, schedule.value, 4, toFind, readAgain);
  EXPECT_EQ(failed.records, (std::vector<uint32_t>{0, 0, 0, 0}));
  EXPECT_EQ(failed.error, DosError::kGeneralFailure);
  fake.disk.Close(schedule.value);
}

}  // namespace
}  // namespace do2zo4
