// The DOS file services and directory search over one POSIX directory, which stands for the
// current directory of drive C:. Names are matched without regard to case and shown by their
// short names; only regular files are ever opened, and symbolic links are never followed.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/disk/errors.h"
#include "host/disk/fd.h"
#include "host/disk/file_status.h"
#include "host/disk/find.h"
#include "host/disk/names.h"
#include "host/disk/read_ahead.h"
#include "platform/disk.h"

namespace do2zo4 {

class HostDisk final : public DosDisk {
 public:
  // Works on `directory` (the process's current directory by default), opened once here. When
  // it cannot be opened, every call fails with kPathNotFound; OpenError tells why.
  explicit HostDisk(const std::string& directory = ".");
  HostDisk(const HostDisk&) = delete;
  HostDisk& operator=(const HostDisk&) = delete;
  ~HostDisk() = default;

  // The errno that kept the directory from being opened, 0 when it is open.
  int OpenError() const { return openError_; }

  DosResult<FileHandle> Open(std::string_view name, FileAccess access) override;
  DosResult<FileHandle> CreateNew(std::string_view name) override;
  DosError Close(FileHandle handle) override;
  DosResult<uint32_t> Length(FileHandle handle) override;
  DosResult<uint32_t> ReadAt(FileHandle handle, uint32_t offset,
                             std::span<uint8_t> buffer) override;
  DosResult<uint32_t> WriteAt(FileHandle handle, uint32_t offset,
                              std::span<const uint8_t> bytes) override;
  DosError Truncate(FileHandle handle, uint32_t length) override;
  DosError Commit(FileHandle handle) override;
  DosError CommitDirectory() override;
  DosError LockDirectory() override;
  DosError Lock(FileHandle handle, uint32_t offset, uint32_t length) override;
  DosError Delete(std::string_view name) override;
  DosResult<FileStamp> Stamp(FileHandle handle) override;
  DosError CheckStillNamed(FileHandle handle) override;
  DosError CheckDirectoryTakesChanges() override;
  bool KeepsFilesInMemory() override;
  DosResult<HostFile> Identify(std::string_view name) override;
  DosResult<FileHandle> OpenHostFile(const HostFile& file) override;
  DosError DeleteHostFile(const HostFile& file, const FileStamp& expected) override;
  // The read-only questions, and those for the report of a failure, live in queries.cc.
  DosError CheckOpen(std::string_view name, FileAccess access) override;
  DosError TestLock(FileHandle handle, FileAccess access) override;
  OpenedHostPath OpenHostPath(std::string_view path, bool followLinks) override;
  std::string HostNameOf(FileHandle handle) override;
  std::optional<std::string> HostNameFor(std::string_view name) override;
  std::optional<LockHolder> LockHolderOf(std::optional<FileHandle> handle) override;
  void SetDiskTransferArea(std::span<uint8_t, kDiskTransferAreaSize> area) override;
  DosError FindFirst(std::span<const char, kPatternBufferSize> pattern,
                     uint8_t attributes) override;
  DosError FindNext() override;
  CriticalErrorHandler* CriticalErrorVector() const override;
  void SetCriticalErrorVector(CriticalErrorHandler* handler) override;
  DosError ExtendedErrorCode() const override;

 private:
  // What sits on vector 24h until a program installs its own: there is nobody to ask on this
  // host, so every critical error fails the call.
  class FailingHandler final : public CriticalErrorHandler {
   public:
    CriticalAction OnCriticalError(const CriticalError&) override { return CriticalAction::kFail; }
  };

  struct OpenFile {
    UniqueFd fd;
    FileAccess access = FileAccess::kReadOnly;
    FileStamp stamp;       // as it stood when opened; which file it is, so Delete can tell
    std::string hostName;  // the entry it was opened or created by
    UniqueFd directory;    // set when that entry lies in a subdirectory
    // The range of written bytes whose way to the disk has not been started (none: end 0).
    uint64_t unstartedFrom = 0;
    uint64_t unstartedEnd = 0;
  };
  // How much is written before its writeback is started.
  static constexpr uint64_t kWritebackChunk = 512 * 1024;

  // The directory a DOS path names (its last component aside), ready for *at() calls.
  struct Place {
    UniqueFd owned;  // set when the path names a subdirectory
    int fd = -1;
    DirectoryId id;
    std::string_view last;  // within the path Locate was given, which must outlive the place
    bool lastHasWildcards = false;
    DosError error = DosError::kNone;

    // A name Open and Delete can look for: one component, no wildcards (they name one file).
    bool NamesOneFile() const { return !last.empty() && !lastHasWildcards; }
  };

