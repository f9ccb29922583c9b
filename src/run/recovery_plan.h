// The judgement behind the recovery of an interrupted run, made by reading only: what a file
// under the journal's name is, whether it names a batch of this "ma.dat", and which of the
// batch's day files have their exact records there. The recovery (recovery.h) acts on it; the
// preview (--list) shows what it would do.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "formats/journal_format.h"
#include "formats/schedule_formats.h"
#include "platform/disk.h"

namespace do2zo4 {

// A journal of ours names at most a batch's files; a longer file is read only far enough to
// tell whether it is ours.
inline constexpr uint32_t kLargestJournal = 4 * 1024 * 1024;

// What a journal file of `length` bytes is, judged by its first bytes (at most kLargestJournal).
DecodedJournal JudgeJournal(uint32_t length, std::span<const uint8_t> firstBytes);

enum class RecoveryAction : uint8_t {
  kRefuse,         // another program's file under our name: not ours to remove, and no run may
                   // go on over it (75)
  kRemoveJournal,  // nothing to finish: no batch named, no "ma.dat" (its records went with it),
                   // or another one
  kFinishBatch,    // a batch of this "ma.dat": finish it, then remove the journal
};
// `schedule`: the stamp of the "ma.dat" found, nullopt when there is none.
RecoveryAction DecideRecovery(const DecodedJournal& journal,
                              const std::optional<FileStamp>& schedule);

// The reads the judgement of a batch makes. A read that fails ends the judgement with its
// error; the run's own reads end the run instead, so for the run they never return one.
class BatchReader {
 public:
  // Record n (from 1) of "ma.dat", zeros past its end.
  virtual DosError ReadScheduleRecord(uint32_t n, DayRecord& record) = 0;
  // Opens the day file `file` names, if it is still that file: false when it is gone.
  virtual DosResult<bool> OpenDayFile(const HostFile& file) = 0;
  // The open day file's stamp, and its first bytes (up to 4,355) into `slots`.
  virtual DosResult<FileStamp> DayFileStamp() = 0;
  virtual DosError ReadDayFile(std::span<uint8_t, kDayFileBytes> slots) = 0;
  virtual void CloseDayFile() = 0;

 protected:
  ~BatchReader() = default;
};

struct BatchJudgement {
  DosError error = DosError::kNone;  // the read that ended the judgement early
  // The longest run of the batch's files, from its first, whose records are whole and right.
  size_t converted = 0;
  // Of those, the ones whose day file still stands, with its attributes: they are deleted.
  std::vector<bool> present;
  std::vector<uint8_t> attributes;
  // Where the converted records end: "ma.dat" is cut to this length when it is longer.
  uint64_t end = 0;
};
// `length`: the length of "ma.dat"; `batchBegan`: the journal's stamp (its change time is when
// the batch began).
BatchJudgement JudgeBatch(const Journal& journal, uint32_t length, const FileStamp& batchBegan,
                          BatchReader& reader);

}  // namespace do2zo4
