#include "run/preview.h"

#include <algorithm>
#include <set>
#include <string_view>
#include <utility>

#include "console/messages.h"
#include "console/run_end.h"
#include "dirsvc/matching_files.h"
#include "formats/schedule_formats.h"
#include "run/batch.h"
#include "run/day_file_turn.h"
#include "run/preview_warnings.h"
#include "run/record_hash.h"
#include "run/records_in_schedule.h"
#include "run/recovery_plan.h"
#include "run/run_files.h"
#include "run/run_rules.h"

namespace do2zo4 {
namespace {

using namespace error_number;

std::string_view DayNumberCause(uint8_t errorNumber) {
  switch (errorNumber) {
    case kOverflow:
      return "the day number its name gives lies outside -32768 to 32767";
    case kTypeMismatch:
      return "a type character after the number in its name does not fit the number";
    case kIllegalFunctionCall:
      return "the listing gave fewer names than it counted";
    default:
      return "its name gives no day number";
  }
}

// A file the preview holds open for reading, closed when it goes.
class ReadingHandle {
 public:
  explicit ReadingHandle(DosDisk& disk) : disk_(disk) {}
  ReadingHandle(const ReadingHandle&) = delete;
  ReadingHandle& operator=(const ReadingHandle&) = delete;
  ~ReadingHandle() { Close(); }

  DosError Open(std::string_view name) {
    Close();
    const DosResult<FileHandle> opened = disk_.Open(name, FileAccess::kReadOnly);
    if (opened.ok()) {
      handle_ = opened.value;
      open_ = true;
    }
    return opened.error;
  }
  void Close() {
    if (open_) disk_.Close(handle_);
    open_ = false;
  }
  bool open() const { return open_; }
  FileHandle handle() const { return handle_; }

 private:
  DosDisk& disk_;
  FileHandle handle_;
  bool open_ = false;
};

// The recovery's reads, for the preview: through the disk itself, so that a failure is an answer.
class PreviewBatchReader final : public BatchReader {
 public:
  PreviewBatchReader(DosDisk& disk, FileHandle schedule, bool scheduleReadable)
      : disk_(disk), schedule_(schedule), scheduleReadable_(scheduleReadable) {}
  ~PreviewBatchReader() { CloseDayFile(); }

  DosError ReadSchedule(uint64_t offset, std::span<uint8_t> out) override {
    // The run reads through its own open of "ma.dat", which may be for writing only.
    if (!scheduleReadable_) return DosError::kAccessDenied;
    if (offset > 0xFFFFFFFFu) return DosError::kAccessDenied;
    const DosResult<uint32_t> read = disk_.ReadAt(schedule_, static_cast<uint32_t>(offset), out);
    if (read.ok()) std::fill(out.begin() + read.value, out.end(), uint8_t{0});
    return read.error;
  }
  DosResult<bool> OpenDayFile(const HostFile& file) override {
    const DosResult<FileHandle> opened = disk_.OpenHostFile(file);
    if (opened.error == DosError::kFileNotFound) return {false, DosError::kNone};
    if (!opened.ok()) return {false, opened.error};
    day_ = opened.value;
    dayOpen_ = true;
    return {true, DosError::kNone};
  }
  DosResult<FileStamp> DayFileStamp() override { return disk_.Stamp(day_); }
  DosResult<size_t> ReadDayFile(std::span<uint8_t, kDayFileBytes> slots) override {
    return ReadFromStart(disk_, day_, slots);
  }
  void CloseDayFile() override {
    if (dayOpen_) disk_.Close(day_);
    dayOpen_ = false;
  }

