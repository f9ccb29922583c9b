// Another program acts while a run commits a batch: right before the batch's data sync, its
// trailer's sync, its first, middle and last delete, the deletes either side of the 65th (in a
// batch of seventy, where "ma.dat" is looked at again before the 65th) and that look itself. The
// run, and the one after it, keep the promise of act_promise.h.
#include <gtest/gtest.h>

#include <algorithm>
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

// A moment inside a clean run's commit of a batch, and the day files acted on there.
struct Moment {
  std::string label;
  size_t call = 0;  // the index of the call it comes right before, among the clean run's calls
  std::vector<std::string> targets;
  // The day files of the batch whose deletes come after the moment and before the next look at
  // whether "ma.dat" stands under its name, which comes before the 1st, 65th, 129th... delete.
  std::set<std::string> beforeTheNextLook;
};

std::vector<std::string> Distinct(std::vector<std::string> names) {
  std::vector<std::string> distinct;
  for (std::string& name : names) {
    if (std::find(distinct.begin(), distinct.end(), name) == distinct.end()) {
      distinct.push_back(std::move(name));
    }
  }
  return distinct;
}

// The moments of each batch's commit in a clean run: right before its data sync and its
// trailer's sync (acting on its first, middle and last day file), before its first, middle and
// last delete and the deletes either side of the 64th's look at "ma.dat", and before each look
// after the first (acting on the day file next to be deleted and on the batch's last).
std::vector<Moment> CommitMoments(const std::vector<DiskCall>& calls) {
  const std::vector<std::string> names = NamesOfCalls(calls);
  std::vector<Moment> moments;
  size_t batch = 0;
  bool recorded = false;  // a record written since the last data sync
  for (size_t k = 0; k < calls.size(); ++k) {
    if (calls[k].op == DiskOp::kWriteAt && names[k] == "ma.dat") recorded = true;
    if (calls[k].op != DiskOp::kCommit || names[k] != "ma.dat" || !recorded) continue;
    recorded = false;
    const std::string of = " of batch " + std::to_string(++batch);
    std::optional<size_t> trailerSync;
    std::vector<size_t> looks, deletes;
    std::vector<std::string> files;
    for (size_t j = k + 1; j < calls.size() && calls[j].op != DiskOp::kCommitDirectory; ++j) {
      if (calls[j].op == DiskOp::kCommit && names[j] == "ma.jnl" && !trailerSync) trailerSync = j;
      if (calls[j].op == DiskOp::kCheckStillNamed && names[j] == "ma.dat") looks.push_back(j);
      if (calls[j].op == DiskOp::kDeleteHostFile) {
        deletes.push_back(j);
        files.push_back(names[j]);
      }
    }
    const size_t n = files.size();
    const auto beforeTheNextLook = [&](size_t moment) {
      std::set<std::string> window;
      for (size_t d = 0; d < n; ++d) {
        if (deletes[d] < moment) continue;
        // At the delete itself, its look (if it has one) came before the act.
        if (d % 64 == 0 && moment < deletes[d]) break;
        window.insert(files[d]);
      }
      return window;
    };
    const auto at = [&](std::string label, size_t call, std::vector<std::string> targets) {
      moments.push_back(
          {std::move(label) + of, call, Distinct(std::move(targets)), beforeTheNextLook(call)});
    };
    const std::vector<std::string> spread = {files[0], files[(n - 1) / 2], files[n - 1]};
    at("before the data sync", k, spread);
    at("before the trailer's sync", *trailerSync, spread);
    for (const size_t d : std::set<size_t>{1, (n + 1) / 2, n, 64, 65, 66}) {
      if (d <= n)
        at("before delete " + std::to_string(d), deletes[d - 1], {files[d - 1], files[n - 1]});
    }
    for (size_t l = 1; l < looks.size(); ++l) {
      const auto next = std::upper_bound(deletes.begin(), deletes.end(), looks[l]);
      const size_t d = static_cast<size_t>(next - deletes.begin());
      at("before the look at ma.dat ahead of delete " + std::to_string(d + 1), looks[l],
         {files[d], files[n - 1]});
    }
  }
  return moments;
}

// Which occurrence of its operation the call at `index` is (1 = the first).
int OccurrenceOf(const std::vector<DiskCall>& calls, size_t index) {
  return static_cast<int>(
      std::count_if(calls.begin(), calls.begin() + static_cast<ptrdiff_t>(index) + 1,
                    [&](const DiskCall& call) { return call.op == calls[index].op; }));
}

