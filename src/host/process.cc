// DOS process services over POSIX descriptors.
#include "host/process.h"

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

extern char** environ;

namespace do2zo4 {

std::vector<std::string> ProcessEnvironment() {
  std::vector<std::string> strings;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    strings.emplace_back(*entry);
  }
  return strings;
}

HostProcess::HostProcess(HostVideo& video, HostConsole& console,
                         std::vector<std::string> environment, ProcessStreams streams)
    : video_(video), console_(console), environment_(std::move(environment)), streams_(streams) {
  signal(SIGPIPE, SIG_IGN);
  // A file-size limit then shows as a short write, which the run reports as a full disk,
  // instead of killing the process in the middle of a record.
  signal(SIGXFSZ, SIG_IGN);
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
  if (!console_.DrawsOnStandardOutput()) return WriteLineBuffered(bytes);
  for (char character : bytes) video_.WriteTeletype(static_cast<uint8_t>(character));
}

void HostProcess::DirectConsoleOutput(char character) {
  if (!console_.DrawsOnStandardOutput()) return WriteLineBuffered({&character, 1});
  video_.WriteTeletype(static_cast<uint8_t>(character));
}

void HostProcess::FlushKeyboard() {
  if (InputIsTerminal()) tcflush(streams_.input, TCIFLUSH);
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

void HostProcess::Exit(uint8_t status) {
  FlushOutput();
  video_.Present();
  console_.Restore();
  std::exit(status);
}

void HostProcess::WriteLineBuffered(std::string_view bytes) {
  while (!bytes.empty()) {
    const size_t take = std::min(bytes.size(), pendingOutput_.size() - pendingSize_);
    std::copy_n(bytes.begin(), take, pendingOutput_.begin() + static_cast<ptrdiff_t>(pendingSize_));
    pendingSize_ += take;
    const bool lineEnded = bytes.substr(0, take).find('\n') != std::string_view::npos;
    bytes.remove_prefix(take);
    if (lineEnded || pendingSize_ == pendingOutput_.size()) FlushOutput();
  }
}

void HostProcess::FlushOutput() {
  WriteAll({pendingOutput_.data(), pendingSize_});
  pendingSize_ = 0;
}

// Short writes are continued and interrupted ones retried; any other failure is dropped, as the
// callers ignore write failures on standard output.
void HostProcess::WriteAll(std::string_view bytes) const {
  while (!bytes.empty()) {
    const ssize_t written = write(streams_.output, bytes.data(), bytes.size());
    if (written > 0) {
      bytes.remove_prefix(static_cast<size_t>(written));
    } else if (written < 0 && errno == EINTR) {
      continue;
    } else {
      return;
    }
  }
}

bool HostProcess::InputIsTerminal() const {
  return isatty(streams_.input) == 1;
}

}  // namespace do2zo4
