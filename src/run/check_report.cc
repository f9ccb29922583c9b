/*
 * Renders a finished ScheduleCheck as text and does no reading of its own. FormatCheck builds one
 * string from the top down, AddJournal puts the journal line into it, and the note from Problems
 * decides between "ok" and "problems". CheckStatus tests the same three conditions as Problems:
 * size, tail and identical records. The two must change together, or the result line and the exit
 * status would disagree.
 */
#include "run/check_report.h"

#include <string_view>

namespace do2zo4 {
namespace {

std::string Records(const std::vector<int32_t>& numbers) {
  return NumberRanges(numbers);
}

// Adds exactly one line whatever the state. The states that name no readable batch return from
// inside the switch; the two that do leave it and share the wording built below.
void AddJournal(std::string& text, const ScheduleCheck& check) {
  const std::string name = EscapedName(check.journalName);
  switch (check.journal) {
    case JournalBeside::kNone:
      AppendLine(text, {"journal", "none"});
      return;
    case JournalBeside::kBatch:
    case JournalBeside::kOtherSchedule:
      break;
    case JournalBeside::kDoubt:
      AppendLine(text, {"journal", "doubt", name,
                        std::string(DoubtText(check.journalDoubt)) +
                            "; the next run stops at it and touches nothing"});
      return;
    case JournalBeside::kNamesNoBatch:
      AppendLine(text, {"journal", "no-batch", name, "names no batch; the next run removes it"});
      return;
    case JournalBeside::kForeign:
      AppendLine(text,
                 {"journal", "foreign", name, "not a journal of do2zo4; the next run stops at it"});
      return;
    case JournalBeside::kUnreadable:
      AppendLine(text, {"journal", "unreadable", name, "it could not be read"});
      return;
  }
  const std::string batch = "an interrupted run's batch of " +
                            Counted(check.journalFiles, "file", "files") + " from record " +
                            std::to_string(check.journalFirstRecord);
  const std::string state = check.journalCommitted
                                ? "committed: the next run in its directory deletes the day "
                                  "files whose records stand"
                                : "not committed: the next run in its directory cuts its "
                                  "records off again";
  if (check.journal == JournalBeside::kBatch) {
    AppendLine(text, {"journal", "batch", name, batch + "; " + state});
  } else {
    AppendLine(text, {"journal", "other-schedule", name,
                      batch + " of another file, or of this one before it was replaced; " +
                          "the next run judges it by its records"});
  }
}

// An empty return is the signal for "ok" in FormatCheck, so only what also makes CheckStatus
// return 1 belongs here.
std::string Problems(const ScheduleCheck& check) {
  std::string problems;
  const auto add = [&](const std::string& problem) {
    problems += (problems.empty() ? "" : "; ") + problem;
  };
  if (check.tooLarge) add("4 GiB or more, which the run refuses");
  if (check.tail != 0) add("a partial record of " + Counted(check.tail, "byte", "bytes"));
  size_t repeated = 0;
  // One record of each set counts as the original: sets of 3 and 2 records give 2 + 1 = 3 repeats.
  // A set must not be empty, or the unsigned subtraction would wrap round.
  for (const auto& set : check.identical) repeated += set.size() - 1;
  if (repeated != 0) add(Counted(repeated, "record repeats", "records repeat") + " another");
  return problems;
}

}  // namespace

std::string FormatCheck(const ScheduleCheck& check, bool verbose, const TextStyle& style) {
  std::string text;
  AppendLine(text, {"file", EscapedName(check.name)});
  AppendLine(text, {"size", std::to_string(check.size)});
  AppendLine(text, {"records", std::to_string(check.records)});
  AppendLine(text, {"tail", std::to_string(check.tail)});
  if (check.tooLarge) {
    AppendLine(text,
               {"refused", "the run refuses a file of 4 GiB or more; its records were not read"});
  }
  if (verbose) {
    for (const CheckedRecord& record : check.perRecord) {
      AppendLine(text, {"record", std::to_string(record.number), std::to_string(record.day),
                        std::to_string(record.filledSlots)});
    }
  }
  // Left out for a file that is too large, as its records were not read and an empty list would
  // look like a finding.
  if (!check.tooLarge) AppendLine(text, {"days", NumberRanges(check.days)});
  for (const std::vector<int32_t>& set : check.identical) {
    // Record numbers start at 1 and the vector at 0, so the set 4, 9 looks at index 3. perRecord
    // must therefore be filled in record order even without verbose. The records of a set are
    // equal, so the first one's day holds for all of them.
    const CheckedRecord& first = check.perRecord[static_cast<size_t>(set.front()) - 1];
    AppendLine(text, {"identical", Records(set), std::to_string(first.day)});
  }
  for (const DifferingDay& day : check.differing) {
    AppendLine(text, {"same-day", std::to_string(day.day), Records(day.records)});
  }
  AddJournal(text, check);
  const std::string problems = Problems(check);
  // No problem, as the day number is no key, but not to be passed over under an "ok".
  const std::string sameDays =
      check.differing.empty()
          ? ""
          : "; " + Counted(check.differing.size(), "day repeats", "days repeat") +
                " with different slots (see same-day)";
  // Differing days lengthen the note in both cases but never turn "ok" into "problems".
  if (problems.empty()) {
    AppendLine(text, {"result", style.Toned("ok", Tone::kGood),
                      Counted(check.records, "whole record", "whole records") + ", none repeated" +
                          sameDays});
  } else {
    AppendLine(text, {"result", style.Toned("problems", Tone::kBad), problems + sameDays});
  }
  return text;
}

int CheckStatus(const ScheduleCheck& check) {
  return check.tooLarge || check.tail != 0 || !check.identical.empty() ? 1 : 0;
}

}  // namespace do2zo4
