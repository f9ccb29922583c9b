// An in-memory DOS disk for tests: one current directory on drive C:, DOS's file and search
// semantics, every call numbered and logged, a fault injectable at any call, and a record of what
// is durable so a test can crash the machine and look at the disk a restart would find.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/disk.h"

namespace do2zo4 {

// Every DosDisk operation, for the call log and for InjectOn.
enum class DiskOp : uint8_t {
  kOpen,
  kCreateNew,
  kClose,
  kLength,
  kReadAt,
  kWriteAt,
  kTruncate,
  kCommit,
  kCommitDirectory,
  kLock,
  kLockDirectory,
  kDelete,
  kStamp,
  kCheckStillNamed,
  kCheckDirectoryTakesChanges,
  kIdentify,
  kOpenHostFile,
  kDeleteHostFile,
  kSetDiskTransferArea,
  kFindFirst,
  kFindNext,
  kCriticalErrorVector,
  kSetCriticalErrorVector,
  kExtendedErrorCode,
  kCheckOpen,
  kTestLock,
  kOpenHostPath,
};

// One call as the fake saw it. `name` holds the name or pattern for Open, CreateNew, Delete,
// FindFirst, CheckOpen and OpenHostPath; `handle` the handle a call used, or the one an open or
// create gave out; `offset` and `size` the range of ReadAt, WriteAt, Truncate (length) and Lock;
// `size` the attribute mask of FindFirst and the access code of Open, CheckOpen and TestLock.
struct DiskCall {
  DiskOp op = DiskOp::kOpen;
  std::string name;
  uint16_t handle = 0;
  uint32_t offset = 0;
  uint32_t size = 0;
  DosError result = DosError::kNone;
};

// What goes wrong in an injected call. A faulted call changes nothing on the disk except the
// bytes a short write writes.
struct DiskFault {
  enum class Kind : uint8_t { kError, kCritical, kShortWrite };
  Kind kind = Kind::kError;
  // kError: the code the call returns; ExtendedErrorCode reports `extendedError`, or this code
  // when that is kNone.
  DosError error = DosError::kGeneralFailure;
  // kCritical: the handler on vector 24h is called once for each, in order, inside the call;
  // the call then fails with kFailOnCriticalError. ExtendedErrorCode reports `extendedError`,
  // or 19 + code of the last critical error when that is kNone.
  std::vector<CriticalError> criticalErrors;
  DosError extendedError = DosError::kNone;
  // kShortWrite: WriteAt writes only this many bytes (fewer if asked for fewer) and reports
  // them, as a full disk does. On other calls it is ignored.
  uint32_t bytesWritten = 0;

  static DiskFault Error(DosError error, DosError extended = DosError::kNone);
  static DiskFault Critical(CriticalError error, DosError extended = DosError::kNone);
  static DiskFault Critical(std::vector<CriticalError> errors, DosError extended = DosError::kNone);
  static DiskFault ShortWrite(uint32_t bytes);
};

// Thrown by the call CrashAt named, and by every call after it: the machine stopped there.
struct FakeCrash {
  size_t callIndex = 0;
};

// Which of a file's unsynced changes survive a crash, as a disk that writes in 4 KiB pieces
// and in any order may leave them: each piece of the file that changed since its last Commit
// (counted in file order) survives or keeps what it held at that Commit (zeros where the file
// was shorter); the file's size survives or goes back on its own. All pieces kept with the size
// is the file as it stood; a first few kept is a prefix; the size alone is a file of zeros.
struct DataSurvival {
  uint64_t pieces = 0;  // bit i: the i-th changed piece survives
  bool size = false;    // the current size survives, else the size at the last Commit
};

// Which unsynced changes survive a crash. Data: bytes written (or truncated) since the file's
// last Commit. Directory: entries created or deleted since the last CommitDirectory.
struct CrashSchedule {
  bool keepUnsyncedDirectory = false;
  bool keepUnsyncedData = false;
  // Per-file choice of keeping unsynced data, by DOS name, overriding keepUnsyncedData.
  std::map<std::string, bool> keepDataOf;
  // Per-file choice piece by piece, by DOS name, overriding both.
  std::map<std::string, DataSurvival> piecesOf;
  // Per unsynced entry change, by directory slot (see UnsyncedEntryChanges), overriding
  // keepUnsyncedDirectory: whether that creation or deletion survives.
  std::map<size_t, bool> keepChangeAt;

