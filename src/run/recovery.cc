#include "run/recovery.h"

#include <algorithm>
#include <array>
#include <vector>

#include "console/messages.h"
#include "formats/journal_format.h"
#include "formats/schedule_formats.h"
#include "run/batch.h"

namespace do2zo4 {
namespace {

constexpr std::string_view kScheduleFileName = "ma.dat";
// A journal of ours names at most a batch's files; a longer file is read only far enough to
// tell whether it is ours.
constexpr uint32_t kLargestJournal = 4 * 1024 * 1024;

DecodedJournal ReadJournal(RunFiles& files) {
  const uint32_t length = files.Length(kJournalFile);
  std::vector<uint8_t> bytes(std::min(length, kLargestJournal));
  bytes.resize(files.ReadFromStart(kJournalFile, bytes));
  DecodedJournal decoded = DecodeJournal(bytes);
  if (length > kLargestJournal && decoded.kind == JournalKind::kValid) {
    decoded.kind = JournalKind::kUnreadable;
  }
  return decoded;
}

void RemoveJournal(RunFiles& files) {
  files.Close(kJournalFile);
  files.Delete(kJournalName);
  files.CommitDirectory();
}

// Whether the day file `file` names may go: it holds exactly the record that stands at its place.
// Otherwise it counts as gone when it is absent or is another file now (changed since its batch
// began, or new under a reused inode number), and as not converted when it is the file it was.
// The content decides first: a change time moves also with a deletion a crash undid, or a link.
enum class DayFileState : uint8_t { kGone, kConverted, kNotConverted };

DayFileState StateOf(RunFiles& files, const JournalFile& file, const FileStamp& batchBegan,
                     const DayRecord& recordThere) {
  if (!files.OpenHostFile(kDayFile, HostFile{file.hostName, file.inode}))
    return DayFileState::kGone;
  const FileStamp stamp = files.Stamp(kDayFile);
  std::array<uint8_t, kDayFileBytes> slots{};
  files.ReadFromStart(kDayFile, slots);
  files.Close(kDayFile);
  DayRecord expected;
  expected.SetDayNumber(file.day);
  std::copy(slots.begin(), slots.end(), expected.bytes.begin() + 2);
  if (expected.bytes == recordThere.bytes) return DayFileState::kConverted;
  const bool changedSince = stamp.changedSeconds > batchBegan.changedSeconds ||
                            (stamp.changedSeconds == batchBegan.changedSeconds &&
                             stamp.changedNanoseconds > batchBegan.changedNanoseconds);
  return changedSince ? DayFileState::kGone : DayFileState::kNotConverted;
}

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
  // Another program's file under our name: not ours to remove, and no run may go on over it.
  if (decoded.kind == JournalKind::kForeign) runEnd.FailRun(error_number::kPathFileAccessError);
  const Journal& journal = decoded.journal;
  // Nothing to finish: no batch named, no "ma.dat" (its records went with it), or another one.
  const FileStamp schedule = scheduleFound ? files.Stamp(kScheduleFile) : FileStamp{};
  if (decoded.kind != JournalKind::kValid || !scheduleFound ||
      schedule.device != journal.scheduleDevice || schedule.inode != journal.scheduleInode) {
    runEnd.MarkStep(0x0550);
    RemoveJournal(files);
    files.Close(kScheduleFile);
    return;
  }

  runEnd.MarkStep(0x0520);
  // Whatever the cut-off run wrote is on the disk before anything is judged by it.
  files.Sync(kScheduleFile);
  const uint32_t length = files.Length(kScheduleFile);

  runEnd.MarkStep(0x0530);
  // The longest run of the batch's files, from its first, whose records are whole and right.
  size_t converted = 0;
  std::vector<bool> present;
  if (!journal.deleteNothing) {
    for (const JournalFile& file : journal.files) {
      const uint32_t recordNumber = journal.firstRecord + static_cast<uint32_t>(converted);
      if (RecordOffset(recordNumber + 1, kDayRecordSize) > length) break;  // not whole
      DayRecord there;
      files.ReadRecord(kScheduleFile, recordNumber, there.bytes);
      const DayFileState state = StateOf(files, file, batchBegan, there);
      if (state == DayFileState::kNotConverted) break;
      if (state == DayFileState::kGone && there.DayNumber() != file.day) break;
      present.push_back(state == DayFileState::kConverted);
      ++converted;
    }
  }
  const uint64_t end =
      RecordOffset(journal.firstRecord + static_cast<uint32_t>(converted), kDayRecordSize);
  if (length > end) {
    files.Cut(kScheduleFile, static_cast<uint32_t>(end));
    files.Sync(kScheduleFile);
  }

  runEnd.MarkStep(0x0540);
  for (size_t k = 0; k < converted; ++k) {
    if (present[k]) {
      files.DeleteHostFile(HostFile{journal.files[k].hostName, journal.files[k].inode});
    }
  }
  files.CommitDirectory();

  runEnd.MarkStep(0x0550);
  RemoveJournal(files);
  files.Close(kScheduleFile);
}

}  // namespace do2zo4
