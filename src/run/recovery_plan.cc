#include "run/recovery_plan.h"

#include <algorithm>
#include <array>

namespace do2zo4 {
namespace {

// Whether the day file a batch names may go: it holds exactly the record that stands at its place.
// Otherwise it counts as gone when it is absent or is another file now (changed since its batch
// began, or new under a reused inode number), and as not converted when it is the file it was.
// The content decides first: a change time moves also with a deletion a crash undid, or a link.
enum class DayFileState : uint8_t { kGone, kConverted, kNotConverted };

struct DayFileVerdict {
  DosError error = DosError::kNone;
  DayFileState state = DayFileState::kGone;
  uint8_t attributes = 0;
};

bool ChangedSince(const FileStamp& stamp, const FileStamp& batchBegan) {
  return stamp.changedSeconds > batchBegan.changedSeconds ||
         (stamp.changedSeconds == batchBegan.changedSeconds &&
          stamp.changedNanoseconds > batchBegan.changedNanoseconds);
}

DayFileVerdict StateOf(BatchReader& reader, const JournalFile& file, const FileStamp& batchBegan,
                       const DayRecord& recordThere) {
  const DosResult<bool> opened = reader.OpenDayFile(HostFile{file.hostName, file.inode});
  if (!opened.ok()) return {opened.error};
  if (!opened.value) return {};
  const DosResult<FileStamp> stamp = reader.DayFileStamp();
  if (!stamp.ok()) {
    reader.CloseDayFile();
    return {stamp.error};
  }
  std::array<uint8_t, kDayFileBytes> slots{};
  const DosError read = reader.ReadDayFile(slots);
  reader.CloseDayFile();
  if (read != DosError::kNone) return {read};
  DayRecord expected;
  expected.SetDayNumber(file.day);
  std::copy(slots.begin(), slots.end(), expected.bytes.begin() + 2);
  if (expected.bytes == recordThere.bytes) {
    return {DosError::kNone, DayFileState::kConverted, stamp.value.attributes};
  }
  const bool changedSince = ChangedSince(stamp.value, batchBegan);
  return {DosError::kNone, changedSince ? DayFileState::kGone : DayFileState::kNotConverted,
          stamp.value.attributes};
}

}  // namespace

DecodedJournal JudgeJournal(uint32_t length, std::span<const uint8_t> firstBytes) {
  DecodedJournal decoded = DecodeJournal(firstBytes);
  if (length > kLargestJournal && decoded.kind == JournalKind::kValid) {
    decoded.kind = JournalKind::kUnreadable;
  }
  return decoded;
}

RecoveryAction DecideRecovery(const DecodedJournal& journal,
                              const std::optional<FileStamp>& schedule) {
  if (journal.kind == JournalKind::kForeign) return RecoveryAction::kRefuse;
  if (journal.kind != JournalKind::kValid || !schedule ||
      schedule->device != journal.journal.scheduleDevice ||
      schedule->inode != journal.journal.scheduleInode) {
    return RecoveryAction::kRemoveJournal;
  }
  return RecoveryAction::kFinishBatch;
}

BatchJudgement JudgeBatch(const Journal& journal, uint32_t length, const FileStamp& batchBegan,
                          BatchReader& reader) {
  BatchJudgement judged;
  if (!journal.deleteNothing) {
    for (const JournalFile& file : journal.files) {
      const uint32_t recordNumber = journal.firstRecord + static_cast<uint32_t>(judged.converted);
      if (RecordOffset(recordNumber + 1, kDayRecordSize) > length) break;  // not whole
      DayRecord there;
      judged.error = reader.ReadScheduleRecord(recordNumber, there);
      if (judged.error != DosError::kNone) break;
      const DayFileVerdict verdict = StateOf(reader, file, batchBegan, there);
      judged.error = verdict.error;
      if (judged.error != DosError::kNone) break;
      if (verdict.state == DayFileState::kNotConverted) break;
      if (verdict.state == DayFileState::kGone && there.DayNumber() != file.day) break;
      judged.present.push_back(verdict.state == DayFileState::kConverted);
      judged.attributes.push_back(verdict.attributes);
      ++judged.converted;
    }
  }
  judged.end =
      RecordOffset(journal.firstRecord + static_cast<uint32_t>(judged.converted), kDayRecordSize);
  return judged;
}

}  // namespace do2zo4
