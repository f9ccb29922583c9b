// Where the screen is shown, and in which colours.
#include "host/terminal/console.h"

#include <gtest/gtest.h>

namespace do2zo4 {
namespace {

TEST(ChooseConsole, FromTheStandardOutputAndTheEnvironment) {
  struct Case {
    bool stdoutIsTerminal;
    // Optional, so that an unset variable and an empty one are separate cases.
    std::optional<std::string_view> term;
    std::optional<std::string_view> colourTerm;
    ConsoleChoice expected;
  };
  using enum ConsoleTarget;
  // TERM decides first: unset, empty or "dumb" means nowhere, with sixteen colours even if
  // "truecolor" is set. Otherwise a redirected standard output moves the screen to the controlling
  // terminal. Only "truecolor" and "24bit" raise the depth here; "yes" does not, nor does
  // "256color" in TERM.
  const Case cases[] = {
      {true, "xterm-256color", std::nullopt, {kStandardOutput, ColourDepth::kSixteen}},
      {false, "xterm-256color", std::nullopt, {kControllingTerminal, ColourDepth::kSixteen}},
      {true, "dumb", std::nullopt, {kNowhere, ColourDepth::kSixteen}},
      {false, "dumb", "truecolor", {kNowhere, ColourDepth::kSixteen}},
      {true, std::nullopt, std::nullopt, {kNowhere, ColourDepth::kSixteen}},
      {true, "", std::nullopt, {kNowhere, ColourDepth::kSixteen}},
      {true, "tmux-256color", "truecolor", {kStandardOutput, ColourDepth::kTrueColour}},
      {true, "xterm", "24bit", {kStandardOutput, ColourDepth::kTrueColour}},
      {true, "xterm", "yes", {kStandardOutput, ColourDepth::kSixteen}},
  };
  // Each failure prints both variables, with "(unset)" marking a missing one.
  for (const Case& c : cases) {
    EXPECT_EQ(ChooseConsole(c.stdoutIsTerminal, c.term, c.colourTerm), c.expected)
        << c.term.value_or("(unset)") << " " << c.colourTerm.value_or("(unset)");
  }
}

}  // namespace
}  // namespace do2zo4
