// Runs that commit their day files in batches, for the suites that crash them and let other
// programs act on what a crash left: the scenarios with the calls a clean run makes, the schedules
// tried at each crash point, and what a restart found and did in its recovery.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "call_log.h"
#include "fault_scenarios.h"
#include "formats/journal_format.h"

namespace do2zo4::fault_suite {

// The schedules tried at each crash point: every combination while they number at most this,
// else a spread that still takes each piece, size and directory change alone at each choice.
inline constexpr size_t kSchedulesPerCrash = 256;

struct BatchScenario {
  Scenario scenario;
  size_t batchFiles = 0;
  // A clean run's journal, record, sync and delete calls in order (see CommitOrder).
  std::string commitOrder;
};

inline void PrintTo(const BatchScenario& batched, std::ostream* out) {
  *out << batched.scenario.name;
}

inline std::vector<BatchScenario> BatchScenarios() {
  const ScenarioDay overflow{"40000.APT", std::nullopt, Pattern(30, 9)};
  return {
      // 3 + 3 + 1, the last batch cut short by the end; records cross 4 KiB pieces everywhere,
      // and a partial record left at the end of "ma.dat" is cut off before the first journal.
      {{"ThreeBatchesOverAPartialTail",
        {{"1.APT", 1, Pattern(4355, 1)},
         {"2.APT", 2, {}},
         {"3.APT", 3, Pattern(100, 3)},
         {"4.APT", 4, Pattern(5000, 4)},
         {"5.APT", 5, Pattern(67, 5)},
         {"6.APT", 6, Pattern(4096, 6)},
         {"7.APT", 7, Pattern(1, 7)}},
        Concat({RecordOf(100, Pattern(4355, 8)), Pattern(3000, 9)})},
       3,
       "tSCJKD"
       "WWWSJKndddD"
       "JK"
       "WWWSJKndddD"
       "JK"
       "WSJKndD"
       "neD"},
      // 2 + 2 + 1 into a new "ma.dat" (its entry made durable by the journal's directory sync),
      // the last batch ended by a name out of range.
      {{"OverflowEndsTheThirdBatch",
        {{"1.APT", 1, Pattern(4355, 11)},
         {"2.APT", 2, Pattern(300, 12)},
         {"3.APT", 3, Pattern(4355, 13)},
         {"4.APT", 4, Pattern(10, 14)},
         {"5.APT", 5, Pattern(2000, 15)},
         overflow},
        std::nullopt},
       2,
       "CJKD"
       "WWSJKnddD"
       "JK"
       "WWSJKnddD"
       "JK"
       "WSJKndD"
       "eD"},
      // Planned as three, the first batch ends at the read-only file, which stops the run before
      // its record is written.
      {{"ReadOnlyEndsABatch",
        {{"1.APT", 1, Pattern(4355, 21)},
         {"2.APT", 2, Pattern(700, 22)},
         {"3.APT", 3, Pattern(800, 23), kAttrReadOnly},
         {"4.APT", 4, Pattern(900, 24)}},
        Concat({RecordOf(200, Pattern(4355, 25))})},
       3,
       "CJKD"
       "WWSJKnddD"
       "eD"},
      // 2 + 1: the second batch, planned with the hidden file, ends at it, and so does the run.
      {{"HiddenEndsABatch",
        {{"1.APT", 1, Pattern(100, 31)},
         {"2.APT", 2, Pattern(4355, 32)},
         {"3.APT", 3, Pattern(200, 33)},
         {"4.APT", 4, Pattern(300, 34), kAttrHidden},
         {"5.APT", 5, Pattern(400, 35)}},
        std::nullopt},
       2,
       "CJKD"
       "WWSJKnddD"
       "JK"
       "WSJKndD"
       "eD"},
  };
}

// The record from which a journal on the disk names a batch still to be finished, if any.
inline std::optional<size_t> UnfinishedBatchStart(const FakeDisk& disk) {
  const std::optional<Bytes> journal = disk.FileBytes("MA.JNL");
  if (!journal) return std::nullopt;
  const DecodedJournal decoded = DecodeJournal(*journal);
  if (decoded.kind != JournalKind::kValid) return std::nullopt;
  return decoded.journal.firstRecord;
}

// What the recovery at the start of a run did, from the run's calls.
struct RecoveryDeletes {
  std::set<std::string> deleted;  // day files of the batch whose records it found in place
  bool refused = false;           // a delete refused: the run ends there, keeping the journal
};

inline RecoveryDeletes RecoveryDeletesOf(const FakeDisk& disk) {
  RecoveryDeletes deletes;
  const std::vector<DiskCall>& calls = disk.Calls();
  for (size_t k = 0; k < RecoveryEnd(calls); ++k) {
    const DiskCall& call = calls[k];
    if (call.op != DiskOp::kDeleteHostFile) continue;
    if (call.result == DosError::kNone) deletes.deleted.insert(call.name);
    if (call.result != DosError::kNone && call.result != DosError::kFileNotFound) {
      deletes.refused = true;
    }
  }
  return deletes;
}

inline std::string BatchScenarioName(const ::testing::TestParamInfo<BatchScenario>& batched) {
  return batched.param.scenario.name;
}

}  // namespace do2zo4::fault_suite
