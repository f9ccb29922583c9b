// Resolving a DOS name or directory path back to the host entry it means: a short name handed
// out, the exact spelling, or the entry whose short name the name is.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>
#include <string_view>

#include "host/disk/directory_cache.h"
#include "host/disk/fd.h"

namespace do2zo4 {

// The host entry a DOS name means, with its status as lstat sees it.
struct ResolvedEntry {
  ResolvedEntry() = default;
  // The name may lie in the entry's own `held`, where a copy of the entry would not look.
  ResolvedEntry(const ResolvedEntry&) = delete;
  ResolvedEntry& operator=(const ResolvedEntry&) = delete;

  // Keeps a copy of `name` here and names the entry by it.
  void Hold(std::string_view name) {
    held.assign(name);
    hostName = held;
  }

  // The host name, NUL-terminated: either in `held`, or one of the names the directory cache
  // has shown, not copied (a run resolves every file it opens and deletes), which stays valid
  // until what was shown changes: the entry is used before anything more is shown or forgotten.
  std::string_view hostName;
  std::string held;
  struct stat status {};
};

// Resolves `name` (one component, no separators) in a directory. A short name a listing handed
// out means the entry it was made from, and ENOENT once that entry is gone; otherwise the entry
// spelt exactly as `name`; otherwise the entry whose short name is `name` upper-cased, looked up
// in the directory's listing (read as `freshness` says). Returns 0 and fills `out`, ENOENT when
// nothing answers to the name, or the errno of a failing host call (`out` is then no answer).
int ResolveEntry(
    int directoryFd, DirectoryId directory, std::string_view name, DirectoryCache& cache,
    ResolvedEntry& out,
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
                                  DirectoryCache& cache);

// The identity of an open directory, or nullopt when fstat fails.
std::optional<DirectoryId> IdentifyDirectory(int directoryFd);

}  // namespace do2zo4
