#include "host/disk/disk.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "host/disk/file_status.h"
#include "platform/dos_names.h"

namespace do2zo4 {
namespace {

bool HasReadOnlyAttribute(const struct stat& status) {
  return (status.st_mode & S_IWUSR) == 0;
}

FileStamp StampOf(const struct stat& status) {
  return FileStamp{static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino),
                   static_cast<uint64_t>(status.st_size), status.st_ctim.tv_sec,
                   status.st_ctim.tv_nsec};
}

// What Locate must know of each byte of a path, as bits: read from a table, and gathered over
// the whole path in one pass.
constexpr uint8_t kEndsName = 1;    // a NUL: the host would read the name only up to it
constexpr uint8_t kSplitsPath = 2;  // a separator or a drive's colon
constexpr uint8_t kWildcard = 4;
constexpr std::array<uint8_t, 256> kPathByteKinds = [] {
  std::array<uint8_t, 256> kinds{};
  kinds['\0'] = kEndsName;
  kinds['\\'] = kinds['/'] = kinds[':'] = kSplitsPath;
  kinds['*'] = kinds['?'] = kWildcard;
  return kinds;
}();

// A directory whose owner write bit is clear takes no new entries and gives none up, as it
// would for an ordinary user; the kernel would let root through.
bool DirectoryRefusesChanges(int directoryFd) {
  struct stat status {};
  return ::fstat(directoryFd, &status) == 0 && (status.st_mode & S_IWUSR) == 0;
}

// How files are opened: never through a symbolic link, never waiting (a FIFO would wait for a
// writer), never as a controlling terminal. Non-blocking means nothing to a regular file, and
// only regular files are kept open.
constexpr int kOpenFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// The largest offset a DOS file position reaches.
constexpr uint64_t kDosFileLimit = std::numeric_limits<uint32_t>::max();

}  // namespace

HostDisk::HostDisk(const std::string& directory) {
  directory_.Reset(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!directory_.valid()) {
    openError_ = errno;
    return;
  }
  const std::optional<DirectoryId> id = IdentifyDirectory(directory_.get());
  if (!id) {
    openError_ = errno;
    directory_.Reset();
    return;
  }
  directoryId_ = *id;
}

// ---------------------------------------------------------------------------------------------
// Errors and the critical-error vector

DosError HostDisk::Judge(int errnoValue, HostCall kind, bool retryAllowed, bool& retry) {
  retry = false;
  const HostCondition condition = ConditionForErrno(errnoValue, kind);
  if (!condition.critical()) return condition.error;
  // The handler may ask get-extended-error about the failing call, so the code is set first.
  lastError_ = condition.extendedError();
  const CriticalAction action =
      criticalHandler_->OnCriticalError(CriticalError{*condition.criticalCode, true});
  retry = retryAllowed && action == CriticalAction::kRetry;
  return DosError::kFailOnCriticalError;
}

DosError HostDisk::Note(DosError error) {
  if (error != DosError::kNone && error != DosError::kFailOnCriticalError) lastError_ = error;
  return error;
}

CriticalErrorHandler* HostDisk::CriticalErrorVector() const {
  return criticalHandler_;
}

void HostDisk::SetCriticalErrorVector(CriticalErrorHandler* handler) {
  // The vector is never empty: taking a handler away puts the host's own back.
  criticalHandler_ = handler != nullptr ? handler : &failingHandler_;
}

DosError HostDisk::ExtendedErrorCode() const {
  return lastError_;
}

// ---------------------------------------------------------------------------------------------
// Names and handles

