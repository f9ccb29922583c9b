#include "host/disk/directory_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <new>

#include "host/disk/fd.h"
#include "host/disk/short_name_assignment.h"

namespace do2zo4 {
namespace {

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

}  // namespace do2zo4
