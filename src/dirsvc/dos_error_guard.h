// The guard that brackets every directory search: while it is installed it answers DOS critical
// errors itself (no prompt ever reaches the user), records an error number, and tells the
// operation in progress to take its recovery exit. DosErrorState is its one state record.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/platform.h"

namespace do2zo4 {

// Which operation's recovery exit is current.
enum class RecoveryPoint : uint32_t { kNone = 0, kCount = 1, kListing = 2 };

struct DosErrorState {
  RecoveryPoint recoveryPoint = RecoveryPoint::kNone;
  int16_t errorNumber = 0;        // last recorded error number, 0 = none
  uint8_t criticalErrorSeen = 0;  // 1 from a critical error until its DOS call returns
  uint8_t dosMajorVersion = 0;
  do2zo4::CriticalErrorHandler* savedCriticalVector = nullptr;  // vector 24h before the guard
};

// What get-extended-error reported, with sharing and lock violations folded into the reason
// codes 31 and 30.
struct ExtendedErrorReading {
  uint16_t code = 0;
  bool folded = false;
};

class DosErrorGuard {
 public:
  explicit DosErrorGuard(Platform& platform);
  // The handler's address sits on vector 24h while guarded, so the guard never moves.
  DosErrorGuard(const DosErrorGuard&) = delete;
  DosErrorGuard& operator=(const DosErrorGuard&) = delete;

  // Saves vector 24h and puts CriticalErrorHandler there, reads the DOS major version, and
  // clears errorNumber and criticalErrorSeen. Always succeeds.
  void InstallDosErrorGuard(RecoveryPoint recoveryExit);
  // Puts the saved handler back on vector 24h. errorNumber keeps the operation's outcome.
  void RemoveDosErrorGuard();

  // Issues one DOS request, a callable `DosError(DosDisk&)`. Returns DOS's result (kNone or the
  // failure code) unchanged; returns nullopt when a critical error happened during the call:
  // DOS's answer is then worthless, and the caller must take its recovery exit at once, making
  // no further DOS call.
  template <class Request>
  std::optional<DosError> GuardedDosCall(Request&& request) {
    const DosError result = request(platform_.disk);
    if (state_.criticalErrorSeen == 0) {
      return result;
    }
    state_.criticalErrorSeen = 0;
    return std::nullopt;
  }

  // Set errorNumber from the critical-error code (13 and above count as 13).
  void RecordCriticalError(uint8_t code);
  // Set errorNumber from a DOS error code or reason code (33 and above count as 33).
  void RecordDosError(uint16_t code);
  // Get extended error (59h): 32 comes back as 31 and 33 as 30, folded; anything else as it is.
  ExtendedErrorReading ReadExtendedError() const;

  const DosErrorState& State() const { return state_; }
  void SetErrorNumber(int16_t value) { state_.errorNumber = value; }

 private:
  // What sits on vector 24h while an operation runs. DOS calls it inside the failing call.
  class CriticalErrorHandler final : public do2zo4::CriticalErrorHandler {
   public:
    explicit CriticalErrorHandler(DosErrorGuard& guard) : guard_(guard) {}
    // Records the error and answers ignore; the guarded call then discards DOS's result.
    CriticalAction OnCriticalError(const CriticalError& error) override;

   private:
    DosErrorGuard& guard_;
  };

  Platform& platform_;
  DosErrorState state_;
  CriticalErrorHandler criticalErrorHandler_{*this};
};

}  // namespace do2zo4
