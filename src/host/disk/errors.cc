#include "host/disk/errors.h"

#include <array>
#include <cerrno>

namespace do2zo4 {
namespace {

constexpr HostCondition Plain(DosError error) {
  return HostCondition{error, std::nullopt};
}
constexpr HostCondition Critical(uint8_t code) {
  return HostCondition{DosError::kFailOnCriticalError, code};
}

// Critical-error codes as the handler on vector 24h receives them.
constexpr uint8_t kWriteProtected = 0;
constexpr uint8_t kUnknownUnit = 1;
constexpr uint8_t kDriveNotReady = 2;
constexpr uint8_t kUnknownMedia = 7;
constexpr uint8_t kGeneralFailure = 12;

struct ErrnoRule {
  int errnoValue;
  std::optional<HostCall> onlyFor;  // the rule applies to this call only; none: to every call
  HostCondition condition;
};

// The first rule that fits wins; an errno without one is kAccessDenied.
const std::array kRules = {
    ErrnoRule{ENOENT, std::nullopt, Plain(DosError::kFileNotFound)},
    ErrnoRule{ENOTDIR, std::nullopt, Plain(DosError::kPathNotFound)},
    ErrnoRule{ENAMETOOLONG, std::nullopt, Plain(DosError::kPathNotFound)},
    // A record lock held elsewhere answers "access denied" on some systems.
    ErrnoRule{EACCES, HostCall::kLock, Plain(DosError::kLockViolation)},
    ErrnoRule{EACCES, std::nullopt, Plain(DosError::kAccessDenied)},
    ErrnoRule{EPERM, std::nullopt, Plain(DosError::kAccessDenied)},
    ErrnoRule{EISDIR, std::nullopt, Plain(DosError::kAccessDenied)},
    ErrnoRule{ELOOP, std::nullopt, Plain(DosError::kAccessDenied)},
    ErrnoRule{EEXIST, std::nullopt, Plain(DosError::kFileExists)},
    ErrnoRule{EMFILE, std::nullopt, Plain(DosError::kTooManyOpenFiles)},
    ErrnoRule{ENFILE, std::nullopt, Plain(DosError::kTooManyOpenFiles)},
    // A quota is the same wall as a full disk for a new entry.
    ErrnoRule{ENOSPC, HostCall::kCreateEntry, Plain(DosError::kCannotMakeEntry)},
    ErrnoRule{EDQUOT, HostCall::kCreateEntry, Plain(DosError::kCannotMakeEntry)},
    // Space is found for written data only when it goes to the disk, on some file systems.
    // Anywhere else a full disk or quota is what it says: a commit finding no room for written
    // data, a directory that cannot take a change.
    ErrnoRule{ENOSPC, std::nullopt, Plain(DosError::kDiskFull)},
    ErrnoRule{EDQUOT, std::nullopt, Plain(DosError::kDiskFull)},
    ErrnoRule{ENOMEM, std::nullopt, Plain(DosError::kInsufficientMemory)},
    ErrnoRule{EBUSY, std::nullopt, Plain(DosError::kSharingViolation)},
    ErrnoRule{ETXTBSY, std::nullopt, Plain(DosError::kSharingViolation)},
    ErrnoRule{EAGAIN, HostCall::kLock, Plain(DosError::kLockViolation)},
    ErrnoRule{EWOULDBLOCK, HostCall::kLock, Plain(DosError::kLockViolation)},
    // A file system without locking (NFS without its lock service) cannot keep a second run
    // from writing over the first one's records: as good as locked by somebody else.
    ErrnoRule{ENOLCK, HostCall::kLock, Plain(DosError::kLockViolation)},
    ErrnoRule{EOPNOTSUPP, HostCall::kLock, Plain(DosError::kLockViolation)},
    ErrnoRule{ENOSYS, HostCall::kLock, Plain(DosError::kLockViolation)},
    ErrnoRule{EINVAL, HostCall::kLock, Plain(DosError::kLockViolation)},
    ErrnoRule{EROFS, std::nullopt, Critical(kWriteProtected)},
    ErrnoRule{ENOMEDIUM, std::nullopt, Critical(kDriveNotReady)},
    ErrnoRule{EMEDIUMTYPE, std::nullopt, Critical(kUnknownMedia)},
    ErrnoRule{ENXIO, std::nullopt, Critical(kUnknownUnit)},
    ErrnoRule{ENODEV, std::nullopt, Critical(kUnknownUnit)},
    ErrnoRule{EIO, std::nullopt, Critical(kGeneralFailure)},
};

// Extended error codes 19 and up accompany the critical-error codes 0 and up.
constexpr uint16_t kFirstCriticalExtendedCode = 19;

}  // namespace

DosError HostCondition::extendedError() const {
  if (!criticalCode) return error;
  return static_cast<DosError>(kFirstCriticalExtendedCode + *criticalCode);
}

HostCondition ConditionForErrno(int errnoValue, HostCall call) {
  for (const ErrnoRule& rule : kRules) {
    if (rule.errnoValue == errnoValue && (!rule.onlyFor || *rule.onlyFor == call)) {
      return rule.condition;
    }
  }
  return Plain(DosError::kAccessDenied);
}

}  // namespace do2zo4
