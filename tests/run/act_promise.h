// The promise runs keep after another program acted on the directory, and the runs that check it.
// It is judged against the directory as the act left it: an act that takes bytes away (a cut, a
// rewrite, a removal, a replacement) takes them by its own doing, and what it left is what the
// runs answer for.
//  1. Nothing lost: a day whose file the act left with its bytes, or whose record the act left
//     whole in "ma.dat", is afterwards in its file or in a record of "ma.dat".
//  2. No file deleted unless its bytes are in a record: every file the act left (a file it made,
//     rewrote, touched, linked or made read-only included) that the runs deleted has, in
//     "ma.dat", the record its name's day and its bytes give.
//  3. What the act left in "ma.dat" stays: its whole records up to the batch a journal names as
//     still being written, which a recovery may cut back, and whatever the act itself wrote into
//     it; only a partial record at its end may go, as every run cuts one off before it writes.
//  4. No torn or strange record: once the runs changed "ma.dat", it ends in no partial record,
//     and every record from where it may be cut back on is the record of a file the act left.
//  5. No day doubled: no record of a day or of a file the act left stands in "ma.dat" twice.
//  6. A run that stops where the recovery cannot judge (0001:0535) changed nothing, the journal
//     included, and stops so only where the act left bytes at the place of a batch still being
//     written that the batch did not write there (another program's record, a day file rewritten,
//     replaced or removed). Every other run ends as a clean run ends over the day files its
//     recovery left (or stops at a day file its recovery may not delete, keeping the journal),
//     and leaves that work done: the files it converted gone with their records in "ma.dat", the
//     rest there, the journal gone.
//  7. A run that ends with 0 leaves no journal and no day file (but one made after it had listed
//     the directory).
//  8. The runs make no file but "ma.dat" and the journal, and change no day file.
// The one allowance: in a commit, whether "ma.dat" still stands under its name and holds the
// batch's records is looked at before the first delete and again every 64 deletes. The day files
// deleted after another program removed, replaced or cut "ma.dat" and before the next look go
// with it; they are counted, not judged.
#pragma once

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "batch_scenarios.h"
#include "fault_scenarios.h"
#include "formats/journal_format.h"
#include "other_programs.h"

