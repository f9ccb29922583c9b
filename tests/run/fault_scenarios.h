// Small directories for the fault suite, the fake machine they run on, and what a run over such
// a directory ends with when nothing goes wrong (a day file that stops the run by its nature,
// such as a name out of range or a read-only file, included).
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "console/run_end.h"
#include "day_bytes.h"
#include "fake/disk.h"
#include "fake/process.h"
#include "fake/video.h"
#include "formats/schedule_formats.h"
#include "platform/platform.h"
#include "run/conversion_run.h"

namespace do2zo4::fault_suite {

struct ScenarioDay {
  std::string name;            // as the directory holds it, upper case
  std::optional<int16_t> day;  // none: the name is out of range and ends the run with 6
  Bytes bytes;
  uint8_t attributes = 0;

  Bytes Record() const { return RecordOf(day.value_or(0), bytes); }
  // Read-only and hidden files would refuse their deletion: the run stops at them before their
  // record is written, so they are never converted.
  bool Kept() const { return (attributes & (kAttrReadOnly | kAttrHidden)) != 0; }
};

struct Scenario {
  std::string name;
  std::vector<ScenarioDay> days;  // in directory order
  std::optional<Bytes> schedule;  // "ma.dat" before the run

  const ScenarioDay* Find(std::string_view dosName) const {
    for (const ScenarioDay& d : days) {
      if (d.name == dosName) return &d;
    }
    return nullptr;
  }
  size_t WholeRecordsBefore() const { return schedule ? schedule->size() / kDayRecordSize : 0; }

  FakeDisk Disk() const {
    FakeDisk disk;
    if (schedule) disk.AddFile("MA.DAT", *schedule);
    for (const ScenarioDay& d : days) disk.AddFile(d.name, d.bytes, d.attributes);
    return disk;
  }
};

// Names the scenario in test output instead of dumping its bytes.
inline void PrintTo(const Scenario& scenario, std::ostream* out) {
  *out << scenario.name;
}

inline std::vector<Scenario> Scenarios() {
  const ScenarioDay overflow{"40000.APT", std::nullopt, Pattern(30, 9)};
  return {
      {"ThreeDaysNewSchedule",
       {{"1.APT", 1, Pattern(4355, 1)}, {"2.APT", 2, Pattern(100, 2)}, {"3.APT", 3, {}}},
       std::nullopt},
      {"ExistingWholeRecords",
       {{"5.APT", 5, Pattern(5000, 3)}, {"6.APT", 6, Pattern(67, 4)}},
       Concat({RecordOf(100, Pattern(4355, 7)), RecordOf(101, Pattern(10, 8))})},
      // A tail this long would be left in place by a rule that rounds; it must be overwritten.
      {"PartialTail",
       {{"7.APT", 7, Pattern(200, 5)}, {"8.APT", 8, Pattern(4355, 6)}},
       Concat({RecordOf(102, Pattern(4355, 9)), Pattern(3000, 10)})},
      {"ReadOnlyDayFile",
       {{"10.APT", 10, Pattern(300, 11)}, {"11.APT", 11, Pattern(400, 12), kAttrReadOnly}},
       std::nullopt},
      {"OverflowAfterGoodOnes",
       {{"1.APT", 1, Pattern(50, 13)}, {"2.APT", 2, Pattern(60, 14)}, overflow},
       std::nullopt},
      {"HiddenDayFile",
       {{"12.APT", 12, Pattern(500, 15)}, {"13.APT", 13, Pattern(600, 16), kAttrHidden}},
       std::nullopt},
  };
}

// How a run ended, as the fake machine saw it.
struct RunOutcome {
  bool crashed = false;
  uint8_t status = 0;
  uint16_t errorCode = 0;
  std::string report;  // what went to standard output
};

// The fake machine for one run, on a disk it does not own: a change a test arranged before one
// of the disk's calls (BeforeCall) acts on the very disk the run uses. Video memory starts as a
// copy of one freshly built video system: building it anew for each of the suite's many runs
// would cost more than the run.
struct Machine {
  explicit Machine(FakeDisk& runDisk) : video(FreshVideo()), disk(runDisk) {}
  static const FakeVideo& FreshVideo() {
    static const FakeVideo fresh;
    return fresh;
  }

  FakeProcess process;
  FakeVideo video;
  FakeDisk& disk;
  Platform platform{process, video, disk};
};

// Runs the whole program (start-up and the conversion) on `disk`, with a fresh process and
// video system and standard output redirected, so a failure writes its report and asks nothing.
// Unless told otherwise, each day file is committed on its own, as the model below has it.
inline RunOutcome RunProgram(FakeDisk& disk, RunSettings settings = {.batchFiles = 1}) {
  Machine machine(disk);
  machine.process.SetConsole(false, false);
  RunOutcome outcome;
  {
    RunEnd runEnd(machine.platform);
    try {
      runEnd.StartUp();
      RunConversion(machine.platform, runEnd, settings);
    } catch (const FakeExit& exit) {
      outcome.status = exit.status;
      outcome.errorCode = runEnd.State().errorCode;
    } catch (const FakeCrash&) {
      outcome.crashed = true;
    }
  }
  outcome.report = machine.process.standardOutputBytes;
  return outcome;
}

// What a run over a directory ends with when no call fails: `listing` the day files in directory
// order, `counted` how many the count found, `listed` how many names the listing delivered.
struct ModelEnd {
  uint8_t status = 0;
  uint16_t errorCode = 0;
  size_t recordsWritten = 0;
};

inline ModelEnd ModelRun(const std::vector<const ScenarioDay*>& listing, size_t counted,
                         size_t listed) {
  ModelEnd end;
  for (size_t i = 0; i < std::min(counted, listing.size()); ++i) {
    if (i >= listed) return {255, 5, end.recordsWritten};  // an entry still blank
    const ScenarioDay& d = *listing[i];
    if (!d.day) return {255, 6, end.recordsWritten};
    if (d.attributes & kAttrHidden) return {255, 53, end.recordsWritten};
    if (d.attributes & kAttrReadOnly) return {255, 75, end.recordsWritten};
    ++end.recordsWritten;
  }
  return end;
}

inline ModelEnd ModelRun(const std::vector<const ScenarioDay*>& listing) {
  return ModelRun(listing, listing.size(), listing.size());
}

// The scenario's day files still on `disk`, in directory order.
inline std::vector<const ScenarioDay*> DayFilesOn(const Scenario& scenario, const FakeDisk& disk) {
  std::vector<const ScenarioDay*> present;
  for (const std::string& name : disk.FileNames()) {
    if (const ScenarioDay* d = scenario.Find(name)) present.push_back(d);
  }
  return present;
}

}  // namespace do2zo4::fault_suite
