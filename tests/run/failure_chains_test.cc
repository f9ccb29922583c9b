// Two failures in one batch's commit: at every pair of its calls (the data sync of "ma.dat", the
// trailer's write and sync, the look at whether "ma.dat" still stands under its name, each
// delete, the directory sync, and the journal's removal at the end of the run), each with a plain
// error and with a critical one (a delete with two plain ones). The first failure mostly ends the
// run and the second never comes; after a delete that fails the others are still tried, and a
// delete refused as a changed file's is looked at again and goes on, so there the second comes too.
// The same pair in a run that commits each day file on its own, the second put at the next call of
// its kind after the first, ends alike: the same status and error, no day lost either way, and the
// run after each (without faults) ends with 0, no day doubled and the two disks the same.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "batch_differential.h"
#include "call_log.h"
#include "disk_invariant.h"
#include "fault_classes.h"
#include "fault_scenarios.h"

namespace do2zo4::fault_suite {
namespace {

struct ChainCase {
  const char* name;
  Scenario scenario;
  size_t batch;  // whose commit, from 1
};

void PrintTo(const ChainCase& c, std::ostream* out) {
  *out << c.name;
}

std::vector<ChainCase> ChainCases() {
  Scenario three = EightDays("ThreeDays");
  three.days.resize(3);
  return {{"OneBatchOfThree", three, 1},
          {"MiddleBatchOfEightDays", EightDays("EightDays"), 2},
          {"LastBatchOfEightDays", EightDays("EightDays"), 3}};
}

// The calls of batch `batch`'s commit in a clean batched run, by their sites, in order; then the
// journal's removal at the end of the run.
std::vector<Site> CommitSites(const Scenario& scenario, const std::vector<DiskCall>& calls,
                              size_t batch) {
  const std::vector<Site> sites = SitesOf(scenario, calls);
  std::vector<Site> commit;
  size_t syncs = 0;
  bool recorded = false;  // a record written since the last data sync
  size_t k = 0;
  for (; k < sites.size() && syncs < batch; ++k) {
    if (sites[k].op == DiskOp::kWriteAt && sites[k].target == "ma.dat") recorded = true;
    if (sites[k].op == DiskOp::kCommit && sites[k].target == "ma.dat" && recorded) {
      recorded = false;
      ++syncs;
    }
  }
  if (syncs < batch) return {};
  commit.push_back(sites[k - 1]);
  bool trailerWritten = false, trailerSynced = false, looked = false;
  for (; k < sites.size(); ++k) {
    const Site& site = sites[k];
    const bool journal = site.target == "ma.jnl";
    if (site.op == DiskOp::kWriteAt && journal && site.inCommit && !trailerWritten) {
      trailerWritten = true;
      commit.push_back(site);
    } else if (site.op == DiskOp::kCommit && journal && site.inCommit && !trailerSynced) {
      trailerSynced = true;
      commit.push_back(site);
    } else if (site.op == DiskOp::kCheckStillNamed && site.target == "ma.dat" && !looked) {
      looked = true;
      commit.push_back(site);
    } else if (site.op == DiskOp::kDeleteHostFile) {
      commit.push_back(site);
    } else if (site.op == DiskOp::kCommitDirectory) {
      commit.push_back(site);
      break;
    }
  }
  for (size_t j = sites.size(); j-- > k;) {
    if (sites[j].op == DiskOp::kDelete && sites[j].target == "ma.jnl") {
      commit.push_back(sites[j]);
      break;
    }
  }
  return commit;
}

// The faults tried at a call of the commit: a plain error and a critical one. A delete gets two
// plain ones: refused as a changed file's it is looked at again and the run goes on; a sharing
// violation fails it, and the run stops once the others are tried, with the first failure.
std::vector<FaultClass> FaultsAt(DiskOp op) {
  std::vector<DosError> plain = {op == DiskOp::kCheckStillNamed ? DosError::kFileNotFound
                                                                : DosError::kAccessDenied};
  if (op == DiskOp::kDeleteHostFile) plain.push_back(DosError::kSharingViolation);
  std::vector<FaultClass> classes;
  for (const DosError error : plain) {
    const PlainFault& fault = PlainFaultFor(op, error);
    classes.push_back({fault.label, DiskFault::Error(fault.error)});
  }
  classes.push_back({"critical 12", DiskFault::Critical(CriticalError{12, true})});
  return classes;
}

// Where a fault goes: the first call at `site` from the place of the fault before it on, or with
// `anyHand`, the first call of its kind whichever day file is in hand.
struct Placement {
  Site site;
  bool anyHand = false;
  bool Matches(const Site& at) const {
    if (!anyHand) return at == site;
    return at.op == site.op && at.target == site.target && at.inCommit == site.inCommit;
  }
};

struct ChainedRun {
  FaultedRun run;
  size_t faulted = 0;  // how many of the two came
};

// A run with the two faults at their places: each found in the run that faulted those before it,
// since a fault changes what follows.
ChainedRun RunChain(const Scenario& scenario, size_t batchFiles,
                    const std::array<Placement, 2>& places,
                    const std::array<DiskFault, 2>& faults) {
  std::vector<size_t> at;
  for (;;) {
    FakeDisk disk = scenario.Disk();
    for (size_t i = 0; i < at.size(); ++i) disk.InjectAt(at[i], faults[i]);
    const RunOutcome outcome = RunProgram(disk, {.batchFiles = batchFiles});
    std::optional<size_t> next;
    if (at.size() < places.size()) {
      const std::vector<Site> sites = SitesOf(scenario, disk.Calls());
      for (size_t k = at.empty() ? 0 : at.back() + 1; k < sites.size() && !next; ++k) {
        if (places[at.size()].Matches(sites[k])) next = k;
      }
    }
    if (!next) return {{std::move(disk), outcome}, at.size()};
    at.push_back(*next);
  }
}

class FailureChains : public ::testing::TestWithParam<ChainCase> {};

TEST_P(FailureChains, EveryPairOfFailuresInACommitEndsAsInRunsOfOneFile) {
  const Scenario& scenario = GetParam().scenario;
  FakeDisk clean = scenario.Disk();
  ASSERT_EQ(RunProgram(clean, {.batchFiles = kBatchFiles}).status, 0);
  const std::vector<DiskCall> cleanCalls = clean.Calls();
  const std::vector<Site> commit = CommitSites(scenario, cleanCalls, GetParam().batch);
  // Data sync, trailer written and synced, look, a delete per file, directory sync, removal.
  ASSERT_GE(commit.size(), 8u);
  const std::map<Site, std::string> syncedFirst = SyncedBatchFirsts(scenario, cleanCalls);
  const std::string first = syncedFirst.at(commit[0]);

  Findings findings;
  size_t pairs = 0, chained = 0, chainedOneFile = 0, journalsKept = 0;
  for (size_t a = 0; a < commit.size(); ++a) {
    // Where a run of one file at a time stands as the batched one stands at the first failure:
    // its data sync and its look at "ma.dat" are the batch's first file's.
    Site oneFileFirst = commit[a];
    if (oneFileFirst.op == DiskOp::kCommit && oneFileFirst.target == "ma.dat") {
      oneFileFirst.inHand = first;
    }
    if (oneFileFirst.op == DiskOp::kCheckStillNamed) oneFileFirst.inHand = first;
    for (size_t b = a + 1; b < commit.size(); ++b) {
      for (const FaultClass& one : FaultsAt(commit[a].op)) {
        for (const FaultClass& two : FaultsAt(commit[b].op)) {
          ++pairs;
          const std::string where = DescribeSite(commit[a]) + ", " + one.label + ", then " +
                                    DescribeSite(commit[b]) + ", " + two.label + ": ";
          const ChainedRun batched =
              RunChain(scenario, kBatchFiles, {{{commit[a]}, {commit[b]}}}, {one.fault, two.fault});
          const ChainedRun oneFile =
              RunChain(scenario, 1, {{{oneFileFirst}, {commit[b], true}}}, {one.fault, two.fault});
          if (batched.faulted == 0 || oneFile.faulted == 0) {
            findings.Add(where + "the first failure found no call to fail");
            continue;
          }
          chained += batched.faulted == 2;
          chainedOneFile += oneFile.faulted == 2;
          journalsKept += batched.run.disk.Exists("MA.JNL");
          std::string wrong = Differences(batched.run, oneFile.run, true);
          for (const FaultedRun* run : {&batched.run, &oneFile.run}) {
            const std::string broken =
                BrokenInvariant(scenario, run->disk, InvariantRules{.noDayTwice = true});
            if (!broken.empty()) {
              wrong += (run == &batched.run ? "batched: " : "one at a time: ") + broken;
            }
          }
          wrong += NextRunsDiffer(scenario, batched.run, oneFile.run);
          FakeDisk next = batched.run.disk.AfterCrash(CrashSchedule::KeepAll());
          if (RunProgram(next, {.batchFiles = kBatchFiles}).status != 0) {
            wrong += "the batched run after did not end with 0; ";
          }
          if (!wrong.empty()) findings.Add(where + wrong);
        }
      }
    }
  }
  std::printf(
      "[ failure chains ] %s: %zu calls of the commit, %zu pairs of failures, %zu where both "
      "came in the batched run (%zu in the one-file run), %zu kept the journal\n",
      GetParam().name, commit.size(), pairs, chained, chainedOneFile, journalsKept);
  EXPECT_TRUE(findings.empty()) << GetParam().name << ": " << findings.Summary();
}

INSTANTIATE_TEST_SUITE_P(Commits, FailureChains, ::testing::ValuesIn(ChainCases()),
                         [](const ::testing::TestParamInfo<ChainCase>& c) {
                           return std::string(c.param.name);
                         });

}  // namespace
}  // namespace do2zo4::fault_suite