namespace do2zo4::fault_suite {

inline bool HoldsRecordAt(const Bytes& schedule, const Bytes& record) {
  for (size_t at = 0; at + kDayRecordSize <= schedule.size(); at += kDayRecordSize) {
    if (std::equal(record.begin(), record.end(), schedule.begin() + static_cast<ptrdiff_t>(at))) {
      return true;
    }
  }
  return false;
}

// The order of std::less, spelled out: GCC 12 at -O3 warns falsely (-Wstringop-overread) on the
// memcmp that std::vector's operator<=> inlines when a map of byte vectors is searched.
struct RecordOrder {
  bool operator()(const Bytes& a, const Bytes& b) const {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
  }
};

// What the runs may do beyond the promise as written.
struct Allowance {
  std::optional<size_t> cutFrom;  // the record (from 0) from which a recovery may cut back
  std::set<std::string> window;   // day files that may go with "ma.dat" taken from its name
  // Day files made after the run had listed the directory: that run does not convert them.
  std::set<std::string> unlisted;
};

// Empty when `disk`, after the runs, keeps rules 1 to 5, 7 and 8 to what the act left.
inline std::string Broken(const Scenario& scenario, const Left& left, const FakeDisk& disk,
                          const Allowance& allowance, bool endedNormally) {
  std::ostringstream broken;
  std::set<std::string> names = {"MA.DAT", "MA.JNL"};
  for (const ScenarioDay& file : left.files) names.insert(file.name);
  for (const std::string& name : disk.FileNames()) {
    if (names.count(name) == 0) broken << "stray entry " << name << "; ";
  }

  const Bytes before = left.schedule.value_or(Bytes{});
  const std::optional<Bytes> schedule = disk.FileBytes("MA.DAT");
  if (left.schedule && !schedule) broken << "ma.dat is gone; ";
  const Bytes now = schedule.value_or(Bytes{});
  const size_t whole = before.size() / kDayRecordSize;
  const size_t kept = std::min(whole, allowance.cutFrom.value_or(whole));
  if (now.size() < kept * kDayRecordSize ||
      !std::equal(before.begin(), before.begin() + static_cast<ptrdiff_t>(kept * kDayRecordSize),
                  now.begin())) {
    broken << "the records ma.dat held are changed; ";
  }
  for (const auto& [offset, bytes] : left.written) {
    const size_t end = std::min(offset + bytes.size(), whole * kDayRecordSize);
    if (end > offset &&
        (now.size() < end ||
         !std::equal(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(end - offset),
                     now.begin() + static_cast<ptrdiff_t>(offset)))) {
      broken << "what another program wrote into ma.dat at " << offset << " is gone; ";
    }
  }

  // Every record a file the act left or an original day gives, and how often each stands.
  std::map<Bytes, size_t, RecordOrder> counts;
  for (const ScenarioDay& file : left.files) {
    if (file.day) counts[file.Record()] = 0;
  }
  for (const ScenarioDay& d : scenario.days) {
    if (d.day) counts[d.Record()] = 0;
  }
  const bool changed = schedule != left.schedule;
  for (size_t at = 0; at + kDayRecordSize <= now.size(); at += kDayRecordSize) {
    const Bytes record(now.begin() + static_cast<ptrdiff_t>(at),
                       now.begin() + static_cast<ptrdiff_t>(at + kDayRecordSize));
    const auto known = counts.find(record);
    if (known != counts.end()) {
      ++known->second;
    } else if (changed && at / kDayRecordSize >= kept) {
      broken << "record " << at / kDayRecordSize + 1 << " is no file's; ";
    }
  }
  if (changed && now.size() % kDayRecordSize != 0) {
    broken << "ma.dat ends in a partial record (" << now.size() << " bytes); ";
  }
  for (const auto& [record, count] : counts) {
    if (count > 1)
      broken << "the record of day " << (record[0] | record[1] << 8) << " stands " << count
             << " times; ";
  }

  for (const ScenarioDay& file : left.files) {
    const std::optional<Bytes> bytes = disk.FileBytes(file.name);
    if (bytes && *bytes != file.bytes) broken << file.name << " is changed; ";
    if (bytes || allowance.window.count(file.name)) continue;
    if (!file.day || counts[file.Record()] == 0) {
      broken << file.name << " is deleted with its bytes in no record; ";
    }
  }
  for (const ScenarioDay& d : scenario.days) {
    if (!d.day || allowance.window.count(d.name)) continue;
    const auto leftFile = std::find_if(left.files.begin(), left.files.end(),
                                       [&](const ScenarioDay& f) { return f.name == d.name; });
    const bool wasThere = (leftFile != left.files.end() && leftFile->bytes == d.bytes) ||
                          HoldsRecordAt(before, d.Record());
    if (wasThere && disk.FileBytes(d.name) != d.bytes && counts[d.Record()] == 0) {
      broken << d.name << " is lost; ";
    }
  }

  if (endedNormally) {
    if (disk.Exists("MA.JNL")) broken << "the journal is left; ";
    for (const ScenarioDay& file : left.files) {
      if (file.day && !allowance.unlisted.count(file.name) && disk.Exists(file.name)) {
        broken << file.name << " is left; ";
      }
    }
  }
  return broken.str();
}

// Whether the disk holds a journal naming a batch still being written: from which record (from
// 0) its recovery may cut "ma.dat" back.
inline std::optional<size_t> WritingBatchAt(const FakeDisk& disk) {
  const std::optional<Bytes> journal = disk.FileBytes("MA.JNL");
  if (!journal) return std::nullopt;
  const DecodedJournal decoded = DecodeJournal(*journal);
  if (decoded.kind != JournalKind::kValid || decoded.commit) return std::nullopt;
  return decoded.journal.firstRecord - 1;
}

struct Tally {
  size_t crashPoints = 0;
  size_t schedules = 0;
  size_t acts = 0;
  size_t runs = 0;
  size_t cannotJudge = 0;  // runs stopped at 0535
  size_t refused = 0;      // recoveries refused a delete
  size_t secondRuns = 0;
  size_t inWindow = 0;  // day files deleted after "ma.dat" was taken and before the next look
};

// Whether a journal in `contents` commits a batch one of whose day files, still there, is
// read-only: its recovery may not delete it.
inline bool CommittedReadOnlyFile(const Contents& contents, const Known& known) {
  std::optional<Bytes> journal;
  for (const auto& [name, bytes] : contents) {
    if (name == "MA.JNL") journal = bytes;
  }
  if (!journal) return false;
  const DecodedJournal decoded = DecodeJournal(*journal);
  if (decoded.kind != JournalKind::kValid || !decoded.commit) return false;
  for (const JournalFile& file : decoded.journal.files) {
    const auto attributes = known.attributes.find(file.hostName);
    const bool there = std::any_of(contents.begin(), contents.end(),
                                   [&](const auto& entry) { return entry.first == file.hostName; });
    if (there && attributes != known.attributes.end() &&
        (attributes->second & kAttrReadOnly) != 0) {
      return true;
    }
  }
  return false;
}

// Empty when a run that started on `before` ended as rule 6 has it. `doubtAllowed`: the act may
// have left bytes the recovery cannot judge.
inline std::string EndedAsItShould(const Contents& before, const Known& known,
                                   const FakeDisk& after, const RunOutcome& outcome,
                                   bool doubtAllowed, Tally& tally) {
  std::string wrong;
  const auto ended = [&] {
    return "status " + std::to_string(outcome.status) + " error " +
           std::to_string(outcome.errorCode) + " (" +
           outcome.report.substr(std::min(outcome.report.size(), outcome.report.rfind("address"))) +
           ")";
  };
  if (outcome.report.find("address 0001:0535") != std::string::npos) {
    ++tally.cannotJudge;
    if (!doubtAllowed) wrong += "stopped as unable to judge what it found; ";
    if (outcome.status != 255 || outcome.errorCode != 75)
      wrong += "it ended with " + ended() + "; ";
    if (ContentsOf(after) != before) wrong += "stopped as unable to judge, yet changed the disk; ";
    return wrong;
  }
  // A day file the recovery may not delete (read-only, its record committed) stops the run
  // there once the others are deleted, keeping the journal.
  if (outcome.report.find("address 0001:0540") != std::string::npos) {
    ++tally.refused;
    if (!CommittedReadOnlyFile(before, known)) wrong += "its recovery refused a delete; ";
    if (outcome.status != 255 || outcome.errorCode != 75)
      wrong += "it ended with " + ended() + "; ";
    if (!after.Exists("MA.JNL")) wrong += "a refused recovery removed the journal; ";
    return wrong;
  }
  const RecoveryDeletes recovery = RecoveryDeletesOf(after);
  std::vector<ScenarioDay> listing;
  for (ScenarioDay& file : FilesOf(before, known)) {
    if (recovery.deleted.count(file.name) == 0) listing.push_back(std::move(file));
  }
  std::vector<const ScenarioDay*> pointers;
  for (const ScenarioDay& file : listing) pointers.push_back(&file);
  const ModelEnd model = ModelRun(pointers);
  if (outcome.status != model.status || outcome.errorCode != model.errorCode) {
    wrong += "ended with " + ended() + ", expected status " + std::to_string(model.status) +
             " error " + std::to_string(model.errorCode) + "; ";
  }
  const Bytes schedule = after.FileBytes("MA.DAT").value_or(Bytes{});
  for (size_t i = 0; i < listing.size(); ++i) {
    const ScenarioDay& file = listing[i];
    if (i < model.recordsWritten) {
      if (!HoldsRecordAt(schedule, file.Record())) wrong += file.name + " is not in ma.dat; ";
      if (after.Exists(file.name)) wrong += file.name + " is left; ";
    } else if (!after.Exists(file.name)) {
      wrong += file.name + " is gone, after where the run stopped; ";
    }
  }
  if (after.Exists("MA.JNL")) wrong += "the journal is left; ";
  return wrong;
}

// One run after the act, judged by rule 6 and by the rest of the promise.
inline std::string RunAndJudge(const Scenario& scenario, const RunSettings& settings,
                               FakeDisk& disk, const Left& left, const Known& known, const Act& act,
                               Allowance& allowance, Tally& tally, RunOutcome& outcome) {
  const Contents before = ContentsOf(disk);
  const std::optional<size_t> writing = WritingBatchAt(disk);
  if (writing) allowance.cutFrom = std::min(allowance.cutFrom.value_or(*writing), *writing);
  ++tally.runs;
  outcome = RunProgram(disk, settings);
  if (outcome.crashed) return "the run crashed; ";
  return EndedAsItShould(before, known, disk, outcome, act.mayLeaveDoubt && writing, tally) +
         Broken(scenario, left, disk, allowance, outcome.status == 0);
}

// The program started on the disk the act left, and once more after a run that ended in a
// failure. Empty when every promise holds.
inline std::string RestartAfterAct(const Scenario& scenario, const RunSettings& settings,
                                   FakeDisk& disk, const Left& left, const Known& known,
                                   const Act& act, Tally& tally) {
  Allowance allowance;
  RunOutcome outcome;
  std::string wrong =
      RunAndJudge(scenario, settings, disk, left, known, act, allowance, tally, outcome);
  if (!wrong.empty() || outcome.status == 0) return wrong;
  ++tally.secondRuns;
  FakeDisk again = disk.AfterCrash(CrashSchedule::KeepAll());
  wrong = RunAndJudge(scenario, settings, again, left, known, act, allowance, tally, outcome);
  return wrong.empty() ? "" : "in the run after: " + wrong;
}

}  // namespace do2zo4::fault_suite
