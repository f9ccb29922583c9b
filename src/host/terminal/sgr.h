// PC text attributes as terminal colours: the 16-colour palette mapped onto the terminal's
// colour numbers or onto 24-bit RGB, the blink bit onto SGR blink, in the fewest bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace do2zo4 {

// How the terminal receives colours: its 16 numbered colours, or the palette's exact RGB.
enum class ColourDepth : uint8_t { kSixteen, kTrueColour };

struct Rgb {
  uint8_t red = 0;
  uint8_t green = 0;
  uint8_t blue = 0;
  friend bool operator==(Rgb, Rgb) = default;
};

// The terminal's colour number (0 black, 1 red, 2 green, 3 yellow, 4 blue, 5 magenta, 6 cyan,
// 7 white) of a PC colour 0-7 (0 black, 1 blue, 2 green, 3 cyan, 4 red, 5 magenta, 6 brown,
// 7 light grey). Only the low three bits are used.
uint8_t TerminalColourNumber(uint8_t pcColour);

// The colour a VGA shows for a PC colour 0-15 in its default palette (low four bits used).
Rgb VgaPaletteColour(uint8_t pcColour);

// The SGR sequence that changes the terminal's rendition from the one for attribute `from` to
// the one for `to`: only the parts that differ, nothing when they are equal. Without `from`
// (the terminal's rendition is unknown) the sequence resets first and sets everything.
std::string SgrTransition(std::optional<uint8_t> from, uint8_t to, ColourDepth depth);

}  // namespace do2zo4
