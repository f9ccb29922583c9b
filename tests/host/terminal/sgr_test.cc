// Attribute bytes to terminal renditions.
#include "host/terminal/sgr.h"

#include <gtest/gtest.h>

namespace do2zo4 {
namespace {

TEST(TerminalSgr, PcColoursMapOntoTheTerminalsNumbering) {
  // PC: black blue green cyan red magenta brown light-grey.
  constexpr uint8_t kExpected[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  for (uint8_t pc = 0; pc < 16; ++pc) {
    // The number leaves out brightness: 6 and 14 both give 3. Whether the colour is bright shows
    // only in the rendition codes, such as 33 against 93.
    EXPECT_EQ(TerminalColourNumber(pc), kExpected[pc & 7]) << int{pc};
  }
}

TEST(TerminalSgr, VgaPaletteSamples) {
  EXPECT_EQ(VgaPaletteColour(0), (Rgb{0x00, 0x00, 0x00}));
  EXPECT_EQ(VgaPaletteColour(1), (Rgb{0x00, 0x00, 0xAA}));
  EXPECT_EQ(VgaPaletteColour(6), (Rgb{0xAA, 0x55, 0x00}));  // brown, not dark yellow
  EXPECT_EQ(VgaPaletteColour(7), (Rgb{0xAA, 0xAA, 0xAA}));
  EXPECT_EQ(VgaPaletteColour(8), (Rgb{0x55, 0x55, 0x55}));
  EXPECT_EQ(VgaPaletteColour(12), (Rgb{0xFF, 0x55, 0x55}));
  EXPECT_EQ(VgaPaletteColour(15), (Rgb{0xFF, 0xFF, 0xFF}));
}

// Without a previous attribute the terminal's state is unknown, so the sequence starts with a
// reset (0) and names both colours. With one, only the differences are sent, and none gives an
// empty string. From 0x07 to 0xC8, blink goes on (5), the foreground becomes 8 (90) and the
// background 4 (41), hence 5;90;41. Blink alone is switched off with 25, without a reset that
// would lose the colours.
TEST(TerminalSgr, Transitions) {
  struct Case {
    std::optional<uint8_t> from;
    uint8_t to;
    ColourDepth depth;
    std::string expected;
  };
  const Case cases[] = {
      {std::nullopt, 0x07, ColourDepth::kSixteen, "\x1b[0;37;40m"},
      {std::nullopt, 0x9E, ColourDepth::kSixteen, "\x1b[0;5;93;44m"},
      {std::nullopt, 0x30, ColourDepth::kSixteen, "\x1b[0;30;46m"},
      {std::nullopt, 0x4F, ColourDepth::kSixteen, "\x1b[0;97;41m"},
      {0x07, 0x07, ColourDepth::kSixteen, ""},
      {0x07, 0x0F, ColourDepth::kSixteen, "\x1b[97m"},
      {0x07, 0x17, ColourDepth::kSixteen, "\x1b[44m"},
      {0x87, 0x07, ColourDepth::kSixteen, "\x1b[25m"},
      {0x07, 0xC8, ColourDepth::kSixteen, "\x1b[5;90;41m"},
      {std::nullopt, 0x16, ColourDepth::kTrueColour, "\x1b[0;38;2;170;85;0;48;2;0;0;170m"},
      {0x16, 0x1E, ColourDepth::kTrueColour, "\x1b[38;2;255;255;85m"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SgrTransition(c.from, c.to, c.depth), c.expected) << int{c.to};
  }
}

}  // namespace
}  // namespace do2zo4
