// Choosing the console and tying presenter and terminal hand-back together.
#include "host/terminal/console.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace do2zo4 {
namespace {

std::optional<std::string_view> EnvironmentValue(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string_view(value);
}

// The device number of the terminal `fd` is, or none. /dev/tty is a node of its own: the
// terminal driver tells which terminal stands behind it, and where it cannot, the node has to
// do.
std::optional<uint64_t> TerminalDevice(int fd) {
  if (fd < 0 || isatty(fd) != 1) return std::nullopt;
#ifdef TIOCGDEV
  unsigned int device = 0;
  if (ioctl(fd, TIOCGDEV, &device) == 0) return device;
#endif
  struct stat status {};
  if (fstat(fd, &status) != 0) return std::nullopt;
  return static_cast<uint64_t>(status.st_rdev);
}

}  // namespace

ConsoleChoice ChooseConsole(bool standardOutputIsTerminal, std::optional<std::string_view> term,
                            std::optional<std::string_view> colourTerm) {
  ConsoleChoice choice;
  if (!term || term->empty() || *term == "dumb") return choice;
  choice.target = standardOutputIsTerminal ? ConsoleTarget::kStandardOutput
                                           : ConsoleTarget::kControllingTerminal;
  if (colourTerm == "truecolor" || colourTerm == "24bit") choice.depth = ColourDepth::kTrueColour;
  return choice;
}

std::unique_ptr<HostConsole> HostConsole::OpenUserTerminal() {
  ConsoleChoice choice = ChooseConsole(isatty(STDOUT_FILENO) == 1, EnvironmentValue("TERM"),
                                       EnvironmentValue("COLORTERM"));
  int ownedFd = -1;
  int displayFd = -1;
  if (choice.target == ConsoleTarget::kStandardOutput) {
    displayFd = STDOUT_FILENO;
  } else if (choice.target == ConsoleTarget::kControllingTerminal) {
    // Fails without a controlling terminal (a daemon, a cron job): then there is no screen.
    ownedFd = open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (ownedFd >= 0 && isatty(ownedFd) == 1) displayFd = ownedFd;
  }
  if (displayFd < 0) choice.target = ConsoleTarget::kNowhere;
  return std::unique_ptr<HostConsole>(new HostConsole(ownedFd, displayFd, choice));
}

HostConsole::HostConsole() = default;

HostConsole::HostConsole(int fd, ColourDepth depth, bool drawsOnStandardOutput)
    : presenter_(fd, depth), drawsOnStandardOutput_(drawsOnStandardOutput) {}

HostConsole::HostConsole(int ownedFd, int displayFd, ConsoleChoice choice)
    : ownedFd_(ownedFd),
      presenter_(displayFd, choice.depth),
      terminal_(std::make_unique<HostTerminal>(displayFd, /*quiet=*/displayFd >= 0)),
      drawsOnStandardOutput_(choice.target == ConsoleTarget::kStandardOutput) {}

HostConsole::~HostConsole() {
  Restore();
  if (ownedFd_ >= 0) close(ownedFd_);
}

bool HostConsole::ShowsOn(int fd) const {
  if (!presenter_.active()) return false;
  const std::optional<uint64_t> shownOn = TerminalDevice(presenter_.fd());
  return shownOn && shownOn == TerminalDevice(fd);
}

void HostConsole::Present(const TextPage& page, const PresentedCursor& cursor) {
  TakeRedrawRequest();
  lastCursor_ = cursor;
  if (terminal_ && !terminal_->Holding()) {
    presenter_.ForgetScreen();  // the shell has the terminal; draw afresh once it is ours again
    return;
  }
  presenter_.Present(page, cursor);
  if (terminal_) terminal_->SetRestoreBytes(presenter_.RestoreBytes(cursor));
}

void HostConsole::HoldBackStops(bool holdBack) {
  if (terminal_) terminal_->HoldBackStops(holdBack);
}

bool HostConsole::StopRequested() const {
  return terminal_ && terminal_->StopRequested();
}

void HostConsole::SetBreakIgnored(bool ignored) {
  if (terminal_) terminal_->SetBreakIgnored(ignored);
}

void HostConsole::EnterKeyMode() {
  if (terminal_) terminal_->EnterKeyMode();
}

void HostConsole::LeaveKeyMode() {
  if (terminal_) terminal_->LeaveKeyMode();
}

bool HostConsole::TakeRedrawRequest() {
  if (!terminal_ || !terminal_->TakeRedrawRequest()) return false;
  presenter_.ForgetScreen();
  return true;
}

void HostConsole::Restore() {
  if (terminal_ && !terminal_->Holding()) presenter_.ForgetScreen();  // not ours to touch now
  presenter_.Restore(lastCursor_);
  if (terminal_) {
    terminal_->SetRestoreBytes({});
    terminal_->Restore();
  }
}

}  // namespace do2zo4
