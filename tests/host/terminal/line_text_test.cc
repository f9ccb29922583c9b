// How lines show the bytes of names on a terminal, and which locale decides it.
#include "host/terminal/line_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace do2zo4 {
namespace {

TEST(LineText, ChosenFromTheTerminalAndTheLocaleVariables) {
  struct Case {
    bool isTerminal;
    std::vector<std::string> environment;
    LineText expected;
  };
  using enum LineText;
  const Case cases[] = {
      {false, {"LANG=C.UTF-8"}, kAsIs},
      {true, {"LANG=C.UTF-8"}, kUtf8},
      {true, {"LANG=C.UTF-8", "LC_ALL=C"}, kControlsMasked},
      {true, {"LC_CTYPE=C.UTF-8", "LANG=C"}, kUtf8},
      {true, {"LC_ALL=", "LC_CTYPE=C.UTF-8"}, kUtf8},  // empty counts as unset
      {true, {"LC_ALL=POSIX", "LC_CTYPE=C.UTF-8"}, kControlsMasked},
      {true, {"LANG=xx_NOWHERE.UTF-8"}, kControlsMasked},  // not installed: the C locale
      {true, {}, kControlsMasked},
  };
  for (const Case& c : cases) {
    std::string trace = c.isTerminal ? "terminal" : "file";
    for (const std::string& entry : c.environment) trace += " " + entry;
    EXPECT_EQ(ChooseLineText(c.isTerminal, c.environment), c.expected) << trace;
  }
}

TEST(LineText, ControlBytesAreShownNeverSent) {
  struct Case {
    char byte;
    std::string_view asIs, utf8, masked;
  };
  const Case cases[] = {
      {'A', "A", "A", "A"},
      {'\r', "\r", "\r", "\r"},  // the line ends stay line ends
      {'\n', "\n", "\n", "\n"},
      {'\x1B', "\x1B", "\u2190", "?"},  // ESC
      {'\x07', "\x07", "\u2022", "?"},
      {'\x7F', "\x7F", "\u2302", "?"},
      {'\x9B', "\x9B", "\u00A2", "?"},  // CSI on an 8-bit terminal
      {'\x80', "\x80", "\u00C7", "?"},
      {'\x9F', "\x9F", "\u0192", "?"},
      {'\xA0', "\xA0", "\u00E1", "\xA0"},
      {'\xFF', "\xFF", "\u00A0", "\xFF"},
  };
  for (const Case& c : cases) {
    const int code = static_cast<unsigned char>(c.byte);
    EXPECT_EQ(LineTextOf(c.byte, LineText::kAsIs), c.asIs) << code;
    EXPECT_EQ(LineTextOf(c.byte, LineText::kUtf8), c.utf8) << code;
    EXPECT_EQ(LineTextOf(c.byte, LineText::kControlsMasked), c.masked) << code;
  }
}

}  // namespace
}  // namespace do2zo4
