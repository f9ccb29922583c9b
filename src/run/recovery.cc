#include "run/recovery.h"

#include <algorithm>
#include <vector>

#include "console/messages.h"
#include "formats/journal_format.h"
#include "formats/schedule_formats.h"
#include "run/batch.h"
#include "run/committed_delete.h"
#include "run/recovery_plan.h"
#include "run/run_batch_reader.h"
#include "run/run_rules.h"
#include "run/run_steps.h"

namespace do2zo4 {
namespace {

DecodedJournal ReadJournal(RunFiles& files) {
  const uint32_t length = files.Length(kJournalFile);
  std::vector<uint8_t> bytes(std::min(length, kLargestJournal));
  bytes.resize(files.ReadFromStart(kJournalFile, bytes));
  return JudgeJournal(length, bytes);
}

// A journal this run cannot judge: it stays as it is, and so does everything it names.
[[noreturn]] void StopOnDoubt(RunFiles& files, RunEnd& runEnd) {
  MarkStep(runEnd, RunStep::kJournalInDoubt);
  files.Fail(error_number::kPathFileAccessError, kJournalFile, FailureCause::kJournalDoubt);
}

// The journal is acted on only while it is the file read: under the directory's lock no other
// run touches it, but another program might have put a file of its own under its name.
void CheckJournalStillNamed(RunFiles& files, RunEnd& runEnd) {
  if (files.TryCheckStillNamed(kJournalFile) != DosError::kNone) StopOnDoubt(files, runEnd);
}

void RemoveJournal(RunFiles& files, RunEnd& runEnd) {
  MarkStep(runEnd, RunStep::kRemoveLeftJournal);
  CheckJournalStillNamed(files, runEnd);
  MarkStep(runEnd, RunStep::kRemoveLeftJournal);
  files.Close(kJournalFile);
  files.Delete(kJournalName);
  files.CommitDirectory();
  files.Close(kScheduleFile);
}

// A committed batch: never cut; each day file whose record stands goes, the others stay to be
// converted again. A delete that fails stops the run once the others are tried, keeping the
// journal.
void FinishDeletes(RunFiles& files, RunEnd& runEnd, const Journal& journal,
                   const JournalCommit& commit) {
  MarkStep(runEnd, RunStep::kOpenJournalsSchedule);
  // The trailer may have been read from memory after its sync failed: both it and the records
  // are made durable before any day file goes for them.
  files.Sync(kScheduleFile);
  files.Sync(kJournalFile);
  CheckJournalStillNamed(files, runEnd);
  MarkStep(runEnd, RunStep::kFinishDeletes);
  uint8_t firstFailure = 0;
  size_t failedFile = 0;
  FailureCause failedCause = FailureCause::kOther;
  for (size_t k = 0; k < commit.sizes.size(); ++k) {
    // Once "ma.dat" is removed or replaced, its records are no reason to delete anything.
    if (k % kDeletesPerScheduleCheck == 0) {
      const DosError named = files.TryCheckStillNamed(kScheduleFile);
      if (named == DosError::kFailOnCriticalError) files.Fail(named, kScheduleFile);
      if (named != DosError::kNone) files.Fail(error_number::kPathFileAccessError, kScheduleFile);
    }
    const CommittedDelete deleted =
        DeleteCommittedFile(files, journal, k, commit.sizes[k], nullptr);
    if (deleted.refused() && firstFailure == 0) {
      firstFailure = deleted.errorNumber;
      failedFile = k;
      failedCause = deleted.Cause();
    }
  }
  files.CommitDirectory();
  if (firstFailure != 0) {
    files.FailHostNamed(firstFailure, journal.files[failedFile].hostName, failedCause);
  }
}

// A batch still being written: cut back to where it began, only when all that stands from
// there on is provably its own.
void CutBack(RunFiles& files, RunEnd& runEnd, const Journal& journal) {
  MarkStep(runEnd, RunStep::kJudgeBatch);
  RunBatchReader reader(files);
  const WritingJudgement judged = JudgeWritingBatch(journal, files.Length(kScheduleFile), reader);
  if (judged.doubt != JournalDoubt::kNone) StopOnDoubt(files, runEnd);
  if (!judged.cutTo) return;
  CheckJournalStillNamed(files, runEnd);
  MarkStep(runEnd, RunStep::kJudgeBatch);
  files.Cut(kScheduleFile, static_cast<uint32_t>(*judged.cutTo));
  files.Sync(kScheduleFile);
}

}  // namespace

void RecoverInterruptedRun(Platform& platform, RunFiles& files, RunEnd& runEnd) {
  // First the lock, then the look: a journal read before it might be a live run's, or one that
  // run removes and a third one follows.
  MarkStep(runEnd, RunStep::kLockDirectory);
  files.LockDirectory();
  MarkStep(runEnd, RunStep::kReadJournal);
  if (!files.OpenFirstInDirectory(kJournalFile, kJournalName, 1)) return;
  MarkStep(runEnd, RunStep::kOpenJournalsSchedule);
  const bool scheduleFound =
      files.OpenRandom(kScheduleFile, kScheduleFileName, kDayRecordSize, IfMissing::kReport);
  if (scheduleFound) files.LockWhole(kScheduleFile);

  MarkStep(runEnd, RunStep::kReadJournal);
  const DecodedJournal decoded = ReadJournal(files);
  switch (decoded.kind) {
    case JournalKind::kForeign:
      files.Fail(error_number::kPathFileAccessError, kJournalFile);
    case JournalKind::kOtherVersion:
    case JournalKind::kTooLong:
      StopOnDoubt(files, runEnd);
    case JournalKind::kUnreadable:
      // Only a header torn while it was written reads so, and then no record of its batch was.
      RemoveJournal(files, runEnd);
      return;
    case JournalKind::kValid:
      break;
  }
  const Journal& journal = decoded.journal;
  // With no "ma.dat" the batch's records are gone with it: its day files are converted again.
  if (!scheduleFound) {
    RemoveJournal(files, runEnd);
    return;
  }

  MarkStep(runEnd, RunStep::kJudgeBatch);
  const DayFileListingResult listed = ListDayFiles(platform);
  if (listed.errorNumber != 0) files.FailInDirectory(listed.errorNumber);
  RunBatchReader reader(files);
  if (JudgeNames(journal, listed.files, reader).doubt != JournalDoubt::kNone) {
    StopOnDoubt(files, runEnd);
  }

  if (decoded.commit) {
    FinishDeletes(files, runEnd, journal, *decoded.commit);
  } else {
    CutBack(files, runEnd, journal);
  }
  RemoveJournal(files, runEnd);
}

}  // namespace do2zo4
