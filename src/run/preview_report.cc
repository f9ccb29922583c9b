/*
 * Turns a filled-in Preview into the tab-separated lines of --list, and into its exit status.
 * FormatPreview drives it: one Lines object gathers the text while a helper for each subject
 * appends to it, in a fixed order from the day files through schedule, lock, journal and warnings
 * to the outcome. The helpers put into words what the Preview already holds and look at no disk.
 * Warnings and the failing file are indices into the preview's files, so these must still be the
 * list they were made from.
 */
#include "run/preview_report.h"

#include <string_view>

#include "console/messages.h"
#include "formats/schedule_formats.h"

namespace do2zo4 {
namespace {

// Gathers the report's text line by line. It keeps a reference to the style, not a copy, so the
// style must outlive it.
class Lines {
 public:
  explicit Lines(const TextStyle& style) : style_(style) {}

  // One line of fields, the last ones coloured in `tone` when a tone is given.
  Lines& Add(std::initializer_list<std::string_view> fields) {
    // The fields are views, many of them of temporary strings built in the caller's argument list.
    // Those die at the end of the caller's statement, so no view may be kept for later.
    AppendLine(text_, fields);
    return *this;
  }
  const TextStyle& style() const { return style_; }
  // Moves the text out instead of copying it, which leaves the object's own text unspecified, so
  // this has to be the last call on it.
  std::string Take() { return std::move(text_); }