  // DOS handles 0 to 4 belong to the standard devices.
  static constexpr uint16_t kFirstHandle = 5;
  static constexpr size_t kHandleCount = 32;
  // A handler that answers retry for ever would hang the run; DOS's user would give up too.
  static constexpr int kMaxCriticalRetries = 16;

  Place Locate(std::string_view path);
  // Whether the file system under the place keeps DOS attributes.
  bool KeepsAttributes(const Place& place);
  // Whether the place's directory takes no new entries and gives none up (its owner write bit
  // clear), as it would for an ordinary user.
  bool RefusesChanges(const Place& place);
  // After an entry was made or removed, or a name shown from an older listing.
  void ForgetListings();
  // Any call but a search's own ends the time in which the last search can be repeated.
  void EndRepeatableSearch() { lastFound_.reset(); }
  OpenFile* FileOf(FileHandle handle);
  OpenFile* FreeSlot();
  bool IsOpen(const struct stat& status) const;
  FileHandle HandleOf(const OpenFile& file) const;
  // Puts an opened regular file into a free slot; returns its handle.
  // Starts the writeback of what a write left, once enough of it has gathered.
  void StartWriteback(OpenFile& file, uint64_t offset, size_t written);
  FileHandle Adopt(OpenFile& slot, UniqueFd fd, FileAccess access, const struct stat& status,
                   const FileBirth& birth, std::string_view hostName, Place& place);
  size_t SlotOf(const OpenFile& file) const { return static_cast<size_t>(&file - files_.data()); }

  // Runs a host call (returning 0 or an errno) until it succeeds, fails plainly, or the critical
  // error handler stops answering retry. Returns the DOS outcome.
  template <class Call>
  DosError Attempt(HostCall kind, Call&& call);
  // The DOS outcome of a host call that failed with `errnoValue`; asks vector 24h where DOS
  // would. Sets `retry` when the handler asked to try the call again.
  DosError Judge(int errnoValue, HostCall kind, bool retryAllowed, bool& retry);
  // Notes a call's outcome for get-extended-error (a critical error has noted its own code).
  DosError Note(DosError error);
  template <class T>
  DosResult<T> NoteResult(DosResult<T> result) {
    Note(result.error);
    return result;
  }

  DosResult<FileHandle> OpenImpl(std::string_view name, FileAccess access);
  DosResult<FileHandle> CreateNewImpl(std::string_view name);
  DosError CheckOpenImpl(std::string_view name, FileAccess access);
  OpenedHostPath OpenHostPathImpl(std::string_view path, bool followLinks);
  DosError DeleteImpl(std::string_view name);
  // Deletes a resolved entry, with the refusals of a DOS delete.
  DosError RemoveEntry(Place& place, const ResolvedEntry& entry);
  DosError LocateHostFile(const HostFile& file, Place& place, ResolvedEntry& entry);
  DosError FindFirstImpl(std::string_view pattern, uint8_t attributes);
  DosError FindNextImpl();
  DosError ShowFound(const SearchTable::Search& search, uint32_t index);

  // What the last find first found, and how it was asked: the next one asked the same way,
  // once this one ran to its end, finds the same files, until something is created, written or
  // deleted through this disk.
  struct LastFound {
    DirectoryId directory;
    std::string pattern;
    uint8_t attributes = 0;
    uint32_t searchId = 0;
    bool finished = false;
    uint32_t remembered = 0;  // how many of its files, from the first, the memo has
    std::shared_ptr<const DirectoryListing> listing;
    std::shared_ptr<const std::vector<FoundFile>> files;
  };
  struct AttributesKept {
    uint64_t device = 0;
    bool kept = false;
  };

  UniqueFd directory_;
  DirectoryId directoryId_;
  std::optional<AttributesKept> attributesKept_;
  std::optional<bool> refusesChanges_;  // of the current directory
  int openError_ = 0;
  std::array<OpenFile, kHandleCount> files_;
  size_t openCount_ = 0;  // of files_ with a descriptor
  ReadAhead readAhead_;
  DirectoryCache listings_;
  std::optional<LastFound> lastFound_;
  SearchTable searches_;
  std::array<uint8_t, kDiskTransferAreaSize> defaultArea_{};
  std::span<uint8_t, kDiskTransferAreaSize> area_{defaultArea_};
  FailingHandler failingHandler_;
  CriticalErrorHandler* criticalHandler_ = &failingHandler_;
  DosError lastError_ = DosError::kNone;
};

// In the header because the read-only questions (queries.cc) run their host calls through it too.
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

}  // namespace do2zo4
