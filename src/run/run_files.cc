#include "run/run_files.h"

#include <algorithm>

#include "console/messages.h"
#include "formats/schedule_formats.h"

namespace do2zo4 {
namespace {

bool IsSharingOrLock(DosError error) {
  return error == DosError::kSharingViolation || error == DosError::kLockViolation;
}

}  // namespace

RunFiles::RunFiles(Platform& platform, RunEnd& runEnd) : platform_(platform), runEnd_(runEnd) {}

RunFiles::OpenFile& RunFiles::Slot(int number) {
  if (number < 1 || number > 2) runEnd_.FailRun(52);  // "Bad file name or number"
  return files_[static_cast<size_t>(number)];
}

const RunFiles::OpenFile& RunFiles::OpenOrFail(int number) {
  const OpenFile& file = Slot(number);
  if (!file.open) runEnd_.FailRun(52);
  return file;
}

void RunFiles::Fail(DosError error) {
  using namespace error_number;
  switch (error) {
    case DosError::kFailOnCriticalError: {
      const uint8_t number = runEnd_.TakeCriticalErrorNumber();
      runEnd_.FailRun(number != 0 ? number : kDeviceIoError);
    }
    case DosError::kFileNotFound:
      runEnd_.FailRun(kFileNotFound);
    case DosError::kTooManyOpenFiles:
    case DosError::kCannotMakeEntry:
      runEnd_.FailRun(kTooManyFiles);
    case DosError::kInsufficientMemory:
      runEnd_.FailRun(kOutOfMemory);
    case DosError::kSharingViolation:
    case DosError::kLockViolation:
      runEnd_.FailRun(kPermissionDenied);
    default:
      runEnd_.FailRun(kPathFileAccessError);
  }
}

void RunFiles::OpenRandom(int number, std::string_view name, uint32_t recordLength,
                          IfMissing ifMissing) {
  OpenFile& file = Slot(number);
  if (file.open) runEnd_.FailRun(55);  // "File already open"
  DosDisk& disk = platform_.disk;
  // Two rounds at most: a file that appears between a failed open and the create is opened.
  for (int round = 0; round < 2; ++round) {
    DosError refusal = DosError::kNone;
    for (const FileAccess access :
         {FileAccess::kReadWrite, FileAccess::kWriteOnly, FileAccess::kReadOnly}) {
      const DosResult<FileHandle> opened = disk.Open(name, access);
      if (opened.ok()) {
        file = {true, opened.value, recordLength};
        return;
      }
      refusal = opened.error;
      if (refusal != DosError::kAccessDenied && !IsSharingOrLock(refusal)) break;
    }
    if (refusal != DosError::kFileNotFound || ifMissing == IfMissing::kFail) Fail(refusal);
    const DosResult<FileHandle> created = disk.CreateNew(name);
    if (created.ok()) {
      file = {true, created.value, recordLength};
      CommitDirectory();  // the new entry is durable before any day file can go
      return;
    }
    if (created.error != DosError::kFileExists) Fail(created.error);
  }
  Fail(DosError::kAccessDenied);
}

void RunFiles::LockWhole(int number) {
  const OpenFile& file = OpenOrFail(number);
  const DosError error = platform_.disk.Lock(file.handle, 0, 0xFFFFFFFFu);
  if (error != DosError::kNone) Fail(error);
}

uint32_t RunFiles::Length(int number) {
  const DosResult<uint32_t> length = platform_.disk.Length(OpenOrFail(number).handle);
  if (!length.ok()) Fail(length.error);
  return length.value;
}

void RunFiles::ReadRecord(int number, uint32_t n, std::span<uint8_t> record) {
  const OpenFile& file = OpenOrFail(number);
  const uint64_t offset = RecordOffset(n, file.recordLength);
  const size_t size = std::min<size_t>(record.size(), file.recordLength);
  uint32_t got = 0;
  if (offset <= 0xFFFFFFFFu) {
    const DosResult<uint32_t> read =
        platform_.disk.ReadAt(file.handle, static_cast<uint32_t>(offset), record.first(size));
    if (!read.ok()) Fail(read.error);
    got = std::min<uint32_t>(read.value, static_cast<uint32_t>(size));
  }
  std::fill(record.begin() + got, record.end(), uint8_t{0});
}

void RunFiles::WriteRecord(int number, uint32_t n, std::span<const uint8_t> record) {
  const OpenFile& file = OpenOrFail(number);
  const uint64_t offset = RecordOffset(n, file.recordLength);
  if (offset + record.size() > 0xFFFFFFFFu) runEnd_.FailRun(63);  // "Bad record number"
  DosDisk& disk = platform_.disk;
  const DosResult<uint32_t> written =
      disk.WriteAt(file.handle, static_cast<uint32_t>(offset), record);
  if (!written.ok()) Fail(written.error);
  if (written.value < record.size()) {
    // Disk full: leave whole records only, so no reader ever meets half a day.
    disk.Truncate(file.handle, static_cast<uint32_t>(offset));
    disk.Commit(file.handle);
    Close(number);
    runEnd_.FailRun(error_number::kDiskFull);
  }
  const DosError error = disk.Commit(file.handle);
  if (error != DosError::kNone) Fail(error);
}

void RunFiles::Close(int number) {
  OpenFile& file = Slot(number);
  if (!file.open) return;
  file.open = false;
  platform_.disk.Close(file.handle);
}

FileStamp RunFiles::Stamp(int number) {
  const DosResult<FileStamp> stamp = platform_.disk.Stamp(OpenOrFail(number).handle);
  if (!stamp.ok()) Fail(stamp.error);
  return stamp.value;
}

void RunFiles::CheckStillNamed(int number) {
  const DosError error = platform_.disk.CheckStillNamed(OpenOrFail(number).handle);
  if (error == DosError::kFailOnCriticalError) Fail(error);
  if (error != DosError::kNone) runEnd_.FailRun(error_number::kPathFileAccessError);
}

void RunFiles::CheckDirectoryTakesChanges() {
  const DosError error = platform_.disk.CheckDirectoryTakesChanges();
  if (error != DosError::kNone) Fail(error);
}

void RunFiles::Delete(std::string_view name, const FileStamp& stamp) {
  const DosError error = platform_.disk.DeleteIfUnchanged(name, stamp);
  if (error != DosError::kNone) Fail(error);
  // Durable before the next record is written: a crash can then bring back at most this one
  // day file, whose record is already on disk, and never two.
  CommitDirectory();
}

void RunFiles::CommitDirectory() {
  const DosError error = platform_.disk.CommitDirectory();
  if (error != DosError::kNone) Fail(error);
}

void RunFiles::CloseAll() {
  Close(1);
  Close(2);
}

}  // namespace do2zo4
