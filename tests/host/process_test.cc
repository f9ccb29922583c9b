// DOS process services over real descriptors: pipes, files, /dev/null and a pseudo-terminal.
#include "host/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "support/pipe.h"
#include "support/read_available.h"
#include "support/terminal_model.h"

namespace do2zo4 {
namespace {

using support::Pipe;

// An environment passed to the constructor is kept verbatim and in order, while a process built
// without one reports the real environment of the test program.
TEST(HostProcess, VersionAndEnvironment) {
  HostConsole console;
  HostVideo video(console);
  HostProcess given(video, console, {"NO87=x", "PATH=/bin"});
  // The version is folded into one number for the comparison: 2.10 gives 210 and 3.0 gives 300, so
  // anything from 2.10 up passes.
  EXPECT_GE(given.Version().major * 100 + given.Version().minor, 210);
  ASSERT_EQ(given.EnvironmentStrings().size(), 2u);
  EXPECT_EQ(given.EnvironmentStrings()[0], "NO87=x");

  // Set before the second process is built, so the check holds whether the environment is copied
  // at construction or read on each call.
  setenv("DO2ZO4_HOST_PROCESS_TEST", "a value", 1);
  HostProcess own(video, console);
  const auto strings = own.EnvironmentStrings();
  EXPECT_NE(std::find(strings.begin(), strings.end(), "DO2ZO4_HOST_PROCESS_TEST=a value"),
            strings.end());
}

TEST(HostProcess, StandardHandlesAreTheConsoleOnlyWhenTheyAreTerminals) {
  // O_NOCTTY keeps the pseudo-terminal from becoming the test program's controlling terminal. The
  // other side can be opened only after grantpt and unlockpt.
  const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  ASSERT_EQ(grantpt(terminal), 0);
  ASSERT_EQ(unlockpt(terminal), 0);
  const int terminalSide = open(ptsname(terminal), O_RDWR | O_NOCTTY);
  const int null = open("/dev/null", O_RDWR);
  const std::string filePath = (std::filesystem::temp_directory_path() / "do2zo4_handles").string();
  const int file = open(filePath.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  Pipe pipe;
  struct Case {
    const char* name;
    int fd;
    DeviceInfo expected;
  };
  // Being a character device is not enough to be the console: /dev/null is one, yet both console
  // flags stay false. The last descriptor is meant to be one that is not open, and it must yield
  // all false instead of an error.
  const Case cases[] = {
      {"/dev/null", null, {true, false, false}},
      {"file", file, {false, false, false}},
      {"pipe", pipe.writer, {false, false, false}},
      {"closed", 999, {false, false, false}},
  };
  HostConsole console;
  HostVideo video(console);
  for (const Case& c : cases) {
    // The same descriptor serves as input and output, so both handles are asked about one and the
    // same object.
    HostProcess process(video, console, {}, {.input = c.fd, .output = c.fd});
    for (StandardHandle handle : {StandardHandle::kInput, StandardHandle::kOutput}) {
      const DeviceInfo info = process.StandardHandleInfo(handle);
      EXPECT_EQ(info.isCharacterDevice, c.expected.isCharacterDevice) << c.name;
      EXPECT_EQ(info.isConsoleInput, c.expected.isConsoleInput) << c.name;
      EXPECT_EQ(info.isConsoleOutput, c.expected.isConsoleOutput) << c.name;
    }
  }

  // A terminal is the console; for output only while the screen is shown there (not, say, with
  // TERM=dumb), so that the run's messages then come out as lines.
  HostConsole shown(terminal, ColourDepth::kSixteen, /*drawsOnStandardOutput=*/true);
  HostVideo shownVideo(shown);
  HostProcess onScreen(shownVideo, shown, {}, {.input = terminalSide, .output = terminalSide});
  EXPECT_TRUE(onScreen.StandardHandleInfo(StandardHandle::kInput).isConsoleInput);
  EXPECT_TRUE(onScreen.StandardHandleInfo(StandardHandle::kOutput).isConsoleOutput);
  // Same descriptors as before, but now with the console that does not draw on standard output.
  // Only isConsoleOutput changes; the input stays the console and the output stays a character
  // device.
  HostProcess unshown(video, console, {}, {.input = terminalSide, .output = terminalSide});
  const DeviceInfo output = unshown.StandardHandleInfo(StandardHandle::kOutput);
  EXPECT_TRUE(output.isCharacterDevice);
  EXPECT_FALSE(output.isConsoleOutput);
  EXPECT_TRUE(unshown.StandardHandleInfo(StandardHandle::kInput).isConsoleInput);

  for (int fd : {terminal, terminalSide, null, file}) close(fd);
  std::remove(filePath.c_str());
}

TEST(HostProcess, BreakSettingsAreKept) {
  HostConsole console;
  HostVideo video(console);
  HostProcess process(video, console, {});
  EXPECT_EQ(process.BreakVector(), BreakHandler::kSystem);
  process.SetBreakVector(BreakHandler::kDoNothing);
  EXPECT_EQ(process.BreakVector(), BreakHandler::kDoNothing);
  process.SetBreakChecking(true);
  EXPECT_TRUE(process.BreakChecking());
  process.SetBreakChecking(false);
  EXPECT_FALSE(process.BreakChecking());
}

TEST(HostProcess, OutputGoesToTheStandardOutputAsIsWhenTheScreenIsElsewhere) {
  Pipe output;
  HostConsole console;
  HostVideo video(console);
  HostProcess process(video, console, {}, {.input = 0, .output = output.writer});
  // No line end yet, so this text is held back and comes out together with the rest of the line
  // below.
  process.WriteStandardOutput("Converting File: ");
  EXPECT_EQ(output.ReadAvailable(), "");  // passed on a line at a time
  process.WriteStandardOutput("5.APT       \r\n");
  EXPECT_EQ(output.ReadAvailable(), "Converting File: 5.APT       \r\n");
  // The bell and FFh must arrive as the very bytes given, since a pipe gets no translation. The
  // line feed ends the line and makes them readable.
  process.DirectConsoleOutput('\x07');
  process.DirectConsoleOutput('\xFF');
  process.DirectConsoleOutput('\n');
  EXPECT_EQ(output.ReadAvailable(), "\x07\xFF\n");
  // With no line end in sight, a full buffer has to be passed on anyway. Only part of the 2000
  // bytes is demanded, because the tail may still be held.
  process.WriteStandardOutput(std::string(2000, 'y'));  // a line longer than the buffer
  EXPECT_GE(output.ReadAvailable().size(), 1000u);
  // 0720h is a blank cell, attribute 07h with a space (20h): nothing written above landed on the
  // emulated screen.
  EXPECT_EQ(video.ActivePage()[0], 0x0720);

  output.CloseReader();  // a closed pipe: the write fails quietly and the process lives on
  // Writing to a pipe without a reader raises SIGPIPE, whose default action would end the test
  // program. The size forces a real write instead of one that stays in the buffer.
  process.WriteStandardOutput(std::string(100000, 'x'));
  process.DirectConsoleOutput('x');
  SUCCEED();
}

// Lines on a terminal show what a name holds and never send it: a C1 byte (9Bh is CSI to an
// 8-bit terminal) or an escape.
TEST(HostProcess, LinesOnATerminalShowControlBytesInsteadOfSendingThem) {
  const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  ASSERT_EQ(grantpt(terminal), 0);
  ASSERT_EQ(unlockpt(terminal), 0);
  const int terminalSide = open(ptsname(terminal), O_RDWR | O_NOCTTY);
  ASSERT_GE(terminalSide, 0);
  termios raw{};
  tcgetattr(terminalSide, &raw);
  cfmakeraw(&raw);  // the bytes as written, no CR added
  tcsetattr(terminalSide, TCSANOW, &raw);
  HostConsole console;
  HostVideo video(console);
  struct Case {
    const char* locale;
    std::string shown;
  };
  // In code page 437, 9Bh is the cent sign (U+00A2) and 1Bh the left arrow (U+2190). A UTF-8
  // locale shows those glyphs; the C locale cannot, so each becomes a question mark.
  for (const auto& [locale, shown] :
       {Case{"LANG=C.UTF-8", "\u00A22J\u2190.APT"}, Case{"LC_ALL=C", "?2J?.APT"}}) {
    HostProcess process(video, console, {locale}, {.input = 0, .output = terminalSide});
    // The literal is split after 9B because a hex escape takes every hex digit that follows, and
    // the 2 would become part of it.
    process.WriteStandardOutput(
        "Converting File: \x9B"
        "2J\x1B.APT\r\n");
    process.DirectConsoleOutput('\x9B');
    process.DirectConsoleOutput('\n');
    // The part of the expected name before the '2' is what 9Bh alone turns into, two bytes in
    // UTF-8 or one '?', so it also serves for the single character written directly.
    EXPECT_EQ(support::ReadAvailable(terminal),
              "Converting File: " + shown + "\r\n" + shown.substr(0, shown.find('2')) + "\n")
        << locale;
  }
  close(terminalSide);
  close(terminal);
}

TEST(HostProcess, OutputGoesOntoTheEmulatedScreenWhenItIsShownOnStandardOutput) {
  Pipe screen;
  HostConsole console(screen.writer, ColourDepth::kSixteen, /*drawsOnStandardOutput=*/true);
  HostVideo video(console);
  HostProcess process(video, console, {}, {.input = 0, .output = screen.writer});
  // Two columns before the right edge: 'a' and 'b' fill columns 78 and 79 of row 3, 'c' wraps to
  // row 4, column 0, and the line feed then moves the cursor to row 5.
  video.SetCursorPosition(0, 3, 78);
  process.WriteStandardOutput("ab");
  process.DirectConsoleOutput('c');
  process.DirectConsoleOutput('\r');
  process.DirectConsoleOutput('\n');
  const TextPage page = video.ActivePage();
  // A cell is the attribute in the high byte and the character in the low one, at row * 80 +
  // column; 0761h is 'a' in attribute 07h.
  EXPECT_EQ(page[3 * 80 + 78], 0x0761);
  EXPECT_EQ(page[3 * 80 + 79], 0x0762);
  EXPECT_EQ(page[4 * 80 + 0], 0x0763);
  EXPECT_EQ(video.GetCursor(0).row, 5);
  EXPECT_EQ(video.GetCursor(0).column, 0);
  EXPECT_EQ(screen.ReadAvailable(), "") << "nothing reaches the terminal before Present";
}

TEST(HostProcess, KeysComeFromStandardInputAndEndWithIt) {
  Pipe input;
  HostConsole console;
  HostVideo video(console);
  HostProcess process(video, console, {}, {.input = input.reader, .output = 1});
  // The pipe is open but empty, so the question must be answered without waiting for input.
  EXPECT_FALSE(process.KeyWaiting());
  ASSERT_EQ(write(input.writer, "a\r", 2), 2);
  process.FlushKeyboard();  // not a terminal: nothing is thrown away
  EXPECT_TRUE(process.KeyWaiting());
  EXPECT_EQ(process.ReadKeyWithoutEcho(), 'a');
  EXPECT_EQ(process.ReadKeyWithoutEcho(), '\r');
  input.CloseWriter();
  EXPECT_EQ(process.ReadKeyWithoutEcho(), 0);  // the end of input does not block
  // A descriptor at its end polls as ready, so end of input has to be told apart from a waiting
  // key.
  EXPECT_FALSE(process.KeyWaiting());
  EXPECT_EQ(process.ReadKeyWithoutEcho(), 0);
}

TEST(HostProcess, FlushKeyboardDiscardsTypeAheadOnATerminal) {
  const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  ASSERT_EQ(grantpt(terminal), 0);
  ASSERT_EQ(unlockpt(terminal), 0);
  const int keyboard = open(ptsname(terminal), O_RDWR | O_NOCTTY);
  ASSERT_GE(keyboard, 0);
  termios raw{};
  tcgetattr(keyboard, &raw);
  // In line mode the terminal would hold "xyz" until a line end; raw mode makes each byte readable
  // at once.
  cfmakeraw(&raw);
  tcsetattr(keyboard, TCSANOW, &raw);
  HostConsole console;
  HostVideo video(console);
  HostProcess process(video, console, {}, {.input = keyboard, .output = keyboard});
  ASSERT_EQ(write(terminal, "xyz", 3), 3);
  // The bytes may take a moment to cross the pseudo-terminal, so a first "no" is followed by one
  // more try after 100 ms.
  ASSERT_TRUE(process.KeyWaiting() || (usleep(100000), process.KeyWaiting()));
  process.FlushKeyboard();
  EXPECT_FALSE(process.KeyWaiting());
  // Only what was waiting is dropped; a key typed after the flush is still delivered.
  ASSERT_EQ(write(terminal, "k", 1), 1);
  EXPECT_EQ(process.ReadKeyWithoutEcho(), 'k');
  close(keyboard);
  close(terminal);
}

TEST(HostProcessDeathTest, ExitShowsTheScreenGivesTheTerminalBackAndEndsWithTheStatus) {
  Pipe screen;
  HostConsole console(screen.writer, ColourDepth::kSixteen, false);
  HostVideo video(console);
  HostProcess process(video, console, {});
  video.PutCell(0, 0, 0, 'E', 0x07);
  video.SetCursorPosition(0, 4, 2);
  // The exit happens in a child process, which inherits the pipe, so its last output can be read
  // here afterwards. Present is not called beforehand: Exit itself has to bring the cell onto the
  // terminal.
  EXPECT_EXIT(process.Exit(7), ::testing::ExitedWithCode(7), "");
  const std::string bytes = screen.ReadAvailable();
  support::TerminalModel terminal(25, 80);
  terminal.Feed(bytes);
  EXPECT_EQ(terminal.At(0, 0).glyph, "E");
  // The output must end by resetting the colours, placing the cursor and making it visible.
  // Terminal positions count from 1, so row 4, column 2 becomes 5;3.
  EXPECT_TRUE(bytes.ends_with("\x1b[0m\x1b[5;3H\x1b[?25h")) << bytes.substr(bytes.size() - 20);
}

}  // namespace
}  // namespace do2zo4