HostDisk::Place HostDisk::Locate(std::string_view path) {
  Place place;
  uint8_t kinds = 0;
  for (const char c : path) kinds |= kPathByteKinds[static_cast<unsigned char>(c)];
  // A NUL would cut the name short on the host and reach another file.
  if (!directory_.valid() || (kinds & kEndsName) != 0) {
    place.error = DosError::kPathNotFound;
    return place;
  }
  // A plain name, as the run uses: the current directory, nothing to split or open.
  if ((kinds & kSplitsPath) == 0) {
    place.fd = directory_.get();
    place.id = directoryId_;
    place.last = path;
    place.lastHasWildcards = (kinds & kWildcard) != 0;
    return place;
  }
  DosPath split = SplitDosPath(path);
  if (split.drive != 0 && split.drive != 'C') {
    place.error = DosError::kInvalidDrive;
    return place;
  }
  if (HasWildcards(split.directory)) {
    place.error = DosError::kPathNotFound;
    return place;
  }
  OpenedDirectory opened;
  place.error = Attempt(HostCall::kOther, [&] {
    opened = OpenDirectoryPath(directory_.get(), directoryId_, split.directory, listings_);
    return opened.error;
  });
  if (place.error != DosError::kNone) return place;
  place.owned = std::move(opened.fd);
  place.fd = place.owned.valid() ? place.owned.get() : directory_.get();
  place.id = opened.id;
  // The last component is the path's own tail, after any drive and separator.
  place.last = path.substr(path.size() - split.last.size());
  place.lastHasWildcards = HasWildcards(place.last);
  return place;
}

bool HostDisk::RefusesChanges(const Place& place) {
  // The directory's own mode is read once: a run deletes thousands of files from it.
  if (place.owned.valid()) return DirectoryRefusesChanges(place.fd);
  if (!refusesChanges_) refusesChanges_ = DirectoryRefusesChanges(directory_.get());
  return *refusesChanges_;
}

bool HostDisk::KeepsAttributes(const Place& place) {
  // One file system lies under a device number, so one question per device is enough.
  if (!attributesKept_ || attributesKept_->device != place.id.device) {
    attributesKept_ = AttributesKept{place.id.device, KeepsDosAttributes(place.fd)};
  }
  return attributesKept_->kept;
}

void HostDisk::ForgetListings() {
  listings_.Forget();
  lastFound_.reset();
}

HostDisk::OpenFile* HostDisk::FileOf(FileHandle handle) {
  if (handle.value < kFirstHandle || handle.value >= kFirstHandle + kHandleCount) return nullptr;
  OpenFile& file = files_[handle.value - kFirstHandle];
  return file.fd.valid() ? &file : nullptr;
}

HostDisk::OpenFile* HostDisk::FreeSlot() {
  const auto free = std::find_if(files_.begin(), files_.end(),
                                 [](const OpenFile& file) { return !file.fd.valid(); });
  return free == files_.end() ? nullptr : &*free;
}

bool HostDisk::IsOpen(const struct stat& status) const {
  const FileStamp asked = StampOf(status);
  // The search ends once every open file is seen; they take the lowest free slots.
  size_t seen = 0;
  for (const OpenFile& file : files_) {
    if (seen == openCount_) return false;
    if (!file.fd.valid()) continue;
    ++seen;
    if (file.stamp.SameFile(asked)) return true;
  }
  return false;
}

FileHandle HostDisk::HandleOf(const OpenFile& file) const {
  return FileHandle{static_cast<uint16_t>(kFirstHandle + (&file - files_.data()))};
}

// ---------------------------------------------------------------------------------------------
// Opening, creating, deleting

DosResult<FileHandle> HostDisk::Open(std::string_view name, FileAccess access) {
  EndRepeatableSearch();
  return NoteResult(OpenImpl(name, access));
}

