// What the read-only modes print: names escaped so that each stays one field of one line and
// sends nothing to a terminal, day numbers as ranges, and colour only where it is wanted.
#include "run/text_output.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace do2zo4 {
namespace {

TEST(EscapedNameTest, ControlBytesAndWhatIsNoTextAreEscapedTextIsNot) {
  struct Case {
    std::string name;
    std::string shown;
  };
  const Case cases[] = {
      {"101.apt", "101.apt"},
      {"a\tb\nc", "a\\tb\\nc"},
      {"back\\slash", "back\\\\slash"},
      {"\x1b[31mred\r\x7f", "\\x1B[31mred\\x0D\\x7F"},
      {"caf\xc3\xa9.apt", "caf\xc3\xa9.apt"},    // UTF-8 text stays
      {"\xe6\x97\xa5.apt", "\xe6\x97\xa5.apt"},  // so does a CJK character
      {"\xc2\x9b"
       "31m",
       "\\xC2\\x9B31m"},                                  // C1 control (CSI) in UTF-8
      {"\xff\xfe", "\\xFF\\xFE"},                         // not UTF-8
      {"\xc3", "\\xC3"},                                  // cut short
      {"\xe0\x80\xaf", "\\xE0\\x80\\xAF"},                // overlong
      {"\xed\xa0\x80", "\\xED\\xA0\\x80"},                // a surrogate
      {"gpj.\xe2\x80\xaetxt", "gpj.\\xE2\\x80\\xAEtxt"},  // right-to-left override
      {"a\xe2\x80\xa8z", "a\\xE2\\x80\\xA8z"},            // line separator
  };
  for (const Case& c : cases) EXPECT_EQ(EscapedName(c.name), c.shown) << c.shown;
}

TEST(NumberRangesTest, RunsOfNumbersBecomeRanges) {
  EXPECT_EQ(NumberRanges({}), "-");
  const std::vector<int32_t> numbers = {-32768, -3, -2, -1, 0, 5, 7, 8, 9, 32767};
  EXPECT_EQ(NumberRanges(numbers), "-32768,-3..0,5,7..9,32767");
  const std::vector<int32_t> one = {4};
  EXPECT_EQ(NumberRanges(one), "4");
}

TEST(WantsColourTest, OnlyOnATerminalThatIsNotDumbAndWithoutNoColor) {
  using Value = std::optional<std::string_view>;
  struct Case {
    bool terminal;
    Value noColor;
    Value term;
    bool colour;
  };
  const Case cases[] = {
      {true, std::nullopt, "xterm", true}, {false, std::nullopt, "xterm", false},
      {true, "1", "xterm", false},         {true, "", "xterm", true},
      {true, std::nullopt, "dumb", false}, {true, std::nullopt, std::nullopt, false},
      {true, std::nullopt, "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WantsColour(c.terminal, c.noColor, c.term), c.colour)
        << c.terminal << " NO_COLOR=" << c.noColor.value_or("(unset)")
        << " TERM=" << c.term.value_or("(unset)");
  }
  EXPECT_EQ(TextStyle{false}.Toned("stop", Tone::kBad), "stop");
  EXPECT_EQ(TextStyle{true}.Toned("stop", Tone::kBad), "\x1b[1;31mstop\x1b[0m");
}

}  // namespace
}  // namespace do2zo4
