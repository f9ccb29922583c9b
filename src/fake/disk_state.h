// The inside of FakeDisk, shared by its source files only: the directory slots and file contents
// with what of them is durable, the open handles, the searches, the call log with its faults, and
// the helpers every operation starts and ends with.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "fake/disk.h"
#include "platform/dos_names.h"

namespace do2zo4 {

inline constexpr size_t kNoFile = static_cast<size_t>(-1);

// The contents of one file, apart from the entries that name it.
struct FakeFile {
  std::vector<uint8_t> bytes;      // what programs see now
  std::vector<uint8_t> committed;  // what a crash that loses unsynced data leaves
  bool lockedElsewhere = false;
  uint64_t inode = 0;
  uint64_t changes = 0;     // the disk's clock at its last change: its change time
  uint64_t born = 0;        // the disk's clock when it was made: its birth time
  uint16_t lockHolder = 0;  // the handle that holds its lock, 0 for none
};

// One directory slot. Deleted entries keep their slot (as FAT marks them) so that directory
// order and search positions stay put, and so that a deletion lost in a crash can come back.
struct FakeEntry {
  std::string name;  // upper-case
  uint8_t attributes = 0;
  size_t file = kNoFile;  // index into files for a plain file
  bool live = true;       // in the directory now
  bool durable = true;    // in the directory as of the last directory commit

  bool IsFile() const { return (attributes & (kAttrDirectory | kAttrVolumeLabel)) == 0; }
};

struct FakeOpenFile {
  size_t file = kNoFile;
  FileAccess access = FileAccess::kReadOnly;
  std::string name;  // the name it was opened or created by
};

// A search started by find first; the transfer area names it by index. A search that repeats
// an earlier reading shows the slots that one showed, in order, whatever happened since.
struct FakeSearch {
  std::string pattern;
  uint8_t attributes = 0;
  std::vector<size_t> shown;      // the slots shown so far
  bool finished = false;          // ran to its end
  std::optional<size_t> repeats;  // the search whose reading this one shows again
};

// Stands in for the system's own critical-error handler, which would ask the user.
class SystemCriticalHandler final : public CriticalErrorHandler {
 public:
  CriticalAction OnCriticalError(const CriticalError&) override {
    ++calls;
    return answer;
  }
  int calls = 0;
  CriticalAction answer = CriticalAction::kFail;
};

// Where a path's directory part leads on this one-directory disk.
enum class FakeDirectory : uint8_t { kCurrent, kEmptySubdirectory, kMissing };

// The running call: its log index, and what an injected fault leaves for the operation to do.
struct FakeCall {
  size_t index = 0;
  bool skipped = false;            // the machine has crashed; do nothing
  std::optional<DosError> failed;  // an error or critical fault already decided the result
  std::optional<DosError> failedExtended;
  std::optional<uint32_t> shortWrite;  // a short-write fault's byte limit
};

struct FakeDisk::State {
  std::vector<FakeEntry> entries;
  // FindLive's index, so that a directory of many thousands of entries is not scanned for every
  // name: for each name (upper-case) of a live entry among entries[0, indexed), a slot at or
  // before its first live entry. A new entry goes at the end, and a dead one comes back only
  // where AddElsewhere reuses its slot, which drops the index.
  mutable std::unordered_map<std::string, size_t> slotOfName;
  mutable size_t indexed = 0;
  std::vector<FakeFile> files;
  std::map<uint16_t, FakeOpenFile> handles;

  std::optional<size_t> directoryCapacity;
  std::optional<size_t> openFileLimit;
  std::optional<uint64_t> diskCapacity;

  std::array<uint8_t, kDiskTransferAreaSize> defaultTransferArea{};
  std::span<uint8_t, kDiskTransferAreaSize> transferArea{defaultTransferArea};
  std::vector<FakeSearch> searches;
  // The last search started, while nothing has been created, written or deleted through the
  // disk since.
  std::optional<size_t> lastSearch;
  bool lockingUnavailable = false;
  bool directoryLockedElsewhere = false;
  bool birthTimesKept = true;
  bool directoryRefusesChanges = false;
  bool filesInMemory = false;
  std::optional<LockHolder> lockHolder;  // of every lock held elsewhere
  uint64_t lastInode = 0;
  uint64_t clock = 0;  // moves on at every change of any file
  std::map<std::pair<DiskOp, int>, std::function<void()>> changesBefore;

  SystemCriticalHandler systemHandler;
  CriticalErrorHandler* criticalVector = &systemHandler;
  DosError lastError = DosError::kNone;

  std::vector<DiskCall> calls;
  std::map<size_t, DiskFault> faultsAt;
  std::map<std::pair<DiskOp, int>, DiskFault> faultsOn;
  std::map<DiskOp, int> occurrences;
  std::optional<size_t> crashAt;

  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  // Numbers and logs a call, throws FakeCrash at and after the crash point, and applies an
  // injected fault (calling the critical-error handler for a critical one).
  FakeCall Begin(DiskCall call);
  // Ends a call with its result; a failure becomes the extended error (`extended` when given).
  DosError Finish(const FakeCall& call, DosError result,
                  std::optional<DosError> extended = std::nullopt);

  // Calls the handler on vector 24h for each error; the call then fails with
  // kFailOnCriticalError, whatever the handler answered.
  void RaiseCritical(std::span<const CriticalError> errors, DosError extended);

  // The slot of the live entry of that name, if any.
  std::optional<size_t> FindLive(std::string_view name) const;
  FakeDirectory Resolve(const DosPath& path) const;
  // Fails a call naming a drive other than C:, which is an empty floppy drive.
  std::optional<DosError> CheckDrive(const DosPath& path);
  // Finishes a call whose name or pattern does not lead to the current directory: an empty
  // floppy drive, a missing directory, or an existing subdirectory (which holds no files, so the
  // call ends with `inSubdirectory`). nullopt when the call goes on.
  std::optional<DosError> FinishUnlessCurrent(const FakeCall& call, const DosPath& path,
                                              DosError inSubdirectory);
  FakeOpenFile* Handle(FileHandle handle);
  std::optional<FileHandle> NewHandle(size_t file, FileAccess access);
  bool OpenFileLimitReached() const;
  size_t LiveEntryCount() const;
  uint64_t BytesInUse() const;
  size_t AddEntry(FakeEntry entry);
  // A new file with its own inode; returns its index.
  size_t AddFakeFile(std::vector<uint8_t> bytes, bool durable);
  FileStamp StampOf(size_t file) const;
  // The live entry of a file with exactly this name (its host name) and inode.
  std::optional<size_t> FindHostFile(const HostFile& file) const;
  // Deletes a live entry, with the refusals of a DOS delete.
  DosError RemoveEntry(const FakeCall& call, FakeEntry& entry);
  bool IsOpen(size_t file) const;
  // Deletes what `name` leads to.
  DosError DeleteEntry(const FakeCall& call, std::string_view name);
};

}  // namespace do2zo4
