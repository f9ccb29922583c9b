// Another program acts on what a crash left, before the program is started again: at every crash
// point of the crash suite's batched scenarios, under every schedule the crash suite tries there,
// every act on "ma.dat" and on each day file of the batch the journal names, and a new file under
// each day file's name gone. The restart, and the run after it where it ended in a failure, keep
// the promise of act_promise.h. The whole product takes a few seconds.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "act_promise.h"
#include "batch_scenarios.h"
#include "call_log.h"
#include "fault_scenarios.h"
#include "formats/journal_format.h"
#include "other_programs.h"

namespace do2zo4::fault_suite {
namespace {

// The acts tried on a disk a crash left: on "ma.dat" where there is one; on each day file of the
// batch the journal names that is still there (with no journal naming one, on the first day file
// left); a new file under the name of each day file gone.
std::vector<Act> ActsAfterCrash(const Scenario& scenario, const FakeDisk& disk) {
  std::vector<Act> acts;
  if (disk.FileBytes("MA.DAT")) acts = ScheduleActs();
  std::vector<std::string> batch;
  if (const std::optional<Bytes> journal = disk.FileBytes("MA.JNL")) {
    const DecodedJournal decoded = DecodeJournal(*journal);
    if (decoded.kind == JournalKind::kValid) {
      for (const JournalFile& file : decoded.journal.files) batch.push_back(file.hostName);
    }
  }
  if (batch.empty()) {
    for (const ScenarioDay& d : scenario.days) {
      if (disk.Exists(d.name)) {
        batch.push_back(d.name);
        break;
      }
    }
  }
  for (const std::string& name : batch) {
    if (!disk.Exists(name)) continue;
    for (Act& act : DayFileActs(name)) acts.push_back(std::move(act));
  }
  for (const ScenarioDay& d : scenario.days) {
    if (!disk.Exists(d.name)) acts.push_back(NewFileUnder(d.name));
  }
  return acts;
}

class Interference : public ::testing::TestWithParam<BatchScenario> {};

TEST_P(Interference, AnotherProgramActsAfterEveryCrashThenTheProgramStartsAgain) {
  const BatchScenario& batched = GetParam();
  const Scenario& scenario = batched.scenario;
  const RunSettings settings{.batchFiles = batched.batchFiles};
  FakeDisk clean = scenario.Disk();
  RunProgram(clean, settings);
  const std::vector<DiskCall> calls = clean.Calls();

  Findings findings;
  Tally tally;
  std::set<std::string> kinds;
  // Index calls.size() is a crash just after the program ended.
  for (size_t k = 0; k <= calls.size(); ++k) {
    ++tally.crashPoints;
    FakeDisk disk = scenario.Disk();
    if (k < calls.size()) disk.CrashAt(k);
    RunProgram(disk, settings);
    const std::string where =
        k < calls.size() ? "crash at " + Describe(calls[k], k) : std::string("crash after the end");
    const std::vector<CrashSchedule> schedules = disk.DetailedCrashSchedules(kSchedulesPerCrash);
    for (size_t s = 0; s < schedules.size(); ++s) {
      ++tally.schedules;
      const FakeDisk crashed = disk.AfterCrash(schedules[s]);
      for (const Act& act : ActsAfterCrash(scenario, crashed)) {
        ++tally.acts;
        kinds.insert(act.kind.empty() ? act.label : act.kind);
        FakeDisk acted = crashed.AfterCrash(CrashSchedule::KeepAll());
        Known known = KnownOf(scenario);
        Acting acting{acted, known, {}};
        act.apply(acting);
        const Left left = LeftAfter(acting);
        const std::string wrong =
            RestartAfterAct(scenario, settings, acted, left, known, act, tally);
        if (!wrong.empty()) {
          findings.Add(where + ", schedule " + std::to_string(s) + ", " + act.label + ": " + wrong);
        }
      }
    }
  }
  std::printf(
      "[ acts after a crash ] %s: %zu crash points, %zu crash schedules, %zu acts (%zu kinds), "
      "%zu runs after them (%zu a second run), %zu stopped unable to judge, %zu recoveries "
      "refused a delete\n",
      scenario.name.c_str(), tally.crashPoints, tally.schedules, tally.acts, kinds.size(),
      tally.runs, tally.secondRuns, tally.cannotJudge, tally.refused);
  EXPECT_TRUE(findings.empty()) << scenario.name << ": " << findings.Summary();
}

INSTANTIATE_TEST_SUITE_P(Batches, Interference, ::testing::ValuesIn(BatchScenarios()),
                         BatchScenarioName);

}  // namespace
}  // namespace do2zo4::fault_suite
