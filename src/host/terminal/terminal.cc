// The terminal hand-back, reachable from signal handlers. Handlers can reach no object, so the
// saved modes and the restore bytes live in one record of this file; the main flow writes it
// and the handlers only read it, apart from the flags they raise.
//
// "Holding" the terminal means our modes are set and the screen is ours. We hold it from
// start-up to Restore, except while suspended or while the process is not in the terminal's
// foreground (then the terminal belongs to the shell and must not be touched: that would
// stop the process with SIGTTOU, or draw over the shell).
#include "host/terminal/terminal.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace do2zo4 {
namespace {

struct SavedTerminal {
  int fd = -1;
  termios original{};
  termios running{};  // the mode during the run: the original one, or quiet
  termios keyRead{};  // the mode while a key is read
};

struct RestoreBuffer {
  std::array<char, 64> bytes{};
  size_t length = 0;
};

struct TerminalHandBackState {
  // Written only while no handler acts on them (before installation, or once finished).
  std::array<SavedTerminal, 2> terminals{};  // the display first, then standard input
  int terminalCount = 0;
  int displayFd = -1;
  bool exists = false;
  std::array<struct sigaction, NSIG> startActions{};
  // Two buffers, so a handler always finds a complete one while the other is being filled.
  std::array<RestoreBuffer, 2> restore{};
  volatile sig_atomic_t currentRestore = 0;
  volatile sig_atomic_t holding = 0;
  volatile sig_atomic_t finished = 1;  // handed back for good: never take it again
  volatile sig_atomic_t readingKey = 0;
  volatile sig_atomic_t redrawRequested = 0;
};

TerminalHandBackState gHandBack;

constexpr std::array kFatalSignals = {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGABRT};
constexpr std::array kBreakSignals = {SIGINT, SIGQUIT};
constexpr std::array kChangeSignals = {SIGTSTP, SIGCONT, SIGWINCH};

// Only async-signal-safe calls from here to the handlers' end.

void WriteRestoreBytes() {
  if (gHandBack.displayFd < 0) return;
  const RestoreBuffer& buffer = gHandBack.restore[gHandBack.currentRestore];
  size_t done = 0;
  while (done < buffer.length) {
    const ssize_t written =
        write(gHandBack.displayFd, buffer.bytes.data() + done, buffer.length - done);
    if (written > 0) {
      done += static_cast<size_t>(written);
    } else if (written < 0 && errno == EINTR) {
      continue;
    } else {
      return;  // a terminal that is gone cannot be helped
    }
  }
}

bool InForeground() {
  return gHandBack.terminalCount > 0 && tcgetpgrp(gHandBack.terminals[0].fd) == getpgrp();
}

// Standard input comes last, so its key-read mode wins when both are the same device.
void PutRunModes() {
  for (int i = 0; i < gHandBack.terminalCount; ++i) {
    const SavedTerminal& saved = gHandBack.terminals[i];
    const bool isInput = saved.fd == STDIN_FILENO;
    tcsetattr(saved.fd, TCSANOW,
              isInput && gHandBack.readingKey != 0 ? &saved.keyRead : &saved.running);
  }
}

void Take() {
  if (gHandBack.finished != 0 || gHandBack.holding != 0 || !InForeground()) return;
  PutRunModes();
  gHandBack.holding = 1;
  gHandBack.redrawRequested = 1;
}

void HandBack() {
  if (gHandBack.holding == 0) return;
  gHandBack.holding = 0;
  WriteRestoreBytes();
  for (int i = 0; i < gHandBack.terminalCount; ++i) {
    tcsetattr(gHandBack.terminals[i].fd, TCSANOW, &gHandBack.terminals[i].original);
  }
}

void SetAction(int signalNumber, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(signalNumber, &action, nullptr);
}

// Hands back, then lets the signal's default action happen as if we had never caught it.
void RaiseWithDefaultAction(int signalNumber) {
  SetAction(signalNumber, SIG_DFL);
  sigset_t pending;
  sigemptyset(&pending);
  sigaddset(&pending, signalNumber);
  raise(signalNumber);
  sigprocmask(SIG_UNBLOCK, &pending, nullptr);
}

void OnFatalSignal(int signalNumber) {
  HandBack();
  gHandBack.finished = 1;
  RaiseWithDefaultAction(signalNumber);  // the process ends here
}

void OnSuspend(int) {
  const int savedErrno = errno;
  HandBack();
  RaiseWithDefaultAction(SIGTSTP);  // stopped here until SIGCONT
  SetAction(SIGTSTP, OnSuspend);
  errno = savedErrno;
}

// SIGCONT and SIGWINCH. Interrupting a key wait (poll is never restarted) lets it redraw.
void OnTerminalChanged(int signalNumber) {
  const int savedErrno = errno;
  if (signalNumber == SIGCONT) Take();
  if (gHandBack.holding != 0) gHandBack.redrawRequested = 1;
  errno = savedErrno;
}

void HandBackAtExit() {
  HandBack();
  gHandBack.finished = 1;
}

bool StartedIgnored(int signalNumber) {
  return gHandBack.startActions[signalNumber].sa_handler == SIG_IGN;
}

termios QuietMode(termios mode) {
  mode.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON);
  mode.c_cc[VMIN] = 1;
  mode.c_cc[VTIME] = 0;
  return mode;
}

