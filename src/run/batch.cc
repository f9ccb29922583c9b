#include "run/batch.h"

#include <algorithm>
#include <utility>

#include "console/messages.h"
#include "formats/schedule_formats.h"
#include "run/batch_plan.h"
#include "run/committed_delete.h"
#include "run/recovery_plan.h"
#include "run/run_rules.h"
#include "run/run_steps.h"

namespace do2zo4 {

Batch::Batch(RunFiles& files, RunEnd& runEnd, const NameTable& names, const FileStamp& schedule,
             uint32_t scheduleLength, size_t limit)
    : files_(files),
      runEnd_(runEnd),
      names_(names),
      schedule_(schedule),
      scheduleLength_(scheduleLength),
      appendBase_(AppendBase(scheduleLength)),
      limit_(limit) {
  // A failure from here on ends the run as one that committed each file on its own would: what
  // the open batch has written is committed before the report.
  runEnd_.SetBeforeFailureReport([this] { CommitBeforeFailure(); });
}

void Batch::EndBefore(FileStamp& stamp) {
  Commit();
  stamp = files_.Stamp(kDayFile);
}

void Batch::BeginAt(size_t entry, int16_t day) {
  Begin(RecordOf(entry), PlanBatch(names_, entry, day, limit_, files_));
}

void Batch::Finish() {
  if (open()) Commit();
  runEnd_.SetBeforeFailureReport(nullptr);
  MarkStep(runEnd_, RunStep::kRemoveJournal);
  RemoveJournal();
}

void Batch::Begin(uint32_t firstRecord, std::vector<JournalFile> planned) {
  // The plan stays as the journal names it: its day numbers and inodes are asked file by file.
  journal_ = Journal{JournalScheduleOf(schedule_), firstRecord, std::move(planned)};
  journalBytes_ = EncodeJournal(journal_);
  written_.clear();
  written_.reserve(journal_.files.size());
  MarkStep(runEnd_, RunStep::kWriteJournal);
  // Grown or cut since by a program that ignores the lock: the records to come would go over
  // its bytes, or past a gap.
  if (files_.Length(kScheduleFile) != scheduleLength_) {
    files_.Fail(error_number::kPathFileAccessError, kScheduleFile);
  }
  // Left by a write cut off, and written over by the first record anyway; gone for good
  // before the journal says that nothing past its place is anyone's but the batch's.
  const auto start = static_cast<uint32_t>(RecordOffset(firstRecord, kDayRecordSize));
  if (scheduleLength_ > start) {
    files_.Cut(kScheduleFile, start);
    files_.Sync(kScheduleFile);
  }
  WriteJournal();
  state_ = State::kWriting;
}

void Batch::WriteJournal() {
  const bool create = !journalExists_;
  if (create) {
    files_.CreateNew(kJournalFile, kJournalName);
    journalExists_ = true;
    journalEnd_ = 0;
  }
  // Appended behind the last batch's trailer, never written over it: torn on the way, the new
  // header reads as none, and the last batch, finished, is what the journal names.
  AppendToJournal(journalBytes_);
  // The journal's entry, and a "ma.dat" made just before it, are durable before any record.
  if (create) files_.CommitDirectory();
}

void Batch::AppendToJournal(std::span<const uint8_t> bytes) {
  files_.WriteAt(kJournalFile, journalEnd_, bytes);
  files_.Sync(kJournalFile);
  journalEnd_ += static_cast<uint32_t>(bytes.size());
}

void Batch::Commit() {
  // From here on the journal stays until the batch is finished: a failure leaves it for the next
  // run, which alone can tell what reached the disk.
  state_ = State::kUnresolved;
  MarkStep(runEnd_, RunStep::kSyncRecords);
  files_.Sync(kScheduleFile);

  MarkStep(runEnd_, RunStep::kCommitBatch);
  JournalCommit commit;
  commit.sizes.reserve(written_.size());
  for (const WrittenFile& file : written_) commit.sizes.push_back(file.stamp.size);
  AppendToJournal(EncodeCommit(journalBytes_, commit));

  MarkStep(runEnd_, RunStep::kDeleteDayFiles);
  // The failures are reported once the others are tried, each with the file it was about: one of
  // the batch's, which the screen may have shown long before.
  uint8_t firstFailure = 0;
  size_t failedFile = 0;
  FailureCause failedCause = FailureCause::kOther;
  // A day file changed since its read, or gone since, as a delete by its name would find it.
  uint8_t firstMissed = 0;
  size_t missedFile = 0;
  const uint64_t end =
      RecordOffset(journal_.firstRecord + static_cast<uint32_t>(written_.size()), kDayRecordSize);
  for (size_t k = 0; k < written_.size(); ++k) {
    // Records written into a file removed or replaced since, or cut off it, would leave with
    // their day files: the journal stays, and the next run judges by the records that stand.
    if (k % kDeletesPerScheduleCheck == 0) {
      if (const DosError named = files_.TryCheckStillNamed(kScheduleFile);
          named != DosError::kNone) {
        if (named == DosError::kFailOnCriticalError) files_.Fail(named, kScheduleFile);
        files_.Fail(error_number::kPathFileAccessError, kScheduleFile);
      }
      if (files_.Length(kScheduleFile) < end) {
        files_.Fail(error_number::kPathFileAccessError, kScheduleFile);
      }
    }
    const CommittedDelete deleted =
        DeleteCommittedFile(files_, journal_, k, commit.sizes[k], &written_[k].stamp);
    switch (deleted.outcome) {
      case DeleteOutcome::kDeleted:
        break;
      case DeleteOutcome::kRefused:
      case DeleteOutcome::kProtected:
        // Stops the run once the batch's other files are tried: the journal stays, and the next
        // run deletes the file rather than convert it again.
        if (firstFailure == 0) {
          firstFailure = deleted.errorNumber;
          failedFile = k;
          failedCause = deleted.Cause();
        }
        break;
      case DeleteOutcome::kKept:
        if (firstMissed == 0) {
          firstMissed = error_number::kPathFileAccessError;
          missedFile = k;
        }
        break;
      case DeleteOutcome::kGone:
        // Another file under its name now is one more that changed; none is one not found.
        if (firstMissed == 0) {
          firstMissed = files_.TryIdentify(written_[k].name).ok()
                            ? error_number::kPathFileAccessError
                            : error_number::kFileNotFound;
          missedFile = k;
        }
        break;
    }
  }
  files_.CommitDirectory();
  if (firstFailure != 0) {
    files_.FailHostNamed(firstFailure, journal_.files[failedFile].hostName, failedCause);
  }
  written_.clear();
  state_ = State::kIdle;
  // A day file changed since it was read is another day now: it stays for the next run, which
  // converts it as it is, and its record keeps what was read. Nothing is left for a recovery.
  if (firstMissed != 0) {
    RemoveJournal();
    MarkStep(runEnd_, RunStep::kDeleteDayFiles);
    files_.FailHostNamed(firstMissed, journal_.files[missedFile].hostName);
  }
}

void Batch::CommitBeforeFailure() {
  // The commit may look at a day file again through the run's day file number.
  files_.Close(kDayFile);
  if (state_ == State::kWriting && !written_.empty()) Commit();
  if (state_ == State::kUnresolved) return;
  // Nothing of a batch written, or a batch finished: the journal names nothing left to do.
  // Where it cannot go now, the next run removes it; the failure at hand is the one to report.
  if (TryRemoveJournal() == DosError::kNone) journalExists_ = false;
  state_ = State::kIdle;
}

DosError Batch::TryRemoveJournal() {
  if (!journalExists_) return DosError::kNone;
  files_.Close(kJournalFile);
  const DosError deleted = files_.TryDelete(kJournalName);
  if (deleted != DosError::kNone) return deleted;
  return files_.TryCommitDirectory();
}

void Batch::RemoveJournal() {
  if (!journalExists_) return;
  // Under the directory's lock no other run touches it; another program might have put a file
  // of its own under the name.
  files_.CheckStillNamed(kJournalFile);
  files_.Close(kJournalFile);
  files_.Delete(kJournalName);
  journalExists_ = false;
  files_.CommitDirectory();
}

}  // namespace do2zo4
