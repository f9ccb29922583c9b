// The one order in which a day file's turn meets what stops it, which the run carries out and
// --list reports: the first refusal stops the turn at its step, and nothing after it is asked.
#include "run/day_file_turn.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace do2zo4 {
namespace {

// Answers each question as the case says, and writes down which were asked.
struct ScriptedTurn {
  // Left as they are, the answers let a turn through: day 17 with error number 0, and no refusal
  // anywhere. A case therefore sets only the answer it is about.
  DayNumberResult day{17, 0};
  Refusal opened;
  Refusal stamped;
  FileStamp stamp;
  Refusal read;
  Refusal directory;
  // Each question appends its word and a space, so one string comparison checks which questions
  // were asked, their order and that none was repeated. Expected strings need the trailing space
  // too.
  std::string asked;
  std::vector<RunStep> steps;

  void At(RunStep step) { steps.push_back(step); }
  DayNumberResult DayNumber() {
    asked += "day ";
    return day;
  }
  Refusal Open() {
    asked += "open ";
    return opened;
  }
  // The stamp is handed over even when a refusal is returned with it, so the two can be arranged
  // separately.
  Refusal Stamp(FileStamp& out) {
    asked += "stamp ";
    out = stamp;
    return stamped;
  }
  void Opened(FileStamp& /*stamp*/) { asked += "opened "; }
  // The day number goes into the log, so "read(17)" also proves that the number taken from
  // DayNumber() reached the read.
  Refusal Read(int16_t dayNumber) {
    asked += "read(" + std::to_string(dayNumber) + ") ";
    return read;
  }
  void Close() { asked += "close "; }
  Refusal DirectoryTakesChanges() {
    asked += "directory ";
    return directory;
  }
};

constexpr Refusal kDenied{DosError::kAccessDenied, 75};

TEST(MeetDayFileTest, TheFirstRefusalStopsTheTurnAtItsStepAndNothingAfterIsAsked) {
  // Shares device 1 with the stamp each case starts from and differs only in inode, 99 against 5,
  // so the inode alone tells the two files apart.
  FileStamp schedule;
  schedule.device = 1;
  schedule.inode = 99;
  struct Case {
    const char* what;
    void (*arrange)(ScriptedTurn&);
    bool first;
    TurnStop stop;
    uint8_t errorNumber;
    const char* asked;
    RunStep lastStep;
  };
  // Where an answer refuses, its own number must come back. The schedule's identity and the
  // attributes are no refusals by themselves: there MeetDayFile has to supply the number, 75 for
  // read-only but 53 for hidden.
  const Case cases[] = {
      {"converted", [](ScriptedTurn&) {}, false, TurnStop::kNone, 0,
       "day open stamp opened read(17) close ", RunStep::kCloseDayFile},
      {"the first file asks the directory", [](ScriptedTurn&) {}, true, TurnStop::kNone, 0,
       "day open stamp opened read(17) close directory ", RunStep::kDeleteDayFiles},
      {"no day number",
       [](ScriptedTurn& t) {
         t.day = {0, 13};
       },
       true, TurnStop::kNoDayNumber, 13, "day ", RunStep::kTakeDayNumber},
      {"not opened",
       [](ScriptedTurn& t) {
         t.opened = {DosError::kFileNotFound, 53};
       },
       true, TurnStop::kNotOpened, 53, "day open ", RunStep::kOpenDayFile},
      {"not stamped", [](ScriptedTurn& t) { t.stamped = kDenied; }, true, TurnStop::kNotStamped, 75,
       "day open stamp ", RunStep::kOpenDayFile},
      {"ma.dat under another name",
       [](ScriptedTurn& t) {
         t.stamp.device = 1;
         t.stamp.inode = 99;
       },
       true, TurnStop::kIsSchedule, 75, "day open stamp ", RunStep::kOpenDayFile},
      {"read-only", [](ScriptedTurn& t) { t.stamp.attributes = kAttrReadOnly; }, true,
       TurnStop::kRefusesDelete, 75, "day open stamp opened ", RunStep::kDeleteDayFiles},
      {"hidden", [](ScriptedTurn& t) { t.stamp.attributes = kAttrHidden | kAttrArchive; }, true,
       TurnStop::kRefusesDelete, 53, "day open stamp opened ", RunStep::kDeleteDayFiles},
      {"not read", [](ScriptedTurn& t) { t.read = kDenied; }, true, TurnStop::kNotRead, 75,
       "day open stamp opened read(17) ", RunStep::kReadDayFile},
      {"the directory keeps its files", [](ScriptedTurn& t) { t.directory = kDenied; }, true,
       TurnStop::kDirectoryKeeps, 75, "day open stamp opened read(17) close directory ",
       RunStep::kDeleteDayFiles},
      {"only the first file asks the directory", [](ScriptedTurn& t) { t.directory = kDenied; },
       false, TurnStop::kNone, 0, "day open stamp opened read(17) close ", RunStep::kCloseDayFile},
  };
  for (const Case& c : cases) {
    ScriptedTurn turn;
    // Set before arrange runs, so that a case can still overwrite the identity, as the one for
    // "ma.dat" does.
    turn.stamp.device = 1;
    turn.stamp.inode = 5;
    c.arrange(turn);
    const TurnOutcome met = MeetDayFile(turn, &schedule, c.first);
    EXPECT_EQ(met.stop, c.stop) << c.what;
    EXPECT_EQ(met.errorNumber, c.errorNumber) << c.what;
    EXPECT_EQ(turn.asked, c.asked) << c.what;
    // Must be an ASSERT: back() on an empty vector is undefined, so the test has to end here.
    ASSERT_FALSE(turn.steps.empty()) << c.what;
    EXPECT_EQ(turn.steps.back(), c.lastStep) << c.what;
    // The day and stamp are checked only for a turn that went through; a stopped one promises just
    // its stop and error number.
    if (c.stop == TurnStop::kNone) {
      EXPECT_EQ(met.day, 17) << c.what;
      EXPECT_EQ(met.stamp.inode, 5u) << c.what;
    }
  }
}

TEST(MeetDayFileTest, WithoutASchedulePastTheStartNoFileIsTakenForIt) {
  ScriptedTurn turn;  // device 0, inode 0: what a file not yet made would compare equal to
  EXPECT_FALSE(MeetDayFile(turn, nullptr, false).stopped());
}

}  // namespace
}  // namespace do2zo4