 private:
  DosDisk& disk_;
  FileHandle schedule_;
  bool scheduleReadable_;
  FileHandle day_;
  bool dayOpen_ = false;
};

// `plain`, or what the disk itself said when it refused through a critical error.
std::string CauseOf(const Refusal& refusal, std::string_view plain) {
  if (refusal.error != DosError::kFailOnCriticalError) return std::string(plain);
  return refusal.errorNumber == kPermissionDenied
             ? std::string(plain) + ": the disk is write-protected or mounted read-only"
             : std::string(plain) + ": the disk reported an error";
}

// Why the run stops at a day file, as MeetDayFile found it.
std::string TurnStopCause(const TurnOutcome& met, bool writeOnly) {
  const Refusal refusal{met.refusal, met.errorNumber};
  switch (met.stop) {
    case TurnStop::kNone:
      return {};
    case TurnStop::kNoDayNumber:
      return std::string(DayNumberCause(met.errorNumber));
    case TurnStop::kNotOpened:
      return met.refusal == DosError::kFileNotFound ? "it is gone since the listing"
                                                    : CauseOf(refusal, "it cannot be opened");
    case TurnStop::kNotStamped:
      return "it cannot be opened";
    case TurnStop::kIsSchedule:
      return "it is ma.dat itself under another name";
    case TurnStop::kRefusesDelete:
      return met.refusal == DosError::kFileNotFound
                 ? "it is hidden or a system file, so its delete would not find it; no record "
                   "is written"
                 : "it is read-only, so it could not be deleted; no record is written";
    case TurnStop::kNotRead:
      return writeOnly ? "it may not be read" : "it cannot be read";
    case TurnStop::kDirectoryKeeps:
      return CauseOf(refusal, "the directory does not let day files be deleted");
  }
  return {};
}

// What the preview learns of one day file, before the run's place in the loop is considered.
struct DayFileLook {
  DayFilePreview file;
  PredictedFailure beforeWrite;      // a failure before its record is written
  std::optional<size_t> recordHash;  // of the record it gives, where it was read
};

class Previewer {
 public:
  explicit Previewer(Platform& platform)
      : platform_(platform),
        disk_(platform.disk),
        critical_(platform),
        savedVector_(disk_.CriticalErrorVector()),
        schedule_(disk_),
        journal_(disk_) {
    // Critical errors become the run's error numbers, as they do during the run.
    disk_.SetCriticalErrorVector(&critical_);
  }
  Previewer(const Previewer&) = delete;
  Previewer& operator=(const Previewer&) = delete;
  ~Previewer() {
    schedule_.Close();
    journal_.Close();
    disk_.SetCriticalErrorVector(savedVector_);
  }

  Preview Run() {
    PreviewRecovery();
    journal_.Close();
    NameTable names;
    if (!PreviewListing(names)) return std::move(preview_);
    PreviewSchedule(names);
    PreviewDayFiles(names);
    PreviewRecordsInSchedule();
    preview_.warnings = FindDataWarnings(preview_.files);
    return std::move(preview_);
  }
  RecoveryPreview RunRecoveryOnly() {
    PreviewRecovery();
    journal_.Close();
    return std::move(preview_.recovery);
  }

 private:
  // The refusal a call answered with; a critical error's number is taken at once, so that it
  // belongs to this call.
  Refusal Judged(DosError error) {
    if (error == DosError::kNone) return {};
    const uint8_t critical =
        error == DosError::kFailOnCriticalError ? critical_.TakeErrorNumber() : 0;
    return {error, ErrorNumberFor(error, critical)};
  }

  bool failed() const { return preview_.failure.any(); }

  // The run's first failure is the one it stops at.
  void Fail(StopPlace place, uint8_t errorNumber, std::string_view cause) {
    if (failed()) return;
    preview_.failedAt = place;
    preview_.failure = {errorNumber, std::string(cause)};
  }

  // The access the run's open would get, trying them in its order, or its refusal.
  std::pair<FileAccess, Refusal> AccessOf(std::string_view name) {
    DosError refusal = DosError::kNone;
    for (const FileAccess access : kOpenAccesses) {
      refusal = disk_.CheckOpen(name, access);
      if (refusal == DosError::kNone) return {access, {}};
      if (!TriesNextAccess(refusal)) break;
    }
    return {FileAccess::kReadOnly, Judged(refusal)};
  }

  std::string HostNameOf(std::string_view name) {
    const DosResult<HostFile> host = disk_.Identify(name);
    Judged(host.error);
    return host.ok() ? host.value.hostName : std::string();
  }

  // Whether the directory lets the run delete what it deletes; the run stops where it does not.
  bool DirectoryTakesChanges(StopPlace place) {
    const Refusal refusal = Judged(disk_.CheckDirectoryTakesChanges());
    if (refusal.any())
      Fail(place, refusal.errorNumber,
           CauseOf(refusal, "the directory takes no new or deleted files"));
    return !refusal.any();
  }

