// What DOS gave the program as a process: its version, environment and standard handles,
// console output and the keyboard, the Ctrl-C vector and break checking, and the end with an
// exit status. The host stands in for it over POSIX, the fake in memory.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace do2zo4 {

struct DosVersion {
  uint8_t major = 0;
  uint8_t minor = 0;
};

enum class StandardHandle : uint16_t { kInput = 0, kOutput = 1 };

// IOCTL get device information (44h/00h), reduced to the bits the program reads.
struct DeviceInfo {
  bool isCharacterDevice = false;
  bool isConsoleInput = false;   // bit 0
  bool isConsoleOutput = false;  // bit 1
};

// What sits on the Ctrl-C vector 23h.
enum class BreakHandler : uint8_t { kSystem, kDoNothing };

class DosProcess {
 public:
  // Get DOS version (30h).
  virtual DosVersion Version() const = 0;
  // The environment block, one "NAME=value" string per entry, in block order.
  virtual std::span<const std::string> EnvironmentStrings() const = 0;
  // IOCTL get device information (44h/00h) of a standard handle.
  virtual DeviceInfo StandardHandleInfo(StandardHandle handle) const = 0;

  // Extended break checking (33h): read and set.
  virtual bool BreakChecking() const = 0;
  virtual void SetBreakChecking(bool on) = 0;
  // Ctrl-C vector 23h: read and set. With kDoNothing, Ctrl-C and Ctrl-Break have no effect.
  virtual BreakHandler BreakVector() const = 0;
  virtual void SetBreakVector(BreakHandler handler) = 0;

  // Write to standard output (handle 1, 40h). Failures are swallowed: the caller ignores them.
  virtual void WriteStandardOutput(std::string_view bytes) = 0;
  // Direct console output (06h): one character to standard output, the console when it is one.
  virtual void DirectConsoleOutput(char character) = 0;

  // Whether standard error is apart from the screen: a file, a pipe, another terminal than the
  // one the screen is drawn on, or no screen drawn anywhere. A line written there is then read
  // apart from the screen and the report, as a script's log is.
  virtual bool StandardErrorApartFromScreen() const = 0;
  // Write to standard error (handle 2, 40h). Failures are swallowed, and a write that would stop
  // the process (a terminal in whose background it runs) is left out.
  virtual void WriteStandardError(std::string_view bytes) = 0;

  // Keyboard: discard type-ahead (0Ch), wait for one key without echo (07h), key waiting (0Bh).
  virtual void FlushKeyboard() = 0;
  virtual uint8_t ReadKeyWithoutEcho() = 0;
  virtual bool KeyWaiting() = 0;
  // Whether the process is in the foreground of the terminal that is its standard input (true
  // when that is no terminal). DOS had no background: a key is waited for only when this holds,
  // as reading from the background would stop the process.
  virtual bool InTerminalForeground() const = 0;

  // While stops are held back, a request to stop (SIGTERM, SIGHUP) is only noted, so the run
  // can make what it has written durable first. Letting stops through again with one noted
  // ends the process by that request, as if it had come just then (after the terminal is handed
  // back); it does not return then.
  virtual void HoldBackStops(bool holdBack) = 0;
  virtual bool StopRequested() const = 0;

  // End the process with a status (4Ch). Never returns (the fake throws so tests can watch).
  [[noreturn]] virtual void Exit(uint8_t status) = 0;

 protected:
  ~DosProcess() = default;
};

}  // namespace do2zo4
