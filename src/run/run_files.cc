#include "run/run_files.h"

#include <algorithm>

#include "console/messages.h"
#include "formats/schedule_formats.h"
#include "run/run_rules.h"

namespace do2zo4 {

namespace {

// Inline here so that the run's own read of every day file makes one call less.
inline DosResult<size_t> ReadOnFromStart(DosDisk& disk, FileHandle handle, std::span<uint8_t> out) {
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

DosError ReadRecordAt(DosDisk& disk, FileHandle handle, uint32_t n, uint32_t recordLength,
                      std::span<uint8_t> record) {
  const uint64_t offset = RecordOffset(n, recordLength);
  const size_t size = std::min<size_t>(record.size(), recordLength);
  uint32_t got = 0;
  if (offset <= 0xFFFFFFFFu) {
    const DosResult<uint32_t> read =
        disk.ReadAt(handle, static_cast<uint32_t>(offset), record.first(size));
    if (!read.ok()) return read.error;
    got = std::min<uint32_t>(read.value, static_cast<uint32_t>(size));
  }
  std::fill(record.begin() + got, record.end(), uint8_t{0});
  return DosError::kNone;
}

RunFiles::RunFiles(Platform& platform, RunEnd& runEnd) : platform_(platform), runEnd_(runEnd) {}

RunFiles::OpenFile& RunFiles::Slot(int number) {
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

void RunFiles::Adopt(int number, FileHandle handle, uint32_t recordLength) {
  files_[static_cast<size_t>(number)] = {true, handle, recordLength};
}

uint8_t RunFiles::ErrorNumberOf(DosError error) {
  const uint8_t critical =
      error == DosError::kFailOnCriticalError ? runEnd_.TakeCriticalErrorNumber() : 0;
  return ErrorNumberFor(error, critical);
}

bool RunFiles::OpenFirstInDirectory(int number, std::string_view name, uint32_t recordLength) {
  const DosResult<bool> opened = TryOpenRandom(number, name, recordLength, IfMissing::kReport);
  if (!opened.ok()) {
    const uint8_t critical =
        opened.error == DosError::kFailOnCriticalError ? runEnd_.TakeCriticalErrorNumber() : 0;
    runEnd_.FailRun(FirstLookErrorNumber(opened.error, critical));
  }
  return opened.value;
}

DosResult<bool> RunFiles::TryOpenRandom(int number, std::string_view name, uint32_t recordLength,
                                        IfMissing ifMissing) {
  if (Slot(number).open) runEnd_.FailRun(55);  // "File already open"
  DosDisk& disk = platform_.disk;
  // Two rounds at most: a file that appears between a failed open and the create is opened.
  for (int round = 0; round < 2; ++round) {
    DosError refusal = DosError::kNone;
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
    if (created.error != DosError::kFileExists) return {false, created.error};
  }
  return {false, DosError::kAccessDenied};
}

void RunFiles::CreateNew(int number, std::string_view name) {
  if (Slot(number).open) runEnd_.FailRun(55);
  const DosResult<FileHandle> created = platform_.disk.CreateNew(name);
  if (!created.ok())
    Fail(created.error == DosError::kFileExists ? DosError::kAccessDenied : created.error);
  Adopt(number, created.value, 1);
}

bool RunFiles::OpenHostFile(int number, const HostFile& file) {
  if (Slot(number).open) runEnd_.FailRun(55);
  const DosResult<FileHandle> opened = platform_.disk.OpenHostFile(file);
  if (opened.error == DosError::kFileNotFound) return false;
  if (!opened.ok()) Fail(opened.error);
  Adopt(number, opened.value, 1);
  return true;
}

void RunFiles::LockWhole(int number) {
  const OpenFile& file = OpenOrFail(number);
  const DosError error = platform_.disk.Lock(file.handle, 0, 0xFFFFFFFFu);
  if (error != DosError::kNone) Fail(error);
}

void RunFiles::LockDirectory() {
  const DosError error = platform_.disk.LockDirectory();
  // A directory that cannot be opened at all is the first look's to report, as it always was.
  if (error == DosError::kNone || error == DosError::kInvalidFunction ||
      error == DosError::kPathNotFound) {
    return;
  }
  Fail(error);
}

uint32_t RunFiles::Length(int number) {
  const DosResult<uint32_t> length = platform_.disk.Length(OpenOrFail(number).handle);
  if (!length.ok()) Fail(length.error);
  return length.value;
}

size_t RunFiles::ReadFromStart(int number, std::span<uint8_t> out) {
  const DosResult<size_t> read = ReadOnFromStart(platform_.disk, OpenOrFail(number).handle, out);
  if (!read.ok()) Fail(read.error);
  return read.value;
}

void RunFiles::ReadAt(int number, uint64_t offset, std::span<uint8_t> out) {
  const OpenFile& file = OpenOrFail(number);
  size_t got = 0;
  while (got < out.size() && offset + got <= 0xFFFFFFFFu) {
    const DosResult<uint32_t> read =
        platform_.disk.ReadAt(file.handle, static_cast<uint32_t>(offset + got), out.subspan(got));
    if (!read.ok()) Fail(read.error);
    if (read.value == 0) break;
    got += std::min<size_t>(read.value, out.size() - got);
  }
  std::fill(out.begin() + static_cast<ptrdiff_t>(got), out.end(), uint8_t{0});
}

void RunFiles::WriteRecord(int number, uint32_t n, std::span<const uint8_t> record) {
  const OpenFile& file = OpenOrFail(number);
  const uint64_t offset = RecordOffset(n, file.recordLength);
  if (!FitsInDosFile(offset, record.size())) runEnd_.FailRun(kBadRecordNumber);
  DosDisk& disk = platform_.disk;
  const DosResult<uint32_t> written =
      disk.WriteAt(file.handle, static_cast<uint32_t>(offset), record);
  if (!written.ok()) Fail(written.error);
  if (written.value < record.size()) {
    // Disk full: leave whole records only, so no reader ever meets half a day.
    disk.Truncate(file.handle, static_cast<uint32_t>(offset));
    runEnd_.FailRun(error_number::kDiskFull);
  }
}

void RunFiles::WriteAt(int number, uint32_t offset, std::span<const uint8_t> bytes) {
  const DosResult<uint32_t> written =
      platform_.disk.WriteAt(OpenOrFail(number).handle, offset, bytes);
  if (!written.ok()) Fail(written.error);
  if (written.value < bytes.size()) runEnd_.FailRun(error_number::kDiskFull);
}

void RunFiles::Cut(int number, uint32_t length) {
  const DosError error = TryCut(number, length);
  if (error != DosError::kNone) Fail(error);
}

DosError RunFiles::TryCut(int number, uint32_t length) {
  return platform_.disk.Truncate(OpenOrFail(number).handle, length);
}

void RunFiles::Sync(int number) {
  const DosError error = TrySync(number);
  if (error != DosError::kNone) Fail(error);
}

DosError RunFiles::TrySync(int number) {
  return platform_.disk.Commit(OpenOrFail(number).handle);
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
  const DosError error = TryCheckStillNamed(number);
  if (error == DosError::kFailOnCriticalError) Fail(error);
  if (error != DosError::kNone) runEnd_.FailRun(error_number::kPathFileAccessError);
}

DosError RunFiles::TryCheckStillNamed(int number) {
  return platform_.disk.CheckStillNamed(OpenOrFail(number).handle);
}

void RunFiles::CheckDirectoryTakesChanges() {
  const DosError error = platform_.disk.CheckDirectoryTakesChanges();
  if (error != DosError::kNone) Fail(error);
}

void RunFiles::Delete(std::string_view name) {
  const DosError error = platform_.disk.Delete(name);
  if (error != DosError::kNone) Fail(error);
}

void RunFiles::CommitDirectory() {
  const DosError error = TryCommitDirectory();
  if (error != DosError::kNone) Fail(error);
}

DosError RunFiles::TryCommitDirectory() {
  return platform_.disk.CommitDirectory();
}

void RunFiles::CloseAll() {
  for (int number = 1; number < static_cast<int>(files_.size()); ++number) Close(number);
}

}  // namespace do2zo4
