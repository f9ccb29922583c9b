// The check of a schedule file (--check) on the fake machine, where another program can act
// between its calls: a file whose size stays what it was while a read finds bytes past it is a
// pseudo-file, whose size says nothing of what it holds, and is refused; a file that grows or is
// cut while it is checked, as "ma.dat" is under a run, is a schedule file all the same.
#include "run/schedule_check.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "day_bytes.h"
#include "fake/disk.h"

namespace do2zo4 {
namespace {

TEST(ScheduleCheckTest, OnlyAFileWhoseSizeIsNotWhatItHoldsIsAPseudoFile) {
  const Bytes twoRecords = Concat({RecordOf(1, Pattern(4355, 1)), RecordOf(2, Pattern(4355, 2))});
  struct Row {
    std::string name;
    Bytes schedule;
    // What other programs do before the check's first read and its second look at the size.
    std::function<void(FakeDisk&)> beforeRead;
    std::function<void(FakeDisk&)> beforeSecondStamp;
    std::optional<uint64_t> records;  // of a file checked
    std::string error;                // for a file refused
  };
  const Row rows[] = {
      {"BytesPastItsSizeOfNone",
       {},
       [](FakeDisk& d) { d.AppendElsewhere("MA.DAT", Pattern(1400, 9)); },
       [](FakeDisk& d) { d.CutElsewhere("MA.DAT", 0); },
       std::nullopt,
       "MA.DAT: it is a pseudo-file (as under /proc or /sys) whose size of 0 bytes is not what "
       "it holds, not a schedule file"},
      {"GrowsAsARunWritesIt", twoRecords,
       [](FakeDisk& d) { d.AppendElsewhere("MA.DAT", RecordOf(3, Pattern(4355, 3))); },
       [](FakeDisk&) {}, 2, ""},
      {"IsCutWhileItIsChecked", twoRecords,
       [](FakeDisk& d) { d.CutElsewhere("MA.DAT", kDayRecordSize); }, [](FakeDisk&) {},
       std::nullopt, "MA.DAT: it became shorter while it was read"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeDisk disk;
    disk.AddFile("MA.DAT", row.schedule);
    disk.BeforeCall(DiskOp::kReadAt, 1, [&] { row.beforeRead(disk); });
    disk.BeforeCall(DiskOp::kStamp, 2, [&] { row.beforeSecondStamp(disk); });
    const CheckResult result = CheckSchedule(disk, std::nullopt);
    EXPECT_EQ(result.error, row.error);
    ASSERT_EQ(result.check.has_value(), row.records.has_value());
    if (!result.check) continue;
    EXPECT_EQ(result.check->records, *row.records);
    EXPECT_EQ(result.check->size, row.schedule.size());
    EXPECT_EQ(result.check->tail, 0u);
  }
}

}  // namespace
}  // namespace do2zo4
