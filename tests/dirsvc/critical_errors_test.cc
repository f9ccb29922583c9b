// Critical errors during a count or a listing: the guard answers them without a prompt, records
// the error number, makes no further DOS call, and leaves the earlier handler on vector 24h.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "dirsvc/matching_files.h"
#include "fake_directory.h"

namespace do2zo4 {
namespace {

using ::testing::ElementsAre;

// The calls made after the one at `index`: only the restoring of vector 24h may follow a
// critical error (get extended error runs inside the failing call).
std::vector<DiskOp> OpsAfter(const FakeDirectory& dir, size_t index) {
  std::vector<DiskOp> ops = dir.Ops();
  // Dropped because these calls happen inside the failing one. The index counts the list before
  // this removal, so it fits only while no such call comes ahead of the operation looked for.
  std::erase(ops, DiskOp::kExtendedErrorCode);
  // Number of entries up to and including the one at the index. The limit matters when the
  // operation was never made: the index then equals the size, and the result is empty instead of
  // starting past the end.
  const size_t kept = std::min(ops.size(), index + 1);
  return {ops.begin() + static_cast<std::ptrdiff_t>(kept), ops.end()};
}

// Gives the number of calls made when the operation is not among them.
size_t IndexOfFirst(const FakeDirectory& dir, DiskOp op) {
  const std::vector<DiskOp> ops = dir.Ops();
  return static_cast<size_t>(std::find(ops.begin(), ops.end(), op) - ops.begin());
}

// Holds after an operation has returned: the earlier handler is back on the vector, it was never
// called, and the mark of a critical error is cleared while the error number stays readable.
void ExpectGuardGone(FakeDirectory& dir) {
  EXPECT_EQ(dir.disk().CriticalErrorVector(), dir.disk().SystemHandler());
  EXPECT_EQ(dir.disk().SystemHandlerCalls(), 0);  // the user was never asked
  EXPECT_EQ(dir.files.ErrorState().criticalErrorSeen, 0);
}

TEST(CriticalErrorTest, ANotReadyDriveGivesNoCountAndNoPrompt) {
  FakeDirectory dir;
  dir.AddFiles({"1.APT"});
  // No fault is injected: in the fake, drive A: itself answers as not ready, which gives number
  // 71.
  EXPECT_EQ(dir.files.CountMatchingFiles("A:*.APT"), 0);
  EXPECT_EQ(dir.files.LastDosErrorNumber(), 71);
  EXPECT_THAT(OpsAfter(dir, IndexOfFirst(dir, DiskOp::kFindFirst)),
              ElementsAre(DiskOp::kSetCriticalErrorVector));
  ExpectGuardGone(dir);
}

TEST(CriticalErrorTest, TheErrorNumberFollowsTheCodeAndTheDosVersion) {
  struct Case {
    const char* what;
    uint8_t dosMajor;
    std::vector<CriticalError> errors;
    DosError extended;  // kNone: what DOS reports for the critical code
    int16_t errorNumber;
    bool asksExtendedError;
  };
  // Sharing and lock violations have numbers of their own here, 86 and 85. Under DOS 2 the
  // extended error is not asked for, so the same sharing violation is judged by code 12 alone and
  // gives 57. With two errors in one call, the 27 of the second replaces the 70 of the first.
  const Case cases[] = {
      {"sharing violation, DOS 3", 3, {{12, true}}, DosError::kSharingViolation, 86, true},
      {"lock violation, DOS 5", 5, {{12, true}}, DosError::kLockViolation, 85, true},
      {"general failure, DOS 5", 5, {{12, true}}, DosError::kNone, 57, true},
      {"sharing violation, DOS 2", 2, {{12, true}}, DosError::kSharingViolation, 57, false},
      {"write-protected, DOS 2", 2, {{0, true}}, DosError::kNone, 70, false},
      {"code above the table", 5, {{40, true}}, DosError::kNone, 127, true},
      {"two in one call: the last counts", 5, {{0, true}, {9, false}}, DosError::kNone, 27, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeDirectory dir;
    dir.machine.process.version = {c.dosMajor, 10};
    dir.AddFiles({"1.APT"});
    dir.disk().InjectOn(DiskOp::kFindFirst, 1, DiskFault::Critical(c.errors, c.extended));

    EXPECT_EQ(dir.files.CountMatchingFiles("*.APT"), 0);
    EXPECT_EQ(dir.files.LastDosErrorNumber(), c.errorNumber);
    EXPECT_EQ(dir.files.ErrorState().dosMajorVersion, c.dosMajor);
    // DOS is asked once for each critical error, so the case with two errors expects two calls.
    EXPECT_EQ(dir.CountOf(DiskOp::kExtendedErrorCode), c.asksExtendedError ? c.errors.size() : 0);
    EXPECT_THAT(OpsAfter(dir, IndexOfFirst(dir, DiskOp::kFindFirst)),
                ElementsAre(DiskOp::kSetCriticalErrorVector));
    ExpectGuardGone(dir);
  }
}

TEST(CriticalErrorTest, ACountCutShortByACriticalErrorDropsWhatItCounted) {
  FakeDirectory dir;
  dir.AddFiles({"1.APT", "2.APT", "3.APT", "4.APT"});
  // Find first gives 1.APT and the first find next gives 2.APT, so two files are already counted
  // when the second find next fails.
  dir.disk().InjectOn(DiskOp::kFindNext, 2, DiskFault::Critical({2, true}));
  EXPECT_EQ(dir.files.CountMatchingFiles("*.APT"), 0);
  EXPECT_EQ(dir.files.LastDosErrorNumber(), 71);
  // Two files are still to come, but the search is not taken up again after the error.
  EXPECT_EQ(dir.CountOf(DiskOp::kFindNext), 2u);
  EXPECT_EQ(dir.Ops().back(), DiskOp::kSetCriticalErrorVector);
  ExpectGuardGone(dir);
}

TEST(CriticalErrorTest, AListingCutShortKeepsTheNamesWritten) {
  FakeDirectory dir;
  dir.AddFiles({"1.APT", "2.APT", "3.APT", "4.APT"});
  dir.disk().InjectOn(DiskOp::kFindNext, 2, DiskFault::Critical({7, true}));
  NameTable table = BlankTable("*.APT", 4);
  dir.files.ListMatchingFiles(table);
  const std::string blanks(12, ' ');
  // Entry 0 holds the pattern and is left alone. The two names found before the error stay, padded
  // to 12 characters, and the entries not reached keep their blanks; a count in the same position
  // falls back to 0.
  EXPECT_THAT(table, ElementsAre("*.APT", "1.APT       ", "2.APT       ", blanks, blanks));
  EXPECT_EQ(dir.files.LastDosErrorNumber(), 72);
  EXPECT_EQ(dir.CountOf(DiskOp::kFindNext), 2u);
  EXPECT_EQ(dir.Ops().back(), DiskOp::kSetCriticalErrorVector);
  ExpectGuardGone(dir);
}

TEST(CriticalErrorTest, TheNextOperationStartsClearAndTheHandlerIsOnlyOnDuringOne) {
  FakeDirectory dir;
  dir.AddFiles({"1.APT"});
  EXPECT_EQ(dir.files.CountMatchingFiles("A:*.APT"), 0);
  // The failure stays pending until the next operation, whose success below sets it back to 0.
  EXPECT_EQ(dir.files.DosErrorPending(), -1);
  EXPECT_EQ(dir.files.CountMatchingFiles("*.APT"), 1);
  EXPECT_EQ(dir.files.DosErrorPending(), 0);

  // A critical error outside the operations reaches the handler that was there before.
  dir.disk().InjectOn(DiskOp::kOpen, 1, DiskFault::Critical({2, true}));
  EXPECT_FALSE(dir.disk().Open("1.APT", FileAccess::kReadOnly).ok());
  EXPECT_EQ(dir.disk().SystemHandlerCalls(), 1);
  // The operation's own handler was not on the vector, so this error leaves no number behind.
  EXPECT_EQ(dir.files.LastDosErrorNumber(), 0);
}

TEST(CriticalErrorTest, TheHandlerAnswersIgnoreAndTheOperationTakesItsRecoveryExit) {
  FakePlatform machine;
  HookedDisk disk(machine.disk);
  Platform platform{machine.process, machine.video, disk};
  MatchingFiles files(platform);
  for (const char* name : {"1.APT", "2.APT", "3.APT"}) machine.disk.AddFile(name, {});

  std::vector<CriticalAction> answers;
  // Plays the part of DOS: calls whatever handler is on the vector and then lets the find succeed.
  // The count must still be 0, so the operation has to go by the error its handler recorded and
  // not by the result of the call.
  disk.findNext = [&](FakeDisk& d) {
    answers.push_back(d.CriticalErrorVector()->OnCriticalError({2, true}));
    return d.FindNext();
  };
  EXPECT_EQ(files.CountMatchingFiles("*.APT"), 0);
  // A single answer shows that no second find next was made, although a third file was waiting.
  EXPECT_THAT(answers, ElementsAre(CriticalAction::kIgnore));
  EXPECT_EQ(files.LastDosErrorNumber(), 71);
  EXPECT_EQ(machine.disk.CriticalErrorVector(), machine.disk.SystemHandler());
}

TEST(CriticalErrorTest, AFailureRaisedInsideACallStillPutsTheEarlierHandlerBack) {
  FakePlatform machine;
  HookedDisk disk(machine.disk);
  Platform platform{machine.process, machine.video, disk};
  MatchingFiles files(platform);
  for (const char* name : {"1.APT", "2.APT"}) machine.disk.AddFile(name, {});

  // The return type is spelled out because a body that only throws would otherwise be deduced as
  // void.
  disk.findNext = [](FakeDisk&) -> DosError { throw std::runtime_error("device gone"); };
  EXPECT_THROW(files.CountMatchingFiles("*.APT"), std::runtime_error);
  // The exception skips the rest of the operation, so the vector has to be restored while it
  // passes through.
  EXPECT_EQ(machine.disk.CriticalErrorVector(), machine.disk.SystemHandler());
  NameTable table = BlankTable("*.APT", 2);
  EXPECT_THROW(files.ListMatchingFiles(table), std::runtime_error);
  EXPECT_EQ(machine.disk.CriticalErrorVector(), machine.disk.SystemHandler());
  // Written after find first, before the find next that threw, and not taken back.
  EXPECT_EQ(table[1], "1.APT       ");
}

TEST(CriticalErrorTest, AMachineStoppingMidOperationEscapesWithoutEndingTheProcess) {
  // Crash at find first, at find next, and at the restoring of vector 24h on the normal path.
  for (const size_t crashAt : {3u, 4u, 6u}) {
    SCOPED_TRACE(crashAt);
    FakeDirectory dir;
    dir.AddFiles({"1.APT", "2.APT"});
    // With two files the calls run: find first is the 3rd, the find next that gives 2.APT the 4th,
    // the one that finds no more the 5th, and the restoring of the vector the 6th.
    dir.disk().CrashAt(crashAt);
    // The restoring must let an exception out: one leaving a noexcept destructor would call
    // std::terminate and take the whole test program down.
    EXPECT_THROW(dir.files.CountMatchingFiles("*.APT"), FakeCrash);
  }
}

}  // namespace
}  // namespace do2zo4
