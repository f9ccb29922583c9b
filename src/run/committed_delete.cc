#include "run/committed_delete.h"

#include "console/messages.h"
#include "run/recovery_plan.h"
#include "run/run_batch_reader.h"
#include "run/run_rules.h"

namespace do2zo4 {

FailureCause CommittedDelete::Cause() const {
  if (outcome != DeleteOutcome::kProtected) return FailureCause::kOther;
  return errorNumber == error_number::kFileNotFound ? FailureCause::kHiddenOrSystem
                                                    : FailureCause::kWriteProtected;
}

CommittedDelete DeleteCommittedFile(RunFiles& files, const Journal& journal, size_t k,
                                    uint64_t size, const FileStamp* asRead) {
  const JournalFile& file = journal.files[k];
  const HostFile host{file.hostName, file.inode};
  DosError refused = DosError::kNone;
  if (asRead != nullptr) {
    refused = files.TryDeleteHostFile(host, *asRead);
    if (refused == DosError::kNone) return {DeleteOutcome::kDeleted};
    if (refused == DosError::kFileNotFound) return {DeleteOutcome::kGone};
    if (refused != DosError::kAccessDenied)
      return {DeleteOutcome::kRefused, files.ErrorNumberOf(refused)};
  }
  // Its stamp moved (a touch, a chmod, a link made and removed move it with the bytes the same),
  // or there is none to go by: the bytes decide. Once more if the file moves between the look
  // and the delete; a second refusal is one.
  RunBatchReader reader(files);
  for (int attempt = 0; attempt < 2; ++attempt) {
    const CommittedFileJudgement judged =
        JudgeCommittedFile(journal, k, size, files.Length(kScheduleFile), reader);
    switch (judged.state) {
      case CommittedFileState::kGone:
        return {DeleteOutcome::kGone};
      case CommittedFileState::kRecordGone:
      case CommittedFileState::kOtherContent:
        return {DeleteOutcome::kKept};
      case CommittedFileState::kHeld:
        break;
    }
    if (const DosError nature = DeleteRefusal(judged.stamp.attributes); nature != DosError::kNone) {
      return {DeleteOutcome::kProtected, files.ErrorNumberOf(nature)};
    }
    refused = files.TryDeleteHostFile(host, judged.stamp);
    if (refused == DosError::kNone) return {DeleteOutcome::kDeleted};
    if (refused == DosError::kFileNotFound) return {DeleteOutcome::kGone};
    if (refused != DosError::kAccessDenied) break;
  }
  return {DeleteOutcome::kRefused, files.ErrorNumberOf(refused)};
}

}  // namespace do2zo4
