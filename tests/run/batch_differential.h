// The same failures in a run that commits its day files in batches and in one that commits each
// on its own, for the suites that compare the two: where each call of a run stands (its site, so
// that a fault can be put at the same place of both), runs with faults at chosen sites, and what
// the two runs' ends and the runs after them must share.
#pragma once

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "call_log.h"
#include "disk_invariant.h"
#include "fault_scenarios.h"

namespace do2zo4::fault_suite {

inline constexpr size_t kBatchFiles = 3;

// Eight days behind a record already there: 3 + 3 + 2.
inline Scenario EightDays(std::string name) {
  Scenario scenario{std::move(name), {}, RecordOf(100, Pattern(4355, 50))};
  const size_t sizes[] = {4355, 0, 100, 5000, 67, 4096, 1, 2000};
  for (size_t i = 0; i < std::size(sizes); ++i) {
    scenario.days.push_back({std::to_string(i + 1) + ".APT", static_cast<int16_t>(i + 1),
                             Pattern(sizes[i], static_cast<uint8_t>(60 + i))});
  }
  return scenario;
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
  // A call of a commit after its data sync: the trailer's, and the looks at "ma.dat" before
  // the deletes.
  bool inCommit = false;
  auto operator<=>(const Site&) const = default;
};

inline std::string DescribeSite(const Site& site) {
  return fault_suite::Describe(DiskCall{site.op, site.target, 0, 0, 0, {}}, 0).substr(7) +
         (site.inCommit ? " (in the commit)" : "") +
         (site.inHand.empty() ? "" : " with " + site.inHand + " in hand");
}

inline std::vector<Site> SitesOf(const Scenario& scenario, const std::vector<DiskCall>& calls) {
  const std::vector<std::string> names = NamesOfCalls(calls);
  std::vector<Site> sites;
  std::string opened, written;
  bool recorded = false;  // a record of the batch is written
  bool synced = false;    // the batch's records are synced: its commit goes on
  for (size_t k = 0; k < calls.size(); ++k) {
    const DiskOp op = calls[k].op;
    const std::string& name = names[k];
    const bool dayFile = scenario.Find(name) != nullptr;
    if (dayFile && op == DiskOp::kOpen) opened = name;
    const bool record = op == DiskOp::kWriteAt && name == "ma.dat";
    const bool journal = name == "ma.jnl" && op != DiskOp::kClose && op != DiskOp::kDelete &&
                         op != DiskOp::kCheckStillNamed;
    const bool inCommit = synced && (journal || name == "ma.dat");
    const bool begins = journal && !synced;
    sites.push_back(Site{op, name, dayFile ? "" : record || begins ? opened : written, inCommit});
    if (record) written = opened;
    recorded = recorded || record;
    // A partial record cut off before the first batch is synced too, with no record written.
    if (op == DiskOp::kCommit && name == "ma.dat" && recorded) synced = true;
    if (synced && op == DiskOp::kCommitDirectory) synced = recorded = false;
  }
  return sites;
}

// For each sync of "ma.dat", the first day file of the batch it commits: the one in hand when
// that batch's journal was written (the file in hand at the sync may already be the next one,
// which a read-only or hidden file makes go alone).
inline std::map<Site, std::string> SyncedBatchFirsts(const Scenario& scenario,
                                                     const std::vector<DiskCall>& calls) {
  std::map<Site, std::string> firstOf;
  std::string first;
  for (const Site& site : SitesOf(scenario, calls)) {
    if (site.op == DiskOp::kWriteAt && site.target == "ma.jnl" && !site.inCommit) {
      first = site.inHand;
    }
    // A fault meets the first sync at a site: with a read-only file in hand there are two.
    if (site.op == DiskOp::kCommit && site.target == "ma.dat") firstOf.emplace(site, first);
  }
  return firstOf;
}

struct FaultedRun {
  FakeDisk disk;
  RunOutcome outcome;
};

// A run with `fault` at the first call at `site`, or at every one: each found in the run that
// faulted those before it, since a fault changes what follows.
inline FaultedRun RunFaulted(const Scenario& scenario, size_t batchFiles, const Site& site,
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

inline std::vector<std::string> LinesOf(const std::string& output) {
  std::vector<std::string> lines;
  for (size_t from = 0; from < output.size();) {
    const size_t end = output.find("\r\n", from);
    lines.push_back(output.substr(from, end == std::string::npos ? end : end - from));
    from = end == std::string::npos ? output.size() : end + 2;
  }
  return lines;
}

// The batched run's lines without the names it printed beyond the one-file run's last.
inline std::vector<std::string> WithoutLaterNames(const std::vector<std::string>& batched,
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
inline std::string EndOf(const FakeDisk& disk) {
  std::string end;
  for (const std::string& name : disk.FileNames()) {
    if (name == "MA.JNL") continue;
    const Bytes bytes = disk.FileBytes(name).value_or(Bytes{});
    end += name + " " + std::to_string(bytes.size()) + " bytes, ";
  }
  return end;
}

// Empty when the two runs' ends agree.
inline std::string Differences(const FaultedRun& batched, const FaultedRun& oneFile,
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
inline std::string NextRunsDiffer(const Scenario& scenario, const FaultedRun& batched,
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

}  // namespace do2zo4::fault_suite
