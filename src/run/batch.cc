#include "run/batch.h"

#include <utility>

#include "console/messages.h"
#include "formats/schedule_formats.h"

namespace do2zo4 {

Batch::Batch(RunFiles& files, RunEnd& runEnd) : files_(files), runEnd_(runEnd) {}

void Batch::Begin(const FileStamp& schedule, uint32_t firstRecord,
                  std::vector<JournalFile> planned) {
  // The plan stays as the journal names it: its day numbers and inodes are asked file by file.
  firstRecord_ = firstRecord;
  journal_ = Journal{false, schedule.device, schedule.inode, firstRecord, std::move(planned)};
  journalBytes_ = EncodeJournal(journal_);
  written_.clear();
  written_.reserve(journal_.files.size());
  runEnd_.MarkStep(0x1410);
  WriteJournal();
  open_ = true;
}

void Batch::WriteJournal() {
  const std::vector<uint8_t>& bytes = journalBytes_;
  const bool create = !journalExists_;
  if (create) {
    files_.CreateNew(kJournalFile, kJournalName);
    journalExists_ = true;
  }
  // Rewritten in place: a journal torn on the way names no batch, and by then nothing of the
  // new batch is written and all of the last one is committed.
  files_.WriteAt(kJournalFile, 0, bytes);
  files_.Cut(kJournalFile, static_cast<uint32_t>(bytes.size()));
  files_.Sync(kJournalFile);
  // The journal's entry, and a "ma.dat" made just before it, are durable before any record.
  if (create) files_.CommitDirectory();
}

void Batch::Written(std::string_view name, const FileStamp& stamp) {
  written_.push_back(WrittenFile{name, stamp});
}

uint32_t Batch::EndOfRecord(size_t n) const {
  return static_cast<uint32_t>(
      RecordOffset(firstRecord_ + static_cast<uint32_t>(n), kDayRecordSize));
}

void Batch::Commit() {
  open_ = false;
  runEnd_.MarkStep(0x1411);
  if (const DosError synced = files_.TrySync(kScheduleFile); synced != DosError::kNone) {
    // The batch's records may not be on the disk, so none of its day files may go; the records
    // are cut off again, and where even that cannot be made sure, the journal says so.
    if (files_.TryCut(kScheduleFile, EndOfRecord(0)) != DosError::kNone ||
        files_.TrySync(kScheduleFile) != DosError::kNone) {
      MarkDeleteNothing(journalBytes_);
      WriteJournal();
      // Kept only once it says so: unmarked, it would have the next run trust these records.
      journalKeptForRecovery_ = true;
    } else {
      RemoveJournal();
    }
    files_.Fail(synced);
  }

  runEnd_.MarkStep(0x1408);
  // Records written into a file removed or replaced since would leave with its day files.
  if (const DosError named = files_.TryCheckStillNamed(kScheduleFile); named != DosError::kNone) {
    RemoveJournal();
    if (named == DosError::kFailOnCriticalError) files_.Fail(named);
    runEnd_.FailRun(error_number::kPathFileAccessError);
  }
  for (size_t k = 0; k < written_.size(); ++k) {
    const DosError deleted = files_.TryDelete(written_[k].name, written_[k].stamp);
    if (deleted == DosError::kNone) continue;
    // This file's record stays, as it would have had it been committed alone; the files after
    // it keep their days, so their records go. Where that cut cannot be made sure, the next
    // run finishes it from the journal; with no record after this one there is nothing to cut.
    const bool cut = files_.TryCut(kScheduleFile, EndOfRecord(k + 1)) == DosError::kNone &&
                     files_.TrySync(kScheduleFile) == DosError::kNone;
    if (cut || k + 1 == written_.size()) {
      files_.CommitDirectory();
      RemoveJournal();
    } else {
      journalKeptForRecovery_ = true;
    }
    files_.Fail(deleted);
  }
  files_.CommitDirectory();
  written_.clear();
}

void Batch::CommitBeforeFailure() {
  if (open_ && !written_.empty()) Commit();
  open_ = false;
  if (!journalKeptForRecovery_) RemoveJournal();
}

void Batch::RemoveJournal() {
  if (!journalExists_) return;
  files_.Close(kJournalFile);
  files_.Delete(kJournalName);
  journalExists_ = false;
  files_.CommitDirectory();
}

}  // namespace do2zo4
