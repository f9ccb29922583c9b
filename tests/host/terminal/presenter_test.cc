// The presenter on a descriptor: what it writes, and that a dead terminal only switches it off.
#include "host/terminal/presenter.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "support/read_available.h"

namespace do2zo4 {
namespace {

TextPage BlankPage() {
  TextPage page;
  page.fill(0x0720);
  return page;
}

std::string Drain(int fd) {
  return support::ReadAvailable(fd);
}

TEST(TerminalPresenter, WritesChangesOnlyAndGivesTheTerminalBack) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  TerminalPresenter presenter(fds[1], ColourDepth::kSixteen);
  TextPage page = BlankPage();
  presenter.Present(page, {0, 0, false});
  EXPECT_GT(Drain(fds[0]).size(), 2000u);
  presenter.Present(page, {0, 0, false});
  EXPECT_EQ(Drain(fds[0]), "");
  page[81] = 0x0741;
  presenter.Present(page, {0, 0, false});
  EXPECT_EQ(Drain(fds[0]), "\x1b[2;2HA");

  presenter.ForgetScreen();  // something else wrote on the terminal: start over
  presenter.Present(page, {0, 0, false});
  EXPECT_EQ(Drain(fds[0]).rfind("\x1b[0m\x1b[H\x1b[2J", 0), 0u);

  presenter.Restore({4, 0, false});
  EXPECT_EQ(Drain(fds[0]), "\x1b[0m\x1b[5H\x1b[?25h");
  EXPECT_FALSE(presenter.active());
  presenter.Present(BlankPage(), {0, 0, true});
  EXPECT_EQ(Drain(fds[0]), "");
  close(fds[0]);
  close(fds[1]);
}

TEST(TerminalPresenter, AWriteErrorSwitchesItOffQuietly) {
  signal(SIGPIPE, SIG_IGN);  // as the process services do for the whole run
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  TerminalPresenter presenter(fds[1], ColourDepth::kSixteen);
  presenter.Present(BlankPage(), {0, 0, true});
  EXPECT_FALSE(presenter.active());
  EXPECT_EQ(presenter.RestoreBytes({0, 0, true}), "");
  close(fds[1]);

  TerminalPresenter closed(999, ColourDepth::kSixteen);  // EBADF alike
  closed.Present(BlankPage(), {0, 0, true});
  EXPECT_FALSE(closed.active());
}

}  // namespace
}  // namespace do2zo4
