// The fd side of presenting: window size, writing, giving up on errors.
#include "host/terminal/presenter.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

namespace do2zo4 {
namespace {

// How long a terminal that stopped taking output (flow control, a non-blocking descriptor) may
// keep us waiting before we stop drawing.
constexpr int kStalledWriteMillis = 5000;

}  // namespace

TerminalPresenter::TerminalPresenter(int fd, ColourDepth depth) : fd_(fd), depth_(depth) {}

void TerminalPresenter::Present(const TextPage& page, const PresentedCursor& cursor) {
  if (!active()) return;
  const std::string bytes = RenderUpdate(shadow_, page, cursor, QuerySize(), depth_);
  if (!bytes.empty() && !WriteAll(bytes)) fd_ = -1;
}

std::string TerminalPresenter::RestoreBytes(const PresentedCursor& cursor) const {
  if (!active()) return {};
  return RenderRestore(shadow_, cursor);
}

void TerminalPresenter::Restore(const PresentedCursor& cursor) {
  const std::string bytes = RestoreBytes(cursor);
  if (!bytes.empty()) WriteAll(bytes);
  fd_ = -1;
}

// A descriptor that is not a terminal (as in tests) or a terminal that does not know its size
// counts as exactly the PC screen.
TerminalSize TerminalPresenter::QuerySize() const {
  winsize size{};
  if (ioctl(fd_, TIOCGWINSZ, &size) != 0 || size.ws_row == 0 || size.ws_col == 0) return {};
  return {size.ws_row, size.ws_col};
}

bool TerminalPresenter::WriteAll(std::string_view bytes) const {
  while (!bytes.empty()) {
    const ssize_t written = write(fd_, bytes.data(), bytes.size());
    if (written > 0) {
      bytes.remove_prefix(static_cast<size_t>(written));
      continue;
    }
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd writable{fd_, POLLOUT, 0};
      const int ready = poll(&writable, 1, kStalledWriteMillis);
      if (ready > 0 || (ready < 0 && errno == EINTR)) continue;
    }
    return false;
  }
  return true;
}

}  // namespace do2zo4
