/*
 * Keeps, for each directory, an append-only list of entries and an open-addressing table of their
 * indices, so a short name leads back to the host entry it was shown for. Remembering and finding
 * share the same hash and linear probing, and both end in a target whose host name is a view into
 * the memo. Entries are updated in place and never removed, which is why probing needs no marker
 * for deleted slots.
 */
#include "host/disk/short_names.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

namespace do2zo4 {

// An embedded NUL is refused because view() would stop at it; the array's zero padding lets
// equality compare all 13 bytes.
std::optional<ShortName> ShortName::From(std::string_view text) {
  ShortName name;
  if (text.empty() || text.size() >= name.chars.size() ||
      text.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  std::copy(text.begin(), text.end(), name.chars.begin());
  return name;
}

// The mask works only on a power-of-two table that isn't empty: with no slots it would be all ones
// and the index out of bounds.
size_t ShortNameMemo::SlotOf(const PerDirectory& memo, const ShortName& shortName) {
  return shortName.Hash() & (memo.slots.size() - 1);
}

ShortNameMemo::Entry* ShortNameMemo::FindEntry(PerDirectory& memo, const ShortName& shortName) {
  return const_cast<Entry*>(FindEntry(std::as_const(memo), shortName));
}

const ShortNameMemo::Entry* ShortNameMemo::FindEntry(const PerDirectory& memo,
                                                     const ShortName& shortName) {
  if (memo.slots.empty()) return nullptr;
  // Ends because at least half of the slots stay free.
  for (size_t slot = SlotOf(memo, shortName);; slot = (slot + 1) & (memo.slots.size() - 1)) {
    const uint32_t index = memo.slots[slot];
    if (index == kFreeSlot) return nullptr;
    if (memo.entries[index].shortName == shortName) return &memo.entries[index];
  }
}

void ShortNameMemo::Grow(PerDirectory& memo, size_t entries) {
  if (2 * entries <= memo.slots.size()) return;
  // A ninth entry needs 18 slots, so 16 become 32. The mask changes with the size, so every index
  // is placed again.
  memo.slots.assign(std::bit_ceil(std::max<size_t>(16, 2 * entries)), kFreeSlot);
  for (uint32_t index = 0; index < memo.entries.size(); ++index) {
    size_t slot = SlotOf(memo, memo.entries[index].shortName);
    while (memo.slots[slot] != kFreeSlot) slot = (slot + 1) & (memo.slots.size() - 1);
    memo.slots[slot] = index;
  }
}

ShortNameMemo::Target ShortNameMemo::TargetOf(const PerDirectory& memo, const Entry& entry) {
  const std::string_view hostName =
      entry.hostOffset == kSpeltAsShortName
          ? entry.shortName.view()
          : std::string_view(memo.hostNames.data() + entry.hostOffset, entry.hostLength);
  return Target{hostName, entry.listedInode, entry.fileInode};
}

void ShortNameMemo::Remember(DirectoryId directory, const ShortName& shortName,
                             std::string_view hostName, uint64_t listedInode, uint64_t fileInode) {
  PerDirectory& memo = directories_[directory];
  Entry* entry = FindEntry(memo, shortName);
  if (entry == nullptr) {
    // Must come before the slot is chosen, since growing moves the slots.
    Grow(memo, memo.entries.size() + 1);
    size_t slot = SlotOf(memo, shortName);
    while (memo.slots[slot] != kFreeSlot) slot = (slot + 1) & (memo.slots.size() - 1);
    memo.slots[slot] = static_cast<uint32_t>(memo.entries.size());
    entry = &memo.entries.emplace_back();
    entry->shortName = shortName;
  }
  entry->listedInode = listedInode;
  entry->fileInode = fileInode;
  if (hostName == shortName.view()) {
    entry->hostOffset = kSpeltAsShortName;
    // A new entry still reads as its short name here, so a differing host name is appended;
    // repeating the same one adds nothing.
    entry->hostLength = 0;
  } else if (TargetOf(memo, *entry).hostName != hostName) {
    entry->hostOffset = static_cast<uint32_t>(memo.hostNames.size());
    entry->hostLength = static_cast<uint16_t>(hostName.size());
    memo.hostNames.append(hostName);
    memo.hostNames.push_back('\0');
  }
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
