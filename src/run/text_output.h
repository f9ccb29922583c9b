// What the read-only modes (--list, --check) print goes through here: host names escaped so that
// a line stays one line of text, numbers in ranges, and colour only where it is wanted.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace do2zo4 {

// A name as one field of a line: tab, line feed and backslash as \t, \n and \\, other control
// bytes, bytes that are not UTF-8 and the bytes of characters that move or reorder text (line
// separators, direction marks and overrides) as \xHH; other UTF-8 text as it is.
std::string EscapedName(std::string_view name);

// Whether to colour output: only on a terminal that is not dumb, and not when NO_COLOR is set to
// anything but the empty string. `noColor` and `term` are the variables' values, if set.
bool WantsColour(bool isTerminal, std::optional<std::string_view> noColor,
                 std::optional<std::string_view> term);

enum class Tone : uint8_t { kGood, kBad };

struct TextStyle {
  bool colour = false;
  // `text` in the tone's colour, or as it is.
  std::string Toned(std::string_view text, Tone tone) const;
};

// Sorted, distinct numbers as ranges: "-3..-1,5,7..9"; "-" for none.
std::string NumberRanges(std::span<const int32_t> sortedDistinct);

// Appends one report line: the fields separated by tabs, then a line feed.
void AppendLine(std::string& text, std::initializer_list<std::string_view> fields);

// "1 file", "2 files".
std::string Counted(uint64_t n, std::string_view one, std::string_view many);

}  // namespace do2zo4
