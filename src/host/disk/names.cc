#include "host/disk/names.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/dos_names.h"

namespace do2zo4 {
namespace {

bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}

int StatEntry(int directoryFd, const char* hostName, struct stat& status) {
  return ::fstatat(directoryFd, hostName, &status, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

}  // namespace

int ResolveEntry(int directoryFd, DirectoryId directory, std::string_view name,
                 DirectoryCache& cache, ResolvedEntry& out, DirectoryCache::Freshness freshness) {
  if (const std::optional<ShortNameMemo::Target> target = cache.FindShown(directory, name)) {
    if (const int error = StatEntry(directoryFd, target->hostName.data(), out.status)) {
      return error;
    }
    // Another file under the old name is not the one the program was shown.
    if (out.status.st_ino != target->fileInode) return ENOENT;
    out.hostName = target->hostName;
    return 0;
  }
  out.Hold(name);
  const int exactError = StatEntry(directoryFd, out.hostName.data(), out.status);
  if (exactError != ENOENT) return exactError;

  const DirectoryCache::Result read = cache.Listing(directoryFd, directory, freshness);
  if (!read.listing) return read.error;
  const HostEntry* entry = read.listing->FindShortName(ToUpperDos(name));
  if (entry == nullptr) return ENOENT;
  // The listing may not be kept past this call.
  out.Hold(read.listing->HostName(*entry));
  return StatEntry(directoryFd, out.hostName.data(), out.status);
}

std::optional<DirectoryId> IdentifyDirectory(int directoryFd) {
  struct stat status {};
  if (::fstat(directoryFd, &status) != 0) return std::nullopt;
  return DirectoryId{static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino)};
}

namespace {

// Opens the subdirectory a DOS name means below `parent`; returns 0 or the errno.
int OpenSubdirectory(int parentFd, DirectoryId parentId, std::string_view component,
                     DirectoryCache& cache, OpenedDirectory& out) {
  ResolvedEntry entry;
  if (const int error = ResolveEntry(parentFd, parentId, component, cache, entry)) {
    return error;
  }
  if (!S_ISDIR(entry.status.st_mode)) return ENOTDIR;
  UniqueFd fd(
      ::openat(parentFd, entry.hostName.data(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return errno;
  const std::optional<DirectoryId> id = IdentifyDirectory(fd.get());
  if (!id) return errno;
  out.fd = std::move(fd);
  out.id = *id;
  return 0;
}

}  // namespace

OpenedDirectory OpenDirectoryPath(int startFd, DirectoryId startId, std::string_view path,
                                  DirectoryCache& cache) {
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
      error = OpenSubdirectory(parentFd, out.id, component, cache, out);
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
