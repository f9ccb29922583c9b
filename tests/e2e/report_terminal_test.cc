// --list on a real terminal (a tmux pane): the screen is left as it was, with the report under
// what was there before, a stop in red and a good end in green, and no colour under NO_COLOR.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/program_run.h"
#include "support/tmux_session.h"

namespace do2zo4 {
namespace {

using support::ModelColour;
using support::ScratchDirectory;
using support::TmuxOptions;
using support::TmuxSession;

// The cell where `text` starts on the screen, or {-1, -1}.
std::pair<int, int> Find(const std::vector<std::string>& rows, const std::string& text) {
  for (size_t r = 0; r < rows.size(); ++r) {
    if (const size_t c = rows[r].find(text); c != std::string::npos) {
      return {static_cast<int>(r), static_cast<int>(c)};
    }
  }
  return {-1, -1};
}

TEST(ReportTerminalTest, ListLeavesTheScreenAndColoursOnlyWhereAllowed) {
  if (!TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
  for (const bool noColor : {false, true}) {
    SCOPED_TRACE(noColor ? "NO_COLOR=1" : "colour");
    ScratchDirectory directory;
    directory.Write("1.APT", support::BytesOf("a day"));
    directory.Write("40000.APT", support::BytesOf("out of range"));
    TmuxOptions options;
    if (noColor) options.environment = {"NO_COLOR=1"};
    TmuxSession session("sh -c \"echo before; cd " + directory.path().string() + " && exec " +
                            DO2ZO4_BINARY + " --list\"",
                        options);
    ASSERT_TRUE(session.started()) << session.error();
    ASSERT_EQ(session.WaitForExit(), 1) << session.Text();
    ASSERT_TRUE(session.WaitForText("touched")) << session.Text();
    const std::vector<std::string> rows = session.Rows();
    EXPECT_EQ(rows[0], "before") << "the screen was cleared";

    const support::TerminalModel screen = session.Screen();
    const int stopRow = Find(rows, "40000.APT").first;
    ASSERT_GE(stopRow, 0) << session.Text();
    const size_t stop = rows[static_cast<size_t>(stopRow)].find("stop");
    ASSERT_NE(stop, std::string::npos);
    const auto& stopCell = screen.At(stopRow, static_cast<int>(stop));
    const auto [convertedRow, convertedColumn] = Find(rows, "converted");
    ASSERT_GE(convertedRow, 0);
    const auto& convertedCell = screen.At(convertedRow, convertedColumn);
    if (noColor) {
      EXPECT_EQ(stopCell.foreground, ModelColour{});
    } else {
      EXPECT_EQ(stopCell.foreground, ModelColour::Numbered(1));
      EXPECT_TRUE(stopCell.bold);
    }
    // A file converted is no news: never coloured.
    EXPECT_EQ(convertedCell.foreground, ModelColour{});
    EXPECT_TRUE(screen.unknown().empty());
  }
}

}  // namespace
}  // namespace do2zo4
