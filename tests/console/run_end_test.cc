/*
 * Checks how a run starts and ends: what StartUp reads and takes over, what a failure reports,
 * what is given back, and how critical disk errors become run error numbers. FailRun and EndRun
 * leave by the fake's exit exception, which ExitStatusOf catches, so output, key counts and
 * vectors can be examined after the end. StartUp acts on the environment, the DOS version and the
 * standard handles, so tests that vary these set them on the fake before calling it. The critical
 * error handler is also tested alone, placed on the vector without a run around it.
 */
#include "console/run_end.h"

#include <gtest/gtest.h>

#include <string>

#include "console/failure_hint.h"
#include "console/messages.h"
#include "console_test_support.h"

namespace do2zo4 {
namespace {

TEST(MessageCatalogTest, EveryErrorText) {
  const std::pair<int, std::string_view> kTexts[] = {
      {5, "Illegal function call"},
      {6, "Overflow"},
      {7, "Out of memory"},
      {9, "Subscript out of range"},
      {10, "Duplicate definition"},
      {11, "Division by zero"},
      {13, "Type mismatch"},
      {14, "Out of string space"},
      {24, "Device timeout"},
      {25, "Device fault"},
      {27, "Out of paper"},
      {52, "Bad file name or number"},
      {53, "File not found"},
      {54, "Bad file mode"},
      {55, "File already open"},
      {57, "Device I/O error"},
      {58, "File already exists"},
      {59, "Bad record length"},
      {61, "Disk full"},
      {62, "Input past end of file"},
      {63, "Bad record number"},
      {64, "Bad file name"},
      {67, "Too many files"},
      {68, "Device unavailable"},
      {70, "Permission denied"},
      {71, "Disk not ready"},
      {72, "Disk-media error"},
      {73, "Feature unavailable"},
      {74, "Rename across disks"},
      {75, "Path/File access error"},
      {76, "Path not found"},
      {80, "Feature removed"},
  };
  // Goes through every byte value and not just the table, so a number without a text, such as 8,
  // is checked for the fallback too. The counter is an int because a uint8_t could never pass 255
  // and the loop would not end.
  for (int number = 0; number <= 255; ++number) {
    std::string_view expected = "Unprintable error";
    for (const auto& [n, text] : kTexts) {
      if (n == number) expected = text;
    }
    EXPECT_EQ(MessageCatalog::ErrorText(static_cast<uint8_t>(number)), expected) << number;
  }
}

TEST(FailRunTest, ReportLineForFileNotFoundByteForByte) {
  StartedRun run(/*stdinConsole=*/false, /*stdoutConsole=*/false);
  // The marked step comes back as the second half of the address in the report, 0001:1408.
  run.runEnd.MarkStep(0x1408);
  EXPECT_EQ(ExitStatusOf([&] { run.runEnd.FailRun(53); }), 255);
  // The report opens with a line end of its own, even though nothing was printed before it.
  EXPECT_EQ(run.fake.process.standardOutputBytes,
            "\r\nFile not found in line 0 of module DO2ZO4   at address 0001:1408\r\n");
  // Neither handle is the console, so the run ends without waiting for a key.
  EXPECT_EQ(run.fake.process.keysRead, 0u);
  EXPECT_EQ(run.runEnd.State().errorCode, 53);
}

// Where standard error is apart from the screen, the line after the report names the subject;
// the report is the same either way, and where standard error is the screen's terminal nothing
// goes there.
TEST(FailRunTest, LineOnStandardErrorOnlyWhereItIsApartFromTheScreen) {
  for (const bool apart : {true, false}) {
    SCOPED_TRACE(apart ? "apart" : "the screen's terminal");
    StartedRun run(false, false);
    // Set after StartUp has run, so the result depends on where standard error goes at the time of
    // the failure.
    run.fake.process.standardErrorApartFromScreen = apart;
    run.runEnd.MarkStep(0x1408);
    EXPECT_EQ(ExitStatusOf([&] {
                run.runEnd.FailRun(75, {"3.APT", FailureCause::kWriteProtected, {}});
              }),
              255);
    EXPECT_EQ(run.fake.process.standardOutputBytes,
              "\r\nPath/File access error in line 0 of module DO2ZO4   at address 0001:1408\r\n");
    EXPECT_EQ(run.fake.process.standardErrorBytes,
              apart ? "do2zo4: 3.APT: the day file is write-protected; make it writable (chmod u+w "
                      "3.APT) and run again\n"
                    : "");
  }
}

// A name a shell would take apart is quoted in the command that is suggested; a failure without
// a subject names none; a full disk is one, whatever the cause given.
TEST(FailureHintLineTest, NamesQuotedForTheShellAndLinesWithoutAFile) {
  // Number and cause stay fixed, so the differences between the lines below come from the name
  // alone.
  const auto writeProtected = [](const std::string& name) {
    return FailureHintLine(75, {name, FailureCause::kWriteProtected, {}});
  };
  // The name is quoted only inside the command; in front of the message it stands as it is.
  EXPECT_EQ(writeProtected("my day 5.apt"),
            "do2zo4: my day 5.apt: the day file is write-protected; make it writable (chmod u+w "
            "'my day 5.apt') and run again\n");
  // A single-quoted shell string cannot hold a single quote, so the quoting is closed, an escaped
  // quote is added and the quoting is opened again.
  EXPECT_EQ(writeProtected("it's.apt"),
            "do2zo4: it's.apt: the day file is write-protected; make it writable (chmod u+w "
            "'it'\\''s.apt') and run again\n");
  // A leading dash would make chmod read the name as an option; the ./ in front keeps it a path.
  EXPECT_EQ(writeProtected("-5.APT"),
            "do2zo4: -5.APT: the day file is write-protected; make it writable (chmod u+w "
            "./'-5.APT') and run again\n");
  // Without a subject the line falls back on the catalogue's text for the number, here 14.
  EXPECT_EQ(FailureHintLine(14, {}),
            "do2zo4: Out of string space; see DIAGNOSTICS in do2zo4(1), or run do2zo4 --list\n");
  EXPECT_EQ(FailureHintLine(61, {"ma.jnl", FailureCause::kOther, {}}),
            "do2zo4: ma.jnl: the disk is full; free some space and run again\n");
}

TEST(FailRunTest, UnknownNumberIsUnprintable) {
  StartedRun run(false, false);
  ExitStatusOf([&] { run.runEnd.FailRun(200); });
  // Two bytes of line end and the 17 characters of the text make 19.
  EXPECT_EQ(run.fake.process.standardOutputBytes.substr(0, 19), "\r\nUnprintable error");
}

TEST(FailRunTest, KeyPromptOnlyWhenBothHandlesAreTheConsole) {
  struct Case {
    bool stdinConsole, stdoutConsole, prompt;
  };
  // A prompt needs a user who can both see it and answer it, so one redirected handle is enough to
  // leave it out.
  for (const Case& c : {Case{true, true, true}, Case{true, false, false}, Case{false, true, false},
                        Case{false, false, false}}) {
    StartedRun run(c.stdinConsole, c.stdoutConsole);
    run.fake.process.keys = {'a', 'b'};     // typed ahead: discarded
    run.fake.process.laterKeys = {0, 'H'};  // an extended key: both codes consumed
    EXPECT_EQ(ExitStatusOf([&] { run.runEnd.FailRun(61); }), 255);
    const std::string& out = run.fake.process.standardOutputBytes;
    // The first line end closes the report, the second makes a blank line before the prompt.
    const bool prompted =
        out.find("\r\n\r\nHit any key to return to system\r\n") != std::string::npos;
    EXPECT_EQ(prompted, c.prompt) << c.stdinConsole << c.stdoutConsole;
    // The two keys typed ahead are flushed, not read, so the count of 2 is the extended key's pair
    // of codes. Without a prompt the keyboard is left alone altogether, and a redirected run
    // cannot hang on it.
    EXPECT_EQ(run.fake.process.keysRead, c.prompt ? 2u : 0u);
    EXPECT_EQ(run.fake.process.keyboardFlushes, c.prompt ? 1u : 0u);
  }
}

TEST(FailRunTest, FilesClosedBeforePromptAndPositionFollowsLineEnds) {
  StartedRun run;
  std::string order;
  // The callback notes how many bytes had been written when it was called, which places the
  // closing of the files within the output.
  run.runEnd.SetCloseAllFiles(
      [&] { order += "close@" + std::to_string(run.fake.process.standardOutputBytes.size()); });
  run.console().MoveCursor(5, 2);
  run.console().PrintText("Converting File: ");
  ExitStatusOf([&] { run.runEnd.FailRun(6); });
  const size_t reportEnd = run.fake.process.standardOutputBytes.find("Hit");
  // The blank line before "Hit" takes two bytes, so the files are closed right after the report's
  // own line end and before anything of the prompt is written.
  EXPECT_EQ(order, "close@" + std::to_string(reportEnd - 2));
  // Report on row 6, prompt on row 8, then one more line end: row 9, column 1.
  EXPECT_EQ(run.console().State().row, 9);
  EXPECT_EQ(run.console().State().column, 1);
}

TEST(EndRunTest, StatusZeroNothingWrittenFilesClosed) {
  // Both handles are the console here, which would bring up the prompt after a failure; a normal
  // end must stay silent even so.
  StartedRun run;
  bool closed = false;
  run.runEnd.SetCloseAllFiles([&] { closed = true; });
  EXPECT_EQ(ExitStatusOf([&] { run.runEnd.EndRun(); }), 0);
  EXPECT_TRUE(closed);
  EXPECT_EQ(run.fake.process.standardOutputBytes, "");
  EXPECT_EQ(run.fake.process.keysRead, 0u);
}

TEST(StartUpTest, TakesOverBreakAndCriticalVectorAndGivesThemBack) {
  FakePlatform fake;
  // Switched on beforehand, so that the value given back at the end differs from the one that
  // holds during the run.
  fake.process.breakChecking = true;
  // Must be fetched before StartUp replaces it, as it is what the end is compared with.
  CriticalErrorHandler* const system = fake.disk.CriticalErrorVector();
  RunEnd runEnd(fake.platform);
  runEnd.StartUp();
  EXPECT_EQ(fake.process.breakVector, BreakHandler::kDoNothing);
  EXPECT_FALSE(fake.process.breakChecking);
  EXPECT_NE(fake.disk.CriticalErrorVector(), system);
  // Ends by a failure, so the giving back is shown to hold on that path and not just after a
  // normal end.
  EXPECT_EQ(ExitStatusOf([&] { runEnd.FailRun(57); }), 255);
  EXPECT_TRUE(fake.process.breakChecking);
  EXPECT_EQ(fake.disk.CriticalErrorVector(), system);
  EXPECT_EQ(fake.process.breakVector, BreakHandler::kDoNothing);  // until the process is gone
}

TEST(StartUpTest, ClassifiesStandardHandles) {
  FakePlatform fake;
  // Input and output differ only in the second value, so that is what decides here between console
  // and not.
  fake.process.standardInput = {true, true, false};
  fake.process.standardOutput = {true, false, false};  // a character device such as NUL
  RunEnd runEnd(fake.platform);
  runEnd.StartUp();
  EXPECT_TRUE(runEnd.State().stdinIsConsole);
  EXPECT_FALSE(runEnd.State().stdoutIsConsole);
}

TEST(StartUpTest, No87Entry) {
  struct Case {
    std::vector<std::string> environment;
    std::string output;
  };
  // Blanks after the equals sign are skipped and those at the end are kept, so "  Coprocessor off
  // " loses only its first two. A value of blanks alone, or none, writes nothing, and the name has
  // to match exactly: lower case or a longer name does not count.
  const Case kCases[] = {
      {{"PATH=C:\\", "NO87=   "}, ""},
      {{"NO87=  Coprocessor off "}, "Coprocessor off \r\n"},
      {{"no87=x"}, ""},
      {{"NO87X=x"}, ""},
      {{"NO87="}, ""},
  };
  for (const Case& c : kCases) {
    FakePlatform fake;
    fake.process.environment = c.environment;
    RunEnd runEnd(fake.platform);
    runEnd.StartUp();
    EXPECT_EQ(fake.process.standardOutputBytes, c.output);
  }
}

TEST(StartUpTest, DosVersionCheck) {
  struct Case {
    DosVersion version;
    std::optional<uint8_t> status;
    std::string output;
  };
  // Three outcomes: version 1 ends with status 0 and no output here, 2.0 up to 2.9 ends with 255
  // and the message, and from 2.10 on StartUp returns. The minor version is a plain number, so 9
  // is below 10.
  const Case kCases[] = {
      {{1, 0}, 0, ""},
      {{2, 0}, 255, "\r\nrun-time error R6004\r\n- DOS 2.10 or later required"},
      {{2, 9}, 255, "\r\nrun-time error R6004\r\n- DOS 2.10 or later required"},
      {{2, 10}, std::nullopt, ""},
      {{6, 22}, std::nullopt, ""},
  };
  for (const Case& c : kCases) {
    FakePlatform fake;
    fake.process.version = c.version;
    RunEnd runEnd(fake.platform);
    EXPECT_EQ(ExitStatusOf([&] { runEnd.StartUp(); }), c.status);
    EXPECT_EQ(fake.process.standardOutputBytes, c.output);
  }
}

TEST(RunCriticalErrorHandlerTest, MapsCodesToRunErrors) {
  struct Case {
    uint8_t code;
    bool onDisk;
    DosError extended;
    uint8_t major;
    uint8_t number;
  };
  // The critical code picks the number, and for code 2 it also matters whether a disk was
  // involved: 71 if so, 24 if not. Codes 4 and 12 give the general 57, but a sharing or lock
  // violation reported as the extended error turns 12 into 70.
  const Case kCases[] = {
      {0, true, DosError::kWriteProtect, 5, 70},
      {1, true, DosError::kNone, 5, 68},
      {2, true, DosError::kNotReady, 5, 71},
      {2, false, DosError::kNotReady, 5, 24},
      {7, true, DosError::kNone, 5, 72},
      {9, false, DosError::kNone, 5, 27},
      {10, true, DosError::kNone, 5, 25},
      {12, true, DosError::kGeneralFailure, 5, 57},
      {4, true, DosError::kNone, 5, 57},
      {12, true, DosError::kSharingViolation, 5, 70},
      {12, true, DosError::kLockViolation, 3, 70},
      {12, true, DosError::kLockViolation, 2, 57},  // no extended error before DOS 3
  };
  for (const Case& c : kCases) {
    FakePlatform fake;
    fake.process.version = {c.major, 0};
    RunCriticalErrorHandler handler(fake.platform);
    fake.disk.SetCriticalErrorVector(&handler);
    // The fault strikes the first Open, so the handler is called from inside that call, as DOS
    // would do it.
    fake.disk.InjectOn(DiskOp::kOpen, 1, DiskFault::Critical({c.code, c.onDisk}, c.extended));
    // The caller sees only that a critical error was failed; which one it was has to be fetched
    // from the handler.
    EXPECT_EQ(fake.disk.Open("X.DAT", FileAccess::kReadOnly).error, DosError::kFailOnCriticalError);
    EXPECT_EQ(handler.TakeErrorNumber(), c.number) << int{c.code};
    // Taking the number also clears it, so one error cannot be reported twice.
    EXPECT_EQ(handler.TakeErrorNumber(), 0);
  }
}

}  // namespace
}  // namespace do2zo4
