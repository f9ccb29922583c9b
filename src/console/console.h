// The text console the run prints through: a print position on the 80x25 text screen, the
// colours of what is written, wrapping at the last column, scrolling within rows 1-24 (row 25,
// the key line, is left alone), and a stream mode when standard output is not the console.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/platform.h"

namespace do2zo4 {

// Where a failure ends the run; implemented by RunEnd.
class RunFailure {
 public:
  [[noreturn]] virtual void FailRun(uint8_t errorNumber) = 0;

 protected:
  ~RunFailure() = default;
};

struct ConsoleState {
  uint8_t row = 1;
  uint8_t column = 1;  // width + 1 once the last column of the row has been written
  uint8_t rows = 25;
  uint8_t width = 80;
  uint8_t viewTop = 1;
  uint8_t viewBottom = 24;
  uint8_t foreground = 7;
  uint8_t background = 0;
  uint8_t attribute = 0x07;
  uint16_t savedCursorShape = 0x0607;
  uint8_t streamColumn = 1;
};

// Where the console last put the hardware cursor of the active page, 0-based as the BIOS counts.
struct CursorPlace {
  uint8_t row = 0;
  uint8_t column = 0;
  bool known = false;
  friend bool operator==(const CursorPlace&, const CursorPlace&) = default;
};

class Console {
 public:
  Console(Platform& platform, RunFailure& failure);

  // Adopts the screen as it is: size from the text mode, print position from the hardware
  // cursor (row 25 counts as row 24, scrolled into view at the first console operation).
  void AdoptScreen(bool stdoutIsConsole);

  // Blanks the whole screen, key line included, with the current attribute; position (1, 1).
  void ClearScreen();
  // Moves the print position. Row 1-24 or 25, column 1-80; otherwise error 5.
  void MoveCursor(int row, int column);
  // Foreground 0-31 (16 and up blink), background 0-15; otherwise error 5.
  void SetTextColors(int foreground, int background);
  // Prints the text at the print position and leaves the position behind it.
  void PrintText(std::string_view text);
  // Prints the text, then ends the line.
  void PrintLine(std::string_view text);

  // The failure report writes through direct console output; the position follows its line ends.
  void FollowLineEnd();
  // Whether a console operation has touched the screen (the cursor then needs restoring).
  bool ScreenUsed() const { return screenUsed_; }
  // Shows the cursor again with the shape found at start, at the print position.
  void RestoreCursor();

  const ConsoleState& State() const { return state_; }

 private:
  void BeginOperation();
  // The first operation hides the cursor; one after a line end on the last row scrolls first.
  void PrepareScreen();
  void EndOperation();
  void LineEnd();
  void ScrollView();
  void PutCharacter(char character);
  // Where the print position puts the hardware cursor (0-based).
  CursorPlace CursorPlaceNow() const;
  // Puts the hardware cursor at the print position.
  void SyncHardwareCursor();
  void StreamText(std::string_view text);
  void ScreenText(std::string_view text);

  Platform& platform_;
  RunFailure& failure_;
  ConsoleState state_;
  bool stdoutIsConsole_ = true;
  bool screenUsed_ = false;
  bool scrollPending_ = false;
  CursorPlace cursorPlaced_;
};

}  // namespace do2zo4
