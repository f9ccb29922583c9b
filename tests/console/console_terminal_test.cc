// The console on a real terminal: what a user sees of coloured messages and a failure report.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/tmux_session.h"

namespace do2zo4 {
namespace {

using support::ModelColour;
using support::TmuxSession;

const std::string kDemo = std::string(DO2ZO4_TEST_BIN_DIR) + "/console_demo";

TEST(ConsoleTerminalTest, MessagesReportAndKeyPromptInTmux) {
  if (!TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
  TmuxSession session(kDemo);
  ASSERT_TRUE(session.started()) << session.error();
  ASSERT_TRUE(session.WaitForText("Hit any key to return to system")) << session.Text();

  const auto rows = session.Rows();
  ASSERT_EQ(rows.size(), 25u);
  EXPECT_EQ(rows[2], " Console check");
  EXPECT_EQ(rows[9], "    before failure");
  EXPECT_EQ(rows[10], "File not found in line 0 of module DO2ZO4   at address 0001:0000");
  EXPECT_EQ(rows[11], "");
  EXPECT_EQ(rows[12], "Hit any key to return to system");
  EXPECT_EQ(rows[24], "key line");

  const auto screen = session.Screen();
  const auto& message = screen.At(2, 1);  // row 3, column 2
  EXPECT_EQ(message.glyph, "C");
  EXPECT_EQ(message.foreground, ModelColour::Numbered(15));
  EXPECT_EQ(message.background, ModelColour::Numbered(4));            // PC blue is the terminal's 4
  EXPECT_EQ(screen.At(24, 0).foreground, ModelColour::Numbered(11));  // yellow
  EXPECT_EQ(screen.At(24, 0).background, ModelColour::Numbered(1));   // PC red is the terminal's 1
  EXPECT_EQ(screen.At(9, 4).background, ModelColour::Numbered(6));    // cyan
  EXPECT_FALSE(session.Cursor().visible);

  EXPECT_FALSE(session.WaitForExit(std::chrono::milliseconds(300)).has_value());
  session.SendKeys("C-c");  // a key like any other at the prompt
  EXPECT_EQ(session.WaitForExit(), 255);
  EXPECT_TRUE(session.WaitUntil([&] { return session.Cursor().visible; }));
  session.SendText("echo still-$((40+2))");
  session.SendKeys("Enter");
  EXPECT_TRUE(session.WaitForText("still-42")) << session.Text();
}

}  // namespace
}  // namespace do2zo4
