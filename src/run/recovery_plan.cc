/*
 * Decides what may be cut or deleted after an interrupted run, reading through a BatchReader and
 * leaving the changes to its callers. JudgeJournal classifies the journal, ListDayFiles and
 * JudgeNames check the files it names, and the batch then goes to JudgeWritingBatch or, file by
 * file, to JudgeCommittedFile. Both of these rebuild a record from the day file with FillDayRecord
 * and compare it with the bytes in the schedule. A failed read comes back apart from the verdict,
 * so a verdict counts only where the error is kNone.
 */
#include "run/recovery_plan.h"

#include <algorithm>
#include <array>

#include "dirsvc/matching_files.h"
#include "run/run_rules.h"

namespace do2zo4 {
namespace {

// What a disk writes or leaves whole at once: a crash leaves each such block of a file either
// as a write left it or as it was before (zeros where the file was shorter).
constexpr uint64_t kBlock = 512;
// How much of "ma.dat" is read at a time.
constexpr size_t kChunk = 128 * kBlock;

bool AllZero(std::span<const uint8_t> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; });
}

// The record file k of the batch gives now: its day number and its first bytes, zeros after.
// Loaded once each, in the order the blocks ask for them.
class BatchRecords {
 public:
  BatchRecords(const Journal& journal, BatchReader& reader) : journal_(journal), reader_(reader) {}

  // record is null whenever error or doubt is set, so both have to be looked at before it is used.
  struct Loaded {
    DosError error = DosError::kNone;
    JournalDoubt doubt = JournalDoubt::kNone;
    const DayRecord* record = nullptr;
  };
  // Gives record k from its slot, or loads it into the slot filled longest ago. The pointer lasts
  // through the next load; the second load after it overwrites the slot.
  Loaded Get(size_t k) {
    for (Slot& slot : slots_) {
      if (slot.file == k) return {DosError::kNone, JournalDoubt::kNone, &slot.record};
    }
    Slot& slot = slots_[next_];
    next_ = (next_ + 1) % slots_.size();
    // Emptied before its bytes are overwritten: if the load fails halfway, the slot must not still
    // pass for the file it held before.
    slot.file = SIZE_MAX;
    const JournalFile& file = journal_.files[k];
    const DosResult<bool> opened = reader_.OpenDayFile(HostFile{file.hostName, file.inode});
    if (!opened.ok()) return {opened.error};
    if (!opened.value) return {DosError::kNone, JournalDoubt::kDayFileGone};
    const DosResult<size_t> read = reader_.ReadDayFile(slot.record.Slots());
    reader_.CloseDayFile();
    if (!read.ok()) return {read.error};
    FillDayRecord(file.day, read.value, slot.record);
    slot.file = k;
    return {DosError::kNone, JournalDoubt::kNone, &slot.record};
  }

 private:
  struct Slot {
    size_t file = SIZE_MAX;
    DayRecord record;
  };
  const Journal& journal_;
  BatchReader& reader_;
  // A block lies across at most two records.
  std::array<Slot, 2> slots_;
  size_t next_ = 0;
};

}  // namespace

DecodedJournal JudgeJournal(uint32_t length, std::span<const uint8_t> firstBytes) {
  DecodedJournal decoded = DecodeJournal(firstBytes);
  // A foreign file stays foreign at any length, since the recovery reports it differently from a
  // journal in doubt. Any other kind gives way to kTooLong, even one decoded as valid, because
  // only the first bytes were seen.
  if (length > kLargestJournal && decoded.kind != JournalKind::kForeign) {
    decoded.kind = JournalKind::kTooLong;
  }
  return decoded;
}

JournalSchedule JournalScheduleOf(const FileStamp& schedule) {
  return {schedule.device, schedule.inode, schedule.bornKnown, schedule.bornNanoseconds};
}

// Puts the named fields back into a stamp so that SameFileAndBirth alone decides what counts as
// the same file; the stamp's other fields keep their defaults.
bool NamesSchedule(const JournalSchedule& named, const FileStamp& schedule) {
  FileStamp stamp;
  stamp.device = named.device;
  stamp.inode = named.inode;
  stamp.bornKnown = named.bornKnown;
  stamp.bornNanoseconds = named.bornNanoseconds;
  return stamp.SameFileAndBirth(schedule);
}

