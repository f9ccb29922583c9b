#include "run/command_line.h"

namespace do2zo4 {

Command ParseCommandLine(std::span<const std::string_view> arguments) {
  if (arguments.empty()) return {};
  if (arguments.size() == 1 && arguments[0] == "--help") return {CommandAction::kHelp, {}};
  if (arguments.size() == 1 && arguments[0] == "--version") return {CommandAction::kVersion, {}};
  const std::string_view first = arguments[0];
  if (first == "--help" || first == "--version") {
    return {CommandAction::kUsageError, "do2zo4: " + std::string(first) + " takes no arguments"};
  }
  const bool isOption = first.size() > 1 && first[0] == '-';
  return {CommandAction::kUsageError,
          std::string("do2zo4: ") + (isOption ? "unknown option '" : "unexpected argument '") +
              std::string(first) + "'"};
}

std::string_view UsageText() {
  return "Usage: do2zo4 [--help | --version]\n"
         "\n"
         "Converts every legacy appointment file (*.apt) in the current directory into\n"
         "one record of the combined schedule file ma.dat, appended behind the records\n"
         "already there, and deletes each .apt file once its day is safely written.\n"
         "Run it, with no arguments, in the directory that holds the files.\n"
         "\n"
         "Options:\n"
         "  --help     show this text and exit\n"
         "  --version  show the version and exit\n"
         "\n"
         "Exit status:\n"
         "  0    the run ended normally (every file converted, or none to convert)\n"
         "  1    --help or --version could not write their text\n"
         "  2    the command line was not understood; nothing was touched\n"
         "  255  the run stopped at an error, which the report names; no day is lost\n"
         "  128+n  stopped by signal n (SIGTERM 143, SIGHUP 129), what it wrote committed\n";
}

std::string VersionText(std::string_view version) {
  return "do2zo4 " + std::string(version) + "\n";
}

std::string_view UsageHint() {
  return "Try 'do2zo4 --help' for more information.\n";
}

}  // namespace do2zo4
