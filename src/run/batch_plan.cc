#include "run/batch_plan.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "formats/schedule_formats.h"
#include "run/run_rules.h"

namespace do2zo4 {
namespace {

// The length of the plan's longest start in which no file appears twice under two names.
size_t WithoutSecondNames(const std::vector<JournalFile>& planned) {
  // Files made one after the other in the order of their names mostly have rising inodes, and
  // then no two are the same: only otherwise are they sorted to find the first repeated one.
  const auto notRising = [](const JournalFile& a, const JournalFile& b) {
    return a.inode >= b.inode;
  };
  if (std::adjacent_find(planned.begin(), planned.end(), notRising) == planned.end()) {
    return planned.size();
  }
  std::vector<std::pair<uint64_t, size_t>> byInode;
  byInode.reserve(planned.size());
  for (size_t k = 0; k < planned.size(); ++k) byInode.emplace_back(planned[k].inode, k);
  std::sort(byInode.begin(), byInode.end());
  size_t end = planned.size();
  for (size_t k = 1; k < byInode.size(); ++k) {
    if (byInode[k].first == byInode[k - 1].first) end = std::min(end, byInode[k].second);
  }
  return end;
}

}  // namespace

std::vector<JournalFile> PlanBatch(const NameTable& names, size_t first, int16_t firstDay,
                                   size_t limit, RunFiles& files) {
  std::vector<JournalFile> planned;
  planned.reserve(std::min(limit, names.size() - first));
  for (size_t i = first; i < names.size() && planned.size() < limit; ++i) {
    const std::string_view name = WithoutTrailingBlanks(names[i]);
    int16_t day = firstDay;
    if (i != first) {
      const DayNumberResult later = DayNumberFromName(name);
      if (!later.ok()) break;
      day = later.day;
    }
    DosResult<HostFile> file = files.TryIdentify(name);
    // The file in hand must be named; a later one that cannot be ends the batch before it.
    if (!file.ok() && i == first) files.FailNamed(file.error, name);
    if (!file.ok()) break;
    // Filled in place: the host name is moved once.
    JournalFile& added = planned.emplace_back();
    added.hostName = std::move(file.value.hostName);
    added.inode = file.value.inode;
    added.day = day;
  }
  // A second name of a file already planned ends the batch before it: deleting the first name
  // moves the file's change time, so the second would be refused its delete at the same commit.
  planned.resize(WithoutSecondNames(planned));
  return planned;
}

}  // namespace do2zo4