DosResult<FileHandle> HostDisk::OpenImpl(std::string_view name, FileAccess access) {
  int accessFlags = 0;
  switch (access) {
    case FileAccess::kReadOnly:
      accessFlags = O_RDONLY;
      break;
    case FileAccess::kWriteOnly:
      accessFlags = O_WRONLY;
      break;
    case FileAccess::kReadWrite:
      accessFlags = O_RDWR;
      break;
    default:
      return {{}, DosError::kInvalidAccessCode};
  }
  Place place = Locate(name);
  if (place.error != DosError::kNone) return {{}, place.error};
  if (!place.NamesOneFile()) return {{}, DosError::kFileNotFound};
  OpenFile* slot = FreeSlot();
  if (slot == nullptr) return {{}, DosError::kTooManyOpenFiles};

  // A name a listing showed for a regular file is opened at once; what the open reached is
  // checked before a handle is given out. Any doubt takes the long way, which also tells why.
  if (const std::optional<ShortNameMemo::Target> shown =
          listings_.FindShown(place.id, place.last)) {
    UniqueFd fd(::openat(place.fd, shown->hostName.data(), accessFlags | kOpenFlags));
    struct stat opened;  // read only once its status has filled it
    FileBirth birth;
    if (fd.valid() && StatusOfOpenFile(fd.get(), opened, birth) == 0 && S_ISREG(opened.st_mode) &&
        static_cast<uint64_t>(opened.st_ino) == shown->fileInode) {
      if (HasReadOnlyAttribute(opened) && access != FileAccess::kReadOnly) {
        return {{}, DosError::kAccessDenied};
      }
      return {Adopt(*slot, std::move(fd), access, opened, birth, shown->hostName, place),
              DosError::kNone};
    }
  }

  ResolvedEntry entry;
  DosError error = Attempt(HostCall::kOther, [&] {
    return ResolveEntry(place.fd, place.id, place.last, listings_, entry);
  });
  if (error != DosError::kNone) return {{}, error};
  // Only regular files are opened: a FIFO would block, a device would act on the open, a link
  // leads somewhere else. The entry exists, so the caller must not create one in its place.
  if (!S_ISREG(entry.status.st_mode)) return {{}, DosError::kAccessDenied};
  // The read-only attribute binds every user, the superuser too, so it is checked here.
  if (HasReadOnlyAttribute(entry.status) && access != FileAccess::kReadOnly) {
    return {{}, DosError::kAccessDenied};
  }

  UniqueFd fd;
  error = Attempt(HostCall::kOther, [&] {
    fd.Reset(::openat(place.fd, entry.hostName.data(), accessFlags | kOpenFlags));
    return fd.valid() ? 0 : errno;
  });
  if (error != DosError::kNone) return {{}, error};
  struct stat opened {};
  FileBirth birth;
  error = Attempt(HostCall::kOther, [&] { return StatusOfOpenFile(fd.get(), opened, birth); });
  if (error != DosError::kNone) return {{}, error};
  // The entry may have been swapped between the look and the open.
  if (!S_ISREG(opened.st_mode) || opened.st_dev != entry.status.st_dev ||
      opened.st_ino != entry.status.st_ino ||
      (HasReadOnlyAttribute(opened) && access != FileAccess::kReadOnly)) {
    return {{}, DosError::kAccessDenied};
  }
  return {Adopt(*slot, std::move(fd), access, opened, birth, entry.hostName, place),
          DosError::kNone};
}

FileHandle HostDisk::Adopt(OpenFile& slot, UniqueFd fd, FileAccess access,
                           const struct stat& status, const FileBirth& birth,
                           std::string_view hostName, Place& place) {
  slot.stamp = StampOf(status);
  slot.stamp.bornKnown = birth.known;
  slot.stamp.bornNanoseconds = birth.nanoseconds;
  slot.stamp.attributes = DosAttributesOfOpen(fd.get(), status, KeepsAttributes(place));
  slot.fd = std::move(fd);
  ++openCount_;
  slot.unstartedEnd = 0;
  slot.access = access;
  slot.hostName = hostName;
  slot.directory = std::move(place.owned);
  return HandleOf(slot);
}

DosResult<FileHandle> HostDisk::CreateNew(std::string_view name) {
  EndRepeatableSearch();
  return NoteResult(CreateNewImpl(name));
}

