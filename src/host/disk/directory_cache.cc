#include "host/disk/directory_cache.h"

#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cerrno>

#include "host/disk/clock_steps.h"

namespace do2zo4 {
namespace {

bool SameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

constexpr uint32_t kFreeSlot = UINT32_MAX;

}  // namespace

DirectoryCache::Result DirectoryCache::Listing(int directoryFd, DirectoryId directory,
                                               Freshness freshness) {
  // The clock first, then the times, then the read: a change made after the times were taken
  // then shows next time.
  if (freshness == Freshness::kLastReading && last_ && lastDirectory_ == directory) {
    return {last_, 0};
  }
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
  struct stat status {};
  if (::fstat(directoryFd, &status) != 0) return {nullptr, errno};
  if (freshness == Freshness::kKeptWhileUnchanged && kept_ && directory_ == directory &&
      SameTime(status.st_mtim, modified_) && SameTime(status.st_ctim, changed_)) {
    return {kept_, 0};
  }
  // The old listing goes before the new one is read, unless a search still holds it; what it
  // showed goes into the memo, which the new one is named by.
  kept_.reset();
  CopyShownIntoMemo();
  auto listing = std::make_shared<DirectoryListing>();
  if (const int error = ReadDirectory(directoryFd, directory, memo_, *listing)) {
    return {nullptr, error};
  }
  last_ = listing;
  lastDirectory_ = directory;
  madeSinceLastReading_.clear();
  if (LaterChangesShow(status.st_ctim, now)) {
    kept_ = listing;
    directory_ = directory;
    modified_ = status.st_mtim;
    changed_ = status.st_ctim;
  }
  return {std::move(listing), 0};
}

// The names shown

size_t DirectoryCache::ShownSlotOf(const ShortName& shortName) const {
  const size_t mask = shown_.slots.size() - 1;
  const std::span<const HostEntry> entries = shown_.listing->entries();
  for (size_t slot = shortName.Hash() & mask;; slot = (slot + 1) & mask) {
    const uint32_t item = shown_.slots[slot];
    if (item == kFreeSlot || entries[shown_.items[item]].shortName == shortName) return slot;
  }
}

std::optional<size_t> DirectoryCache::FindShownItem(const ShortName& shortName) const {
  if (shown_.slots.empty()) return std::nullopt;
  const uint32_t item = shown_.slots[ShownSlotOf(shortName)];
  if (item == kFreeSlot) return std::nullopt;
  return item;
}

uint64_t DirectoryCache::OtherFileInodeOf(uint32_t entry) const {
  const auto other = shown_.fileInodes.find(entry);
  return other != shown_.fileInodes.end() ? other->second : shown_.listing->entries()[entry].inode;
}

void DirectoryCache::ReserveShown(DirectoryId directory,
                                  const std::shared_ptr<const DirectoryListing>& listing,
                                  size_t count) {
  if (shown_.listing != listing || shown_.directory != directory) {
    CopyShownIntoMemo();
    shown_.listing = listing;
    shown_.directory = directory;
  }
  // A listing cannot show more names than it has entries, however often it is searched.
  const size_t wanted = std::min(shown_.items.size() + count, listing->entries().size());
  shown_.items.reserve(wanted);
  if (2 * wanted <= shown_.slots.size()) return;
  shown_.slots.assign(std::bit_ceil(std::max<size_t>(16, 2 * wanted)), kFreeSlot);
  for (uint32_t item = 0; item < shown_.items.size(); ++item) {
    const ShortName& name = listing->entries()[shown_.items[item]].shortName;
    shown_.slots[ShownSlotOf(name)] = item;
  }
}

void DirectoryCache::Shown(DirectoryId directory,
                           const std::shared_ptr<const DirectoryListing>& listing, uint32_t index,
                           uint64_t fileInode) {
  if (shown_.listing != listing || shown_.directory != directory) {
    CopyShownIntoMemo();
    shown_.listing = listing;
    shown_.directory = directory;
  }
  const HostEntry& entry = listing->entries()[index];
  if (fileInode != entry.inode) {
    shown_.fileInodes[index] = fileInode;
  } else if (!shown_.fileInodes.empty()) {
    shown_.fileInodes.erase(index);
  }
  if (2 * (shown_.items.size() + 1) > shown_.slots.size()) {
    ReserveShown(directory, listing, std::max<size_t>(16, shown_.items.size()));
  }
  // One probe finds the name among those shown, or the free slot it goes into.
  uint32_t& slot = shown_.slots[ShownSlotOf(entry.shortName)];
  if (slot != kFreeSlot) {
    shown_.items[slot] = index;
    return;
  }
  slot = static_cast<uint32_t>(shown_.items.size());
  shown_.items.push_back(index);
}

std::optional<ShortNameMemo::Target> DirectoryCache::FindShown(DirectoryId directory,
                                                               std::string_view shortName) {
  if (shown_.listing && shown_.directory == directory) {
    const std::span<const HostEntry> entries = shown_.listing->entries();
    // A run identifies, opens and deletes its files in the order a listing showed them, so the
    // name shown after the last one found is tried before the table (and needs no ShortName).
    std::optional<size_t> item;
    const size_t next = shown_.nextToFind;
    if (next < shown_.items.size() && entries[shown_.items[next]].shortName.Spells(shortName)) {
      item = next;
    } else if (const std::optional<ShortName> name = ShortName::From(shortName)) {
      item = FindShownItem(*name);
    }
    if (item) {
      shown_.nextToFind = *item + 1;
      const uint32_t index = shown_.items[*item];
      const HostEntry& entry = entries[index];
      return ShortNameMemo::Target{shown_.listing->HostName(entry), entry.inode,
                                   FileInodeOf(index)};
    }
  }
  return memo_.Find(directory, shortName);
}

void DirectoryCache::CopyShownIntoMemo() {
  if (!shown_.listing) return;
  const DirectoryListing& listing = *shown_.listing;
  memo_.MakeRoom(shown_.directory, shown_.items.size(), [&](size_t i) -> const ShortName& {
    return listing.entries()[shown_.items[i]].shortName;
  });
  for (const uint32_t index : shown_.items) {
    const HostEntry& entry = listing.entries()[index];
    memo_.Remember(shown_.directory, entry.shortName, listing.HostName(entry), entry.inode,
                   FileInodeOf(index));
  }
  shown_ = ShownFromListing{};
}

}  // namespace do2zo4
