#include "host/disk/short_names.h"

#include <algorithm>
#include <utility>

namespace do2zo4 {

std::optional<ShortName> ShortName::From(std::string_view text) {
  ShortName name;
  if (text.empty() || text.size() >= name.chars.size() ||
      text.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  std::copy(text.begin(), text.end(), name.chars.begin());
  return name;
}

ShortNameMemo::Entry* ShortNameMemo::FindEntry(PerDirectory& memo, const ShortName& shortName) {
  return const_cast<Entry*>(FindEntry(std::as_const(memo), shortName));
}

const ShortNameMemo::Entry* ShortNameMemo::FindEntry(const PerDirectory& memo,
                                                     const ShortName& shortName) {
  const auto found = std::lower_bound(
      memo.sorted.begin(), memo.sorted.end(), shortName,
      [](const Entry& entry, const ShortName& name) { return entry.shortName < name; });
  if (found != memo.sorted.end() && found->shortName == shortName) return &*found;
  const auto recent = std::find_if(memo.recent.begin(), memo.recent.end(), [&](const Entry& entry) {
    return entry.shortName == shortName;
  });
  return recent == memo.recent.end() ? nullptr : &*recent;
}

ShortNameMemo::Target ShortNameMemo::TargetOf(const PerDirectory& memo, const Entry& entry) {
  const std::string_view hostName =
      entry.hostOffset == kSpeltAsShortName
          ? entry.shortName.view()
          : std::string_view(memo.hostNames.data() + entry.hostOffset, entry.hostLength);
  return Target{hostName, entry.listedInode, entry.fileInode};
}

void ShortNameMemo::MergeRecent(PerDirectory& memo) {
  const auto byName = [](const Entry& a, const Entry& b) { return a.shortName < b.shortName; };
  std::sort(memo.recent.begin(), memo.recent.end(), byName);
  const auto middle = static_cast<std::ptrdiff_t>(memo.sorted.size());
  memo.sorted.insert(memo.sorted.end(), memo.recent.begin(), memo.recent.end());
  std::inplace_merge(memo.sorted.begin(), memo.sorted.begin() + middle, memo.sorted.end(), byName);
  memo.recent.clear();
}

void ShortNameMemo::Remember(DirectoryId directory, const ShortName& shortName,
                             std::string_view hostName, uint64_t listedInode, uint64_t fileInode) {
  PerDirectory& memo = directories_[directory];
  Entry* entry = FindEntry(memo, shortName);
  if (entry == nullptr) {
    if (memo.recent.capacity() < kMaxRecent) memo.recent.reserve(kMaxRecent);
    entry = &memo.recent.emplace_back();
    entry->shortName = shortName;
  }
  entry->listedInode = listedInode;
  entry->fileInode = fileInode;
  if (hostName == shortName.view()) {
    entry->hostOffset = kSpeltAsShortName;
    entry->hostLength = 0;
  } else if (TargetOf(memo, *entry).hostName != hostName) {
    entry->hostOffset = static_cast<uint32_t>(memo.hostNames.size());
    entry->hostLength = static_cast<uint16_t>(hostName.size());
    memo.hostNames.append(hostName);
    memo.hostNames.push_back('\0');
  }
  if (memo.recent.size() >= kMaxRecent) MergeRecent(memo);
}

std::optional<ShortNameMemo::Target> ShortNameMemo::Find(DirectoryId directory,
                                                         std::string_view shortName) const {
  const auto dir = directories_.find(directory);
  const std::optional<ShortName> name = ShortName::From(shortName);
  if (dir == directories_.end() || !name) return std::nullopt;
  const Entry* entry = FindEntry(dir->second, *name);
  if (entry == nullptr) return std::nullopt;
  return TargetOf(dir->second, *entry);
}

}  // namespace do2zo4
