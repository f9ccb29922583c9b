// The process side of the host platform: DOS process services over POSIX. Standard handles are
// the process's own; when the screen is shown on standard output, what DOS would send to the
// console goes onto the emulated screen instead, through the BIOS teletype.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "host/terminal/console.h"
#include "host/terminal/line_text.h"
#include "host/video.h"
#include "platform/process.h"

namespace do2zo4 {

// The descriptors that stand for standard input, output and error (tests use pipes and files).
struct ProcessStreams {
  int input = 0;
  int output = 1;
  int error = 2;
};

// This process's environment, one "NAME=value" string per entry, in order.
std::vector<std::string> ProcessEnvironment();

class HostProcess final : public DosProcess {
 public:
  // Ignores SIGPIPE and SIGXFSZ for the rest of the process, so that a closed pipe on standard
  // output or a file-size limit shows as a failed or short write rather than ending the run.
  HostProcess(HostVideo& video, HostConsole& console,
              std::vector<std::string> environment = ProcessEnvironment(),
              ProcessStreams streams = {});
  ~HostProcess() { FlushOutput(); }
  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;

  // 5.0.
  DosVersion Version() const override { return {5, 0}; }
  std::span<const std::string> EnvironmentStrings() const override { return environment_; }
  // A terminal is the console; another character device (such as /dev/null) is a device but not
  // the console; files, pipes and closed handles are neither.
  DeviceInfo StandardHandleInfo(StandardHandle handle) const override;

  bool BreakChecking() const override { return breakChecking_; }
  void SetBreakChecking(bool on) override { breakChecking_ = on; }
  BreakHandler BreakVector() const override { return breakVector_; }
  // kDoNothing makes Ctrl-C and Ctrl-\ do nothing; kSystem lets them end the process.
  void SetBreakVector(BreakHandler handler) override;

  // Onto the emulated screen when it is shown on standard output, else written to it as lines;
  // on a terminal, bytes it would take as control codes are shown instead (see line_text.h).
  void WriteStandardOutput(std::string_view bytes) override;
  // The same, except while the screen is shown on standard output but the process is not in
  // that terminal's foreground: nothing is drawn then, so the failure report would never be
  // seen. Its line goes to standard error instead (without the blank line before it), unless
  // that write would stop the process (a terminal with `tostop`).
  void DirectConsoleOutput(char character) override;

  // True unless standard error is the terminal the screen is shown on.
  bool StandardErrorApartFromScreen() const override;
  // As it is, in one write, after what is pending on standard error and output.
  void WriteStandardError(std::string_view bytes) override;

  // Type-ahead is discarded only on a terminal whose foreground we are in; files and pipes keep
  // their bytes.
  void FlushKeyboard() override;
  // Shows the screen, then waits for one byte of standard input, unechoed. 0 once standard
  // input has ended or failed.
  uint8_t ReadKeyWithoutEcho() override;
  // Whether a byte can be read at once; false once standard input has ended.
  bool KeyWaiting() override;
  bool InTerminalForeground() const override;
  // A stop let through shows the screen, writes what is pending and hands the terminal back
  // before the process ends by it.
  void HoldBackStops(bool holdBack) override;
  bool StopRequested() const override { return console_.StopRequested(); }

  // Shows the screen, hands the terminal back and ends the process with `status`.
  [[noreturn]] void Exit(uint8_t status) override;

 private:
  // Bytes on their way to one descriptor, passed on a line at a time: one write per line rather
  // than one per message, and a kill loses at most the line being printed.
  struct PendingLines {
    int fd = -1;
    LineText text = LineText::kAsIs;
    // The report on standard error: without blank lines, and never by a write that would stop
    // the process.
    bool reportOnly = false;
    // The null device: nothing written there is ever read, so nothing is written.
    bool discarded = false;
    std::array<char, 512> bytes{};
    size_t size = 0;
  };

  void WriteLines(PendingLines& lines, std::string_view bytes);
  void Flush(PendingLines& lines);
  void FlushOutput();
  bool ReportGoesToStandardError() const;

  HostVideo& video_;
  HostConsole& console_;
  std::vector<std::string> environment_;
  ProcessStreams streams_;
  bool breakChecking_ = false;
  BreakHandler breakVector_ = BreakHandler::kSystem;
  bool inputEnded_ = false;
  PendingLines output_;
  PendingLines report_;  // on standard error
};

}  // namespace do2zo4
