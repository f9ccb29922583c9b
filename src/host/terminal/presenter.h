// Mirrors the emulated text screen onto a terminal file descriptor, sending only what changed
// since the last time. A failed write turns it off for good: the screen is a courtesy to the
// user and never a reason for the run to fail.
#pragma once

#include <string>
#include <string_view>

#include "host/terminal/renderer.h"
#include "host/terminal/sgr.h"

namespace do2zo4 {

class TerminalPresenter {
 public:
  // Shows nothing.
  TerminalPresenter() = default;
  // Shows on `fd`, which it borrows: the caller keeps it open while the presenter is in use.
  TerminalPresenter(int fd, ColourDepth depth);

  TerminalPresenter(const TerminalPresenter&) = delete;
  TerminalPresenter& operator=(const TerminalPresenter&) = delete;

  bool active() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  // Brings the terminal up to date with `page` and `cursor`. Writes nothing when the terminal
  // shows them already; turns the presenter off when the terminal cannot be written.
  void Present(const TextPage& page, const PresentedCursor& cursor);

  // Forgets what the terminal shows, so the next Present clears it and draws everything
  // (after something else has written to the terminal, or it was given back for a while).
  void ForgetScreen() { shadow_ = TerminalShadow{}; }

  // The bytes that hand the terminal back with the cursor at `cursor`; empty before any draw.
  std::string RestoreBytes(const PresentedCursor& cursor) const;

  // Writes RestoreBytes and turns the presenter off.
  void Restore(const PresentedCursor& cursor);

 private:
  TerminalSize QuerySize() const;
  bool WriteAll(std::string_view bytes) const;

  int fd_ = -1;
  ColourDepth depth_ = ColourDepth::kSixteen;
  TerminalShadow shadow_;
};

}  // namespace do2zo4
