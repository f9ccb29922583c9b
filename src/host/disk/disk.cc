#include "host/disk/disk.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "platform/dos_names.h"

namespace do2zo4 {
namespace {

bool HasReadOnlyAttribute(const struct stat& status) {
  return (status.st_mode & S_IWUSR) == 0;
}

// A name Open and Delete can look for: one component, no wildcards (they name one file).
bool IsFileName(std::string_view last) {
  return !last.empty() && !HasWildcards(last);
}

// A directory whose owner write bit is clear takes no new entries and gives none up, as it
// would for an ordinary user; the kernel would let root through.
bool DirectoryRefusesChanges(int directoryFd) {
  struct stat status {};
  return ::fstat(directoryFd, &status) == 0 && (status.st_mode & S_IWUSR) == 0;
}

// A name CreateNew may make: it becomes a host entry exactly as spelt.
bool IsCreatableName(std::string_view last) {
  return IsFileName(last) && last != "." && last != "..";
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

template <class Call>
DosError HostDisk::Attempt(HostCall kind, Call&& call) {
  for (int attempt = 0;; ++attempt) {
    const int error = call();
    if (error == 0) return DosError::kNone;
    bool retry = false;
    const DosError outcome = Judge(error, kind, attempt < kMaxCriticalRetries, retry);
    if (!retry) return outcome;
  }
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
  // A NUL would cut the name short on the host and reach another file.
  if (!directory_.valid() || path.find('\0') != std::string_view::npos) {
    place.error = DosError::kPathNotFound;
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
  place.last = std::move(split.last);
  return place;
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
  return std::any_of(files_.begin(), files_.end(), [&](const OpenFile& file) {
    return file.fd.valid() && file.device == static_cast<uint64_t>(status.st_dev) &&
           file.inode == static_cast<uint64_t>(status.st_ino);
  });
}

FileHandle HostDisk::HandleOf(const OpenFile& file) const {
  return FileHandle{static_cast<uint16_t>(kFirstHandle + (&file - files_.data()))};
}

// ---------------------------------------------------------------------------------------------
// Opening, creating, deleting

DosResult<FileHandle> HostDisk::Open(std::string_view name, FileAccess access) {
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
  if (!IsFileName(place.last)) return {{}, DosError::kFileNotFound};
  OpenFile* slot = FreeSlot();
  if (slot == nullptr) return {{}, DosError::kTooManyOpenFiles};

  // A name a listing showed for a regular file is opened at once; what the open reached is
  // checked before a handle is given out. Any doubt takes the long way, which also tells why.
  if (const std::optional<ShortNameMemo::Target> shown =
          listings_.FindShown(place.id, place.last)) {
    UniqueFd fd(::openat(place.fd, shown->hostName.data(), accessFlags | kOpenFlags));
    struct stat opened {};
    if (fd.valid() && ::fstat(fd.get(), &opened) == 0 && S_ISREG(opened.st_mode) &&
        static_cast<uint64_t>(opened.st_ino) == shown->fileInode) {
      if (HasReadOnlyAttribute(opened) && access != FileAccess::kReadOnly) {
        return {{}, DosError::kAccessDenied};
      }
      return {Adopt(*slot, std::move(fd), access, opened), DosError::kNone};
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
    fd.Reset(::openat(place.fd, entry.hostName.c_str(), accessFlags | kOpenFlags));
    return fd.valid() ? 0 : errno;
  });
  if (error != DosError::kNone) return {{}, error};
  struct stat opened {};
  error = Attempt(HostCall::kOther, [&] { return ::fstat(fd.get(), &opened) == 0 ? 0 : errno; });
  if (error != DosError::kNone) return {{}, error};
  // The entry may have been swapped between the look and the open.
  if (!S_ISREG(opened.st_mode) || opened.st_dev != entry.status.st_dev ||
      opened.st_ino != entry.status.st_ino ||
      (HasReadOnlyAttribute(opened) && access != FileAccess::kReadOnly)) {
    return {{}, DosError::kAccessDenied};
  }
  return {Adopt(*slot, std::move(fd), access, opened), DosError::kNone};
}

FileHandle HostDisk::Adopt(OpenFile& slot, UniqueFd fd, FileAccess access,
                           const struct stat& status) {
  slot.fd = std::move(fd);
  slot.access = access;
  slot.device = static_cast<uint64_t>(status.st_dev);
  slot.inode = static_cast<uint64_t>(status.st_ino);
  return HandleOf(slot);
}

DosResult<FileHandle> HostDisk::CreateNew(std::string_view name) {
  return NoteResult(CreateNewImpl(name));
}

DosResult<FileHandle> HostDisk::CreateNewImpl(std::string_view name) {
  Place place = Locate(name);
  if (place.error != DosError::kNone) return {{}, place.error};
  if (!IsCreatableName(place.last)) return {{}, DosError::kPathNotFound};
  OpenFile* slot = FreeSlot();
  if (slot == nullptr) return {{}, DosError::kTooManyOpenFiles};

  // DOS names ignore case: an entry that answers to the name already is that file. The look
  // may read the directory anew; what the last search found is out of date after the create
  // anyway, so its memory goes first.
  lastFound_.reset();
  bool exists = false;
  ResolvedEntry existing;
  DosError error = Attempt(HostCall::kOther, [&] {
    const int found = ResolveEntry(place.fd, place.id, place.last, listings_, existing,
                                   DirectoryCache::Freshness::kReadNow);
    exists = found == 0;
    return found == ENOENT ? 0 : found;
  });
  if (error != DosError::kNone) return {{}, error};
  if (exists) return {{}, DosError::kFileExists};
  if (DirectoryRefusesChanges(place.fd)) return {{}, DosError::kAccessDenied};

  UniqueFd fd;
  error = Attempt(HostCall::kCreateEntry, [&] {
    fd.Reset(::openat(place.fd, place.last.c_str(),
                      O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666));
    return fd.valid() ? 0 : errno;
  });
  if (error != DosError::kNone) return {{}, error};
  ForgetListings();

  struct stat created {};
  if (::fstat(fd.get(), &created) == 0) {
    const auto inode = static_cast<uint64_t>(created.st_ino);
    listings_.Created(place.id, place.last, inode);
    slot->device = static_cast<uint64_t>(created.st_dev);
    slot->inode = inode;
  }
  slot->fd = std::move(fd);
  slot->access = FileAccess::kReadWrite;
  return {HandleOf(*slot), DosError::kNone};
}

DosError HostDisk::Delete(std::string_view name) {
  return Note(DeleteImpl(name));
}

DosError HostDisk::DeleteImpl(std::string_view name) {
  Place place = Locate(name);
  if (place.error != DosError::kNone) return place.error;
  if (!IsFileName(place.last)) return DosError::kFileNotFound;
  ResolvedEntry entry;
  DosError error = Attempt(HostCall::kOther, [&] {
    return ResolveEntry(place.fd, place.id, place.last, listings_, entry);
  });
  if (error != DosError::kNone) return error;
  if (!S_ISREG(entry.status.st_mode)) return DosError::kAccessDenied;
  const uint8_t attributes =
      DosAttributesOf(place.fd, entry.hostName.c_str(), entry.status, KeepsAttributes(place));
  // Delete looks among normal and read-only entries only.
  if ((attributes & (kAttrHidden | kAttrSystem)) != 0) return DosError::kFileNotFound;
  if ((attributes & kAttrReadOnly) != 0) return DosError::kAccessDenied;
  // As with DOS file sharing, a file is not deleted under the handles that have it open.
  if (IsOpen(entry.status)) return DosError::kAccessDenied;
  if (DirectoryRefusesChanges(place.fd)) return DosError::kAccessDenied;
  error = Attempt(HostCall::kOther,
                  [&] { return ::unlinkat(place.fd, entry.hostName.c_str(), 0) == 0 ? 0 : errno; });
  if (error == DosError::kNone) ForgetListings();
  return error;
}

// ---------------------------------------------------------------------------------------------
// Handle operations

DosError HostDisk::Close(FileHandle handle) {
  OpenFile* file = FileOf(handle);
  if (file == nullptr) return Note(DosError::kInvalidHandle);
  readAhead_.DropIfOwnedBy(SlotOf(*file));
  // The descriptor is gone after close whatever it answers, so there is nothing to retry.
  if (::close(file->fd.Release()) != 0 && errno != EINTR) {
    bool retry = false;
    return Note(Judge(errno, HostCall::kOther, false, retry));
  }
  return DosError::kNone;
}

DosResult<uint32_t> HostDisk::Length(FileHandle handle) {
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
  OpenFile* file = FileOf(handle);
  if (file == nullptr) return NoteResult(DosResult<uint32_t>{0, DosError::kInvalidHandle});
  if (file->access == FileAccess::kReadOnly) {
    return NoteResult(DosResult<uint32_t>{0, DosError::kAccessDenied});
  }
  // Any handle may reach the file the read-ahead holds bytes of, or one a search found.
  readAhead_.Drop();
  lastFound_.reset();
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
  return {static_cast<uint32_t>(done), DosError::kNone};
}

DosError HostDisk::Truncate(FileHandle handle, uint32_t length) {
  OpenFile* file = FileOf(handle);
  if (file == nullptr) return Note(DosError::kInvalidHandle);
  if (file->access == FileAccess::kReadOnly) return Note(DosError::kAccessDenied);
  readAhead_.Drop();
  lastFound_.reset();
  return Note(Attempt(HostCall::kOther, [&] {
    return ::ftruncate(file->fd.get(), static_cast<off_t>(length)) == 0 ? 0 : errno;
  }));
}

DosError HostDisk::Commit(FileHandle handle) {
  OpenFile* file = FileOf(handle);
  if (file == nullptr) return Note(DosError::kInvalidHandle);
  return Note(
      Attempt(HostCall::kOther, [&] { return ::fdatasync(file->fd.get()) == 0 ? 0 : errno; }));
}

DosError HostDisk::CommitDirectory() {
  if (!directory_.valid()) return Note(DosError::kPathNotFound);
  return Note(
      Attempt(HostCall::kOther, [&] { return ::fsync(directory_.get()) == 0 ? 0 : errno; }));
}

DosError HostDisk::Lock(FileHandle handle, uint32_t /*offset*/, uint32_t /*length*/) {
  OpenFile* file = FileOf(handle);
  if (file == nullptr) return Note(DosError::kInvalidHandle);
  // The whole file is locked, whatever range is asked for: the lock keeps a second converter
  // out, and it goes with the open file, so Close releases it.
  return Note(Attempt(HostCall::kLock, [&] {
    for (;;) {
      if (::flock(file->fd.get(), LOCK_EX | LOCK_NB) == 0) return 0;
      if (errno != EINTR) return errno;
    }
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

  DirectoryCache::Result read;
  DosError error = Attempt(HostCall::kOther, [&] {
    read = listings_.Listing(place.fd, place.id);
    return read.error;
  });
  if (error != DosError::kNone) return error;
  const DirectoryListing& listing = *read.listing;
  // The same search over the same unchanged listing finds what the last one found (files are
  // looked at again only when the directory changed, or when written through this disk).
  std::shared_ptr<const std::vector<FoundFile>> files;
  if (lastFound_ && lastFound_->listing.lock() == read.listing &&
      lastFound_->pattern == place.last && lastFound_->attributes == attributes) {
    files = lastFound_->files;
  } else {
    lastFound_.reset();
    const bool keepsAttributes = KeepsAttributes(place);
    SearchMatches matches;
    error = Attempt(HostCall::kOther, [&] {
      matches = CollectMatches(place.fd, listing, place.last, attributes, keepsAttributes);
      return matches.error;
    });
    if (error != DosError::kNone) return error;
    files = std::make_shared<const std::vector<FoundFile>>(std::move(matches.files));
    if (listings_.Keeps(read.listing.get())) {
      lastFound_ = LastFound{read.listing, place.last, attributes, files};
    }
  }
  if (files->empty()) return DosError::kFileNotFound;

  listings_.ReserveShown(place.id, files->size(), [&](size_t i) -> const ShortName& {
    return listing.entries()[(*files)[i].entry].shortName;
  });
  const uint32_t id = searches_.Start(place.id, std::move(read.listing), std::move(files));
  return ShowFound(*searches_.Find(id), 0);
}

DosError HostDisk::FindNext() {
  return Note(FindNextImpl());
}

DosError HostDisk::FindNextImpl() {
  const SearchState state = ReadSearchState(area_);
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
  if (!listings_.Keeps(search.listing.get())) ForgetListings();
  listings_.Shown(search.directory, *search.listing, entry, file.fileInode);
  // A search whose last file is shown is over; find next then finds no more files.
  if (index + 1 == search.files->size()) searches_.End(search.id);
  return DosError::kNone;
}

}  // namespace do2zo4