  void PreviewRecovery() {
    RecoveryPreview& recovery = preview_.recovery;
    const auto [journalAccess, journalRefusal] = AccessOf(kJournalName);
    if (journalRefusal.error == DosError::kFileNotFound) return;
    recovery.state = JournalState::kUnknown;
    recovery.hostName = HostNameOf(kJournalName);
    if (journalRefusal.any()) {
      const uint8_t number = journalRefusal.error == DosError::kPathNotFound
                                 ? FirstLookErrorNumber(journalRefusal.error, 0)
                                 : journalRefusal.errorNumber;
      Fail(StopPlace::kRecovery, number,
           journalRefusal.error == DosError::kPathNotFound
               ? "the current directory cannot be read"
               : "ma.jnl, the journal of an interrupted run, cannot be opened");
      return;
    }
    const auto [scheduleAccess, scheduleRefusal] = AccessOf(kScheduleFileName);
    const bool scheduleFound = !scheduleRefusal.any();
    if (scheduleRefusal.any() && scheduleRefusal.error != DosError::kFileNotFound) {
      Fail(StopPlace::kRecovery, scheduleRefusal.errorNumber,
           CauseOf(scheduleRefusal, "ma.dat cannot be opened"));
      return;
    }
    if (scheduleFound) {
      const PredictedFailure stop = OpenScheduleAndAskLock(scheduleAccess);
      if (preview_.schedule.lockHeld) recovery.state = JournalState::kInUse;
      if (stop.any()) {
        Fail(StopPlace::kRecovery, stop.errorNumber, stop.cause);
        return;
      }
    }

    if (const Refusal opened = Judged(journal_.Open(kJournalName)); opened.any()) {
      Fail(StopPlace::kRecovery, opened.errorNumber, "ma.jnl cannot be read");
      return;
    }
    const DosResult<FileStamp> journalStamp = disk_.Stamp(journal_.handle());
    const DosResult<uint32_t> length = disk_.Length(journal_.handle());
    if (const Refusal refused = Judged(journalStamp.ok() ? length.error : journalStamp.error);
        refused.any() || journalAccess == FileAccess::kWriteOnly) {
      Fail(StopPlace::kRecovery, refused.any() ? refused.errorNumber : kPathFileAccessError,
           "ma.jnl cannot be read");
      return;
    }
    std::vector<uint8_t> bytes(std::min(length.value, kLargestJournal));
    const DosResult<size_t> read = ReadFromStart(disk_, journal_.handle(), bytes);
    if (const Refusal refused = Judged(read.error); refused.any()) {
      Fail(StopPlace::kRecovery, refused.errorNumber, "ma.jnl cannot be read");
      return;
    }
    bytes.resize(read.value);
    const DecodedJournal decoded = JudgeJournal(length.value, bytes);

    switch (decoded.kind) {
      case JournalKind::kForeign:
        recovery.state = JournalState::kForeign;
        Fail(StopPlace::kRecovery, kPathFileAccessError,
             "ma.jnl is not a journal of do2zo4, and the run will not remove or overwrite it");
        return;
      case JournalKind::kOtherVersion:
        Doubt(JournalDoubt::kOtherVersion);
        return;
      case JournalKind::kTooLong:
        Doubt(JournalDoubt::kTooLong);
        return;
      case JournalKind::kUnreadable:
        recovery.state = JournalState::kNamesNoBatch;
        JournalGoes(journalStamp.value);
        return;
      case JournalKind::kValid:
        break;
    }
    const Journal& journal = decoded.journal;
    recovery.journal = journal;
    if (!scheduleFound) {
      recovery.state = JournalState::kNoSchedule;
      JournalGoes(journalStamp.value);
      return;
    }
    recovery.otherSchedule = !NamesSchedule(journal.schedule, scheduleStamp_);

    DayFileListingResult listed = ListDayFiles(platform_);
    if (listed.errorNumber != 0) {
      Fail(StopPlace::kRecovery, listed.errorNumber, "the directory cannot be searched");
      return;
    }
    listing_ = std::move(listed.files);
    PreviewBatchReader reader(disk_, schedule_.handle(), scheduleAccess != FileAccess::kWriteOnly);
    const NamesJudgement names = JudgeNames(journal, listing_, reader);
    if (const Refusal refused = Judged(names.error); refused.any()) {
      Fail(StopPlace::kRecovery, refused.errorNumber, "a day file of the batch cannot be opened");
      return;
    }
    if (names.doubt != JournalDoubt::kNone) {
      Doubt(names.doubt);
      return;
    }
    const DosResult<uint32_t> scheduleLength = disk_.Length(schedule_.handle());
    if (const Refusal refused = Judged(scheduleLength.error); refused.any()) {
      Fail(StopPlace::kRecovery, refused.errorNumber, "the length of ma.dat cannot be used");
      return;
    }
    recovery.state = JournalState::kBatch;
    recovery.committed = decoded.commit.has_value();
    if (decoded.commit) {
      PreviewDeletes(journal, *decoded.commit, scheduleLength.value, reader);
    } else {
      PreviewCut(journal, scheduleLength.value, scheduleAccess, reader);
    }
    if (!failed()) JournalGoes(journalStamp.value);
  }