std::string_view DoubtText(JournalDoubt doubt) {
  switch (doubt) {
    case JournalDoubt::kNone:
      return "";
    case JournalDoubt::kOtherVersion:
      return "it was written by another version of do2zo4";
    case JournalDoubt::kTooLong:
      return "it is longer than any journal of do2zo4";
    case JournalDoubt::kNamesNoDayFile:
      return "it names a file that is no day file";
    case JournalDoubt::kScheduleGrew:
      return "ma.dat runs on past anything the batch could have written: another program "
             "wrote to it";
    case JournalDoubt::kNotTheBatchs:
      return "ma.dat holds bytes at the batch's place that the batch did not write: another "
             "program wrote to it, or a day file of the batch changed";
    case JournalDoubt::kDayFileGone:
      return "a day file of the batch is gone while bytes stand where its record goes";
    case JournalDoubt::kJournalReplaced:
      return "the journal was replaced while it was read";
  }
  // Reached only by a value that is none of the enumerators.
  return "";
}

DayFileListingResult ListDayFiles(Platform& platform) {
  DayFileListingResult result;
  MatchingFiles directory(platform);
  const uint16_t count = directory.CountMatchingFiles(kDayFilePattern);
  // A count of 0 alone is just a directory without day files; it is a failure only with an error
  // pending.
  if (count == 0 && directory.DosErrorPending() != 0) {
    result.errorNumber = static_cast<uint8_t>(directory.LastDosErrorNumber());
    return result;
  }
  // Entry 0 carries the pattern and the names follow it: a count of 3 makes four entries, with
  // names in 1 to 3. Each starts blank, so one the listing does not fill is skipped below.
  NameTable names(size_t{count} + 1, std::string(kShortNameLength, ' '));
  names[0] = kDayFilePattern;
  directory.ListMatchingFiles(names);
  for (size_t i = 1; i < names.size(); ++i) {
    const std::string_view name = WithoutTrailingBlanks(names[i]);
    if (name.empty()) continue;
    const DosResult<HostFile> host = platform.disk.Identify(name);
    // A name that cannot be identified is left out. Should the journal name that file and it still
    // open, JudgeNames raises a doubt rather than let it be deleted.
    if (!host.ok()) continue;
    result.files.insert_or_assign(host.value.hostName,
                                  ListedDayFile{std::string(name), host.value.inode});
  }
  return result;
}

NamesJudgement JudgeNames(const Journal& journal, const DayFileListing& listing,
                          BatchReader& reader) {
  NamesJudgement judged;
  for (size_t k = 0; k < journal.files.size(); ++k) {
    const JournalFile& file = journal.files[k];
    const auto listed = listing.find(file.hostName);
    // Host name and inode must both agree; a listed name with another inode goes on to the open
    // below, which tells whether the journal's file still stands.
    if (listed != listing.end() && listed->second.inode == file.inode) continue;
    // Not among the day files: fine while it is gone, or another file holds its name now.
    const DosResult<bool> opened = reader.OpenDayFile(HostFile{file.hostName, file.inode});
    if (!opened.ok()) return {opened.error};
    if (!opened.value) continue;
    reader.CloseDayFile();
    return {DosError::kNone, JournalDoubt::kNamesNoDayFile, k};
  }
  return judged;
}

