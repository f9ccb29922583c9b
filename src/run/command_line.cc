/*
 * Turns the argument words into a Command and supplies the fixed texts, printing nothing itself.
 * ParseCommandLine decides by the first word: the modes that take no arguments are settled there,
 * while --check and --verbose hand all the words to ParseCheck. Whatever is not understood comes
 * back as kUsageError with its message in the Command, so the caller has one result to act on.
 */
#include "run/command_line.h"

namespace do2zo4 {
namespace {

bool IsHelpOption(std::string_view word) {
  return word == "--help" || word == "-h";
}

bool IsVersionOption(std::string_view word) {
  return word == "--version" || word == "-V";
}

bool IsListOption(std::string_view word) {
  return word == "--list" || word == "-n" || word == "--dry-run";
}

// A lone "-" is no option, so after --check it is taken as a file name. The size test also keeps
// word[0] from being read in an empty word.
bool IsOption(std::string_view word) {
  return word.size() > 1 && word[0] == '-';
}

// The message gets its program prefix here and no line end.
Command UsageError(std::string text) {
  return {CommandAction::kUsageError, "do2zo4: " + std::move(text), std::nullopt, false};
}

// --check [--verbose] [FILE], in any order; "--" ends the options, so a file may start with "-".
Command ParseCheck(std::span<const std::string_view> arguments) {
  Command command{CommandAction::kCheck, {}, std::nullopt, false};
  bool checkSeen = false;
  // Once set, every later word falls through to the file branches: "--check -- -x.dat" checks the
  // file "-x.dat", and a second "--" would itself be a file name.
  bool optionsEnded = false;
  for (const std::string_view word : arguments) {
    if (!optionsEnded && word == "--") {
      optionsEnded = true;
    } else if (!optionsEnded && word == "--check") {
      // A repeated --verbose, by contrast, only sets the same flag again and is accepted.
      if (checkSeen) return UsageError("--check is given twice");
      checkSeen = true;
    } else if (!optionsEnded && word == "--verbose") {
      command.verbose = true;
    } else if (!optionsEnded && IsOption(word)) {
      // Options known elsewhere get a message about the combination, since calling them unknown
      // would mislead. This is reached when they come later; with --list first, ParseCommandLine
      // has already refused the extra word.
      if (IsListOption(word) || IsHelpOption(word) || IsVersionOption(word)) {
        return UsageError(std::string(word) + " and --check cannot be used together");
      }
      return UsageError("unknown option '" + std::string(word) + "'");
    } else if (word.empty()) {
      // An empty word, such as a quoted shell variable that is unset, is refused here. Otherwise
      // checkFile would hold an empty name, which is not the same as holding none, the case that
      // stands for "ma.dat".
      return UsageError("--check: the file name is empty");
    } else if (command.checkFile) {
      return UsageError("--check takes one file, not also '" + std::string(word) + "'");
    } else {
      command.checkFile = std::string(word);
    }
  }
  // This can be judged only after the last word, because --verbose may come before --check.
  // "--verbose x.dat" ends here.
  if (!checkSeen) return UsageError("--verbose goes with --check");
  return command;
}

}  // namespace

Command ParseCommandLine(std::span<const std::string_view> arguments) {
  // The default Command is kRun, and no other return gives that action, so a conversion starts
  // only when there are no words at all. A single empty word is already an unexpected argument.
  if (arguments.empty()) return {};
  const std::string_view first = arguments[0];
  if (IsHelpOption(first) || IsVersionOption(first) || IsListOption(first)) {
    // Checked before the action is chosen, so "--help x" is an error and shows no help.
    if (arguments.size() > 1) return UsageError(std::string(first) + " takes no arguments");
    if (IsHelpOption(first)) return {CommandAction::kHelp, {}, std::nullopt, false};
    if (IsVersionOption(first)) return {CommandAction::kVersion, {}, std::nullopt, false};
    return {CommandAction::kList, {}, std::nullopt, false};
  }
  // Only the first word leads to ParseCheck, so its free order starts after an option: "x.dat
  // --check" is refused as an unexpected argument, while "--verbose x.dat --check" is accepted.
  if (first == "--check" || first == "--verbose") return ParseCheck(arguments);
  return UsageError((IsOption(first) ? "unknown option '" : "unexpected argument '") +
                    std::string(first) + "'");
}

// The view refers to a string literal and so stays valid for the whole program. The option names
// are written out again here, so a change to the Is...Option tests or to ParseCheck needs the same
// change in this text.
std::string_view UsageText() {
  return "Usage: do2zo4 [--help | --version]\n"
         "       do2zo4 --list\n"
         "       do2zo4 --check [--verbose] [FILE]\n"
         "\n"
         "Converts every legacy appointment file (*.apt) in the current directory into\n"
         "one record of the combined schedule file ma.dat, appended behind the records\n"
         "already there, and deletes each .apt file once its day is safely written.\n"
         "Run it, with no arguments, in the directory that holds the files.\n"
         "\n"
         "Options:\n"
         "  --help     show this text and exit\n"
         "  -h         the same as --help\n"
         "  --version  show the version and exit\n"
         "  -V         the same as --version\n"
         "  --list     show what a run in this directory would do, file by file, and\n"
         "             how it would end, with warnings about the data (names that give\n"
         "             day 0, a day given twice, bytes past 4,355, empty files, records\n"
         "             already in ma.dat); nothing is created, changed, locked or deleted\n"
         "  -n         the same as --list\n"
         "  --dry-run  the same as --list\n"
         "  --check    report what a schedule file holds: its records, a partial record,\n"
         "             the days, repeated records and an interrupted run's journal;\n"
         "             FILE (links followed) or else the ma.dat here; writes nothing\n"
         "  --verbose  with --check, also a line per record: number, day, filled slots\n"
         "\n"
         "Both print one item a line, fields separated by tabs; see do2zo4(1).\n"
         "\n"
         "  $ do2zo4 --list\n"
         "  file\t1\t101.APT\t-\t4355\twhole\t101\tconverted\n"
         "  ...\n"
         "  outcome\tconverted\tall 3 day files\n"
         "  $ do2zo4 --check\n"
         "  ...\n"
         "  result\tok\t3 whole records, none repeated\n"
         "\n"
         "Exit status:\n"
         "  0    the run ended normally (every file converted, or none to convert);\n"
         "       --list: the run would convert every file; --check: the file holds\n"
         "       whole records only and none twice\n"
         "  1    --help or --version could not write their text; --list: the run would\n"
         "       stop at a failure; --check: a partial record, identical records, or a\n"
         "       file of 4 GiB or more\n"
         "  2    the command line was not understood, --check could not read the file,\n"
         "       or --list or --check could not write their report; nothing was touched\n"
         "  255  the run stopped at an error, which the report names; no day is lost;\n"
         "       standard error, where it is not the screen's terminal, then names the\n"
         "       file and what to do (see DIAGNOSTICS in do2zo4(1))\n"
         "  128+n  stopped by signal n (SIGTERM 143, SIGHUP 129), what it wrote committed\n";
}

// Returns an owning string, unlike its neighbours, because the line is put together from the
// version passed in.
std::string VersionText(std::string_view version) {
  return "do2zo4 " + std::string(version) + "\n";
}

std::string_view UsageHint() {
  return "Try 'do2zo4 --help' for more information.\n";
}

}  // namespace do2zo4
