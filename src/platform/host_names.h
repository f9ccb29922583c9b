// How DOS names meet a host directory: reading a directory in a fixed order, giving every entry
// the unique short name a DOS program sees, remembering which entry each short name handed out
// stands for, and resolving a name or a directory path back to the host entry it means.
#pragma once

#include <sys/stat.h>

#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/host_fd.h"

namespace do2zo4 {

// A directory's identity on the host, so that equal names in two directories stay apart.
struct DirectoryId {
  uint64_t device = 0;
  uint64_t inode = 0;
  friend auto operator<=>(const DirectoryId&, const DirectoryId&) = default;
};

// One entry of a host directory as DOS sees it.
struct HostEntry {
  std::string hostName;
  std::string shortName;   // unique in its directory; empty until AssignShortNames
  uint64_t inode = 0;      // as the directory read gives it
  unsigned char type = 0;  // the dirent type (DT_REG, DT_DIR, ... or DT_UNKNOWN)
};

// The short names handed out by listings, per directory, and the entry each was made from (by
// host name and inode, so a file replaced under the same name is not taken for the old one).
class ShortNameMemo {
 public:
  // The entry a short name was shown for. Directory reads and stat may number one file
  // differently (on layered file systems), so each side keeps its own number.
  struct Target {
    std::string hostName;
    uint64_t listedInode = 0;  // as the directory read gives it
    uint64_t fileInode = 0;    // as lstat gives it
  };

  // Records that `shortName` was shown for `target`.
  void Remember(DirectoryId directory, const std::string& shortName, Target target);
  // The entry a short name was handed out for, or null when it never was.
  const Target* Find(DirectoryId directory, const std::string& shortName) const;
  // The short name last handed out for exactly this entry (host name and listed inode), if it
  // still stands for it.
  std::optional<std::string> ShortNameOf(DirectoryId directory, const std::string& hostName,
                                         uint64_t listedInode) const;

 private:
  struct PerDirectory {
    std::unordered_map<std::string, Target> byShortName;
    std::unordered_map<std::string, std::string> byHostName;
  };
  std::map<DirectoryId, PerDirectory> directories_;
};

// A directory read, or the errno that stopped the read.
struct DirectoryListing {
  std::vector<HostEntry> entries;
  int error = 0;
};

// Every entry of the directory but "." and "..", sorted by host name (byte order), each with
// its short name (see AssignShortNames). Reads through a descriptor of its own, so the caller's
// descriptor keeps no position.
DirectoryListing ReadDirectory(int directoryFd, DirectoryId directory, const ShortNameMemo& memo);

// Gives each entry of a sorted listing a short name unique in it. An entry keeps a short name
// already handed out for it; a host name that is a valid 8.3 name is shown upper-cased; every
// other name, and the later of two names that differ only in case, gets the lowest free alias
// STEM~N.EXT. Everything is decided in byte order of the host names, so an unchanged directory
// always gets the same short names.
void AssignShortNames(std::span<HostEntry> sortedEntries, DirectoryId directory,
                      const ShortNameMemo& memo);

// The host entry a DOS name means, with its status as lstat sees it.
struct ResolvedEntry {
  std::string hostName;
  struct stat status {};
};

// Resolves `name` (one component, no separators) in a directory. A short name a listing handed
// out means the entry it was made from, and ENOENT once that entry is gone; otherwise the entry
// spelt exactly as `name`; otherwise the entry whose short name is `name` upper-cased. Returns 0
// and fills `out`, ENOENT when nothing answers to the name, or the errno of a failing host call.
int ResolveEntry(int directoryFd, DirectoryId directory, std::string_view name,
                 const ShortNameMemo& memo, ResolvedEntry& out);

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
                                  const ShortNameMemo& memo);

// The identity of an open directory, or nullopt when fstat fails.
std::optional<DirectoryId> IdentifyDirectory(int directoryFd);

}  // namespace do2zo4
