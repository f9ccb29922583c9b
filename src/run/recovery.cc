#include "run/recovery.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "console/messages.h"
#include "formats/journal_format.h"
#include "formats/schedule_formats.h"
#include "run/batch.h"
#include "run/recovery_plan.h"
#include "run/run_rules.h"

namespace do2zo4 {
namespace {

DecodedJournal ReadJournal(RunFiles& files) {
  const uint32_t length = files.Length(kJournalFile);
  std::vector<uint8_t> bytes(std::min(length, kLargestJournal));
  bytes.resize(files.ReadFromStart(kJournalFile, bytes));
  return JudgeJournal(length, bytes);
}

void RemoveJournal(RunFiles& files) {
  files.Close(kJournalFile);
  files.Delete(kJournalName);
  files.CommitDirectory();
}

// The judgement's reads through the run's own file operations, so a failure ends the run.
class RunBatchReader final : public BatchReader {
 public:
  explicit RunBatchReader(RunFiles& files) : files_(files) {}
  DosError ReadScheduleRecord(uint32_t n, DayRecord& record) override {
    files_.ReadRecord(kScheduleFile, n, record.bytes);
    return DosError::kNone;
  }
  DosResult<bool> OpenDayFile(const HostFile& file) override {
    return {files_.OpenHostFile(kDayFile, file), DosError::kNone};
  }
  DosResult<FileStamp> DayFileStamp() override { return {files_.Stamp(kDayFile), DosError::kNone}; }
  DosError ReadDayFile(std::span<uint8_t, kDayFileBytes> slots) override {
    files_.ReadFromStart(kDayFile, slots);
    return DosError::kNone;
  }
  void CloseDayFile() override { files_.Close(kDayFile); }

 private:
  RunFiles& files_;
};

}  // namespace

void RecoverInterruptedRun(RunFiles& files, RunEnd& runEnd) {
  runEnd.MarkStep(0x0510);
  if (!files.OpenFirstInDirectory(kJournalFile, kJournalName, 1)) return;
  // Under the lock, so that the journal of a run still at work is never taken for a stale one.
  runEnd.MarkStep(0x0520);
  const bool scheduleFound =
      files.OpenRandom(kScheduleFile, kScheduleFileName, kDayRecordSize, IfMissing::kReport);
  if (scheduleFound) files.LockWhole(kScheduleFile);

  runEnd.MarkStep(0x0510);
  const FileStamp batchBegan = files.Stamp(kJournalFile);
  const DecodedJournal decoded = ReadJournal(files);
  std::optional<FileStamp> schedule;
  if (decoded.kind != JournalKind::kForeign && scheduleFound) schedule = files.Stamp(kScheduleFile);
  switch (DecideRecovery(decoded, schedule)) {
    case RecoveryAction::kRefuse:
      runEnd.FailRun(error_number::kPathFileAccessError);
    case RecoveryAction::kRemoveJournal:
      runEnd.MarkStep(0x0550);
      RemoveJournal(files);
      files.Close(kScheduleFile);
      return;
    case RecoveryAction::kFinishBatch:
      break;
  }
  const Journal& journal = decoded.journal;

  runEnd.MarkStep(0x0520);
  // Whatever the cut-off run wrote is on the disk before anything is judged by it.
  files.Sync(kScheduleFile);
  const uint32_t length = files.Length(kScheduleFile);

  runEnd.MarkStep(0x0530);
  RunBatchReader reader(files);
  const BatchJudgement judged = JudgeBatch(journal, length, batchBegan, reader);
  if (length > judged.end) {
    files.Cut(kScheduleFile, static_cast<uint32_t>(judged.end));
    files.Sync(kScheduleFile);
  }

  runEnd.MarkStep(0x0540);
  for (size_t k = 0; k < judged.converted; ++k) {
    if (judged.present[k]) {
      files.DeleteHostFile(HostFile{journal.files[k].hostName, journal.files[k].inode});
    }
  }
  files.CommitDirectory();

  runEnd.MarkStep(0x0550);
  RemoveJournal(files);
  files.Close(kScheduleFile);
}

}  // namespace do2zo4
