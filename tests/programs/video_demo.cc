// A small program for the terminal tests: paints coloured cells and box characters through the
// host platform on the user's terminal, waits for a key, shows it and ends with status 7.
// VIDEO_DEMO_PAUSE_MS makes it busy for a while before it asks for the key.
#include <chrono>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "host/process.h"
#include "host/terminal/console.h"
#include "host/video.h"

namespace {

using do2zo4::HostVideo;

void PutText(HostVideo& video, uint8_t row, uint8_t column, std::string_view text,
             uint8_t attribute) {
  for (char c : text) video.PutCell(0, row, column++, static_cast<uint8_t>(c), attribute);
}

// Rows 2-4, columns 10-19: a double-lined box in yellow on blue around "DEMO".
void PaintBox(HostVideo& video) {
  constexpr uint8_t kBox = 0x1E;
  video.PutCell(0, 2, 10, 0xC9, kBox);
  video.PutCell(0, 2, 19, 0xBB, kBox);
  video.PutCell(0, 4, 10, 0xC8, kBox);
  video.PutCell(0, 4, 19, 0xBC, kBox);
  for (uint8_t column = 11; column < 19; ++column) {
    video.PutCell(0, 2, column, 0xCD, kBox);
    video.PutCell(0, 3, column, ' ', kBox);
    video.PutCell(0, 4, column, 0xCD, kBox);
  }
  video.PutCell(0, 3, 10, 0xBA, kBox);
  video.PutCell(0, 3, 19, 0xBA, kBox);
  PutText(video, 3, 13, "DEMO", 0x1F);
}

// Row 6: the 16 foreground colours on black; row 7: the 8 background colours under white;
// row 8, column 0: a blinking cell; row 9: the glyphs of the control codes 01h-1Fh.
void PaintColours(HostVideo& video) {
  for (uint8_t colour = 0; colour < 16; ++colour) video.PutCell(0, 6, colour, '#', colour);
  for (uint8_t colour = 0; colour < 8; ++colour) {
    video.PutCell(0, 7, colour, 'o', static_cast<uint8_t>(colour << 4 | 0x0F));
  }
  video.PutCell(0, 8, 0, 'B', 0x8C);
  for (uint8_t code = 1; code < 0x20; ++code) video.PutCell(0, 9, code - 1, code, 0x07);
}

}  // namespace

int main() {
  using namespace do2zo4;
  const std::unique_ptr<HostConsole> console = HostConsole::OpenUserTerminal();
  HostVideo video(*console);
  HostProcess process(video, *console);
  process.SetBreakVector(BreakHandler::kDoNothing);
  video.SetCursorShape(0x2607);

  PaintBox(video);
  PaintColours(video);
  video.SetCursorPosition(0, 11, 0);
  process.WriteStandardOutput("Hello\r\n");
  video.Present();

  if (const char* pause = std::getenv("VIDEO_DEMO_PAUSE_MS")) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(pause)));
  }
  process.FlushKeyboard();
  PutText(video, 13, 0, "Press a key", 0x07);
  const uint8_t key = process.ReadKeyWithoutEcho();
  PutText(video, 14, 0, "Key:", 0x07);
  video.PutCell(0, 14, 5, key, 0x07);

  video.SetCursorShape(0x0607);
  video.SetCursorPosition(0, 20, 5);
  process.Exit(7);
}