void SaveTerminal(int fd, bool quiet) {
  SavedTerminal& saved = gHandBack.terminals[gHandBack.terminalCount];
  if (fd < 0 || tcgetattr(fd, &saved.original) != 0) return;
  saved.fd = fd;
  saved.running = quiet ? QuietMode(saved.original) : saved.original;
  saved.keyRead = QuietMode(saved.original);
  ++gHandBack.terminalCount;
}

}  // namespace

HostTerminal::HostTerminal(int displayFd, bool quiet) {
  if (gHandBack.exists) std::abort();  // two owners of one terminal cannot both restore it
  gHandBack.exists = true;
  gHandBack.terminalCount = 0;
  gHandBack.restore = {};
  gHandBack.currentRestore = 0;
  gHandBack.readingKey = 0;
  gHandBack.redrawRequested = 0;
  for (int signalNumber : kFatalSignals) {
    sigaction(signalNumber, nullptr, &gHandBack.startActions[signalNumber]);
  }
  for (int signalNumber : kChangeSignals) {
    sigaction(signalNumber, nullptr, &gHandBack.startActions[signalNumber]);
  }
  SaveTerminal(displayFd, quiet);
  if (displayFd != STDIN_FILENO) SaveTerminal(STDIN_FILENO, quiet);
  gHandBack.displayFd = gHandBack.terminalCount > 0 ? displayFd : -1;
  if (gHandBack.terminalCount == 0) return;  // nothing to hand back, no handler needed

  static const bool atExitRegistered = std::atexit(HandBackAtExit) == 0;
  static_cast<void>(atExitRegistered);
  for (int signalNumber : kFatalSignals) {
    if (!StartedIgnored(signalNumber)) SetAction(signalNumber, OnFatalSignal);
  }
  // A process started with Ctrl-Z ignored (no job control) stays unsuspendable.
  if (!StartedIgnored(SIGTSTP)) SetAction(SIGTSTP, OnSuspend);
  SetAction(SIGCONT, OnTerminalChanged);
  SetAction(SIGWINCH, OnTerminalChanged);
  gHandBack.finished = 0;
  Take();
  gHandBack.redrawRequested = 0;
}

HostTerminal::~HostTerminal() {
  Restore();
  gHandBack.exists = false;
}

bool HostTerminal::Holding() const {
  return gHandBack.holding != 0;
}

void HostTerminal::SetRestoreBytes(std::string_view bytes) {
  const int next = 1 - gHandBack.currentRestore;
  RestoreBuffer& buffer = gHandBack.restore[next];
  buffer.length = std::min(bytes.size(), buffer.bytes.size());
  if (buffer.length != 0) std::memcpy(buffer.bytes.data(), bytes.data(), buffer.length);
  gHandBack.currentRestore = next;
}

void HostTerminal::SetBreakIgnored(bool ignored) {
  for (int signalNumber : kBreakSignals) {
    if (ignored) {
      SetAction(signalNumber, SIG_IGN);
    } else if (gHandBack.terminalCount > 0 && !StartedIgnored(signalNumber)) {
      SetAction(signalNumber, OnFatalSignal);
    } else {
      sigaction(signalNumber, &gHandBack.startActions[signalNumber], nullptr);
    }
  }
}

void HostTerminal::EnterKeyMode() {
  gHandBack.readingKey = 1;
  if (gHandBack.holding != 0) PutRunModes();
}

void HostTerminal::LeaveKeyMode() {
  gHandBack.readingKey = 0;
  if (gHandBack.holding != 0) PutRunModes();
}

bool HostTerminal::TakeRedrawRequest() {
  if (gHandBack.redrawRequested == 0) return false;
  gHandBack.redrawRequested = 0;
  return true;
}

void HostTerminal::Restore() {
  HandBack();
  gHandBack.finished = 1;
}

}  // namespace do2zo4
