#include "platform/host_names.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <unordered_set>

#include "platform/dos_names.h"

namespace do2zo4 {
namespace {

// FAT numbers aliases up to ~999999.
constexpr int kMaxAliasNumber = 999999;

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirStream = std::unique_ptr<DIR, DirCloser>;

bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}

int StatEntry(int directoryFd, const std::string& hostName, struct stat& status) {
  return ::fstatat(directoryFd, hostName.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

}  // namespace

void ShortNameMemo::Remember(DirectoryId directory, const std::string& shortName, Target target) {
  PerDirectory& memo = directories_[directory];
  memo.byHostName[target.hostName] = shortName;
  memo.byShortName[shortName] = std::move(target);
}

const ShortNameMemo::Target* ShortNameMemo::Find(DirectoryId directory,
                                                 const std::string& shortName) const {
  const auto dir = directories_.find(directory);
  if (dir == directories_.end()) return nullptr;
  const auto found = dir->second.byShortName.find(shortName);
  return found == dir->second.byShortName.end() ? nullptr : &found->second;
}

std::optional<std::string> ShortNameMemo::ShortNameOf(DirectoryId directory,
                                                      const std::string& hostName,
                                                      uint64_t listedInode) const {
  const auto dir = directories_.find(directory);
  if (dir == directories_.end()) return std::nullopt;
  const auto byHost = dir->second.byHostName.find(hostName);
  if (byHost == dir->second.byHostName.end()) return std::nullopt;
  // The short name may since have been handed out for another entry; then it is no longer ours.
  const Target* target = Find(directory, byHost->second);
  if (target == nullptr || target->hostName != hostName || target->listedInode != listedInode) {
    return std::nullopt;
  }
  return byHost->second;
}

DirectoryListing ReadDirectory(int directoryFd, DirectoryId directory, const ShortNameMemo& memo) {
  DirectoryListing listing;
  const int fd = ::openat(directoryFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    listing.error = errno;
    return listing;
  }
  DirStream stream(::fdopendir(fd));
  if (!stream) {
    listing.error = errno;
    ::close(fd);
    return listing;
  }
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(stream.get());
    if (entry == nullptr) break;
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    listing.entries.push_back(HostEntry{std::string(name), {}, entry->d_ino, entry->d_type});
  }
  if (errno != 0) {
    listing.error = errno;
    listing.entries.clear();
    return listing;
  }
  std::sort(listing.entries.begin(), listing.entries.end(),
            [](const HostEntry& a, const HostEntry& b) { return a.hostName < b.hostName; });
  AssignShortNames(listing.entries, directory, memo);
  return listing;
}

void AssignShortNames(std::span<HostEntry> sortedEntries, DirectoryId directory,
                      const ShortNameMemo& memo) {
  std::unordered_set<std::string> taken;
  taken.reserve(sortedEntries.size() * 2);

  // A short name a program may still hold keeps meaning the entry it was shown for.
  for (HostEntry& entry : sortedEntries) {
    entry.shortName.clear();
    std::optional<std::string> before = memo.ShortNameOf(directory, entry.hostName, entry.inode);
    if (before && taken.insert(*before).second) entry.shortName = std::move(*before);
  }
  // Valid 8.3 names show as themselves; of two that differ only in case the first in byte order
  // wins and the other gets an alias below.
  for (HostEntry& entry : sortedEntries) {
    if (!entry.shortName.empty() || !IsValidShortName(entry.hostName)) continue;
    std::string upper = ToUpperDos(entry.hostName);
    if (taken.insert(upper).second) entry.shortName = std::move(upper);
  }
  // Names that share their first alias share the whole sequence of aliases, so remembering
  // where each sequence stands keeps a directory of many similar long names linear.
  std::unordered_map<std::string, int> nextNumber;
  for (HostEntry& entry : sortedEntries) {
    if (!entry.shortName.empty()) continue;
    int& n = nextNumber.try_emplace(MakeShortAlias(entry.hostName, 1), 1).first->second;
    for (; n <= kMaxAliasNumber; ++n) {
      std::string alias = MakeShortAlias(entry.hostName, n);
      if (taken.insert(alias).second) {
        entry.shortName = std::move(alias);
        ++n;
        break;
      }
    }
    // An entry past the last alias number keeps no short name: no listing shows it.
  }
}

int ResolveEntry(int directoryFd, DirectoryId directory, std::string_view name,
                 const ShortNameMemo& memo, ResolvedEntry& out) {
  const std::string given(name);
  struct stat status {};
  if (const ShortNameMemo::Target* target = memo.Find(directory, given)) {
    if (const int error = StatEntry(directoryFd, target->hostName, status)) return error;
    // Another file under the old name is not the one the program was shown.
    if (status.st_ino != target->fileInode) return ENOENT;
    out = ResolvedEntry{target->hostName, status};
    return 0;
  }
  const int exactError = StatEntry(directoryFd, given, status);
  if (exactError == 0) {
    out = ResolvedEntry{given, status};
    return 0;
  }
  if (exactError != ENOENT) return exactError;

  const std::string wanted = ToUpperDos(name);
  const DirectoryListing listing = ReadDirectory(directoryFd, directory, memo);
  if (listing.error != 0) return listing.error;
  for (const HostEntry& entry : listing.entries) {
    if (entry.shortName != wanted) continue;
    if (const int error = StatEntry(directoryFd, entry.hostName, status)) return error;
    out = ResolvedEntry{entry.hostName, status};
    return 0;
  }
  return ENOENT;
}

std::optional<DirectoryId> IdentifyDirectory(int directoryFd) {
  struct stat status {};
  if (::fstat(directoryFd, &status) != 0) return std::nullopt;
  return DirectoryId{static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino)};
}

namespace {

// Opens the subdirectory a DOS name means below `parent`; returns 0 or the errno.
int OpenSubdirectory(int parentFd, DirectoryId parentId, std::string_view component,
                     const ShortNameMemo& memo, OpenedDirectory& out) {
  ResolvedEntry entry;
  if (const int error = ResolveEntry(parentFd, parentId, component, memo, entry)) return error;
  if (!S_ISDIR(entry.status.st_mode)) return ENOTDIR;
  UniqueFd fd(
      ::openat(parentFd, entry.hostName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return errno;
  const std::optional<DirectoryId> id = IdentifyDirectory(fd.get());
  if (!id) return errno;
  out.fd = std::move(fd);
  out.id = *id;
  return 0;
}

}  // namespace

OpenedDirectory OpenDirectoryPath(int startFd, DirectoryId startId, std::string_view path,
                                  const ShortNameMemo& memo) {
  OpenedDirectory out;
  out.id = startId;
  if (path.empty()) return out;
  // Only paths below the directory this disk stands for are reachable.
  if (IsSeparator(path.front())) {
    out.error = ENOTDIR;
    return out;
  }
  size_t begin = 0;
  while (begin <= path.size()) {
    size_t end = begin;
    while (end < path.size() && !IsSeparator(path[end])) ++end;
    const std::string_view component = path.substr(begin, end - begin);
    begin = end + 1;
    if (component == ".") continue;
    int error = ENOTDIR;
    if (!component.empty() && component != "..") {
      const int parentFd = out.fd.valid() ? out.fd.get() : startFd;
      error = OpenSubdirectory(parentFd, out.id, component, memo, out);
    }
    if (error != 0) {
      // A component that is missing, not a directory or a symbolic link: no such path.
      out.error = (error == ENOENT || error == ELOOP) ? ENOTDIR : error;
      out.fd.Reset();
      return out;
    }
  }
  return out;
}

}  // namespace do2zo4
