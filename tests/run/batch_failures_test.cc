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

#include "call_log.h"
#include "disk_invariant.h"
#include "fault_classes.h"
#include "fault_scenarios.h"
#include "formats/journal_format.h"

namespace do2zo4::fault_suite {
namespace {

constexpr size_t kBatchFiles = 3;

// Eight days behind a record already there: 3 + 3 + 2.
Scenario EightDays(std::string name) {
  Scenario scenario{std::move(name), {}, RecordOf(100, Pattern(4355, 50))};
  const size_t sizes[] = {4355, 0, 100, 5000, 67, 4096, 1, 2000};
  for (size_t i = 0; i < std::size(sizes); ++i) {
    scenario.days.push_back({std::to_string(i + 1) + ".APT", static_cast<int16_t>(i + 1),
                             Pattern(sizes[i], static_cast<uint8_t>(60 + i))});
  }
  return scenario;
}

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

// Where a call stands: the operation, what it acts on (a day file by its name, "ma.dat", the
// journal, or nothing for the directory's own calls) and, for all but a day file's own calls,
// the day file it belongs to: for the steps that begin a batch and write a record, the one
// opened last; for those of a commit, the one whose record was written last (the next may be
// open already: a read-only file is opened before the batch ahead of it is committed). A day
// file's own calls are its wherever they come: the batched run identifies the files of a batch
// when it begins.
struct Site {
  DiskOp op = DiskOp::kOpen;
  std::string target;
  std::string inHand;
  bool trailer = false;  // a journal call of a commit: its trailer, written after the data sync
  auto operator<=>(const Site&) const = default;
};

std::string DescribeSite(const Site& site) {
  return fault_suite::Describe(DiskCall{site.op, site.target, 0, 0, 0, {}}, 0).substr(7) +
         (site.trailer ? " (the trailer)" : "") +
         (site.inHand.empty() ? "" : " with " + site.inHand + " in hand");
}

std::vector<Site> SitesOf(const Scenario& scenario, const std::vector<DiskCall>& calls) {
  const std::vector<std::string> names = NamesOfCalls(calls);
  std::vector<Site> sites;
  std::string opened, written;
  bool recorded = false;  // a record of the batch is written
  bool synced = false;    // the batch's records are synced: its journal calls are its trailer's
  for (size_t k = 0; k < calls.size(); ++k) {
    const DiskOp op = calls[k].op;
    const std::string& name = names[k];
    const bool dayFile = scenario.Find(name) != nullptr;
    if (dayFile && op == DiskOp::kOpen) opened = name;
    const bool record = op == DiskOp::kWriteAt && name == "ma.dat";
    const bool journal = name == "ma.jnl" && op != DiskOp::kClose && op != DiskOp::kDelete &&
                         op != DiskOp::kCheckStillNamed;
    const bool trailer = journal && synced;
    const bool begins = journal && !synced;
    sites.push_back(Site{op, name, dayFile ? "" : record || begins ? opened : written, trailer});
    if (record) written = opened;
    recorded = recorded || record;
    // A partial record cut off before the first batch is synced too, with no record written.
    if (op == DiskOp::kCommit && name == "ma.dat" && recorded) synced = true;
    if (trailer && op == DiskOp::kCommit) synced = recorded = false;
  }
  return sites;
}

// The first day file of each batch, by each file of it, from a clean run's calls: a batch
// begins where its journal is written, after its first file is read.
std::map<std::string, std::string> BatchFirsts(const Scenario& scenario,
                                               const std::vector<DiskCall>& calls) {
  std::map<std::string, std::string> firstOf;
  std::string first;
  for (const Site& site : SitesOf(scenario, calls)) {
    if (site.op == DiskOp::kWriteAt && site.target == "ma.jnl" && !site.trailer) {
      first = site.inHand;
      firstOf[first] = first;
    }
    if (site.op == DiskOp::kOpen && scenario.Find(site.target)) firstOf[site.target] = first;
  }
  return firstOf;
}

// For each sync of "ma.dat", the first day file of the batch it commits: the one in hand when
// that batch's journal was written (the file in hand at the sync may already be the next one,
// which a read-only or hidden file makes go alone).
std::map<Site, std::string> SyncedBatchFirsts(const Scenario& scenario,
                                              const std::vector<DiskCall>& calls) {
  std::map<Site, std::string> firstOf;
  std::string first;
  for (const Site& site : SitesOf(scenario, calls)) {
    if (site.op == DiskOp::kWriteAt && site.target == "ma.jnl" && !site.trailer) {
      first = site.inHand;
    }
    // A fault meets the first sync at a site: with a read-only file in hand there are two.
    if (site.op == DiskOp::kCommit && site.target == "ma.dat") firstOf.emplace(site, first);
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

struct FaultedRun {
  FakeDisk disk;
  RunOutcome outcome;
};

// A run with `fault` at the first call at `site`, or at every one: each found in the run that
// faulted those before it, since a fault changes what follows.
FaultedRun RunFaulted(const Scenario& scenario, size_t batchFiles, const Site& site,
                      const DiskFault& fault, bool everyCall) {
  std::vector<size_t> at;
  for (;;) {
    FakeDisk disk = scenario.Disk();
    for (const size_t k : at) disk.InjectAt(k, fault);
    const RunOutcome outcome = RunProgram(disk, {.batchFiles = batchFiles});
    const std::vector<Site> sites = SitesOf(scenario, disk.Calls());
    std::optional<size_t> next;
    for (size_t k = at.empty() ? 0 : at.back() + 1; k < sites.size() && !next; ++k) {
      if (sites[k] == site) next = k;
    }
    if (!next || (!everyCall && !at.empty())) return {std::move(disk), outcome};
    at.push_back(*next);
  }
}

std::vector<std::string> LinesOf(const std::string& output) {
  std::vector<std::string> lines;
  for (size_t from = 0; from < output.size();) {
    const size_t end = output.find("\r\n", from);
    lines.push_back(output.substr(from, end == std::string::npos ? end : end - from));
    from = end == std::string::npos ? output.size() : end + 2;
  }
  return lines;
}

// The batched run's lines without the names it printed beyond the one-file run's last.
std::vector<std::string> WithoutLaterNames(const std::vector<std::string>& batched,
                                           const std::vector<std::string>& oneFile) {
  const auto isName = [](const std::string& line) { return line.starts_with("Converting File: "); };
  size_t names = static_cast<size_t>(std::count_if(oneFile.begin(), oneFile.end(), isName));
  std::vector<std::string> kept;
  for (const std::string& line : batched) {
    if (isName(line) && names == 0) continue;
    if (isName(line)) --names;
    kept.push_back(line);
  }
  return kept;
}

// What a run left that the comparison looks at: "ma.dat", the entries, the journal aside.
std::string EndOf(const FakeDisk& disk) {
  std::string end;
  for (const std::string& name : disk.FileNames()) {
    if (name == "MA.JNL") continue;
    const Bytes bytes = disk.FileBytes(name).value_or(Bytes{});
    end += name + " " + std::to_string(bytes.size()) + " bytes, ";
  }
  return end;
}

// Empty when the two runs' ends agree.
std::string Differences(const FaultedRun& batched, const FaultedRun& oneFile,
                        bool laterNamesMayDiffer) {
  std::string wrong;
  const RunOutcome& b = batched.outcome;
  const RunOutcome& o = oneFile.outcome;
  if (b.crashed || o.crashed) return "a run crashed";
  if (b.status != o.status || b.errorCode != o.errorCode) {
    wrong += "batched ended with " + std::to_string(b.status) + " error " +
             std::to_string(b.errorCode) + ", one at a time with " + std::to_string(o.status) +
             " error " + std::to_string(o.errorCode) + "; ";
  }
  // A journal left names records that the next run judges: until then they may differ.
  const bool judgedLater = batched.disk.Exists("MA.JNL") && oneFile.disk.Exists("MA.JNL");
  if (judgedLater) {
  } else if (batched.disk.FileBytes("MA.DAT") != oneFile.disk.FileBytes("MA.DAT")) {
    wrong += "ma.dat differs (" + EndOf(batched.disk) + "against " + EndOf(oneFile.disk) + "); ";
  } else if (batched.disk.FileNames().size() - batched.disk.Exists("MA.JNL") !=
                 oneFile.disk.FileNames().size() - oneFile.disk.Exists("MA.JNL") ||
             EndOf(batched.disk) != EndOf(oneFile.disk)) {
    wrong +=
        "the entries differ (" + EndOf(batched.disk) + "against " + EndOf(oneFile.disk) + "); ";
  }
  if (batched.disk.Exists("MA.JNL") != oneFile.disk.Exists("MA.JNL")) {
    wrong += batched.disk.Exists("MA.JNL") ? "only the batched run left the journal; "
                                           : "only the one-file run left the journal; ";
  }
  const std::vector<std::string> bLines = LinesOf(b.report), oLines = LinesOf(o.report);
  if ((laterNamesMayDiffer ? WithoutLaterNames(bLines, oLines) : bLines) != oLines) {
    wrong += "printed \"" + b.report + "\", one at a time \"" + o.report + "\"; ";
  }
  return wrong;
}

// The run after a failure, as a new process: it finishes the job, and both ways end alike, no
// day lost and none doubled (a refused delete leaves the journal, which the next run finishes).
std::string NextRunsDiffer(const Scenario& scenario, const FaultedRun& batched,
                           const FaultedRun& oneFile) {
  FakeDisk b = batched.disk.AfterCrash(CrashSchedule::KeepAll());
  FakeDisk o = oneFile.disk.AfterCrash(CrashSchedule::KeepAll());
  const RunOutcome bNext = RunProgram(b, {.batchFiles = kBatchFiles});
  const RunOutcome oNext = RunProgram(o, {.batchFiles = 1});
  std::string wrong;
  if (bNext.status != oNext.status || bNext.errorCode != oNext.errorCode) {
    wrong += "the next runs ended differently (" + std::to_string(bNext.errorCode) + " batched, " +
             std::to_string(oNext.errorCode) + " one at a time); ";
  }
  if (b.FileBytes("MA.DAT") != o.FileBytes("MA.DAT") || b.FileNames() != o.FileNames()) {
    wrong += "after the next run the disks differ; ";
  }
  const std::string broken =
      BrokenInvariant(scenario, b, InvariantRules{.noDayTwice = true, .runs = 2});
  if (!broken.empty()) wrong += "after the next batched run: " + broken;
  const std::string unfinished = bNext.status == 0 ? Unfinished(scenario, b) : "";
  if (!unfinished.empty()) wrong += "after the next batched run: " + unfinished;
  return wrong;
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
        sync || site.trailer || site.op == DiskOp::kCommitDirectory ||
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
