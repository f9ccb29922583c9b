// Other programs at work in the directory, for the suites that let them act on what runs leave:
// the acts on "ma.dat" and on day files, with what the test must know of each (which it may leave
// unjudgeable, whether it takes "ma.dat" from its name, what it wrote into it), and what the test
// knows of the files beyond what the fake shows.
#pragma once

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "batch_scenarios.h"
#include "fault_scenarios.h"

namespace do2zo4::fault_suite {

// Another program's bytes: a record of a day no scenario has, a file of two such records, and a
// day file's new contents (different from every scenario day's from the first byte on).
inline const Bytes kOtherRecord = RecordOf(600, Pattern(4355, 201));
inline const Bytes kOtherSchedule =
    Concat({RecordOf(500, Pattern(4355, 202)), RecordOf(501, Pattern(120, 203))});
inline const Bytes kOtherDay = Pattern(500, 204);
// A second name for a day file, as a day file of its own.
inline constexpr const char* kLinkName = "90.APT";
inline constexpr int16_t kLinkDay = 90;

// What the test knows of each file beyond what the fake shows: its attributes, which the fake
// does not show, and the day its name gives (none: out of range). The acts keep it up to date.
struct Known {
  std::map<std::string, uint8_t> attributes;
  std::map<std::string, std::optional<int16_t>> days;
};

inline Known KnownOf(const Scenario& scenario) {
  Known known;
  for (const ScenarioDay& d : scenario.days) {
    known.attributes[d.name] = d.attributes;
    known.days[d.name] = d.day;
  }
  known.days[kLinkName] = kLinkDay;
  return known;
}

// Every entry with its bytes, in directory order.
using Contents = std::vector<std::pair<std::string, std::optional<Bytes>>>;
inline Contents ContentsOf(const FakeDisk& disk) {
  Contents contents;
  for (const std::string& name : disk.FileNames())
    contents.emplace_back(name, disk.FileBytes(name));
  return contents;
}

// The day files among `contents`, in directory order, as the run would list them.
inline std::vector<ScenarioDay> FilesOf(const Contents& contents, const Known& known) {
  std::vector<ScenarioDay> files;
  for (const auto& [name, bytes] : contents) {
    if (name == "MA.DAT" || name == "MA.JNL" || !bytes) continue;
    const auto day = known.days.find(name);
    const auto attributes = known.attributes.find(name);
    files.push_back({name, day == known.days.end() ? std::nullopt : day->second, *bytes,
                     attributes == known.attributes.end() ? uint8_t{0} : attributes->second});
  }
  return files;
}

// The directory as the act left it: what the runs after it answer for.
struct Left {
  std::vector<ScenarioDay> files;  // "ma.dat" and the journal aside
  std::optional<Bytes> schedule;
  std::vector<std::pair<size_t, Bytes>> written;  // what the act wrote into "ma.dat", by offset
};

// The disk an act works on, with what the test keeps track of as it does: what it knows of the
// files, and what the act wrote into "ma.dat", by offset.
struct Acting {
  FakeDisk& disk;
  Known& known;
  std::vector<std::pair<size_t, Bytes>> written;
};

// An act of another program, and what the test must know of it.
struct Act {
  std::string label;
  std::string kind;  // the label without the file it names
  // May leave bytes at the place of a batch still being written that the batch did not write:
  // the recovery may stop there, unable to judge.
  bool mayLeaveDoubt = false;
  // Takes "ma.dat" from under its name (removed or replaced) or its records off it (cut): a
  // commit's next look sees it.
  bool takesSchedule = false;
  std::function<void(Acting&)> apply;
};

inline Left LeftAfter(const Acting& acting) {
  return {FilesOf(ContentsOf(acting.disk), acting.known), acting.disk.FileBytes("MA.DAT"),
          acting.written};
}

// Where the batch the journal names begins in "ma.dat"; with no journal naming one, where the
// last whole record begins.
inline size_t BatchStart(const FakeDisk& disk) {
  if (const std::optional<size_t> first = UnfinishedBatchStart(disk)) {
    return (*first - 1) * kDayRecordSize;
  }
  const size_t whole = disk.FileBytes("MA.DAT").value_or(Bytes{}).size() / kDayRecordSize;
  return whole == 0 ? 0 : (whole - 1) * kDayRecordSize;
}

inline std::vector<Act> ScheduleActs() {
  return {
      {"another program's record appended to ma.dat", "", true, false,
       [](Acting& a) {
         a.written.emplace_back(a.disk.FileBytes("MA.DAT")->size(), kOtherRecord);
         a.disk.AppendElsewhere("MA.DAT", kOtherRecord);
       }},
      {"ma.dat cut to the batch's start", "", false, true,
       [](Acting& a) { a.disk.CutElsewhere("MA.DAT", BatchStart(a.disk)); }},
      // Into the record before, or into the partial record a new "ma.dat" may start with.
      {"ma.dat cut below the batch's start", "", false, true,
       [](Acting& a) {
         const size_t start = BatchStart(a.disk);
         a.disk.CutElsewhere("MA.DAT",
                             start >= kDayRecordSize / 2 ? start - kDayRecordSize / 2 : 0);
       }},
      {"ma.dat removed", "", false, true, [](Acting& a) { a.disk.RemoveElsewhere("MA.DAT"); }},
      {"ma.dat replaced by another file", "", true, true,
       [](Acting& a) {
         a.written.emplace_back(0, kOtherSchedule);
         a.disk.ReplaceElsewhere("MA.DAT", kOtherSchedule);
       }},
      {"ma.dat replaced by another file under its inode", "", true, true,
       [](Acting& a) {
         a.written.emplace_back(0, kOtherSchedule);
         a.disk.ReplaceElsewhere("MA.DAT", kOtherSchedule, true);
       }},
      {"ma.dat replaced by a copy of itself", "", false, true,
       [](Acting& a) { a.disk.ReplaceElsewhere("MA.DAT", *a.disk.FileBytes("MA.DAT")); }},
  };
}

inline std::vector<Act> DayFileActs(const std::string& name) {
  return {
      {name + " touched", "touched", false, false,
       [name](Acting& a) { a.disk.TouchElsewhere(name); }},
      {name + " made read-only", "made read-only", false, false,
       [name](Acting& a) {
         a.known.attributes[name] |= kAttrReadOnly;
         a.disk.SetAttributes(name, a.known.attributes[name]);
       }},
      {name + " made read-only, then normal again", "made read-only, then normal again", false,
       false,
       [name](Acting& a) {
         a.disk.SetAttributes(name, kAttrReadOnly);
         a.known.attributes[name] = 0;
         a.disk.SetAttributes(name, 0);
       }},
      {name + " linked as " + kLinkName, std::string("linked as ") + kLinkName, false, false,
       [name](Acting& a) {
         a.known.attributes[kLinkName] = a.known.attributes[name];
         a.disk.LinkElsewhere(name, kLinkName);
       }},
      {name + " rewritten", "rewritten", true, false,
       [name](Acting& a) { a.disk.RewriteElsewhere(name, kOtherDay); }},
      {name + " replaced by another file", "replaced by another file", true, false,
       [name](Acting& a) { a.disk.ReplaceElsewhere(name, kOtherDay); }},
      {name + " replaced by another file under its inode",
       "replaced by another file under its inode", true, false,
       [name](Acting& a) { a.disk.ReplaceElsewhere(name, kOtherDay, true); }},
      {name + " removed", "removed", true, false,
       [name](Acting& a) { a.disk.RemoveElsewhere(name); }},
  };
}

inline Act NewFileUnder(const std::string& name) {
  return {"a new file made under " + name + ", gone before", "a new file under a name gone", false,
          false, [name](Acting& a) {
            a.known.attributes[name] = 0;
            a.disk.AddElsewhere(name, kOtherDay);
          }};
}

}  // namespace do2zo4::fault_suite
