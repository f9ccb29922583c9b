// The renderer's bytes, fed into a model terminal: the screen must come out right, and the
// bytes must stay few when little changed.
#include "host/terminal/renderer.h"

#include <gtest/gtest.h>

#include <random>

#include "host/terminal/cp437.h"
#include "support/terminal_model.h"

namespace do2zo4 {
namespace {

using support::ModelCell;
using support::ModelColour;
using support::TerminalModel;

constexpr TerminalSize kPcSize{25, 80};
// A cell holds its attribute in the high byte and its CP437 character in the low one, so this is a
// space (0x20) in light grey on black (0x07).
constexpr uint16_t kBlank = 0x0720;

TextPage BlankPage() {
  TextPage page;
  page.fill(kBlank);
  return page;
}

// Cells lie row after row, so row 5, column 10 is index 5 * 80 + 10 = 410. Nothing checks the
// range: a column of 80 lands in the next row.
void Put(TextPage& page, int row, int column, uint8_t character, uint8_t attribute) {
  page[static_cast<size_t>(row * kTextColumns + column)] =
      static_cast<uint16_t>(attribute << 8 | character);
}

// The column only counts up and never starts a new line, so callers keep the text within one row.
void PutText(TextPage& page, int row, int column, std::string_view text, uint8_t attribute) {
  for (char c : text) Put(page, row, column++, static_cast<uint8_t>(c), attribute);
}

// The terminal colour numbers written down independently of the code under test.
ModelCell ExpectedCell(uint16_t cell) {
  // PC colours have blue in bit 0 and red in bit 2, the terminal the reverse. So 1 and 4 change
  // places, as do 3 and 6, while 0, 2, 5 and 7 stay the same.
  static constexpr int kTerminalNumber[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  const int foreground = (cell >> 8) & 0x0F;
  // Only three bits belong to the background, because bit 15 is blink. Attribute 0x9E is
  // foreground 14 (terminal number 3 + 8 = 11), background 1 (terminal number 4), blinking.
  const int background = (cell >> 12) & 0x07;
  ModelCell expected;
  expected.glyph = std::string(Cp437Utf8(static_cast<uint8_t>(cell & 0xFF)));
  expected.foreground = ModelColour::Numbered(
      static_cast<uint32_t>(kTerminalNumber[foreground & 7] + (foreground & 8)));
  expected.background = ModelColour::Numbered(static_cast<uint32_t>(kTerminalNumber[background]));
  expected.blink = (cell & 0x8000) != 0;
  return expected;
}

// Compares only the part that both the terminal and the page have. The first two checks also fail
// on a sequence the model does not know and on any scrolling, which a final picture alone might
// not reveal. The ASSERTs leave only this helper, so a caller that must stop has to ask
// HasFatalFailure itself.
void ExpectShows(const TerminalModel& terminal, const TextPage& page, TerminalSize size) {
  ASSERT_TRUE(terminal.unknown().empty()) << terminal.unknown().front();
  ASSERT_EQ(terminal.scrolls(), 0);
  for (int row = 0; row < std::min<int>(size.rows, kTextRows); ++row) {
    for (int column = 0; column < std::min<int>(size.columns, kTextColumns); ++column) {
      ASSERT_EQ(terminal.At(row, column),
                ExpectedCell(page[static_cast<size_t>(row * 80 + column)]))
          << "row " << row << " column " << column;
    }
  }
}

// The shadow and the model terminal live through a whole test and move on together: each Render
// feeds its bytes to the model, so a second call in a test is an incremental update on the screen
// the first one left.
class RendererTest : public ::testing::Test {
 protected:
  std::string Render(const TextPage& page, PresentedCursor cursor = {},
                     TerminalSize size = kPcSize) {
    std::string bytes = RenderUpdate(shadow_, page, cursor, size, ColourDepth::kSixteen);
    terminal_.Feed(bytes);
    return bytes;
  }

  TerminalShadow shadow_;
  TerminalModel terminal_{25, 80};
};

TEST_F(RendererTest, FirstDrawClearsAndShowsEveryCellThenRepeatsNothing) {
  TextPage page = BlankPage();
  PutText(page, 0, 0, "Hello", 0x1E);
  Put(page, 24, 79, 0xC9, 0x4F);  // the bottom-right corner must not scroll the terminal
  const std::string first = Render(page, {3, 4, true});
  EXPECT_EQ(first.rfind("\x1b[0m\x1b[H\x1b[2J", 0), 0u);
  ExpectShows(terminal_, page, kPcSize);
  EXPECT_EQ(terminal_.cursorRow(), 3);
  EXPECT_EQ(terminal_.cursorColumn(), 4);
  EXPECT_TRUE(terminal_.cursorVisible());

  // The shadow now holds this page and this cursor, so an identical update has nothing left to
  // send.
  EXPECT_EQ(Render(page, {3, 4, true}), "");
}

TEST_F(RendererTest, OneChangedCellCostsAMoveAndAGlyph) {
  TextPage page = BlankPage();
  Render(page, {0, 0, false});
  Put(page, 5, 10, 'X', 0x07);
  // Sequences count from 1, so row 5, column 10 is sent as 6;11. No colour is sent, as 0x07 is
  // already in force after drawing the blank page.
  EXPECT_EQ(Render(page, {0, 0, false}), "\x1b[6;11HX");
  Put(page, 5, 11, 'Y', 0x07);  // right behind the last glyph: no move at all
  // The X left the terminal's cursor at column 11. The presented cursor is hidden, so no move back
  // to its own position came in between.
  EXPECT_EQ(Render(page, {0, 0, false}), "Y");
}

TEST_F(RendererTest, TwelveCharacterMessageCostsTensOfBytes) {
  TextPage page = BlankPage();
  Render(page, {0, 0, false});
  PutText(page, 2, 1, "Conversion S", 0x30);
  const std::string bytes = Render(page, {0, 0, false});
  // The move to row 3, column 2 takes 6 bytes, the change to black on cyan 8 and the text 12,
  // which makes 26. The limit leaves little room above that, so a repeated move or colour would
  // break it.
  EXPECT_LE(bytes.size(), 30u) << bytes;
  ExpectShows(terminal_, page, kPcSize);
}

TEST_F(RendererTest, ColourChangesOnlyWhatDiffers) {
  TextPage page = BlankPage();
  Render(page, {0, 0, false});
  Put(page, 0, 0, 'a', 0x0E);  // foreground only: yellow (bright brown)
  Put(page, 0, 1, 'b', 0x1E);  // background only: blue
  Put(page, 0, 2, 'c', 0x9E);  // blink only
  // Each cell is compared with the one sent just before it, not with the blank page: 0x07 to 0x0E
  // gives 93, 0x0E to 0x1E gives 44, and 0x1E to 0x9E gives 5. The move to the top left corner
  // needs no numbers.
  EXPECT_EQ(Render(page, {0, 0, false}), "\x1b[H\x1b[93ma\x1b[44mb\x1b[5mc");
  ExpectShows(terminal_, page, kPcSize);
}

TEST_F(RendererTest, StepsOverAShortUnchangedGapBySendingItAgain) {
  TextPage page = BlankPage();
  Render(page, {0, 0, false});
  Put(page, 1, 0, 'a', 0x07);
  Put(page, 1, 2, 'c', 0x07);
  Put(page, 1, 40, 'z', 0x07);
  // The blank in column 1 has the colours already in force, so sending it again costs one byte,
  // less than any move. After the c the cursor is at column 3, and 40 - 3 = 37 columns are worth a
  // forward move.
  EXPECT_EQ(Render(page, {0, 0, false}), "\x1b[2Ha c\x1b[37Cz");
  ExpectShows(terminal_, page, kPcSize);
}

TEST_F(RendererTest, CursorVisibilityFollowsTheShapeAndIsSentOnlyOnChange) {
  TextPage page = BlankPage();
  Render(page, {2, 2, true});
  EXPECT_EQ(Render(page, {2, 2, false}), "\x1b[?25l");
  EXPECT_FALSE(terminal_.cursorVisible());
  EXPECT_EQ(Render(page, {2, 2, false}), "");
  // The move comes before the cursor is shown, so it does not appear at its old place first.
  EXPECT_EQ(Render(page, {7, 0, true}), "\x1b[8H\x1b[?25h");
  EXPECT_TRUE(terminal_.cursorVisible());
  EXPECT_EQ(terminal_.cursorRow(), 7);
}

TEST(RendererClipping, SmallerTerminalShowsTheTopLeftAndHidesACursorOutsideIt) {
  const TerminalSize small{10, 40};
  TerminalShadow shadow;
  TerminalModel terminal(10, 40);
  TextPage page = BlankPage();
  // The text covers columns 30 to 49 and so crosses the terminal's right edge at 40. Characters
  // sent beyond that edge would wrap or overwrite, and the comparison would fail.
  for (int row = 0; row < 25; ++row) PutText(page, row, 30, "0123456789ABCDEFGHIJ", 0x1F);
  terminal.Feed(RenderUpdate(shadow, page, {20, 5, true}, small, ColourDepth::kSixteen));
  ExpectShows(terminal, page, small);
  EXPECT_FALSE(terminal.cursorVisible());

  Put(page, 12, 3, 'x', 0x07);  // below the terminal's last row
  Put(page, 3, 50, 'x', 0x07);  // right of its last column
  // Changes outside the visible part cost no bytes, and neither does the cursor, which is still
  // hidden.
  EXPECT_EQ(RenderUpdate(shadow, page, {20, 5, true}, small, ColourDepth::kSixteen), "");
}

TEST(RendererClipping, LargerTerminalGetsThePageInItsTopLeftCorner) {
  const TerminalSize large{50, 132};
  TerminalShadow shadow;
  TerminalModel terminal(50, 132);
  TextPage page = BlankPage();
  PutText(page, 24, 70, "0123456789", 0x2F);
  terminal.Feed(RenderUpdate(shadow, page, {24, 79, true}, large, ColourDepth::kSixteen));
  ExpectShows(terminal, page, large);
  // Column 80 and row 25 are the first ones outside the page, so an off-by-one in either direction
  // shows up here.
  EXPECT_EQ(terminal.At(0, 80), ModelCell{});  // nothing drawn beyond column 80
  EXPECT_EQ(terminal.At(25, 0), ModelCell{});
  EXPECT_EQ(terminal.cursorRow(), 24);
  EXPECT_EQ(terminal.cursorColumn(), 79);
}

TEST(RendererResize, ADifferentSizeRedrawsFromScratch) {
  TerminalShadow shadow;
  const TextPage page = BlankPage();
  RenderUpdate(shadow, page, {}, kPcSize, ColourDepth::kSixteen);
  // Page and cursor are the same as before, so the new size alone must cause the clear and the
  // full redraw.
  const std::string bytes = RenderUpdate(shadow, page, {}, {30, 100}, ColourDepth::kSixteen);
  EXPECT_EQ(bytes.rfind("\x1b[0m\x1b[H\x1b[2J", 0), 0u);
}

TEST(RendererTrueColour, SendsThePaletteAsRgb) {
  TerminalShadow shadow;
  TerminalModel terminal(25, 80);
  TextPage page = BlankPage();
  Put(page, 0, 0, 'b', 0x16);  // brown on blue
  terminal.Feed(RenderUpdate(shadow, page, {}, kPcSize, ColourDepth::kTrueColour));
  EXPECT_EQ(terminal.At(0, 0).foreground, ModelColour::Rgb(0xAA5500));
  EXPECT_EQ(terminal.At(0, 0).background, ModelColour::Rgb(0x0000AA));
  // This cell is an unchanged blank with attribute 0x07. Its colour must still be sent as RGB,
  // although a space shows no foreground.
  EXPECT_EQ(terminal.At(0, 1).foreground, ModelColour::Rgb(0xAAAAAA));
}

// Random edits, including every character and attribute byte: after each update the model
// terminal must show exactly the page, whatever mixture of moves and colours it took.
TEST(RendererModel, AnySequenceOfEditsLeavesTheTerminalShowingThePage) {
  // The seed is fixed and the standard defines this generator's sequence, so a failing round comes
  // back on every run.
  std::mt19937 random(4357);
  // The exact size, one that clips both ways, and one larger by five rows and a single column.
  for (const TerminalSize size : {kPcSize, TerminalSize{20, 60}, TerminalSize{30, 81}}) {
    TerminalShadow shadow;
    TerminalModel terminal(size.rows, size.columns);
    TextPage page = BlankPage();
    for (int round = 0; round < 200; ++round) {
      const int edits = static_cast<int>(random() % 40);
      for (int i = 0; i < edits; ++i) {
        // The right side is evaluated before the index, so the order of the random draws is fixed
        // too. The cast keeps the low 16 bits, which covers character, colours and blink alike.
        page[random() % page.size()] = static_cast<uint16_t>(random());
      }
      // Rows go up to 25 and columns up to 80, each one past the page. On the 30 by 81 terminal
      // such a position exists, yet the cursor must be hidden there.
      const PresentedCursor cursor{static_cast<uint8_t>(random() % 26),
                                   static_cast<uint8_t>(random() % 81), random() % 2 == 0};
      terminal.Feed(RenderUpdate(shadow, page, cursor, size, ColourDepth::kSixteen));
      ExpectShows(terminal, page, size);
      // A failed ASSERT in ExpectShows returns only from that function. Without this line the
      // remaining rounds would run on and bury the first mismatch.
      if (::testing::Test::HasFatalFailure()) return;
      const bool shown = cursor.visible && cursor.row < std::min<int>(size.rows, 25) &&
                         cursor.column < std::min<int>(size.columns, 80);
      ASSERT_EQ(terminal.cursorVisible(), shown);
      if (shown) {
        ASSERT_EQ(terminal.cursorRow(), cursor.row);
        ASSERT_EQ(terminal.cursorColumn(), cursor.column);
      }
    }
  }
}

TEST(RendererRestore, DefaultColoursCursorAtTheHardwareCursorAndVisible) {
  TerminalShadow shadow;
  EXPECT_EQ(RenderRestore(shadow, {3, 4, false}), "");  // never drawn: nothing to give back
  RenderUpdate(shadow, BlankPage(), {3, 4, false}, kPcSize, ColourDepth::kSixteen);
  // The cursor is shown although the program had it hidden, because whatever uses the terminal
  // next needs to see it. Row 3, column 4 becomes 4;5.
  EXPECT_EQ(RenderRestore(shadow, {3, 4, false}), "\x1b[0m\x1b[4;5H\x1b[?25h");
  // A cursor beyond a small terminal is left at its edge.
  RenderUpdate(shadow, BlankPage(), {}, {10, 40}, ColourDepth::kSixteen);
  EXPECT_EQ(RenderRestore(shadow, {24, 79, true}), "\x1b[0m\x1b[10;40H\x1b[?25h");
}

}  // namespace
}  // namespace do2zo4
