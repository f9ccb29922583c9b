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

// Thrown by FakeProcess::Exit; carries the status the program ended with.
struct FakeExit {
  uint8_t status;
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

  // --- Observation ---
  std::string standardOutputBytes;  // everything written to handle 1, both ways
  std::string directOutputBytes;    // the part written through direct console output
  BreakHandler breakVector = BreakHandler::kSystem;
  size_t keyboardFlushes = 0;
  size_t keysRead = 0;
  std::vector<uint8_t> exits;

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
  void FlushKeyboard() override;
  uint8_t ReadKeyWithoutEcho() override;
  bool KeyWaiting() override { return !keys.empty(); }
  bool InTerminalForeground() const override { return inTerminalForeground; }
  [[noreturn]] void Exit(uint8_t status) override;
};

}  // namespace do2zo4
