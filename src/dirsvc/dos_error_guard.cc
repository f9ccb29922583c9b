/*
 * Takes over the critical-error vector for a guarded stretch of DOS calls and turns what goes
 * wrong into an error number. InstallDosErrorGuard must come first, as it saves the old vector and
 * resets the shared state that the handler and the Record methods write; RemoveDosErrorGuard puts
 * the vector back.
 */
#include "dirsvc/dos_error_guard.h"

#include "dirsvc/error_tables.h"

namespace do2zo4 {

DosErrorGuard::DosErrorGuard(Platform& platform) : platform_(platform) {}

void DosErrorGuard::InstallDosErrorGuard(RecoveryPoint recoveryExit) {
  state_.recoveryPoint = recoveryExit;
  // Read before the guard's own handler goes in, or removal would restore the wrong one. A second
  // install before removal overwrites it.
  state_.savedCriticalVector = platform_.disk.CriticalErrorVector();
  platform_.disk.SetCriticalErrorVector(&criticalErrorHandler_);
  // The handler reads this to decide whether it may ask for the extended error.
  state_.dosMajorVersion = platform_.process.Version().major;
  state_.errorNumber = 0;
  state_.criticalErrorSeen = 0;
}

void DosErrorGuard::RemoveDosErrorGuard() {
  platform_.disk.SetCriticalErrorVector(state_.savedCriticalVector);
}

void DosErrorGuard::RecordCriticalError(uint8_t code) {
  state_.errorNumber = ErrorNumberForCriticalCode(code);
}

void DosErrorGuard::RecordDosError(uint16_t code) {
  state_.errorNumber = ErrorNumberForDosCode(code);
}

// The flag is true only for sharing and lock violations, whose reason codes then replace the
// critical code.
ExtendedErrorReading DosErrorGuard::ReadExtendedError() const {
  const DosError extended = platform_.disk.ExtendedErrorCode();
  switch (extended) {
    case DosError::kSharingViolation:
      return {kReasonSharingViolation, true};
    case DosError::kLockViolation:
      return {kReasonLockViolation, true};
    default:
      return {static_cast<uint16_t>(extended), false};
  }
}

CriticalAction DosErrorGuard::CriticalErrorHandler::OnCriticalError(const CriticalError& error) {
  // Get extended error exists from DOS 3 on; earlier versions only have the critical code.
  const ExtendedErrorReading reading =
      guard_.state_.dosMajorVersion >= 3 ? guard_.ReadExtendedError() : ExtendedErrorReading{};
  // A folded reading goes through the DOS code table. Otherwise the reading is dropped and the
  // critical code itself decides.
  if (reading.folded) {
    guard_.RecordDosError(reading.code);
  } else {
    guard_.RecordCriticalError(error.code);
  }
  // Stays set after the ignored call returns; installing the guard clears it.
  guard_.state_.criticalErrorSeen = 1;
  // Ignore lets DOS finish the call quietly; the guarded call throws its result away.
  return CriticalAction::kIgnore;
}

}  // namespace do2zo4
