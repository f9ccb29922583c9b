// A host directory as DOS sees it: its entries read in a fixed order (byte order of their host
// names), each with the unique short name a listing shows.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/disk/short_names.h"

namespace do2zo4 {

// One entry of a host directory as DOS sees it.
struct HostEntry {
  uint64_t inode = 0;       // as the directory read gives it
  uint32_t nameOffset = 0;  // where its host name starts in the listing's name store
  uint16_t nameLength = 0;
  unsigned char type = 0;  // the dirent type (DT_REG, DT_DIR, ... or DT_UNKNOWN)
  ShortName shortName;     // unique in its directory; empty until AssignShortNames
};

// The entries of one directory, their host names kept together in one store.
class DirectoryListing {
 public:
  void Reserve(size_t entries, size_t nameBytes);
  void Add(std::string_view hostName, uint64_t inode, unsigned char type);
  // Byte order of the host names, the order every listing is shown in.
  void SortByHostName();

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

// Every entry of the directory but "." and "..", sorted by host name, each with its short name
// (see AssignShortNames). Reads through a descriptor of its own, so the caller's descriptor
// keeps no position, and reads the directory once, gathering what it gives before the listing is
// made at its size. Returns 0, or the errno that stopped the read.
int ReadDirectory(int directoryFd, DirectoryId directory, const ShortNameMemo& memo,
                  DirectoryListing& out);

}  // namespace do2zo4
