// Turns a PC text page and its hardware cursor into the bytes that bring a terminal up to date,
// given a shadow of what the terminal shows already: only changed cells, the shortest cursor
// movement, no repeated colour changes. Pure: no file descriptors, testable byte for byte.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "host/terminal/sgr.h"

namespace do2zo4 {

inline constexpr int kTextRows = 25;
inline constexpr int kTextColumns = 80;

// One display page: a word per cell, character in the low byte, attribute in the high byte.
using TextPage = std::array<uint16_t, kTextRows * kTextColumns>;

// The hardware cursor as the terminal should show it (0-based).
struct PresentedCursor {
  uint8_t row = 0;
  uint8_t column = 0;
  bool visible = true;
};

struct TerminalSize {
  uint16_t rows = kTextRows;
  uint16_t columns = kTextColumns;
  friend bool operator==(TerminalSize, TerminalSize) = default;
};

struct TerminalPosition {
  int row = 0;
  int column = 0;
  friend bool operator==(TerminalPosition, TerminalPosition) = default;
};

// What the terminal shows, as far as our own output made it so. Starts "not drawn": the first
// update clears the terminal and draws every cell.
struct TerminalShadow {
  bool drawn = false;
  TerminalSize size;                       // the size the cells were drawn for
  TextPage cells{};                        // meaningful inside the visible part only
  std::optional<uint8_t> attribute;        // rendition in effect, if known
  std::optional<TerminalPosition> cursor;  // terminal cursor, if known
  std::optional<bool> cursorVisible;
};

// The bytes that make a terminal of `size` show `page` (its top-left part when the terminal is
// smaller) and `cursor`; updates `shadow` to match. Empty when the terminal shows it already.
std::string RenderUpdate(TerminalShadow& shadow, const TextPage& page,
                         const PresentedCursor& cursor, TerminalSize size, ColourDepth depth);

// The bytes that hand the terminal back: default colours, the cursor at the hardware cursor's
// place (inside the drawn area) and visible. Empty when nothing was ever drawn.
std::string RenderRestore(const TerminalShadow& shadow, const PresentedCursor& cursor);

}  // namespace do2zo4
