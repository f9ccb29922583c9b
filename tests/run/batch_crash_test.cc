// A crash at every call of runs that commit their day files in batches of two and three, with
// every way the fine crash model lets a disk keep what was not yet synced (each 4 KiB piece of a
// file, its size, each directory change on its own), then the program started again on what the
// disk kept. Right after the crash no day is lost and only the batch a journal names may hold
// torn records; once the next run has finished that batch, no day is lost, no record is torn and
// no day stands in "ma.dat" twice.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "batch_scenarios.h"
#include "call_log.h"
#include "disk_invariant.h"
#include "fault_scenarios.h"
#include "formats/journal_format.h"

namespace do2zo4::fault_suite {
namespace {

// Empty when a run over `listing` that ended as `model` says left its work done: the days it
// converted are in "ma.dat" and their files gone (unless kept by design), the days after where
// it stopped untouched, and the journal gone.
std::string NotDone(const Scenario& scenario, const FakeDisk& disk,
                    const std::vector<const ScenarioDay*>& listing, const ModelEnd& model) {
  std::string wrong;
  std::ostringstream ignored;
  const Bytes schedule = disk.FileBytes("MA.DAT").value_or(Bytes{});
  const size_t before = scenario.WholeRecordsBefore() * kDayRecordSize;
  const std::vector<size_t> counts = RecordCounts(scenario, schedule, before, ignored);
  for (size_t i = 0; i < listing.size(); ++i) {
    const ScenarioDay& d = *listing[i];
    const size_t at = static_cast<size_t>(&d - scenario.days.data());
    if (i < model.recordsWritten) {
      if (counts[at] == 0) wrong += d.name + " is not in ma.dat; ";
      if (disk.Exists(d.name)) wrong += d.name + " is left; ";
    } else if (!disk.Exists(d.name)) {
      wrong += d.name + " is gone, after where the run stopped; ";
    }
  }
  if (disk.Exists("MA.JNL")) wrong += "the journal is left; ";
  return wrong;
}

struct Tally {
  size_t crashPoints = 0;
  size_t schedules = 0;
  size_t exhaustivePoints = 0;  // crash points at which every combination was tried
  size_t recoveries = 0;        // restarts that found a journal naming a batch
  size_t recoveriesRefused = 0;
  size_t secondRuns = 0;
  size_t recoveryCrashPoints = 0;  // crashes inside a run's recovery
  size_t recoveryCrashSchedules = 0;
};

// Runs the program on the disk a crash left, checks how it ended and what it left; then, when it
// ended in a failure, once more. Empty when every promise holds.
// `runsBefore`: how many runs went over the disk before, crashed ones included.
std::string RestartAndCheck(const BatchScenario& batched, FakeDisk disk, Tally& tally,
                            size_t runsBefore = 1) {
  const Scenario& scenario = batched.scenario;
  const RunSettings settings{.batchFiles = batched.batchFiles};
  const std::vector<const ScenarioDay*> before = DayFilesOn(scenario, disk);
  tally.recoveries += UnfinishedBatchStart(disk).has_value();
  const RunOutcome outcome = RunProgram(disk, settings);
  if (outcome.crashed) return "the restart crashed";
  const RecoveryDeletes recovery = RecoveryDeletesOf(disk);
  std::vector<const ScenarioDay*> left;
  for (const ScenarioDay* d : before) {
    if (recovery.deleted.count(d->name) == 0) left.push_back(d);
  }
  // A day file the recovery may not delete (read-only, and its record committed) stops every
  // run there, before anything is converted, until it may be deleted: the journal stays.
  const ModelEnd model = recovery.refused ? ModelEnd{255, 75, 0} : ModelRun(left);
  std::string wrong;
  if (outcome.status != model.status || outcome.errorCode != model.errorCode) {
    wrong += "the restart ended with status " + std::to_string(outcome.status) + " error " +
             std::to_string(outcome.errorCode) + ", expected " + std::to_string(model.status) +
             " error " + std::to_string(model.errorCode) + " (" +
             outcome.report.substr(outcome.report.rfind("address")) + "); ";
  }
  const std::string broken =
      BrokenInvariant(scenario, disk, {.noDayTwice = true, .runs = runsBefore + 1});
  if (!broken.empty()) wrong += "after the restart: " + broken;
  if (!recovery.refused) {
    const std::string notDone = NotDone(scenario, disk, left, model);
    if (!notDone.empty()) wrong += "after the restart: " + notDone;
  } else {
    ++tally.recoveriesRefused;
    if (!disk.Exists("MA.JNL")) wrong += "a refused recovery removed the journal; ";
  }
  if (outcome.status == 0 || !wrong.empty()) return wrong;

  // A run that ended in a failure: the next one ends as a clean run over what is left does and
  // breaks nothing either.
  ++tally.secondRuns;
  const std::vector<const ScenarioDay*> again = DayFilesOn(scenario, disk);
  const RunOutcome next = RunProgram(disk, settings);
  const ModelEnd nextModel =
      RecoveryDeletesOf(disk).refused ? ModelEnd{255, 75, 0} : ModelRun(again);
  if (next.crashed || next.status != nextModel.status || next.errorCode != nextModel.errorCode) {
    wrong += "the run after the restart ended with status " + std::to_string(next.status) +
             " error " + std::to_string(next.errorCode) + "; ";
  }
  const std::string brokenNext =
      BrokenInvariant(scenario, disk, {.noDayTwice = true, .runs = runsBefore + 2});
  if (!brokenNext.empty()) wrong += "after the run after the restart: " + brokenNext;
  if (!RecoveryDeletesOf(disk).refused) {
    const std::string notDone = NotDone(scenario, disk, again, nextModel);
    if (!notDone.empty()) wrong += "after the run after the restart: " + notDone;
  }
  return wrong;
}

class BatchCrash : public ::testing::TestWithParam<BatchScenario> {};

// The calls that make a batch durable, one letter each: the journal created (C), appended to
// (J), cut (u), synced (K), checked to stand under its name (n) and removed (e); a record written
// (W); "ma.dat" synced (S), cut (t) and checked to stand under its name (n); a day file deleted
// (d); the directory synced (D).
std::string CommitOrder(const std::vector<DiskCall>& calls) {
  const std::vector<std::string> names = NamesOfCalls(calls);
  std::string order;
  for (size_t k = 0; k < calls.size(); ++k) {
    const bool journal = names[k] == "ma.jnl";
    switch (calls[k].op) {
      case DiskOp::kCreateNew:
        if (journal) order += 'C';
        break;
      case DiskOp::kWriteAt:
        order += journal ? 'J' : 'W';
        break;
      case DiskOp::kTruncate:
        order += journal ? 'u' : 't';
        break;
      case DiskOp::kCommit:
        order += journal ? 'K' : 'S';
        break;
      case DiskOp::kDelete:
        order += 'e';
        break;
      case DiskOp::kCheckStillNamed:
        order += 'n';
        break;
      case DiskOp::kDeleteHostFile:
        order += 'd';
        break;
      case DiskOp::kCommitDirectory:
        order += 'D';
        break;
      default:
        break;
    }
  }
  return order;
}

// Each batch: its header durable in the journal before its first record, one sync for its
// records, its trailer durable, then its day files deleted and the directory synced once; a
// read-only or hidden file ends the batch and the run, and at the end the journal goes.
TEST_P(BatchCrash, CleanRunCommitsEachBatchInOrder) {
  FakeDisk disk = GetParam().scenario.Disk();
  RunProgram(disk, {.batchFiles = GetParam().batchFiles});
  EXPECT_EQ(CommitOrder(disk.Calls()), GetParam().commitOrder);
}

TEST_P(BatchCrash, CrashAtEveryCallWithEverySurvivalThenRestart) {
  const BatchScenario& batched = GetParam();
  const Scenario& scenario = batched.scenario;
  const RunSettings settings{.batchFiles = batched.batchFiles};
  FakeDisk clean = scenario.Disk();
  const RunOutcome cleanOutcome = RunProgram(clean, settings);
  const ModelEnd cleanModel = ModelRun(DayFilesOn(scenario, scenario.Disk()));
  ASSERT_EQ(cleanOutcome.status, cleanModel.status);
  ASSERT_EQ(cleanOutcome.errorCode, cleanModel.errorCode);
  ASSERT_EQ(NotDone(scenario, clean, DayFilesOn(scenario, scenario.Disk()), cleanModel), "");
  const std::vector<DiskCall> calls = clean.Calls();

  Findings findings;
  Tally tally;
  // Index calls.size() is a crash just after the program ended.
  for (size_t k = 0; k <= calls.size(); ++k) {
    ++tally.crashPoints;
    FakeDisk disk = scenario.Disk();
    if (k < calls.size()) disk.CrashAt(k);
    const RunOutcome outcome = RunProgram(disk, settings);
    const std::string where =
        k < calls.size() ? "crash at " + Describe(calls[k], k) : std::string("crash after the end");
    if (outcome.crashed != (k < calls.size())) findings.Add(where + ": the crash point was missed");
    const std::vector<CrashSchedule> schedules = disk.DetailedCrashSchedules(kSchedulesPerCrash);
    tally.exhaustivePoints += schedules.size() < kSchedulesPerCrash;
    for (size_t s = 0; s < schedules.size(); ++s) {
      ++tally.schedules;
      const std::string what = where + ", schedule " + std::to_string(s) + ": ";
      FakeDisk restarted = disk.AfterCrash(schedules[s]);
      const std::string broken =
          BrokenInvariant(scenario, restarted,
                          {.noDayTwice = true, .unfinishedFrom = UnfinishedBatchStart(restarted)});
      if (!broken.empty()) findings.Add(what + broken);
      const std::string wrong = RestartAndCheck(batched, std::move(restarted), tally);
      if (!wrong.empty()) findings.Add(what + wrong);
    }
  }
  std::printf(
      "[ batch crashes ] %s: %zu crash points (%zu with every combination), %zu crash "
      "schedules, %zu restarts finishing a batch (%zu refused), %zu runs after a failed "
      "restart\n",
      scenario.name.c_str(), tally.crashPoints, tally.exhaustivePoints, tally.schedules,
      tally.recoveries, tally.recoveriesRefused, tally.secondRuns);
  EXPECT_TRUE(findings.empty()) << scenario.name << ": " << findings.Summary();
}

// The calls of a run up to the end of its recovery.
size_t RecoveryCalls(const std::vector<DiskCall>& calls) {
  return RecoveryEnd(calls);
}

// The run that finishes a batch may itself be cut off anywhere: the one after it still finishes
// the job, with nothing lost, torn or doubled.
TEST_P(BatchCrash, CrashWhileFinishingABatchThenRestartAgain) {
  const BatchScenario& batched = GetParam();
  const Scenario& scenario = batched.scenario;
  const RunSettings settings{.batchFiles = batched.batchFiles};
  FakeDisk clean = scenario.Disk();
  RunProgram(clean, settings);
  const size_t calls = clean.Calls().size();

  Findings findings;
  Tally tally;
  for (size_t k = 0; k < calls; ++k) {
    FakeDisk disk = scenario.Disk();
    disk.CrashAt(k);
    RunProgram(disk, settings);
    const std::vector<CrashSchedule> schedules = disk.DetailedCrashSchedules(kSchedulesPerCrash);
    for (size_t s = 0; s < schedules.size(); ++s) {
      if (!UnfinishedBatchStart(disk.AfterCrash(schedules[s]))) continue;
      ++tally.crashPoints;
      FakeDisk probe = disk.AfterCrash(schedules[s]);
      RunProgram(probe, settings);
      const std::vector<DiskCall> restartCalls = probe.Calls();
      for (size_t r = 0; r < RecoveryCalls(restartCalls); ++r) {
        ++tally.recoveryCrashPoints;
        FakeDisk recovering = disk.AfterCrash(schedules[s]);
        recovering.CrashAt(r);
        const RunOutcome outcome = RunProgram(recovering, settings);
        const std::string where = "crash at call " + std::to_string(k) + ", schedule " +
                                  std::to_string(s) + ", then in the recovery at " +
                                  Describe(restartCalls[r], r);
        if (!outcome.crashed) findings.Add(where + ": the crash point was missed");
        const std::vector<CrashSchedule> again =
            recovering.DetailedCrashSchedules(kSchedulesPerCrash);
        for (size_t a = 0; a < again.size(); ++a) {
          ++tally.recoveryCrashSchedules;
          const std::string what = where + ", schedule " + std::to_string(a) + ": ";
          FakeDisk restarted = recovering.AfterCrash(again[a]);
          const std::string broken = BrokenInvariant(
              scenario, restarted,
              {.noDayTwice = true, .runs = 2, .unfinishedFrom = UnfinishedBatchStart(restarted)});
          if (!broken.empty()) findings.Add(what + broken);
          const std::string wrong = RestartAndCheck(batched, std::move(restarted), tally, 2);
          if (!wrong.empty()) findings.Add(what + wrong);
        }
      }
    }
  }
  std::printf(
      "[ recovery crashes ] %s: %zu disks with a batch to finish, %zu crash points in their "
      "recovery, %zu crash schedules\n",
      scenario.name.c_str(), tally.crashPoints, tally.recoveryCrashPoints,
      tally.recoveryCrashSchedules);
  EXPECT_TRUE(findings.empty()) << scenario.name << ": " << findings.Summary();
}

INSTANTIATE_TEST_SUITE_P(Batches, BatchCrash, ::testing::ValuesIn(BatchScenarios()),
                         BatchScenarioName);

}  // namespace
}  // namespace do2zo4::fault_suite
