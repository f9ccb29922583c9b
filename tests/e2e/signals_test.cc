// The built program ended by signals in a real terminal (a tmux pane): whichever signal ends it,
// the terminal comes back with its modes, default colours and a visible cursor.
#include <gtest/gtest.h>
#include <signal.h>

#include <optional>
#include <string>

#include "support/program_run.h"
#include "support/tmux_session.h"

namespace do2zo4 {
namespace {

using support::ModelColour;
using support::ScratchDirectory;
using support::TmuxSession;

// Signals whose default action ends the process, beyond SIGTERM and SIGHUP: user signals,
// timers, faults and real-time signals.
TEST(SignalsTest, EverySignalThatEndsTheRunAtTheKeyPromptGivesTheTerminalBack) {
  if (!TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
  ScratchDirectory directory;
  directory.Write("40000.APT", support::BytesOf("a day"));
  const std::string command = "env -C " + directory.path().string() + " " + DO2ZO4_BINARY;
  for (const int signalNumber :
       {SIGUSR1, SIGUSR2, SIGALRM, SIGSEGV, SIGBUS, SIGVTALRM, SIGRTMIN, SIGRTMAX}) {
    SCOPED_TRACE(std::string(strsignal(signalNumber)) + " (" + std::to_string(signalNumber) + ")");
    TmuxSession session(command);
    ASSERT_TRUE(session.started()) << session.error();
    ASSERT_TRUE(session.WaitForText("Hit any key to return to system")) << session.Text();
    ASSERT_FALSE(session.Cursor().visible);
    const std::optional<pid_t> pid = session.CommandPid();
    ASSERT_TRUE(pid.has_value());
    ASSERT_EQ(kill(*pid, signalNumber), 0);
    EXPECT_EQ(session.WaitForExit(), 128 + signalNumber);
    EXPECT_TRUE(session.WaitUntil([&] { return session.Cursor().visible; })) << session.Text();
    // What the shell types now is echoed, in the terminal's own colours.
    session.SendText("echo back-$((40 + 2))");
    EXPECT_TRUE(session.WaitForText("echo back-$((40 + 2))")) << "no echo:\n" << session.Text();
    session.SendKeys("Enter");
    EXPECT_TRUE(session.WaitForText("\nback-42")) << session.Text();
    const int row = session.Cursor().row;
    EXPECT_EQ(session.Screen().At(row, 0).background, ModelColour{}) << session.Text();
  }
}

}  // namespace
}  // namespace do2zo4
