// How DOS names meet a host directory: reading a directory in a fixed order, giving every entry
// the unique short name a DOS program sees, remembering which entry each short name handed out
// stands for, and resolving a name or a directory path back to the host entry it means.
#pragma once

#include <sys/stat.h>

#include <array>
#include <bit>
#include <compare>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/host_fd.h"

namespace do2zo4 {

// A directory's identity on the host, so that equal names in two directories stay apart.
struct DirectoryId {
  uint64_t device = 0;
  uint64_t inode = 0;
  friend auto operator<=>(const DirectoryId&, const DirectoryId&) = default;
};

// A short name as a listing shows it: at most 12 characters, NUL-padded, so it is always
// NUL-terminated and two names compare by their characters.
struct ShortName {
  std::array<char, 13> chars{};

  // The name, or nullopt when it is empty or longer than a short name can be.
  static std::optional<ShortName> From(std::string_view text);
  std::string_view view() const { return chars.data(); }
  bool empty() const { return chars[0] == '\0'; }
  friend bool operator==(const ShortName& a, const ShortName& b) {
    return std::memcmp(a.chars.data(), b.chars.data(), a.chars.size()) == 0;
  }
  // Byte order, as memcmp would give it, from two words: lookups compare names many times.
  friend std::strong_ordering operator<=>(const ShortName& a, const ShortName& b) {
    if (const auto first = a.Word(0, 8) <=> b.Word(0, 8); first != 0) return first;
    return a.Word(8, 5) <=> b.Word(8, 5);
  }

 private:
  uint64_t Word(size_t from, size_t count) const {
    std::array<char, 8> bytes{};
    std::memcpy(bytes.data(), chars.data() + from, count);
    uint64_t word = 0;
    std::memcpy(&word, bytes.data(), bytes.size());
    return std::endian::native == std::endian::little ? __builtin_bswap64(word) : word;
  }
};

// One entry of a host directory as DOS sees it.
struct HostEntry {
  uint64_t inode = 0;       // as the directory read gives it
  uint32_t nameOffset = 0;  // where its host name starts in the listing's name store
  uint16_t nameLength = 0;
  unsigned char type = 0;  // the dirent type (DT_REG, DT_DIR, ... or DT_UNKNOWN)
  ShortName shortName;     // unique in its directory; empty until AssignShortNames
};

// How big a listing is: what a read of the same directory may reserve at once.
struct ListingSize {
  size_t entries = 0;
  size_t nameBytes = 0;
};

// The entries of one directory, their host names kept together in one store.
class DirectoryListing {
 public:
  void Reserve(size_t entries, size_t nameBytes);
  void Add(std::string_view hostName, uint64_t inode, unsigned char type);
  // Byte order of the host names, the order every listing is shown in.
  void SortByHostName();

  ListingSize size() const { return {entries_.size(), names_.size()}; }
  std::span<HostEntry> entries() { return entries_; }
  std::span<const HostEntry> entries() const { return entries_; }
  // The host name of one of its entries, NUL-terminated for the host calls.
  std::string_view HostName(const HostEntry& entry) const {
    return {names_.data() + entry.nameOffset, entry.nameLength};
  }
  // After sorting: the entry with exactly this host name, or null.
  HostEntry* FindHostName(std::string_view hostName);
  // The entry whose short name is `shortName`, or null.
  const HostEntry* FindShortName(std::string_view shortName) const;

 private:
  std::vector<HostEntry> entries_;
  std::string names_;  // every host name followed by a NUL
};

// The short names handed out by listings, per directory, and the entry each was made from (by
// host name and inode, so a file replaced under the same name is not taken for the old one).
class ShortNameMemo {
 public:
  // The entry a short name was shown for. Directory reads and stat may number one file
  // differently (on layered file systems), so each side keeps its own number. The host name is
  // NUL-terminated and stays valid until the memo next changes.
  struct Target {
    std::string_view hostName;
    uint64_t listedInode = 0;  // as the directory read gives it
    uint64_t fileInode = 0;    // as lstat gives it
  };

  // Records that `shortName` was shown for the entry `hostName`.
  void Remember(DirectoryId directory, const ShortName& shortName, std::string_view hostName,
                uint64_t listedInode, uint64_t fileInode);
  // The entry a short name was handed out for, or nullopt when it never was.
  std::optional<Target> Find(DirectoryId directory, std::string_view shortName) const;
  // Makes room for the names a search is about to show (nameAt(i) for i below count), those
  // not handed out before, so that the memo takes them without growing by doubling.
  template <class NameAt>
  void Reserve(DirectoryId directory, size_t count, NameAt&& nameAt);
  // Calls visit(shortName, target) for every name handed out in the directory.
  template <class Visit>
  void ForEach(DirectoryId directory, Visit&& visit) const;

 private:
  // Host names not spelt as their short names are kept in the directory's name store.
  static constexpr uint32_t kSpeltAsShortName = UINT32_MAX;
  // Names are kept sorted for lookup; the latest few wait unsorted, so that showing a listing
  // name by name does not move the whole table each time.
  static constexpr size_t kMaxRecent = 32;

  struct Entry {
    uint64_t listedInode = 0;
    uint64_t fileInode = 0;
    uint32_t hostOffset = kSpeltAsShortName;
    uint16_t hostLength = 0;
    ShortName shortName;
  };
  struct PerDirectory {
    std::vector<Entry> sorted;
    std::vector<Entry> recent;
    std::string hostNames;  // each followed by a NUL
  };

