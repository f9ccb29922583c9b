#include "host/disk/short_name_assignment.h"

#include <algorithm>
#include <bit>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/dos_names.h"

namespace do2zo4 {
namespace {

// FAT numbers aliases up to ~999999.
constexpr int kMaxAliasNumber = 999999;

// The short names given so far in one listing: entry numbers in an open-addressing table keyed
// by the entry's short name, a few bytes per entry where a set of strings would take dozens.
class TakenNames {
 public:
  explicit TakenNames(std::span<HostEntry> entries)
      : entries_(entries), slots_(std::bit_ceil(std::max<size_t>(16, entries.size() * 2)), kFree) {}

  // Gives entry `index` the short name `name` unless another entry has it already; false then.
  bool Give(uint32_t index, const ShortName& name) {
    size_t slot = name.Hash() & (slots_.size() - 1);
    for (; slots_[slot] != kFree; slot = (slot + 1) & (slots_.size() - 1)) {
      if (entries_[slots_[slot]].shortName == name) return false;
    }
    entries_[index].shortName = name;
    slots_[slot] = index;
    return true;
  }

 private:
  static constexpr uint32_t kFree = UINT32_MAX;

  std::span<HostEntry> entries_;
  std::vector<uint32_t> slots_;
};

}  // namespace

void AssignShortNames(DirectoryListing& sortedListing, DirectoryId directory,
                      const ShortNameMemo& memo) {
  const std::span<HostEntry> entries = sortedListing.entries();
  for (HostEntry& entry : entries) entry.shortName = {};
  TakenNames taken(entries);
  const auto give = [&](HostEntry& entry, const ShortName& name) {
    return taken.Give(static_cast<uint32_t>(&entry - entries.data()), name);
  };

  // A short name a program may still hold keeps meaning the entry it was shown for.
  memo.ForEach(directory, [&](const ShortName& name, const ShortNameMemo::Target& target) {
    HostEntry* entry = sortedListing.FindHostName(target.hostName);
    if (entry == nullptr || entry->inode != target.listedInode || !entry->shortName.empty()) {
      return;
    }
    give(*entry, name);
  });
  // Valid 8.3 names show as themselves; of two that differ only in case the first in byte order
  // wins and the other gets an alias below.
  size_t unnamed = 0;
  for (HostEntry& entry : entries) {
    if (!entry.shortName.empty()) continue;
    ShortName upper;  // a valid short name fits, with room for its NUL
    if (!ToUpperShortName(sortedListing.HostName(entry), std::span(upper.chars).first<12>()) ||
        !give(entry, upper)) {
      ++unnamed;
    }
  }
  if (unnamed == 0) return;
  // Names that share their first alias share the whole sequence of aliases, so remembering
  // where each sequence stands keeps a directory of many similar long names linear.
  std::unordered_map<std::string, int> nextNumber;
  for (HostEntry& entry : entries) {
    if (!entry.shortName.empty()) continue;
    const std::string_view hostName = sortedListing.HostName(entry);
    // A Unix dot-file has no faithful DOS name (none begins with a dot), and its owner never
    // means it for a DOS program: it gets no alias, so no listing shows it.
    if (hostName.starts_with('.')) continue;
    int& n = nextNumber.try_emplace(MakeShortAlias(hostName, 1), 1).first->second;
    for (; n <= kMaxAliasNumber; ++n) {
      const std::optional<ShortName> alias = ShortName::From(MakeShortAlias(hostName, n));
      if (alias && give(entry, *alias)) {
        ++n;
        break;
      }
    }
    // An entry past the last alias number keeps no short name: no listing shows it.
  }
}

}  // namespace do2zo4
