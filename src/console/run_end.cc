#include "console/run_end.h"

#include <array>
#include <cstdlib>
#include <string>
#include <utility>

#include "console/messages.h"

namespace do2zo4 {
namespace {

bool IsConsole(const DeviceInfo& info) {
  return info.isCharacterDevice && (info.isConsoleInput || info.isConsoleOutput);
}

std::string Hex4(uint16_t value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text(4, '0');
  for (int i = 3; i >= 0; --i) {
    text[static_cast<size_t>(i)] = kDigits[value & 0xF];
    value = static_cast<uint16_t>(value >> 4);
  }
  return text;
}

}  // namespace

CriticalAction RunCriticalErrorHandler::OnCriticalError(const CriticalError& error) {
  using namespace error_number;
  const DosError extended =
      platform_.process.Version().major >= 3 ? platform_.disk.ExtendedErrorCode() : DosError::kNone;
  if (extended == DosError::kSharingViolation || extended == DosError::kLockViolation) {
    errorNumber_ = kPermissionDenied;
    return CriticalAction::kFail;
  }
  switch (error.code) {
    case 0:
      errorNumber_ = kPermissionDenied;
      break;
    case 1:
      errorNumber_ = kDeviceUnavailable;
      break;
    case 2:
      errorNumber_ = error.onDisk ? kDiskNotReady : kDeviceTimeout;
      break;
    case 7:
      errorNumber_ = error.onDisk ? kDiskMediaError : kDeviceIoError;
      break;
    case 9:
      errorNumber_ = kOutOfPaper;
      break;
    case 10:
      errorNumber_ = kDeviceFault;
      break;
    default:
      errorNumber_ = kDeviceIoError;
      break;
  }
  return CriticalAction::kFail;
}

uint8_t RunCriticalErrorHandler::TakeErrorNumber() {
  const uint8_t number = errorNumber_;
  errorNumber_ = 0;
  return number;
}

RunEnd::RunEnd(Platform& platform)
    : platform_(platform), console_(platform, *this), criticalErrors_(platform) {}

void RunEnd::StartUp() {
  DosProcess& process = platform_.process;
  const DosVersion version = process.Version();
  if (version.major < 2) process.Exit(0);  // DOS 1 cannot even report the problem
  if (version.major == 2 && version.minor < 10) {
    process.WriteStandardOutput(MessageCatalog::kRunTimeErrorPrefix);
    process.WriteStandardOutput(MessageCatalog::kDosVersionRequired);
    process.Exit(255);
  }
  // The stack, floating-point and memory-block set-up cannot fail on this platform, so their
  // start-up reports (R6000, R6002, memory arena) are never shown.

  for (const std::string& entry : process.EnvironmentStrings()) {
    if (entry.rfind("NO87=", 0) != 0) continue;
    const size_t start = entry.find_first_not_of(' ', 5);
    if (start != std::string::npos) {
      process.WriteStandardOutput(std::string_view(entry).substr(start));
      process.WriteStandardOutput("\r\n");
    }
    break;
  }

  process.SetBreakVector(BreakHandler::kDoNothing);
  savedCriticalVector_ = platform_.disk.CriticalErrorVector();
  platform_.disk.SetCriticalErrorVector(&criticalErrors_);
  // The divide-error and overflow traps have no counterpart here: integer arithmetic does not
  // trap, so there is nothing to take over and nothing to put back.

  state_.stdoutIsConsole = IsConsole(process.StandardHandleInfo(StandardHandle::kOutput));
  state_.stdinIsConsole = IsConsole(process.StandardHandleInfo(StandardHandle::kInput));
  console_.AdoptScreen(state_.stdoutIsConsole);

  state_.savedBreakChecking = process.BreakChecking();
  process.SetBreakChecking(false);
  started_ = true;
}

void RunEnd::EndRun() {
  state_.errorCode = 0;
  state_.exitStatus = 0;
  if (closeAllFiles_) closeAllFiles_();
  ShutDown();
}

void RunEnd::FailRun(uint8_t errorNumber, FailureSubject subject) {
  if (beforeReport_) {
    const std::function<void()> beforeReport = std::exchange(beforeReport_, nullptr);
    const FailurePlace failedAt = place_;
    beforeReport();
    place_ = failedAt;
  }
  // A request to stop that came meanwhile ends the process now: it may be waiting for a key.
  platform_.process.HoldBackStops(false);
  state_.errorCode = errorNumber;
  state_.exitStatus = 255;
  ReportOutput("\r\n");
  ReportOutput(MessageCatalog::ErrorText(errorNumber));
  ReportOutput(MessageCatalog::kIn);
  ReportOutput(MessageCatalog::kLine);
  ReportOutput("0");
  ReportOutput(MessageCatalog::kOf);
  ReportOutput(MessageCatalog::kModule);
  ReportOutput(MessageCatalog::kModuleField);
  ReportOutput(MessageCatalog::kAtAddress);
  ReportOutput(Hex4(place_.code));
  ReportOutput(":");
  ReportOutput(Hex4(place_.step));
  ReportOutput("\r\n");
  // A script's log reads the report apart from the screen it was written for; one more line
  // there says which file and what to do. On the screen's own terminal it would scroll the
  // screen, which stays as it is.
  if (platform_.process.StandardErrorApartFromScreen()) {
    platform_.process.WriteStandardError(FailureHintLine(errorNumber, subject));
  }
  if (closeAllFiles_) closeAllFiles_();
  // From the background the key could never be read: the process would stop at the prompt.
  if (state_.stdinIsConsole && state_.stdoutIsConsole && platform_.process.InTerminalForeground()) {
    KeyPrompt();
  }
  ShutDown();
}

void RunEnd::ReportOutput(std::string_view text) {
  for (const char character : text) {
    platform_.process.DirectConsoleOutput(character);
    if (character == '\n') console_.FollowLineEnd();
  }
}

void RunEnd::KeyPrompt() {
  DosProcess& process = platform_.process;
  ReportOutput("\r\n");
  ReportOutput(MessageCatalog::kKeyPrompt);
  // A short idle pause, so a key already on its way is not taken as the answer.
  volatile uint32_t countdown = 200 * 1000;
  while (countdown > 0) countdown = countdown - 1;
  platform_.video.Present();
  process.FlushKeyboard();
  process.ReadKeyWithoutEcho();
  while (process.KeyWaiting()) process.ReadKeyWithoutEcho();  // rest of an extended key
  ReportOutput("\r\n");
}

void RunEnd::ShutDown() {
  if (console_.ScreenUsed()) console_.RestoreCursor();
  if (started_) {
    platform_.process.SetBreakChecking(state_.savedBreakChecking);
    platform_.disk.SetCriticalErrorVector(savedCriticalVector_);
  }
  platform_.video.Present();
  // A request to stop held back during the run ends the process by it, as the one asking
  // expects; the run has made everything durable by now.
  platform_.process.HoldBackStops(false);
  platform_.process.Exit(state_.exitStatus);
  std::abort();  // not reached: the compiler cannot see through the virtual call
}

}  // namespace do2zo4
