// What the user asked for on the command line. The program deletes files, so anything but a bare
// invocation, --help or --version is refused before the directory or the screen is touched.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace do2zo4 {

enum class CommandAction { kRun, kHelp, kVersion, kUsageError };

struct Command {
  CommandAction action = CommandAction::kRun;
  std::string error;  // for kUsageError: one line naming what was not understood
};

// arguments: the command-line words after the program name.
Command ParseCommandLine(std::span<const std::string_view> arguments);

// The --help text, the --version line and the hint after a usage error.
std::string_view UsageText();
std::string VersionText(std::string_view version);
std::string_view UsageHint();

}  // namespace do2zo4
