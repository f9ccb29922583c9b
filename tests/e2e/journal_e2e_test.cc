// The built program finding a journal left beside "ma.dat" on the real file system: a few of
// the states the fake's table covers, with the identities (device, inodes) the host gives.
// Each row seeds the day files, then "ma.dat", then the journal (so that the journal is the
// newest), runs the program as a script would and checks what it left.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include "formats/journal_format.h"
#include "support/program_run.h"

namespace do2zo4 {
namespace {

using support::Bytes;
using support::ExpectedRecord;
using support::ProgramResult;
using support::ScratchDirectory;

const char* const kNames[] = {"1.APT", "2.APT", "3.APT"};

Bytes DayBytes(size_t i) {
  Bytes bytes(i == 1 ? 4355 : 700 * (i + 1));
  for (size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<uint8_t>(i * 53 + k * 7);
  return bytes;
}
Bytes Record(size_t i) {
  return ExpectedRecord(static_cast<int16_t>(i + 1), DayBytes(i));
}
const Bytes kOldRecord = ExpectedRecord(100, Bytes(4355, 'x'));

Bytes Join(const std::vector<Bytes>& parts) {
  Bytes joined;
  for (const Bytes& part : parts) joined.insert(joined.end(), part.begin(), part.end());
  return joined;
}

struct stat StatOf(const ScratchDirectory& directory, const std::string& name) {
  struct stat status {};
  EXPECT_EQ(::stat((directory / name).c_str(), &status), 0) << name;
  return status;
}

enum class Kind : uint8_t { kEmpty, kValid, kDeleteNothing, kOtherSchedule, kForeign };

struct E2eRow {
  const char* name;
  Kind kind;
  std::optional<Bytes> schedule;  // "ma.dat" as the cut-off run left it
  std::vector<bool> present;      // which of the batch's day files are still there
  int status;
  Bytes scheduleAfter;
  std::vector<std::string> namesAfter;
};

void PrintTo(const E2eRow& row, std::ostream* out) {
  *out << row.name;
}

const Bytes kTornThird = [] {
  Bytes torn = Record(2);
  torn.resize(2000);
  return torn;
}();

const E2eRow kRows[] = {
    {"Empty",
     Kind::kEmpty,
     kOldRecord,
     {true, true, true},
     0,
     Join({kOldRecord, Record(0), Record(1), Record(2)}),
     {"ma.dat"}},
    // Cut off in the middle: the first went, the second has its record, the third's is torn.
    {"CutOffInTheMiddle",
     Kind::kValid,
     Join({kOldRecord, Record(0), Record(1), kTornThird}),
     {false, true, true},
     0,
     Join({kOldRecord, Record(0), Record(1), Record(2)}),
     {"ma.dat"}},
    {"MarkedDeleteNothing",
     Kind::kDeleteNothing,
     Join({kOldRecord, Record(0), Record(1), Record(2)}),
     {true, true, true},
     0,
     Join({kOldRecord, Record(0), Record(1), Record(2)}),
     {"ma.dat"}},
    // Another "ma.dat" put in its place: the batch's records are not in it.
    {"AnotherScheduleFile",
     Kind::kOtherSchedule,
     kOldRecord,
     {true, true, true},
     0,
     Join({kOldRecord, Record(0), Record(1), Record(2)}),
     {"ma.dat"}},
    // A journal naming no "ma.dat" deletes nothing and creates nothing; the run makes it anew.
    {"NoScheduleFile",
     Kind::kValid,
     std::nullopt,
     {true, true, true},
     0,
     Join({Record(0), Record(1), Record(2)}),
     {"ma.dat"}},
    {"Foreign",
     Kind::kForeign,
     kOldRecord,
     {true, true, true},
     255,
     kOldRecord,
     {"1.APT", "2.APT", "3.APT", "ma.dat", "ma.jnl"}},
};

class JournalE2e : public ::testing::TestWithParam<E2eRow> {};

TEST_P(JournalE2e, TheRunFinishesOrRefusesWhatTheJournalNames) {
  const E2eRow& row = GetParam();
  ScratchDirectory directory;
  for (size_t i = 0; i < 3; ++i) directory.Write(kNames[i], DayBytes(i));
  // The journal names the files as the cut-off run found them, "ma.dat" as it had it open.
  directory.Write("ma.dat", row.schedule.value_or(kOldRecord));
  Journal journal;
  const struct stat schedule = StatOf(directory, "ma.dat");
  journal.scheduleDevice = schedule.st_dev;
  journal.scheduleInode = schedule.st_ino;
  journal.firstRecord = 2;
  journal.deleteNothing = row.kind == Kind::kDeleteNothing;
  for (size_t i = 0; i < 3; ++i) {
    journal.files.push_back(
        {kNames[i], StatOf(directory, kNames[i]).st_ino, static_cast<int16_t>(i + 1)});
  }
  if (row.kind == Kind::kOtherSchedule) {
    // Another file put in its place.
    directory.Write("other.dat", *row.schedule);
    std::filesystem::rename(directory / "other.dat", directory / "ma.dat");
    ASSERT_NE(StatOf(directory, "ma.dat").st_ino, schedule.st_ino);
  }
  if (!row.schedule) std::filesystem::remove(directory / "ma.dat");
  for (size_t i = 0; i < 3; ++i) {
    if (!row.present[i]) std::filesystem::remove(directory / kNames[i]);
  }
  const Bytes foreign = support::BytesOf("appointments to keep\n");
  const Bytes bytes = row.kind == Kind::kEmpty     ? Bytes{}
                      : row.kind == Kind::kForeign ? foreign
                                                   : EncodeJournal(journal);
  directory.Write("ma.jnl", bytes);

  const ProgramResult result = support::RunProgram(DO2ZO4_BINARY, directory.path());
  EXPECT_EQ(result.exitStatus, row.status) << result.standardOutput;
  EXPECT_EQ(directory.Read("ma.dat"), row.scheduleAfter);
  EXPECT_EQ(directory.Names(), row.namesAfter);
  if (row.kind == Kind::kForeign) {
    EXPECT_EQ(directory.Read("ma.jnl"), foreign);
    EXPECT_EQ(result.standardOutput,
              "Conversion Started . . .\r\n\r\nPath/File access error in line 0 of module "
              "DO2ZO4   at address 0001:0510\r\n");
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(directory.Read(kNames[i]), DayBytes(i));
  }
}

std::string RowName(const ::testing::TestParamInfo<E2eRow>& row) {
  return row.param.name;
}
INSTANTIATE_TEST_SUITE_P(Rows, JournalE2e, ::testing::ValuesIn(kRows), RowName);

}  // namespace
}  // namespace do2zo4