  static Entry* FindEntry(PerDirectory& memo, const ShortName& shortName);
  static const Entry* FindEntry(const PerDirectory& memo, const ShortName& shortName);
  static Target TargetOf(const PerDirectory& memo, const Entry& entry);
  static void MergeRecent(PerDirectory& memo);

  std::map<DirectoryId, PerDirectory> directories_;
};

template <class NameAt>
void ShortNameMemo::Reserve(DirectoryId directory, size_t count, NameAt&& nameAt) {
  PerDirectory& memo = directories_[directory];
  const size_t held = memo.sorted.size() + memo.recent.size();
  if (held + count <= memo.sorted.capacity()) return;
  size_t unseen = 0;
  for (size_t i = 0; i < count; ++i) {
    if (FindEntry(memo, nameAt(i)) == nullptr) ++unseen;
  }
  memo.sorted.reserve(held + unseen);
}

template <class Visit>
void ShortNameMemo::ForEach(DirectoryId directory, Visit&& visit) const {
  const auto dir = directories_.find(directory);
  if (dir == directories_.end()) return;
  for (const std::vector<Entry>* part : {&dir->second.sorted, &dir->second.recent}) {
    for (const Entry& entry : *part) visit(entry.shortName, TargetOf(dir->second, entry));
  }
}

// Gives each entry of a sorted listing a short name unique in it. An entry keeps a short name
// already handed out for it; a host name that is a valid 8.3 name is shown upper-cased; every
// other name, and the later of two names that differ only in case, gets the lowest free alias
// STEM~N.EXT. Everything is decided in byte order of the host names, so an unchanged directory
// always gets the same short names.
void AssignShortNames(DirectoryListing& sortedListing, DirectoryId directory,
                      const ShortNameMemo& memo);

// Every entry of the directory but "." and "..", sorted by host name, each with its short name
// (see AssignShortNames). Reads through a descriptor of its own, so the caller's descriptor
// keeps no position. Without `expected` the entries are counted first, so that the listing is
// allocated once at its size. Returns 0, or the errno that stopped the read.
int ReadDirectory(int directoryFd, DirectoryId directory, const ShortNameMemo& memo,
                  DirectoryListing& out, std::optional<ListingSize> expected = std::nullopt);

// Whether any change made to a directory from `now` on is sure to give it another change time
// than `changed`. File systems take times from a clock that moves in steps (the kernel's tick;
// whole seconds, or two, on some), and a change within the step the last one fell in leaves the
// time as it was. The step is guessed from the zeros the nanoseconds end in: none for the
// tick, all of them for whole seconds.
bool LaterChangesShow(const timespec& changed, const timespec& now);

// The last directory read, kept while that directory is unchanged, so that a count, the listing
// after it and the lookups of names in between read the directory once. A directory counts as
// unchanged while it has the same identity, modification and change times, no entry was made or
// removed through this disk, and no short name was handed out from another listing. A listing
// read within the step of the clock its directory last changed in is used once and not kept.
class DirectoryCache {
 public:
  enum class Freshness : uint8_t {
    kKeptWhileUnchanged,
    // Read anew whatever is kept, where a wrong "absent" would let a second file be made under
    // a name (times from another machine's clock, as on a network file system, prove little).
    kReadNow,
  };
  struct Result {
    std::shared_ptr<const DirectoryListing> listing;  // null when the read failed
    int error = 0;
  };

  Result Listing(int directoryFd, DirectoryId directory, const ShortNameMemo& memo,
                 Freshness freshness = Freshness::kKeptWhileUnchanged);
  // Whether `listing` is the one kept.
  bool Keeps(const DirectoryListing* listing) const { return kept_ && kept_.get() == listing; }
  void Forget() { kept_.reset(); }

 private:
  std::shared_ptr<const DirectoryListing> kept_;
  // The size of the last listing read, kept or not, for the next read of that directory.
  std::optional<std::pair<DirectoryId, ListingSize>> lastSize_;
  DirectoryId directory_;
  timespec modified_{};
  timespec changed_{};
};

// The host entry a DOS name means, with its status as lstat sees it.
struct ResolvedEntry {
  std::string hostName;
  struct stat status {};
};

// Resolves `name` (one component, no separators) in a directory. A short name a listing handed
// out means the entry it was made from, and ENOENT once that entry is gone; otherwise the entry
// spelt exactly as `name`; otherwise the entry whose short name is `name` upper-cased, looked up
// in the directory's listing (read as `freshness` says). Returns 0 and fills `out`, ENOENT when
// nothing answers to the name, or the errno of a failing host call.
int ResolveEntry(
    int directoryFd, DirectoryId directory, std::string_view name, const ShortNameMemo& memo,
    DirectoryCache& cache, ResolvedEntry& out,
    DirectoryCache::Freshness freshness = DirectoryCache::Freshness::kKeptWhileUnchanged);

// A directory opened for a path, or the errno that stopped it. A path that leaves the directory
// it starts from (absolute, "..") or names no directory is ENOTDIR.
struct OpenedDirectory {
  UniqueFd fd;  // not valid when the path is empty: the starting directory itself is meant
  DirectoryId id;
  int error = 0;
};

// Opens the directory `path` (components separated by "\" or "/", each resolved as ResolveEntry
// does, none of them followed if it is a symbolic link) below the directory `startFd`.
OpenedDirectory OpenDirectoryPath(int startFd, DirectoryId startId, std::string_view path,
                                  const ShortNameMemo& memo, DirectoryCache& cache);

// The identity of an open directory, or nullopt when fstat fails.
std::optional<DirectoryId> IdentifyDirectory(int directoryFd);

}  // namespace do2zo4
