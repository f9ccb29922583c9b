// The disk's read-only questions: whether an open would be allowed, whether another process
// holds a lock, a file opened for reading by its host path, whether the files live in memory,
// and for the report of a failure the host names of files and who holds a lock. None of them
// creates, writes, locks or removes anything, or opens a file for writing.
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>

#include "host/disk/disk.h"
#include "host/disk/lock_holder.h"
#include "platform/dos_names.h"

namespace do2zo4 {
namespace {

HostFileKind KindOf(mode_t mode) {
  if (S_ISREG(mode)) return HostFileKind::kRegular;
  if (S_ISDIR(mode)) return HostFileKind::kDirectory;
  if (S_ISFIFO(mode)) return HostFileKind::kFifo;
  if (S_ISCHR(mode) || S_ISBLK(mode)) return HostFileKind::kDevice;
  if (S_ISSOCK(mode)) return HostFileKind::kSocket;
  if (S_ISLNK(mode)) return HostFileKind::kSymbolicLink;
  return HostFileKind::kUnknown;
}

}  // namespace

DosError HostDisk::CheckOpen(std::string_view name, FileAccess access) {
  EndRepeatableSearch();
  return Note(CheckOpenImpl(name, access));
}

// The refusals of OpenImpl, in its order; where it would open the file, the kernel is asked
// whether the open would be allowed instead (access(2) with the effective ids, as open checks).
DosError HostDisk::CheckOpenImpl(std::string_view name, FileAccess access) {
  int mode = 0;
  switch (access) {
    case FileAccess::kReadOnly:
      mode = R_OK;
      break;
    case FileAccess::kWriteOnly:
      mode = W_OK;
      break;
    case FileAccess::kReadWrite:
      mode = R_OK | W_OK;
      break;
    default:
      return DosError::kInvalidAccessCode;
  }
  Place place = Locate(name);
  if (place.error != DosError::kNone) return place.error;
  if (!place.NamesOneFile()) return DosError::kFileNotFound;
  if (FreeSlot() == nullptr) return DosError::kTooManyOpenFiles;
  ResolvedEntry entry;
  const DosError error = Attempt(HostCall::kOther, [&] {
    return ResolveEntry(place.fd, place.id, place.last, listings_, entry);
  });
  if (error != DosError::kNone) return error;
  if (!S_ISREG(entry.status.st_mode)) return DosError::kAccessDenied;
  const bool readOnly = (DosAttributesOfOpen(-1, entry.status, false) & kAttrReadOnly) != 0;
  if (readOnly && access != FileAccess::kReadOnly) return DosError::kAccessDenied;
  return Attempt(HostCall::kOther, [&] {
    return ::faccessat(place.fd, entry.hostName.data(), mode, AT_EACCESS) == 0 ? 0 : errno;
  });
}

DosError HostDisk::TestLock(FileHandle handle, FileAccess access) {
  EndRepeatableSearch();
  const OpenFile* file = FileOf(handle);
  if (file == nullptr) return Note(DosError::kInvalidHandle);
  // Lock takes a record lock of the open file besides its flock, and records locks conflict
  // whoever holds them, so asking about one finds another run. No lock query exists for flock.
  struct flock range {};
  range.l_type = access == FileAccess::kReadOnly ? F_RDLCK : F_WRLCK;
  range.l_whence = SEEK_SET;
  range.l_start = 0;
  range.l_len = 0;
  int refused = 0;
  const DosError error = Attempt(HostCall::kLock, [&] {
    refused = ::fcntl(file->fd.get(), F_OFD_GETLK, &range) == 0 ? 0 : errno;
    return refused;
  });
  // A file system without locking (NFS without its lock service), where Lock would fail too.
  if (refused == ENOLCK || refused == EOPNOTSUPP || refused == ENOSYS || refused == EINVAL) {
    return Note(DosError::kInvalidFunction);
  }
  if (error != DosError::kNone) return Note(error);
  return Note(range.l_type == F_UNLCK ? DosError::kNone : DosError::kLockViolation);
}

OpenedHostPath HostDisk::OpenHostPath(std::string_view path, bool followLinks) {
  EndRepeatableSearch();
  OpenedHostPath opened = OpenHostPathImpl(path, followLinks);
  Note(opened.error);
  return opened;
}

OpenedHostPath HostDisk::OpenHostPathImpl(std::string_view path, bool followLinks) {
  OpenedHostPath out;
  if (!directory_.valid()) {
    out.error = DosError::kPathNotFound;
    return out;
  }
  if (path.empty() || path.find('\0') != std::string_view::npos) {
    out.error = DosError::kFileNotFound;
    return out;
  }
  const std::string hostPath(path);
  // Looked at before it is opened: opening a device can act on it, and a FIFO would wait.
  struct stat status {};
  out.error = Attempt(HostCall::kOther, [&] {
    return ::fstatat(directory_.get(), hostPath.c_str(), &status,
                     followLinks ? 0 : AT_SYMLINK_NOFOLLOW) == 0
               ? 0
               : errno;
  });
  if (out.error != DosError::kNone) return out;
  out.kind = KindOf(status.st_mode);
  if (out.kind != HostFileKind::kRegular) {
    out.error = DosError::kAccessDenied;
    return out;
  }
  OpenFile* slot = FreeSlot();
  if (slot == nullptr) {
    out.error = DosError::kTooManyOpenFiles;
    return out;
  }
  const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (followLinks ? 0 : O_NOFOLLOW);
  UniqueFd fd;
  out.error = Attempt(HostCall::kOther, [&] {
    fd.Reset(::openat(directory_.get(), hostPath.c_str(), flags));
    return fd.valid() ? 0 : errno;
  });
  if (out.error != DosError::kNone) return out;
  struct stat now {};
  FileBirth birth;
  out.error = Attempt(HostCall::kOther, [&] { return StatusOfOpenFile(fd.get(), now, birth); });
  if (out.error != DosError::kNone) return out;
  // Something else may have been put under the path between the look and the open.
  if (!S_ISREG(now.st_mode) || now.st_dev != status.st_dev || now.st_ino != status.st_ino) {
    out.kind = KindOf(now.st_mode);
    out.error = DosError::kAccessDenied;
    return out;
  }
  Place here;
  here.fd = directory_.get();
  here.id = directoryId_;
  out.handle = Adopt(*slot, std::move(fd), FileAccess::kReadOnly, now, birth, hostPath, here);
  return out;
}

bool HostDisk::KeepsFilesInMemory() {
  struct statfs info {};
  if (::fstatfs(directory_.get(), &info) != 0) return false;
  return info.f_type == TMPFS_MAGIC || info.f_type == RAMFS_MAGIC;
}

std::string HostDisk::HostNameOf(FileHandle handle) {
  const OpenFile* file = FileOf(handle);
  return file != nullptr ? file->hostName : std::string();
}

std::optional<std::string> HostDisk::HostNameFor(std::string_view name) {
  // Only names of this directory, as the run's are: a path would be opened, which may fail
  // through vector 24h.
  constexpr std::string_view kNotInAPlainName("\\/:*?\0", 6);
  if (!directory_.valid() || name.empty() || name.find_first_of(kNotInAPlainName) != name.npos) {
    return std::nullopt;
  }
  ResolvedEntry entry;
  if (ResolveEntry(directory_.get(), directoryId_, name, listings_, entry) != 0) {
    return std::nullopt;
  }
  return std::string(entry.hostName);
}

std::optional<LockHolder> HostDisk::LockHolderOf(std::optional<FileHandle> handle) {
  if (!handle) return directory_.valid() ? FindLockHolder(directory_.get()) : std::nullopt;
  const OpenFile* file = FileOf(*handle);
  return file != nullptr ? FindLockHolder(file->fd.get()) : std::nullopt;
}

}  // namespace do2zo4
