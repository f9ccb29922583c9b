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
#include "support/journal_bytes.h"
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

// kWriting: cut off before the batch was committed; kCommitted: after its trailer.
enum class Kind : uint8_t { kEmpty, kWriting, kCommitted, kOtherSchedule, kForeign };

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
    // Cut off in the deletes: the first went, the other two have their records.
    {"CommittedCutOffInTheDeletes",
     Kind::kCommitted,
     Join({kOldRecord, Record(0), Record(1), Record(2)}),
     {false, true, true},
     0,
     Join({kOldRecord, Record(0), Record(1), Record(2)}),
     {"ma.dat"}},
    // Cut off before the batch was committed, its third record torn: the batch's records go
    // and its day files are converted again.
    {"WritingLastRecordTorn",
     Kind::kWriting,
     Join({kOldRecord, Record(0), Record(1), kTornThird}),
     {true, true, true},
     0,
     Join({kOldRecord, Record(0), Record(1), Record(2)}),
     {"ma.dat"}},
    // Two records another program appended after the cut-off batch's: not the recovery's to
    // cut, nor to judge; it stops, touching nothing.
    {"WritingThenAnotherProgramAppended",
     Kind::kWriting,
     Join({kOldRecord, Record(0), Record(1), Record(2), kOldRecord, kOldRecord}),
     {true, true, true},
     255,
     Join({kOldRecord, Record(0), Record(1), Record(2), kOldRecord, kOldRecord}),
     {"1.APT", "2.APT", "3.APT", "ma.dat", "ma.jnl"}},
    // Another "ma.dat" put in its place, with nothing where the batch began.
    {"AnotherScheduleFile",
     Kind::kOtherSchedule,
     kOldRecord,
     {true, true, true},
     0,
     Join({kOldRecord, Record(0), Record(1), Record(2)}),
     {"ma.dat"}},
    // A journal naming no "ma.dat" deletes nothing and creates nothing; the run makes it anew.
    {"NoScheduleFile",
     Kind::kWriting,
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
  const struct stat schedule = StatOf(directory, "ma.dat");
  Journal journal = support::BatchJournal(schedule.st_dev, schedule.st_ino, 2, {});
  std::vector<uint64_t> sizes;
  for (size_t i = 0; i < 3; ++i) {
    journal.files.push_back(
        {kNames[i], StatOf(directory, kNames[i]).st_ino, static_cast<int16_t>(i + 1)});
    sizes.push_back(DayBytes(i).size());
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
  const Bytes bytes = row.kind == Kind::kEmpty       ? Bytes{}
                      : row.kind == Kind::kForeign   ? foreign
                      : row.kind == Kind::kCommitted ? support::JournalBytes(journal, sizes)
                                                     : support::JournalBytes(journal);
  directory.Write("ma.jnl", bytes);

  const ProgramResult result = support::RunProgram(DO2ZO4_BINARY, directory.path());
  EXPECT_EQ(result.exitStatus, row.status) << result.standardOutput;
  EXPECT_EQ(directory.Read("ma.dat"), row.scheduleAfter);
  EXPECT_EQ(directory.Names(), row.namesAfter);
  if (row.status != 0) {
    EXPECT_EQ(directory.Read("ma.jnl"), bytes) << "the journal was touched";
  }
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