  // A journal the run cannot judge: it stops at it.
  void Doubt(JournalDoubt doubt) {
    preview_.recovery.state = JournalState::kDoubt;
    preview_.recovery.doubt = doubt;
    Fail(StopPlace::kRecovery, kPathFileAccessError,
         "ma.jnl cannot be judged: " + std::string(DoubtText(doubt)));
  }

  // A committed batch: the day files whose records stand go, unless they refuse their delete.
  void PreviewDeletes(const Journal& journal, const JournalCommit& commit, uint32_t length,
                      PreviewBatchReader& reader) {
    RecoveryPreview& recovery = preview_.recovery;
    recovery.committedRecords = commit.sizes.size();
    for (size_t k = 0; k < commit.sizes.size(); ++k) {
      const CommittedFileJudgement judged =
          JudgeCommittedFile(journal, k, commit.sizes[k], length, reader);
      if (const Refusal refused = Judged(judged.error); refused.any()) {
        Fail(StopPlace::kRecovery, refused.errorNumber,
             "ma.dat or a day file of the interrupted run's batch cannot be read");
        return;
      }
      if (judged.state != CommittedFileState::kHeld) continue;
      const JournalFile& file = journal.files[k];
      if (const DosError refusal = DeleteRefusal(judged.stamp.attributes);
          refusal != DosError::kNone) {
        Fail(StopPlace::kRecovery, Judged(refusal).errorNumber,
             refusal == DosError::kFileNotFound
                 ? "a day file of the interrupted run's batch is hidden or a system file and "
                   "cannot be deleted"
                 : "a day file of the interrupted run's batch is read-only and cannot be deleted");
        continue;
      }
      recovery.deletes.push_back(file.hostName);
      deleted_.insert({file.hostName, file.inode});
    }
  }

  // A batch still being written: its records are cut off again.
  void PreviewCut(const Journal& journal, uint32_t length, FileAccess scheduleAccess,
                  PreviewBatchReader& reader) {
    const WritingJudgement judged = JudgeWritingBatch(journal, length, reader);
    if (const Refusal refused = Judged(judged.error); refused.any()) {
      Fail(StopPlace::kRecovery, refused.errorNumber,
           "ma.dat or a day file of the interrupted run's batch cannot be read");
      return;
    }
    if (judged.doubt != JournalDoubt::kNone) {
      Doubt(judged.doubt);
      return;
    }
    if (!judged.cutTo) return;
    preview_.recovery.cutTo = *judged.cutTo;
    cutTo_ = *judged.cutTo;
    if (scheduleAccess == FileAccess::kReadOnly) {
      Fail(StopPlace::kRecovery, kPathFileAccessError,
           "ma.dat is read-only, so the interrupted run's records cannot be cut off");
    }
  }

  // The journal is removed at the end of the recovery, as Delete removes it.
  void JournalGoes(const FileStamp& journal) {
    if (!DirectoryTakesChanges(StopPlace::kRecovery)) return;
    if (const DosError refusal = DeleteRefusal(journal.attributes); refusal != DosError::kNone) {
      Fail(StopPlace::kRecovery, Judged(refusal).errorNumber,
           "ma.jnl is read-only, hidden or a system file, and cannot be deleted");
    }
  }