  static CrashSchedule LoseAll() { return {}; }
  static CrashSchedule KeepDirectoryLoseData() { return {true, false, {}, {}, {}}; }
  static CrashSchedule KeepAll() { return {true, true, {}, {}, {}}; }
};

// The disk as DOS shows it, with these simplifications: the current directory is the root of
// drive C:, on device 1, and every file has an inode number of its own; a file's host name is its
// DOS name; its subdirectories are
// entries only and search as empty directories; every other drive letter is an empty floppy drive
// (critical error 2, not ready, through vector 24h, then kFailOnCriticalError with extended error
// kNotReady). Deleting an open file is refused with kAccessDenied, as with file sharing loaded. A
// zero-byte WriteAt writes nothing and cuts nothing. Handles are numbered from 5 up, the smallest
// free first.
class FakeDisk final : public DosDisk {
 public:
  FakeDisk();
  FakeDisk(FakeDisk&&) noexcept;
  FakeDisk& operator=(FakeDisk&&) noexcept;
  ~FakeDisk();

  // --- Seeding and inspection (not DosDisk calls: not numbered, never faulted, durable) ---

  // Adds an entry at the end of the directory (FAT order). Names are DOS names, kept upper-case;
  // a name that is not a valid short name throws std::invalid_argument. AddFile replaces the
  // bytes and attributes of an existing file of that name in place.
  void AddFile(std::string name, std::vector<uint8_t> bytes, uint8_t attributes = 0);
  void AddDirectory(std::string name);
  void AddVolumeLabel(std::string name);
  void SetAttributes(std::string_view name, uint8_t attributes);
  bool Exists(std::string_view name) const;
  // The current contents of a file (what running programs see), nullopt for none or a non-file.
  std::optional<std::vector<uint8_t>> FileBytes(std::string_view name) const;
  // Every entry, files, directories and labels alike, in directory order, upper-case.
  std::vector<std::string> FileNames() const;

  // --- Limits and other processes ---

  // How many entries the directory holds at most (CreateNew then gives kCannotMakeEntry).
  void SetDirectoryCapacity(std::optional<size_t> entries);
  // How many handles may be open at once (Open and CreateNew then give kTooManyOpenFiles).
  void SetOpenFileLimit(std::optional<size_t> handles);
  // Total bytes all files may hold; a WriteAt that would pass it writes what fits and reports
  // the count (a gap before the bytes is filled first). Truncate cannot grow past it:
  // kAccessDenied.
  void SetDiskCapacity(std::optional<uint64_t> bytes);
  // Another process holds a lock on the file: Lock gives kLockViolation.
  void SetLockedElsewhere(std::string_view name, bool locked);
  // A file system without locking: every Lock gives kLockViolation, LockDirectory
  // kInvalidFunction.
  void SetLockingUnavailable(bool unavailable);
  // Another run holds the directory: LockDirectory gives kLockViolation.
  void SetDirectoryLockedElsewhere(bool locked);
  // The process LockHolderOf names for a lock held elsewhere, the directory's included (none,
  // as at first: the system does not tell).
  void SetLockHolder(std::optional<LockHolder> holder);
  // A file system that keeps no birth times: stamps say they do not know it.
  void SetBirthTimesKept(bool kept);
  // Whether KeepsFilesInMemory answers yes, as a RAM disk's would.
  void SetFilesInMemory(bool inMemory);
  // A directory that takes no new or deleted entries: CreateNew and Delete give kAccessDenied,
  // and so does CheckDirectoryTakesChanges.
  void SetDirectoryRefusesChanges(bool refuses);

  // What other programs do to the directory while one runs (durable at once, never faulted).
  // A change to a file moves its change time; a removed or replaced file keeps its data for the
  // handles that have it open.
  // A new file in the first free slot of the directory, as FAT reuses the entries of deleted
  // files (at the end when there is none).
  void AddElsewhere(std::string name, std::vector<uint8_t> bytes);
  void AppendElsewhere(std::string_view name, const std::vector<uint8_t>& bytes);
  void RemoveElsewhere(std::string_view name);
  // A new file (another identity) under an existing name; with `sameInode` it gets the removed
  // file's number, as a file system may hand a freed inode out again at once, and only its
  // birth time tells it apart.
  void ReplaceElsewhere(std::string_view name, std::vector<uint8_t> bytes, bool sameInode = false);
  // The same file with new contents; cut to `length` bytes; its change time moved alone (touch,
  // a link made and removed). SetAttributes is a chmod: it moves the change time too.
  void RewriteElsewhere(std::string_view name, std::vector<uint8_t> bytes);
  void CutElsewhere(std::string_view name, size_t length);
  void TouchElsewhere(std::string_view name);
  // A second name for an existing file, as a hard link gives it.
  void LinkElsewhere(std::string_view existing, std::string newName);
  // Runs `change` at the start of the n-th call (1 = the first) of this operation, before the
  // call does anything: another program acting between two calls of the one under test.
  void BeforeCall(DiskOp op, int occurrence, std::function<void()> change);

  // --- Critical errors ---

