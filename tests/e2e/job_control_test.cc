// The built program under job control in a real terminal (a tmux pane with an interactive sh):
// Ctrl-Z and fg again and again while a wrapper stands between the shell and the program, and
// a run in a background process group (a script's `timeout N`) that fails. Every step has a
// time limit, so a program that freezes fails the test instead of hanging it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>

#include "support/program_run.h"
#include "support/tmux_session.h"

namespace do2zo4 {
namespace {

using support::ScratchDirectory;
using support::TmuxSession;
using namespace std::chrono_literals;

constexpr char kPrompt[] = "Hit any key to return to system";
constexpr char kReport[] = "Overflow in line 0 of module DO2ZO4   at address 0001:";
const std::string kClear = "printf '\\033[H\\033[2J'; ";  // a blank pane for the next command

// A directory whose only day file fails the run (its day number is out of range).
struct FailingDirectory {
  FailingDirectory() { directory.Write("40000.APT", support::BytesOf("a day")); }
  std::string Program() const {
    return "env -C " + directory.path().string() + " " + DO2ZO4_BINARY;
  }
  ScratchDirectory directory;
};

class JobControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
    session_ = std::make_unique<TmuxSession>("");
    ASSERT_TRUE(session_->started()) << session_->error();
    ASSERT_TRUE(session_->WaitForText("$"));
  }

  void Type(const std::string& line) const {
    session_->SendText(line);
    session_->SendKeys("Enter");
  }

  // The program's screen is up and waits for its key; the shell's job report is gone.
  bool ProgramWaitsForItsKey() const {
    const std::string text = session_->Text();
    return text.find(kPrompt) != std::string::npos && text.find("Stopped") == std::string::npos &&
           !session_->Cursor().visible;
  }

  // Ctrl-Z, then fg, `rounds` times: each Ctrl-Z must give the shell its prompt and job report,
  // each fg the program's screen again.
  void SuspendAndResume(int rounds) const {
    for (int round = 1; round <= rounds; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      session_->SendKeys("C-z");
      ASSERT_TRUE(session_->WaitForText("Stopped", 5000ms)) << session_->Text();
      EXPECT_TRUE(session_->WaitUntil([&] { return session_->Cursor().visible; }, 2000ms));
      Type("fg");
      ASSERT_TRUE(session_->WaitUntil([&] { return ProgramWaitsForItsKey(); }, 5000ms))
          << "frozen after fg:\n"
          << session_->Text();
    }
  }

  static bool Installed(const char* program) { return access(program, X_OK) == 0; }

  std::unique_ptr<TmuxSession> session_;
};

TEST_F(JobControlTest, CtrlZAndFgTenTimesUnderBashC) {
  if (!Installed("/bin/bash")) GTEST_SKIP() << "bash is not installed";
  const FailingDirectory failing;
  Type("bash -c '" + failing.Program() + "; echo status $?'");
  ASSERT_TRUE(session_->WaitUntil([&] { return ProgramWaitsForItsKey(); })) << session_->Text();
  SuspendAndResume(10);
  session_->SendText("q");
  EXPECT_TRUE(session_->WaitForText("status 255", 5000ms)) << session_->Text();
}

TEST_F(JobControlTest, CtrlZAndFgTenTimesUnderTimeoutForeground) {
  if (!Installed("/usr/bin/timeout")) GTEST_SKIP() << "timeout is not installed";
  const FailingDirectory failing;
  Type("timeout --foreground 120 " + failing.Program());
  ASSERT_TRUE(session_->WaitUntil([&] { return ProgramWaitsForItsKey(); })) << session_->Text();
  SuspendAndResume(10);
  session_->SendText("q");
  ASSERT_TRUE(session_->WaitUntil([&] { return session_->Cursor().visible; }, 5000ms));
  Type("echo status $?");  // fg's status is the job's
  EXPECT_TRUE(session_->WaitForText("status 255", 5000ms)) << session_->Text();
}

// `timeout N` without --foreground runs the program in a process group of its own, in the
// background of the terminal: nothing is drawn, no key is waited for, and the report line comes
// on standard error, unless the terminal stops background writes (tostop).
TEST_F(JobControlTest, FailingRunInABackgroundGroupShowsItsReportAndEndsAt255) {
  if (!Installed("/usr/bin/timeout")) GTEST_SKIP() << "timeout is not installed";
  const FailingDirectory failing;
  const std::string script = session_->directory() + "/convert.sh";
  std::ofstream(script) << "timeout 60 " << failing.Program() << "\necho status $?\n";
  struct Case {
    const char* name;
    const char* before;
    const char* after;
    bool reportShown;
  };
  for (const auto& [name, before, after, reportShown] :
       {Case{"plain", "", "", true}, Case{"tostop", "stty tostop; ", "; stty -tostop", false}}) {
    SCOPED_TRACE(name);
    Type(kClear + before + "sh " + script + after);
    ASSERT_TRUE(session_->WaitForText("status 255", 10000ms)) << session_->Text();
    const std::string text = session_->Text();
    EXPECT_EQ(text.find(kReport) != std::string::npos, reportShown) << text;
    EXPECT_EQ(text.find(kPrompt), std::string::npos) << text;
    EXPECT_EQ(text.find("Meridax"), std::string::npos) << "drawn from the background:\n" << text;
    EXPECT_TRUE(session_->Cursor().visible);
  }
  EXPECT_TRUE(failing.directory.Exists("40000.APT"));

  // Standard error elsewhere: it gets the report line alone, ended by CR LF, and then, as it is
  // apart from the screen, the line that names the file.
  const std::string errors = session_->directory() + "/errors";
  Type(kClear + "sh " + script + " 2>" + errors);
  ASSERT_TRUE(session_->WaitForText("status 255", 10000ms)) << session_->Text();
  std::ifstream file(errors, std::ios::binary);
  const std::string written((std::istreambuf_iterator<char>(file)),
                            std::istreambuf_iterator<char>());
  const std::string hint =
      "do2zo4: 40000.APT: Overflow; see DIAGNOSTICS in do2zo4(1), or run do2zo4 --list\n";
  EXPECT_TRUE(written.starts_with(kReport) && written.ends_with("\r\n" + hint) &&
              written.find('\n') == written.size() - hint.size() - 1)
      << written;
  EXPECT_EQ(session_->Text().find("do2zo4: "), std::string::npos) << session_->Text();
}

}  // namespace
}  // namespace do2zo4
