// The faults a disk can raise at a call, by operation, for the suites that inject them: the DOS
// errors each operation's service returns, critical errors from the drive, and a full disk.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "fake/disk.h"

namespace do2zo4::fault_suite {

struct FaultClass {
  std::string label;
  DiskFault fault;
};

// The DOS errors each operation's service can return, and the run's error number for each
// where the run ends on it; 0 where it does not: the directory services record the error and
// carry on, a failed close is ignored, and a file created meanwhile by someone else is opened.
struct PlainFault {
  DiskOp op;
  DosError error;
  const char* label;
  uint16_t errorNumber;
};

inline constexpr PlainFault kPlainFaults[] = {
    // Opening the schedule file or a day file; for an access refusal, on the last access tried.
    {DiskOp::kOpen, DosError::kFileNotFound, "file not found", 53},
    {DiskOp::kOpen, DosError::kPathNotFound, "path not found", 75},
    {DiskOp::kOpen, DosError::kAccessDenied, "access denied", 75},
    {DiskOp::kOpen, DosError::kSharingViolation, "sharing violation", 70},
    {DiskOp::kOpen, DosError::kTooManyOpenFiles, "too many open files", 67},
    {DiskOp::kOpen, DosError::kInsufficientMemory, "insufficient memory", 7},
    // Creating the schedule file.
    {DiskOp::kCreateNew, DosError::kPathNotFound, "path not found", 75},
    {DiskOp::kCreateNew, DosError::kAccessDenied, "access denied", 75},
    {DiskOp::kCreateNew, DosError::kTooManyOpenFiles, "too many open files", 67},
    {DiskOp::kCreateNew, DosError::kCannotMakeEntry, "directory full", 67},
    {DiskOp::kCreateNew, DosError::kInsufficientMemory, "insufficient memory", 7},
    {DiskOp::kCreateNew, DosError::kFileExists, "file exists", 0},
    // Locking, measuring, reading, writing and committing an open file.
    {DiskOp::kLock, DosError::kLockViolation, "lock violation", 70},
    {DiskOp::kLock, DosError::kSharingViolation, "sharing violation", 70},
    {DiskOp::kLock, DosError::kInvalidFunction, "locking not supported", 75},
    {DiskOp::kLock, DosError::kInvalidHandle, "invalid handle", 75},
    {DiskOp::kLength, DosError::kInvalidHandle, "invalid handle", 75},
    {DiskOp::kLength, DosError::kAccessDenied, "access denied", 75},
    {DiskOp::kReadAt, DosError::kAccessDenied, "access denied", 75},
    {DiskOp::kReadAt, DosError::kInvalidHandle, "invalid handle", 75},
    {DiskOp::kReadAt, DosError::kLockViolation, "lock violation", 70},
    {DiskOp::kWriteAt, DosError::kAccessDenied, "access denied", 75},
    {DiskOp::kWriteAt, DosError::kInvalidHandle, "invalid handle", 75},
    {DiskOp::kWriteAt, DosError::kLockViolation, "lock violation", 70},
    {DiskOp::kCommit, DosError::kInvalidHandle, "invalid handle", 75},
    {DiskOp::kCommit, DosError::kAccessDenied, "access denied", 75},
    {DiskOp::kCommitDirectory, DosError::kAccessDenied, "access denied", 75},
    {DiskOp::kCommitDirectory, DosError::kDiskFull, "disk full", 61},
    {DiskOp::kClose, DosError::kInvalidHandle, "invalid handle", 0},
    // Checking a file's identity, that "ma.dat" still stands under its name, and that the
    // directory takes deletions; deleting a day file only if it is unchanged.
    {DiskOp::kStamp, DosError::kInvalidHandle, "invalid handle", 75},
    {DiskOp::kCheckStillNamed, DosError::kFileNotFound, "name gone", 75},
    {DiskOp::kCheckStillNamed, DosError::kAccessDenied, "file replaced", 75},
    {DiskOp::kCheckDirectoryTakesChanges, DosError::kAccessDenied, "directory refuses", 75},
    // A converted day file's delete: refused as a changed file is, it is looked at again and
    // deleted once its bytes are seen to be its record's. (Not found is said only of a file
    // that is gone.)
    {DiskOp::kDeleteHostFile, DosError::kPathNotFound, "path not found", 75},
    {DiskOp::kDeleteHostFile, DosError::kAccessDenied, "access denied", 0},
    {DiskOp::kDeleteHostFile, DosError::kSharingViolation, "sharing violation", 70},
    {DiskOp::kDeleteHostFile, DosError::kDiskFull, "disk full", 61},
    // Locking the directory against another run: held by one, or not to be had at all.
    {DiskOp::kLockDirectory, DosError::kLockViolation, "lock violation", 70},
    {DiskOp::kLockDirectory, DosError::kInvalidFunction, "locking not supported", 0},
    {DiskOp::kIdentify, DosError::kFileNotFound, "file not found", 53},
    {DiskOp::kIdentify, DosError::kAccessDenied, "access denied", 75},
    // Removing the journal, and cutting it when it is written anew.
    {DiskOp::kDelete, DosError::kFileNotFound, "file not found", 53},
    {DiskOp::kDelete, DosError::kAccessDenied, "access denied", 75},
    {DiskOp::kTruncate, DosError::kAccessDenied, "access denied", 75},
    // The directory search.
    {DiskOp::kFindFirst, DosError::kFileNotFound, "file not found", 0},
    {DiskOp::kFindFirst, DosError::kPathNotFound, "path not found", 0},
    {DiskOp::kFindFirst, DosError::kNoMoreFiles, "no more files", 0},
    {DiskOp::kFindNext, DosError::kNoMoreFiles, "no more files", 0},
};

inline const PlainFault& PlainFaultFor(DiskOp op, DosError error) {
  for (const PlainFault& plain : kPlainFaults) {
    if (plain.op == op && plain.error == error) return plain;
  }
  throw std::logic_error("no such plain fault");
}

// DOS cannot fail these: setting the transfer area, the vector and the extended error.
inline bool CannotFail(DiskOp op) {
  return op == DiskOp::kSetDiskTransferArea || op == DiskOp::kCriticalErrorVector ||
         op == DiskOp::kSetCriticalErrorVector || op == DiskOp::kExtendedErrorCode;
}

// What each operation can meet on a real disk: the DOS errors its service returns, a critical
// error from the drive with the codes a disk raises (each alone and with the extended error
// that a sharing or lock violation reports on DOS 3 and later), and for a write, a full disk.
inline std::vector<FaultClass> FaultClassesOf(DiskOp op) {
  std::vector<FaultClass> classes;
  if (CannotFail(op)) return classes;
  for (const PlainFault& plain : kPlainFaults) {
    if (plain.op == op) classes.push_back({plain.label, DiskFault::Error(plain.error)});
  }
  for (const uint8_t code : {0, 2, 7, 12}) {
    for (const DosError extended :
         {DosError::kNone, DosError::kSharingViolation, DosError::kLockViolation}) {
      std::string label = "critical " + std::to_string(code);
      if (extended != DosError::kNone) {
        label += " extended " + std::to_string(static_cast<int>(extended));
      }
      classes.push_back({label, DiskFault::Critical(CriticalError{code, true}, extended)});
    }
  }
  if (op == DiskOp::kWriteAt) {
    for (const uint32_t bytes : {0u, 2178u, 4356u}) {
      classes.push_back({"short write " + std::to_string(bytes), DiskFault::ShortWrite(bytes)});
    }
  }
  return classes;
}

}  // namespace do2zo4::fault_suite
