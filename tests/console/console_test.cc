/*
 * Runs console operations on a fake machine and checks the outcome from two sides: the console's
 * own state, which counts rows and columns from 1, and the fake's video memory and cursor, which
 * count from 0. An operation that is refused ends the process, which the fake turns into an
 * exception, so the state can still be inspected afterwards. Tests that need screen contents or a
 * cursor shape in place before StartUp build the platform by hand, because StartedRun has already
 * started the run when its constructor returns.
 */
#include "console/console.h"

#include <gtest/gtest.h>

#include <string>

#include "console/messages.h"
#include "console_test_support.h"

namespace do2zo4 {
namespace {

TEST(SetTextColorsTest, AttributeFromColours) {
  struct Case {
    int foreground, background;
    uint8_t attribute;
  };
  // The low four bits of the foreground go in the low nibble, foreground 16 and up sets bit 7, and
  // the background keeps three bits. So 16 on 1 gives 0x80 + 0x10 = 0x90, and 15 on 9 gives 0x10 +
  // 0x0F = 0x1F, since 9 loses its top bit.
  for (const Case& c : {Case{0, 3, 0x30}, Case{7, 0, 0x07}, Case{16, 1, 0x90}, Case{15, 9, 0x1F},
                        Case{31, 15, 0xFF}}) {
    StartedRun run;
    run.console().SetTextColors(c.foreground, c.background);
    EXPECT_EQ(run.console().State().attribute, c.attribute) << c.foreground << "," << c.background;
  }
}

TEST(SetTextColorsTest, OutOfRangeIsIllegalFunctionCall) {
  struct Case {
    int foreground, background;
  };
  // 32 and 16 are the first values past the limits; 31 and 15 are accepted in the test above.
  for (const Case& c : {Case{32, 0}, Case{7, 16}, Case{-1, 0}, Case{7, -1}, Case{300, 0}}) {
    SCOPED_TRACE(std::to_string(c.foreground) + "," + std::to_string(c.background));
    StartedRun run;
    EXPECT_EQ(ExitStatusOf([&] { run.console().SetTextColors(c.foreground, c.background); }), 255);
    EXPECT_EQ(run.runEnd.State().errorCode, 5);
    // Searched for as a part, because the report also holds the place of the error and, with both
    // handles on the console, the key prompt.
    EXPECT_NE(run.fake.process.standardOutputBytes.find("Illegal function call"),
              std::string::npos);
  }
}

TEST(MoveCursorTest, Limits) {
  struct Case {
    int row, column;
    bool accepted;
  };
  // Row 25 is a valid target although line ends never leave the cursor there.
  for (const Case& c : {Case{25, 1, true}, Case{1, 1, true}, Case{24, 80, true}, Case{0, 1, false},
                        Case{26, 1, false}, Case{1, 0, false}, Case{1, 81, false},
                        Case{256, 1, false}, Case{-1, 1, false}}) {
    StartedRun run;
    const auto status = ExitStatusOf([&] { run.console().MoveCursor(c.row, c.column); });
    if (c.accepted) {
      EXPECT_FALSE(status.has_value()) << c.row << "," << c.column;
      EXPECT_EQ(run.console().State().row, c.row);
      EXPECT_EQ(run.console().State().column, c.column);
      EXPECT_EQ(run.fake.video.GetCursor(0).row, c.row - 1);
    } else {
      EXPECT_EQ(status, 255) << c.row << "," << c.column;
      EXPECT_EQ(run.runEnd.State().errorCode, 5);
    }
  }
}

TEST(ClearScreenTest, BlanksEveryCellWithAttributeAndHomes) {
  StartedRun run;
  // Every cell starts as 'A' with attribute 0x4E, so a cell that the clearing missed shows up in
  // both the text and the attribute check.
  run.fake.video.FillMemory(0x4E41);
  run.console().SetTextColors(7, 0);
  run.console().MoveCursor(10, 10);
  run.console().ClearScreen();
  for (uint8_t r = 0; r < 25; ++r) {
    EXPECT_EQ(run.fake.video.RowText(r), std::string(80, ' ')) << "row " << int{r};
    for (uint8_t c = 0; c < 80; ++c) ASSERT_EQ(run.fake.video.AttributeAt(r, c), 0x07);
  }
  EXPECT_EQ(run.console().State().row, 1);
  EXPECT_EQ(run.console().State().column, 1);
}

TEST(PrintTest, LineAtRowThreeWritesOnlyItsCells) {
  StartedRun run;
  run.console().SetTextColors(0, 3);
  run.console().MoveCursor(3, 2);
  run.console().PrintLine("Conversion Started . . .");
  // One untouched column, 24 characters and 55 untouched columns make up the 80.
  EXPECT_EQ(run.fake.video.RowText(2), " Conversion Started . . ." + std::string(55, ' '));
  for (uint8_t c = 0; c < 80; ++c) {
    // Only the printed cells, columns 2 to 25 counted from 1, take the new colours; the line end
    // must not paint the rest of the row.
    EXPECT_EQ(run.fake.video.AttributeAt(2, c), c >= 1 && c <= 24 ? 0x30 : 0x07) << int{c};
  }
  EXPECT_EQ(run.fake.video.RowText(3), std::string(80, ' '));
  EXPECT_EQ(run.console().State().row, 4);
  EXPECT_EQ(run.console().State().column, 1);
}

TEST(PrintTest, FitRuleStartsTooLongTextOnNextRow) {
  StartedRun run;
  run.console().MoveCursor(5, 70);
  run.console().PrintText("123456789012");  // 11 columns of room
  // The text moves down whole: no part of it may be left in the 11 free columns.
  EXPECT_EQ(run.fake.video.RowText(4), std::string(80, ' '));
  EXPECT_EQ(run.fake.video.RowText(5).substr(0, 13), "123456789012 ");
  EXPECT_EQ(run.console().State().row, 6);
  EXPECT_EQ(run.console().State().column, 13);
}

TEST(PrintTest, TextThatFitsExactlyStaysOnItsRow) {
  StartedRun run;
  run.console().MoveCursor(5, 70);
  run.console().PrintText("12345678901");
  EXPECT_EQ(run.fake.video.RowText(4).substr(69), "12345678901");
  // 70 + 11 = 81 means that the row is full and the move to the next one is still owed. Column 81
  // has no cell, so the hardware cursor cannot follow it.
  EXPECT_EQ(run.console().State().column, 81);
  EXPECT_EQ(run.fake.video.GetCursor(0).column, 79);  // the cursor stays on the last column
}

TEST(PrintTest, FullRowThenLineEndMovesDownOnce) {
  StartedRun run;
  run.console().MoveCursor(2, 1);
  // The 80th character leaves the column at 81. The line end has to use up that owed move, or the
  // position would land on row 4 instead of row 3.
  run.console().PrintLine(std::string(80, 'x'));
  EXPECT_EQ(run.fake.video.RowText(1), std::string(80, 'x'));
  EXPECT_EQ(run.console().State().row, 3);
  EXPECT_EQ(run.console().State().column, 1);
}

TEST(PrintTest, LongTextWrapsAtLastColumn) {
  StartedRun run;
  run.console().MoveCursor(2, 1);
  // 82 characters fit on no row, so starting on a fresh one would not help: 80 go on row 2 and the
  // other two on row 3.
  run.console().PrintText(std::string(80, 'a') + "bc");
  EXPECT_EQ(run.fake.video.RowText(2).substr(0, 3), "bc ");
  EXPECT_EQ(run.console().State().row, 3);
  EXPECT_EQ(run.console().State().column, 3);
}

TEST(PrintTest, LineEndOnRow24ScrollsViewAndLeavesKeyLine) {
  StartedRun run;
  run.console().MoveCursor(1, 1);
  run.console().PrintText("top");
  run.console().MoveCursor(25, 1);
  run.console().PrintText("key line");
  run.console().SetTextColors(0, 3);
  run.console().MoveCursor(24, 1);
  run.console().PrintLine("bottom");
  // Rows 1 to 24 scroll as one view and row 25 stays outside it, so "bottom" moves from row 24 to
  // row 23 while the key line keeps its place.
  EXPECT_EQ(run.fake.video.RowText(0), std::string(80, ' '));  // "top" scrolled away
  EXPECT_EQ(run.fake.video.RowText(22).substr(0, 7), "bottom ");
  EXPECT_EQ(run.fake.video.RowText(23), std::string(80, ' '));
  // The row scrolled in takes the current colours, 0 on 3, and not the attribute that was on the
  // screen before.
  EXPECT_EQ(run.fake.video.AttributeAt(23, 0), 0x30);
  EXPECT_EQ(run.fake.video.RowText(24).substr(0, 9), "key line ");
  EXPECT_EQ(run.console().State().row, 24);
}

TEST(PrintTest, LineEndOnKeyLineScrollsViewAndReturnsToRow24) {
  StartedRun run;
  run.console().MoveCursor(25, 1);
  run.console().PrintLine("k");
  EXPECT_EQ(run.console().State().row, 24);
  EXPECT_EQ(run.fake.video.RowText(24).substr(0, 2), "k ");
}

TEST(PrintTest, StreamModeWritesCrLfAndKeepsScreen) {
  StartedRun run(/*stdinConsole=*/false, /*stdoutConsole=*/false);
  run.fake.video.FillMemory(0x0741);
  // Clearing still reaches video memory when the text goes to a stream; the blank row checked
  // below held 'A' until here.
  run.console().ClearScreen();
  run.console().MoveCursor(5, 70);
  run.console().PrintText("Converting File: ");
  run.console().PrintLine("123.APT     ");
  run.console().PrintText(std::string(75, 'y'));
  // The stream is at column 76 after 75 characters, and 75 + 6 = 81 exceeds 80, so a line end is
  // written first.
  run.console().PrintText("123456");  // the fit rule counts the stream's own column
  EXPECT_EQ(run.fake.process.standardOutputBytes,
            "Converting File: 123.APT     \r\n" + std::string(75, 'y') + "\r\n123456");
  EXPECT_EQ(run.fake.video.RowText(4), std::string(80, ' '));
  // Text sent to the stream leaves the screen position where MoveCursor put it.
  EXPECT_EQ(run.console().State().row, 5);
  EXPECT_EQ(run.console().State().column, 70);
}

// With text as lines the console leaves a hardware cursor it has put in place alone; on the
// screen it puts it back after every operation; the end puts it back either way.
TEST(ConsoleTest, HardwareCursorFollowsThePrintPositionAndIsPutBackAtTheEnd) {
  for (const bool screen : {false, true}) {
    SCOPED_TRACE(screen ? "screen" : "lines");
    StartedRun run(/*stdinConsole=*/true, /*stdoutConsole=*/screen);
    run.console().MoveCursor(5, 2);
    run.console().PrintText("Converting File: ");
    run.console().PrintLine("1.APT");
    if (!screen) {
      EXPECT_EQ(run.fake.video.GetCursor(0).row, 4);
      EXPECT_EQ(run.fake.video.GetCursor(0).column, 1);
    }
    run.console().MoveCursor(7, 2);
    EXPECT_EQ(run.fake.video.GetCursor(0).row, 6);
    run.fake.video.SetCursorPosition(0, 0, 0);  // moved behind the console's back
    // The position is the same as before, so this shows whether the console writes the hardware
    // cursor again or relies on what it last set.
    run.console().MoveCursor(7, 2);
    EXPECT_EQ(run.fake.video.GetCursor(0).row, screen ? 6 : 0);
    EXPECT_EQ(ExitStatusOf([&] { run.runEnd.EndRun(); }), 0);
    EXPECT_EQ(run.fake.video.GetCursor(0).row, 6);
    EXPECT_EQ(run.fake.video.GetCursor(0).column, 1);
  }
}

TEST(AdoptScreenTest, CursorOnKeyLineScrollsAtFirstOperation) {
  FakePlatform fake;
  fake.video.PutCell(0, 0, 0, 'A', 0x07);
  // One mark each on the top row, the last row of the scrolling view and the key line, to tell
  // which of them move.
  fake.video.PutCell(0, 23, 0, 'B', 0x07);
  fake.video.PutCell(0, 24, 0, 'C', 0x07);
  fake.video.SetCursor(0, CursorInfo{24, 5, 0x0607});
  RunEnd runEnd(fake.platform);
  runEnd.StartUp();
  // The cursor was on row 25, but the state already reports row 24; the scroll that goes with it
  // is held back until the first operation.
  EXPECT_EQ(runEnd.console().State().row, 24);
  EXPECT_EQ(runEnd.console().State().column, 6);
  EXPECT_EQ(fake.video.RowText(0)[0], 'A');  // adopted unchanged
  runEnd.console().PrintText("x");
  // Only now has the view moved up by one: 'B' goes from index 23 to 22, and 'x' lands in column 6
  // of the emptied row.
  EXPECT_EQ(fake.video.RowText(22)[0], 'B');
  EXPECT_EQ(fake.video.RowText(24)[0], 'C');
  EXPECT_EQ(fake.video.RowText(23).substr(0, 6), "     x");
}

TEST(ConsoleTest, CursorHiddenDuringRunAndRestoredAtEnd) {
  FakePlatform fake;
  fake.video.SetCursorShape(0x0D0E);  // read at start, put back at the end
  RunEnd runEnd(fake.platform);
  runEnd.StartUp();
  runEnd.console().MoveCursor(9, 1);
  EXPECT_TRUE(fake.video.GetCursor(0).shape & kCursorHiddenBit);
  EXPECT_EQ(ExitStatusOf([&] { runEnd.EndRun(); }), 0);
  EXPECT_EQ(fake.video.GetCursor(0).shape, 0x0D0E);
  // The end leaves the cursor at the last print position, row 9 and column 1, and not where it
  // stood at the start.
  EXPECT_EQ(fake.video.GetCursor(0).row, 8);
  EXPECT_EQ(fake.video.GetCursor(0).column, 0);
}

}  // namespace
}  // namespace do2zo4