WritingJudgement JudgeWritingBatch(const Journal& journal, uint64_t length, BatchReader& reader) {
  WritingJudgement judged;
  const uint64_t start = RecordOffset(journal.firstRecord, kDayRecordSize);
  judged.batchStart = start;
  // The schedule ends at or before the batch's first record, so there is nothing to cut and cutTo
  // stays empty.
  if (length <= start) return judged;
  // A batch of 3 files can reach at most 3 records past start. This bound also keeps the index k
  // below within journal.files.
  if (length > start + journal.files.size() * kDayRecordSize) {
    judged.doubt = JournalDoubt::kScheduleGrew;
    return judged;
  }

  BatchRecords records(journal, reader);
  std::vector<uint8_t> chunk(kChunk);
  // Rounded down so that the steps fall on the disk's own blocks: a start of 1300 gives 1024, and
  // the first block is judged from 1300 to 1536 only. kChunk is a multiple of kBlock, so later
  // chunks stay aligned.
  for (uint64_t from = start / kBlock * kBlock; from < length; from += kChunk) {
    const uint64_t readFrom = std::max(from, start);
    const uint64_t to = std::min<uint64_t>(length, from + kChunk);
    const std::span<uint8_t> read = std::span(chunk).first(to - readFrom);
    judged.error = reader.ReadSchedule(readFrom, read);
    if (judged.error != DosError::kNone) return judged;
    for (uint64_t block = from; block < to; block += kBlock) {
      const uint64_t lo = std::max(block, start);
      const uint64_t hi = std::min(block + kBlock, to);
      const std::span<const uint8_t> actual = read.subspan(lo - readFrom, hi - lo);
      // Never written, or written and lost: what a file extended past its end reads as.
      if (AllZero(actual)) continue;
      // Otherwise the batch's own bytes, from the records the block lies across.
      for (uint64_t at = lo; at < hi;) {
        // The record that holds the byte at this offset. A block that crosses a record's end takes
        // two turns: the first stops at recordStart + kDayRecordSize, the second goes on with k +
        // 1.
        const size_t k = static_cast<size_t>((at - start) / kDayRecordSize);
        const uint64_t recordStart = start + k * kDayRecordSize;
        const uint64_t end = std::min(hi, recordStart + kDayRecordSize);
        const BatchRecords::Loaded loaded = records.Get(k);
        judged.error = loaded.error;
        judged.doubt = loaded.doubt;
        // Set before the comparison, so that a doubt or an error names the file it arose at.
        judged.file = k;
        if (judged.error != DosError::kNone || judged.doubt != JournalDoubt::kNone) return judged;
        const auto expected = std::span(loaded.record->bytes).subspan(at - recordStart, end - at);
        if (!std::ranges::equal(expected, actual.subspan(at - lo, end - at))) {
          judged.doubt = JournalDoubt::kNotTheBatchs;
          return judged;
        }
        at = end;
      }
    }
  }
  judged.file = 0;
  // Reached only when each block was zeros or the batch's own bytes; one block that fails leaves
  // cutTo empty.
  judged.cutTo = start;
  return judged;
}

CommittedFileJudgement JudgeCommittedFile(const Journal& journal, size_t k, uint64_t size,
                                          uint64_t length, BatchReader& reader) {
  CommittedFileJudgement judged;
  const JournalFile& file = journal.files[k];
  // Records follow the order of the journal's files: with firstRecord 11, file 2 has record 13.
  const uint64_t at = RecordOffset(journal.firstRecord + static_cast<uint32_t>(k), kDayRecordSize);
  const DosResult<bool> opened = reader.OpenDayFile(HostFile{file.hostName, file.inode});
  if (!opened.ok()) return {opened.error, CommittedFileState::kGone, {}};
  if (!opened.value) return judged;
  const DosResult<FileStamp> stamp = reader.DayFileStamp();
  DayRecord expected;
  // A failed stamp skips the read but is carried in its result, so one close and one check serve
  // both and the day file is closed on either path.
  const DosResult<size_t> read =
      stamp.ok() ? reader.ReadDayFile(expected.Slots()) : DosResult<size_t>{0, stamp.error};
  reader.CloseDayFile();
  if (!read.ok()) return {read.error, CommittedFileState::kGone, {}};
  judged.stamp = stamp.value;
  // Bytes past the first 4,355 go with the file by design; bytes added to it since do not.
  if (stamp.value.size != size) {
    judged.state = CommittedFileState::kOtherContent;
    return judged;
  }
  // The whole record must lie within the file: one that ends a single byte past length counts as
  // gone.
  if (at + kDayRecordSize > length) {
    judged.state = CommittedFileState::kRecordGone;
    return judged;
  }
  FillDayRecord(file.day, read.value, expected);
  DayRecord there;
  judged.error = reader.ReadSchedule(at, there.bytes);
  if (judged.error != DosError::kNone) return judged;
  // The whole record is compared, day number and filling included, so one differing byte keeps the
  // day file.
  judged.state =
      there.bytes == expected.bytes ? CommittedFileState::kHeld : CommittedFileState::kOtherContent;
  return judged;
}

}  // namespace do2zo4
