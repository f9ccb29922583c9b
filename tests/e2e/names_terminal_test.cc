// Names on a terminal without a screen (TERM=dumb), in a real terminal (a tmux pane): the run's
// lines show a name's bytes instead of sending them, however the locale is set. A C1 byte such
// as 9Bh would otherwise start a control sequence on an 8-bit terminal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/program_run.h"
#include "support/tmux_session.h"

namespace do2zo4 {
namespace {

using support::ScratchDirectory;
using support::TmuxOptions;
using support::TmuxSession;

TEST(NamesTerminalTest, ACOneByteInANameIsShownNotSentUnderAUtf8AndACLocale) {
  if (!TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
  struct Case {
    const char* locale;
    const char* shown;
  };
  for (const auto& [locale, shown] : {Case{"LANG=C.UTF-8", "Converting File: \u00A22J.APT"},
                                      Case{"LC_ALL=C", "Converting File: ?2J.APT"}}) {
    SCOPED_TRACE(locale);
    ScratchDirectory directory;
    directory.Write(
        "\x9B"
        "2J.apt",
        support::BytesOf("a day"));
    TmuxOptions options;
    options.environment = {"TERM=dumb", locale};
    TmuxSession session("env -C " + directory.path().string() + " " + DO2ZO4_BINARY, options);
    ASSERT_TRUE(session.started()) << session.error();
    ASSERT_TRUE(session.WaitForExit().has_value()) << session.Text();
    ASSERT_TRUE(session.WaitForText("Conversion Ended")) << session.Text();
    const std::vector<std::string> rows = session.Rows();
    ASSERT_GE(rows.size(), 2u);
    EXPECT_EQ(rows[1], shown) << session.Text();
  }
}

}  // namespace
}  // namespace do2zo4
