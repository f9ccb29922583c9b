/*
 * Reads a schedule file without changing it and gathers what its records hold: day numbers, filled
 * slots, sets of identical records and days whose records differ. CheckSchedule finds and opens
 * the file, takes its stamp once, tests that size against what can be read, and has Examine go
 * through the records; LookForJournal then compares a journal beside it with the same stamp.
 * Results collect in one ScheduleCheck, handed over only when the examination did not fail. A
 * failure comes back as text in the result's error and does not end the program.
 */
#include "run/schedule_check.h"

#include <algorithm>
#include <array>
#include <map>
#include <string_view>
#include <unordered_map>

#include "formats/schedule_formats.h"
#include "run/batch.h"
#include "run/record_hash.h"
#include "run/recovery_plan.h"
#include "run/run_files.h"
#include "run/run_rules.h"
#include "run/text_output.h"

namespace do2zo4 {
namespace {

// The largest size the run's DOS length accepts.
constexpr uint64_t kLargestSchedule = 0xFFFFFFFFu;
// Records read at once.
constexpr size_t kChunkRecords = 64;

// A file the check holds open for reading, closed when it goes.
class ReadFile {
 public:
  ReadFile(DosDisk& disk, FileHandle handle) : disk_(disk), handle_(handle) {}
  // A copy would close the same handle a second time when it goes.
  ReadFile(const ReadFile&) = delete;
  ReadFile& operator=(const ReadFile&) = delete;
  ~ReadFile() { disk_.Close(handle_); }
  FileHandle handle() const { return handle_; }

