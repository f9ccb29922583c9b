// The same failure in a run that commits its day files in batches of three and in one that
// commits each on its own, on the same seeded disk: at every call that concerns the first, a
// middle or the last file of a batch or a file of the short batch at the end, and at every step
// of a batch's commit, with every fault class the disk can raise there, once or at every such
// call. Both runs must end with the same report and both keep the journal or neither; where
// neither keeps it they leave "ma.dat" and the day files alike, and either way the same disk once
// the next run is done, with no day lost or doubled. Only where a batch's commit fails may the
// batched run have printed the names of more of its files, and its records stand in "ma.dat"
// until the next run has judged them.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "batch_differential.h"
#include "call_log.h"
#include "disk_invariant.h"
#include "fault_classes.h"
#include "fault_scenarios.h"
#include "formats/journal_format.h"

namespace do2zo4::fault_suite {
namespace {

struct Differential {
  Scenario scenario;
  // The first file of each file's batch in a clean batched run, by day number in directory
  // order: "11144477" is 1-3, 4-6, 7-8.
  std::string batches;
};

void PrintTo(const Differential& differential, std::ostream* out) {
  *out << differential.scenario.name;
}

std::vector<Differential> Differentials() {
  Differential readOnly{EightDays("ReadOnlyInTheMiddleOfABatch"), "11144"};
  readOnly.scenario.days[4].attributes = kAttrReadOnly;
  Differential hidden{EightDays("HiddenEndsTheShortBatch"), "11144477"};
  hidden.scenario.days[7].attributes = kAttrHidden;
  hidden.scenario.schedule = Concat({*hidden.scenario.schedule, Pattern(3000, 51)});
  return {{EightDays("EightDays"), "11144477"}, readOnly, hidden};
}

// The first day file of each batch, by each file of it, from a clean run's calls: a batch
// begins where its journal is written, after its first file is read.
std::map<std::string, std::string> BatchFirsts(const Scenario& scenario,
                                               const std::vector<DiskCall>& calls) {
  std::map<std::string, std::string> firstOf;
  std::string first;
  for (const Site& site : SitesOf(scenario, calls)) {
    if (site.op == DiskOp::kWriteAt && site.target == "ma.jnl" && !site.inCommit) {
      first = site.inHand;
      firstOf[first] = first;
    }
    if (site.op == DiskOp::kOpen && scenario.Find(site.target)) firstOf[site.target] = first;
  }
  return firstOf;
}

// The day files first identified while another was in hand: in planning a batch.
std::set<std::string> IdentifiedInPlanning(const Scenario& scenario,
                                           const std::vector<DiskCall>& calls) {
  const std::vector<std::string> names = NamesOfCalls(calls);
  std::set<std::string> seen, planned;
  std::string inHand;
  for (size_t k = 0; k < calls.size(); ++k) {
    if (scenario.Find(names[k]) == nullptr) continue;
    if (calls[k].op == DiskOp::kOpen) inHand = names[k];
    if (calls[k].op == DiskOp::kIdentify && seen.insert(names[k]).second && names[k] != inHand) {
      planned.insert(names[k]);
    }
  }
  return planned;
}

class BatchFailures : public ::testing::TestWithParam<Differential> {};

TEST_P(BatchFailures, EveryFaultEndsAsARunOfOneFileABatchEnds) {
  const Scenario& scenario = GetParam().scenario;
  // Without a fault the two end alike, a read-only or hidden day file included.
  FaultedRun clean{scenario.Disk(), {}};
  clean.outcome = RunProgram(clean.disk, {.batchFiles = kBatchFiles});
  FaultedRun cleanOneFile{scenario.Disk(), {}};
  cleanOneFile.outcome = RunProgram(cleanOneFile.disk, {.batchFiles = 1});
  ASSERT_EQ(Differences(clean, cleanOneFile, false), "");
  ASSERT_FALSE(clean.disk.Exists("MA.JNL"));
  const std::vector<DiskCall> cleanCalls = clean.disk.Calls();
  const std::map<std::string, std::string> firstOf = BatchFirsts(scenario, cleanCalls);
  std::string batches;
  for (const ScenarioDay& d : scenario.days) {
    if (firstOf.count(d.name)) batches += firstOf.at(d.name).substr(0, 1);
  }
  ASSERT_EQ(batches, GetParam().batches);
  const std::set<std::string> planned = IdentifiedInPlanning(scenario, cleanCalls);
  const std::map<Site, std::string> syncedFirst = SyncedBatchFirsts(scenario, cleanCalls);

  std::vector<Site> sites;
  for (const Site& site : SitesOf(scenario, cleanCalls)) {
    if (std::find(sites.begin(), sites.end(), site) == sites.end()) sites.push_back(site);
  }
  Findings findings;
  size_t runs = 0, namesDiffered = 0, journalsKept = 0;
  std::set<std::string> classesSeen;
  for (const Site& site : sites) {
    // Whether "ma.dat" still stands under its name is asked once a batch, so a failing answer
    // stands for a change during the whole batch, which a one-file run meets at another file.
    if (site.op == DiskOp::kCheckStillNamed) continue;
    const bool sync = site.op == DiskOp::kCommit && site.target == "ma.dat";
    const bool dayFile = scenario.Find(site.target) != nullptr;
    // Failures in a batch's commit (its syncs, its trailer, a delete refused then, which a
    // failed close brings about) may follow more printed names: the batch's later files, or the
    // read-only or hidden file opened before the batch ahead of it is committed.
    const bool atCommit =
        sync || site.inCommit || site.op == DiskOp::kCommitDirectory ||
        (dayFile && (site.op == DiskOp::kDeleteHostFile || site.op == DiskOp::kClose));
    Site oneFileSite = site;
    if (sync) oneFileSite.inHand = syncedFirst.at(site);
    for (const FaultClass& fault : FaultClassesOf(site.op)) {
      classesSeen.insert(fault.label);
      for (const bool everyCall : {false, true}) {
        ++runs;
        const std::string where = DescribeSite(site) + ", " + fault.label +
                                  (everyCall ? " at every such call" : "") + ": ";
        const FaultedRun batched = RunFaulted(scenario, kBatchFiles, site, fault.fault, everyCall);
        // Planning a batch identifies its files before their turn: a failure that comes once
        // only ends the batch sooner, and the file is identified again when its turn comes.
        if (site.op == DiskOp::kIdentify && !everyCall && planned.count(site.target)) {
          if (batched.outcome.errorCode != clean.outcome.errorCode ||
              EndOf(batched.disk) != EndOf(clean.disk) ||
              batched.disk.FileBytes("MA.DAT") != clean.disk.FileBytes("MA.DAT")) {
            findings.Add(where + "a failure in planning a batch did not just end it sooner");
          }
          continue;
        }
        const FaultedRun oneFile = RunFaulted(scenario, 1, oneFileSite, fault.fault, everyCall);
        const std::string wrong = Differences(batched, oneFile, atCommit);
        if (!wrong.empty()) findings.Add(where + wrong);
        namesDiffered += atCommit && batched.outcome.report != oneFile.outcome.report;
        // The journal goes with every failure before a commit begins, which commits what is
        // written; it stays where a commit failed, for the next run to judge, and where it
        // could not be closed or removed.
        const bool journalMayStay =
            atCommit ||
            (site.target == "ma.jnl" && (site.op == DiskOp::kClose || site.op == DiskOp::kDelete ||
                                         site.op == DiskOp::kCheckStillNamed));
        if (batched.disk.Exists("MA.JNL") && !journalMayStay) {
          findings.Add(where + "the batched run left the journal");
        }
        journalsKept += batched.disk.Exists("MA.JNL");
        const std::string next = NextRunsDiffer(scenario, batched, oneFile);
        if (!next.empty()) findings.Add(where + next);
      }
    }
  }
  std::printf(
      "[ batch vs one ] %s: %zu call sites, %zu fault classes, %zu faulted runs of each kind, "
      "%zu printed more names, %zu kept the journal\n",
      scenario.name.c_str(), sites.size(), classesSeen.size(), runs, namesDiffered, journalsKept);
  EXPECT_TRUE(findings.empty()) << scenario.name << ": " << findings.Summary();
}

std::string DifferentialName(const ::testing::TestParamInfo<Differential>& differential) {
  return differential.param.scenario.name;
}
INSTANTIATE_TEST_SUITE_P(Scenarios, BatchFailures, ::testing::ValuesIn(Differentials()),
                         DifferentialName);

// A commit that fails keeps the journal, in the phase it reached: before its trailer the next
// run cuts the batch's records off again and converts them anew; after it the next run deletes
// the day files whose records stand. Either way no day is lost or doubled.
struct FailedCommitCase {
  const char* what;
  DiskOp op;  // the commit step that fails
  int occurrence;
  bool committed;  // the journal left has its trailer
};

void PrintTo(const FailedCommitCase& c, std::ostream* out) {
  *out << c.what;
}

class FailedCommitTest : public ::testing::TestWithParam<FailedCommitCase> {};

TEST_P(FailedCommitTest, KeepsTheJournalForTheNextRunToFinish) {
  Scenario scenario = EightDays("ThreeDays");
  scenario.days.resize(3);  // one batch
  FakeDisk disk = scenario.Disk();
  disk.InjectOn(GetParam().op, GetParam().occurrence, DiskFault::Critical(CriticalError{12, true}));
  const RunOutcome outcome = RunProgram(disk, {.batchFiles = kBatchFiles});
  EXPECT_EQ(outcome.status, 255);
  const std::optional<Bytes> journal = disk.FileBytes("MA.JNL");
  ASSERT_TRUE(journal.has_value());
  const DecodedJournal decoded = DecodeJournal(*journal);
  ASSERT_EQ(decoded.kind, JournalKind::kValid);
  EXPECT_EQ(decoded.commit.has_value(), GetParam().committed);
  EXPECT_EQ(decoded.journal.files.size(), 3u);

  FakeDisk next = disk.AfterCrash(CrashSchedule::KeepAll());
  EXPECT_EQ(RunProgram(next, {.batchFiles = kBatchFiles}).status, 0);
  EXPECT_EQ(BrokenInvariant(scenario, next, InvariantRules{.noDayTwice = true, .runs = 2}), "");
  EXPECT_EQ(Unfinished(scenario, next), "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FailedCommitTest,
    // Calls of their kind in a run of one batch: the journal's sync comes first of the syncs.
    // A trailer whose sync failed is there to be read: the next run makes it durable first.
    ::testing::Values(FailedCommitCase{"DataSyncFails", DiskOp::kCommit, 2, false},
                      FailedCommitCase{"TrailerSyncFails", DiskOp::kCommit, 3, true},
                      FailedCommitCase{"MiddleDeleteFails", DiskOp::kDeleteHostFile, 2, true},
                      FailedCommitCase{"LastDeleteFails", DiskOp::kDeleteHostFile, 3, true},
                      FailedCommitCase{"DirectorySyncFails", DiskOp::kCommitDirectory, 2, true}),
    [](const ::testing::TestParamInfo<FailedCommitCase>& c) { return std::string(c.param.what); });

}  // namespace
}  // namespace do2zo4::fault_suite
