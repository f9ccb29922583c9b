// The host screen on a real terminal (a tmux pane): what the user sees, that typed keys stay
// off the screen, and that the terminal comes back usable however the program ends.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <string>
#include <thread>

#include "support/tmux_session.h"

namespace do2zo4 {
namespace {

using support::ModelColour;
using support::TmuxOptions;
using support::TmuxSession;
using namespace std::chrono_literals;

const std::string kDemo = std::string(DO2ZO4_TEST_BIN_DIR) + "/video_demo";

// The terminal's number for PC colour n (PC and terminal order red and blue differently).
ModelColour TerminalColour(int pc) {
  // Yellow is PC colour 14: the low three bits, 6, map to 3, and the bright bit adds 8, which
  // gives terminal colour 11.
  static constexpr int kNumbers[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  return ModelColour::Numbered(static_cast<uint32_t>(kNumbers[pc & 7] + (pc & 8)));
}

TmuxOptions WithEnvironment(std::string entry) {
  TmuxOptions options;
  options.environment = {std::move(entry)};
  return options;
}

class HostTerminalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so the tests below may take tmux for
    // granted.
    if (!TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed: no terminal to test on";
  }

  // Starts `command` in a pane and waits for the demo's key prompt.
  std::unique_ptr<TmuxSession> StartDemo(const std::string& command, TmuxOptions options = {}) {
    // The checks here are EXPECTs, because a function that returns a value cannot use ASSERT. The
    // caller therefore gets a session even when the demo did not come up, and its own checks then
    // fail as well.
    auto session = std::make_unique<TmuxSession>(command, std::move(options));
    EXPECT_TRUE(session->started()) << session->error();
    EXPECT_TRUE(session->WaitForText("Press a key")) << session->Text();
    return session;
  }

  // The shell after the program must echo what is typed and run it.
  static void ExpectShellWorks(const TmuxSession& session) {
    // The typed line contains 6*7 but not 42, so a row that reads just 42 can only come from the
    // shell having run it. Echo is checked before Enter, while the typed line is still the last
    // thing on the terminal.
    session.SendText("echo $((6*7))");
    EXPECT_TRUE(session.WaitForText("echo $((6*7))")) << "typing does not echo:\n"
                                                      << session.Text();
    session.SendKeys("Enter");
    EXPECT_TRUE(session.WaitUntil([&] {
      for (const std::string& row : session.Rows()) {
        if (row == "42") return true;
      }
      return false;
    })) << session.Text();
  }
};

TEST_F(HostTerminalTest, ShowsCharactersAndColoursAndEndsOnAKeyWithTheTerminalBack) {
  auto session = StartDemo(kDemo);
  const std::vector<std::string> rows = session->Rows();
  ASSERT_EQ(rows.size(), 25u);
  EXPECT_EQ(rows[2], "          ╔════════╗");
  EXPECT_EQ(rows[3], "          ║  DEMO  ║");
  EXPECT_EQ(rows[9], "☺☻♥♦♣♠•◘○◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼");
  EXPECT_EQ(rows[11], "Hello");  // standard output, onto the screen
  const auto screen = session->Screen();
  EXPECT_EQ(screen.At(2, 10).foreground, TerminalColour(14));
  EXPECT_EQ(screen.At(2, 10).background, TerminalColour(1));
  EXPECT_EQ(screen.At(3, 13).foreground, TerminalColour(15));
  // Row 6 shows all sixteen foregrounds, one per column. Row 7 has only eight backgrounds, since
  // the fourth background bit means blink, which row 8 tests.
  for (int colour = 0; colour < 16; ++colour) {
    EXPECT_EQ(screen.At(6, colour).foreground, TerminalColour(colour)) << colour;
    EXPECT_EQ(screen.At(6, colour).background, TerminalColour(0)) << colour;
  }
  for (int colour = 0; colour < 8; ++colour) {
    EXPECT_EQ(screen.At(7, colour).background, TerminalColour(colour)) << colour;
  }
  EXPECT_TRUE(screen.At(8, 0).blink);
  EXPECT_FALSE(screen.At(8, 1).blink);
  EXPECT_FALSE(session->Cursor().visible);

  session->SendText("x");
  // The demo ends with 7 after a key. That differs from 0 and from the 128 + n of a signal, so the
  // status proves which way it ended.
  EXPECT_EQ(session->WaitForExit(), 7);
  EXPECT_TRUE(session->WaitForText("Key: x")) << session->Text();
  // The shell's prompt stands where the program left the hardware cursor, in plain colours.
  EXPECT_TRUE(session->WaitUntil([&] { return session->Rows().at(20) == "     $"; }))
      << session->Text();
  // Column 5 holds the prompt's own dollar sign. The terminal's default colours there show that
  // the program's last colours did not leak into the shell.
  EXPECT_EQ(session->Screen().At(20, 5).foreground, ModelColour{});
  EXPECT_EQ(session->Screen().At(20, 5).background, ModelColour{});
  EXPECT_TRUE(session->Cursor().visible);
  ExpectShellWorks(*session);
}

TEST_F(HostTerminalTest, KeysTypedWhileBusyDoNotEchoAndAreDiscardedBeforeThePrompt) {
  // StartDemo would wait for the key prompt, but this test has to type before that, during the
  // pause set here.
  TmuxSession session(kDemo, WithEnvironment("VIDEO_DEMO_PAUSE_MS=3000"));
  ASSERT_TRUE(session.started()) << session.error();
  ASSERT_TRUE(session.WaitForText("DEMO"));
  session.SendText("abc");
  session.SendKeys("C-c");  // while busy, Ctrl-C and Ctrl-\ do nothing at all
  session.SendKeys("C-\\");
  // That something does not appear cannot be waited for, so the terminal gets a moment in which an
  // echo would show.
  std::this_thread::sleep_for(200ms);
  const std::string busy = session.Text();
  // If the prompt were already up, the keys might have been typed too late to count as type-ahead,
  // and the checks below would prove nothing.
  ASSERT_EQ(busy.find("Press a key"), std::string::npos) << "the pause ended too early to tell";
  EXPECT_EQ(busy.find("abc"), std::string::npos) << busy;

  ASSERT_TRUE(session.WaitForText("Press a key"));
  // Had one of the keys stayed in the queue, the demo would have taken it at once and ended within
  // this time.
  EXPECT_FALSE(session.WaitForExit(300ms).has_value()) << "type-ahead was taken as the key";
  session.SendText("k");
  EXPECT_EQ(session.WaitForExit(), 7);
  EXPECT_TRUE(session.WaitForText("Key: k")) << session.Text();
}

// A key read does not check for Ctrl-C: Ctrl-C and Ctrl-\ are read as their codes.
TEST_F(HostTerminalTest, CtrlCAndCtrlBackslashAreKeysToAKeyRead) {
  for (const auto& [keyName, glyph] : {std::pair{"C-c", "\u2665"}, std::pair{"C-\\", "\u221F"}}) {
    SCOPED_TRACE(keyName);
    auto session = StartDemo(kDemo);
    session->SendKeys(keyName);
    EXPECT_EQ(session->WaitForExit(), 7);
    EXPECT_TRUE(session->WaitForText(std::string("Key: ") + glyph)) << session->Text();
    ExpectShellWorks(*session);
  }
}

TEST_F(HostTerminalTest, FatalSignalWhileWaitingForTheKeyGivesTheTerminalBack) {
  struct Case {
    int signalNumber;
    int status;
    const char* shellReport;
  };
  // The shell reports death by a signal as 128 plus its number: 128 + 15 = 143 for SIGTERM and 128
  // + 1 = 129 for SIGHUP. So the program must really die of the signal, or at least end with the
  // same status.
  for (const auto& [signalNumber, status, shellReport] :
       {Case{SIGTERM, 143, "Terminated"}, Case{SIGHUP, 129, "Hangup"}}) {
    SCOPED_TRACE(shellReport);
    auto session = StartDemo(kDemo);
    const std::optional<pid_t> pid = session->CommandPid();
    ASSERT_TRUE(pid.has_value());
    ASSERT_EQ(kill(*pid, signalNumber), 0);
    EXPECT_EQ(session->WaitForExit(), status);
    // The cursor comes back where the program had it: below "Hello", on row 12, where the
    // shell reports the signal in plain colours.
    EXPECT_TRUE(session->WaitUntil([&] { return session->Rows().at(13).starts_with("$ "); }))
        << session->Text();
    // The prompt on row 13 is printed after the report on row 12, so once it has been seen, the
    // report can be read without another wait.
    EXPECT_EQ(session->Rows().at(12).rfind(shellReport, 0), 0u) << session->Text();
    EXPECT_TRUE(session->Cursor().visible);
    EXPECT_EQ(session->Screen().At(12, 0).background, ModelColour{});
    EXPECT_EQ(session->Screen().At(12, 0).foreground, ModelColour{});
    ExpectShellWorks(*session);
  }
}

TEST_F(HostTerminalTest, CtrlZGivesTheTerminalBackAndFgRedrawsTheScreen) {
  // An empty command gives a plain shell. The demo is then typed into it as a job, which Ctrl-Z
  // and fg need.
  TmuxSession session("");
  ASSERT_TRUE(session.started()) << session.error();
  ASSERT_TRUE(session.WaitForText("$"));
  session.SendText(kDemo);
  session.SendKeys("Enter");
  ASSERT_TRUE(session.WaitForText("Press a key"));
  session.SendKeys("C-z");
  ASSERT_TRUE(session.WaitForText("Stopped")) << session.Text();
  EXPECT_TRUE(session.Cursor().visible);
  // Besides testing the shell, this leaves a row with 42 on the terminal, which the redraw after
  // fg has to remove.
  ExpectShellWorks(session);

  session.SendText("fg");
  session.SendKeys("Enter");
  // Both conditions are needed: the old prompt text might still be visible from before the stop,
  // and only a cleared terminal no longer says Stopped.
  EXPECT_TRUE(session.WaitUntil([&] {
    const std::string text = session.Text();
    return text.find("Stopped") == std::string::npos &&
           text.find("Press a key") != std::string::npos;
  })) << session.Text();
  // The demo had its cursor hidden, and the stop made it visible for the shell, so coming back
  // must hide it again.
  EXPECT_TRUE(session.WaitUntil([&] { return !session.Cursor().visible; }));
  EXPECT_EQ(session.Text().find("42"), std::string::npos);
  session.SendText("q");
  ASSERT_TRUE(session.WaitForText("Key: q")) << session.Text();
  session.SendText("echo status $?");
  session.SendKeys("Enter");
  EXPECT_TRUE(session.WaitForText("status 7")) << session.Text();
}

TEST_F(HostTerminalTest, BackgroundJobLeavesTheTerminalToTheShellUntilFg) {
  TmuxSession session("");
  ASSERT_TRUE(session.started()) << session.error();
  ASSERT_TRUE(session.WaitForText("$"));
  session.SendText(kDemo + " &");
  session.SendKeys("Enter");
  ExpectShellWorks(session);
  // It stops as soon as it would touch the terminal (the shell tells at its next prompt).
  EXPECT_TRUE(session.WaitUntil([&] {
    // The command is typed anew on every try, as the shell may have answered the last one before
    // the job had stopped.
    session.SendText("jobs");
    session.SendKeys("Enter");
    return session.WaitForText("Stopped", std::chrono::milliseconds(500));
  })) << session.Text();
  // The search respects case, so the lower-case video_demo in the typed command does not count as
  // the demo's screen.
  EXPECT_EQ(session.Text().find("DEMO"), std::string::npos) << session.Text();
  EXPECT_TRUE(session.Cursor().visible);

  session.SendText("fg");
  session.SendKeys("Enter");
  ASSERT_TRUE(session.WaitForText("Press a key")) << session.Text();
  EXPECT_EQ(session.Text().find("Stopped"), std::string::npos) << session.Text();
  session.SendText("q");
  ASSERT_TRUE(session.WaitForText("Key: q")) << session.Text();
  session.SendText("echo status $?");
  session.SendKeys("Enter");
  EXPECT_TRUE(session.WaitForText("status 7")) << session.Text();
}

TEST_F(HostTerminalTest, RedirectedOutputLeavesTheScreenOnTheControllingTerminal) {
  TmuxSession probe("");  // only for its directory
  const std::string output = probe.directory() + "/out";
  auto session = StartDemo(kDemo + " > " + output);
  EXPECT_TRUE(session->Text().find("DEMO") != std::string::npos);
  EXPECT_EQ(session->Text().find("Hello"), std::string::npos);
  session->SendText("k");
  EXPECT_EQ(session->WaitForExit(), 7);
  // The demo has ended by now, so the file is complete. Binary mode keeps the carriage return.
  std::ifstream file(output, std::ios::binary);
  const std::string written((std::istreambuf_iterator<char>(file)),
                            std::istreambuf_iterator<char>());
  // The whole content is compared, so a single escape sequence or a piece of the screen in the
  // redirected output would fail the test.
  EXPECT_EQ(written, "Hello\r\n");
}

TEST_F(HostTerminalTest, DumbTerminalGetsNoScreenButStillReadsTheKey) {
  TmuxSession session(kDemo, WithEnvironment("TERM=dumb"));
  // StartDemo cannot be used here: the key prompt is part of the screen that this terminal never
  // gets.
  ASSERT_TRUE(session.started()) << session.error();
  ASSERT_TRUE(session.WaitForText("Hello")) << session.Text();  // written as is
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(session.Text().find("DEMO"), std::string::npos) << session.Text();
  session.SendText("k");
  EXPECT_EQ(session.WaitForExit(), 7);
  EXPECT_EQ(session.Text().find("DEMO"), std::string::npos) << session.Text();
}

TEST_F(HostTerminalTest, TrueColourTerminalGetsThePaletteAsRgb) {
  auto session = StartDemo(kDemo, WithEnvironment("COLORTERM=truecolor"));
  const auto screen = session->Screen();
  // The same cell is terminal colour 11 in the sixteen-colour test. Here the palette value itself
  // arrives, independent of the user's colour scheme.
  EXPECT_EQ(screen.At(2, 10).foreground, ModelColour::Rgb(0xFFFF55));
  EXPECT_EQ(screen.At(2, 10).background, ModelColour::Rgb(0x0000AA));
  EXPECT_EQ(screen.At(6, 6).foreground, ModelColour::Rgb(0xAA5500));
  session->SendText("k");
  EXPECT_EQ(session->WaitForExit(), 7);
}

TEST_F(HostTerminalTest, SmallTerminalShowsTheTopLeftOfTheScreen) {
  TmuxOptions small;
  // The box starts at column 10, so 15 columns leave its corner and four of its bars. The key
  // prompt is on row 13, so 14 rows are the fewest with which StartDemo can still find it.
  small.columns = 15;
  small.rows = 14;
  auto session = StartDemo(kDemo, small);
  const std::vector<std::string> rows = session->Rows();
  ASSERT_EQ(rows.size(), 14u);
  EXPECT_EQ(rows[2], "          ╔════");
  EXPECT_EQ(rows[6], "###############");
  EXPECT_EQ(rows[13], "Press a key");
  session->SendText("k");
  EXPECT_EQ(session->WaitForExit(), 7);
}

}  // namespace
}  // namespace do2zo4
