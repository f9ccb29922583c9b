// An in-memory DOS process for tests: version, environment, standard handles, keyboard and break
// settings are settable; standard output is captured byte for byte; Exit throws FakeExit so a
// test sees the status instead of losing its own process.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "platform/process.h"

namespace do2zo4 {

// Thrown by FakeProcess::Exit, and when a stop let through ends the process; carries the status
// the program ended with (128 + the signal's number for a stop) and the stop's signal.
struct FakeExit {
  uint8_t status;
  int signal = 0;
};

class FakeProcess final : public DosProcess {
 public:
  // --- Settable answers ---
  DosVersion version{5, 0};
  std::vector<std::string> environment;
  DeviceInfo standardInput{true, true, false};
  DeviceInfo standardOutput{true, false, true};
  std::deque<uint8_t> keys;       // typed ahead, oldest first
  std::deque<uint8_t> laterKeys;  // typed after the next keyboard flush
  bool breakChecking = true;
  bool inTerminalForeground = true;
  bool standardErrorApartFromScreen = true;
  // A stop requested by another program (a signal number), at the n-th StopRequested call
  // (1 = the first) while stops are held back; 0: never.
  int stopSignal = 0;
  int stopAtQuery = 0;

  // --- Observation ---
  std::string standardOutputBytes;  // everything written to handle 1, both ways
  std::string directOutputBytes;    // the part written through direct console output
  std::string standardErrorBytes;   // everything written to handle 2
  BreakHandler breakVector = BreakHandler::kSystem;
  size_t keyboardFlushes = 0;
  size_t keysRead = 0;
  std::vector<uint8_t> exits;
  bool stopsHeldBack = false;
  mutable int stopQueries = 0;
  mutable bool stopNoted = false;

  // Sets whether standard input and output are the console.
  void SetConsole(bool inputIsConsole, bool outputIsConsole);

  // --- DosProcess ---
  DosVersion Version() const override { return version; }
  std::span<const std::string> EnvironmentStrings() const override { return environment; }
  DeviceInfo StandardHandleInfo(StandardHandle handle) const override;
  bool BreakChecking() const override { return breakChecking; }
  void SetBreakChecking(bool on) override { breakChecking = on; }
  BreakHandler BreakVector() const override { return breakVector; }
  void SetBreakVector(BreakHandler handler) override { breakVector = handler; }
  void WriteStandardOutput(std::string_view bytes) override;
  void DirectConsoleOutput(char character) override;
  bool StandardErrorApartFromScreen() const override { return standardErrorApartFromScreen; }
  void WriteStandardError(std::string_view bytes) override { standardErrorBytes += bytes; }
  void FlushKeyboard() override;
  uint8_t ReadKeyWithoutEcho() override;
  bool KeyWaiting() override { return !keys.empty(); }
  bool InTerminalForeground() const override { return inTerminalForeground; }
  void HoldBackStops(bool holdBack) override;
  bool StopRequested() const override;
  [[noreturn]] void Exit(uint8_t status) override;
};

}  // namespace do2zo4
