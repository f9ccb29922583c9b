// The run's own file operations: files opened by number for random access with a fixed record
// length, records read with zeros past the end and written in one write, files made durable,
// cut and deleted. Any failure ends the run through FailRun with the run's error number and the
// file it was about; the caller never sees an error, except from the Try operations, which the
// commit of a batch uses to put things right before it reports.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "console/failure_hint.h"
#include "console/run_end.h"
#include "platform/platform.h"

namespace do2zo4 {

// The file's first bytes into `out`, as many as it has up to out.size(): the number read. Reads
// on while a read brings fewer than asked and more than none, so only the end of the file makes
// it short; an error on the way is a failed read, never a short file.
DosResult<size_t> ReadFromStart(DosDisk& disk, FileHandle handle, std::span<uint8_t> out);
// Record n (from 1) of `recordLength` bytes into `record`; bytes past the end read as zeros.
DosError ReadRecordAt(DosDisk& disk, FileHandle handle, uint32_t n, uint32_t recordLength,
                      std::span<uint8_t> record);

// What opening does when the file is absent: make it empty, fail, or just say so.
enum class IfMissing { kCreate, kFail, kReport };

// The run's file numbers.
inline constexpr int kScheduleFile = 1;  // "ma.dat"
inline constexpr int kDayFile = 2;       // the day file being converted
inline constexpr int kJournalFile = 3;   // the recovery journal

class RunFiles {
 public:
  RunFiles(Platform& platform, RunEnd& runEnd);

  // Opens `name` as file `number` with records of `recordLength` bytes: read-write if allowed,
  // else write-only, else read-only. kCreate makes an absent file empty first (its entry is
  // durable with the next CommitDirectory). Returns false only for kReport, when it is absent.
  bool OpenRandom(int number, std::string_view name, uint32_t recordLength, IfMissing ifMissing) {
    const DosResult<bool> opened = TryOpenRandom(number, name, recordLength, ifMissing);
    if (!opened.ok()) FailOpening(name, opened.error);
    return opened.value;
  }
  // OpenRandom with kReport, as the run's first look into its directory: a directory that can no
  // longer be read or searched ends the run with "Path not found", as a search of it would.
  bool OpenFirstInDirectory(int number, std::string_view name, uint32_t recordLength);
  // Makes a new empty file; one that exists already is not ours to overwrite (75).
  void CreateNew(int number, std::string_view name);
  // Opens for reading the host file `file` names, if it is still that file; false if not.
  bool OpenHostFile(int number, const HostFile& file);
  // Keeps every other process out of the file until it is closed (another run: 70).
  void LockWhole(int number);
  // Keeps every other run out of the directory until the program ends (another run: 70); where
  // the file system cannot lock a directory, the lock of "ma.dat" alone keeps them out.
  void LockDirectory();
  // The file's size in bytes.
  uint32_t Length(int number);
  // The file's first bytes into `out`, as the free ReadFromStart reads them; returns how many.
  size_t ReadFromStart(int number, std::span<uint8_t> out);
  // The bytes at `offset` into `out`, zeros past the end.
  void ReadAt(int number, uint64_t offset, std::span<uint8_t> out);
  // Record n (from 1) in one write; not durable before Sync. A short write (disk full) is cut
  // back to the record boundary: 61.
  void WriteRecord(int number, uint32_t n, std::span<const uint8_t> record);
  // The bytes at offset in one write; a short one is 61.
  void WriteAt(int number, uint32_t offset, std::span<const uint8_t> bytes);
  // Cuts the file to `length` bytes.
  void Cut(int number, uint32_t length);
  // Makes what was written to the file durable (61 when the disk turns out to be full).
  void Sync(int number);
  // Makes the creation and deletion of entries durable.
  void CommitDirectory();
  // Releases the file; closing a number that is not open does nothing.
  void Close(int number);
  // The identity of an open file, with its size, change time and attributes as of its opening.
  FileStamp Stamp(int number);
  // Ends the run (75) unless the open file still stands under the name it was opened by: its
  // records would go nowhere a reader finds them.
  void CheckStillNamed(int number);
  // Ends the run (75) unless the current directory lets day files be deleted.
  void CheckDirectoryTakesChanges();
  // Deletes a file by name as DOS does.
  void Delete(std::string_view name);

