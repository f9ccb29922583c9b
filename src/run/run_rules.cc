/*
 * Maps a DOS error, with the critical-error number where it matters, to a retry decision or an
 * error number; no state is kept, so equal arguments give equal answers.
 */
#include "run/run_rules.h"

#include "console/messages.h"

namespace do2zo4 {

bool TriesNextAccess(DosError refusal) {
  return refusal == DosError::kAccessDenied || refusal == DosError::kSharingViolation ||
         refusal == DosError::kLockViolation;
}

uint8_t ErrorNumberFor(DosError error, uint8_t criticalNumber) {
  using namespace error_number;
  switch (error) {
    case DosError::kFailOnCriticalError:
      // With no number from the handler, the failure still gets a device error instead of 0.
      return criticalNumber != 0 ? criticalNumber : kDeviceIoError;
    case DosError::kFileNotFound:
      return kFileNotFound;
    case DosError::kTooManyOpenFiles:
    case DosError::kCannotMakeEntry:
      return kTooManyFiles;
    case DosError::kInsufficientMemory:
      return kOutOfMemory;
    case DosError::kSharingViolation:
    case DosError::kLockViolation:
      return kPermissionDenied;
    case DosError::kDiskFull:
      return kDiskFull;
    // A missing path lands here too, which is why FirstLookErrorNumber tests for it before asking.
    default:
      return kPathFileAccessError;
  }
}

uint8_t FirstLookErrorNumber(DosError error, uint8_t criticalNumber) {
  if (error == DosError::kPathNotFound) return error_number::kPathNotFound;
  return ErrorNumberFor(error, criticalNumber);
}

}  // namespace do2zo4
