// What the user asked for on the command line. The program deletes files, so anything but a bare
// invocation or one of the modes that only print (--help, --version, --list, --check) is
// refused before the directory or the screen is touched.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace do2zo4 {

enum class CommandAction { kRun, kHelp, kVersion, kList, kCheck, kUsageError };

struct Command {
  CommandAction action = CommandAction::kRun;
  std::string error;  // for kUsageError: one line naming what was not understood
  // For kCheck: the file named (a host path), or none for the "ma.dat" of this directory.
  std::optional<std::string> checkFile;
  bool verbose = false;  // for kCheck: a line per record as well
};

// arguments: the command-line words after the program name.
Command ParseCommandLine(std::span<const std::string_view> arguments);

// The --help text, the --version line and the hint after a usage error.
std::string_view UsageText();
std::string VersionText(std::string_view version);
std::string_view UsageHint();

}  // namespace do2zo4
