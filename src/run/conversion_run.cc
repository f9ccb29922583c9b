#include "run/conversion_run.h"

#include <algorithm>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "console/messages.h"
#include "dirsvc/matching_files.h"
#include "formats/journal_format.h"
#include "formats/schedule_formats.h"
#include "run/batch.h"
#include "run/committed_delete.h"
#include "run/recovery.h"
#include "run/run_files.h"
#include "run/run_rules.h"
#include "run/run_steps.h"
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

// The files a batch starting at entry `first` may take, as the journal names them: up to
// `limit` of them, stopping before one that will stop the run when its turn comes.
std::vector<JournalFile> PlanBatch(const NameTable& names, size_t first, size_t limit,
                                   RunFiles& files) {
  std::vector<JournalFile> planned;
  planned.reserve(std::min(limit, names.size() - first));
  for (size_t i = first; i < names.size() && planned.size() < limit; ++i) {
    const std::string_view name = WithoutTrailingBlanks(names[i]);
    const DayNumberResult day = DayNumberFromName(name);
    if (!day.ok()) break;
    DosResult<HostFile> file = files.TryIdentify(name);
    // The file in hand must be named; a later one that cannot be ends the batch before it.
    // Named again from the table: the name itself is not kept for the failure alone.
    if (!file.ok() && i == first) files.FailNamed(file.error, WithoutTrailingBlanks(names[i]));
    if (!file.ok()) break;
    // Filled in place: the host name is moved once.
    JournalFile& added = planned.emplace_back();
    added.hostName = std::move(file.value.hostName);
    added.inode = file.value.inode;
    added.day = day.day;
  }
  // A second name of a file already planned ends the batch before it: deleting the first name
  // moves the file's change time, so the second would be refused its delete at the same commit.
  // Files made one after the other in the order of their names mostly have rising inodes, and
  // then no two are the same: only otherwise are they sorted to find the first repeated one.
  const auto notRising = [](const JournalFile& a, const JournalFile& b) {
    return a.inode >= b.inode;
  };
  if (std::adjacent_find(planned.begin(), planned.end(), notRising) == planned.end()) {
    return planned;
  }
  std::vector<std::pair<uint64_t, size_t>> byInode;
  byInode.reserve(planned.size());
  for (size_t k = 0; k < planned.size(); ++k) byInode.emplace_back(planned[k].inode, k);
  std::sort(byInode.begin(), byInode.end());
  size_t end = planned.size();
  for (size_t k = 1; k < byInode.size(); ++k) {
    if (byInode[k].first == byInode[k - 1].first) end = std::min(end, byInode[k].second);
  }
  planned.resize(end);
  return planned;
}

}  // namespace

