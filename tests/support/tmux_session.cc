// tmux driven through its command line: every query is one tmux client invocation against the
// session's private socket.
#include "tmux_session.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace do2zo4::support {
namespace {

constexpr std::chrono::milliseconds kPollInterval{20};

std::optional<std::string> FindOnPath(std::string_view program) {
  const char* path = std::getenv("PATH");
  std::istringstream directories(path != nullptr ? path : "/usr/bin:/bin");
  std::string directory;
  while (std::getline(directories, directory, ':')) {
    const std::string candidate =
        (directory.empty() ? "." : directory) + "/" + std::string(program);
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

std::string ShellQuote(std::string_view text) {
  std::string quoted = "'";
  for (char character : text) {
    if (character == '\'') {
      quoted += "'\\''";
    } else {
      quoted += character;
    }
  }
  return quoted + "'";
}

std::string EnvironmentValue(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : fallback;
}

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The shell script the pane runs: the environment, the command with its pid and status
// recorded, then an interactive shell.
std::string WrapperScript(std::string_view command, const TmuxOptions& options,
                          const std::string& directory, const std::string& tmux,
                          const std::string& socket) {
  // Ctrl-C and Ctrl-\ reach the whole foreground group, this script included: it must live on
  // to record the status. A trap, unlike ignoring, is not inherited by the command.
  std::string script = "trap : INT QUIT\n";
  // A test that is killed cannot end its server: a watcher does when the test is gone.
  script += "(trap '' INT QUIT HUP; while kill -0 " + std::to_string(getpid()) +
            " 2>/dev/null; do sleep 1; done; " + ShellQuote(tmux) + " -S " + ShellQuote(socket) +
            " kill-server) </dev/null >/dev/null 2>&1 &\n";
  for (const std::string& name : options.unset) script += "unset " + name + "\n";
  for (const std::string& entry : options.environment) {
    const size_t equals = entry.find('=');
    script +=
        "export " + entry.substr(0, equals) + "=" + ShellQuote(entry.substr(equals + 1)) + "\n";
  }
  if (!command.empty()) {
    const std::string quotedDirectory = ShellQuote(directory);
    script += "sh -c 'echo $$ > \"$0/pid.new\" && mv \"$0/pid.new\" \"$0/pid\" && exec " +
              std::string(command) + "' " + quotedDirectory + "\n";
    script += "echo $? > " + ShellQuote(directory + "/status.new") + " && mv " +
              ShellQuote(directory + "/status.new") + " " + ShellQuote(directory + "/status") +
              "\n";
  }
  script += "PS1='$ ' exec sh -i\n";
  return script;
}

}  // namespace

bool TmuxSession::Available() {
  return FindOnPath("tmux").has_value();
}

TmuxSession::TmuxSession(std::string_view command, TmuxOptions options)
    : options_(std::move(options)) {
  std::string pattern = (std::filesystem::temp_directory_path() / "do2zo4-tmux-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    error_ = "cannot make a temporary directory";
    return;
  }
  directory_ = pattern;
  socket_ = directory_ + "/socket";
  environment_ = {"PATH=" + EnvironmentValue("PATH", "/usr/bin:/bin"),
                  "HOME=" + EnvironmentValue("HOME", "/"), "LANG=C.UTF-8"};
  if (command.find('\'') != std::string_view::npos) {
    error_ = "the command must not contain single quotes";
    return;
  }
  const std::optional<std::string> tmux = FindOnPath("tmux");
  if (!tmux) {
    error_ = "tmux not found";
    return;
  }
  WriteFile(directory_ + "/wrapper.sh",
            WrapperScript(command, options_, directory_, *tmux, socket_));
  // The server's environment has no SHELL, so tmux would run the pane through the account's
  // login shell, which for a service account such as nobody refuses to start. That shell then
  // gives way to the wrapper: left waiting in the foreground, Ctrl-C would end it and the pane.
  WriteFile(directory_ + "/tmux.conf",
            "set -g status off\nset -g history-limit 0\nset -g default-shell /bin/sh\n");
  const ToolResult result =
      Tmux({"-f", directory_ + "/tmux.conf", "new-session", "-d", "-s", "main", "-x",
            std::to_string(options_.columns), "-y", std::to_string(options_.rows),
            "exec sh " + ShellQuote(directory_ + "/wrapper.sh")});
  started_ = result.status == 0;
  if (!started_) error_ = "tmux new-session failed: " + result.output;
}

TmuxSession::~TmuxSession() {
  if (started_) Tmux({"kill-server"});
  if (!directory_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
  }
}

std::vector<std::string> TmuxSession::Rows() const {
  std::vector<std::string> rows;
  std::istringstream lines(Tmux({"capture-pane", "-p", "-t", "main"}).output);
  std::string line;
  while (std::getline(lines, line)) rows.push_back(line);
  return rows;
}

std::string TmuxSession::Text() const {
  std::string text;
  for (const std::string& row : Rows()) text += row + "\n";
  return text;
}

TerminalModel TmuxSession::Screen() const {
  TerminalModel model(options_.rows, options_.columns);
  std::string capture = Tmux({"capture-pane", "-p", "-e", "-N", "-t", "main"}).output;
  // Each row ends with a line end; the last one must not scroll the model.
  if (!capture.empty() && capture.back() == '\n') capture.pop_back();
  model.Feed(capture, /*newlineIsCrLf=*/true);
  return model;
}

PaneCursor TmuxSession::Cursor() const {
  std::istringstream fields(
      Tmux({"display-message", "-p", "-t", "main", "#{cursor_y} #{cursor_x} #{cursor_flag}"})
          .output);
  PaneCursor cursor;
  int visible = 1;
  fields >> cursor.row >> cursor.column >> visible;
  cursor.visible = visible != 0;
  return cursor;
}

void TmuxSession::SendKeys(std::string_view keyName) const {
  Tmux({"send-keys", "-t", "main", std::string(keyName)});
}

void TmuxSession::SendText(std::string_view text) const {
  Tmux({"send-keys", "-t", "main", "-l", std::string(text)});
}

bool TmuxSession::WaitUntil(const std::function<bool()>& condition,
                            std::chrono::milliseconds timeout) const {
  const Clock::time_point deadline = Clock::now() + timeout;
  for (;;) {
    if (condition()) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kPollInterval);
  }
}

bool TmuxSession::WaitForText(std::string_view text, std::chrono::milliseconds timeout) const {
  return WaitUntil([&] { return Text().find(text) != std::string::npos; }, timeout);
}

std::optional<int> TmuxSession::WaitForExit(std::chrono::milliseconds timeout) const {
  std::optional<std::string> status;
  if (!WaitUntil([&] { return (status = ReadSessionFile("status")).has_value(); }, timeout)) {
    return std::nullopt;
  }
  return std::atoi(status->c_str());
}

std::optional<pid_t> TmuxSession::CommandPid(std::chrono::milliseconds timeout) const {
  std::optional<std::string> pid;
  if (!WaitUntil([&] { return (pid = ReadSessionFile("pid")).has_value(); }, timeout)) {
    return std::nullopt;
  }
  return static_cast<pid_t>(std::atol(pid->c_str()));
}

// The files are renamed into place once complete, so a file that exists is whole.
std::optional<std::string> TmuxSession::ReadSessionFile(std::string_view name) const {
  std::ifstream file(directory_ + "/" + std::string(name));
  if (!file) return std::nullopt;
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

TmuxSession::ToolResult TmuxSession::Tmux(std::vector<std::string> arguments) const {
  static const std::optional<std::string> tmux = FindOnPath("tmux");
  ToolResult result;
  if (!tmux) {
    result.output = "tmux not found";
    return result;
  }
  arguments.insert(arguments.begin(), {*tmux, "-u", "-S", socket_});
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment = environment_;
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  // Close-on-exec, so the tmux server that new-session forks keeps no end of the pipe open:
  // reading it would otherwise never end.
  int output[2];
  if (pipe2(output, O_CLOEXEC) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, output[1], STDERR_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  pid_t child = 0;
  const int spawned =
      posix_spawn(&child, tmux->c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(output[1]);
  if (spawned == 0) {
    char buffer[4096];
    ssize_t count = 0;
    while ((count = read(output[0], buffer, sizeof buffer)) > 0) {
      result.output.append(buffer, static_cast<size_t>(count));
    }
    int status = 0;
    if (waitpid(child, &status, 0) == child && WIFEXITED(status))
      result.status = WEXITSTATUS(status);
  }
  close(output[0]);
  return result;
}

}  // namespace do2zo4::support
