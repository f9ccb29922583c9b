#include "run/conversion_run.h"

#include <algorithm>
#include <string>

#include "console/messages.h"
#include "dirsvc/matching_files.h"
#include "formats/schedule_formats.h"
#include "run/batch.h"
#include "run/recovery.h"
#include "run/run_files.h"
#include "run/run_rules.h"
#include "run/run_steps.h"
#include "run/run_turn.h"
#include "screen/image_display.h"

namespace do2zo4 {
namespace {

constexpr size_t kNameWidth = 12;

// Colours of the run's messages and of the screen it leaves behind.
constexpr int kBlack = 0;
constexpr int kCyan = 3;
constexpr int kLightGrey = 7;

NameTable MakeNameTable(int count, RunEnd& runEnd) {
  try {
    NameTable table(static_cast<size_t>(count) + 1, std::string(kNameWidth, ' '));
    table[0] = kDayFilePattern;
    return table;
  } catch (const std::bad_alloc&) {
    runEnd.FailRun(error_number::kOutOfStringSpace);
  }
}

// The banner and the start message.
void ShowStart(Platform& platform, RunEnd& runEnd) {
  Console& console = runEnd.console();
  MarkStep(runEnd, RunStep::kClearScreen);
  console.ClearScreen();
  MarkStep(runEnd, RunStep::kHomeCursor);
  console.MoveCursor(1, 1);
  MarkStep(runEnd, RunStep::kShowBanner);
  const DisplayMode bannerMode = 0;
  ScreenImageDisplay(platform.video).ShowBanner(bannerMode);
  MarkStep(runEnd, RunStep::kSetColours);
  console.SetTextColors(kBlack, kCyan);
  MarkStep(runEnd, RunStep::kShowStart);
  console.MoveCursor(3, 2);
  console.PrintLine("Conversion Started . . .");
}

// The end message, the cursor below it and the colours the screen is left in.
[[noreturn]] void ShowEnd(RunEnd& runEnd) {
  Console& console = runEnd.console();
  MarkStep(runEnd, RunStep::kShowEnd);
  console.MoveCursor(7, 2);
  console.PrintLine("Conversion Ended . . .");
  MarkStep(runEnd, RunStep::kFinalCursor);
  console.MoveCursor(9, 1);
  MarkStep(runEnd, RunStep::kFinalColours);
  console.SetTextColors(kLightGrey, kBlack);
  MarkStep(runEnd, RunStep::kEndRun);
  runEnd.EndRun();
}

}  // namespace

void RunConversion(Platform& platform, RunEnd& runEnd, RunSettings settings) {
  Console& console = runEnd.console();
  MatchingFiles directory(platform);
  RunFiles files(platform, runEnd);
  runEnd.SetCloseAllFiles([&files] { files.CloseAll(); });

  ShowStart(platform, runEnd);

  // What a run cut off in the middle left undone is finished before anything else.
  RecoverInterruptedRun(platform, files, runEnd);

  MarkStep(runEnd, RunStep::kCountDayFiles);
  // The run keeps the count as a signed 16-bit number: above 32,767 it reads as negative.
  const auto count = static_cast<int16_t>(directory.CountMatchingFiles(kDayFilePattern));
  // A search that failed is no empty directory: ending quietly would report it as success.
  if (count == 0 && directory.DosErrorPending() != 0) {
    files.FailInDirectory(static_cast<uint8_t>(directory.LastDosErrorNumber()));
  }
  if (count == 0) {
    MarkStep(runEnd, RunStep::kEndWithNothing);
    console.SetTextColors(kLightGrey, kBlack);
    console.ClearScreen();
    runEnd.EndRun();
  }

  MarkStep(runEnd, RunStep::kMakeNameTable);
  if (!NameTableTakes(count)) files.FailInDirectory(error_number::kSubscriptOutOfRange);
  NameTable names = MakeNameTable(count, runEnd);
  MarkStep(runEnd, RunStep::kListDayFiles);
  directory.ListMatchingFiles(names);

  MarkStep(runEnd, RunStep::kOpenSchedule);
  files.OpenRandom(kScheduleFile, kScheduleFileName, kDayRecordSize, IfMissing::kCreate);
  files.LockWhole(kScheduleFile);  // a second run in this directory would write over our records
  const FileStamp schedule = files.Stamp(kScheduleFile);
  MarkStep(runEnd, RunStep::kMeasureSchedule);
  const uint32_t scheduleLength = files.Length(kScheduleFile);

  // From here a failure first commits what the open batch has written, and a request to stop
  // takes no file after the one in hand, and commits the rest first.
  const size_t batchFiles = platform.disk.KeepsFilesInMemory()
                                ? std::min(settings.batchFiles, settings.memoryBatchFiles)
                                : settings.batchFiles;
  Batch batch(files, runEnd, names, schedule, scheduleLength, batchFiles);
  platform.process.HoldBackStops(true);
  RunTurn turn(console, files, runEnd, batch, schedule);
  DayRecord record{};
  for (size_t i = 1; i <= static_cast<size_t>(count); ++i) {
    if (platform.process.StopRequested()) {
      // What is written goes in as a short batch; the end then lets the stop through.
      batch.Finish();
      files.Close(kScheduleFile);
      runEnd.EndRun();
    }
    const TurnOutcome read = turn.Take(names, i, record);
    batch.Add(i, turn.name(), read, record.bytes);
  }
  batch.Finish();

  MarkStep(runEnd, RunStep::kCloseSchedule);
  files.Close(kScheduleFile);
  ShowEnd(runEnd);
}

}  // namespace do2zo4