// Seventy days in one batch behind a record already there: "ma.dat" is looked at before the
// first delete and again before the 65th.
BatchScenario SeventyDaysInOneBatch() {
  BatchScenario batched{{"SeventyDaysInOneBatch", {}, RecordOf(100, Pattern(4355, 99))}, 70, ""};
  for (int i = 1; i <= 70; ++i) {
    batched.scenario.days.push_back(
        {std::to_string(i) + ".APT", static_cast<int16_t>(i),
         Pattern(static_cast<size_t>(i * 61 % 4400), static_cast<uint8_t>(i))});
  }
  return batched;
}

// Every act `chosen` picks at every moment of every commit of a clean run over `batched`, each in
// a run of its own and the run after it. Prints the tally; empty when every promise holds.
std::string ActInEveryCommit(const BatchScenario& batched, bool (*chosen)(const Act&)) {
  const Scenario& scenario = batched.scenario;
  const RunSettings settings{.batchFiles = batched.batchFiles};
  FakeDisk clean = scenario.Disk();
  if (RunProgram(clean, settings).status != 0) return "a clean run failed";
  const std::vector<DiskCall> calls = clean.Calls();

  Findings findings;
  Tally tally;
  const std::vector<Moment> moments = CommitMoments(calls);
  for (const Moment& moment : moments) {
    std::vector<Act> acts = ScheduleActs();
    for (const std::string& target : moment.targets) {
      for (Act& act : DayFileActs(target)) acts.push_back(std::move(act));
    }
    for (const Act& act : acts) {
      if (!chosen(act)) continue;
      ++tally.acts;
      const std::string where = moment.label + ", " + act.label + ": ";
      FakeDisk disk = scenario.Disk();
      Known known = KnownOf(scenario);
      Acting acting{disk, known, {}};
      std::optional<Left> left;
      disk.BeforeCall(calls[moment.call].op, OccurrenceOf(calls, moment.call), [&] {
        act.apply(acting);
        left = LeftAfter(acting);
      });
      ++tally.runs;
      const RunOutcome first = RunProgram(disk, settings);
      if (!left) {
        findings.Add(where + "the moment never came");
        continue;
      }
      Allowance allowance;
      if (act.takesSchedule) allowance.window = moment.beforeTheNextLook;
      for (const std::string& name : allowance.window) tally.inWindow += !disk.Exists(name);
      for (const ScenarioDay& file : left->files) {
        if (!scenario.Find(file.name)) allowance.unlisted.insert(file.name);
      }
      std::string wrong = first.crashed ? "the run crashed; " : "";
      if (first.report.find("address 0001:0535") != std::string::npos) {
        wrong += "stopped as unable to judge, with no journal to judge; ";
      }
      wrong += Broken(scenario, *left, disk, allowance, first.status == 0);
      if (!wrong.empty()) findings.Add(where + wrong);

      // The run after it, as a new process, lists them all.
      allowance.unlisted.clear();
      ++tally.secondRuns;
      FakeDisk next = disk.AfterCrash(CrashSchedule::KeepAll());
      RunOutcome second;
      const std::string after =
          RunAndJudge(scenario, settings, next, *left, known, act, allowance, tally, second);
      if (!after.empty()) findings.Add(where + "in the run after: " + after);
    }
  }
  std::printf(
      "[ acts in a commit ] %s: %zu moments, %zu acts, %zu runs (%zu after the one acted in), "
      "%zu day files deleted after ma.dat was taken and before the next look, %zu recoveries "
      "refused a delete\n",
      scenario.name.c_str(), moments.size(), tally.acts, tally.runs, tally.secondRuns,
      tally.inWindow, tally.refused);
  return findings.empty() ? "" : findings.Summary();
}

class InterferenceInACommit : public ::testing::TestWithParam<BatchScenario> {};

TEST_P(InterferenceInACommit, AnotherProgramActsWhileABatchIsCommitted) {
  const std::string findings = ActInEveryCommit(GetParam(), [](const Act&) { return true; });
  EXPECT_TRUE(findings.empty()) << GetParam().scenario.name << ": " << findings;
}

INSTANTIATE_TEST_SUITE_P(Batches, InterferenceInACommit,
                         ::testing::Values(BatchScenarios()[0], SeventyDaysInOneBatch()),
                         BatchScenarioName);

}  // namespace
}  // namespace do2zo4::fault_suite
