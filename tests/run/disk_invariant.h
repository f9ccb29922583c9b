// What the disk must look like after any failure or crash of a run over a scenario, and after a
// second run has finished the job: no day lost, none changed, none made up, none tripled.
#pragma once

#include <algorithm>
#include <optional>
#include <set>
#include <span>
#include <sstream>
#include <string>

#include "fault_scenarios.h"

namespace do2zo4::fault_suite {

struct InvariantRules {
  // A second run has gone over the disk, so the day in flight at the first one's end may be in
  // "ma.dat" twice.
  bool restarted = false;
  // The machine stopped inside a write, so "ma.dat" may end in part of a record.
  bool partialTailAllowed = false;
  // Runs that finish an interrupted batch first: no day stands in "ma.dat" twice, however often
  // the machine crashed or how many runs went over the disk.
  bool noDayTwice = false;
  size_t runs = 1;
  // A journal names a batch from this record (from 1) on: until the next run finishes it, those
  // records may be torn, zeros or left from before, and "ma.dat" may end in part of one.
  std::optional<size_t> unfinishedFrom = std::nullopt;
};

// How often each day file's record stands among the records this scenario's runs added.
// Records from `unfinishedFrom` on may be no day's.
inline std::vector<size_t> RecordCounts(const Scenario& scenario, const Bytes& schedule,
                                        size_t firstNewByte, std::ostringstream& broken,
                                        std::optional<size_t> unfinishedFrom = std::nullopt) {
  std::vector<Bytes> records;
  for (const ScenarioDay& d : scenario.days) records.push_back(d.day ? d.Record() : Bytes{});
  std::vector<size_t> counts(scenario.days.size(), 0);
  for (size_t at = firstNewByte; at + kDayRecordSize <= schedule.size(); at += kDayRecordSize) {
    const auto record = std::span(schedule).subspan(at, kDayRecordSize);
    size_t matches = 0;
    for (size_t i = 0; i < records.size(); ++i) {
      if (std::ranges::equal(records[i], record)) {
        ++counts[i];
        ++matches;
      }
    }
    const size_t number = at / kDayRecordSize + 1;
    if (matches != 1 && !(unfinishedFrom && number >= *unfinishedFrom)) {
      broken << "record " << number << " is no day's; ";
    }
  }
  return counts;
}

// Empty when `disk` keeps every promise to the scenario's data; otherwise what is broken.
inline std::string BrokenInvariant(const Scenario& scenario, const FakeDisk& disk,
                                   InvariantRules rules) {
  std::ostringstream broken;
  // The journal may stay after a crash; the run after it takes it away (see Unfinished).
  std::set<std::string> known = {"MA.DAT", "MA.JNL"};
  for (const ScenarioDay& d : scenario.days) known.insert(d.name);
  for (const std::string& name : disk.FileNames()) {
    if (known.count(name) == 0) broken << "stray entry " << name << "; ";
  }

  std::vector<size_t> counts(scenario.days.size(), 0);
  const std::optional<Bytes> schedule = disk.FileBytes("MA.DAT");
  if (!schedule) {
    if (scenario.schedule) broken << "ma.dat is gone; ";
  } else if (schedule != scenario.schedule) {
    // Whatever the runs did, the records that were there stay as they were.
    const Bytes initial = scenario.schedule.value_or(Bytes{});
    const size_t before = scenario.WholeRecordsBefore() * kDayRecordSize;
    if (schedule->size() < before ||
        !std::equal(initial.begin(), initial.begin() + static_cast<ptrdiff_t>(before),
                    schedule->begin())) {
      broken << "the records ma.dat held are changed; ";
    } else {
      const size_t tailRecord = schedule->size() / kDayRecordSize + 1;
      const bool tailUnfinished = rules.unfinishedFrom && tailRecord >= *rules.unfinishedFrom;
      // The partial record "ma.dat" ended in before the run, not yet cut off (or cut off by a
      // crash that kept its length but not its bytes).
      const bool tailFromBefore = schedule->size() == initial.size();
      if ((schedule->size() - before) % kDayRecordSize != 0 && !rules.partialTailAllowed &&
          !tailUnfinished && !tailFromBefore) {
        broken << "ma.dat ends in a partial record (" << schedule->size() << " bytes); ";
      }
      counts = RecordCounts(scenario, *schedule, before, broken, rules.unfinishedFrom);
    }
  }

  size_t doubled = 0;
  for (size_t i = 0; i < scenario.days.size(); ++i) {
    const ScenarioDay& d = scenario.days[i];
    const std::optional<Bytes> bytes = disk.FileBytes(d.name);
    if (bytes && *bytes != d.bytes) broken << d.name << " is changed; ";
    if (!bytes && counts[i] == 0) broken << d.name << " is lost; ";
    const size_t allowed = rules.noDayTwice ? 1 : rules.restarted ? 2 : 1;
    if (counts[i] > allowed) broken << d.name << " is in ma.dat " << counts[i] << " times; ";
    if (counts[i] == 2) ++doubled;
    if (d.Kept() && counts[i] != 0) broken << d.name << " refuses its delete, yet was converted; ";
  }
  if (doubled > 1) broken << doubled << " days are in ma.dat twice, not just the one in flight; ";
  return broken.str();
}

// Empty when the runs have finished the job: every day with a valid name whose file may be
// deleted is in "ma.dat" and its file gone, and after a run that ended normally the journal too
// (a failure may keep it for the next run, as when a day file it names refuses its delete).
inline std::string Unfinished(const Scenario& scenario, const FakeDisk& disk,
                              bool endedNormally = true) {
  std::ostringstream unfinished;
  const Bytes schedule = disk.FileBytes("MA.DAT").value_or(Bytes{});
  std::ostringstream ignored;
  const size_t before = scenario.WholeRecordsBefore() * kDayRecordSize;
  const std::vector<size_t> counts = schedule.size() >= before
                                         ? RecordCounts(scenario, schedule, before, ignored)
                                         : std::vector<size_t>(scenario.days.size(), 0);
  for (size_t i = 0; i < scenario.days.size(); ++i) {
    const ScenarioDay& d = scenario.days[i];
    if (!d.day || d.Kept()) continue;
    if (counts[i] == 0) unfinished << d.name << " is not in ma.dat; ";
    if (disk.Exists(d.name)) unfinished << d.name << " is left; ";
  }
  if (endedNormally && disk.Exists("MA.JNL")) unfinished << "the journal is left; ";
  return unfinished.str();
}

}  // namespace do2zo4::fault_suite
