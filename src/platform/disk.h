// What DOS gave the program for files: the file services, the directory search, the
// critical-error vector 24h and the extended error. Errors come back as DOS error codes, never
// as exceptions. The host works on one POSIX directory, the fake on one held in memory.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace do2zo4 {

// DOS error codes, as a failing DOS call returns them and as get-extended-error (59h) reports.
enum class DosError : uint16_t {
  kNone = 0,
  kInvalidFunction = 1,
  kFileNotFound = 2,
  kPathNotFound = 3,
  kTooManyOpenFiles = 4,
  kAccessDenied = 5,
  kInvalidHandle = 6,
  kInsufficientMemory = 8,
  kInvalidAccessCode = 12,
  kInvalidDrive = 15,
  kNoMoreFiles = 18,
  kWriteProtect = 19,  // extended codes 19..31 accompany critical errors
  kNotReady = 21,
  kGeneralFailure = 31,
  kSharingViolation = 32,
  kLockViolation = 33,
  kDiskFull = 39,  // a commit found no room for what was written (the disk filled since)
  kFileExists = 80,
  kCannotMakeEntry = 82,      // the directory is full
  kFailOnCriticalError = 83,  // the call failed after the critical-error handler answered
};

// File attribute bits of a directory entry.
inline constexpr uint8_t kAttrReadOnly = 0x01;
inline constexpr uint8_t kAttrHidden = 0x02;
inline constexpr uint8_t kAttrSystem = 0x04;
inline constexpr uint8_t kAttrVolumeLabel = 0x08;
inline constexpr uint8_t kAttrDirectory = 0x10;
inline constexpr uint8_t kAttrArchive = 0x20;

// A value or the DOS error that prevented it.
template <class T>
struct DosResult {
  T value{};
  DosError error = DosError::kNone;
  bool ok() const { return error == DosError::kNone; }
};

struct FileHandle {
  uint16_t value = 0;
  friend bool operator==(FileHandle, FileHandle) = default;
};

// Access codes of open (3Dh).
enum class FileAccess : uint8_t { kReadOnly = 0, kWriteOnly = 1, kReadWrite = 2 };

// A DOS critical error as the handler on vector 24h receives it.
struct CriticalError {
  uint8_t code = 0;    // 0 write-protected, 2 not ready, 7 unknown media, 12 general failure...
  bool onDisk = true;  // false for a character device
};

// The action code a critical-error handler answers with.
enum class CriticalAction : uint8_t { kIgnore = 0, kRetry = 1, kAbort = 2, kFail = 3 };

// Whatever sits on vector 24h. DOS calls it inside the failing call; the call then returns
// kFailOnCriticalError (or, for ignore, whatever DOS makes of it: callers treat it as failed).
class CriticalErrorHandler {
 public:
  virtual CriticalAction OnCriticalError(const CriticalError& error) = 0;

 protected:
  ~CriticalErrorHandler() = default;
};

// Which file an open handle is, and how it stood, so that a caller can tell later whether the
// same file still stands unchanged: other programs may change, replace or remove it at any time.
struct FileStamp {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t size = 0;
  // The file's change time: any write, cut, mode change, link or unlink moves it.
  int64_t changedSeconds = 0;
  int64_t changedNanoseconds = 0;
  // When the file was made, in nanoseconds since 1970, where the file system keeps it: a file
  // made later under a number freed by a removed one has another.
  bool bornKnown = false;
  int64_t bornNanoseconds = 0;
  uint8_t attributes = 0;  // its DOS attributes (read-only, hidden, system, archive)

