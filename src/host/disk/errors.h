// The one place where a POSIX errno becomes a DOS outcome: either a plain DOS error code, or a
// critical error that DOS would raise through vector 24h before failing the call. Every host
// disk call that fails goes through ConditionForErrno.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/disk.h"

namespace do2zo4 {

// What the failing host call was doing, for the errno values whose meaning depends on it.
enum class HostCall : uint8_t {
  kOther,
  kCreateEntry,  // making a new directory entry: no space means the directory is full
  kLock,         // taking a lock: "would block" means another process holds it
  kCommit,       // making written data durable: no space means the disk is full
};

// The DOS outcome of one errno.
struct HostCondition {
  // The code the call fails with: kFailOnCriticalError when `criticalCode` is set.
  DosError error = DosError::kAccessDenied;
  // The critical-error code handed to vector 24h, where DOS raises one.
  std::optional<uint8_t> criticalCode;

  bool critical() const { return criticalCode.has_value(); }
  // What get-extended-error reports after the call: for a critical error the extended code
  // that accompanies it (19 + the critical code), otherwise the error itself.
  DosError extendedError() const;
  friend bool operator==(const HostCondition&, const HostCondition&) = default;
};

// The DOS outcome of a host call that failed with `errnoValue`. Never kNone: an errno nobody
// listed is kAccessDenied.
HostCondition ConditionForErrno(int errnoValue, HostCall call);

}  // namespace do2zo4
