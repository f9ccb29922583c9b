// The short names a DOS program is shown for host entries, and the memo of those handed out: per
// directory, which entry each name was made from, so that the name keeps meaning that entry
// while the directory changes.
#pragma once

#include <array>
#include <bit>
#include <compare>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
  // Whether `text` is this name exactly (neither longer, nor shorter, nor holding a NUL), told
  // without making a ShortName of it.
  bool Spells(std::string_view text) const {
    if (text.empty() || text.size() >= chars.size() || chars[text.size()] != '\0' ||
        chars[text.size() - 1] == '\0') {
      return false;
    }
    // Asked for every file a run opens or deletes: a name of eight characters or more is
    // compared as two overlapping words, which needs no call.
    if (text.size() >= 8) {
      const size_t last = text.size() - 8;
      return std::memcmp(chars.data(), text.data(), 8) == 0 &&
             std::memcmp(chars.data() + last, text.data() + last, 8) == 0;
    }
    return std::memcmp(chars.data(), text.data(), text.size()) == 0;
  }
  // A hash from two words of its characters: cheaper than a loop over them.
  size_t Hash() const {
    uint64_t first = 0, second = 0;
    std::memcpy(&first, chars.data(), 8);
    std::memcpy(&second, chars.data() + 8, 5);
    const uint64_t hash = (first * 0x9E3779B97F4A7C15u) ^ (second * 0xC2B2AE3D27D4EB4Fu);
    return static_cast<size_t>(hash ^ (hash >> 29));
  }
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

  // Records that `shortName` was shown for the entry `hostName` (which must not lie in the memo
  // itself: a target's host name moves when the memo grows).
  void Remember(DirectoryId directory, const ShortName& shortName, std::string_view hostName,
                uint64_t listedInode, uint64_t fileInode);
  // The entry a short name was handed out for, or nullopt when it never was.
  std::optional<Target> Find(DirectoryId directory, std::string_view shortName) const;
  // Makes room for the names a search is about to show (nameAt(i) for i below count), those
  // not handed out before, so that the memo takes them without growing by doubling.
  template <class NameAt>
  void MakeRoom(DirectoryId directory, size_t count, NameAt&& nameAt);
  // Calls visit(shortName, target) for every name handed out in the directory.
  template <class Visit>
  void ForEach(DirectoryId directory, Visit&& visit) const;

 private:
  // Host names not spelt as their short names are kept in the directory's name store.
  static constexpr uint32_t kSpeltAsShortName = UINT32_MAX;
  static constexpr uint32_t kFreeSlot = UINT32_MAX;

  struct Entry {
    uint64_t listedInode = 0;
    uint64_t fileInode = 0;
    uint32_t hostOffset = kSpeltAsShortName;
    uint16_t hostLength = 0;
    ShortName shortName;
  };
  // The entries in the order they were first handed out, found by an open-addressing table of
  // their indices keyed by short name: a lookup costs a hash and a compare or two, whatever the
  // number of names, and showing a listing name by name moves nothing.
  struct PerDirectory {
    std::vector<Entry> entries;
    std::vector<uint32_t> slots;  // a power of two, at most half of them used
    std::string hostNames;        // each followed by a NUL
  };

  static size_t SlotOf(const PerDirectory& memo, const ShortName& shortName);
  static Entry* FindEntry(PerDirectory& memo, const ShortName& shortName);
  static const Entry* FindEntry(const PerDirectory& memo, const ShortName& shortName);
  static Target TargetOf(const PerDirectory& memo, const Entry& entry);
  // Makes the table big enough for `entries` entries.
  static void Grow(PerDirectory& memo, size_t entries);

  std::map<DirectoryId, PerDirectory> directories_;
};

template <class NameAt>
void ShortNameMemo::MakeRoom(DirectoryId directory, size_t count, NameAt&& nameAt) {
  PerDirectory& memo = directories_[directory];
  const size_t held = memo.entries.size();
  if (held + count <= memo.entries.capacity() && 2 * (held + count) <= memo.slots.size()) return;
  size_t unseen = 0;
  for (size_t i = 0; i < count; ++i) {
    if (FindEntry(memo, nameAt(i)) == nullptr) ++unseen;
  }
  memo.entries.reserve(held + unseen);
  Grow(memo, held + unseen);
}

template <class Visit>
void ShortNameMemo::ForEach(DirectoryId directory, Visit&& visit) const {
  const auto dir = directories_.find(directory);
  if (dir == directories_.end()) return;
  for (const Entry& entry : dir->second.entries) {
    visit(entry.shortName, TargetOf(dir->second, entry));
  }
}

}  // namespace do2zo4