  // Opens "ma.dat" for the preview's reading and asks whether another process holds a lock
  // that the run's would meet: the failure the run would stop at there, if any.
  PredictedFailure OpenScheduleAndAskLock(FileAccess access) {
    SchedulePreview& schedule = preview_.schedule;
    schedule.exists = true;
    schedule.access = access;
    if (schedule_.open()) return {};
    schedule.hostName = HostNameOf(kScheduleFileName);
    if (const Refusal opened = Judged(schedule_.Open(kScheduleFileName)); opened.any()) {
      return {opened.errorNumber, "ma.dat cannot be read"};
    }
    const DosResult<FileStamp> stamp = disk_.Stamp(schedule_.handle());
    if (const Refusal refused = Judged(stamp.error); refused.any()) {
      schedule_.Close();
      return {refused.errorNumber, "ma.dat cannot be read"};
    }
    scheduleStamp_ = stamp.value;
    schedule.length = stamp.value.size;
    return AskLock(schedule_.handle(), access);
  }

  // The failure the run's lock of the file open as `handle` would meet, if any.
  PredictedFailure AskLock(FileHandle handle, FileAccess access) {
    SchedulePreview& schedule = preview_.schedule;
    const DosError answer = disk_.TestLock(handle, access);
    if (answer == DosError::kInvalidFunction) {
      schedule.noLocking = true;
      return {kPermissionDenied, "the file system offers no locking, so ma.dat cannot be locked"};
    }
    const Refusal lock = Judged(answer);
    schedule.lockHeld = lock.error == DosError::kLockViolation;
    if (lock.any()) {
      return {lock.errorNumber, schedule.lockHeld ? "another run holds the lock on ma.dat"
                                                  : "ma.dat cannot be locked"};
    }
    return {};
  }

  // The day files a search of the preview's own finds, where the run's count stopped at its
  // most; and whether the search ran to its end, as the number is else only how many there are
  // at least.
  std::pair<size_t, bool> CountAllDayFiles() {
    PatternBuffer pattern{};
    std::copy(kDayFilePattern.begin(), kDayFilePattern.end(), pattern.begin());
    disk_.SetDiskTransferArea(searchArea_);
    DosError found = disk_.FindFirst(pattern, kSearchAttributes);
    size_t count = 0;
    for (; found == DosError::kNone; found = disk_.FindNext()) ++count;
    Judged(found);
    return {count, found == DosError::kNoMoreFiles || found == DosError::kFileNotFound};
  }

  bool PreviewListing(NameTable& names) {
    MatchingFiles directory(platform_);
    const uint16_t count = directory.CountMatchingFiles(kDayFilePattern);
    if (count == 0 && directory.DosErrorPending() != 0) {
      Fail(StopPlace::kListing, static_cast<uint8_t>(directory.LastDosErrorNumber()),
           "the directory cannot be searched");
      return false;
    }
    // The run's count stops at its most, where the run stops; the preview counts them all. A
    // listing right after a search that ran to its end reads the directory as that search did.
    size_t all = count;
    if (count == kMostMatchingFiles) {
      const auto [counted, toTheEnd] = CountAllDayFiles();
      all = toTheEnd ? counted : std::max(counted, all);
      preview_.foundMore = !toTheEnd;
    }
    names.assign(all + 1, std::string(kShortNameLength, ' '));
    names[0] = kDayFilePattern;
    directory.ListMatchingFiles(names);
    // The run counts and lists once the recovery has deleted what it deletes.
    if (!deleted_.empty()) {
      NameTable left(1, names[0]);
      for (size_t i = 1; i < names.size(); ++i) {
        const DosResult<HostFile> host = disk_.Identify(WithoutTrailingBlanks(names[i]));
        Judged(host.error);
        if (!host.ok() || !deleted_.contains({host.value.hostName, host.value.inode})) {
          left.push_back(std::move(names[i]));
        }
      }
      names = std::move(left);
    }
    preview_.found = names.size() - 1;
    if (!NameTableTakes(CountAsTheRunHoldsIt(preview_.found))) {
      Fail(StopPlace::kListing, kSubscriptOutOfRange, "there are more than 16,382 day files");
    }
    return true;
  }