  // The handler vector 24h starts with, standing in for the system's own prompting one. It is
  // also asked when the vector was set to null. Whatever a handler answers, the call fails.
  CriticalErrorHandler* SystemHandler();
  // How often the system handler was called.
  int SystemHandlerCalls() const;
  // What the system handler answers (kFail unless set).
  void SetSystemHandlerAnswer(CriticalAction action);

  // --- Call log and fault injection ---

  const std::vector<DiskCall>& Calls() const;
  // Fault the call with this 0-based index among all DosDisk calls of this disk.
  void InjectAt(size_t callIndex, DiskFault fault);
  // Fault the n-th call (1 = the first) of this operation.
  void InjectOn(DiskOp op, int occurrence, DiskFault fault);
  // Handles currently open.
  size_t OpenHandleCount() const;

  // --- Durability ---

  // The call with this index, and every later one, throws FakeCrash instead of running. A call
  // made while an exception unwinds (a destructor closing a file) does nothing and fails.
  void CrashAt(size_t callIndex);
  // Names of files whose data has changed since their last Commit (upper-case, directory order),
  // deleted files whose deletion is not yet committed included: the choices keepDataOf offers.
  std::vector<std::string> FilesWithUnsyncedData() const;
  // Whether the directory holds creations or deletions not yet committed.
  bool HasUnsyncedDirectory() const;
  // Every schedule worth trying: the directory kept or lost, times each subset of
  // FilesWithUnsyncedData keeping its data (2 * 2^n schedules; at most 12 such files, else
  // std::length_error).
  std::vector<CrashSchedule> CrashSchedules() const;
  // The disk a restarted machine would find: no open handles, a fresh call log, no faults or
  // crash point, the chosen unsynced changes kept and the rest lost. Limits are kept.
  FakeDisk AfterCrash(const CrashSchedule& schedule) const;
  // The directory slots whose entry was created or deleted since the last CommitDirectory.
  std::vector<size_t> UnsyncedEntryChanges() const;
  // How many 4 KiB pieces of a file changed since its last Commit.
  size_t ChangedPieces(std::string_view name) const;
  // Schedules that try each unsynced entry change and each changed piece and size on its own:
  // every combination while they number at most `limit`, else a spread of them that includes
  // the extremes, every prefix of each file and each single change.
  std::vector<CrashSchedule> DetailedCrashSchedules(size_t limit) const;

  // --- DosDisk ---

  DosResult<FileHandle> Open(std::string_view name, FileAccess access) override;
  DosResult<FileHandle> CreateNew(std::string_view name) override;
  DosError Close(FileHandle handle) override;
  DosResult<uint32_t> Length(FileHandle handle) override;
  DosResult<uint32_t> ReadAt(FileHandle handle, uint32_t offset,
                             std::span<uint8_t> buffer) override;
  DosResult<uint32_t> WriteAt(FileHandle handle, uint32_t offset,
                              std::span<const uint8_t> bytes) override;
  DosError Truncate(FileHandle handle, uint32_t length) override;
  DosError Commit(FileHandle handle) override;
  DosError CommitDirectory() override;
  DosError LockDirectory() override;
  DosError Lock(FileHandle handle, uint32_t offset, uint32_t length) override;
  DosError Delete(std::string_view name) override;
  DosResult<FileStamp> Stamp(FileHandle handle) override;
  DosError CheckStillNamed(FileHandle handle) override;
  DosError CheckDirectoryTakesChanges() override;
  bool KeepsFilesInMemory() override;
  DosResult<HostFile> Identify(std::string_view name) override;
  DosResult<FileHandle> OpenHostFile(const HostFile& file) override;
  DosError DeleteHostFile(const HostFile& file, const FileStamp& expected) override;
  // Open's refusals without a handle; a lock elsewhere or none to be had; a path is a name of
  // the one directory, exactly as the fake names it (upper-case), and a link is never there.
  DosError CheckOpen(std::string_view name, FileAccess access) override;
  DosError TestLock(FileHandle handle, FileAccess access) override;
  OpenedHostPath OpenHostPath(std::string_view path, bool followLinks) override;
  // Questions for the report of a failure: neither numbered nor faulted. A file's host name is
  // the name of its entry.
  std::string HostNameOf(FileHandle handle) override;
  std::optional<std::string> HostNameFor(std::string_view name) override;
  std::optional<LockHolder> LockHolderOf(std::optional<FileHandle> handle) override;
  void SetDiskTransferArea(std::span<uint8_t, kDiskTransferAreaSize> area) override;
  DosError FindFirst(std::span<const char, kPatternBufferSize> pattern,
                     uint8_t attributes) override;
  DosError FindNext() override;
  CriticalErrorHandler* CriticalErrorVector() const override;
  void SetCriticalErrorVector(CriticalErrorHandler* handler) override;
  DosError ExtendedErrorCode() const override;

  // Defined in fake/disk_state.h for the fake's own source files.
  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace do2zo4
