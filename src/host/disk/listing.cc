#include "host/disk/listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <new>
#include <unordered_map>

#include "host/disk/fd.h"
#include "platform/dos_names.h"

namespace do2zo4 {
namespace {

// FAT numbers aliases up to ~999999.
constexpr int kMaxAliasNumber = 999999;

bool SameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// A short name's hash, from two words of its characters: cheaper than a loop over them.
size_t HashOf(const ShortName& name) {
  uint64_t first = 0, second = 0;
  std::memcpy(&first, name.chars.data(), 8);
  std::memcpy(&second, name.chars.data() + 8, 5);
  const uint64_t hash = (first * 0x9E3779B97F4A7C15u) ^ (second * 0xC2B2AE3D27D4EB4Fu);
  return static_cast<size_t>(hash ^ (hash >> 29));
}

// The short names given so far in one listing: entry numbers in an open-addressing table keyed
// by the entry's short name, a few bytes per entry where a set of strings would take dozens.
class TakenNames {
 public:
  explicit TakenNames(std::span<HostEntry> entries)
      : entries_(entries), slots_(std::bit_ceil(std::max<size_t>(16, entries.size() * 2)), kFree) {}

  // Gives entry `index` the short name `name` unless another entry has it already; false then.
  bool Give(uint32_t index, const ShortName& name) {
    size_t slot = HashOf(name) & (slots_.size() - 1);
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

// The records of one directory as the kernel gives them, gathered in one buffer: the directory
// is read once, and the listing is then made from them at its exact size. The buffer is mapped
// from the kernel rather than taken from the heap: it grows without a copy, only the pages
// written take memory, and it goes back whole, leaving the heap as it was for the run's tables.
class DirectoryRecords {
 public:
  DirectoryRecords() = default;
  DirectoryRecords(const DirectoryRecords&) = delete;
  DirectoryRecords& operator=(const DirectoryRecords&) = delete;
  ~DirectoryRecords() {
    if (bytes_ != nullptr) ::munmap(bytes_, capacity_);
  }

  // Reads every record of the open directory `fd`. Returns 0, or the errno that stopped it.
  int ReadAll(int fd) {
    for (;;) {
      // Room for a good many records per call, and always for the longest one.
      if (capacity_ - used_ < kReadSize / 8) Grow();
      const ssize_t got = ::getdents64(fd, bytes_ + used_, capacity_ - used_);
      if (got == 0) return 0;
      if (got < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      used_ += static_cast<size_t>(got);
    }
  }
  // Calls visit(name, inode, type) for every entry but "." and "..".
  template <class Visit>
  void ForEach(Visit&& visit) const {
    for (size_t at = 0; at < used_;) {
      const auto* record = reinterpret_cast<const dirent64*>(bytes_ + at);
      at += record->d_reclen;
      const std::string_view name = record->d_name;
      if (name != "." && name != "..") visit(name, record->d_ino, record->d_type);
    }
  }

 private:
  // The first buffer takes the records of about two thousand day files.
  static constexpr size_t kReadSize = 64 * 1024;

  // Doubles the buffer, keeping what it holds. Out of memory is what it would be for new.
  void Grow() {
    const size_t capacity = capacity_ == 0 ? kReadSize : 2 * capacity_;
    void* bytes = bytes_ == nullptr ? ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE,
                                             MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                                    : ::mremap(bytes_, capacity_, capacity, MREMAP_MAYMOVE);
    if (bytes == MAP_FAILED) throw std::bad_alloc();
    bytes_ = static_cast<char*>(bytes);
    capacity_ = capacity;
  }

  char* bytes_ = nullptr;
  size_t capacity_ = 0;
  size_t used_ = 0;
};

}  // namespace

void DirectoryListing::Reserve(size_t entries, size_t nameBytes) {
  entries_.reserve(entries);
  names_.reserve(nameBytes);
}

void DirectoryListing::Add(std::string_view hostName, uint64_t inode, unsigned char type) {
  HostEntry entry;
  entry.inode = inode;
  entry.nameOffset = static_cast<uint32_t>(names_.size());
  entry.nameLength = static_cast<uint16_t>(hostName.size());
  entry.type = type;
  names_.append(hostName);
  names_.push_back('\0');
  entries_.push_back(entry);
}

void DirectoryListing::SortByHostName() {
  // Sorted as small keys (the names' first eight bytes, big-endian, so that integer order is
  // byte order) with the full names consulted only on a tie; then the entries are moved once.
  struct Key {
    uint64_t prefix;
    uint32_t index;
  };
  std::vector<Key> keys(entries_.size());
  for (uint32_t i = 0; i < keys.size(); ++i) {
    const std::string_view name = HostName(entries_[i]);
    uint64_t prefix = 0;
    // Most names are longer than the key: one load of a known size then.
    if (name.size() >= sizeof prefix) {
      std::memcpy(&prefix, name.data(), sizeof prefix);
    } else {
      std::memcpy(&prefix, name.data(), name.size());
    }
    if constexpr (std::endian::native == std::endian::little) prefix = __builtin_bswap64(prefix);
    keys[i] = Key{prefix, i};
  }
  const auto before = [this](const Key& a, const Key& b) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    return HostName(entries_[a.index]) < HostName(entries_[b.index]);
  };
  // Directories often list their entries in the order they were made or in its reverse (tmpfs
  // lists the newest first), and files are often made in name order: such a listing needs one
  // look at each pair of neighbours, not a sort. Host names are unique, so the order is strict.
  if (std::is_sorted(keys.rbegin(), keys.rend(), before)) {
    std::reverse(keys.begin(), keys.end());
  } else if (!std::is_sorted(keys.begin(), keys.end(), before)) {
    std::sort(keys.begin(), keys.end(), before);
  }
  // Moved into place cycle by cycle, so that no second copy of the entries is ever held.
  for (size_t start = 0; start < keys.size(); ++start) {
    if (keys[start].index == start) continue;
    const HostEntry first = entries_[start];
    size_t at = start;
    while (keys[at].index != start) {
      const size_t from = keys[at].index;
      entries_[at] = entries_[from];
      keys[at].index = static_cast<uint32_t>(at);
      at = from;
    }
    entries_[at] = first;
    keys[at].index = static_cast<uint32_t>(at);
  }
}

HostEntry* DirectoryListing::FindHostName(std::string_view hostName) {
  const auto found = std::lower_bound(
      entries_.begin(), entries_.end(), hostName,
      [this](const HostEntry& entry, std::string_view name) { return HostName(entry) < name; });
  return found != entries_.end() && HostName(*found) == hostName ? &*found : nullptr;
}

const HostEntry* DirectoryListing::FindShortName(std::string_view shortName) const {
  // Made once, so that each entry is told apart by a compare of two words.
  const std::optional<ShortName> name = ShortName::From(shortName);
  if (!name) return nullptr;
  const auto found = std::find_if(entries_.begin(), entries_.end(),
                                  [&](const HostEntry& entry) { return entry.shortName == *name; });
  return found == entries_.end() ? nullptr : &*found;
}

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

int ReadDirectory(int directoryFd, DirectoryId directory, const ShortNameMemo& memo,
                  DirectoryListing& out) {
  out = DirectoryListing{};
  // A descriptor of its own, so that the caller's keeps no position.
  const UniqueFd fd(::openat(directoryFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return errno;
  DirectoryRecords records;
  if (const int error = records.ReadAll(fd.get())) return error;
  size_t entries = 0;
  size_t nameBytes = 0;
  records.ForEach([&](std::string_view name, uint64_t, unsigned char) {
    ++entries;
    nameBytes += name.size() + 1;
  });
  out.Reserve(entries, nameBytes);
  records.ForEach([&](std::string_view name, uint64_t inode, unsigned char type) {
    out.Add(name, inode, type);
  });
  out.SortByHostName();
  AssignShortNames(out, directory, memo);
  return 0;
}

// ---------------------------------------------------------------------------------------------
// The kept listing

bool LaterChangesShow(const timespec& changed, const timespec& now) {
  constexpr long kNanosecondsPerSecond = 1'000'000'000;
  // The first time a later change can have: the start of the next step.
  timespec next = changed;
  if (changed.tv_nsec == 0) {
    next.tv_sec += 2;
  } else {
    long step = 1;
    for (long rest = changed.tv_nsec; rest % 10 == 0; rest /= 10) step *= 10;
    next.tv_nsec += step;
    if (next.tv_nsec >= kNanosecondsPerSecond) {
      next.tv_sec += 1;
      next.tv_nsec -= kNanosecondsPerSecond;
    }
  }
  return next.tv_sec < now.tv_sec || (next.tv_sec == now.tv_sec && next.tv_nsec <= now.tv_nsec);
}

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

// ---------------------------------------------------------------------------------------------
// The names shown

namespace {

constexpr uint32_t kFreeSlot = UINT32_MAX;

}  // namespace

size_t DirectoryCache::ShownSlotOf(const ShortName& shortName) const {
  const size_t mask = shown_.slots.size() - 1;
  const std::span<const HostEntry> entries = shown_.listing->entries();
  for (size_t slot = HashOf(shortName) & mask;; slot = (slot + 1) & mask) {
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
