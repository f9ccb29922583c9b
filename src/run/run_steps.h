// The steps of a run, each by the address its failure report gives: the step's place in the
// run's order, 14.7 as 1407h. A failure is reported at the step it happened in, so each step
// that can fail is one the manual's list of addresses explains.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "console/run_end.h"

namespace do2zo4 {

enum class RunStep : uint16_t {
  kClearScreen = 0x0100,
  kHomeCursor = 0x0200,
  kShowBanner = 0x0300,
  kSetColours = 0x0400,
  kShowStart = 0x0500,
  // Finishing an interrupted run's batch.
  kLockDirectory = 0x0505,
  kReadJournal = 0x0510,
  kOpenJournalsSchedule = 0x0520,
  kJudgeBatch = 0x0530,
  kJournalInDoubt = 0x0535,
  kFinishDeletes = 0x0540,
  kRemoveLeftJournal = 0x0550,
  // Counting and listing the day files.
  kCountDayFiles = 0x0600,
  kEndWithNothing = 0x0700,
  kMakeNameTable = 0x0800,
  kListDayFiles = 0x1100,
  kOpenSchedule = 0x1200,
  kMeasureSchedule = 0x1300,
  // A day file's turn.
  kShowName = 0x1401,
  kFixRecordNumber = 0x1402,
  kTakeDayNumber = 0x1403,
  kOpenDayFile = 0x1404,
  kReadDayFile = 0x1405,
  kCloseDayFile = 0x1406,
  kWriteRecord = 0x1407,
  kDeleteDayFiles = 0x1408,
  // A batch's journal and commit.
  kWriteJournal = 0x1410,
  kSyncRecords = 0x1411,
  kCommitBatch = 0x1412,
  kRemoveJournal = 0x1413,
  // The end.
  kCloseSchedule = 0x1500,
  kShowEnd = 0x1600,
  kFinalCursor = 0x1700,
  kFinalColours = 0x1800,
  kEndRun = 0x1900,
};

struct RunStepEntry {
  RunStep step;
  bool mayFail;  // a failure can be reported at it
};

// Every step, in the run's order.
inline constexpr std::array<RunStepEntry, 35> kRunSteps = {{
    {RunStep::kClearScreen, false},   {RunStep::kHomeCursor, false},
    {RunStep::kShowBanner, false},    {RunStep::kSetColours, false},
    {RunStep::kShowStart, false},     {RunStep::kLockDirectory, true},
    {RunStep::kReadJournal, true},    {RunStep::kOpenJournalsSchedule, true},
    {RunStep::kJudgeBatch, true},     {RunStep::kJournalInDoubt, true},
    {RunStep::kFinishDeletes, true},  {RunStep::kRemoveLeftJournal, true},
    {RunStep::kCountDayFiles, true},  {RunStep::kEndWithNothing, false},
    {RunStep::kMakeNameTable, true},  {RunStep::kListDayFiles, false},
    {RunStep::kOpenSchedule, true},   {RunStep::kMeasureSchedule, true},
    {RunStep::kShowName, false},      {RunStep::kFixRecordNumber, false},
    {RunStep::kTakeDayNumber, true},  {RunStep::kOpenDayFile, true},
    {RunStep::kReadDayFile, true},    {RunStep::kCloseDayFile, false},
    {RunStep::kWriteRecord, true},    {RunStep::kDeleteDayFiles, true},
    {RunStep::kWriteJournal, true},   {RunStep::kSyncRecords, true},
    {RunStep::kCommitBatch, true},    {RunStep::kRemoveJournal, true},
    {RunStep::kCloseSchedule, false}, {RunStep::kShowEnd, false},
    {RunStep::kFinalCursor, false},   {RunStep::kFinalColours, false},
    {RunStep::kEndRun, false},
}};

// The step the run is at, for the report of a failure there.
inline void MarkStep(RunEnd& runEnd, RunStep step) {
  runEnd.MarkStep(static_cast<uint16_t>(step));
}

}  // namespace do2zo4
