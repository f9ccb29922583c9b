// The line after a failure report in a real terminal (a tmux pane): with standard error on the
// terminal the screen is drawn on, by whatever name, it is left out, and the screen is exactly
// that of a run whose standard error goes to a file, which gets the line.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/manual_page.h"
#include "support/program_run.h"
#include "support/terminal_model.h"
#include "support/tmux_session.h"

namespace do2zo4 {
namespace {

using support::ScratchDirectory;
using support::TerminalModel;
using support::TmuxSession;

constexpr char kPrompt[] = "Hit any key to return to system";

struct FailedOnTheTerminal {
  TerminalModel screen{25, 80};  // at the key prompt
  std::string afterTheKey;       // the pane once the program has ended
};

// Runs the program on a write-protected day file in a pane, with `redirection` after it; the
// screen at the key prompt, and the pane once a key has ended it.
FailedOnTheTerminal RunFailing(const std::string& redirection) {
  FailedOnTheTerminal seen;
  ScratchDirectory directory;
  directory.Write("5.APT", support::BytesOf("one day"), 0444);
  TmuxSession session("env -C " + directory.path().string() + " " + DO2ZO4_BINARY + redirection);
  EXPECT_TRUE(session.started()) << session.error();
  EXPECT_TRUE(session.WaitForText(kPrompt)) << session.Text();
  seen.screen = session.Screen();
  session.SendKeys("q");
  EXPECT_EQ(session.WaitForExit(), 255) << session.Text();
  EXPECT_TRUE(session.WaitForText("$")) << session.Text();
  seen.afterTheKey = session.Text();
  return seen;
}

TEST(FailureHintTerminalTest, NothingOfTheLineOnTheScreenItsTerminalShows) {
  if (!TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
  const ScratchDirectory logs;
  const std::string errors = (logs / "errors").string();
  const FailedOnTheTerminal onTheTerminal = RunFailing("");
  const FailedOnTheTerminal toAFile = RunFailing(" 2>" + errors);

  for (int row = 0; row < 25; ++row) {
    EXPECT_EQ(onTheTerminal.screen.RowText(row), toAFile.screen.RowText(row)) << "row " << row + 1;
    int column = 0;
    while (column < 80 && onTheTerminal.screen.At(row, column) == toAFile.screen.At(row, column)) {
      ++column;
    }
    EXPECT_EQ(column, 80) << "the colours differ on row " << row + 1 << " from column "
                          << column + 1;
  }
  EXPECT_NE(onTheTerminal.screen.RowText(6).find("at address 0001:1408"), std::string::npos);
  for (const FailedOnTheTerminal* run : {&onTheTerminal, &toAFile}) {
    EXPECT_EQ(run->afterTheKey.find("do2zo4:"), std::string::npos) << run->afterTheKey;
  }
  EXPECT_EQ(support::ReadText(errors),
            "do2zo4: 5.APT: the day file is write-protected; make it writable (chmod u+w 5.APT) "
            "and run again\n");
}

// Standard output to a file, standard error on the terminal: the screen is drawn on the
// controlling terminal, which standard error is too, by another name.
TEST(FailureHintTerminalTest, NothingOnTheControllingTerminalTheScreenIsDrawnOn) {
  if (!TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
  ScratchDirectory directory;
  directory.Write("5.APT", support::BytesOf("one day"), 0444);
  const ScratchDirectory logs;
  const std::string log = (logs / "log").string();
  TmuxSession session("env -C " + directory.path().string() + " " + DO2ZO4_BINARY + " >" + log);
  ASSERT_TRUE(session.started()) << session.error();
  EXPECT_EQ(session.WaitForExit(), 255) << session.Text();
  EXPECT_NE(session.Text().find("Meridax"), std::string::npos) << session.Text();
  EXPECT_EQ(session.Text().find("do2zo4:"), std::string::npos) << session.Text();
  EXPECT_TRUE(support::ReadText(log).ends_with("at address 0001:1408\r\n"));
}

}  // namespace
}  // namespace do2zo4