  // Closes every open file; used on every end of the run.
  void CloseAll();

  // The same operations, handing back the DOS outcome instead of ending the run.
  DosError TrySync(int number);
  DosError TryCut(int number, uint32_t length);
  DosError TryCheckStillNamed(int number);
  DosResult<HostFile> TryIdentify(std::string_view name) { return platform_.disk.Identify(name); }
  // Deletes the host file `file` names if it is still that file, unchanged since `stamp`.
  DosError TryDeleteHostFile(const HostFile& file, const FileStamp& stamp) {
    return platform_.disk.DeleteHostFile(file, stamp);
  }
  DosError TryDelete(std::string_view name) { return platform_.disk.Delete(name); }
  DosError TryCommitDirectory();
  // The run's error number for a failed DOS call, taken now (a critical error's number belongs
  // to the call it came with).
  uint8_t ErrorNumberOf(DosError error);

  // End the run with the error number of a failed DOS call, or with one of the run's own, and
  // name what the failure was about for the line after the report: the open file `number`, the
  // file a DOS name leads to (or that name, where it leads nowhere), a file by its host name, or
  // the directory. Out of line, with plain arguments: a caller's own path carries nothing more
  // for them.
  [[noreturn]] void Fail(DosError error, int number, FailureCause cause = FailureCause::kOther);
  [[noreturn]] void Fail(uint8_t errorNumber, int number,
                         FailureCause cause = FailureCause::kOther);
  [[noreturn]] void FailNamed(DosError error, std::string_view name);
  [[noreturn]] void FailNamed(uint8_t errorNumber, std::string_view name);
  [[noreturn]] void FailHostNamed(uint8_t errorNumber, std::string_view hostName,
                                  FailureCause cause = FailureCause::kOther);
  [[noreturn]] void FailInDirectory(DosError error, FailureCause cause = FailureCause::kOther);
  [[noreturn]] void FailInDirectory(uint8_t errorNumber);

 private:
  struct OpenFile {
    bool open = false;
    FileHandle handle;
    uint32_t recordLength = 0;
  };
  OpenFile& Slot(int number);
  const OpenFile& OpenOrFail(int number);
  void Adopt(int number, FileHandle handle, uint32_t recordLength);
  DosResult<bool> TryOpenRandom(int number, std::string_view name, uint32_t recordLength,
                                IfMissing ifMissing);
  FailureSubject SubjectOf(int number, FailureCause cause = FailureCause::kOther);
  FailureSubject SubjectOf(FileHandle handle, FailureCause cause = FailureCause::kOther);
  FailureSubject SubjectNamed(std::string_view name);
  static FailureSubject SubjectHostNamed(std::string_view hostName,
                                         FailureCause cause = FailureCause::kOther);
  static FailureSubject TheDirectory(FailureCause cause = FailureCause::kOther) {
    return {".", cause, {}};
  }
  // A failure of the file open as `handle`: where an operation on a file fails, it holds the
  // handle anyway.
  [[noreturn]] void FailOn(FileHandle handle, DosError error);
  [[noreturn]] void FailOn(FileHandle handle, uint8_t errorNumber);
  [[noreturn]] void FailOpening(std::string_view name, DosError error);
  // A lock refused: another program's, the holder named where the system tells.
  [[noreturn]] void FailLocking(std::optional<FileHandle> handle, FailureSubject subject,
                                DosError error);

  Platform& platform_;
  RunEnd& runEnd_;
  std::array<OpenFile, 4> files_{};  // by file number; 0 unused
};

}  // namespace do2zo4