  void PreviewSchedule(const NameTable& names) {
    // The run opens "ma.dat" only when there are day files; what it holds is shown anyway.
    const bool opens = preview_.found > 0;
    SchedulePreview& schedule = preview_.schedule;
    const auto [access, refusal] = AccessOf(kScheduleFileName);
    if (refusal.error == DosError::kFileNotFound) {
      schedule.exists = false;
      if (!opens || !DirectoryTakesChanges(StopPlace::kSchedule)) return;
      scheduleCreated_ = true;
      // The new file would lie beside the day files: whether that file system locks at all.
      ReadingHandle dayFile(disk_);
      if (Judged(dayFile.Open(WithoutTrailingBlanks(names[1]))).any()) return;
      const PredictedFailure stop = AskLock(dayFile.handle(), FileAccess::kReadWrite);
      schedule.lockHeld = false;  // a lock on a day file says nothing of "ma.dat"
      if (schedule.noLocking) Fail(StopPlace::kSchedule, stop.errorNumber, stop.cause);
      return;
    }
    if (refusal.any()) {
      schedule.exists = true;
      schedule.hostName = HostNameOf(kScheduleFileName);
      if (opens) {
        Fail(StopPlace::kSchedule, refusal.errorNumber,
             CauseOf(refusal, "ma.dat cannot be opened"));
      }
      return;
    }
    const PredictedFailure stop = OpenScheduleAndAskLock(access);
    if (stop.any()) {
      if (opens) Fail(StopPlace::kSchedule, stop.errorNumber, stop.cause);
      if (!schedule_.open()) return;
    }
    const DosResult<uint32_t> length = disk_.Length(schedule_.handle());
    if (const Refusal refused = Judged(length.error); refused.any()) {
      if (opens) {
        Fail(StopPlace::kSchedule, refused.errorNumber,
             schedule.length > 0xFFFFFFFFu ? "ma.dat is 4 GiB or larger"
                                           : "the length of ma.dat cannot be read");
      }
      return;
    }
    const uint64_t after = std::min<uint64_t>(length.value, cutTo_.value_or(length.value));
    schedule.appendBase = AppendBase(static_cast<uint32_t>(after));
  }

  // MeetDayFile's questions, answered from what the preview found of a day file.
  struct FoundDayFile {
    Previewer& previewer;  // asked the directory's question only where the run's turn asks it
    DayNumberResult day;
    Refusal opened;
    Refusal stamped;
    FileStamp stamp;
    Refusal read;

    void At(RunStep /*step*/) {}
    DayNumberResult DayNumber() const { return day; }
    Refusal Open() const { return opened; }
    Refusal Stamp(FileStamp& out) const {
      out = stamp;
      return stamped;
    }
    void Opened(FileStamp& /*stamp*/) {}
    Refusal Read(int16_t /*day*/) const { return read; }
    void Close() {}
    Refusal DirectoryTakesChanges() {
      return previewer.Judged(previewer.disk_.CheckDirectoryTakesChanges());
    }
  };

  // What the run's turn of the day file `entry` would meet, and what the file holds. `first`:
  // the turn asks whether the directory lets day files be deleted, as the run's first one does.
  DayFileLook LookAt(const std::string& entry, bool first) {
    DayFileLook look;
    DayFilePreview& file = look.file;
    file.name = WithoutTrailingBlanks(entry);
    const DosResult<HostFile> host = disk_.Identify(file.name);
    const Refusal identified = Judged(host.error);
    if (host.ok()) file.hostName = host.value.hostName;
    FoundDayFile found{*this, DayNumberFromName(entry), {}, {}, {}, {}};
    if (found.day.ok()) file.day = found.day.day;

    // Looked at even when the run would stop at its name, so that the listing shows it whole.
    const auto [access, openRefusal] =
        file.name.empty() ? std::pair{FileAccess::kReadOnly, Refusal{}} : AccessOf(file.name);
    ReadingHandle reading(disk_);
    found.opened = openRefusal;
    // Opened for reading even where the run's open would be refused, to show the file whole.
    if (!file.name.empty()) {
      const Refusal forReading = Judged(reading.Open(file.name));
      if (!openRefusal.any()) found.opened = forReading;
    }
    const bool writeOnly = access == FileAccess::kWriteOnly;
    if (reading.open()) {
      const DosResult<FileStamp> got = disk_.Stamp(reading.handle());
      found.stamped = Judged(got.error);
      found.stamp = got.value;
      if (got.ok()) file.size = found.stamp.size;
      if (writeOnly) {
        // The run's open gets it for writing only, and its read is refused.
        found.read = {DosError::kAccessDenied, kPathFileAccessError};
      } else {
        DayRecord record;
        const DosResult<size_t> bytes = ReadFromStart(disk_, reading.handle(), record.Slots());
        found.read = Judged(bytes.error);
        if (bytes.ok() && found.day.ok()) {
          FillDayRecord(found.day.day, bytes.value, record);
          look.recordHash = RecordHash(record.bytes);
        }
      }
    }

    const TurnOutcome met =
        MeetDayFile(found, preview_.schedule.exists ? &scheduleStamp_ : nullptr, first);
    if (met.stopped()) {
      look.beforeWrite = {met.errorNumber, TurnStopCause(met, writeOnly)};
    } else if (identified.any()) {
      // The plan of its batch names it by its host name, found again from its DOS name.
      look.beforeWrite = {identified.errorNumber, "it cannot be found again by its name"};
    }
    return look;
  }

