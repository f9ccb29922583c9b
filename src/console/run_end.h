// Start-up, the failure report, the key prompt and shut-down: what the process takes over from
// the system at start, how any failing step ends the run, and what is put back at the end.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>

#include "console/console.h"
#include "console/failure_hint.h"
#include "platform/platform.h"

namespace do2zo4 {

struct RunState {
  uint16_t errorCode = 0;
  uint8_t exitStatus = 0;
  bool stdoutIsConsole = false;
  bool stdinIsConsole = false;
  bool savedBreakChecking = false;
};

// Identifies the failing place in the report's address: the run's code and the step within it.
struct FailurePlace {
  uint16_t code = 0x0001;
  uint16_t step = 0;
};

// Turns a critical error during one of the run's own file operations into the run's error
// number; the file operation then ends the run with it.
class RunCriticalErrorHandler final : public CriticalErrorHandler {
 public:
  explicit RunCriticalErrorHandler(Platform& platform) : platform_(platform) {}
  CriticalAction OnCriticalError(const CriticalError& error) override;
  // The number of the last critical error since the previous call; 0 when there was none.
  uint8_t TakeErrorNumber();

 private:
  Platform& platform_;
  uint8_t errorNumber_ = 0;
};

class RunEnd final : public RunFailure {
 public:
  explicit RunEnd(Platform& platform);

  // Start-up, before the run. Ends the process itself on a DOS older than 2.10.
  void StartUp();

  // Normal end: files closed, shut-down with status 0. Writes nothing.
  [[noreturn]] void EndRun();
  // The failure report for an error number, files closed, the key prompt on an interactive
  // console in the terminal's foreground, shut-down with status 255.
  [[noreturn]] void FailRun(uint8_t errorNumber) override { FailRun(errorNumber, {}); }
  // The same for a failure the run knows the subject of. Where standard error is apart from the
  // screen, a line on it after the report names the file and what to do.
  [[noreturn]] void FailRun(uint8_t errorNumber, FailureSubject subject);

  // The place the report names; the run marks each step as it enters it.
  void MarkStep(uint16_t step) { place_.step = step; }
  // Called on every end of the process to close whatever files are still open.
  void SetCloseAllFiles(std::function<void()> closeAllFiles) {
    closeAllFiles_ = std::move(closeAllFiles);
  }
  // Called once, at the first failure, before its report: the run's chance to make what it has
  // done so far durable. A failure inside it is reported instead; the report otherwise names
  // the place and the subject of the first failure.
  void SetBeforeFailureReport(std::function<void()> beforeReport) {
    beforeReport_ = std::move(beforeReport);
  }
  // The run's error number for the critical error that made the last file operation fail.
  uint8_t TakeCriticalErrorNumber() { return criticalErrors_.TakeErrorNumber(); }

  Console& console() { return console_; }
  const RunState& State() const { return state_; }

 private:
  void ReportOutput(std::string_view text);
  void KeyPrompt();
  [[noreturn]] void ShutDown();

  Platform& platform_;
  Console console_;
  RunState state_;
  FailurePlace place_;
  RunCriticalErrorHandler criticalErrors_;
  CriticalErrorHandler* savedCriticalVector_ = nullptr;
  std::function<void()> closeAllFiles_;
  std::function<void()> beforeReport_;
  bool started_ = false;
};

}  // namespace do2zo4
