// Deleting a day file of a committed batch, at the commit and in the recovery alike: it goes only
// when its record stands at its place in "ma.dat" holding exactly its bytes and it is unchanged,
// judged just before its own delete (a delete is never atomic with its check: the window is that
// one check). A day file that cannot be deleted by its nature (hidden, system, read-only) is
// refused, never taken for one that is gone.
#pragma once

#include <cstddef>
#include <cstdint>

#include "console/failure_hint.h"
#include "formats/journal_format.h"
#include "run/run_files.h"

namespace do2zo4 {

// How many day files are deleted between two looks at whether "ma.dat" still stands under its
// name: once it is gone, no more of them may go for its records.
inline constexpr size_t kDeletesPerScheduleCheck = 64;

enum class DeleteOutcome : uint8_t {
  kDeleted,
  kGone,       // not there any more: nothing to delete
  kKept,       // changed since it was read, or its record is no longer at its place: it stays
               // and is converted again
  kRefused,    // its delete was refused or failed: `errorNumber` says why
  kProtected,  // refused by its nature, write-protected, hidden or system: `errorNumber` too
};
struct CommittedDelete {
  DeleteOutcome outcome = DeleteOutcome::kDeleted;
  uint8_t errorNumber = 0;
  bool refused() const {
    return outcome == DeleteOutcome::kRefused || outcome == DeleteOutcome::kProtected;
  }
  // What stands in the way, for the line after the report.
  FailureCause Cause() const;
};

// What stands in the way of a delete refused by the file's nature (DeleteRefusal).
inline FailureCause DeleteRefusalCause(DosError refusal) {
  return refusal == DosError::kFileNotFound ? FailureCause::kHiddenOrSystem
                                            : FailureCause::kWriteProtected;
}

// File k of the committed batch `journal`, read at `size` bytes. `asRead`, where the run has the
// file's stamp from its own read, is tried first: unchanged since, it goes without another look.
CommittedDelete DeleteCommittedFile(RunFiles& files, const Journal& journal, size_t k,
                                    uint64_t size, const FileStamp* asRead);

}  // namespace do2zo4