 private:
  const TextStyle& style_;
  std::string text_;
};

std::string ErrorField(uint8_t errorNumber) {
  return std::to_string(errorNumber) + " " + std::string(MessageCatalog::ErrorText(errorNumber));
}

std::string_view FitOf(uint64_t size) {
  // With the limit at 4,355 bytes, a size of 4,355 is whole, 4,354 or 0 is short, and 4,356 is
  // long.
  if (size == kDayFileBytes) return "whole";
  return size < kDayFileBytes ? "short" : "long";
}

std::string_view FateOf(DayFileFate fate) {
  switch (fate) {
    case DayFileFate::kConverted:
      return "converted";
    case DayFileFate::kStop:
      return "stop";
    case DayFileFate::kNotReached:
      return "not-reached";
  }
  return "-";
}

std::string NameField(const DayFilePreview& file) {
  return file.name.empty() ? "-" : EscapedName(file.name);
}

std::string HostField(const DayFilePreview& file) {
  // The names are compared exactly and before escaping, so a difference in letter case alone is
  // enough to show the host's name too.
  return file.hostName.empty() || file.hostName == file.name ? "-" : EscapedName(file.hostName);
}

void AddFile(Lines& lines, const DayFilePreview& file) {
  const std::string record = file.record != 0 ? std::to_string(file.record) : "-";
  const std::string name = NameField(file);
  const std::string host = HostField(file);
  // Size and day are optional: a dash keeps an unknown value apart from a real 0, such as an empty
  // file or day 0.
  const std::string size = file.size ? std::to_string(*file.size) : "-";
  const std::string_view fit = file.size ? FitOf(*file.size) : "-";
  const std::string day = file.day ? std::to_string(*file.day) : "-";
  const bool stops = file.fate == DayFileFate::kStop;
  const std::string fate =
      stops ? lines.style().Toned(FateOf(file.fate), Tone::kBad) : std::string(FateOf(file.fate));
  // The failure decides on the extra fields, not the fate: a file marked not-reached may carry one
  // as well.
  if (!file.failure.any()) {
    lines.Add({"file", record, name, host, size, fit, day, fate});
  } else {
    lines.Add({"file", record, name, host, size, fit, day, fate,
               ErrorField(file.failure.errorNumber), file.failure.cause});
  }
}

void AddSchedule(Lines& lines, const Preview& preview) {
  const SchedulePreview& schedule = preview.schedule;
  if (!schedule.exists) {
    lines.Add({"schedule", "absent",
               preview.found > 0 ? "the run creates ma.dat" : "the run does not create ma.dat"});
    return;
  }
  const std::string name = EscapedName(schedule.hostName.empty() ? "ma.dat" : schedule.hostName);
  const uint64_t records = schedule.length / kDayRecordSize;
  // A length of three whole records and 10 bytes gives 3 records and a tail of 10. The length is
  // the one before the recovery, so a tail that the recovery will cut is still counted here.
  const uint64_t tail = schedule.length % kDayRecordSize;
  const std::string partial = "a partial record of " + Counted(tail, "byte", "bytes");
  std::string note = tail == 0                ? "no partial record"
                     : preview.recovery.cutTo ? partial + ", cut off by the recovery"
                                              : partial + ", written over";
  if (schedule.access == FileAccess::kReadOnly) note += "; read-only";
  lines.Add({"schedule", name, std::to_string(schedule.length) + " bytes",
             Counted(records, "record", "records"), note});
}

void AddLock(Lines& lines, const SchedulePreview& schedule) {
  // The order matters: missing locking comes first, as the run's lock then fails whether or not
  // another process holds one, and the absence of the file counts only after both flags.
  if (schedule.noLocking) {
    lines.Add({"lock", "none", "the file system offers no locking, which the run needs"});
  } else if (schedule.lockHeld) {
    lines.Add({"lock", "held", "another process holds a lock on ma.dat: another run at work"});
  } else if (!schedule.exists) {
    lines.Add({"lock", "free", "there is no ma.dat to lock"});
  } else {
    lines.Add({"lock", "free", "no other run holds ma.dat (an flock(2)-only holder is not seen)"});
  }
}

void AddJournal(Lines& lines, const RecoveryPreview& recovery) {
  const std::string name = EscapedName(recovery.hostName.empty() ? "ma.jnl" : recovery.hostName);
  // Each state but kBatch is told in one line and returns; kBatch leaves the switch for the longer
  // account below, the only one with recovery lines.
  switch (recovery.state) {
    case JournalState::kNone:
      lines.Add({"journal", "none"});
      return;
    case JournalState::kNamesNoBatch:
      lines.Add({"journal", "no-batch", name, "names no batch; the run removes it"});
      return;
    case JournalState::kNoSchedule:
      lines.Add({"journal", "no-schedule", name,
                 "names a batch, but there is no ma.dat; the run removes it"});
      return;
    case JournalState::kDoubt: {
      // Where the batch began, for a user who knows that nothing past it is anyone else's.
      const uint32_t first = recovery.journal.firstRecord;
      // Records count from 1, so a first record of 0 gives no place where the batch began, and
      // that part of the note is left out.
      const std::string began =
          first == 0 ? ""
                     : "; its batch of " + Counted(recovery.journal.files.size(), "file", "files") +
                           " began at record " + std::to_string(first) + ", byte " +
                           std::to_string(RecordOffset(first, kDayRecordSize)) + " of ma.dat";
      lines.Add({"journal", "doubt", name,
                 std::string(DoubtText(recovery.doubt)) + began +
                     "; the run stops at it and touches nothing (see DIAGNOSTICS)"});
      return;
    }
    case JournalState::kForeign:
      lines.Add({"journal", "foreign", name, "not a journal of do2zo4; the run stops at it"});
      return;
    case JournalState::kInUse:
      lines.Add({"journal", "in-use", name, "the journal of another run at work here"});
      return;
    case JournalState::kUnknown:
      lines.Add({"journal", "unknown", name, "it could not be read"});
      return;
    case JournalState::kBatch:
      break;
  }
  const Journal& journal = recovery.journal;
  const std::string batch = "an interrupted run's batch of " +
                            Counted(journal.files.size(), "file", "files") + " from record " +
                            std::to_string(journal.firstRecord);
  const std::string replaced =
      recovery.otherSchedule ? ", written into ma.dat as it was before it was replaced" : "";
  lines.Add({"journal", "batch", name,
             batch + replaced +
                 (recovery.committed ? "; committed: the run deletes the day files whose "
                                       "records stand first"
                                     : "; not committed: the run cuts its records off first")});
  lines.Add(
      {"recovery", "committed",
       std::to_string(recovery.committedRecords) + " of " + std::to_string(journal.files.size())});
  for (const std::string& host : recovery.deletes)
    lines.Add({"recovery", "delete", EscapedName(host)});
  if (recovery.cutTo) {
    // A cut to the end of record 10 keeps 10 records, and the batch's days start again at record
    // 11.
    const uint64_t kept = *recovery.cutTo / kDayRecordSize;
    lines.Add({"recovery", "cut", std::to_string(*recovery.cutTo),
               "ma.dat is cut back to " + Counted(kept, "record", "records") +
                   "; the batch's days are converted again, from record " +
                   std::to_string(kept + 1)});
  }
}

// What the file's own name gives by the number rule, where the run reads its alias instead.
std::string OwnNameGives(const DayNumberResult& ownName) {
  // The day is read only when there was no error, as it is the number rule's answer only then.
  switch (ownName.errorNumber) {
    case format_error::kNone:
      return "its own name gives day " + std::to_string(ownName.day);
    case format_error::kOverflow:
      return "its own name gives a number outside -32768 to 32767";
    case format_error::kTypeMismatch:
      return "its own name has a type character that does not fit its number";
    default:
      return "its own name gives no day";
  }
}

std::string_view DayZeroReasonOf(DayZeroReason reason) {
  switch (reason) {
    case DayZeroReason::kNoNumber:
      return "no-number";
    case DayZeroReason::kDigitsNotLeading:
      return "digits-not-leading";
    case DayZeroReason::kAlias:
      return "alias";
  }
  return "-";
}

std::string DayZeroNote(const DataWarning& warning) {
  // The two reasons that lie in the name itself have a fixed note; kAlias leaves the switch, as
  // its note has to quote what the file's own name gives.
  switch (warning.reason) {
    case DayZeroReason::kNoNumber:
      return "its name holds no number, so its record is written as day 0";
    case DayZeroReason::kDigitsNotLeading:
      return "its name does not begin with its number, so its record is written as day 0";
    case DayZeroReason::kAlias:
      break;
  }
  return OwnNameGives(warning.ownName) + ", but the run reads its 8.3 alias, which gives day 0";
}

void AddWarning(Lines& lines, const Preview& preview, const DataWarning& warning) {
  // Needs at least one index in the warning. The same-day case walks the whole list instead and
  // does not use this file's name and host.
  const DayFilePreview& file = preview.files[warning.files.front()];
  const std::string name = NameField(file);
  const std::string host = HostField(file);
  switch (warning.kind) {
    case WarningKind::kDayZero:
      lines.Add({"warning", "day-zero", name, host, DayZeroReasonOf(warning.reason),
                 DayZeroNote(warning)});
      return;
    case WarningKind::kAliasDay: {
      // A dash stands for an own name that gives no usable number, so that it is not taken for day
      // 0.
      const std::string own = warning.ownName.ok() ? std::to_string(warning.ownName.day) : "-";
      lines.Add({"warning", "alias-day", name, host, own,
                 OwnNameGives(warning.ownName) + ", but the run reads its 8.3 alias, which gives " +
                     "day " + std::to_string(file.day.value_or(0))});
      return;
    }
    case WarningKind::kSameDay: {
      // Names as the run shows them hold no comma and no blank.
      std::string names;
      for (const size_t i : warning.files) {
        names += (names.empty() ? "" : ", ") + NameField(preview.files[i]);
      }
      const std::string day = std::to_string(warning.day);
      lines.Add({"warning", "same-day", day, names,
                 Counted(warning.files.size(), "file gives", "files give") + " day " + day +
                     ": each becomes a record of that day of its own"});
      return;
    }
    case WarningKind::kLong: {
      const uint64_t size = file.size.value_or(0);
      // The subtraction is unsigned and would wrap for a size under 4,355; FindDataWarnings makes
      // this kind only for larger files. A file of 4,400 bytes loses 45.
      const uint64_t lost = size - kDayFileBytes;
      lines.Add({"warning", "long", name, host, std::to_string(lost),
                 "only its first " + std::to_string(kDayFileBytes) + " of " + std::to_string(size) +
                     " bytes are converted: the " + std::to_string(lost) +
                     " past them are lost when the run deletes it"});
      return;
    }
    case WarningKind::kEmpty:
      lines.Add(
          {"warning", "empty", name, host, "it is empty: its record holds 65 slots of zeros"});
      return;
    case WarningKind::kInSchedule: {
      const std::string record = std::to_string(file.inSchedule);
      lines.Add({"warning", "in-schedule", name, host, record,
                 "record " + record + " of ma.dat already holds exactly the record it gives (day " +
                     std::to_string(file.day.value_or(0)) +
                     ", the same slots): the run adds it a second time"});
      return;
    }
  }
}

std::string WhereItStops(const Preview& preview) {
  switch (preview.failedAt) {
    case StopPlace::kRecovery:
      return "while finishing the interrupted run, before any day file";
    case StopPlace::kListing:
      return "at the listing, before any day file";
    case StopPlace::kSchedule:
      return "at ma.dat, before any day file";
    // Only a stop at a day file has an index to look up; failedFile has no meaning for the other
    // places, which return without reading it.
    case StopPlace::kDayFile:
      break;
    case StopPlace::kNone:
      return "-";
  }
  const DayFilePreview& file = preview.files[preview.failedFile];
  // The index counts from 0 and the text from 1: failedFile 2 with 2 converted reads as day file
  // 3, 2 converted before it.
  return "at " + EscapedName(file.name) + " (day file " + std::to_string(preview.failedFile + 1) +
         "), " + std::to_string(preview.converted) + " converted before it";
}

void AddOutcome(Lines& lines, const Preview& preview) {
  const TextStyle& style = lines.style();
  // The failure is tested first: a run can stop in the recovery or at the listing with no day file
  // found, and that must not be reported as nothing to convert.
  if (preview.failure.any()) {
    lines.Add({"outcome", style.Toned("stop", Tone::kBad), ErrorField(preview.failure.errorNumber),
               WhereItStops(preview), preview.failure.cause});
  } else if (preview.found == 0) {
    lines.Add({"outcome", style.Toned("nothing", Tone::kGood), "no day file to convert"});
  } else {
    lines.Add({"outcome", style.Toned("converted", Tone::kGood),
               "all " + Counted(preview.converted, "day file", "day files")});
  }
}

}  // namespace

std::string FormatPreview(const Preview& preview, const TextStyle& style) {
  Lines lines(style);
  for (const DayFilePreview& file : preview.files) AddFile(lines, file);
  // The count comes from found, not from the number of file lines above, because found may go on
  // past the run's own limit or be only a lower bound.
  lines.Add({"files", std::to_string(preview.found) + (preview.foundMore ? " or more" : "")});
  AddSchedule(lines, preview);
  // The sum is made in 64 bits: an appendBase of 4,294,967,295 gives 4,294,967,296 where 32 bits
  // would wrap to 0. With 10 whole records kept, the first new one is 11.
  lines.Add({"first",
             preview.found > 0 ? std::to_string(preview.schedule.appendBase + uint64_t{1}) : "-"});
  AddLock(lines, preview.schedule);
  AddJournal(lines, preview.recovery);
  for (const DataWarning& warning : preview.warnings) AddWarning(lines, preview, warning);
  lines.Add({"warnings", std::to_string(preview.warnings.size())});
  AddOutcome(lines, preview);
  lines.Add({"unknown", "free space, device errors, other programs at work meanwhile"});
  lines.Add({"touched", "nothing"});
  return lines.Take();
}

// Warnings do not raise the status: a preview with warnings but no failure, or with no day file at
// all, ends with 0.
int PreviewStatus(const Preview& preview) {
  return preview.failure.any() ? 1 : 0;
}

}  // namespace do2zo4
