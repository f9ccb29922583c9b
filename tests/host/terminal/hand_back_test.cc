// HostTerminal on a pseudo-terminal, in a process run as a job of a small shell that leads the
// terminal's session: the modes it sets and puts back, the signals that end the process, and
// job control, the shell taking the terminal away as it does when it sees a wrapper stop.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "host/terminal/terminal.h"
#include "support/pipe.h"
#include "support/read_available.h"

namespace do2zo4 {
namespace {

using namespace std::chrono_literals;

constexpr char kRestoreBytes[] = "<restore>";

// Commands to the run (and to the shell), each answered with the same byte.
constexpr char kEnterKeyMode = 'k';
constexpr char kLeaveKeyMode = 'l';
constexpr char kExit = 'x';
constexpr char kTakeTerminal = 't';  // the shell makes its own group the foreground
constexpr char kGiveTerminal = 'g';  // and gives the foreground back to the run's group

using support::Pipe;

// The pipes between the test, the shell and the run.
struct Channels {
  Pipe commands, answers;            // test -> run -> test
  Pipe shellCommands, shellAnswers;  // test -> shell -> test
  Pipe events;                       // the run's wait statuses, shell -> test

  // Closes every end a process does not use.
  void KeepOnly(std::initializer_list<int> kept) const {
    for (const Pipe* pipe : {&commands, &answers, &shellCommands, &shellAnswers, &events}) {
      for (const int fd : {pipe->reader, pipe->writer}) {
        if (std::find(kept.begin(), kept.end(), fd) == kept.end()) close(fd);
      }
    }
  }
};

// Waits at most `timeout` for `size` bytes.
bool ReadExactly(int fd, void* data, size_t size, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  size_t done = 0;
  while (done < size) {
    const ssize_t count = read(fd, static_cast<char*>(data) + done, size - done);
    if (count > 0) {
      done += static_cast<size_t>(count);
      continue;
    }
    if (count == 0 || std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// The run: a process group of its own in the foreground, HostTerminal on the terminal (display
// and standard input, quiet), then commands until it is ended.
[[noreturn]] void Run(int terminal, const Channels& channels, int ignoredSignal) {
  channels.KeepOnly({channels.commands.reader, channels.answers.writer});
  setpgid(0, 0);
  sigset_t ttou;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  sigprocmask(SIG_BLOCK, &ttou, nullptr);  // a background process may then take the foreground
  tcsetpgrp(terminal, getpgrp());
  sigprocmask(SIG_UNBLOCK, &ttou, nullptr);
  dup2(terminal, STDIN_FILENO);
  dup2(terminal, STDOUT_FILENO);
  close(terminal);
  if (ignoredSignal != 0) signal(ignoredSignal, SIG_IGN);
  HostTerminal handBack(STDOUT_FILENO, /*quiet=*/true);
  handBack.SetRestoreBytes(kRestoreBytes);
  char command = 'r';  // ready
  if (write(channels.answers.writer, &command, 1) != 1) _exit(91);
  while (read(channels.commands.reader, &command, 1) == 1 || errno == EINTR) {
    if (command == kEnterKeyMode) handBack.EnterKeyMode();
    if (command == kLeaveKeyMode) handBack.LeaveKeyMode();
    if (command == kExit) std::exit(0);  // the hand-back at exit
    if (write(channels.answers.writer, &command, 1) != 1) _exit(92);
  }
  _exit(93);
}

// The shell: leads a new session on the terminal, starts the run as its job and reports each
// change of the run's state, and moves the foreground on command. Ending its command pipe
// ends it and the run.
[[noreturn]] void Shell(const char* terminalPath, const Channels& channels, int ignoredSignal) {
  // Job control as an interactive shell gives it, whatever the test runner left set.
  for (const int signalNumber : {SIGTSTP, SIGTTIN, SIGCONT}) signal(signalNumber, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  signal(SIGTTOU, SIG_IGN);  // as shells do, so that it may set the foreground from behind
  setsid();
  const int terminal = open(terminalPath, O_RDWR);
  if (terminal < 0 || ioctl(terminal, TIOCSCTTY, 0) != 0) _exit(90);
  const pid_t run = fork();
  if (run == 0) {
    signal(SIGTTOU, SIG_DFL);
    Run(terminal, channels, ignoredSignal);
  }
  setpgid(run, run);
  channels.KeepOnly(
      {channels.shellCommands.reader, channels.shellAnswers.writer, channels.events.writer});
  if (write(channels.shellAnswers.writer, &run, sizeof run) != sizeof run) _exit(94);
  for (;;) {
    pollfd commands{channels.shellCommands.reader, POLLIN, 0};
    if (poll(&commands, 1, 2) > 0) {
      char command = 0;
      if (read(channels.shellCommands.reader, &command, 1) != 1) break;
      const pid_t group = command == kTakeTerminal ? getpgrp() : run;
      const char answer = tcsetpgrp(terminal, group) == 0 ? command : '!';
      if (write(channels.shellAnswers.writer, &answer, 1) != 1) break;
    }
    int status = 0;
    if (waitpid(run, &status, WNOHANG | WUNTRACED | WCONTINUED) == run) {
      if (write(channels.events.writer, &status, sizeof status) != sizeof status) break;
    }
  }
  kill(run, SIGKILL);
  _exit(0);
}

class HandBackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(grantpt(master_), 0);
    ASSERT_EQ(unlockpt(master_), 0);
    path_ = ptsname(master_);
    // Kept open so the terminal keeps its modes after the run's end.
    keeper_ = open(path_.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(keeper_, 0);
    ASSERT_EQ(tcgetattr(keeper_, &original_), 0);
    ASSERT_TRUE(original_.c_lflag & ECHO);
    ASSERT_TRUE(original_.c_lflag & ICANON);
  }

  void TearDown() override {
    EndShell();
    if (keeper_ >= 0) close(keeper_);
    if (master_ >= 0) close(master_);
  }

  // Starts the shell and its run, and waits until the run holds the terminal.
  void StartRun(int ignoredSignal = 0) {
    EndShell();
    channels_ = std::make_unique<Channels>();
    shell_ = fork();
    ASSERT_GE(shell_, 0);
    if (shell_ == 0) Shell(path_.c_str(), *channels_, ignoredSignal);
    ASSERT_TRUE(ReadExactly(channels_->shellAnswers.reader, &run_, sizeof run_, 5000ms));
    char ready = 0;
    ASSERT_TRUE(ReadExactly(channels_->answers.reader, &ready, 1, 5000ms));
    ASSERT_EQ(ready, 'r') << "the run did not start";
  }

  void EndShell() {
    if (shell_ <= 0) return;
    channels_.reset();
    waitpid(shell_, nullptr, 0);
    shell_ = -1;
  }

  // Sends a command to the run; false when it did not answer (it is stopped, say).
  bool Tell(char command) const {
    if (write(channels_->commands.writer, &command, 1) != 1) return false;
    char answer = 0;
    return ReadExactly(channels_->answers.reader, &answer, 1, 1000ms) && answer == command;
  }

  bool TellShell(char command) const {
    if (write(channels_->shellCommands.writer, &command, 1) != 1) return false;
    char answer = 0;
    return ReadExactly(channels_->shellAnswers.reader, &answer, 1, 1000ms) && answer == command;
  }

  // The run's next change of state within `timeout`, as a wait status.
  std::optional<int> NextEvent(std::chrono::milliseconds timeout) const {
    int status = 0;
    if (!ReadExactly(channels_->events.reader, &status, sizeof status, timeout)) {
      return std::nullopt;
    }
    return status;
  }

  // The signal that stops the run next within `within`; nullopt while it runs on.
  std::optional<int> StopSignal(std::chrono::milliseconds within) const {
    for (std::optional<int> event; (event = NextEvent(within));) {
      if (WIFSTOPPED(*event)) return WSTOPSIG(*event);
    }
    return std::nullopt;
  }

  // How the run ended, as a wait status; or how it stopped instead.
  int WaitForEnd() const {
    for (std::optional<int> event; (event = NextEvent(5000ms));) {
      if (!WIFCONTINUED(*event)) return *event;
    }
    ADD_FAILURE() << "the run did not end";
    return -1;
  }

  termios Modes() const {
    termios modes{};
    tcgetattr(keeper_, &modes);
    return modes;
  }

  bool Quiet() const { return (Modes().c_lflag & (ECHO | ICANON)) == 0; }

  bool ModesAreOriginal() const {
    const termios now = Modes();
    return now.c_lflag == original_.c_lflag && now.c_cc[VINTR] == original_.c_cc[VINTR] &&
           now.c_cc[VMIN] == original_.c_cc[VMIN];
  }

  bool WaitUntilQuiet() const {
    const auto deadline = std::chrono::steady_clock::now() + 2000ms;
    while (!Quiet()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }

  std::string Output() const { return support::ReadAvailable(master_); }

  int master_ = -1;
  int keeper_ = -1;
  std::string path_;
  termios original_{};
  pid_t shell_ = -1;
  pid_t run_ = -1;
  std::unique_ptr<Channels> channels_;
};

// Every signal whose default action ends the process gives the terminal back first.
TEST_F(HandBackTest, EverySignalThatEndsTheProcessGivesTheTerminalBackFirst) {
  const int endingSignals[] = {
      SIGHUP,    SIGINT,   SIGQUIT,      SIGILL,       SIGTRAP,      SIGABRT, SIGBUS,
      SIGFPE,    SIGUSR1,  SIGSEGV,      SIGUSR2,      SIGPIPE,      SIGALRM, SIGTERM,
      SIGXCPU,   SIGXFSZ,  SIGVTALRM,    SIGPROF,      SIGIO,        SIGPWR,  SIGSYS,
      SIGSTKFLT, SIGRTMIN, SIGRTMIN + 1, SIGRTMIN + 7, SIGRTMAX - 1, SIGRTMAX};
  for (const int signalNumber : endingSignals) {
    SCOPED_TRACE(std::string(strsignal(signalNumber)) + " (" + std::to_string(signalNumber) + ")");
    StartRun();
    ASSERT_TRUE(Quiet()) << "the run's modes are not set";
    Output();
    ASSERT_EQ(kill(run_, signalNumber), 0);
    const int status = WaitForEnd();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signalNumber) << status;
    EXPECT_TRUE(ModesAreOriginal());
    EXPECT_EQ(Output(), kRestoreBytes);
  }
}

TEST_F(HandBackTest, ASignalIgnoredAtStartStaysIgnored) {
  StartRun(SIGUSR1);
  ASSERT_EQ(kill(run_, SIGUSR1), 0);
  EXPECT_TRUE(Tell(kLeaveKeyMode)) << "the run did not live on";
  EXPECT_TRUE(Quiet());
}

// Ctrl-C and Ctrl-\ reach a key read as keys; Ctrl-Z still suspends.
TEST_F(HandBackTest, KeyModeTakesCtrlCAndCtrlBackslashAsKeys) {
  StartRun();
  ASSERT_TRUE(Tell(kEnterKeyMode));
  termios modes = Modes();
  EXPECT_EQ(modes.c_lflag & (ECHO | ICANON), 0u);
  EXPECT_NE(modes.c_lflag & ISIG, 0u);
  EXPECT_EQ(modes.c_cc[VINTR], _POSIX_VDISABLE);
  EXPECT_EQ(modes.c_cc[VQUIT], _POSIX_VDISABLE);
  EXPECT_EQ(modes.c_cc[VSUSP], original_.c_cc[VSUSP]);
  ASSERT_TRUE(Tell(kLeaveKeyMode));
  modes = Modes();
  EXPECT_EQ(modes.c_cc[VINTR], original_.c_cc[VINTR]);
  EXPECT_EQ(modes.c_cc[VQUIT], original_.c_cc[VQUIT]);
  EXPECT_EQ(modes.c_lflag & (ECHO | ICANON), 0u);
}

// Under a wrapper the shell sees the wrapper stop and takes the terminal while the run is still
// handing it back. The run must then stop by Ctrl-Z itself, not by touching the shell's terminal
// (SIGTTOU), and once continued in the foreground it must run on and take the terminal again.
TEST_F(HandBackTest, CtrlZAfterTheShellTookTheTerminalStopsCleanlyAndFgRetakesIt) {
  StartRun();
  ASSERT_TRUE(Quiet());
  ASSERT_TRUE(TellShell(kTakeTerminal));
  Output();
  ASSERT_EQ(kill(run_, SIGTSTP), 0);
  EXPECT_EQ(StopSignal(2000ms), SIGTSTP);
  EXPECT_TRUE(Quiet()) << "the shell's terminal was changed";
  EXPECT_EQ(Output().find(kRestoreBytes), std::string::npos);

  ASSERT_TRUE(TellShell(kGiveTerminal));
  ASSERT_EQ(kill(run_, SIGCONT), 0);
  EXPECT_EQ(StopSignal(300ms), std::nullopt) << "stopped again after being continued";
  EXPECT_TRUE(Tell(kLeaveKeyMode)) << "the run does not run on";
  EXPECT_TRUE(WaitUntilQuiet());

  ASSERT_EQ(kill(run_, SIGTERM), 0);
  const int status = WaitForEnd();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  EXPECT_TRUE(ModesAreOriginal());
}

// In the foreground: Ctrl-Z hands back, fg takes the terminal again.
TEST_F(HandBackTest, CtrlZInTheForegroundHandsBackAndContinueRetakes) {
  StartRun();
  Output();
  ASSERT_EQ(kill(run_, SIGTSTP), 0);
  EXPECT_EQ(StopSignal(2000ms), SIGTSTP);
  EXPECT_TRUE(ModesAreOriginal());
  EXPECT_EQ(Output(), kRestoreBytes);
  ASSERT_EQ(kill(run_, SIGCONT), 0);
  EXPECT_TRUE(WaitUntilQuiet());
  EXPECT_TRUE(Tell(kLeaveKeyMode));
}

// Out of the foreground no mode is touched, neither for a key read nor at the end.
TEST_F(HandBackTest, OutOfTheForegroundNoModeIsTouched) {
  StartRun();
  ASSERT_TRUE(TellShell(kTakeTerminal));
  EXPECT_TRUE(Tell(kEnterKeyMode)) << "stopped at the key mode";
  EXPECT_NE(Modes().c_cc[VINTR], _POSIX_VDISABLE);
  EXPECT_TRUE(Tell(kLeaveKeyMode));
  ASSERT_EQ(write(channels_->commands.writer, &kExit, 1), 1);
  const int status = WaitForEnd();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(Quiet()) << "the shell's terminal was changed";
}

}  // namespace
}  // namespace do2zo4
