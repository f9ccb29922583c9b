// A real terminal for tests: a private tmux server running one command in an 80x25 pane (size
// and environment settable), with the pane's text, colours and cursor readable, keys sendable,
// and the command's exit status and process id reported. After the command the pane runs an
// interactive sh, so a test can also check that the terminal still works.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "terminal_model.h"

namespace do2zo4::support {

struct TmuxOptions {
  int columns = 80;
  int rows = 25;
  std::vector<std::string> environment;  // "NAME=value", exported to the command and the shell
  std::vector<std::string> unset;        // names removed from their environment
};

struct PaneCursor {
  int row = 0;
  int column = 0;
  bool visible = true;
};

class TmuxSession {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kDefaultTimeout{10000};

  // Whether tmux can be run at all; tests skip when not.
  static bool Available();

  // Starts `command` in a new pane; the command is run with sh's exec, so it should be one
  // simple command (redirections allowed). An empty command starts the shell at once. The
  // environment is small: PATH, HOME, LANG=C.UTF-8, TERM as tmux sets it, then `options`.
  explicit TmuxSession(std::string_view command, TmuxOptions options = {});
  // Ends the tmux server and removes the session's files.
  ~TmuxSession();

  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  // False when tmux could not start the pane; error() says why.
  bool started() const { return started_; }
  const std::string& error() const { return error_; }
  // A directory of the session's own that the test may use for files; removed at the end.
  const std::string& directory() const { return directory_; }

  // The pane's text, one string per row, trailing blanks cut.
  std::vector<std::string> Rows() const;
  // The pane's text as one string, rows joined with '\n'.
  std::string Text() const;
  // The pane with colours and attributes, as a model of the terminal.
  TerminalModel Screen() const;
  PaneCursor Cursor() const;

  // Keys by tmux name ("Enter", "C-c", "C-z", "q"), or text typed literally.
  void SendKeys(std::string_view keyName) const;
  void SendText(std::string_view text) const;

  // Polls until the condition holds; false at the timeout.
  bool WaitUntil(const std::function<bool()>& condition,
                 std::chrono::milliseconds timeout = kDefaultTimeout) const;
  bool WaitForText(std::string_view text,
                   std::chrono::milliseconds timeout = kDefaultTimeout) const;

  // The command's exit status as sh reports it (128 + n after signal n); nullopt at the
  // timeout, or when no command was given.
  std::optional<int> WaitForExit(std::chrono::milliseconds timeout = kDefaultTimeout) const;
  // The command's process id, once it has started.
  std::optional<pid_t> CommandPid(std::chrono::milliseconds timeout = kDefaultTimeout) const;

 private:
  struct ToolResult {
    int status = -1;
    std::string output;
  };
  ToolResult Tmux(std::vector<std::string> arguments) const;
  std::optional<std::string> ReadSessionFile(std::string_view name) const;

  std::string directory_;
  std::string socket_;
  std::vector<std::string> environment_;  // of the tmux server
  TmuxOptions options_;
  bool started_ = false;
  std::string error_;
};

}  // namespace do2zo4::support
