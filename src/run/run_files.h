// The run's own file operations: files opened by number for random access with a fixed record
// length, records read with zeros past the end and written durably, names deleted. Any failure
// ends the run through FailRun with the run's error number; the caller never sees an error.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "console/run_end.h"
#include "platform/platform.h"

namespace do2zo4 {

// What opening does when the file is absent.
enum class IfMissing { kCreate, kFail };

class RunFiles {
 public:
  RunFiles(Platform& platform, RunEnd& runEnd);

  // Opens `name` as file `number` (1 or 2) with records of `recordLength` bytes: read-write if
  // allowed, else write-only, else read-only. kCreate makes an absent file empty first.
  void OpenRandom(int number, std::string_view name, uint32_t recordLength, IfMissing ifMissing);
  // Keeps every other process out of the file until it is closed (another run: 70).
  void LockWhole(int number);
  // The file's size in bytes.
  uint32_t Length(int number);
  // Record n (from 1) into `record` (recordLength bytes); bytes past the end read as zeros.
  void ReadRecord(int number, uint32_t n, std::span<uint8_t> record);
  // Record n (from 1) in one write, made durable before this returns, so that the day file may
  // go afterwards. A short write (disk full) is cut back to the record boundary: 61.
  void WriteRecord(int number, uint32_t n, std::span<const uint8_t> record);
  // Releases the file; closing a number that is not open does nothing.
  void Close(int number);
  // The identity of an open file, with its size and change time as of its opening.
  FileStamp Stamp(int number);
  // Ends the run (75) unless the open file still stands under the name it was opened by: its
  // records would go nowhere a reader finds them.
  void CheckStillNamed(int number);
  // Ends the run (75) unless the current directory lets day files be deleted.
  void CheckDirectoryTakesChanges();
  // Deletes a file by name (normal and read-only entries only) if it is still the file `stamp`
  // describes, unchanged; durable when this returns. A changed file stays: 75.
  void Delete(std::string_view name, const FileStamp& stamp);
  // Closes every open file; used on every end of the run.
  void CloseAll();

 private:
  struct OpenFile {
    bool open = false;
    FileHandle handle;
    uint32_t recordLength = 0;
  };
  OpenFile& Slot(int number);
  const OpenFile& OpenOrFail(int number);
  // Ends the run with the error number for a failed DOS call.
  [[noreturn]] void Fail(DosError error);
  // Makes the creation or deletion just made durable.
  void CommitDirectory();

  Platform& platform_;
  RunEnd& runEnd_;
  std::array<OpenFile, 3> files_{};  // by file number; 0 unused
};

}  // namespace do2zo4
