// --help and --version when their text cannot be written: a one-line error and status 1, not
// a silent success.
#include <gtest/gtest.h>

#include <string>

#include "support/program_run.h"

namespace do2zo4 {
namespace {

using support::ProgramOptions;
using support::ScratchDirectory;

TEST(HelpOutputTest, UnwritableStandardOutputEndsWithStatusOneAndSaysSo) {
  struct Case {
    const char* option;
    const char* redirection;
  };
  // /dev/full opens normally but refuses each write with ENOSPC, while >&- starts the program with
  // descriptor 1 closed.
  for (const auto& [option, redirection] :
       {Case{"--help", ">/dev/full"}, Case{"--version", ">/dev/full"}, Case{"--help", ">&-"},
        Case{"--version", ">&-"}}) {
    SCOPED_TRACE(std::string(option) + " " + redirection);
    const ScratchDirectory directory;
    ProgramOptions options;
    // The shell takes the argument after the command text as $0, so the binary's path needs no
    // quoting; exec makes the exit status the program's own.
    options.arguments = {"-c", std::string("exec \"$0\" ") + option + " " + redirection,
                         DO2ZO4_BINARY};
    const auto result = support::RunProgram("/bin/sh", directory.path(), options);
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_TRUE(result.standardError.starts_with("do2zo4: ")) << result.standardError;
    // The first newline must be the last character, so exactly one line. Empty text would pass
    // here, as both sides become npos; the prefix check above rules it out.
    EXPECT_EQ(result.standardError.find('\n'), result.standardError.size() - 1)
        << result.standardError;
  }
}

}  // namespace
}  // namespace do2zo4
