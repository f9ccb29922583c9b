/*
 * Picks out of the previewed day files what a user should hear before the run, without reading the
 * disk. FindDataWarnings passes over the files once, gathering one list for each kind that
 * concerns a single file, while SameDays groups the files by day on its own. The lists are then
 * joined by kind. Warnings hold indices into the given files, so that list must keep its order as
 * long as they are used.
 */
#include "run/preview_warnings.h"

#include <algorithm>
#include <iterator>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace do2zo4 {
namespace {

// What precedes a host name's extension: the part the number rule reads.
std::string_view StemOf(std::string_view name) {
  const size_t dot = name.rfind('.');
  // Only the last dot counts: "12.3.APT" gives "12.3", and a name without a dot is its own stem.
  return dot == std::string_view::npos ? name : name.substr(0, dot);
}

bool HoldsDigit(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

DataWarning OfFile(WarningKind kind, size_t file) {
  DataWarning warning;
  warning.kind = kind;
  warning.files = {file};
  return warning;
}

// A day 0 or another day than its own name gives: what the file's own name gives, and why.
DataWarning OfDay(WarningKind kind, size_t file, DayZeroReason reason,
                  const DayNumberResult& ownName) {
  DataWarning warning = OfFile(kind, file);
  warning.reason = reason;
  warning.ownName = ownName;
  return warning;
}

// The day warnings of one file, into `dayZero` and `aliasDay`.
void LookAtDay(const DayFilePreview& file, size_t index, std::vector<DataWarning>& dayZero,
               std::vector<DataWarning>& aliasDay) {
  if (!file.day || file.name.empty()) return;
  const DayNumberResult shown = DayNumberFromName(file.name);
  const std::string_view own = file.hostName.empty() ? std::string_view(file.name) : file.hostName;
  const DayNumberResult ownName = DayNumberFromName(own);
  // An own name that gives no valid day counts as differing too. With day 12 from the alias and
  // 123 from the own name, the file goes to aliasDay; with 0 and 123 it goes to dayZero, never to
  // both.
  const bool aliasDiffers = !ownName.ok() || ownName.day != shown.day;
  if (shown.day != 0) {
    if (aliasDiffers) {
      aliasDay.push_back(OfDay(WarningKind::kAliasDay, index, DayZeroReason::kAlias, ownName));
    }
    return;
  }
  if (aliasDiffers) {
    dayZero.push_back(OfDay(WarningKind::kDayZero, index, DayZeroReason::kAlias, ownName));
    return;
  }
  // "0.APT" and "000.APT" mean day 0.
  if (ownName.hasDigits) return;
  const DayZeroReason reason =
      HoldsDigit(StemOf(own)) ? DayZeroReason::kDigitsNotLeading : DayZeroReason::kNoNumber;
  dayZero.push_back(OfDay(WarningKind::kDayZero, index, reason, ownName));
}

// Each day that more than one file gives, in the order of the first file of each.
std::vector<DataWarning> SameDays(std::span<const DayFilePreview> files) {
  std::unordered_map<int16_t, size_t> groupOfDay;
  std::vector<DataWarning> groups;
  for (size_t i = 0; i < files.size(); ++i) {
    if (!files[i].day) continue;
    // The index offered is that of the group about to be added, so it is right only if a new day
    // appends its group at once. Days 5, 7, 5 give group 0 with files 0 and 2, and group 1 with
    // file 1.
    const auto [group, fresh] = groupOfDay.try_emplace(*files[i].day, groups.size());
    if (fresh) {
      groups.emplace_back();
      groups.back().kind = WarningKind::kSameDay;
      groups.back().day = *files[i].day;
    }
    groups[group->second].files.push_back(i);
  }
  // Single files are dropped only after the loop, as erasing earlier would shift the groups that
  // the map's indices point to.
  std::erase_if(groups, [](const DataWarning& group) { return group.files.size() < 2; });
  return groups;
}

}  // namespace

std::vector<DataWarning> FindDataWarnings(std::span<const DayFilePreview> files) {
  std::vector<DataWarning> dayZero;
  std::vector<DataWarning> aliasDay;
  std::vector<DataWarning> longFiles;
  std::vector<DataWarning> empty;
  std::vector<DataWarning> inSchedule;
  for (size_t i = 0; i < files.size(); ++i) {
    const DayFilePreview& file = files[i];
    LookAtDay(file, i, dayZero, aliasDay);
    // A file of unknown size gets neither size warning, and one of exactly 4,355 bytes is not
    // long.
    if (file.size && *file.size > kDayFileBytes) longFiles.push_back(OfFile(WarningKind::kLong, i));
    if (file.size && *file.size == 0) empty.push_back(OfFile(WarningKind::kEmpty, i));
    if (file.inSchedule != 0) inSchedule.push_back(OfFile(WarningKind::kInSchedule, i));
  }
  std::vector<DataWarning> warnings;
  const auto append = [&warnings](std::vector<DataWarning> kind) {
    std::move(kind.begin(), kind.end(), std::back_inserter(warnings));
  };
  // The order of these calls is the order of WarningKind, which Preview::warnings promises; a new
  // kind needs its place in both.
  append(std::move(dayZero));
  append(std::move(aliasDay));
  append(SameDays(files));
  append(std::move(longFiles));
  append(std::move(empty));
  append(std::move(inSchedule));
  return warnings;
}

}  // namespace do2zo4
