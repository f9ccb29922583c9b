#include "console/console.h"

#include <algorithm>

#include "console/messages.h"

namespace do2zo4 {

Console::Console(Platform& platform, RunFailure& failure)
    : platform_(platform), failure_(failure) {}

void Console::AdoptScreen(bool stdoutIsConsole) {
  stdoutIsConsole_ = stdoutIsConsole;
  const VideoModeInfo mode = platform_.video.GetVideoMode();
  const CursorInfo cursor = platform_.video.GetCursor(mode.activePage);
  state_ = ConsoleState{};
  cursorPlaced_ = CursorPlace{};
  state_.width = mode.columns;
  state_.rows = 25;
  state_.viewBottom = static_cast<uint8_t>(state_.rows - 1);
  state_.savedCursorShape = cursor.shape;
  state_.row = static_cast<uint8_t>(std::min<int>(cursor.row + 1, state_.rows));
  state_.column = static_cast<uint8_t>(std::min<int>(cursor.column + 1, state_.width));
  if (state_.row == state_.rows) {
    state_.row = state_.viewBottom;
    scrollPending_ = true;
  }
}

inline void Console::BeginOperation() {
  // Past the first operation, with no scroll owed, an operation finds nothing to do first.
  if (screenUsed_ && !scrollPending_) return;
  PrepareScreen();
}

void Console::PrepareScreen() {
  if (!screenUsed_) {
    screenUsed_ = true;
    platform_.video.SetCursorShape(kCursorHiddenBit);
  }
  if (scrollPending_) {
    scrollPending_ = false;
    ScrollView();
  }
}

inline void Console::EndOperation() {
  // While the text goes to standard output as lines, nothing is written on the screen, and only
  // this console moves the hardware cursor (nothing changes the active page): one already in
  // place is left alone. A run puts it at the same place before every file's message.
  if (stdoutIsConsole_ || CursorPlaceNow() != cursorPlaced_) SyncHardwareCursor();
  platform_.video.Present();
}

void Console::ClearScreen() {
  BeginOperation();
  const uint8_t last = static_cast<uint8_t>(state_.width - 1);
  platform_.video.ScrollUp(0, state_.attribute,
                           ScreenWindow{0, 0, static_cast<uint8_t>(state_.rows - 1), last});
  state_.row = state_.viewTop;
  state_.column = 1;
  EndOperation();
}

void Console::MoveCursor(int row, int column) {
  BeginOperation();
  const bool rowOk = (row >= state_.viewTop && row <= state_.viewBottom) || row == state_.rows;
  const bool columnOk = column >= 1 && column <= state_.width;
  // The view's rows and the width are bytes, so either check keeps its value within a byte too.
  if (!rowOk || !columnOk) {
    failure_.FailRun(error_number::kIllegalFunctionCall);
  }
  state_.row = static_cast<uint8_t>(row);
  state_.column = static_cast<uint8_t>(column);
  EndOperation();
}

void Console::SetTextColors(int foreground, int background) {
  BeginOperation();
  if (foreground < 0 || foreground > 31 || background < 0 || background > 15) {
    failure_.FailRun(error_number::kIllegalFunctionCall);
  }
  state_.foreground = static_cast<uint8_t>(foreground);
  state_.background = static_cast<uint8_t>(background);
  state_.attribute =
      static_cast<uint8_t>((background % 8) * 16 + foreground % 16 + (foreground >= 16 ? 0x80 : 0));
  EndOperation();
}

void Console::PrintText(std::string_view text) {
  BeginOperation();
  if (stdoutIsConsole_) {
    ScreenText(text);
  } else {
    StreamText(text);
  }
  EndOperation();
}

void Console::PrintLine(std::string_view text) {
  BeginOperation();
  if (stdoutIsConsole_) {
    ScreenText(text);
    LineEnd();
  } else {
    StreamText(text);
    platform_.process.WriteStandardOutput("\r\n");
    state_.streamColumn = 1;
  }
  EndOperation();
}

void Console::ScreenText(std::string_view text) {
  const size_t room = state_.column > state_.width ? 0 : state_.width - state_.column + 1;
  if (text.size() > room && state_.column > 1) LineEnd();
  for (const char character : text) PutCharacter(character);
}

inline void Console::StreamText(std::string_view text) {
  const size_t room =
      state_.streamColumn > state_.width ? 0 : state_.width - state_.streamColumn + 1;
  if (text.size() > room && state_.streamColumn > 1) {
    platform_.process.WriteStandardOutput("\r\n");
    state_.streamColumn = 1;
  }
  platform_.process.WriteStandardOutput(text);
  // The column is a byte; a very long text pins it at the far right rather than wrapping round.
  state_.streamColumn =
      static_cast<uint8_t>(std::min<size_t>(state_.streamColumn + text.size(), 255));
}

void Console::PutCharacter(char character) {
  if (state_.column > state_.width) LineEnd();
  const uint8_t page = platform_.video.GetVideoMode().activePage;
  platform_.video.PutCell(page, static_cast<uint8_t>(state_.row - 1),
                          static_cast<uint8_t>(state_.column - 1), static_cast<uint8_t>(character),
                          state_.attribute);
  ++state_.column;
}

void Console::LineEnd() {
  state_.column = 1;
  if (state_.row < state_.viewBottom) {
    ++state_.row;
  } else {
    // On the last row of the view or on the key line: the view scrolls, the key line stays.
    ScrollView();
    state_.row = state_.viewBottom;
  }
}

void Console::FollowLineEnd() {
  cursorPlaced_ = CursorPlace{};  // direct console output may have moved it
  state_.column = 1;
  state_.row =
      state_.row < state_.viewBottom ? static_cast<uint8_t>(state_.row + 1) : state_.viewBottom;
}

void Console::ScrollView() {
  platform_.video.ScrollUp(1, state_.attribute,
                           ScreenWindow{static_cast<uint8_t>(state_.viewTop - 1), 0,
                                        static_cast<uint8_t>(state_.viewBottom - 1),
                                        static_cast<uint8_t>(state_.width - 1)});
}

inline CursorPlace Console::CursorPlaceNow() const {
  return CursorPlace{.row = static_cast<uint8_t>(state_.row - 1),
                     .column = static_cast<uint8_t>(std::min(state_.column, state_.width) - 1),
                     .known = true};
}

void Console::SyncHardwareCursor() {
  const CursorPlace place = CursorPlaceNow();
  const uint8_t page = platform_.video.GetVideoMode().activePage;
  platform_.video.SetCursorPosition(page, place.row, place.column);
  cursorPlaced_ = place;
}

void Console::RestoreCursor() {
  platform_.video.SetCursorShape(state_.savedCursorShape);
  cursorPlaced_ = CursorPlace{};  // the end puts it in place whatever happened before
  SyncHardwareCursor();
  platform_.video.Present();
}

}  // namespace do2zo4
