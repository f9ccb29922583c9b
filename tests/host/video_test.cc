// The emulated colour VGA: video memory, BIOS answers, ports, teletype, presenting.
#include "host/video.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <vector>

#include "support/terminal_model.h"

namespace do2zo4 {
namespace {

// Goes through segment and offset as a program would. A page is 0x100 paragraphs, or 4096 bytes,
// and a cell two bytes, so page 1, row 0, column 1 is B900:0002.
uint16_t CellAt(const HostVideo& video, int page, int row, int column) {
  return video.LoadWord(static_cast<uint16_t>(0xB800 + page * 0x100),
                        static_cast<uint16_t>((row * 80 + column) * 2));
}

// Takes the character bytes of page 0 as they are, without converting them to UTF-8, so it suits
// ASCII text only.
std::string RowText(const HostVideo& video, int row, int from, int count) {
  std::string text;
  for (int column = from; column < from + count; ++column) {
    text += static_cast<char>(CellAt(video, 0, row, column) & 0xFF);
  }
  return text;
}

class HostVideoTest : public ::testing::Test {
 protected:
  // The console is declared first because video_ is constructed with it. Members are built in this
  // order and destroyed in reverse.
  HostConsole console_;
  HostVideo video_{console_};
};

TEST_F(HostVideoTest, StartsAsAFreshColourTextModeOnAVga) {
  for (int page = 0; page < 8; ++page) {
    // The 2000 cells fill 4000 of the page's 4096 bytes. The 96 left over at its end are never on
    // the screen and are not checked.
    for (int cell = 0; cell < 2000; ++cell) {
      ASSERT_EQ(CellAt(video_, page, cell / 80, cell % 80), 0x0720) << page << " " << cell;
    }
    const CursorInfo cursor = video_.GetCursor(static_cast<uint8_t>(page));
    EXPECT_EQ(cursor.row, 0);
    EXPECT_EQ(cursor.column, 0);
    EXPECT_EQ(cursor.shape, 0x0607);
  }
  const VideoModeInfo mode = video_.GetVideoMode();
  EXPECT_EQ(mode.mode, 3);
  EXPECT_EQ(mode.columns, 80);
  EXPECT_EQ(mode.activePage, 0);
  EXPECT_EQ(video_.RegenLength(), 4096);
  EXPECT_EQ(video_.CrtControllerBaseLow(), 0xD4);
  const DisplayCombination combination = video_.ReadDisplayCombination();
  EXPECT_EQ(combination.functionEcho, 0x1A);
  EXPECT_EQ(combination.activeCode, 0x08);
  const EgaInformation ega = video_.GetEgaInformation();
  EXPECT_EQ(ega.memorySize, 3);
  EXPECT_EQ(ega.colourMono, 0);
  EXPECT_EQ(video_.MouseVectorSegment(), 0);
  EXPECT_EQ(video_.MouseReset(), 0);
}

TEST_F(HostVideoTest, PortsLetRetraceWaitsEndAndShowNoMonochromeCard) {
  const uint8_t first = video_.ReadPort(0x3DA);
  const uint8_t second = video_.ReadPort(0x3DA);
  // Bit 0 flips on every read, so a loop that waits for it to be set, or to be clear, ends after
  // two reads at most, with no real time involved.
  EXPECT_NE(first & 1, second & 1);
  EXPECT_EQ(video_.ReadPort(0x3DA) & 1, first & 1);
  const uint8_t mono = video_.ReadPort(0x3BA);
  // A program that looks for a monochrome card waits for this port to change. A value that stays
  // constant tells it there is none.
  for (int i = 0; i < 100; ++i) ASSERT_EQ(video_.ReadPort(0x3BA), mono);
}

TEST_F(HostVideoTest, VideoMemoryCoversEightPagesAtB800AndNothingElse) {
  video_.StoreWord(0xB800, 0, 0x1E41);
  EXPECT_EQ(video_.ActivePage()[0], 0x1E41);
  video_.StoreWord(0xB900, 2, 0x2F42);  // page 1, cell 1, as a page segment addresses it
  // Both addresses mean the same byte: B9000h + 2 and B8000h + 1002h are B9002h.
  EXPECT_EQ(video_.LoadWord(0xB800, 0x1002), 0x2F42);
  EXPECT_EQ(video_.ActivePage()[1], 0x0720);
  video_.StoreWord(0xB800, 0x7FFE, 0x3C43);  // the last word of page 7
  EXPECT_EQ(video_.LoadWord(0xBF00, 0x0FFE), 0x3C43);

  // A store outside the window has no effect, and a load from there gives all bits set, also when
  // only one of the word's two bytes is outside.
  video_.StoreWord(0xB000, 0, 0x1111);  // no monochrome memory
  EXPECT_EQ(video_.LoadWord(0xB000, 0), 0xFFFF);
  video_.StoreWord(0xB800, 0x8000, 0x2222);  // past the colour window
  EXPECT_EQ(video_.LoadWord(0xB800, 0x8000), 0xFFFF);
  // The word starts at B7FFFh, which reads as FF. Its high byte is the first one of video memory,
  // the 41 stored above.
  EXPECT_EQ(video_.LoadWord(0xB7FF, 0x000F), 0x41FF);  // low byte below B8000h, high byte at it
  // A word at offset FFFFh takes its high byte from offset 0 of the same segment.
  video_.StoreWord(0xB800, 0xFFFF, 0xAB00);
  // Only the high byte, AB, reached video memory, where it replaced the 41. The low byte went to
  // C7FFFh, outside the window.
  EXPECT_EQ(video_.LoadWord(0xB800, 0), 0x1EAB);
}

// A row stored whole lands where word-by-word stores would, also where it runs past the end of
// video memory, starts below it, or wraps round its segment's end.
TEST(HostVideoStoreWords, StoresExactlyAsOneStoreWordPerWord) {
  struct Case {
    uint16_t segment;
    uint16_t offset;
    size_t words;
  };
  // Among these, B800:7FF0 has 8 of its 16 words inside, and B7FF:0008 starts 8 bytes below video
  // memory. B800:FFFA wraps to offset 0 after three words. B000:7FF9 is odd, so its fourth word
  // has one byte on either side of B8000h. A810:FFF0 starts inside and wraps out after eight
  // words.
  const Case cases[] = {{0xB800, 0x00A0, 80}, {0xB900, 0x0F9E, 2}, {0xB800, 0x7FF0, 16},
                        {0xB7FF, 0x0008, 8},  {0xB800, 0xFFFA, 6}, {0xB000, 0x7FF9, 5},
                        {0xB800, 0x0001, 3},  {0xFFFF, 0x0010, 1}, {0xA810, 0xFFF0, 16},
                        {0xB800, 0x0000, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.segment << ":" << c.offset << " x" << c.words);
    HostConsole console;
    HostVideo whole(console);
    HostVideo wordByWord(console);
    std::vector<uint16_t> words;
    // Every word has a different value, so one stored in the wrong place cannot pass for its
    // neighbour.
    for (size_t i = 0; i < c.words; ++i) words.push_back(static_cast<uint16_t>(0x4100 + i));
    whole.StoreWords(c.segment, c.offset, words);
    uint16_t offset = c.offset;
    for (const uint16_t word : words) {
      wordByWord.StoreWord(c.segment, offset, word);
      // The cast makes the offset wrap from FFFE to 0 within the segment, which is the behaviour
      // StoreWords has to match.
      offset = static_cast<uint16_t>(offset + 2);
    }
    // Steps by single bytes, so words stored at odd offsets are compared at both alignments.
    for (uint32_t at = 0; at < 0x8000; ++at) {
      ASSERT_EQ(whole.LoadWord(0xB800, static_cast<uint16_t>(at)),
                wordByWord.LoadWord(0xB800, static_cast<uint16_t>(at)))
          << "byte " << at;
    }
  }
}

TEST_F(HostVideoTest, ScrollUpMovesTheWindowOnlyAndBlanksWithTheAttribute) {
  for (int row = 0; row < 25; ++row) {
    for (int column = 0; column < 80; ++column) {
      // Each row is filled with its own letter, A for row 0 up to Y for row 24, so a moved row can
      // be recognised anywhere.
      video_.PutCell(0, static_cast<uint8_t>(row), static_cast<uint8_t>(column),
                     static_cast<uint8_t>('A' + row), 0x07);
    }
  }
  // Only columns 2 to 5 of rows 1 to 3 move: row 1 gets the C of row 2 there and keeps its B on
  // both sides. The freed row 3 is filled with spaces in 0x1F.
  video_.ScrollUp(1, 0x1F, {.top = 1, .left = 2, .bottom = 3, .right = 5});
  EXPECT_EQ(RowText(video_, 1, 0, 8), "BBCCCCBB");
  EXPECT_EQ(RowText(video_, 2, 0, 8), "CCDDDDCC");
  EXPECT_EQ(RowText(video_, 3, 0, 8), "DD    DD");
  EXPECT_EQ(CellAt(video_, 0, 3, 2), 0x1F20);
  EXPECT_EQ(RowText(video_, 4, 0, 8), "EEEEEEEE");

  // A count of 0 does not mean no scrolling: it blanks the whole window.
  video_.ScrollUp(0, 0x30, {.top = 10, .left = 0, .bottom = 11, .right = 79});
  EXPECT_EQ(CellAt(video_, 0, 10, 0), 0x3020);
  EXPECT_EQ(CellAt(video_, 0, 11, 79), 0x3020);
  EXPECT_EQ(RowText(video_, 12, 0, 1), "M");

  // Cut to the screen, the window is rows 20 to 24. The count of 9 is more than those five rows,
  // so all of them are blanked and nothing is moved in from outside.
  video_.ScrollUp(9, 0x07, {.top = 20, .left = 0, .bottom = 40, .right = 200});  // cut to screen
  EXPECT_EQ(RowText(video_, 24, 79, 1), " ");
  EXPECT_EQ(RowText(video_, 19, 0, 1), "T");
}

TEST_F(HostVideoTest, PutCellWritesOnePageAndLeavesTheCursor) {
  video_.SetCursorPosition(2, 7, 9);
  video_.PutCell(2, 3, 4, 'Q', 0x4E);
  EXPECT_EQ(CellAt(video_, 2, 3, 4), 0x4E51);
  EXPECT_EQ(CellAt(video_, 0, 3, 4), 0x0720);
  EXPECT_EQ(video_.GetCursor(2).row, 7);
  EXPECT_EQ(video_.GetCursor(2).column, 9);
  EXPECT_EQ(video_.GetCursor(0).row, 0);
  video_.PutCell(0, 25, 0, 'Z', 0x07);  // off the screen: not wrapped onto another row
  video_.PutCell(8, 0, 0, 'Z', 0x07);
  EXPECT_EQ(CellAt(video_, 1, 0, 0), 0x0720);
}

TEST_F(HostVideoTest, TeletypeWritesKeepingAttributesAndHandlesControls) {
  video_.PutCell(0, 0, 0, ' ', 0x1E);
  video_.SetCursorPosition(0, 0, 0);
  for (char c : std::string_view("Hi\a")) video_.WriteTeletype(static_cast<uint8_t>(c));
  // Teletype output replaces the character only: the H (48) appears in the 0x1E that the cell
  // already had, and the i beside it in 0x07.
  EXPECT_EQ(CellAt(video_, 0, 0, 0), 0x1E48);
  EXPECT_EQ(CellAt(video_, 0, 0, 1), 0x0769);
  EXPECT_EQ(CellAt(video_, 0, 0, 2), 0x0720);  // BEL writes nothing
  EXPECT_EQ(video_.GetCursor(0).column, 2);

  // Backspace moves the cursor but erases nothing. The i goes only because the o is written over
  // it.
  video_.WriteTeletype('\b');
  video_.WriteTeletype('o');
  EXPECT_EQ(RowText(video_, 0, 0, 2), "Ho");
  video_.WriteTeletype('\r');
  EXPECT_EQ(video_.GetCursor(0).column, 0);
  video_.WriteTeletype('\b');
  EXPECT_EQ(video_.GetCursor(0).column, 0);
  video_.WriteTeletype('\n');
  EXPECT_EQ(video_.GetCursor(0).row, 1);
  EXPECT_EQ(video_.GetCursor(0).column, 0);

  video_.SetCursorPosition(0, 1, 79);
  // Writing in the last column moves the cursor to the next row at once, not only when another
  // character follows.
  video_.WriteTeletype('x');
  EXPECT_EQ(RowText(video_, 1, 79, 1), "x");
  EXPECT_EQ(video_.GetCursor(0).row, 2);
  EXPECT_EQ(video_.GetCursor(0).column, 0);
}

TEST_F(HostVideoTest, TeletypeLineFeedOnTheLastRowScrollsTheWholeScreen) {
  video_.PutCell(0, 0, 0, 'T', 0x07);
  video_.PutCell(0, 1, 0, 'S', 0x07);
  video_.PutCell(0, 24, 0, 'K', 0x07);
  video_.PutCell(0, 24, 5, ' ', 0x4F);
  video_.SetCursorPosition(0, 24, 5);
  video_.WriteTeletype('\n');
  EXPECT_EQ(RowText(video_, 0, 0, 1), "S");
  EXPECT_EQ(RowText(video_, 23, 0, 1), "K");
  EXPECT_EQ(CellAt(video_, 0, 24, 0), 0x4F20);  // the new row takes the cursor cell's colours
  EXPECT_EQ(video_.GetCursor(0).row, 24);
  // A line feed keeps the column. Only a carriage return goes back to column 0.
  EXPECT_EQ(video_.GetCursor(0).column, 5);
}

TEST(HostVideoPresent, ShowsTheActivePageAndCursorOnTheConsole) {
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  // Without this, the read in drain would wait for more once the pipe is empty, because the write
  // end stays open in this same process.
  fcntl(pipeFds[0], F_SETFL, O_NONBLOCK);
  std::string received;
  auto drain = [&] {
    char buffer[65536];
    ssize_t count = 0;
    while ((count = read(pipeFds[0], buffer, sizeof buffer)) > 0) {
      received.append(buffer, static_cast<size_t>(count));
    }
  };
  {
    // The console gets its own scope so that it is destroyed before the last drain, which checks
    // the bytes it sends at its end.
    HostConsole console(pipeFds[1], ColourDepth::kSixteen, false);
    HostVideo video(console);
    video.PutCell(0, 2, 3, 0xC9, 0x1E);
    video.PutCell(1, 2, 4, 'X', 0x1E);  // another page: not shown
    video.SetCursorPosition(0, 6, 7);
    video.Present();
    drain();
    support::TerminalModel terminal(25, 80);
    terminal.Feed(received);
    EXPECT_EQ(terminal.At(2, 3).glyph, "╔");
    EXPECT_EQ(terminal.At(2, 3).foreground, support::ModelColour::Numbered(11));
    EXPECT_EQ(terminal.At(2, 4).glyph, " ");
    EXPECT_EQ(terminal.cursorRow(), 6);
    EXPECT_EQ(terminal.cursorColumn(), 7);
    EXPECT_TRUE(terminal.cursorVisible());

    received.clear();
    video.Present();
    drain();
    EXPECT_EQ(received, "");
    // Bit 5 of the shape's high byte switches the cursor off, as on a VGA, so 0x2607 is the usual
    // 0x0607 made invisible.
    video.SetCursorShape(0x2607);
    video.Present();
    drain();
    EXPECT_EQ(received, "\x1b[?25l");
    received.clear();
  }
  drain();  // the console gives the terminal back when it ends
  // The cursor goes to where the program left it, row 6 and column 7 counted from 0, and is shown
  // again although its shape had hidden it.
  EXPECT_EQ(received, "\x1b[0m\x1b[7;8H\x1b[?25h");
  close(pipeFds[0]);
  close(pipeFds[1]);
}

}  // namespace
}  // namespace do2zo4
