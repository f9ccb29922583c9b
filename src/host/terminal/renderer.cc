// The diff between the shadow and the new page, cell by cell in screen order, so the terminal
// cursor mostly just advances and needs addressing only where a run of changes starts.
#include "host/terminal/renderer.h"

#include <algorithm>
#include <string_view>

#include "host/terminal/cp437.h"

namespace do2zo4 {
namespace {

constexpr std::string_view kClearScreen = "\x1b[0m\x1b[H\x1b[2J";
constexpr std::string_view kShowCursor = "\x1b[?25h";
constexpr std::string_view kHideCursor = "\x1b[?25l";

uint8_t CharacterOf(uint16_t cell) {
  return static_cast<uint8_t>(cell & 0xFF);
}
uint8_t AttributeOf(uint16_t cell) {
  return static_cast<uint8_t>(cell >> 8);
}

// The part of the page the terminal can show.
TerminalSize VisiblePart(TerminalSize size) {
  return {static_cast<uint16_t>(std::min<int>(size.rows, kTextRows)),
          static_cast<uint16_t>(std::min<int>(size.columns, kTextColumns))};
}

std::string AbsoluteMove(TerminalPosition to) {
  if (to.row == 0 && to.column == 0) return "\x1b[H";
  if (to.column == 0) return "\x1b[" + std::to_string(to.row + 1) + "H";
  return "\x1b[" + std::to_string(to.row + 1) + ";" + std::to_string(to.column + 1) + "H";
}

class Renderer {
 public:
  Renderer(TerminalShadow& shadow, const TextPage& page, TerminalSize size, ColourDepth depth)
      : shadow_(shadow), page_(page), size_(size), visible_(VisiblePart(size)), depth_(depth) {}

  std::string Render(const PresentedCursor& cursor) {
    const bool fresh = !shadow_.drawn || shadow_.size != size_;
    if (fresh) StartOver();
    const bool showCursor =
        cursor.visible && cursor.row < visible_.rows && cursor.column < visible_.columns;
    // Hide before drawing so the cursor does not flicker across the changed cells.
    if (!showCursor && shadow_.cursorVisible != false) {
      out_ += kHideCursor;
      shadow_.cursorVisible = false;
    }
    for (int row = 0; row < visible_.rows; ++row) {
      for (int column = 0; column < visible_.columns; ++column) {
        const int index = row * kTextColumns + column;
        if (fresh || shadow_.cells[index] != page_[index]) DrawCell(row, column);
      }
    }
    if (showCursor) {
      MoveTo({cursor.row, cursor.column});
      if (shadow_.cursorVisible != true) {
        out_ += kShowCursor;
        shadow_.cursorVisible = true;
      }
    }
    return std::move(out_);
  }

 private:
  void StartOver() {
    out_ += kClearScreen;
    shadow_ = TerminalShadow{};
    shadow_.drawn = true;
    shadow_.size = size_;
    shadow_.cursor = TerminalPosition{0, 0};
  }

  void DrawCell(int row, int column) {
    const int index = row * kTextColumns + column;
    const uint16_t cell = page_[index];
    MoveTo({row, column});
    out_ += SgrTransition(shadow_.attribute, AttributeOf(cell), depth_);
    shadow_.attribute = AttributeOf(cell);
    out_ += Cp437Utf8(CharacterOf(cell));
    shadow_.cells[index] = cell;
    // At the terminal's last column the cursor waits for a wrap that terminals handle
    // differently; address it afresh next time.
    if (column + 1 < size_.columns) {
      shadow_.cursor = TerminalPosition{row, column + 1};
    } else {
      shadow_.cursor.reset();
    }
  }

  void MoveTo(TerminalPosition to) {
    if (shadow_.cursor == to) return;
    std::string move = AbsoluteMove(to);
    if (shadow_.cursor && shadow_.cursor->row == to.row && to.column == 0) {
      move = "\r";
    } else if (shadow_.cursor && shadow_.cursor->row + 1 == to.row && to.column == 0) {
      move = "\r\n";  // never scrolls: the row below lies inside the terminal
    } else if (shadow_.cursor && shadow_.cursor->row == to.row &&
               shadow_.cursor->column < to.column) {
      const int gap = to.column - shadow_.cursor->column;
      std::string forward = gap == 1 ? "\x1b[C" : "\x1b[" + std::to_string(gap) + "C";
      if (forward.size() < move.size()) move = std::move(forward);
      std::string rewrite = RewriteGap(to.row, shadow_.cursor->column, to.column);
      if (!rewrite.empty() && rewrite.size() < move.size()) move = std::move(rewrite);
    }
    out_ += move;
    shadow_.cursor = to;
  }

  // Stepping over a few unchanged cells by drawing them again, when that is shorter than a
  // cursor movement; only possible when they need no colour change.
  std::string RewriteGap(int row, int fromColumn, int toColumn) const {
    std::string glyphs;
    for (int column = fromColumn; column < toColumn; ++column) {
      const uint16_t cell = shadow_.cells[row * kTextColumns + column];
      if (AttributeOf(cell) != shadow_.attribute) return {};
      glyphs += Cp437Utf8(CharacterOf(cell));
    }
    return glyphs;
  }

  TerminalShadow& shadow_;
  const TextPage& page_;
  const TerminalSize size_;
  const TerminalSize visible_;
  const ColourDepth depth_;
  std::string out_;
};

}  // namespace

std::string RenderUpdate(TerminalShadow& shadow, const TextPage& page,
                         const PresentedCursor& cursor, TerminalSize size, ColourDepth depth) {
  return Renderer(shadow, page, size, depth).Render(cursor);
}

std::string RenderRestore(const TerminalShadow& shadow, const PresentedCursor& cursor) {
  if (!shadow.drawn) return {};
  const TerminalSize visible = VisiblePart(shadow.size);
  const TerminalPosition at{std::min<int>(cursor.row, visible.rows - 1),
                            std::min<int>(cursor.column, visible.columns - 1)};
  return std::string("\x1b[0m") + AbsoluteMove(at) + std::string(kShowCursor);
}

}  // namespace do2zo4
