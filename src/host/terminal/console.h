// The user's console as the host platform shares it between video and process services: where
// the emulated screen is shown (standard output, else the controlling terminal, else nowhere),
// how colours are sent, and the terminal's modes and hand-back.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "host/terminal/presenter.h"
#include "host/terminal/renderer.h"
#include "host/terminal/terminal.h"

namespace do2zo4 {

enum class ConsoleTarget : uint8_t { kStandardOutput, kControllingTerminal, kNowhere };

struct ConsoleChoice {
  ConsoleTarget target = ConsoleTarget::kNowhere;
  ColourDepth depth = ColourDepth::kSixteen;
  friend bool operator==(const ConsoleChoice&, const ConsoleChoice&) = default;
};

// Where to show the screen, from whether standard output is a terminal and the values of TERM and
// COLORTERM (nullopt when unset). A dumb or unknown terminal gets no screen output at all; the
// controlling terminal is a wish, granted only if it can be opened.
ConsoleChoice ChooseConsole(bool standardOutputIsTerminal, std::optional<std::string_view> term,
                            std::optional<std::string_view> colourTerm);

class HostConsole {
 public:
  // The user's terminal as ChooseConsole picks it from this process, taken over for the run:
  // typed keys no longer echo over the screen, and the terminal is handed back at the end,
  // after fatal signals and around Ctrl-Z.
  static std::unique_ptr<HostConsole> OpenUserTerminal();

  // Shows nothing and touches no terminal (tests).
  HostConsole();
  // Shows on `fd` (borrowed) as on a terminal, without touching terminal modes or signals
  // (tests). `drawsOnStandardOutput` tells the process services to treat it as standard output.
  HostConsole(int fd, ColourDepth depth, bool drawsOnStandardOutput);

  ~HostConsole();
  HostConsole(const HostConsole&) = delete;
  HostConsole& operator=(const HostConsole&) = delete;

  // True when the screen is shown on standard output, so that what is written there belongs on
  // the emulated screen.
  bool DrawsOnStandardOutput() const { return drawsOnStandardOutput_ && presenter_.active(); }

  // Whether the screen is shown anywhere at all.
  bool Shows() const { return presenter_.active(); }
  // Whether `fd` is the terminal the screen is shown on, by whatever name it was opened (the
  // controlling terminal opened as /dev/tty is the terminal standard error may be).
  bool ShowsOn(int fd) const;

  // Shows the page and cursor (only what changed, or everything after a redraw request).
  void Present(const TextPage& page, const PresentedCursor& cursor);

  // Ctrl-C and Ctrl-\: ignored, or ending the process (the terminal handed back first).
  // SIGTERM and SIGHUP only noted while held back; see HostTerminal.
  void HoldBackStops(bool holdBack);
  bool StopRequested() const;
  void SetBreakIgnored(bool ignored);

  // Around a blocking key read: standard input unechoed, byte by byte.
  void EnterKeyMode();
  void LeaveKeyMode();
  // True once when the screen must be drawn anew (after Ctrl-Z and fg, or a resize).
  bool TakeRedrawRequest();

  // Hands the terminal back: default colours, the cursor visible at the last presented hardware
  // cursor, the saved terminal modes. Nothing is shown afterwards. Idempotent.
  void Restore();

 private:
  HostConsole(int ownedFd, int displayFd, ConsoleChoice choice);

  int ownedFd_ = -1;  // the controlling terminal when we opened it
  TerminalPresenter presenter_;
  std::unique_ptr<HostTerminal> terminal_;  // null for test consoles
  bool drawsOnStandardOutput_ = false;
  PresentedCursor lastCursor_;
};

}  // namespace do2zo4
