// The judgement behind the recovery of an interrupted run, made by reading only: what a file
// under the journal's name is, whether the files it names are day files, and what may be done
// with its batch. A batch still being written is only ever cut back, and only when every byte
// from its first record on is provably its own; a committed one is never cut, and each of its
// day files goes only when its record stands at its place holding exactly its bytes. Whatever
// cannot be judged stops the run and keeps the journal. The recovery (recovery.h) and the commit
// of a batch (batch.h) act on it; the preview (--list) shows what it would do.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "formats/journal_format.h"
#include "formats/schedule_formats.h"
#include "platform/platform.h"

namespace do2zo4 {

// A journal of ours names each file of a run once at most: 16,382 host names of up to 255 bytes,
// and each batch's fixed fields. A longer file is read only far enough to tell whether it is
// ours, and is none that can be judged.
inline constexpr uint32_t kLargestJournal = 16 * 1024 * 1024;

// What a journal file of `length` bytes is, judged by its first bytes (at most kLargestJournal).
DecodedJournal JudgeJournal(uint32_t length, std::span<const uint8_t> firstBytes);

// The "ma.dat" a batch's journal names, and whether `schedule` is that file: a file made later
// under its inode is not, where the file system keeps birth times. Only the records tell the
// rest (a copy put in its place is another file holding them), so this only explains.
JournalSchedule JournalScheduleOf(const FileStamp& schedule);
bool NamesSchedule(const JournalSchedule& named, const FileStamp& schedule);

// Why a journal cannot be judged: the run stops and keeps it, touching nothing.
enum class JournalDoubt : uint8_t {
  kNone,
  kOtherVersion,     // written by another version of the program
  kTooLong,          // longer than any journal of ours
  kNamesNoDayFile,   // names a file that the listing does not take as a day file
  kScheduleGrew,     // "ma.dat" runs on past anything the batch could have written
  kNotTheBatchs,     // bytes at the batch's place that the batch did not write: another program
                     // wrote there, or a day file changed since
  kDayFileGone,      // a day file of the batch is gone, and bytes stand where its record goes
  kJournalReplaced,  // the file read is no longer the one named "ma.jnl"
};
// One line on the doubt, for --list, --check and the manual.
std::string_view DoubtText(JournalDoubt doubt);

// The day files a listing of the directory shows, by host name: a journal may only ever have
// the run delete one of these.
struct ListedDayFile {
  std::string dosName;
  uint64_t inode = 0;
};
using DayFileListing = std::map<std::string, ListedDayFile, std::less<>>;
// The listing as the run's own count and listing give it, each name identified on the host.
// A failed search gives its error number (the count's, as the run reports it).
struct DayFileListingResult {
  DayFileListing files;
  uint8_t errorNumber = 0;
};
DayFileListingResult ListDayFiles(Platform& platform);

// The reads the judgement makes. A read that fails ends the judgement with its error; the run's
// own reads end the run instead, so for the run they never return one.
class BatchReader {
 public:
  // Bytes of "ma.dat" from `offset` into `out`, which lies within its length.
  virtual DosError ReadSchedule(uint64_t offset, std::span<uint8_t> out) = 0;
  // Opens the day file `file` names, if it is still that file: false when it is gone.
  virtual DosResult<bool> OpenDayFile(const HostFile& file) = 0;
  // The open day file's stamp, and its first bytes (up to 4,355) into `slots`: how many.
  virtual DosResult<FileStamp> DayFileStamp() = 0;
  virtual DosResult<size_t> ReadDayFile(std::span<uint8_t, kDayFileBytes> slots) = 0;
  virtual void CloseDayFile() = 0;

 protected:
  ~BatchReader() = default;
};

// Whether every file the journal names that still stands is a day file of `listing`: a file the
// listing does not take is never one a run converted, and not the journal's to delete.
struct NamesJudgement {
  DosError error = DosError::kNone;
  JournalDoubt doubt = JournalDoubt::kNone;
  size_t file = 0;  // for kNamesNoDayFile: the file named
};
NamesJudgement JudgeNames(const Journal& journal, const DayFileListing& listing,
                          BatchReader& reader);

// A batch still being written when its run was cut off: every block from its first record to
// the end of "ma.dat" (`length` bytes) must be the batch's bytes at that place (its day files
// as they are now, each behind its day number) or zeros, where "ma.dat" ended as the batch
// began; then "ma.dat" is cut back to the batch's first record, as it was.
struct WritingJudgement {
  DosError error = DosError::kNone;
  JournalDoubt doubt = JournalDoubt::kNone;
  size_t file = 0;                // for kNotTheBatchs and kDayFileGone: the file of that place
  uint64_t batchStart = 0;        // where the batch's first record goes
  std::optional<uint64_t> cutTo;  // none: nothing of the batch stands in "ma.dat"
};
WritingJudgement JudgeWritingBatch(const Journal& journal, uint64_t length, BatchReader& reader);

// One day file of a committed batch.
enum class CommittedFileState : uint8_t {
  kGone,          // not there any more (deleted, or another file under its name)
  kRecordGone,    // its record's place lies past the end of "ma.dat": cut since, keep the file
  kOtherContent,  // its record is not its bytes now, or its size is not the one read: changed
                  // since, or the record overwritten; it stays and is converted again
  kHeld,          // its record holds exactly its bytes: it may go
};
struct CommittedFileJudgement {
  DosError error = DosError::kNone;
  CommittedFileState state = CommittedFileState::kGone;
  FileStamp stamp;  // for kHeld: the file as read, for the check at its delete
};
// File k of a committed batch, read at `size` bytes, with "ma.dat" `length` bytes long.
CommittedFileJudgement JudgeCommittedFile(const Journal& journal, size_t k, uint64_t size,
                                          uint64_t length, BatchReader& reader);

}  // namespace do2zo4
