// Where a run stops, as a user sees it without a terminal: the names it showed and the report's
// text and address, for a failure at each step of the run and of a batch's commit. The run's
// steps may be reshaped; these stay.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/program_run.h"
#include "support/run_text.h"
#include "support/strace_run.h"

namespace do2zo4 {
namespace {

using support::Bytes;
using support::Converting;
using support::kEnded;
using support::kStarted;
using support::Pattern;
using support::ProgramResult;
using support::Report;
using support::ScratchDirectory;

struct Pin {
  const char* name;
  std::function<void(const ScratchDirectory&)> seed;
  std::vector<std::string> strace;  // a fault strace injects; none: a plain run
  int status;
  std::vector<std::string> shown;  // the names the run shows, in order
  std::string text;                // the report's text; empty: a normal end
  std::string step;
};

void PrintTo(const Pin& pin, std::ostream* out) {
  *out << pin.name;
}

void ThreeDays(const ScratchDirectory& d) {
  for (const char* name : {"1.APT", "2.APT", "3.APT"}) d.Write(name, Pattern(300, 1));
}

// A file the run cannot open for itself while the test holds it, as another program would.
class Held {
 public:
  explicit Held(const std::filesystem::path& path) : fd_(::open(path.c_str(), O_RDONLY)) {
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
  }
  ~Held() {
    if (fd_ >= 0) ::close(fd_);
  }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;

 private:
  int fd_;
};

const std::vector<Pin>& Pins() {
  static const std::vector<Pin> pins = {
      {"Clean", ThreeDays, {}, 0, {"1.APT", "2.APT", "3.APT"}, "", ""},
      {"NameOutOfRange",
       [](const ScratchDirectory& d) {
         d.Write("1.APT", Pattern(10, 1));
         d.Write("40000.APT", Pattern(10, 2));
       },
       {},
       255,
       {"1.APT", "40000.APT"},
       "Overflow",
       "1403"},
      {"ReadOnlyDayFile",
       [](const ScratchDirectory& d) {
         d.Write("1.APT", Pattern(10, 1));
         d.Write("2.APT", Pattern(10, 2), 0444);
         d.Write("3.APT", Pattern(10, 3));
       },
       {},
       255,
       {"1.APT", "2.APT"},
       "Path/File access error",
       "1408"},
      {"ReadOnlySchedule",
       [](const ScratchDirectory& d) {
         d.Write("ma.dat", {}, 0444);
         ThreeDays(d);
       },
       {},
       255,
       {"1.APT"},
       "Path/File access error",
       "1407"},
      {"ScheduleUnderADayFilesName",
       [](const ScratchDirectory& d) {
         d.Write("1.APT", Pattern(10, 1));
         d.Write("ma.dat", {});
         std::filesystem::create_hard_link(d / "ma.dat", d / "2.APT");
       },
       {},
       255,
       {"1.APT", "2.APT"},
       "Path/File access error",
       "1404"},
      {"ForeignJournal",
       [](const ScratchDirectory& d) {
         ThreeDays(d);
         d.Write("ma.jnl", support::BytesOf("notes"));
       },
       {},
       255,
       {},
       "Path/File access error",
       "0510"},
      // The commit's steps, each failing once: the records' sync, the trailer's sync, a delete,
      // the directory's sync when the journal is made, the journal's removal at the end.
      {"RecordsSyncFails",
       ThreeDays,
       {"-e", "inject=fdatasync:error=EIO:when=2"},
       255,
       {"1.APT", "2.APT", "3.APT"},
       "Device I/O error",
       "1411"},
      {"TrailerSyncFails",
       ThreeDays,
       {"-e", "inject=fdatasync:error=EIO:when=3"},
       255,
       {"1.APT", "2.APT", "3.APT"},
       "Device I/O error",
       "1412"},
      {"DeleteFails",
       ThreeDays,
       {"-e", "inject=unlinkat:error=EIO:when=1"},
       255,
       {"1.APT", "2.APT", "3.APT"},
       "Device I/O error",
       "1408"},
      {"DirectorySyncFullWhenTheJournalIsMade",
       ThreeDays,
       {"-e", "inject=fsync:error=ENOSPC:when=1"},
       255,
       {"1.APT"},
       "Disk full",
       "1410"},
      {"JournalRemovalFails",
       ThreeDays,
       {"-e", "inject=unlinkat:error=EIO:when=4"},
       255,
       {"1.APT", "2.APT", "3.APT"},
       "Device I/O error",
       "1413"},
  };
  return pins;
}

class ReportPins : public ::testing::TestWithParam<Pin> {};

TEST_P(ReportPins, TheNamesShownAndTheReportStayAsTheyAre) {
  const Pin& pin = GetParam();
  if (!pin.strace.empty()) {
    if (const std::string& why = support::StraceUnavailable(); !why.empty()) GTEST_SKIP() << why;
  }
  const ScratchDirectory directory;
  pin.seed(directory);
  const ProgramResult result =
      pin.strace.empty()
          ? support::RunProgram(DO2ZO4_BINARY, directory.path())
          : support::RunTraced(directory, support::UnderStrace(DO2ZO4_BINARY, pin.strace));
  std::string expected = kStarted;
  for (const std::string& name : pin.shown) expected += Converting(name);
  expected += pin.text.empty() ? kEnded : Report(pin.text, pin.step);
  EXPECT_EQ(result.exitStatus, pin.status);
  EXPECT_EQ(result.standardOutput, expected);
}

INSTANTIATE_TEST_SUITE_P(Steps, ReportPins, ::testing::ValuesIn(Pins()),
                         [](const ::testing::TestParamInfo<Pin>& pin) {
                           return std::string(pin.param.name);
                         });

// Where another run holds the directory, or another program "ma.dat".
TEST(ReportPinsTest, ALockHeldElsewhereStopsTheRunWhereItWasTaken) {
  for (const bool directoryHeld : {true, false}) {
    SCOPED_TRACE(directoryHeld ? "the directory" : "ma.dat");
    const ScratchDirectory directory;
    ThreeDays(directory);
    directory.Write("ma.dat", {});
    const Held held(directoryHeld ? directory.path() : directory / "ma.dat");
    const ProgramResult result = support::RunProgram(DO2ZO4_BINARY, directory.path());
    EXPECT_EQ(result.exitStatus, 255);
    EXPECT_EQ(result.standardOutput,
              kStarted + Report("Permission denied", directoryHeld ? "0505" : "1200"));
  }
}

}  // namespace
}  // namespace do2zo4
