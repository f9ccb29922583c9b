// The banner on a real terminal: a tmux pane of 80x25 running the banner program shows the title
// line in bright white on red and a cyan field below it, as its colour escapes report.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "support/terminal_model.h"
#include "support/tmux_session.h"

namespace do2zo4 {
namespace {

using support::ModelColour;
using support::TmuxSession;

constexpr std::string_view kTitle = " Meridax Appointer v 4.00 Converter DO2ZO4.EXE";

// Terminal colour numbers: PC red, cyan and bright white, as a 16-colour terminal gets them.
const ModelColour kRed = ModelColour::Numbered(1);
const ModelColour kCyan = ModelColour::Numbered(6);
const ModelColour kBlack = ModelColour::Numbered(0);
const ModelColour kBrightWhite = ModelColour::Numbered(15);

TEST(BannerTerminalTest, ShowsTheTitleOnRedOverACyanField) {
  if (!TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
  TmuxSession session(std::string(DO2ZO4_TEST_BIN_DIR) + "/banner_demo");
  ASSERT_TRUE(session.started()) << session.error();
  ASSERT_TRUE(session.WaitForText("DO2ZO4.EXE")) << session.Text();

  const support::TerminalModel screen = session.Screen();
  EXPECT_TRUE(screen.unknown().empty());
  EXPECT_EQ(screen.RowText(0), std::string(kTitle) + std::string(80 - kTitle.size(), ' '));
  for (int column = 0; column < 80; ++column) {
    EXPECT_EQ(screen.At(0, column).foreground, kBrightWhite) << "row 1 column " << column + 1;
    EXPECT_EQ(screen.At(0, column).background, kRed) << "row 1 column " << column + 1;
  }
  for (int row = 1; row < 25; ++row) {
    EXPECT_EQ(screen.RowText(row), std::string(80, ' ')) << "row " << row + 1;
    for (int column = 0; column < 80; ++column) {
      const bool box = row == 4 && column >= 4 && column <= 21;
      const support::ModelCell& cell = screen.At(row, column);
      ASSERT_EQ(cell.background, kCyan) << "row " << row + 1 << " column " << column + 1;
      EXPECT_EQ(cell.foreground, box ? kBlack : kBrightWhite)
          << "row " << row + 1 << " column " << column + 1;
    }
  }

  session.SendKeys("q");
  EXPECT_EQ(session.WaitForExit(), 0);
}

}  // namespace
}  // namespace do2zo4
