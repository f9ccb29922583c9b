// The list of skipped tests at the end of a test run: ctest, set up by the build's
// CTestCustom.cmake, runs tools/skipped_tests.sh after its summary, which names each test the run
// skipped with the reason it gave, and none that ran, nor any skipped by an earlier run.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "support/manual_page.h"
#include "support/program_run.h"

namespace do2zo4 {
namespace {

namespace fs = std::filesystem;
using support::ProgramOptions;
using support::ProgramResult;
using support::ScratchDirectory;

const fs::path kSourceDir = DO2ZO4_SOURCE_DIR;

// A test that prints what a GoogleTest test prints when it skips, with `reason` (lines).
std::string SkippingTest(const std::string& name, const std::string& reason) {
  return "add_test(" + name + " /bin/sh -c \"printf 'x_test.cc:7: Skipped\\\\n" + reason +
         "[  SKIPPED ] " + name + " (0 ms)\\\\n'\")\n" + "set_tests_properties(" + name +
         " PROPERTIES SKIP_REGULAR_EXPRESSION \"\\\\[  SKIPPED \\\\]\")\n";
}

// A build directory of tests as CMake leaves one, with the build's CTestCustom.cmake.
void WriteTests(const ScratchDirectory& build) {
  const std::string tests =
      "add_test(Passes /bin/sh -c \"echo '[       OK ] Passes (0 ms)'\")\n" +
      SkippingTest("NeedsAMount", "cannot mount a tmpfs here\\\\nOperation not permitted\\\\n") +
      SkippingTest("SaysNothing", "");
  build.Write("CTestTestfile.cmake", support::BytesOf(tests));
  std::string custom = support::ReadText(kSourceDir / "tests" / "CTestCustom.cmake.in");
  custom = std::regex_replace(custom, std::regex("@PROJECT_SOURCE_DIR@"), kSourceDir.string());
  custom = std::regex_replace(custom, std::regex("@PROJECT_BINARY_DIR@"), build.path().string());
  build.Write("CTestCustom.cmake", support::BytesOf(custom));
}

ProgramResult Ctest(const ScratchDirectory& build, std::vector<std::string> arguments) {
  ProgramOptions options;
  options.arguments = std::move(arguments);
  options.timeout = std::chrono::seconds(60);
  return support::RunProgram(DO2ZO4_CTEST, build.path(), options);
}

TEST(SkippedTestsTest, ATestRunEndsWithEachSkippedTestAndItsReason) {
  const ScratchDirectory build;
  WriteTests(build);
  const ProgramResult all = Ctest(build, {});
  EXPECT_EQ(all.exitStatus, 0) << all.standardOutput << all.standardError;
  EXPECT_TRUE(all.standardOutput.ends_with(
      "\nWhy 2 tests were skipped:\n"
      "  NeedsAMount: cannot mount a tmpfs here; Operation not permitted\n"
      "  SaysNothing: (no reason given)\n"))
      << all.standardOutput;

  // A run that skips nothing lists nothing, though the last run's log lists two.
  const ProgramResult passing = Ctest(build, {"-R", "Passes"});
  EXPECT_EQ(passing.exitStatus, 0) << passing.standardOutput << passing.standardError;
  EXPECT_TRUE(passing.standardOutput.find("skipped") == std::string::npos)
      << passing.standardOutput;

  const ProgramResult one = Ctest(build, {"-R", "SaysNothing"});
  EXPECT_TRUE(
      one.standardOutput.ends_with("\nWhy 1 test was skipped:\n  SaysNothing: (no reason given)\n"))
      << one.standardOutput;
}

}  // namespace
}  // namespace do2zo4