DosResult<FileHandle> HostDisk::CreateNewImpl(std::string_view name) {
  Place place = Locate(name);
  if (place.error != DosError::kNone) return {{}, place.error};
  // The name becomes a host entry exactly as spelt.
  if (!place.NamesOneFile() || place.last == "." || place.last == "..") {
    return {{}, DosError::kPathNotFound};
  }
  OpenFile* slot = FreeSlot();
  if (slot == nullptr) return {{}, DosError::kTooManyOpenFiles};

  // DOS names ignore case: an entry that answers to the name already is that file, whether the
  // last listing read has it or this disk made it since.
  bool exists = false;
  ResolvedEntry existing;
  DosError error = Attempt(HostCall::kOther, [&] {
    const int found = ResolveEntry(place.fd, place.id, place.last, listings_, existing,
                                   DirectoryCache::Freshness::kLastReading);
    exists = found == 0;
    for (const std::string& made : listings_.MadeSinceLastReading(place.id)) {
      struct stat status {};
      if (!exists && EqualsIgnoringCase(made, place.last) &&
          ::fstatat(place.fd, made.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
        exists = true;
      }
    }
    return found == ENOENT ? 0 : found;
  });
  if (error != DosError::kNone) return {{}, error};
  if (exists) return {{}, DosError::kFileExists};
  if (RefusesChanges(place)) return {{}, DosError::kAccessDenied};

  UniqueFd fd;
  error = Attempt(HostCall::kCreateEntry, [&] {
    fd.Reset(::openat(place.fd, std::string(place.last).c_str(),
                      O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666));
    return fd.valid() ? 0 : errno;
  });
  if (error != DosError::kNone) return {{}, error};
  ForgetListings();

  struct stat created {};
  FileBirth birth;
  error = Attempt(HostCall::kOther, [&] { return StatusOfOpenFile(fd.get(), created, birth); });
  if (error != DosError::kNone) return {{}, error};
  listings_.Created(place.id, place.last, static_cast<uint64_t>(created.st_ino));
  return {Adopt(*slot, std::move(fd), FileAccess::kReadWrite, created, birth, place.last, place),
          DosError::kNone};
}

DosError HostDisk::Delete(std::string_view name) {
  EndRepeatableSearch();
  return Note(DeleteImpl(name));
}

DosError HostDisk::DeleteImpl(std::string_view name) {
  Place place = Locate(name);
  if (place.error != DosError::kNone) return place.error;
  if (!place.NamesOneFile()) return DosError::kFileNotFound;
  ResolvedEntry entry;
  const DosError error = Attempt(HostCall::kOther, [&] {
    return ResolveEntry(place.fd, place.id, place.last, listings_, entry);
  });
  if (error != DosError::kNone) return error;
  if (!S_ISREG(entry.status.st_mode)) return DosError::kAccessDenied;
  return RemoveEntry(place, entry);
}

DosError HostDisk::RemoveEntry(Place& place, const ResolvedEntry& entry) {
  const uint8_t attributes =
      DosAttributesOf(place.fd, entry.hostName.data(), entry.status, KeepsAttributes(place));
  // Delete looks among normal and read-only entries only.
  if ((attributes & (kAttrHidden | kAttrSystem)) != 0) return DosError::kFileNotFound;
  if ((attributes & kAttrReadOnly) != 0) return DosError::kAccessDenied;
  // As with DOS file sharing, a file is not deleted under the handles that have it open.
  if (IsOpen(entry.status)) return DosError::kAccessDenied;
  if (RefusesChanges(place)) return DosError::kAccessDenied;
  const DosError error = Attempt(HostCall::kOther, [&] {
    return ::unlinkat(place.fd, entry.hostName.data(), 0) == 0 ? 0 : errno;
  });
  if (error == DosError::kNone) ForgetListings();
  return error;
}

// The current directory's entry of exactly this host name, if it is the file with this inode.
DosError HostDisk::LocateHostFile(const HostFile& file, Place& place, ResolvedEntry& entry) {
  if (!directory_.valid()) return DosError::kPathNotFound;
  place.fd = directory_.get();
  place.id = directoryId_;
  // One entry of this directory, by a name the host takes as it is: a journal names it.
  const std::string_view name = file.hostName;
  const bool oneEntry =
      std::none_of(name.begin(), name.end(), [](char c) { return c == '/' || c == '\0'; });
  if (name.empty() || name == "." || name == ".." || !oneEntry) return DosError::kFileNotFound;
  entry.hostName = file.hostName;  // the caller's, which outlives the call
  DosError error = Attempt(HostCall::kOther, [&] {
    return ::fstatat(place.fd, entry.hostName.data(), &entry.status, AT_SYMLINK_NOFOLLOW) == 0
               ? 0
               : errno;
  });
  if (error != DosError::kNone) return error;
  // Anything else under the name is not the file named: as good as gone.
  if (static_cast<uint64_t>(entry.status.st_ino) != file.inode || !S_ISREG(entry.status.st_mode)) {
    return DosError::kFileNotFound;
  }
  return DosError::kNone;
}

DosResult<HostFile> HostDisk::Identify(std::string_view name) {
  EndRepeatableSearch();
  // A name a listing of the current directory showed is known without asking the host.
  if (directory_.valid()) {
    if (const auto shown = listings_.FindShown(directoryId_, name)) {
      return {HostFile{std::string(shown->hostName), shown->fileInode}, DosError::kNone};
    }
  }
  Place place = Locate(name);
  if (place.error != DosError::kNone) return NoteResult(DosResult<HostFile>{{}, place.error});
  if (!place.NamesOneFile()) {
    return NoteResult(DosResult<HostFile>{{}, DosError::kFileNotFound});
  }
  ResolvedEntry entry;
  const DosError error = Attempt(HostCall::kOther, [&] {
    return ResolveEntry(place.fd, place.id, place.last, listings_, entry);
  });
  if (error != DosError::kNone) return NoteResult(DosResult<HostFile>{{}, error});
  return {HostFile{std::string(entry.hostName), static_cast<uint64_t>(entry.status.st_ino)},
          DosError::kNone};
}

DosResult<FileHandle> HostDisk::OpenHostFile(const HostFile& file) {
  EndRepeatableSearch();
  Place place;
  ResolvedEntry entry;
  DosError error = LocateHostFile(file, place, entry);
  if (error != DosError::kNone) return NoteResult(DosResult<FileHandle>{{}, error});
  OpenFile* slot = FreeSlot();
  if (slot == nullptr) return NoteResult(DosResult<FileHandle>{{}, DosError::kTooManyOpenFiles});
  UniqueFd fd;
  error = Attempt(HostCall::kOther, [&] {
    fd.Reset(::openat(place.fd, entry.hostName.data(), O_RDONLY | kOpenFlags));
    return fd.valid() ? 0 : errno;
  });
  if (error != DosError::kNone) return NoteResult(DosResult<FileHandle>{{}, error});
  struct stat opened {};
  FileBirth birth;
  if (StatusOfOpenFile(fd.get(), opened, birth) != 0 || !S_ISREG(opened.st_mode) ||
      static_cast<uint64_t>(opened.st_ino) != file.inode) {
    return NoteResult(DosResult<FileHandle>{{}, DosError::kFileNotFound});
  }
  return {Adopt(*slot, std::move(fd), FileAccess::kReadOnly, opened, birth, entry.hostName, place),
          DosError::kNone};
}

DosError HostDisk::DeleteHostFile(const HostFile& file, const FileStamp& expected) {
  EndRepeatableSearch();
  Place place;
  ResolvedEntry entry;
  const DosError error = LocateHostFile(file, place, entry);
  if (error != DosError::kNone) return Note(error);
  // Checked just before the file's own delete: bytes written into it since it was read are in
  // no record.
  if (!StampOf(entry.status).Unchanged(expected)) return Note(DosError::kAccessDenied);
  return Note(RemoveEntry(place, entry));
}

DosError HostDisk::CheckDirectoryTakesChanges() {
  EndRepeatableSearch();
  if (!directory_.valid()) return Note(DosError::kPathNotFound);
  Place place = Locate("");
  if (RefusesChanges(place)) return Note(DosError::kAccessDenied);
  return Note(Attempt(HostCall::kOther, [&] {
    return ::faccessat(directory_.get(), ".", W_OK | X_OK, AT_EACCESS) == 0 ? 0 : errno;
  }));
}

// ---------------------------------------------------------------------------------------------
// Handle operations

DosResult<FileStamp> HostDisk::Stamp(FileHandle handle) {
  EndRepeatableSearch();
  const OpenFile* file = FileOf(handle);
  if (file == nullptr) return NoteResult(DosResult<FileStamp>{{}, DosError::kInvalidHandle});
  return {file->stamp, DosError::kNone};
}

DosError HostDisk::CheckStillNamed(FileHandle handle) {
  EndRepeatableSearch();
  const OpenFile* file = FileOf(handle);
  if (file == nullptr) return Note(DosError::kInvalidHandle);
  struct stat open {};
  DosError error =
      Attempt(HostCall::kOther, [&] { return ::fstat(file->fd.get(), &open) == 0 ? 0 : errno; });
  if (error != DosError::kNone) return Note(error);
  if (open.st_nlink == 0) return Note(DosError::kAccessDenied);  // removed while open
  const int directoryFd = file->directory.valid() ? file->directory.get() : directory_.get();
  struct stat named {};
  error = Attempt(HostCall::kOther, [&] {
    return ::fstatat(directoryFd, file->hostName.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 ? 0
                                                                                            : errno;
  });
  if (error != DosError::kNone) return Note(error);
  return Note(StampOf(named).SameFile(StampOf(open)) ? DosError::kNone : DosError::kAccessDenied);
}

DosError HostDisk::Close(FileHandle handle) {
  EndRepeatableSearch();
  OpenFile* file = FileOf(handle);
  if (file == nullptr) return Note(DosError::kInvalidHandle);
  readAhead_.DropIfOwnedBy(SlotOf(*file));
  --openCount_;
  // The descriptor is gone after close whatever it answers, so there is nothing to retry.
  if (::close(file->fd.Release()) != 0 && errno != EINTR) {
    bool retry = false;
    return Note(Judge(errno, HostCall::kOther, false, retry));
  }
  return DosError::kNone;
}

DosResult<uint32_t> HostDisk::Length(FileHandle handle) {
  EndRepeatableSearch();
  OpenFile* file = FileOf(handle);
  if (file == nullptr) return NoteResult(DosResult<uint32_t>{0, DosError::kInvalidHandle});
  struct stat status {};
  const DosError error =
      Attempt(HostCall::kOther, [&] { return ::fstat(file->fd.get(), &status) == 0 ? 0 : errno; });
  if (error != DosError::kNone) return NoteResult(DosResult<uint32_t>{0, error});
  // No DOS length can say how long this file is; guessing would misplace every record.
  if (static_cast<uint64_t>(status.st_size) > kDosFileLimit) {
    return NoteResult(DosResult<uint32_t>{0, DosError::kAccessDenied});
  }
  return {static_cast<uint32_t>(status.st_size), DosError::kNone};
}

DosResult<uint32_t> HostDisk::ReadAt(FileHandle handle, uint32_t offset,
                                     std::span<uint8_t> buffer) {
  EndRepeatableSearch();
  OpenFile* file = FileOf(handle);
  if (file == nullptr) return NoteResult(DosResult<uint32_t>{0, DosError::kInvalidHandle});
  if (file->access == FileAccess::kWriteOnly) {
    return NoteResult(DosResult<uint32_t>{0, DosError::kAccessDenied});
  }
  size_t done = 0;
  const DosError error = Attempt(HostCall::kOther, [&] {
    return readAhead_.Read(SlotOf(*file), file->fd.get(), offset, buffer, done);
  });
  if (error != DosError::kNone) return NoteResult(DosResult<uint32_t>{0, error});
  return {static_cast<uint32_t>(done), DosError::kNone};
}

DosResult<uint32_t> HostDisk::WriteAt(FileHandle handle, uint32_t offset,
                                      std::span<const uint8_t> bytes) {
  EndRepeatableSearch();
  OpenFile* file = FileOf(handle);
  if (file == nullptr) return NoteResult(DosResult<uint32_t>{0, DosError::kInvalidHandle});
  if (file->access == FileAccess::kReadOnly) {
    return NoteResult(DosResult<uint32_t>{0, DosError::kAccessDenied});
  }
  // Any handle may reach the file the read-ahead holds bytes of.
  readAhead_.Drop();
  // A DOS file ends at 4 GiB: what lies past it is not written, as on a full disk.
  const size_t wanted =
      static_cast<size_t>(std::min<uint64_t>(bytes.size(), kDosFileLimit - offset));
  size_t done = 0;
  const DosError error = Attempt(HostCall::kOther, [&] {
    while (done < wanted) {
      const ssize_t n = ::pwrite(file->fd.get(), bytes.data() + done, wanted - done,
                                 static_cast<off_t>(offset) + static_cast<off_t>(done));
      if (n > 0) {
        done += static_cast<size_t>(n);
      } else if (n == 0 || errno == ENOSPC || errno == EDQUOT || errno == EFBIG) {
        return 0;  // the disk is full: the count written tells the caller
      } else if (errno != EINTR) {
        return errno;
      }
    }
    return 0;
  });
  if (error != DosError::kNone) return NoteResult(DosResult<uint32_t>{0, error});
  StartWriteback(*file, offset, done);
  return {static_cast<uint32_t>(done), DosError::kNone};
}

void HostDisk::StartWriteback(OpenFile& file, uint64_t offset, size_t written) {
  // A batch's records go to the disk while the run converts the next ones, so that the sync at
  // the commit has little left to wait for. Only a start: it promises nothing and reports
  // nothing (an error stays for the sync to report).
  if (written == 0) return;
  const uint64_t end = offset + written;
  if (file.unstartedEnd == 0) {
    file.unstartedFrom = offset;
    file.unstartedEnd = end;
  }
  file.unstartedFrom = std::min(file.unstartedFrom, offset);
  file.unstartedEnd = std::max(file.unstartedEnd, end);
  if (file.unstartedEnd - file.unstartedFrom < kWritebackChunk) return;
  ::sync_file_range(file.fd.get(), static_cast<off_t>(file.unstartedFrom),
                    static_cast<off_t>(file.unstartedEnd - file.unstartedFrom),
                    SYNC_FILE_RANGE_WRITE);
  file.unstartedEnd = 0;
}

DosError HostDisk::Truncate(FileHandle handle, uint32_t length) {
  EndRepeatableSearch();
  OpenFile* file = FileOf(handle);
  if (file == nullptr) return Note(DosError::kInvalidHandle);
  if (file->access == FileAccess::kReadOnly) return Note(DosError::kAccessDenied);
  readAhead_.Drop();
  return Note(Attempt(HostCall::kOther, [&] {
    return ::ftruncate(file->fd.get(), static_cast<off_t>(length)) == 0 ? 0 : errno;
  }));
}

DosError HostDisk::Commit(FileHandle handle) {
  EndRepeatableSearch();
  OpenFile* file = FileOf(handle);
  if (file == nullptr) return Note(DosError::kInvalidHandle);
  return Note(
      Attempt(HostCall::kCommit, [&] { return ::fdatasync(file->fd.get()) == 0 ? 0 : errno; }));
}

DosError HostDisk::CommitDirectory() {
  EndRepeatableSearch();
  if (!directory_.valid()) return Note(DosError::kPathNotFound);
  return Note(
      Attempt(HostCall::kOther, [&] { return ::fsync(directory_.get()) == 0 ? 0 : errno; }));
}

DosError HostDisk::LockDirectory() {
  EndRepeatableSearch();
  if (!directory_.valid()) return Note(DosError::kPathNotFound);
  // An flock of the directory's own descriptor, held until the process ends: it stays whatever
  // is removed, made or swapped in the directory. Network file systems that emulate flock with
  // record locks refuse it on a directory (EBADF); so do some without locking at all.
  while (::flock(directory_.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return Note(DosError::kLockViolation);
    return Note(DosError::kInvalidFunction);
  }
  return Note(DosError::kNone);
}

DosError HostDisk::Lock(FileHandle handle, uint32_t /*offset*/, uint32_t /*length*/) {
  EndRepeatableSearch();
  OpenFile* file = FileOf(handle);
  if (file == nullptr) return Note(DosError::kInvalidHandle);
  // The whole file is locked, whatever range is asked for: the lock keeps a second converter
  // out, and it goes with the open file, so Close releases it. Both kinds of lock are taken, so
  // that programs using either see it and it sees theirs: flock, and a POSIX record lock (what
  // emulators and file servers use for DOS sharing), held by the open file rather than the
  // process so that it is ours alone.
  return Note(Attempt(HostCall::kLock, [&] {
    while (::flock(file->fd.get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno != EINTR) return errno;
    }
    struct flock range {};
    range.l_type = file->access == FileAccess::kReadOnly ? F_RDLCK : F_WRLCK;
    range.l_whence = SEEK_SET;
    range.l_start = 0;
    range.l_len = 0;  // to the end of the file, however far it grows
    while (::fcntl(file->fd.get(), F_OFD_SETLK, &range) != 0) {
      if (errno != EINTR) {
        const int error = errno;
        ::flock(file->fd.get(), LOCK_UN);
        return error;
      }
    }
    return 0;
  }));
}

// ---------------------------------------------------------------------------------------------
// Directory search

void HostDisk::SetDiskTransferArea(std::span<uint8_t, kDiskTransferAreaSize> area) {
  area_ = area;
}

DosError HostDisk::FindFirst(std::span<const char, kPatternBufferSize> pattern,
                             uint8_t attributes) {
  const auto end = std::find(pattern.begin(), pattern.end(), '\0');
  const std::string_view text(pattern.data(), static_cast<size_t>(end - pattern.begin()));
  const DosError error = FindFirstImpl(text, attributes);
  // A failed find first leaves no search for find next to continue.
  if (error != DosError::kNone) WriteSearchState(SearchState{}, area_);
  return Note(error);
}

DosError HostDisk::FindFirstImpl(std::string_view pattern, uint8_t attributes) {
  const Place place = Locate(pattern);
  if (place.error != DosError::kNone) return place.error;
  if (place.last.empty()) return DosError::kFileNotFound;

  // Asked again as the last search that ran to its end: the same reading answers, so a count
  // and the listing after it agree whatever other programs do to the directory in between.
  if (!lastFound_ || !lastFound_->finished || lastFound_->directory != place.id ||
      lastFound_->pattern != place.last || lastFound_->attributes != attributes) {
    DirectoryCache::Result read;
    DosError error = Attempt(HostCall::kOther, [&] {
      read = listings_.Listing(place.fd, place.id);
      return read.error;
    });
    if (error != DosError::kNone) return error;
    const bool keepsAttributes = KeepsAttributes(place);
    SearchMatches matches;
    error = Attempt(HostCall::kOther, [&] {
      matches = CollectMatches(place.fd, *read.listing, place.last, attributes, keepsAttributes);
      return matches.error;
    });
    if (error != DosError::kNone) return error;
    lastFound_ = LastFound{
        .directory = place.id,
        .pattern = std::string(place.last),
        .attributes = attributes,
        .finished = matches.files.empty(),
        .listing = std::move(read.listing),
        .files = std::make_shared<const std::vector<FoundFile>>(std::move(matches.files))};
  }
  const std::vector<FoundFile>& files = *lastFound_->files;
  if (files.empty()) return DosError::kFileNotFound;

  listings_.ReserveShown(place.id, lastFound_->listing, files.size());
  lastFound_->searchId = searches_.Start(place.id, lastFound_->listing, lastFound_->files);
  return ShowFound(*searches_.Find(lastFound_->searchId), 0);
}

DosError HostDisk::FindNext() {
  return Note(FindNextImpl());
}

DosError HostDisk::FindNextImpl() {
  const SearchState state = ReadSearchState(area_);
  if (lastFound_ && lastFound_->searchId != state.searchId) EndRepeatableSearch();
  const SearchTable::Search* search = searches_.Find(state.searchId);
  if (search == nullptr || state.next >= search->files->size()) return DosError::kNoMoreFiles;
  return ShowFound(*search, state.next);
}

DosError HostDisk::ShowFound(const SearchTable::Search& search, uint32_t index) {
  const FoundFile& file = (*search.files)[index];
  const HostEntry& entry = search.listing->entries()[file.entry];
  WriteFoundFile(file, entry.shortName, area_);
  WriteSearchState(SearchState{search.id, index + 1}, area_);
  // A name shown from an older listing may stand for another entry than the kept one gives it.
  if (!listings_.Keeps(search.listing.get())) listings_.Forget();
  // A repeated reading shows what the memo has from the first time already.
  LastFound* reading = lastFound_ && lastFound_->files == search.files ? &*lastFound_ : nullptr;
  if (reading == nullptr || index >= reading->remembered) {
    listings_.Shown(search.directory, search.listing, file.entry, file.fileInode);
    if (reading != nullptr && index == reading->remembered) ++reading->remembered;
  }
  // A search whose last file is shown is over; find next then finds no more files.
  if (index + 1 == search.files->size()) {
    if (lastFound_ && lastFound_->searchId == search.id) lastFound_->finished = true;
    searches_.End(search.id);
  }
  return DosError::kNone;
}

}  // namespace do2zo4