  bool SameFile(const FileStamp& other) const {
    return device == other.device && inode == other.inode;
  }
  // The same file and not a later one that got its number: where both know their birth, it
  // agrees too.
  bool SameFileAndBirth(const FileStamp& other) const {
    return SameFile(other) &&
           (!bornKnown || !other.bornKnown || bornNanoseconds == other.bornNanoseconds);
  }
  // The same file, neither written nor cut nor linked nor changed in mode since.
  bool Unchanged(const FileStamp& other) const {
    return SameFile(other) && size == other.size && changedSeconds == other.changedSeconds &&
           changedNanoseconds == other.changedNanoseconds;
  }
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// A file as the host names it, for a record that must outlive the run (its DOS name is shown
// for this run only): the entry's own name and the file's inode.
struct HostFile {
  std::string hostName;
  uint64_t inode = 0;
};

// The process that holds a lock, as the system names it.
struct LockHolder {
  int64_t processId = 0;
  std::string program;  // its command name; empty where the system does not tell
};

// What a host path leads to, as far as OpenHostPath could see it.
enum class HostFileKind : uint8_t {
  kUnknown,
  kRegular,
  kDirectory,
  kFifo,
  kDevice,
  kSocket,
  kSymbolicLink,  // only when links are not followed
};

// A file opened by its host path, or why not: `kind` says what the path leads to even when the
// open is refused (kUnknown when nothing could be seen).
struct OpenedHostPath {
  FileHandle handle;
  HostFileKind kind = HostFileKind::kUnknown;
  DosError error = DosError::kNone;
  bool ok() const { return error == DosError::kNone; }
};

// Disk transfer area: the find-first result record (43 bytes of DOS's layout) and one spare byte.
//   0..20  search state (the platform's own; find next continues from it)
//   21     attribute    22..23 time    24..25 date    26..29 size    30..42 name, NUL-terminated
inline constexpr size_t kDiskTransferAreaSize = 44;
inline constexpr size_t kFindSearchStateSize = 21;
inline constexpr size_t kFindAttributeOffset = 21;
inline constexpr size_t kFindSizeOffset = 26;
inline constexpr size_t kFindNameOffset = 30;
inline constexpr size_t kFindNameSize = 13;
// The pattern buffer find first reads: up to 78 characters and a NUL.
inline constexpr size_t kPatternBufferSize = 80;

class DosDisk {
 public:
  // Open an existing file (3Dh). Never creates. Names are relative to the current directory,
  // case-insensitive. Fails with kFileNotFound, kPathNotFound, kAccessDenied, kTooManyOpenFiles,
  // kSharingViolation, kInsufficientMemory, or kFailOnCriticalError after a critical error.
  virtual DosResult<FileHandle> Open(std::string_view name, FileAccess access) = 0;
  // Create a new file with normal attributes and open it read-write (5Bh); an existing entry
  // of that name is never truncated: kFileExists. kCannotMakeEntry when the directory is full.
  virtual DosResult<FileHandle> CreateNew(std::string_view name) = 0;
  // Close (3Eh). kInvalidHandle for a handle that is not open.
  virtual DosError Close(FileHandle handle) = 0;
  // File size in bytes; no file position is involved.
  virtual DosResult<uint32_t> Length(FileHandle handle) = 0;
  // Read up to buffer.size() bytes at offset (42h + 3Fh). Fewer at the end of the file.
  virtual DosResult<uint32_t> ReadAt(FileHandle handle, uint32_t offset,
                                     std::span<uint8_t> buffer) = 0;
  // Write the bytes at offset in one write (42h + 40h), extending the file. A count below
  // bytes.size() means the disk is full; kAccessDenied for a handle opened read-only.
  virtual DosResult<uint32_t> WriteAt(FileHandle handle, uint32_t offset,
                                      std::span<const uint8_t> bytes) = 0;
  // Cut the file to `length` bytes (a zero-byte write at that position).
  virtual DosError Truncate(FileHandle handle, uint32_t length) = 0;
  // Commit file (68h): what was written is durable when this returns without error; kDiskFull
  // when the disk turned out to have no room for it.
  virtual DosError Commit(FileHandle handle) = 0;
  // Make the creation and deletion of entries in the current directory durable.
  virtual DosError CommitDirectory() = 0;
  // Keeps every other run out of the current directory until the program ends, whatever
  // becomes of the files in it (a lock on "ma.dat" holds only while that file stands). kNone
  // when taken, kLockViolation when another process holds it, kInvalidFunction where the file
  // system cannot lock a directory: a run then relies on the lock of "ma.dat" alone. Not a DOS
  // call.
  virtual DosError LockDirectory() = 0;
  // Lock a byte range (5Ch) against other processes and other handles until the handle is
  // closed. The host locks the whole file whatever the range: the run only ever locks all of it.
  // kLockViolation when another process or handle holds a lock on it, and where the file system
  // offers no locking at all (two writers could not keep out of each other's way).
  virtual DosError Lock(FileHandle handle, uint32_t offset, uint32_t length) = 0;
  // Delete a file (41h): normal and read-only entries only, so hidden and system entries give
  // kFileNotFound; a read-only entry, or one that is open, gives kAccessDenied.
  virtual DosError Delete(std::string_view name) = 0;

  // The identity of an open file, and its size and change time as of its opening or later (a
  // check against an earlier stamp can only be stricter).
  virtual DosResult<FileStamp> Stamp(FileHandle handle) = 0;
  // Whether the open file still stands in the directory under the name it was opened or created
  // by: kNone when it does, kFileNotFound when the name leads nowhere, kAccessDenied when the
  // file was removed or the name now leads to another file.
  virtual DosError CheckStillNamed(FileHandle handle) = 0;
  // Whether the current directory takes new and deleted entries: kNone, or kAccessDenied where
  // it refuses them; a write-protected disk fails through the critical-error handler.
  virtual DosError CheckDirectoryTakesChanges() = 0;
  // Whether the current directory's files live in memory only (a RAM disk), where a commit
  // costs next to nothing. Never fails: when it cannot tell, the answer is no. Not a DOS call.
  virtual bool KeepsFilesInMemory() = 0;

