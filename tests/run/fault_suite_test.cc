// Every fault the disk can raise at every call of a run, and a crash at every call with every
// choice of what survives it, over a handful of small directories. After each, the run must
// have reported the right error, no day may be lost, changed or made up, and a second run must
// finish the job.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "call_log.h"
#include "disk_invariant.h"
#include "fault_classes.h"
#include "fault_scenarios.h"

namespace do2zo4::fault_suite {
namespace {

// The report's text for each number a disk fault can end the run with.
std::string_view TextOf(uint16_t errorNumber) {
  static const std::map<uint16_t, std::string_view> kTexts = {
      {5, "Illegal function call"},
      {6, "Overflow"},
      {7, "Out of memory"},
      {25, "Device fault"},
      {53, "File not found"},
      {57, "Device I/O error"},
      {61, "Disk full"},
      {67, "Too many files"},
      {70, "Permission denied"},
      {71, "Disk not ready"},
      {72, "Disk-media error"},
      {75, "Path/File access error"},
      {76, "Path not found"},
      // The search records these for failures that have no text of their own.
      {52, "Bad file name or number"},
      {77, "Unprintable error"},
      {78, "Unprintable error"},
      {85, "Unprintable error"},
      {86, "Unprintable error"},
      {87, "Unprintable error"},
      {127, "Unprintable error"},
  };
  const auto it = kTexts.find(errorNumber);
  return it == kTexts.end() ? "(a number no disk fault should give)" : it->second;
}

// ---------------------------------------------------------------------------------------------
// Where a call stands in a clean run, as far as the outcome of its failure depends on it

enum class Phase { kOther, kCount, kListing };

struct CallContext {
  DiskCall call;
  Phase phase = Phase::kOther;
  size_t findNexts = 0;              // for a find next: which of its scan (1 = the first)
  bool scheduleFile = false;         // the call concerns "ma.dat"
  bool journal = false;              // the call concerns the journal
  bool firstJournalLook = false;     // the look for the journal of an interrupted run
  bool committing = false;           // in a batch's commit, from the sync of its records on
  bool removingJournal = false;      // the journal's close, removal and the sync after it
  const ScenarioDay* day = nullptr;  // the day file the call concerns
};

bool NamesAFile(DiskOp op) {
  return op == DiskOp::kOpen || op == DiskOp::kCreateNew || op == DiskOp::kDelete ||
         op == DiskOp::kDeleteHostFile || op == DiskOp::kOpenHostFile || op == DiskOp::kIdentify;
}

std::vector<CallContext> ContextsOf(const Scenario& scenario, const std::vector<DiskCall>& calls) {
  std::vector<CallContext> contexts;
  Phase phase = Phase::kOther;
  size_t findNexts = 0;
  const ScenarioDay* current = nullptr;
  // Which file each handle given out stands for, while it is open.
  std::map<uint16_t, std::string> handles;
  bool journalLooked = false;
  bool committing = false;
  for (const DiskCall& call : calls) {
    CallContext c{call};
    if (call.op == DiskOp::kFindFirst) {
      phase = phase == Phase::kOther ? Phase::kCount : Phase::kListing;
      findNexts = 0;
    }
    if (call.op == DiskOp::kFindFirst || call.op == DiskOp::kFindNext) c.phase = phase;
    if (call.op == DiskOp::kFindNext) c.findNexts = ++findNexts;
    std::string name = call.name;
    if (NamesAFile(call.op)) {
      if (call.handle != 0) handles[call.handle] = name;
    } else if (call.handle != 0) {
      name = handles[call.handle];
      if (call.op == DiskOp::kClose) handles.erase(call.handle);
    }
    c.scheduleFile = name == "ma.dat";
    c.journal = name == "ma.jnl";
    if (c.journal && call.op == DiskOp::kOpen && !journalLooked) {
      c.firstJournalLook = true;
      journalLooked = true;
    }
    if (const ScenarioDay* day = scenario.Find(name)) current = day;
    if (!c.scheduleFile && !c.journal && !name.empty()) c.day = current;
    // A commit runs from the sync of the batch's records to the sync of its deletions.
    if (c.scheduleFile && call.op == DiskOp::kCommit) committing = true;
    c.committing = committing;
    if (call.op == DiskOp::kCommitDirectory) committing = false;
    c.removingJournal = c.journal && (call.op == DiskOp::kClose || call.op == DiskOp::kDelete);
    if (!contexts.empty() && call.op == DiskOp::kCommitDirectory && contexts.back().journal &&
        contexts.back().call.op == DiskOp::kDelete) {
      c.removingJournal = true;
    }
    contexts.push_back(c);
  }
  return contexts;
}

// ---------------------------------------------------------------------------------------------
// What the run must end with

struct Expected {
  uint8_t status = 0;
  uint16_t errorCode = 0;
};

Expected FromModel(const ModelEnd& end) {
  return {end.status, end.errorCode};
}
Expected Fails(uint16_t errorNumber) {
  return {255, errorNumber};
}

// The run's number for a critical error during one of its own file operations.
uint16_t CriticalNumber(const DiskFault& fault) {
  if (fault.extendedError == DosError::kSharingViolation ||
      fault.extendedError == DosError::kLockViolation) {
    return 70;
  }
  switch (fault.criticalErrors.back().code) {
    case 0:
      return 70;  // write-protected
    case 2:
      return 71;  // not ready
    case 7:
      return 72;  // unknown media
    default:
      return 57;
  }
}

// The number the directory search records for a critical error (DOS 5: extended codes count).
uint16_t SearchCriticalNumber(const DiskFault& fault) {
  if (fault.extendedError == DosError::kSharingViolation) return 86;
  if (fault.extendedError == DosError::kLockViolation) return 85;
  switch (fault.criticalErrors.back().code) {
    case 0:
      return 70;
    case 2:
      return 71;
    case 7:
      return 72;
    default:
      return 57;
  }
}

// The number the directory search records for a find first that fails with a DOS error.
uint16_t SearchErrorNumber(DosError error) {
  switch (error) {
    case DosError::kPathNotFound:
      return 76;
    case DosError::kTooManyOpenFiles:
      return 78;
    case DosError::kAccessDenied:
      return 75;
    case DosError::kInvalidHandle:
      return 52;
    case DosError::kInvalidDrive:
      return 77;
    case DosError::kSharingViolation:
      return 87;
    default:
      return 127;
  }
}

// `listing`: the scenario's day files in directory order.
Expected ExpectedOutcome(const std::vector<const ScenarioDay*>& listing, const CallContext& c,
                         const FaultClass& fault) {
  const size_t n = listing.size();
  const Expected clean = FromModel(ModelRun(listing));
  const bool critical = fault.fault.kind == DiskFault::Kind::kCritical;
  const DosError error = fault.fault.error;

  // The directory services never end the run themselves: a failed count is 0, which the run
  // reports with the number the search recorded rather than taking it for an empty directory;
  // a find next that fails just ends the count. A failed listing leaves the remaining entries
  // blank, and the first blank one is an illegal function call.
  if (c.phase == Phase::kCount) {
    if (critical) return Fails(SearchCriticalNumber(fault.fault));
    const bool noMatch = error == DosError::kFileNotFound || error == DosError::kNoMoreFiles;
    if (c.call.op == DiskOp::kFindFirst && !noMatch) return Fails(SearchErrorNumber(error));
    return FromModel(ModelRun(listing, c.findNexts, c.findNexts));
  }
  if (c.phase == Phase::kListing) return FromModel(ModelRun(listing, n, c.findNexts));

  if (c.firstJournalLook && !critical) {
    // Not there is the usual answer; a refused access has the next one tried, which finds
    // nothing either.
    if (error == DosError::kFileNotFound || error == DosError::kAccessDenied ||
        error == DosError::kSharingViolation) {
      return clean;
    }
    // The directory itself gone or closed: said as the directory search would say it.
    if (error == DosError::kPathNotFound) return Fails(76);
  }
  // Locking the directory: where it cannot be had, the lock of "ma.dat" keeps runs apart.
  if (c.call.op == DiskOp::kLockDirectory && !critical) {
    const uint16_t number = PlainFaultFor(c.call.op, error).errorNumber;
    return number == 0 ? clean : Fails(number);
  }
  // A run that fails removes the journal as best it can: where that fails too, the failure it
  // reports is its own, and the next run removes the journal.
  if (c.removingJournal && clean.status != 0) return clean;
  if (c.call.op == DiskOp::kClose) {
    if (c.scheduleFile) return clean;  // the run ignores a failed close
    // A journal still open cannot be deleted: the run ends there, the journal left behind.
    if (c.journal) return Fails(75);
    // A day file that refuses its delete stops the run at it anyway. Any other stays open
    // after its close failed, so deleting it is refused.
    if ((c.day->attributes & (kAttrHidden | kAttrReadOnly)) != 0) return clean;
    return Fails(75);
  }
  if (critical) return Fails(CriticalNumber(fault.fault));
  if (fault.fault.kind == DiskFault::Kind::kShortWrite) {
    return fault.fault.bytesWritten < c.call.size ? Fails(61) : clean;
  }

  // A file in the journal's place is none of the run's to write over.
  if (c.call.op == DiskOp::kCreateNew && c.journal && error == DosError::kFileExists) {
    return Fails(75);
  }
  if (c.call.op == DiskOp::kOpen) {
    const auto access = static_cast<FileAccess>(c.call.size);
    if (error == DosError::kFileNotFound && c.scheduleFile) return clean;  // created instead
    const bool refusedAccess =
        error == DosError::kAccessDenied || error == DosError::kSharingViolation;
    if (refusedAccess && access != FileAccess::kReadOnly) {
      // The next access is tried. Write-only serves the schedule file (or finds it missing, and
      // it is created); a read-only day file opens read-only in the end, and stops the run as
      // a hidden one does, before it is read; any other day file opens write-only, and its
      // first read is refused.
      if (c.scheduleFile || (c.day->attributes & (kAttrReadOnly | kAttrHidden)) != 0) {
        return clean;
      }
      return Fails(75);
    }
  }
  const uint16_t errorNumber = PlainFaultFor(c.call.op, error).errorNumber;
  return errorNumber == 0 ? clean : Fails(errorNumber);
}

// ---------------------------------------------------------------------------------------------
// Checking one run

// Empty when the run ended as expected and said so in its report.
std::string WrongEnd(const RunOutcome& outcome, Expected expected) {
  std::ostringstream wrong;
  if (outcome.crashed) return "the machine crashed without a crash point";
  if (outcome.status != expected.status || outcome.errorCode != expected.errorCode) {
    wrong << "ended with status " << int{outcome.status} << " error " << outcome.errorCode
          << ", expected status " << int{expected.status} << " error " << expected.errorCode;
    return wrong.str();
  }
  const bool reported =
      outcome.report.find(" in line 0 of module DO2ZO4   at address 0001:") != std::string::npos;
  if (expected.status == 0 && reported) return "a failure report after a normal end";
  if (expected.status != 0) {
    const std::string line = "\r\n" + std::string(TextOf(expected.errorCode)) + " in line 0";
    if (!reported || outcome.report.find(line) == std::string::npos) {
      return "the report does not name \"" + std::string(TextOf(expected.errorCode)) + "\"";
    }
  }
  return {};
}

// Everything a run's outcome depends on: the entries in order and their bytes (the attributes
// are the scenario's and never change).
std::string Fingerprint(const FakeDisk& disk) {
  std::string print;
  for (const std::string& name : disk.FileNames()) {
    const Bytes bytes = disk.FileBytes(name).value_or(Bytes{});
    print += name + '\0' + std::to_string(bytes.size()) + '\0';
    print.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  return print;
}

// Runs the program again on what a run left (a new process: no handles survive), and checks
// that it ends as a clean run over those files does and leaves every day converted. A run is
// deterministic, so a disk already tried gives the answer it gave then.
class Restarts {
 public:
  std::string Check(const Scenario& scenario, FakeDisk disk) {
    auto [it, fresh] = results_.try_emplace(Fingerprint(disk));
    if (fresh) it->second = RestartAndFinish(scenario, std::move(disk));
    return it->second;
  }
  size_t runs() const { return results_.size(); }

 private:
  static std::string RestartAndFinish(const Scenario& scenario, FakeDisk disk) {
    const Expected expected = FromModel(ModelRun(DayFilesOn(scenario, disk)));
    const RunOutcome outcome = RunProgram(disk);
    std::string wrong = WrongEnd(outcome, expected);
    if (!wrong.empty()) return "restart " + wrong;
    wrong = BrokenInvariant(scenario, disk, {.restarted = true});
    if (!wrong.empty()) return "after the restart: " + wrong;
    wrong = Unfinished(scenario, disk, expected.status == 0);
    if (!wrong.empty()) return "after the restart: " + wrong;
    return {};
  }

  std::map<std::string, std::string> results_;
};

// Every schedule when there are few unsynced files; otherwise the extremes.
std::vector<CrashSchedule> SchedulesToTry(const FakeDisk& disk) {
  if (disk.FilesWithUnsyncedData().size() <= 4) return disk.CrashSchedules();
  return {CrashSchedule::LoseAll(), CrashSchedule::KeepDirectoryLoseData(),
          CrashSchedule{false, true, {}, {}, {}}, CrashSchedule::KeepAll()};
}

std::string Label(const CrashSchedule& schedule) {
  std::string text = schedule.keepUnsyncedDirectory ? "directory kept" : "directory lost";
  for (const auto& [name, keep] : schedule.keepDataOf) {
    text += ", " + name + (keep ? " data kept" : " data lost");
  }
  if (schedule.keepDataOf.empty())
    text += schedule.keepUnsyncedData ? ", data kept" : ", data lost";
  return text;
}

// The calls of a run over the scenario on which nothing fails.
std::vector<DiskCall> CleanCalls(const Scenario& scenario) {
  FakeDisk disk = scenario.Disk();
  const RunOutcome outcome = RunProgram(disk);
  EXPECT_EQ(WrongEnd(outcome, FromModel(ModelRun(DayFilesOn(scenario, scenario.Disk())))), "");
  return disk.Calls();
}

// ---------------------------------------------------------------------------------------------
// The suite

class FaultSuite : public ::testing::TestWithParam<Scenario> {};

TEST_P(FaultSuite, CleanRunReadsClosesWritesCommitsThenDeletes) {
  const Scenario& scenario = GetParam();
  std::string order;
  for (const CallContext& c : ContextsOf(scenario, CleanCalls(scenario))) {
    switch (c.call.op) {
      case DiskOp::kOpen:
        if (c.day != nullptr && c.call.result == DosError::kNone) order += "o";
        break;
      case DiskOp::kCreateNew:
        if (c.journal) order += "C";
        break;
      case DiskOp::kLock:
        order += "L";
        break;
      case DiskOp::kReadAt:
        order += "r";
        break;
      case DiskOp::kClose:
        order += c.scheduleFile ? "X" : c.journal ? "j" : "x";
        break;
      case DiskOp::kWriteAt:
        order += c.journal ? "J" : "W";
        break;
      case DiskOp::kTruncate:
        order += "u";
        break;
      case DiskOp::kCommitDirectory:
        order += "D";
        break;
      case DiskOp::kCommit:
        order += c.journal ? "K" : "S";
        break;
      case DiskOp::kStamp:
        order += "t";
        break;
      case DiskOp::kCheckDirectoryTakesChanges:
        order += "c";
        break;
      case DiskOp::kIdentify:
        order += "i";
        break;
      case DiskOp::kCheckStillNamed:
        order += "n";
        break;
      case DiskOp::kDeleteHostFile:
        order += "d";
        break;
      case DiskOp::kDelete:
        order += "e";
        break;
      default:
        break;
    }
  }
  // The schedule file is locked and its identity taken (a new one's entry becomes durable with
  // the journal's). Per day, committed on its own: opened and its identity taken, read in
  // one read (and one more that finds the end of a short file), closed; the first time the
  // directory checked for taking deletions; the journal made (the first time, durably in the
  // directory) and the batch's header appended to it and synced; the record written and made
  // durable, the journal's trailer written and synced, the schedule file checked to stand under
  // its name, the day file deleted if unchanged, and the deletion made durable. A day file whose
  // deletion would be refused by design (read-only, hidden) ends the run once it is opened,
  // before its record; the journal goes. At the end the journal goes, durably, once it is seen
  // to be the run's own still.
  const std::vector<const ScenarioDay*> listing = DayFilesOn(scenario, scenario.Disk());
  const ModelEnd end = ModelRun(listing);
  std::string expected = "Lt";
  // A partial record at the end of "ma.dat", which the first record would be written over, is
  // cut off durably before the first journal.
  const bool partialTail = scenario.schedule && scenario.schedule->size() % kDayRecordSize != 0;
  for (size_t i = 0; i < end.recordsWritten; ++i) {
    const ScenarioDay& day = *listing[i];
    const bool shortFile = !day.bytes.empty() && day.bytes.size() < kDayFileBytes;
    expected += std::string("ot") + (shortFile ? "rr" : "r") + "x" + (i == 0 ? "c" : "") + "i" +
                (i == 0 && partialTail ? "uS" : "") + (i == 0 ? "C" : "") + "JK" +
                (i == 0 ? "D" : "") + "WSJKndD";
  }
  const bool stopsAtAKeptFile =
      end.recordsWritten < listing.size() && listing[end.recordsWritten]->Kept();
  expected += stopsAtAKeptFile ? "otxjeDX" : end.errorCode != 0 ? "jeDX" : "njeDX";
  EXPECT_EQ(order, expected);
}

TEST_P(FaultSuite, EveryFaultAtEveryCall) {
  const Scenario& scenario = GetParam();
  const std::vector<CallContext> contexts = ContextsOf(scenario, CleanCalls(scenario));
  const std::vector<const ScenarioDay*> listing = DayFilesOn(scenario, scenario.Disk());
  Findings findings;
  Restarts restarts;
  std::set<std::string> classesSeen;
  size_t faultedIndices = 0, runs = 0;
  for (size_t k = 0; k < contexts.size(); ++k) {
    const CallContext& c = contexts[k];
    const std::vector<FaultClass> classes = FaultClassesOf(c.call.op);
    faultedIndices += !classes.empty();
    for (const FaultClass& fault : classes) {
      classesSeen.insert(fault.label);
      ++runs;
      const std::string where = Describe(c.call, k) + " " + fault.label + ": ";
      FakeDisk disk = scenario.Disk();
      disk.InjectAt(k, fault.fault);
      const RunOutcome outcome = RunProgram(disk);
      const std::string wrongEnd = WrongEnd(outcome, ExpectedOutcome(listing, c, fault));
      if (!wrongEnd.empty()) findings.Add(where + wrongEnd);
      if (disk.SystemHandlerCalls() != 0) findings.Add(where + "the system's handler was asked");
      if (disk.CriticalErrorVector() != disk.SystemHandler()) {
        findings.Add(where + "the critical-error vector was not put back");
      }
      if (disk.OpenHandleCount() != 0 && c.call.op != DiskOp::kClose) {
        findings.Add(where + "files left open");
      }
      const std::string broken = BrokenInvariant(scenario, disk, {});
      if (!broken.empty()) findings.Add(where + broken);
      // The journal goes with every end that could commit; it stays where a commit failed (the
      // next run finishes the batch, knowing what reached the disk), where a day file's failed
      // close has its delete refused, and where the journal itself could not be closed or
      // removed.
      const bool journalMayStay =
          c.committing || c.call.op == DiskOp::kCommitDirectory ||
          (c.day != nullptr && c.call.op == DiskOp::kClose) ||
          (c.journal && (c.call.op == DiskOp::kClose || c.call.op == DiskOp::kDelete ||
                         c.call.op == DiskOp::kCheckStillNamed));
      if (!outcome.crashed && disk.Exists("MA.JNL") && !journalMayStay) {
        findings.Add(where + "the journal is left");
      }
      // A new process finds the disk as this one left it.
      const std::string unfinished =
          restarts.Check(scenario, disk.AfterCrash(CrashSchedule::KeepAll()));
      if (!unfinished.empty()) findings.Add(where + unfinished);
    }
  }
  std::printf(
      "[ faults   ] %s: %zu call indices, %zu of them faultable, %zu error classes, "
      "%zu faulted runs, %zu distinct disks restarted\n",
      scenario.name.c_str(), contexts.size(), faultedIndices, classesSeen.size(), runs,
      restarts.runs());
  EXPECT_TRUE(findings.empty()) << scenario.name << ": " << findings.Summary();
}

// After a critical error inside the directory search, the search's guard hands the vector
// back: a critical error in a later file step still ends the run with the run's own number.
TEST_P(FaultSuite, CriticalErrorAfterAFailedSearchEndsTheRun) {
  const Scenario& scenario = GetParam();
  const std::vector<CallContext> contexts = ContextsOf(scenario, CleanCalls(scenario));
  const std::vector<const ScenarioDay*> listing = DayFilesOn(scenario, scenario.Disk());
  Findings findings;
  size_t runs = 0;
  for (size_t k = 0; k < contexts.size(); ++k) {
    if (contexts[k].phase == Phase::kOther) continue;
    ++runs;
    FakeDisk disk = scenario.Disk();
    disk.InjectAt(k, DiskFault::Critical(CriticalError{12, true}));
    disk.InjectOn(DiskOp::kReadAt, 1, DiskFault::Critical(CriticalError{2, true}));
    const RunOutcome outcome = RunProgram(disk);
    // A failed count is reported as it is (57); otherwise the first day file's first read fails,
    // and at the latest the first blank entry of a cut-short listing ends the run.
    const bool counted = contexts[k].phase == Phase::kListing;
    const bool reads = counted && contexts[k].findNexts > 0;
    const Expected expected = !counted ? Fails(57)
                              : reads  ? Fails(71)
                                       : FromModel(ModelRun(listing, listing.size(), 0));
    const std::string where = Describe(contexts[k].call, k) + " critical 12, then read: ";
    const std::string wrongEnd = WrongEnd(outcome, expected);
    if (!wrongEnd.empty()) findings.Add(where + wrongEnd);
    if (disk.SystemHandlerCalls() != 0) findings.Add(where + "the system's handler was asked");
  }
  std::printf("[ search+read ] %s: %zu search calls faulted together with a read\n",
              scenario.name.c_str(), runs);
  EXPECT_TRUE(findings.empty()) << scenario.name << ": " << findings.Summary();
}

TEST_P(FaultSuite, CrashAtEveryCallWithEverySchedule) {
  const Scenario& scenario = GetParam();
  const std::vector<DiskCall> calls = CleanCalls(scenario);
  Findings findings;
  Restarts restarts;
  size_t schedules = 0;
  // Index calls.size() is a crash just after the program ended.
  for (size_t k = 0; k <= calls.size(); ++k) {
    FakeDisk disk = scenario.Disk();
    if (k < calls.size()) disk.CrashAt(k);
    const RunOutcome outcome = RunProgram(disk);
    const std::string where =
        k < calls.size() ? "crash at " + Describe(calls[k], k) : std::string("crash after the end");
    if (outcome.crashed != (k < calls.size())) findings.Add(where + ": the crash point was missed");
    for (const CrashSchedule& schedule : SchedulesToTry(disk)) {
      ++schedules;
      const std::string what = where + ", " + Label(schedule) + ": ";
      const FakeDisk restarted = disk.AfterCrash(schedule);
      const std::string broken = BrokenInvariant(scenario, restarted, {});
      if (!broken.empty()) findings.Add(what + broken);
      const std::string unfinished = restarts.Check(scenario, disk.AfterCrash(schedule));
      if (!unfinished.empty()) findings.Add(what + unfinished);
    }
  }
  std::printf(
      "[ crashes  ] %s: %zu crash points, %zu crash schedules, %zu distinct disks "
      "restarted\n",
      scenario.name.c_str(), calls.size() + 1, schedules, restarts.runs());
  EXPECT_TRUE(findings.empty()) << scenario.name << ": " << findings.Summary();
}

// A crash while the run is cutting a short record back: the part written may survive, and the
// next run must write over it.
TEST_P(FaultSuite, CrashWhileCuttingBackAShortWrite) {
  const Scenario& scenario = GetParam();
  const std::vector<DiskCall> calls = CleanCalls(scenario);
  Findings findings;
  Restarts restarts;
  size_t crashPoints = 0, schedules = 0;
  for (size_t w = 0; w < calls.size(); ++w) {
    if (calls[w].op != DiskOp::kWriteAt) continue;
    FakeDisk probe = scenario.Disk();
    probe.InjectAt(w, DiskFault::ShortWrite(2178));
    RunProgram(probe);
    for (size_t k = w + 1; k < probe.Calls().size(); ++k) {
      ++crashPoints;
      FakeDisk disk = scenario.Disk();
      disk.InjectAt(w, DiskFault::ShortWrite(2178));
      disk.CrashAt(k);
      RunProgram(disk);
      for (const CrashSchedule& schedule : SchedulesToTry(disk)) {
        ++schedules;
        const std::string what = "short " + Describe(calls[w], w) + ", crash at " +
                                 Describe(probe.Calls()[k], k) + ", " + Label(schedule) + ": ";
        const std::string broken =
            BrokenInvariant(scenario, disk.AfterCrash(schedule), {.partialTailAllowed = true});
        if (!broken.empty()) findings.Add(what + broken);
        const std::string unfinished = restarts.Check(scenario, disk.AfterCrash(schedule));
        if (!unfinished.empty()) findings.Add(what + unfinished);
      }
    }
  }
  std::printf("[ short+crash ] %s: %zu crash points after a short write, %zu crash schedules\n",
              scenario.name.c_str(), crashPoints, schedules);
  EXPECT_TRUE(findings.empty()) << scenario.name << ": " << findings.Summary();
}

std::string ScenarioName(const ::testing::TestParamInfo<Scenario>& scenario) {
  return scenario.param.name;
}
INSTANTIATE_TEST_SUITE_P(Scenarios, FaultSuite, ::testing::ValuesIn(Scenarios()), ScenarioName);

// The checker itself must see each way a disk can break the promise.
TEST(DiskInvariantTest, SeesLostChangedMadeUpAndRepeatedDays) {
  const Scenario scenario = Scenarios()[1];  // two days behind two existing records
  const Bytes existing = *scenario.schedule;
  const Bytes five = scenario.days[0].Record(), six = scenario.days[1].Record();
  struct Case {
    const char* what;
    std::optional<Bytes> schedule;
    bool keepFive, keepSix;
    InvariantRules rules;
    const char* finding;  // empty: nothing is broken
  };
  const Case kCases[] = {
      {"untouched", existing, true, true, {}, ""},
      {"one converted", Concat({existing, five}), false, true, {}, ""},
      {"converted, file kept", Concat({existing, five}), true, true, {}, ""},
      {"day lost", existing, false, true, {}, "5.APT is lost"},
      {"schedule file lost", std::nullopt, true, true, {}, "ma.dat is gone"},
      {"old record changed", Concat({five, five}), true, true, {}, "records ma.dat held"},
      {"made-up record", Concat({existing, Bytes(kDayRecordSize, 1)}), true, true, {}, "no day"},
      {"partial record", Concat({existing, Bytes(10, 0)}), true, true, {}, "partial record"},
      {"partial record after a crash",
       Concat({existing, Bytes(10, 0)}),
       true,
       true,
       {.partialTailAllowed = true},
       ""},
      {"twice in one run", Concat({existing, five, five}), false, true, {}, "2 times"},
      {"twice after a restart",
       Concat({existing, five, five}),
       false,
       true,
       {.restarted = true},
       ""},
      {"two days twice",
       Concat({existing, five, five, six, six}),
       false,
       false,
       {.restarted = true},
       "2 days"},
      {"three times",
       Concat({existing, five, five, five}),
       false,
       true,
       {.restarted = true},
       "3 times"},
  };
  for (const Case& c : kCases) {
    FakeDisk disk;
    if (c.schedule) disk.AddFile("MA.DAT", *c.schedule);
    if (c.keepFive) disk.AddFile("5.APT", scenario.days[0].bytes);
    if (c.keepSix) disk.AddFile("6.APT", scenario.days[1].bytes);
    const std::string broken = BrokenInvariant(scenario, disk, c.rules);
    if (std::string(c.finding).empty()) {
      EXPECT_EQ(broken, "") << c.what;
    } else {
      EXPECT_NE(broken.find(c.finding), std::string::npos) << c.what << ": " << broken;
    }
  }
  FakeDisk changed;
  changed.AddFile("MA.DAT", existing);
  changed.AddFile("5.APT", Pattern(10, 99));
  changed.AddFile("6.APT", scenario.days[1].bytes);
  changed.AddFile("7.APT", {});
  const std::string broken = BrokenInvariant(scenario, changed, {});
  EXPECT_NE(broken.find("5.APT is changed"), std::string::npos) << broken;
  EXPECT_NE(broken.find("stray entry 7.APT"), std::string::npos) << broken;
}

}  // namespace
}  // namespace do2zo4::fault_suite
