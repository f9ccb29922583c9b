// A small model of a colour terminal for tests: feeds on the bytes a program sends (or a
// terminal capture) and keeps the grid of characters with their colours, the cursor and its
// visibility. It knows only the sequences this program's presenter and a tmux capture use, and
// records anything else as unknown so a test can fail on it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace do2zo4::support {

// A colour as the terminal received it: its default, one of its numbered colours (0-7 normal,
// 8-15 bright, as in 30-37 and 90-97; higher numbers from 38;5;n), or 24-bit RGB.
struct ModelColour {
  enum class Kind : uint8_t { kDefault, kNumbered, kRgb };
  Kind kind = Kind::kDefault;
  uint32_t value = 0;  // the number, or 0xRRGGBB
  static ModelColour Numbered(uint32_t number) { return {Kind::kNumbered, number}; }
  static ModelColour Rgb(uint32_t rgb) { return {Kind::kRgb, rgb}; }
  friend bool operator==(const ModelColour&, const ModelColour&) = default;
};

struct ModelCell {
  std::string glyph = " ";  // one UTF-8 character
  ModelColour foreground;
  ModelColour background;
  bool blink = false;
  bool bold = false;
  friend bool operator==(const ModelCell&, const ModelCell&) = default;
};

class TerminalModel {
 public:
  TerminalModel(int rows, int columns);

  // Interprets the bytes as a terminal would. With `newlineIsCrLf`, LF also returns the
  // carriage (a capture's line ends, or output with ONLCR).
  void Feed(std::string_view bytes, bool newlineIsCrLf = false);

  const ModelCell& At(int row, int column) const { return cells_[Index(row, column)]; }
  // The characters of a row, trailing blanks kept.
  std::string RowText(int row) const;
  int cursorRow() const { return cursorRow_; }
  int cursorColumn() const { return cursorColumn_; }
  bool cursorVisible() const { return cursorVisible_; }
  // Sequences the model does not know, and writes that would have scrolled the screen.
  const std::vector<std::string>& unknown() const { return unknown_; }
  int scrolls() const { return scrolls_; }

 private:
  size_t Index(int row, int column) const;
  void Put(std::string glyph);
  void LineFeed();
  void ControlSequence(std::string_view parameters, char final);
  void SelectGraphicRendition(std::string_view parameters);

  int rows_;
  int columns_;
  std::vector<ModelCell> cells_;
  ModelCell pen_;  // rendition for the next character
  int cursorRow_ = 0;
  int cursorColumn_ = 0;
  bool pendingWrap_ = false;
  bool cursorVisible_ = true;
  int scrolls_ = 0;
  std::vector<std::string> unknown_;
  std::string partial_;  // an escape sequence or UTF-8 character cut by the end of a Feed
};

}  // namespace do2zo4::support