  // The host's own name and the inode of the file a DOS name of the current directory leads to.
  // kFileNotFound when it leads nowhere.
  virtual DosResult<HostFile> Identify(std::string_view name) = 0;
  // Opens for reading the current directory's entry of exactly this host name, if it is a
  // regular file with this inode; kFileNotFound otherwise.
  virtual DosResult<FileHandle> OpenHostFile(const HostFile& file) = 0;
  // Deletes the current directory's entry of exactly this host name, if it is a regular file
  // with this inode (kFileNotFound otherwise) unchanged since `expected` (same size and change
  // time; kAccessDenied otherwise); refused as Delete refuses.
  virtual DosError DeleteHostFile(const HostFile& file, const FileStamp& expected) = 0;

  // Questions that change nothing, for the modes that look at a directory without touching it.
  //
  // What Open(name, access) would answer, without opening the file for writing: kNone when it
  // would open, else the refusal Open would give. A read-only entry, or one the user may not
  // write, is kAccessDenied; a write-protected disk fails through the critical-error handler.
  virtual DosError CheckOpen(std::string_view name, FileAccess access) = 0;
  // Whether Lock on this handle, had it been opened with `access`, would be refused: kNone when
  // no lock of another process or handle is seen, kLockViolation when one is, kInvalidFunction
  // where the file system offers no locking (Lock then gives kLockViolation too). Takes no
  // lock. The host sees record locks only (fcntl(2)); a holder of flock(2) alone is not seen.
  virtual DosError TestLock(FileHandle handle, FileAccess access) = 0;
  // Opens for reading the host file `path` leads to, absolute or relative to the current
  // directory, with symbolic links followed or not, if it is a regular file; never waits (a
  // FIFO) and opens no device. kFileNotFound when nothing is there, kPathNotFound when a
  // directory on the way is missing, kAccessDenied when the file may not be read or is no
  // regular file (then `kind` tells what it is). Its stamp has the full 64-bit size.
  virtual OpenedHostPath OpenHostPath(std::string_view path, bool followLinks) = 0;

  // Questions for the report of a failure, after the call that failed: not DOS calls, they
  // change nothing, never call vector 24h and never fail (an answer they cannot give is none).
  //
  // The host's own name of the entry an open file was opened or created by; empty for a handle
  // that is not open.
  virtual std::string HostNameOf(FileHandle handle) = 0;
  // The host's own name of the entry a DOS name of the current directory leads to; none when it
  // leads nowhere.
  virtual std::optional<std::string> HostNameFor(std::string_view name) = 0;
  // The process whose lock kept Lock on this handle out, or LockDirectory (for no handle), where
  // the system tells; none where it does not (a lock held through another machine, or by a
  // process the system does not show).
  virtual std::optional<LockHolder> LockHolderOf(std::optional<FileHandle> handle) = 0;

  // Set disk transfer area (1Ah); the area must outlive the searches made into it.
  virtual void SetDiskTransferArea(std::span<uint8_t, kDiskTransferAreaSize> area) = 0;
  // Find first (4Eh): the pattern is read from the buffer up to its NUL; matches by DOS rules
  // on 8.3 names with the attribute mask. Fills the transfer area. kFileNotFound or
  // kNoMoreFiles when nothing matches, kPathNotFound for a missing directory. A find first right
  // after a search that ran to its end, asked with its pattern and mask, finds what that search
  // found when no other file or search call came in between (only the transfer area, the
  // vector and the extended error): a count and the listing after it describe one reading of
  // the directory, as they did on a machine that ran nothing else.
  virtual DosError FindFirst(std::span<const char, kPatternBufferSize> pattern,
                             uint8_t attributes) = 0;
  // Find next (4Fh): continues the search recorded in the transfer area. kNoMoreFiles at the end.
  virtual DosError FindNext() = 0;

  // Critical-error vector 24h (35h / 25h). Never null while the program runs.
  virtual CriticalErrorHandler* CriticalErrorVector() const = 0;
  virtual void SetCriticalErrorVector(CriticalErrorHandler* handler) = 0;
  // Get extended error (59h): the code of the last failing call.
  virtual DosError ExtendedErrorCode() const = 0;

 protected:
  ~DosDisk() = default;
};

}  // namespace do2zo4
