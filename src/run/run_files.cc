/*
 * Carries out the run's file operations on numbered slots, each holding an open flag, a disk
 * handle and a record length. A call finds its slot through Slot or OpenOrFail, works on the
 * platform's disk, and turns a failure into an error number and a subject for FailRun, which ends
 * the run. The Try methods hand disk errors back instead, for callers that have more to do first.
 * Opening fills a slot through Adopt, and a slot must be closed before it is opened again.
 */
#include "run/run_files.h"

#include <algorithm>

#include "console/messages.h"
#include "formats/schedule_formats.h"
#include "run/run_rules.h"
#include "run/text_output.h"

namespace do2zo4 {

namespace {

// Inline here so that the run's own read of every day file makes one call less.
inline DosResult<size_t> ReadOnFromStart(DosDisk& disk, FileHandle handle, std::span<uint8_t> out) {
  // One read may give fewer bytes than asked, so reading goes on until out is full or a read gives
  // 0, the end of the file. Bytes of out past the returned count are left as they were.
  size_t got = 0;
  while (got < out.size()) {
    const DosResult<uint32_t> read =
        disk.ReadAt(handle, static_cast<uint32_t>(got), out.subspan(got));
    if (!read.ok()) return {got, read.error};
    if (read.value == 0) break;
    got += std::min<size_t>(read.value, out.size() - got);
  }
  return {got, DosError::kNone};
}

}  // namespace

DosResult<size_t> ReadFromStart(DosDisk& disk, FileHandle handle, std::span<uint8_t> out) {
  return ReadOnFromStart(disk, handle, out);
}

// Reads record n and fills what the file does not give with zeros, so a record past the end reads
// as all zeros and no error. With a record length of 8, a buffer of 10 and 5 bytes read, bytes 5
// to 9 become zero.
DosError ReadRecordAt(DosDisk& disk, FileHandle handle, uint32_t n, uint32_t recordLength,
                      std::span<uint8_t> record) {
  const uint64_t offset = RecordOffset(n, recordLength);
  const size_t size = std::min<size_t>(record.size(), recordLength);
  uint32_t got = 0;
  // An offset beyond 32 bits cannot be passed to the disk; got stays 0 and the record comes out as
  // zeros.
  if (offset <= 0xFFFFFFFFu) {
    const DosResult<uint32_t> read =
        disk.ReadAt(handle, static_cast<uint32_t>(offset), record.first(size));
    if (!read.ok()) return read.error;
    got = std::min<uint32_t>(read.value, static_cast<uint32_t>(size));
  }
  std::fill(record.begin() + got, record.end(), uint8_t{0});
  return DosError::kNone;
}

// Both references are kept, so the platform and the run's end must outlive this object.
RunFiles::RunFiles(Platform& platform, RunEnd& runEnd) : platform_(platform), runEnd_(runEnd) {}

RunFiles::OpenFile& RunFiles::Slot(int number) {
  // Numbers start at 1 and entry 0 stays unused. The indexing below relies on FailRun not
  // returning.
  if (number < 1 || number >= static_cast<int>(files_.size())) {
    runEnd_.FailRun(52);  // "Bad file name or number"
  }
  return files_[static_cast<size_t>(number)];
}

const RunFiles::OpenFile& RunFiles::OpenOrFail(int number) {
  const OpenFile& file = Slot(number);
  if (!file.open) runEnd_.FailRun(52);
  return file;
}

// Overwrites the slot without closing what it held and without checking the number: each caller
// has first made sure through Slot that the number is valid and the slot closed.
void RunFiles::Adopt(int number, FileHandle handle, uint32_t recordLength) {
  files_[static_cast<size_t>(number)] = {true, handle, recordLength};
}

uint8_t RunFiles::ErrorNumberOf(DosError error) {
  // Only a critical error has a number of its own waiting in the run's end; for other errors 0 is
  // passed along.
  const uint8_t critical =
      error == DosError::kFailOnCriticalError ? runEnd_.TakeCriticalErrorNumber() : 0;
  return ErrorNumberFor(error, critical);
}

// ---------------------------------------------------------------------------------------------
// Failures, and what they were about

FailureSubject RunFiles::SubjectOf(int number, FailureCause cause) {
  const OpenFile& file = Slot(number);
  // With no open file there is no handle to ask for a name, so the subject carries only the cause.
  if (!file.open) return {{}, cause, {}};
  return SubjectOf(file.handle, cause);
}

FailureSubject RunFiles::SubjectOf(FileHandle handle, FailureCause cause) {
  return {EscapedName(platform_.disk.HostNameOf(handle)), cause, {}};
}

FailureSubject RunFiles::SubjectNamed(std::string_view name) {
  const std::optional<std::string> hostName = platform_.disk.HostNameFor(name);
  // Where nothing on the host answers to the name, the name as given is shown.
  return SubjectHostNamed(hostName ? std::string_view(*hostName) : name);
}

FailureSubject RunFiles::SubjectHostNamed(std::string_view hostName, FailureCause cause) {
  return {EscapedName(hostName), cause, {}};
}

void RunFiles::Fail(DosError error, int number, FailureCause cause) {
  // The number is settled before the subject is looked up, because that lookup calls the disk
  // again. The other failure methods keep this order too.
  const uint8_t errorNumber = ErrorNumberOf(error);
  runEnd_.FailRun(errorNumber, SubjectOf(number, cause));
}

void RunFiles::Fail(uint8_t errorNumber, int number, FailureCause cause) {
  runEnd_.FailRun(errorNumber, SubjectOf(number, cause));
}

void RunFiles::FailNamed(DosError error, std::string_view name) {
  const uint8_t errorNumber = ErrorNumberOf(error);
  runEnd_.FailRun(errorNumber, SubjectNamed(name));
}

void RunFiles::FailNamed(uint8_t errorNumber, std::string_view name) {
  runEnd_.FailRun(errorNumber, SubjectNamed(name));
}

void RunFiles::FailHostNamed(uint8_t errorNumber, std::string_view hostName, FailureCause cause) {
  runEnd_.FailRun(errorNumber, SubjectHostNamed(hostName, cause));
}

void RunFiles::FailInDirectory(DosError error, FailureCause cause) {
  const uint8_t errorNumber = ErrorNumberOf(error);
  runEnd_.FailRun(errorNumber, TheDirectory(cause));
}

void RunFiles::FailInDirectory(uint8_t errorNumber) {
  runEnd_.FailRun(errorNumber, TheDirectory());
}

void RunFiles::FailOn(FileHandle handle, DosError error) {
  FailOn(handle, ErrorNumberOf(error));
}

// For callers that hold the handle already: the name comes straight from it, with no second look
// at the slot.
void RunFiles::FailOn(FileHandle handle, uint8_t errorNumber) {
  runEnd_.FailRun(errorNumber, SubjectOf(handle));
}

void RunFiles::FailOpening(std::string_view name, DosError error) {
  const uint8_t errorNumber = ErrorNumberOf(error);
  const std::optional<std::string> hostName = platform_.disk.HostNameFor(name);
  // Access denied to a name nothing stands under: the file could not be made (one that is not
  // there is "not found" otherwise), so the directory takes no new files.
  if (error == DosError::kAccessDenied && !hostName) {
    runEnd_.FailRun(errorNumber, TheDirectory(FailureCause::kDirectoryRefusesChanges));
  }
  runEnd_.FailRun(errorNumber, SubjectHostNamed(hostName ? std::string_view(*hostName) : name));
}

// An empty handle stands for the directory's lock. Only a lock violation has a holder to look for;
// other errors keep the subject's cause as it came.
void RunFiles::FailLocking(std::optional<FileHandle> handle, FailureSubject subject,
                           DosError error) {
  const uint8_t errorNumber = ErrorNumberOf(error);
  if (error == DosError::kLockViolation) {
    subject.cause = FailureCause::kLocked;
    if (const std::optional<LockHolder> holder = platform_.disk.LockHolderOf(handle)) {
      const std::string pid = "pid " + std::to_string(holder->processId);
      // A holder "edit" with process 42 gives "edit, pid 42"; without a program name it is "pid
      // 42" alone.
      subject.holder = holder->program.empty() ? pid : EscapedName(holder->program) + ", " + pid;
    }
  }
  runEnd_.FailRun(errorNumber, std::move(subject));
}

// False means the file is not there, which is no failure here. The critical number is taken by
// hand because the error goes through FirstLookErrorNumber, not ErrorNumberOf.
bool RunFiles::OpenFirstInDirectory(int number, std::string_view name, uint32_t recordLength) {
  const DosResult<bool> opened = TryOpenRandom(number, name, recordLength, IfMissing::kReport);
  if (!opened.ok()) {
    const uint8_t critical =
        opened.error == DosError::kFailOnCriticalError ? runEnd_.TakeCriticalErrorNumber() : 0;
    // A path not found here is the directory itself (see FirstLookErrorNumber).
    runEnd_.FailRun(FirstLookErrorNumber(opened.error, critical),
                    opened.error == DosError::kPathNotFound ? TheDirectory() : SubjectNamed(name));
  }
  return opened.value;
}

// Three outcomes: true with the slot filled; false without an error when the file is missing and
// ifMissing is kReport; false with the error otherwise. A slot already open ends the run even
// here.
DosResult<bool> RunFiles::TryOpenRandom(int number, std::string_view name, uint32_t recordLength,
                                        IfMissing ifMissing) {
  if (Slot(number).open) runEnd_.FailRun(55);  // "File already open"
  DosDisk& disk = platform_.disk;
  // Two rounds at most: a file that appears between a failed open and the create is opened.
  for (int round = 0; round < 2; ++round) {
    DosError refusal = DosError::kNone;
    // The accesses are tried in their order until one opens or a refusal comes that another access
    // would not change; the last refusal decides what follows.
    for (const FileAccess access : kOpenAccesses) {
      const DosResult<FileHandle> opened = disk.Open(name, access);
      if (opened.ok()) {
        Adopt(number, opened.value, recordLength);
        return {true};
      }
      refusal = opened.error;
      if (!TriesNextAccess(refusal)) break;
    }
    if (refusal == DosError::kFileNotFound && ifMissing == IfMissing::kReport) return {false};
    if (refusal != DosError::kFileNotFound || ifMissing == IfMissing::kFail)
      return {false, refusal};
    const DosResult<FileHandle> created = disk.CreateNew(name);
    if (created.ok()) {
      // Not made durable here: the journal's entry is, before any record is written, and the
      // same sync of the directory takes this one along.
      Adopt(number, created.value, recordLength);
      return {true};
    }
    // A file that exists now though the open just missed it was made in between, so the next round
    // opens it.
    if (created.error != DosError::kFileExists) return {false, created.error};
  }
  // Reached only when in both rounds the open found no file and the create then found one.
  return {false, DosError::kAccessDenied};
}

void RunFiles::CreateNew(int number, std::string_view name) {
  if (Slot(number).open) runEnd_.FailRun(55);
  const DosResult<FileHandle> created = platform_.disk.CreateNew(name);
  if (created.error == DosError::kAccessDenied) {
    FailInDirectory(created.error, FailureCause::kDirectoryRefusesChanges);
  }
  if (!created.ok()) {
    // A file already under the name is refused, never opened or emptied, and is reported as access
    // denied.
    FailNamed(created.error == DosError::kFileExists ? DosError::kAccessDenied : created.error,
              name);
  }
  Adopt(number, created.value, 1);
}

// False only when the file named is no longer there, which the judgement of a batch expects; any
// other failure ends the run.
bool RunFiles::OpenHostFile(int number, const HostFile& file) {
  if (Slot(number).open) runEnd_.FailRun(55);
  const DosResult<FileHandle> opened = platform_.disk.OpenHostFile(file);
  if (opened.error == DosError::kFileNotFound) return false;
  if (!opened.ok()) FailHostNamed(ErrorNumberOf(opened.error), file.hostName);
  Adopt(number, opened.value, 1);
  return true;
}

void RunFiles::LockWhole(int number) {
  const OpenFile& file = OpenOrFail(number);
  // Covers the full range of 32-bit offsets, not just the present length, so records added later
  // fall under the lock too.
  const DosError error = platform_.disk.Lock(file.handle, 0, 0xFFFFFFFFu);
  if (error != DosError::kNone) FailLocking(file.handle, SubjectOf(number), error);
}

void RunFiles::LockDirectory() {
  const DosError error = platform_.disk.LockDirectory();
  // A directory that cannot be opened at all is the first look's to report, as it always was.
  if (error == DosError::kNone || error == DosError::kInvalidFunction ||
      error == DosError::kPathNotFound) {
    return;
  }
  FailLocking(std::nullopt, TheDirectory(), error);
}

uint32_t RunFiles::Length(int number) {
  const FileHandle handle = OpenOrFail(number).handle;
  const DosResult<uint32_t> length = platform_.disk.Length(handle);
  if (!length.ok()) FailOn(handle, length.error);
  return length.value;
}

// Returns how many bytes the file gave and leaves the rest of out alone, unlike ReadAt, which
// fills it with zeros.
size_t RunFiles::ReadFromStart(int number, std::span<uint8_t> out) {
  const FileHandle handle = OpenOrFail(number).handle;
  const DosResult<size_t> read = ReadOnFromStart(platform_.disk, handle, out);
  if (!read.ok()) FailOn(handle, read.error);
  return read.value;
}

// Fills out completely: 100 bytes asked for 40 before the end give 40 from the file and 60 zeros.
// Callers that must tell the two apart have to check the length themselves.
void RunFiles::ReadAt(int number, uint64_t offset, std::span<uint8_t> out) {
  const OpenFile& file = OpenOrFail(number);
  size_t got = 0;
  // The second condition stops before an offset that would no longer fit the 32-bit cast.
  while (got < out.size() && offset + got <= 0xFFFFFFFFu) {
    const DosResult<uint32_t> read =
        platform_.disk.ReadAt(file.handle, static_cast<uint32_t>(offset + got), out.subspan(got));
    if (!read.ok()) FailOn(file.handle, read.error);
    if (read.value == 0) break;
    got += std::min<size_t>(read.value, out.size() - got);
  }
  std::fill(out.begin() + static_cast<ptrdiff_t>(got), out.end(), uint8_t{0});
}

void RunFiles::WriteRecord(int number, uint32_t n, std::span<const uint8_t> record) {
  const OpenFile& file = OpenOrFail(number);
  const uint64_t offset = RecordOffset(n, file.recordLength);
  // Checked before anything is written, so a record number that is too large leaves the file
  // untouched.
  if (!FitsInDosFile(offset, record.size())) Fail(kBadRecordNumber, number);
  DosDisk& disk = platform_.disk;
  const DosResult<uint32_t> written =
      disk.WriteAt(file.handle, static_cast<uint32_t>(offset), record);
  if (!written.ok()) FailOn(file.handle, written.error);
  if (written.value < record.size()) {
    // Disk full: leave whole records only, so no reader ever meets half a day.
    disk.Truncate(file.handle, static_cast<uint32_t>(offset));
    FailOn(file.handle, error_number::kDiskFull);
  }
}

// Takes a byte offset, not a record number. A short write also ends the run as disk full, but the
// bytes that went in stay, where WriteRecord cuts them off.
void RunFiles::WriteAt(int number, uint32_t offset, std::span<const uint8_t> bytes) {
  const FileHandle handle = OpenOrFail(number).handle;
  const DosResult<uint32_t> written = platform_.disk.WriteAt(handle, offset, bytes);
  if (!written.ok()) FailOn(handle, written.error);
  if (written.value < bytes.size()) FailOn(handle, error_number::kDiskFull);
}

void RunFiles::Cut(int number, uint32_t length) {
  const DosError error = TryCut(number, length);
  if (error != DosError::kNone) Fail(error, number);
}

// Only the disk's error comes back; a number that is not open still ends the run, as it does in
// the other Try methods.
DosError RunFiles::TryCut(int number, uint32_t length) {
  return platform_.disk.Truncate(OpenOrFail(number).handle, length);
}

void RunFiles::Sync(int number) {
  const DosError error = TrySync(number);
  if (error != DosError::kNone) Fail(error, number);
}

DosError RunFiles::TrySync(int number) {
  return platform_.disk.Commit(OpenOrFail(number).handle);
}

void RunFiles::Close(int number) {
  OpenFile& file = Slot(number);
  // Closing a closed slot does nothing, so CloseAll can run over all slots whatever was closed
  // before.
  if (!file.open) return;
  file.open = false;
  platform_.disk.Close(file.handle);
}

FileStamp RunFiles::Stamp(int number) {
  const DosResult<FileStamp> stamp = platform_.disk.Stamp(OpenOrFail(number).handle);
  // Only a handle that is not open has no stamp, and the run's are: a failure here names no
  // file, so that every day file's stamp costs no more for it.
  if (!stamp.ok()) runEnd_.FailRun(ErrorNumberOf(stamp.error));
  return stamp.value;
}

void RunFiles::CheckStillNamed(int number) {
  const DosError error = TryCheckStillNamed(number);
  // A critical error keeps its own number; any other reason the name no longer leads to this file
  // is reported as one path or file access error.
  if (error == DosError::kFailOnCriticalError) Fail(error, number);
  if (error != DosError::kNone) Fail(error_number::kPathFileAccessError, number);
}

DosError RunFiles::TryCheckStillNamed(int number) {
  return platform_.disk.CheckStillNamed(OpenOrFail(number).handle);
}

void RunFiles::CheckDirectoryTakesChanges() {
  const DosError error = platform_.disk.CheckDirectoryTakesChanges();
  if (error != DosError::kNone) {
    FailInDirectory(error, error == DosError::kAccessDenied ? FailureCause::kDirectoryRefusesChanges
                                                            : FailureCause::kOther);
  }
}

// Works by name and closes no slot: the recovery closes the journal's slot before it deletes the
// journal.
void RunFiles::Delete(std::string_view name) {
  const DosError error = platform_.disk.Delete(name);
  if (error != DosError::kNone) FailNamed(error, name);
}

// Delete does not call this, so a caller can delete many files and commit the directory once at
// the end, as the recovery does.
void RunFiles::CommitDirectory() {
  const DosError error = TryCommitDirectory();
  if (error != DosError::kNone) FailInDirectory(error);
}

DosError RunFiles::TryCommitDirectory() {
  return platform_.disk.CommitDirectory();
}

void RunFiles::CloseAll() {
  // Starts at 1 because Slot refuses number 0 and would end the run.
  for (int number = 1; number < static_cast<int>(files_.size()); ++number) Close(number);
}

}  // namespace do2zo4
