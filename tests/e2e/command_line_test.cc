// The built program's command line: --help and --version (or -h and -V) answer and end, --list
// and --check take what they take, anything else is refused with a one-line error and a hint.
// None of them converts, creates or deletes anything.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/program_run.h"

namespace do2zo4 {
namespace {

using support::ProgramOptions;
using support::ProgramResult;
using support::ScratchDirectory;

// RunWith writes these bytes to 5.APT before each run and compares them afterwards, so a rewrite
// under the same name is caught too.
const support::Bytes kDay = support::BytesOf("a day that must stay where it is");

// Runs the program with `arguments` in a directory holding one day file, and checks that the
// directory is as it was.
ProgramResult RunWith(const std::vector<std::string>& arguments) {
  ScratchDirectory directory;
  directory.Write("5.APT", kDay);
  ProgramOptions options;
  options.arguments = arguments;
  ProgramResult result = support::RunProgram(DO2ZO4_BINARY, directory.path(), options);
  // These checks are EXPECT, not ASSERT: a fatal assertion returns without a value, which does not
  // compile in a function that returns a ProgramResult.
  EXPECT_FALSE(result.timedOut);
  // The full list of names is compared, so an added file such as ma.dat fails here just as a
  // missing 5.APT does.
  EXPECT_EQ(directory.Names(), std::vector<std::string>{"5.APT"}) << "the directory was changed";
  EXPECT_EQ(directory.Read("5.APT"), kDay);
  return result;
}

TEST(CommandLineTest, HelpShowsTheUsageAndTheExitStatuses) {
  const ProgramResult result = RunWith({"--help"});
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.standardError, "");
  const std::string& usage = result.standardOutput;
  // rfind with position 0 can match only at the very start, so this tests a prefix.
  EXPECT_EQ(usage.rfind("Usage: do2zo4", 0), 0u) << usage;
  const size_t statuses = usage.find("Exit status:\n");
  // Fatal, because the searches below start at this offset. It also proves the text is not empty,
  // which back() needs.
  ASSERT_NE(statuses, std::string::npos) << usage;
  // The line break and two blanks tie each number to the start of an entry, and the blank after it
  // keeps "2" from matching "255". The first entry can use the line break that ends the heading.
  for (const char* status : {"\n  0 ", "\n  1 ", "\n  2 ", "\n  255 "}) {
    EXPECT_NE(usage.find(status, statuses), std::string::npos) << "status" << status;
  }
  EXPECT_EQ(usage.back(), '\n');

  const ProgramResult shortForm = RunWith({"-h"});
  EXPECT_EQ(shortForm.exitStatus, 0);
  EXPECT_EQ(shortForm.standardOutput, usage);
  EXPECT_EQ(shortForm.standardError, "");
}

TEST(CommandLineTest, VersionShowsTheVersion) {
  for (const char* option : {"--version", "-V"}) {
    SCOPED_TRACE(option);
    const ProgramResult result = RunWith({option});
    EXPECT_EQ(result.exitStatus, 0);
    // The whole output is compared, so a change of version number has to be made here as well.
    EXPECT_EQ(result.standardOutput, "do2zo4 4.0.0\n");
    EXPECT_EQ(result.standardError, "");
  }
}

TEST(CommandLineTest, AnythingElseIsRefusedWithAnErrorAndAHint) {
  struct Case {
    std::vector<std::string> arguments;
    std::string error;
  };
  // Where two complaints are possible, the expected text fixes which one wins: "--check
  // --frobnicate" reports the unknown option, not a file name. Options are quoted as typed, -h or
  // --help, and -H and -v show that case matters.
  const std::vector<Case> cases = {
      {{"--frobnicate"}, "do2zo4: unknown option '--frobnicate'"},
      {{"-x"}, "do2zo4: unknown option '-x'"},
      {{"stray"}, "do2zo4: unexpected argument 'stray'"},
      {{"5.APT"}, "do2zo4: unexpected argument '5.APT'"},
      {{"-H"}, "do2zo4: unknown option '-H'"},
      {{"-v"}, "do2zo4: unknown option '-v'"},
      {{"--help", "extra"}, "do2zo4: --help takes no arguments"},
      {{"-h", "--list"}, "do2zo4: -h takes no arguments"},
      {{"--version", "--help"}, "do2zo4: --version takes no arguments"},
      {{"-V", "x"}, "do2zo4: -V takes no arguments"},
      {{"--list", "5.APT"}, "do2zo4: --list takes no arguments"},
      {{"-n", "--check"}, "do2zo4: -n takes no arguments"},
      {{"--dry-run", "x"}, "do2zo4: --dry-run takes no arguments"},
      {{"--check", "ma.dat", "5.APT"}, "do2zo4: --check takes one file, not also '5.APT'"},
      {{"--check", "--check"}, "do2zo4: --check is given twice"},
      {{"--check", "--list"}, "do2zo4: --list and --check cannot be used together"},
      {{"--check", "-h"}, "do2zo4: -h and --check cannot be used together"},
      {{"--check", "--frobnicate"}, "do2zo4: unknown option '--frobnicate'"},
      {{"--check", ""}, "do2zo4: --check: the file name is empty"},
      {{"--verbose"}, "do2zo4: --verbose goes with --check"},
      {{"--verbose", "ma.dat"}, "do2zo4: --verbose goes with --check"},
  };
  for (const Case& c : cases) {
    // front() needs at least one argument in every case. Several cases share "--check", so the
    // expected error text tells them apart.
    SCOPED_TRACE(c.arguments.front());
    const ProgramResult result = RunWith(c.arguments);
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_EQ(result.standardOutput, "");
    EXPECT_EQ(result.standardError, c.error + "\nTry 'do2zo4 --help' for more information.\n");
  }
}

}  // namespace
}  // namespace do2zo4
