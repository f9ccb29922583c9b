// The built program in a real terminal (a tmux pane of 80x25): the screen a run leaves behind,
// the failure report with its key prompt, Ctrl-C at that prompt, and a shell that still works
// once the program has ended.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/program_run.h"
#include "support/terminal_model.h"
#include "support/tmux_session.h"

namespace do2zo4 {
namespace {

using support::ModelCell;
using support::ModelColour;
using support::ScratchDirectory;
using support::TerminalModel;
using support::TmuxSession;

constexpr char kTitle[] = " Meridax Appointer v 4.00 Converter DO2ZO4.EXE";

// Terminal colour numbers as a 16-colour terminal gets the PC colours.
const ModelColour kBlack = ModelColour::Numbered(0);
const ModelColour kRed = ModelColour::Numbered(1);
const ModelColour kCyan = ModelColour::Numbered(6);
const ModelColour kBrightWhite = ModelColour::Numbered(15);

std::string Padded(const std::string& text) {
  return text + std::string(80 - text.size(), ' ');
}

// The program run in `directory` of the pane.
std::string CommandIn(const ScratchDirectory& directory) {
  return "env -C " + directory.path().string() + " " + DO2ZO4_BINARY;
}

// A shell that reads lines and echoes them again: the program gave the terminal back intact.
void ExpectShellWorks(const TmuxSession& session) {
  session.SendText("echo do2zo4-$((40 + 2))");
  session.SendKeys("Enter");
  EXPECT_TRUE(session.WaitForText("do2zo4-42")) << session.Text();
}

std::string Where(int row, int column) {
  return "row " + std::to_string(row + 1) + " column " + std::to_string(column + 1);
}

TEST(RunTerminalTest, ScreenAfterConvertingOneFile) {
  if (!TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
  ScratchDirectory directory;
  directory.Write("5.APT", support::BytesOf("one day"));
  TmuxSession session(CommandIn(directory));
  ASSERT_TRUE(session.started()) << session.error();
  ASSERT_EQ(session.WaitForExit(), 0) << session.Text();
  // The shell's prompt appears where the program left the cursor: row 9, column 1.
  ASSERT_TRUE(session.WaitUntil([&] {
    return session.Rows().size() > 8 && session.Rows()[8] == "$";
  })) << session.Text();
  EXPECT_FALSE(directory.Exists("5.APT"));

  const TerminalModel screen = session.Screen();
  EXPECT_TRUE(screen.unknown().empty());
  EXPECT_EQ(screen.RowText(0), Padded(kTitle));
  for (int column = 0; column < 80; ++column) {
    EXPECT_EQ(screen.At(0, column).foreground, kBrightWhite) << Where(0, column);
    EXPECT_EQ(screen.At(0, column).background, kRed) << Where(0, column);
  }
  // The messages, black on cyan from column 2; the prompt "$ " on row 9; the rest a cyan field.
  const std::vector<std::string> messages = {"",
                                             "",
                                             " Conversion Started . . .",
                                             "",
                                             " Converting File: 5.APT       ",
                                             "",
                                             " Conversion Ended . . .",
                                             "",
                                             "$ "};
  for (int row = 1; row < 25; ++row) {
    const std::string text = row < static_cast<int>(messages.size()) ? messages[row] : "";
    EXPECT_EQ(screen.RowText(row), Padded(text)) << "row " << row + 1;
    for (int column = 0; column < 80; ++column) {
      const ModelCell& cell = screen.At(row, column);
      const bool inText = column < static_cast<int>(text.size());
      if (row == 8 && inText) continue;  // the shell's prompt, in the shell's colours
      ASSERT_EQ(cell.background, kCyan) << Where(row, column);
      if (inText && column >= 1) {
        EXPECT_EQ(cell.foreground, kBlack) << Where(row, column);
      } else if (cell.foreground.kind != ModelColour::Kind::kDefault) {
        // Blanks show no foreground; where tmux reports one it is the field's.
        EXPECT_EQ(cell.foreground, kBrightWhite) << Where(row, column);
      }
    }
  }
  EXPECT_EQ(session.Cursor().row, 8);
  EXPECT_TRUE(session.Cursor().visible);
  ExpectShellWorks(session);
}

// A read-only day file: its record is written, its deletion refused.
class FailingRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
    directory_.Write("5.APT", support::BytesOf("one day"), 0444);
    session_ = std::make_unique<TmuxSession>(CommandIn(directory_));
    ASSERT_TRUE(session_->started()) << session_->error();
    ASSERT_TRUE(session_->WaitForText(kPrompt)) << session_->Text();
  }

  static constexpr char kPrompt[] = "Hit any key to return to system";
  ScratchDirectory directory_;
  std::unique_ptr<TmuxSession> session_;
};

TEST_F(FailingRunTest, ShowsTheReportAndWaitsForAKey) {
  const std::vector<std::string> rows = session_->Rows();
  ASSERT_GE(rows.size(), 9u);
  EXPECT_EQ(rows[4], " Converting File: 5.APT");
  EXPECT_EQ(rows[6], "Path/File access error in line 0 of module DO2ZO4   at address 0001:1408");
  EXPECT_EQ(rows[7], "");
  EXPECT_EQ(rows[8], kPrompt);
  EXPECT_EQ(session_->WaitForExit(std::chrono::milliseconds(300)), std::nullopt)
      << "ended without a key";

  session_->SendKeys("q");
  EXPECT_EQ(session_->WaitForExit(), 255);
  EXPECT_TRUE(directory_.Exists("5.APT"));
  ExpectShellWorks(*session_);
}

// The key is read without a check for Ctrl-C: Ctrl-C and Ctrl-\ end the prompt like any key,
// and the run ends with its own status, not by the signal.
TEST_F(FailingRunTest, CtrlCAtTheKeyPromptIsAKeyLikeAnyOther) {
  session_->SendKeys("C-c");
  EXPECT_EQ(session_->WaitForExit(), 255);
  ExpectShellWorks(*session_);
}

TEST_F(FailingRunTest, CtrlBackslashAtTheKeyPromptIsAKeyLikeAnyOther) {
  session_->SendKeys("C-\\");
  EXPECT_EQ(session_->WaitForExit(), 255);
  ExpectShellWorks(*session_);
}

}  // namespace
}  // namespace do2zo4