void RunConversion(Platform& platform, RunEnd& runEnd, RunSettings settings) {
  Console& console = runEnd.console();
  ScreenImageDisplay display(platform.video);
  MatchingFiles directory(platform);
  RunFiles files(platform, runEnd);
  Batch batch(files, runEnd);
  runEnd.SetCloseAllFiles([&files] { files.CloseAll(); });

  MarkStep(runEnd, RunStep::kClearScreen);
  console.ClearScreen();
  MarkStep(runEnd, RunStep::kHomeCursor);
  console.MoveCursor(1, 1);
  MarkStep(runEnd, RunStep::kShowBanner);
  const DisplayMode bannerMode = 0;
  display.ShowBanner(bannerMode);
  MarkStep(runEnd, RunStep::kSetColours);
  console.SetTextColors(kBlack, kCyan);
  MarkStep(runEnd, RunStep::kShowStart);
  console.MoveCursor(3, 2);
  console.PrintLine("Conversion Started . . .");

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
  // How long "ma.dat" is as the next batch begins: it ends at the batch's first record, but for
  // a partial record left at its end, which that batch cuts off first.
  uint32_t scheduleLength = files.Length(kScheduleFile);
  const uint32_t appendBase = AppendBase(scheduleLength);

  // From here a failure first commits what the open batch has written, so that it ends as a run
  // that committed each file on its own would; and a request to stop takes no file after the
  // one in hand, and commits the rest first.
  runEnd.SetBeforeFailureReport([&batch] { batch.CommitBeforeFailure(); });
  platform.process.HoldBackStops(true);
  const size_t batchFiles = platform.disk.KeepsFilesInMemory()
                                ? std::min(settings.batchFiles, settings.memoryBatchFiles)
                                : settings.batchFiles;
  // Reused for every file and overwritten whole each time, so no day leaks into the next.
  DayRecord record{};
  for (int i = 1; i <= count; ++i) {
    const std::string& entry = names[static_cast<size_t>(i)];
    const std::string_view name = WithoutTrailingBlanks(entry);
    if (platform.process.StopRequested()) {
      // What is written goes in as a short batch; the end then lets the stop through.
      if (batch.open()) batch.Commit();
      runEnd.SetBeforeFailureReport(nullptr);
      MarkStep(runEnd, RunStep::kRemoveJournal);
      batch.RemoveJournal();
      files.Close(kScheduleFile);
      runEnd.EndRun();
    }
    MarkStep(runEnd, RunStep::kShowName);
    console.MoveCursor(5, 2);
    console.PrintText("Converting File: ");
    console.PrintLine(entry);
    MarkStep(runEnd, RunStep::kFixRecordNumber);
    const uint32_t recordNumber = appendBase + static_cast<uint32_t>(i);
    MarkStep(runEnd, RunStep::kTakeDayNumber);
    // The batch's plan took the day numbers of its files from their names already.
    const bool planned = batch.Planned();
    const DayNumberResult day =
        planned ? DayNumberResult{batch.PlannedDay(), 0} : DayNumberFromName(name);
    if (!day.ok()) files.FailNamed(day.errorNumber, name);
    MarkStep(runEnd, RunStep::kOpenDayFile);
    // Never created: a day file that vanished since the listing is not a day of zeros.
    files.OpenRandom(kDayFile, name, kDayFileBytes, IfMissing::kFail);
    // What is deleted later must be this very file, unchanged; and "ma.dat" under another name
    // would be converted into a record of itself.
    FileStamp dayFile = files.Stamp(kDayFile);
    if (dayFile.SameFile(schedule)) files.Fail(error_number::kPathFileAccessError, kDayFile);
    // A file put under this name since the batch was planned is not the one its journal names:
    // the batch ends before it, and a new one is planned from here.
    if (planned && !batch.PlannedIs(dayFile)) {
      batch.Commit();
      dayFile = files.Stamp(kDayFile);
    }
    // A file that would refuse its delete stops the run before its record is written: every run
    // would add its day once more otherwise. The batch so far is committed first, and the day
    // file closed with it.
    if (const DosError refusal = DeleteRefusal(dayFile.attributes); refusal != DosError::kNone) {
      MarkStep(runEnd, RunStep::kDeleteDayFiles);
      files.Fail(refusal, kDayFile, DeleteRefusalCause(refusal));
    }
    MarkStep(runEnd, RunStep::kReadDayFile);
    FillDayRecord(day.day, files.ReadFromStart(kDayFile, record.Slots()), record);
    MarkStep(runEnd, RunStep::kCloseDayFile);
    files.Close(kDayFile);
    if (i == 1) {
      // A directory that keeps its day files would have every run add the same first day again.
      MarkStep(runEnd, RunStep::kDeleteDayFiles);
      files.CheckDirectoryTakesChanges();
    }
    if (!batch.open()) {
      batch.Begin(schedule, recordNumber, scheduleLength,
                  PlanBatch(names, static_cast<size_t>(i), batchFiles, files));
    }
    MarkStep(runEnd, RunStep::kWriteRecord);
    files.WriteRecord(kScheduleFile, recordNumber, record.bytes);
    scheduleLength = std::max(
        scheduleLength, static_cast<uint32_t>(RecordOffset(recordNumber + 1, kDayRecordSize)));
    batch.Written(name, dayFile);
    if (batch.full()) batch.Commit();
  }
  if (batch.open()) batch.Commit();
  runEnd.SetBeforeFailureReport(nullptr);
  MarkStep(runEnd, RunStep::kRemoveJournal);
  batch.RemoveJournal();

  MarkStep(runEnd, RunStep::kCloseSchedule);
  files.Close(kScheduleFile);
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

}  // namespace do2zo4
