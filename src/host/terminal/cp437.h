// The PC character set (code page 437) as the terminal shows it: every byte of a text cell,
// the glyphs of the control range 01h-1Fh and 7Fh included, as one UTF-8 character.
#pragma once

#include <cstdint>
#include <string_view>

namespace do2zo4 {

// The Unicode code point a PC text screen shows for a character byte. 00h shows as a blank.
char32_t Cp437CodePoint(uint8_t character);

// The same character encoded as UTF-8, one to three bytes; the view stays valid for the run.
std::string_view Cp437Utf8(uint8_t character);

}  // namespace do2zo4
