// The terminal hand-back, reachable from signal handlers. Handlers can reach no object, so the
// saved modes and the restore bytes live in one record of this file; the main flow writes it
// and the handlers only read it, apart from the flags they raise.
//
// "Holding" the terminal means our modes are set and the screen is ours. We hold it from
// start-up to Restore, except while suspended or while the process is not in the terminal's
// foreground. Then the terminal belongs to the shell and no call may touch it: a mode change
// would stop the process with SIGTTOU, where the shell may never see it (under a wrapper such
// as `bash -c` or `timeout --foreground` the shell waits for the wrapper, not for us), and
// drawing would draw over the shell. The terminal is taken again at SIGCONT.
#include "host/terminal/terminal.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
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
  sigset_t handledSignals{};  // blocked while any of our handlers runs
  // Two buffers, so a handler always finds a complete one while the other is being filled.
  std::array<RestoreBuffer, 2> restore{};
  volatile sig_atomic_t currentRestore = 0;
  volatile sig_atomic_t holding = 0;
  volatile sig_atomic_t finished = 1;  // handed back for good: never take it again
  volatile sig_atomic_t readingKey = 0;
  volatile sig_atomic_t redrawRequested = 0;
  volatile sig_atomic_t stopsHeldBack = 0;
  volatile sig_atomic_t stopRequest = 0;  // the signal that asked to stop, while held back
};

TerminalHandBackState gHandBack;

// The signals whose default action ends the process, but SIGKILL and SIGSTOP (which cannot be
// caught) and the real-time ones (their range is the C library's, known only at run time).
constexpr std::array kEndingSignals = {
    SIGHUP,    SIGINT,  SIGQUIT,   SIGILL,  SIGTRAP, SIGABRT, SIGBUS,
    SIGFPE,    SIGUSR1, SIGSEGV,   SIGUSR2, SIGPIPE, SIGALRM, SIGTERM,
    SIGXCPU,   SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};
constexpr std::array kBreakSignals = {SIGINT, SIGQUIT};
// The polite requests to stop, which the run may finish its batch for first.
constexpr std::array kStopSignals = {SIGTERM, SIGHUP};
constexpr std::array kChangeSignals = {SIGTSTP, SIGCONT, SIGWINCH};

bool EndsTheProcess(int signalNumber) {
  if (signalNumber >= SIGRTMIN && signalNumber <= SIGRTMAX) return true;
  return std::find(kEndingSignals.begin(), kEndingSignals.end(), signalNumber) !=
         kEndingSignals.end();
}

// Only async-signal-safe calls from here to the handlers' end.

void WriteToDisplay(const char* bytes, size_t length) {
  size_t done = 0;
  while (done < length) {
    const ssize_t written = write(gHandBack.displayFd, bytes + done, length - done);
    if (written > 0) {
      done += static_cast<size_t>(written);
    } else if (written < 0 && errno == EINTR) {
      continue;
    } else {
      return;  // a terminal that is gone cannot be helped
    }
  }
}

const RestoreBuffer& CurrentRestore() {
  const RestoreBuffer& buffer = gHandBack.restore[gHandBack.currentRestore];
  std::atomic_signal_fence(std::memory_order_acquire);  // the buffer as filled before the swap
  return buffer;
}

void WriteRestoreBytes() {
  if (gHandBack.displayFd < 0) return;
  const RestoreBuffer& buffer = CurrentRestore();
  WriteToDisplay(buffer.bytes.data(), buffer.length);
}

// When the shell has taken the terminal before we could hand it back, its modes and the cursor's
// place are the shell's, but the colours and the hidden cursor are still ours: those are put
// right as long as writing cannot stop us (no `tostop`).
void WritePlainLooks() {
  static constexpr char kPlainLooks[] = "\x1b[0m\x1b[?25h";
  termios mode{};
  if (gHandBack.displayFd < 0 || CurrentRestore().length == 0) return;  // nothing drawn
  if (tcgetattr(gHandBack.displayFd, &mode) != 0 || (mode.c_lflag & TOSTOP) != 0) return;
  WriteToDisplay(kPlainLooks, sizeof kPlainLooks - 1);
}

