// DOS process services over POSIX descriptors.
#include "host/process.h"

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

extern char** environ;

namespace do2zo4 {

std::vector<std::string> ProcessEnvironment() {
  size_t count = 0;
  while (environ != nullptr && environ[count] != nullptr) ++count;
  std::vector<std::string> strings;
  strings.reserve(count);  // no string is moved while the vector grows
  for (size_t i = 0; i < count; ++i) strings.emplace_back(environ[i]);
  return strings;
}

namespace {

// Whether `fd` is our controlling terminal and we are in its background, so that reading from
// it (or changing its modes, or writing with `tostop`) would stop the process.
bool InBackgroundOf(int fd) {
  const pid_t foreground = tcgetpgrp(fd);
  return foreground >= 0 && foreground != getpgrp();
}

// Whether the job-control signal would stop the process, being neither ignored nor blocked.
bool StopsTheProcess(int signalNumber) {
  struct sigaction action {};
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaction(signalNumber, nullptr, &action);
  sigprocmask(SIG_BLOCK, nullptr, &blocked);
  return action.sa_handler == SIG_DFL && sigismember(&blocked, signalNumber) != 1;
}

// Whether writing to `fd` would stop the process with SIGTTOU (a terminal with `tostop`).
bool WriteWouldStop(int fd) {
  termios mode{};
  if (tcgetattr(fd, &mode) != 0 || (mode.c_lflag & TOSTOP) == 0) return false;
  return InBackgroundOf(fd) && StopsTheProcess(SIGTTOU);
}

// Short writes are continued and interrupted ones retried; any other failure is dropped, as the
// callers ignore write failures on standard output.
// The null device, whatever name it is reached by.
bool IsNullDevice(int fd) {
  struct stat status {};
  return fstat(fd, &status) == 0 && S_ISCHR(status.st_mode) && status.st_rdev == makedev(1, 3);
}

void WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = write(fd, bytes.data(), bytes.size());
    if (written > 0) {
      bytes.remove_prefix(static_cast<size_t>(written));
    } else if (written < 0 && errno == EINTR) {
      continue;
    } else {
      return;
    }
  }
}

}  // namespace

HostProcess::HostProcess(HostVideo& video, HostConsole& console,
                         std::vector<std::string> environment, ProcessStreams streams)
    : video_(video), console_(console), environment_(std::move(environment)), streams_(streams) {
  signal(SIGPIPE, SIG_IGN);
  // A file-size limit then shows as a short write, which the run reports as a full disk,
  // instead of killing the process in the middle of a record.
  signal(SIGXFSZ, SIG_IGN);
  output_.fd = streams_.output;
  output_.text = ChooseLineText(isatty(streams_.output) == 1, environment_);
  output_.discarded = IsNullDevice(streams_.output);
  report_.fd = streams_.error;
  report_.reportOnly = true;
  report_.text = ChooseLineText(isatty(streams_.error) == 1, environment_);
}

DeviceInfo HostProcess::StandardHandleInfo(StandardHandle handle) const {
  const int fd = handle == StandardHandle::kInput ? streams_.input : streams_.output;
  struct stat status {};
  if (fstat(fd, &status) != 0 || !S_ISCHR(status.st_mode)) return {};
  // A terminal the screen is not shown on (TERM=dumb) is no console: the run's messages then
  // come out as lines instead of vanishing into a screen nobody sees.
  const bool console =
      isatty(fd) == 1 && (handle == StandardHandle::kInput || console_.DrawsOnStandardOutput());
  return {.isCharacterDevice = true, .isConsoleInput = console, .isConsoleOutput = console};
}

void HostProcess::SetBreakVector(BreakHandler handler) {
  breakVector_ = handler;
  console_.SetBreakIgnored(handler == BreakHandler::kDoNothing);
}

void HostProcess::WriteStandardOutput(std::string_view bytes) {
  if (!console_.DrawsOnStandardOutput()) return WriteLines(output_, bytes);
  for (char character : bytes) video_.WriteTeletype(static_cast<uint8_t>(character));
}

void HostProcess::DirectConsoleOutput(char character) {
  if (ReportGoesToStandardError()) return WriteLines(report_, {&character, 1});
  if (!console_.DrawsOnStandardOutput()) return WriteLines(output_, {&character, 1});
  video_.WriteTeletype(static_cast<uint8_t>(character));
}

bool HostProcess::StandardErrorApartFromScreen() const {
  return !console_.ShowsOn(streams_.error);
}

void HostProcess::WriteStandardError(std::string_view bytes) {
  FlushOutput();
  if (WriteWouldStop(streams_.error)) return;
  WriteAll(streams_.error, bytes);
}

