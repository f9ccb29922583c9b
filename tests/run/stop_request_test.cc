// A request to stop (SIGTERM, SIGHUP) in the middle of a run: no file after the one in hand is
// taken, what is written is committed as a short batch, the journal goes, and the process ends
// by the request.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/run_end.h"
#include "day_bytes.h"
#include "fake/platform.h"
#include "run/conversion_run.h"

namespace do2zo4 {
namespace {

TEST(StopRequestTest, TheFilesWrittenAreCommittedAndTheRestStay) {
  for (int stopAt = 1; stopAt <= 6; ++stopAt) {
    SCOPED_TRACE("stop asked before file " + std::to_string(stopAt));
    FakePlatform fake;
    fake.process.SetConsole(false, false);
    std::vector<Bytes> days;
    for (int i = 1; i <= 5; ++i) {
      days.push_back(Pattern(4355, static_cast<uint8_t>(i)));
      fake.disk.AddFile(std::to_string(i) + ".APT", days.back());
    }
    // The run asks before each file; the request is there from the stopAt-th question on.
    fake.process.stopSignal = 15;
    fake.process.stopAtQuery = stopAt;
    RunEnd runEnd(fake.platform);
    int signal = 0;
    uint8_t status = 0;
    try {
      runEnd.StartUp();
      RunConversion(fake.platform, runEnd, RunSettings{.batchFiles = 3});
    } catch (const FakeExit& exit) {
      signal = exit.signal;
      status = exit.status;
    }
    const int converted = std::min(stopAt - 1, 5);
    EXPECT_EQ(signal, converted < 5 ? 15 : 0);
    EXPECT_EQ(status, converted < 5 ? 128 + 15 : 0);
    Bytes expected;
    for (int i = 1; i <= converted; ++i) {
      const Bytes record = RecordOf(static_cast<int16_t>(i), days[static_cast<size_t>(i - 1)]);
      expected.insert(expected.end(), record.begin(), record.end());
    }
    EXPECT_EQ(fake.disk.FileBytes("MA.DAT").value_or(Bytes{}), expected);
    for (int i = 1; i <= 5; ++i) {
      EXPECT_EQ(fake.disk.Exists(std::to_string(i) + ".APT"), i > converted) << i;
    }
    EXPECT_FALSE(fake.disk.Exists("MA.JNL"));
    // A "ma.dat" made for nothing may be left with its entry not yet durable: nothing is in it.
    if (converted > 0) {
      EXPECT_FALSE(fake.disk.HasUnsyncedDirectory());
    }
    EXPECT_TRUE(fake.disk.FilesWithUnsyncedData().empty());
    // Stopped, not failed: no report.
    EXPECT_EQ(fake.process.standardOutputBytes.find(" in line 0 of module"), std::string::npos);
  }
}

}  // namespace
}  // namespace do2zo4