bool OwnsForeground() {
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

// Also when we think we hold it already: under a wrapper the shell may have taken the terminal
// without stopping us, and whatever it did to the modes meanwhile is undone here.
void Take() {
  if (gHandBack.finished != 0 || !OwnsForeground()) return;
  PutRunModes();
  gHandBack.holding = 1;
  gHandBack.redrawRequested = 1;
}

// When the shell already has the terminal back (it saw a wrapper stop before we did), the
// terminal is the shell's: its modes are left alone.
void HandBack() {
  if (gHandBack.holding == 0) return;
  gHandBack.holding = 0;
  if (!OwnsForeground()) return WritePlainLooks();
  WriteRestoreBytes();
  for (int i = 0; i < gHandBack.terminalCount; ++i) {
    tcsetattr(gHandBack.terminals[i].fd, TCSANOW, &gHandBack.terminals[i].original);
  }
}

void SetAction(int signalNumber, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_mask = gHandBack.handledSignals;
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

void OnEndingSignal(int signalNumber) {
  if (gHandBack.stopsHeldBack != 0 &&
      std::find(kStopSignals.begin(), kStopSignals.end(), signalNumber) != kStopSignals.end()) {
    gHandBack.stopRequest = signalNumber;
    return;
  }
  HandBack();
  gHandBack.finished = 1;
  RaiseWithDefaultAction(signalNumber);  // the process ends here
}

// SIGCONT is blocked while this runs, so one that came while we handed back shows as pending:
// the shell had taken the terminal in the meantime, a terminal call stopped us (SIGTTOU) and
// the user has continued us already. Stopping again then would stop us where nobody sees it.
bool ContinuedMeanwhile() {
  sigset_t pending;
  sigemptyset(&pending);
  return sigpending(&pending) == 0 && sigismember(&pending, SIGCONT) == 1;
}

void OnSuspend(int) {
  const int savedErrno = errno;
  HandBack();
  if (!ContinuedMeanwhile()) RaiseWithDefaultAction(SIGTSTP);  // stopped here until SIGCONT
  SetAction(SIGTSTP, OnSuspend);
  errno = savedErrno;
}  // the pending SIGCONT is handled now: the terminal is taken again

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

// A key read does not check for Ctrl-C: Ctrl-C and Ctrl-\ are keys then. Ctrl-Z keeps working.
termios KeyReadMode(const termios& original) {
  termios mode = QuietMode(original);
  mode.c_cc[VINTR] = _POSIX_VDISABLE;
  mode.c_cc[VQUIT] = _POSIX_VDISABLE;
  return mode;
}

void SaveTerminal(int fd, bool quiet) {
  SavedTerminal& saved = gHandBack.terminals[gHandBack.terminalCount];
  if (fd < 0 || tcgetattr(fd, &saved.original) != 0) return;
  saved.fd = fd;
  saved.running = quiet ? QuietMode(saved.original) : saved.original;
  saved.keyRead = KeyReadMode(saved.original);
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
  gHandBack.stopsHeldBack = 0;
  gHandBack.stopRequest = 0;
  sigemptyset(&gHandBack.handledSignals);
  for (int signalNumber = 1; signalNumber < NSIG; ++signalNumber) {
    const bool handled = EndsTheProcess(signalNumber) ||
                         std::find(kChangeSignals.begin(), kChangeSignals.end(), signalNumber) !=
                             kChangeSignals.end();
    if (!handled) continue;
    sigaction(signalNumber, nullptr, &gHandBack.startActions[signalNumber]);
    sigaddset(&gHandBack.handledSignals, signalNumber);
  }
  SaveTerminal(displayFd, quiet);
  if (displayFd != STDIN_FILENO) SaveTerminal(STDIN_FILENO, quiet);
  gHandBack.displayFd = gHandBack.terminalCount > 0 ? displayFd : -1;
  if (gHandBack.terminalCount == 0) return;  // nothing to hand back, no handler needed

  static const bool atExitRegistered = std::atexit(HandBackAtExit) == 0;
  static_cast<void>(atExitRegistered);
  for (int signalNumber = 1; signalNumber < NSIG; ++signalNumber) {
    if (EndsTheProcess(signalNumber) && !StartedIgnored(signalNumber)) {
      SetAction(signalNumber, OnEndingSignal);
    }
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
  return gHandBack.holding != 0 && OwnsForeground();
}

void HostTerminal::SetRestoreBytes(std::string_view bytes) {
  const int next = 1 - gHandBack.currentRestore;
  RestoreBuffer& buffer = gHandBack.restore[next];
  buffer.length = std::min(bytes.size(), buffer.bytes.size());
  if (buffer.length != 0) std::memcpy(buffer.bytes.data(), bytes.data(), buffer.length);
  // A handler that sees the new index must see the buffer complete.
  std::atomic_signal_fence(std::memory_order_release);
  gHandBack.currentRestore = next;
}

void HostTerminal::SetBreakIgnored(bool ignored) {
  for (int signalNumber : kBreakSignals) {
    if (ignored) {
      SetAction(signalNumber, SIG_IGN);
    } else if (gHandBack.terminalCount > 0 && !StartedIgnored(signalNumber)) {
      SetAction(signalNumber, OnEndingSignal);
    } else {
      sigaction(signalNumber, &gHandBack.startActions[signalNumber], nullptr);
    }
  }
}

void HostTerminal::EnterKeyMode() {
  gHandBack.readingKey = 1;
  if (Holding()) PutRunModes();
}

void HostTerminal::LeaveKeyMode() {
  gHandBack.readingKey = 0;
  if (Holding()) PutRunModes();
}

bool HostTerminal::TakeRedrawRequest() {
  if (gHandBack.redrawRequested == 0) return false;
  gHandBack.redrawRequested = 0;
  return true;
}

void HostTerminal::HoldBackStops(bool holdBack) {
  if (holdBack) {
    // Without a terminal no handler was installed for them; one is needed to note them now.
    for (const int signalNumber : kStopSignals) {
      if (!StartedIgnored(signalNumber)) SetAction(signalNumber, OnEndingSignal);
    }
    gHandBack.stopsHeldBack = 1;
    return;
  }
  gHandBack.stopsHeldBack = 0;
  if (gHandBack.stopRequest == 0) return;
  HandBack();
  gHandBack.finished = 1;
  RaiseWithDefaultAction(gHandBack.stopRequest);
}

bool HostTerminal::StopRequested() const {
  return gHandBack.stopRequest != 0;
}

void HostTerminal::Restore() {
  HandBack();
  gHandBack.finished = 1;
}

}  // namespace do2zo4