 private:
  DosDisk& disk_;
  FileHandle handle_;
};

// The error decides first; the kind of file is consulted only for a denied access, where it can
// give a more telling reason than "permission denied".
std::string WhyNot(const OpenedHostPath& opened) {
  switch (opened.error) {
    case DosError::kFileNotFound:
      return "no such file";
    case DosError::kPathNotFound:
      return "a directory on its path is missing";
    case DosError::kTooManyOpenFiles:
      return "too many files are open";
    case DosError::kFailOnCriticalError:
      return "the device reported an error";
    case DosError::kAccessDenied:
      break;
    default:
      return "it cannot be opened";
  }
  switch (opened.kind) {
    case HostFileKind::kDirectory:
      return "it is a directory, not a schedule file";
    case HostFileKind::kFifo:
      return "it is a FIFO, not a schedule file";
    case HostFileKind::kDevice:
      return "it is a device, not a schedule file";
    case HostFileKind::kSocket:
      return "it is a socket, not a schedule file";
    case HostFileKind::kSymbolicLink:
      return "it is a symbolic link, which the run never follows";
    default:
      return "permission denied";
  }
}

// A slot is blank only when it is uniform: all zero bytes or all spaces. A mix of the two counts
// as filled.
bool IsBlankSlot(std::span<const uint8_t> slot) {
  return std::all_of(slot.begin(), slot.end(), [](uint8_t b) { return b == 0x00; }) ||
         std::all_of(slot.begin(), slot.end(), [](uint8_t b) { return b == 0x20; });
}

uint8_t FilledSlots(const DayRecord& record) {
  uint8_t filled = 0;
  for (int j = 1; j <= kSlotsPerDay; ++j) filled += IsBlankSlot(record.Slot(j)) ? 0 : 1;
  return filled;
}

// The journal of an interrupted run beside the file, if any, and what it says of it.
void LookForJournal(DosDisk& disk, const std::optional<std::string>& path,
                    const FileStamp& schedule, ScheduleCheck& check) {
  FileHandle handle;
  if (path) {
    // The journal is sought in the directory of the given path: "a/b.dat" has its slash at 1, so
    // the first two characters, "a/", are kept. A path without a slash leaves the bare journal
    // name.
    const size_t slash = path->rfind('/');
    check.journalName = slash == std::string::npos
                            ? std::string(kJournalName)
                            : path->substr(0, slash + 1) + std::string(kJournalName);
    const OpenedHostPath opened = disk.OpenHostPath(check.journalName, true);
    // No journal is the ordinary case and leaves the check's journal fields at their defaults; any
    // other failure means something is there that could not be opened.
    if (opened.error == DosError::kFileNotFound || opened.error == DosError::kPathNotFound) return;
    if (!opened.ok()) {
      check.journal = JournalBeside::kUnreadable;
      return;
    }
    handle = opened.handle;
  } else {
    // As the run looks for it.
    const DosResult<HostFile> host = disk.Identify(kJournalName);
    if (!host.ok()) return;
    check.journalName = host.value.hostName;
    const DosResult<FileHandle> opened = disk.Open(kJournalName, FileAccess::kReadOnly);
    if (!opened.ok()) {
      check.journal = JournalBeside::kUnreadable;
      return;
    }
    handle = opened.value;
  }
  // From here on the handle is closed on every return, whichever way it was opened.
  const ReadFile journal(disk, handle);
  const DosResult<FileStamp> stamp = disk.Stamp(handle);
  // The buffer is capped at the largest journal, so a huge file under this name costs no more
  // memory; its real length goes to JudgeJournal separately.
  std::vector<uint8_t> bytes(std::min<uint64_t>(stamp.value.size, kLargestJournal));
  const DosResult<size_t> read = ReadFromStart(disk, handle, bytes);
  if (!stamp.ok() || !read.ok()) {
    check.journal = JournalBeside::kUnreadable;
    return;
  }
  // Only the bytes that were read are judged, not the zeros the buffer was filled with.
  bytes.resize(read.value);
  // Clamped before the cast, since a plain cast would wrap: 4,294,967,297 bytes would pass as a
  // length of 1.
  const auto length = static_cast<uint32_t>(std::min<uint64_t>(stamp.value.size, 0xFFFFFFFFu));
  const DecodedJournal decoded = JudgeJournal(length, bytes);
  switch (decoded.kind) {
    case JournalKind::kForeign:
      check.journal = JournalBeside::kForeign;
      return;
    case JournalKind::kUnreadable:
      check.journal = JournalBeside::kNamesNoBatch;
      return;
    case JournalKind::kOtherVersion:
    case JournalKind::kTooLong:
      check.journal = JournalBeside::kDoubt;
      check.journalDoubt = decoded.kind == JournalKind::kTooLong ? JournalDoubt::kTooLong
                                                                 : JournalDoubt::kOtherVersion;
      return;
    case JournalKind::kValid:
      break;
  }
  // A readable batch may belong to another schedule file, so the stamp taken of the checked file
  // decides. The commit state, file count and first record are filled in either way.
  const bool ours = NamesSchedule(decoded.journal.schedule, schedule);
  check.journal = ours ? JournalBeside::kBatch : JournalBeside::kOtherSchedule;
  check.journalCommitted = decoded.commit.has_value();
  check.journalFiles = static_cast<uint32_t>(decoded.journal.files.size());
  check.journalFirstRecord = decoded.journal.firstRecord;
}

// Sorts the records whose hashes agree into sets of equal bytes, reading them again to compare.
// `sameAs[n - 1]` becomes the first record equal to record n.
bool GroupEqualRecords(DosDisk& disk, FileHandle handle, const std::vector<uint32_t>& candidates,
                       std::vector<uint32_t>& sameAs) {
  // Holds one copy of each different record met in this group, with the number it was first met
  // under. For candidates 3, 7 and 9 where 3 and 9 are equal, record 9 gets 3, while 3 and 7 keep
  // their own numbers.
  std::vector<std::pair<uint32_t, DayRecord>> seen;
  for (const uint32_t n : candidates) {
    DayRecord record;
    if (ReadRecordAt(disk, handle, n, kDayRecordSize, record.bytes) != DosError::kNone) {
      return false;
    }
    const auto equal = std::find_if(seen.begin(), seen.end(),
                                    [&](const auto& s) { return s.second.bytes == record.bytes; });
    if (equal != seen.end()) {
      sameAs[n - 1] = equal->first;
    } else {
      seen.emplace_back(n, record);
    }
  }
  return true;
}

// Why the file cannot be checked by its size, if it cannot: a byte past its end, or none at its
// last byte, shows a pseudo-file (as those of /proc and /sys are), whose size says nothing of
// what it holds; unless the file was written or cut meanwhile, and its size has moved with it.
std::optional<std::string> SizeNotWhatItHolds(DosDisk& disk, FileHandle handle, uint64_t size) {
  std::array<uint8_t, 1> byte{};
  // The cast loses nothing, because the caller asks only for sizes up to kLargestSchedule.
  const DosResult<uint32_t> past = disk.ReadAt(handle, static_cast<uint32_t>(size), byte);
  if (!past.ok()) return "reading it failed";
  const bool holdsMore = past.value != 0;
  bool holdsLess = false;
  // An empty file has no last byte to try, and size - 1 would wrap around.
  if (!holdsMore && size > 0) {
    const DosResult<uint32_t> last = disk.ReadAt(handle, static_cast<uint32_t>(size - 1), byte);
    if (!last.ok()) return "reading it failed";
    holdsLess = last.value == 0;
  }
  if (!holdsMore && !holdsLess) return std::nullopt;
  // A fresh stamp tells a file that changed during the check from one whose size never matched its
  // contents.
  const DosResult<FileStamp> now = disk.Stamp(handle);
  if (!now.ok()) return "it cannot be read";
  // One that grows, as "ma.dat" does while a run converts, is checked as it was.
  if (holdsMore && now.value.size > size) return std::nullopt;
  if (holdsLess && now.value.size < size) return "it became shorter while it was read";
  return "it is a pseudo-file (as under /proc or /sys) whose size of " +
         Counted(size, "byte", "bytes") + " is not what it holds, not a schedule file";
}

// Returns nothing on success, otherwise the reason as text. Records are read once in chunks and
// only their hashes are kept; bytes are compared in a second reading, and only where hashes agree.
std::optional<std::string> Examine(DosDisk& disk, FileHandle handle, ScheduleCheck& check) {
  // Whole records only: the bytes of an incomplete last one are left out here and reported as the
  // tail.
  const auto count = static_cast<uint32_t>(check.records);
  check.perRecord.reserve(count);
  std::unordered_map<size_t, std::vector<uint32_t>> byHash;
  std::vector<uint8_t> chunk(kChunkRecords * kDayRecordSize);
  for (uint32_t first = 1; first <= count; first += kChunkRecords) {
    // The last chunk may be smaller: 130 records are read from 1, 65 and 129, as 64, 64 and 2.
    const uint32_t n = std::min<uint32_t>(kChunkRecords, count - first + 1);
    const std::span<uint8_t> part(chunk.data(), size_t{n} * kDayRecordSize);
    const DosResult<uint32_t> read =
        disk.ReadAt(handle, static_cast<uint32_t>(RecordOffset(first, kDayRecordSize)), part);
    if (!read.ok()) return "reading it failed";
    // The size was taken before, so fewer bytes than asked for mean that the end has moved.
    if (read.value < part.size()) return "it became shorter while it was read";
    for (uint32_t k = 0; k < n; ++k) {
      DayRecord record;
      std::copy_n(part.begin() + size_t{k} * kDayRecordSize, kDayRecordSize, record.bytes.begin());
      // Entries go in by ascending number, so the lists built from them below are in file order
      // too.
      check.perRecord.push_back({first + k, record.DayNumber(), FilledSlots(record)});
      byHash[RecordHash(record.bytes)].push_back(first + k);
    }
  }

  std::vector<uint32_t> sameAs(count);
  // Each record starts as its own representative, so one whose hash is unique needs no further
  // work.
  for (uint32_t n = 1; n <= count; ++n) sameAs[n - 1] = n;
  for (auto& [hash, candidates] : byHash) {
    if (candidates.size() < 2) continue;
    // Ascending order makes the lowest number the representative of its set, and that number is
    // the key of the sets below.
    std::sort(candidates.begin(), candidates.end());
    if (!GroupEqualRecords(disk, handle, candidates, sameAs)) return "reading it failed";
  }

  std::map<uint32_t, std::vector<int32_t>> sets;
  std::map<int16_t, std::vector<uint32_t>> byDay;
  // Two groupings of the same records: by equal content, across all days, and by day number,
  // whatever the content. Both maps are ordered, so the results come out by first record and by
  // day.
  for (const CheckedRecord& record : check.perRecord) {
    sets[sameAs[record.number - 1]].push_back(static_cast<int32_t>(record.number));
    byDay[record.day].push_back(record.number);
  }
  for (auto& [first, records] : sets) {
    if (records.size() > 1) check.identical.push_back(std::move(records));
  }
  for (const auto& [day, records] : byDay) {
    check.days.push_back(day);
    std::vector<uint32_t> contents;
    for (const uint32_t n : records) contents.push_back(sameAs[n - 1]);
    std::sort(contents.begin(), contents.end());
    // Sorting has put equal representatives side by side, as unique requires. A day in records 2,
    // 4 and 6 with representatives 2, 2 and 6 has two contents, so all three are listed; records 2
    // and 4 alone have one content and are passed over.
    if (std::unique(contents.begin(), contents.end()) - contents.begin() < 2) continue;
    DifferingDay differing{day, {}};
    for (const uint32_t n : records) differing.records.push_back(static_cast<int32_t>(n));
    check.differing.push_back(std::move(differing));
  }
  return std::nullopt;
}

}  // namespace

CheckResult CheckSchedule(DosDisk& disk, const std::optional<std::string>& path) {
  CheckResult result;
  std::string name;
  if (path) {
    name = *path;
  } else {
    // The "ma.dat" the run would open: found by the run's name rule.
    const DosResult<HostFile> host = disk.Identify(kScheduleFileName);
    if (!host.ok()) {
      result.error = host.error == DosError::kFileNotFound
                         ? "ma.dat: no such file in this directory"
                         : "ma.dat: this directory cannot be searched for it";
      return result;
    }
    name = host.value.hostName;
  }
  const OpenedHostPath opened = disk.OpenHostPath(name, path.has_value());
  if (!opened.ok()) {
    result.error = EscapedName(name) + ": " + WhyNot(opened);
    return result;
  }
  // Declared only once the open has succeeded; it closes the file on every return below.
  const ReadFile file(disk, opened.handle);
  const DosResult<FileStamp> stamp = disk.Stamp(opened.handle);
  if (!stamp.ok()) {
    result.error = EscapedName(name) + ": it cannot be read";
    return result;
  }
  ScheduleCheck check;
  check.name = name;
  check.size = stamp.value.size;
  check.records = check.size / kDayRecordSize;
  check.tail = check.size % kDayRecordSize;
  // Such a file still gets its size, record count and tail, and its journal is looked for, but no
  // record is read, since offsets are 32-bit.
  check.tooLarge = check.size > kLargestSchedule;
  if (!check.tooLarge) {
    std::optional<std::string> failed = SizeNotWhatItHolds(disk, opened.handle, check.size);
    if (!failed) failed = Examine(disk, opened.handle, check);
    if (failed) {
      result.error = EscapedName(name) + ": " + *failed;
      return result;
    }
  }
  // Uses the stamp taken at the start, so the journal is compared with the file as it stood before
  // its records were read.
  LookForJournal(disk, path, stamp.value, check);
  result.check = std::move(check);
  return result;
}

}  // namespace do2zo4