  void PreviewDayFiles(const NameTable& names) {
    const bool scheduleWritable =
        scheduleCreated_ || preview_.schedule.access != FileAccess::kReadOnly;
    for (size_t i = 1; i < names.size(); ++i) {
      DayFileLook look = LookAt(names[i], i == 1 && !failed());
      DayFilePreview& file = look.file;
      recordHashes_.push_back(look.recordHash);
      if (failed()) {
        file.fate = DayFileFate::kNotReached;
        file.failure = look.beforeWrite;
        preview_.files.push_back(std::move(file));
        continue;
      }
      const uint32_t record = preview_.schedule.appendBase + static_cast<uint32_t>(i);
      PredictedFailure stop = look.beforeWrite;
      if (!stop.any() && !FitsInDosFile(RecordOffset(record, kDayRecordSize), kDayRecordSize)) {
        stop = {kBadRecordNumber, "its record would lie past the 4 GiB a DOS file can reach"};
      }
      if (!stop.any() && !scheduleWritable) {
        stop = {kPathFileAccessError, "ma.dat is read-only, so no record can be written"};
      }
      if (stop.any()) {
        file.fate = DayFileFate::kStop;
        file.failure = stop;
      } else {
        file.record = record;
        file.fate = DayFileFate::kConverted;
        ++preview_.converted;
      }
      if (file.failure.any()) {
        Fail(StopPlace::kDayFile, file.failure.errorNumber, file.failure.cause);
        preview_.failedFile = preview_.files.size();
      }
      preview_.files.push_back(std::move(file));
    }
  }

  // Which day files' exact records "ma.dat" holds already, among the records the run leaves
  // standing before its own.
  void PreviewRecordsInSchedule() {
    if (!schedule_.open() || preview_.schedule.appendBase == 0) return;
    std::vector<RecordToFind> toFind;
    for (size_t i = 0; i < preview_.files.size(); ++i) {
      if (recordHashes_[i]) toFind.push_back({i, *preview_.files[i].day, *recordHashes_[i]});
    }
    if (toFind.empty()) return;
    const auto readAgain = [this](size_t i, DayRecord& record) {
      const DayFilePreview& file = preview_.files[i];
      ReadingHandle reading(disk_);
      if (Judged(reading.Open(file.name)).any()) return false;
      const DosResult<size_t> read = ReadFromStart(disk_, reading.handle(), record.Slots());
      if (Judged(read.error).any()) return false;
      FillDayRecord(*file.day, read.value, record);
      return true;
    };
    const RecordsFound found = FindRecordsInSchedule(
        disk_, schedule_.handle(), preview_.schedule.appendBase, toFind, readAgain);
    Judged(found.error);
    for (size_t k = 0; k < toFind.size(); ++k) {
      preview_.files[toFind[k].file].inSchedule = found.records[k];
    }
  }

  Platform& platform_;
  DosDisk& disk_;
  RunCriticalErrorHandler critical_;
  CriticalErrorHandler* savedVector_;
  ReadingHandle schedule_;
  ReadingHandle journal_;
  FileStamp scheduleStamp_;
  std::optional<uint64_t> cutTo_;
  std::set<std::pair<std::string, uint64_t>> deleted_;
  std::vector<std::optional<size_t>> recordHashes_;  // by day file, as in preview_.files
  DayFileListing listing_;
  SearchArea searchArea_{};  // the transfer area of the preview's own search
  bool scheduleCreated_ = false;
  Preview preview_;
};

}  // namespace

Preview PreviewRun(Platform& platform) {
  Previewer previewer(platform);
  return previewer.Run();
}

RecoveryPreview PreviewJournal(Platform& platform) {
  Previewer previewer(platform);
  return previewer.RunRecoveryOnly();
}

}  // namespace do2zo4
