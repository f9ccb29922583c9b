// The built program killed at random moments while it converts a few hundred day files, then run
// again until it completes. Whenever it dies, every day must still be somewhere: in its file
// (unchanged) or as a whole, correct record of "ma.dat". A kill may leave days of the batch in
// hand in both places, with the journal that names them, and part of the record it was writing;
// the next run finishes that batch first, so that in the end no day is in "ma.dat" twice.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/program_run.h"

namespace do2zo4 {
namespace {

using support::Bytes;
using support::kRecordSize;
using support::ProgramResult;
using support::RunningProgram;
using support::ScratchDirectory;
using Clock = std::chrono::steady_clock;

constexpr int kDayFiles = 300;
constexpr uint32_t kSeed = 20240607;
// The rounds stop when this is spent (each round runs to completion), so the test stays short
// on a slow disk and still makes many rounds on a fast one.
constexpr std::chrono::seconds kBudget{35};

constexpr int kMaxRounds = 60;
constexpr int kMinRounds = 3;
// A longer trial than the suite's on request: DO2ZO4_CRASH_FILES day files (up to 16,382),
// DO2ZO4_CRASH_SECONDS and DO2ZO4_CRASH_ROUNDS in place of the figures above.

void Seed(const ScratchDirectory& directory, const std::map<int16_t, support::DayFile>& days) {
  for (const auto& [day, file] : days) directory.Write(file.name, file.bytes);
}

// Checks what a run left behind and returns how many records of "ma.dat" are repeats. A kill
// can land inside the one record write in flight (the kernel stops a write between pages), so
// after a kill the file may end in part of a record, which the next run writes over; a run that
// ended by itself leaves whole records only.
int CheckNothingLost(const ScratchDirectory& directory,
                     const std::map<int16_t, support::DayFile>& days, bool killed = false) {
  std::map<int16_t, int> records;
  const Bytes schedule = directory.Read("ma.dat").value_or(Bytes{});
  if (!killed) {
    EXPECT_EQ(schedule.size() % kRecordSize, 0u) << "a torn record at the end of ma.dat";
  }
  for (size_t offset = 0; offset + kRecordSize <= schedule.size(); offset += kRecordSize) {
    const auto day = static_cast<int16_t>(schedule[offset] | (schedule[offset + 1] << 8));
    const auto found = days.find(day);
    if (found == days.end()) {
      ADD_FAILURE() << "record " << offset / kRecordSize + 1 << " holds unknown day " << day;
      continue;
    }
    EXPECT_TRUE(std::equal(found->second.record.begin(), found->second.record.end(),
                           schedule.begin() + static_cast<ptrdiff_t>(offset)))
        << "record " << offset / kRecordSize + 1 << " differs from the file of day " << day;
    ++records[day];
  }

  int repeats = 0;
  size_t filesLeft = 0;
  for (const auto& [day, file] : days) {
    const std::optional<Bytes> left = directory.Read(file.name);
    if (left) {
      ++filesLeft;
      EXPECT_EQ(*left, file.bytes) << file.name << " was changed";
    } else {
      EXPECT_GE(records[day], 1) << "day " << day << " is lost";
    }
    repeats += std::max(0, records[day] - 1);
  }
  // Nothing but the day files and the schedule file, and after a kill the journal.
  const std::vector<std::string> names = directory.Names();
  EXPECT_EQ(names.size(), filesLeft + (directory.Exists("ma.dat") ? 1 : 0) +
                              (killed && directory.Exists("ma.jnl") ? 1 : 0));
  return repeats;
}

// How long one whole run takes here, so that the kills can be spread over it.
Clock::duration CleanRunTime(const std::map<int16_t, support::DayFile>& days) {
  ScratchDirectory directory;
  Seed(directory, days);
  const Clock::time_point start = Clock::now();
  const ProgramResult result = support::RunProgram(DO2ZO4_BINARY, directory.path());
  const Clock::duration took = Clock::now() - start;
  EXPECT_EQ(result.exitStatus, 0) << result.standardOutput;
  EXPECT_EQ(CheckNothingLost(directory, days), 0);
  EXPECT_EQ(directory.Names(), std::vector<std::string>{"ma.dat"});
  return took;
}

TEST(RunCrashTest, KilledAtAnyMomentTheRunLosesNoDayAndRepeatsNone) {
  std::mt19937 random(kSeed);
  const int files = support::SettingFromEnvironment("DO2ZO4_CRASH_FILES", kDayFiles);
  const std::chrono::seconds budget{
      support::SettingFromEnvironment("DO2ZO4_CRASH_SECONDS", kBudget.count())};
  // Days 1, 8, 15, ... while they fit in a day number, else 1, 2, 3, ...
  const int dayStep = files * 7 < 32767 ? 7 : 1;
  const std::map<int16_t, support::DayFile> days =
      support::RandomDayFiles(random, files, dayStep, 1, 151, 5000);
  const Clock::duration clean = CleanRunTime(days);
  ASSERT_FALSE(HasFailure());
  const auto spread =
      std::max<int64_t>(1000, std::chrono::duration_cast<std::chrono::microseconds>(clean).count());
  std::uniform_int_distribution<int64_t> delay(0, spread);

  int kills = 0;
  int killsMidRun = 0;  // kills after some days were converted and before all were
  int repeatsSeen = 0;
  int rounds = 0;
  const int maxRounds = support::SettingFromEnvironment("DO2ZO4_CRASH_ROUNDS", kMaxRounds);
  const Clock::time_point deadline = Clock::now() + budget;
  while (rounds < maxRounds && (rounds < kMinRounds || Clock::now() < deadline)) {
    ++rounds;
    SCOPED_TRACE("round " + std::to_string(rounds) + ", seed " + std::to_string(kSeed));
    ScratchDirectory directory;
    Seed(directory, days);
    int roundKills = 0;
    int repeats = 0;
    for (;;) {
      RunningProgram program(DO2ZO4_BINARY, directory.path());
      ASSERT_TRUE(program.started()) << program.error();
      std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
      program.Kill(SIGKILL);
      const ProgramResult result = program.Wait();
      ASSERT_FALSE(result.timedOut);
      if (result.signal == SIGKILL) {
        ++roundKills;
        const size_t left = directory.Names().size() - (directory.Exists("ma.dat") ? 1 : 0);
        if (left > 0 && left < days.size()) ++killsMidRun;
      } else {
        ASSERT_EQ(result.exitStatus, 0) << result.standardOutput;
      }
      const int now = CheckNothingLost(directory, days, result.signal == SIGKILL);
      ASSERT_FALSE(HasFailure()) << "after kill " << roundKills << " of this round";
      EXPECT_EQ(now, 0) << "a day is in ma.dat twice";
      repeats = now;
      if (result.signal != SIGKILL) break;
    }
    // Complete: no day file left, no journal, every day in "ma.dat" exactly once.
    EXPECT_EQ(directory.Names(), std::vector<std::string>{"ma.dat"});
    const Bytes schedule = directory.Read("ma.dat").value_or(Bytes{});
    std::map<int16_t, int> count;
    for (size_t offset = 0; offset + kRecordSize <= schedule.size(); offset += kRecordSize) {
      ++count[static_cast<int16_t>(schedule[offset] | (schedule[offset + 1] << 8))];
    }
    for (const auto& [day, file] : days) {
      EXPECT_EQ(count[day], 1) << "day " << day << " after " << roundKills << " kills";
    }
    kills += roundKills;
    repeatsSeen += repeats;
  }
  EXPECT_EQ(repeatsSeen, 0);
  // The delays must actually have caught runs at work, or nothing above was tested.
  EXPECT_GT(killsMidRun, 0) << "no kill landed during a conversion (" << kills << " kills)";
  std::printf("%d rounds, %d kills (%d during a conversion), %d days converted twice\n", rounds,
              kills, killsMidRun, repeatsSeen);
}

}  // namespace
}  // namespace do2zo4