void HostProcess::FlushKeyboard() {
  if (isatty(streams_.input) == 1 && !InBackgroundOf(streams_.input)) {
    tcflush(streams_.input, TCIFLUSH);
  }
}

uint8_t HostProcess::ReadKeyWithoutEcho() {
  FlushOutput();
  video_.Present();
  if (inputEnded_) return 0;
  console_.EnterKeyMode();
  uint8_t key = 0;
  for (;;) {
    pollfd readable{streams_.input, POLLIN, 0};
    if (poll(&readable, 1, -1) < 0) {
      // A signal that changed the terminal (resize, Ctrl-Z and fg) interrupts the wait.
      if (errno == EINTR) {
        if (console_.TakeRedrawRequest()) video_.Present();
        continue;
      }
      inputEnded_ = true;
      break;
    }
    // From the background the read would stop the process inside it, and nothing would draw
    // the screen once it is continued. The job is stopped here instead, all of its process
    // group as the kernel does it (so that the shell sees it stop even under a wrapper); after
    // fg the screen is drawn and the wait starts again. A group that cannot be stopped (an
    // orphaned one) goes on to the read, which fails.
    if (InBackgroundOf(streams_.input) && StopsTheProcess(SIGTTIN)) {
      kill(0, SIGTTIN);
      if (console_.TakeRedrawRequest()) video_.Present();
      if (!InBackgroundOf(streams_.input)) continue;
    }
    const ssize_t count = read(streams_.input, &key, 1);
    if (count == 1) break;
    if (count < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    inputEnded_ = true;  // the end of a file or pipe, or a terminal that hung up
    key = 0;
    break;
  }
  console_.LeaveKeyMode();
  return key;
}

bool HostProcess::KeyWaiting() {
  if (inputEnded_) return false;
  // A terminal in line mode would hold a key back until Enter.
  console_.EnterKeyMode();
  pollfd readable{streams_.input, POLLIN, 0};
  const bool waiting = poll(&readable, 1, 0) > 0;
  console_.LeaveKeyMode();
  return waiting;
}

bool HostProcess::InTerminalForeground() const {
  return !InBackgroundOf(streams_.input);
}

void HostProcess::HoldBackStops(bool holdBack) {
  if (!holdBack && console_.StopRequested()) {
    FlushOutput();
    video_.Present();
    console_.Restore();
  }
  console_.HoldBackStops(holdBack);
}

void HostProcess::Exit(uint8_t status) {
  FlushOutput();
  video_.Present();
  console_.Restore();
  std::exit(status);
}

void HostProcess::WriteLines(PendingLines& lines, std::string_view bytes) {
  if (lines.discarded) return;
  if (lines.text == LineText::kAsIs) {
    // Bytes go as they are: a line at a time, copied whole.
    while (!bytes.empty()) {
      const size_t lineEnd = bytes.find('\n');
      const std::string_view part =
          bytes.substr(0, lineEnd == std::string_view::npos ? bytes.size() : lineEnd + 1);
      bytes.remove_prefix(part.size());
      if (lines.bytes.size() - lines.size < part.size()) Flush(lines);
      if (part.size() > lines.bytes.size()) {
        WriteAll(lines.fd, part);
        continue;
      }
      std::copy(part.begin(), part.end(), lines.bytes.begin() + static_cast<ptrdiff_t>(lines.size));
      lines.size += part.size();
      if (part.back() == '\n') Flush(lines);
    }
    return;
  }
  for (const char& byte : bytes) {
    const std::string_view shown = LineTextOf(byte, lines.text);
    if (lines.bytes.size() - lines.size < shown.size()) Flush(lines);
    std::copy(shown.begin(), shown.end(), lines.bytes.begin() + static_cast<ptrdiff_t>(lines.size));
    lines.size += shown.size();
    if (byte == '\n') Flush(lines);
  }
}

void HostProcess::Flush(PendingLines& lines) {
  if (lines.size == 0) return;
  const std::string_view bytes(lines.bytes.data(), lines.size);
  lines.size = 0;
  // The blank line that parts the report from the screen's text has no screen to part it from.
  if (lines.reportOnly && (bytes == "\r\n" || bytes == "\n" || WriteWouldStop(lines.fd))) return;
  WriteAll(lines.fd, bytes);
}

void HostProcess::FlushOutput() {
  Flush(output_);
  Flush(report_);
}

bool HostProcess::ReportGoesToStandardError() const {
  return console_.DrawsOnStandardOutput() && InBackgroundOf(streams_.output);
}

}  // namespace do2zo4
