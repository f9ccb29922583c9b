/*
 * Simulates a DOS disk in memory, with faults, crashes and outside changes that can be scheduled
 * for a chosen call. A DOS service opens with Begin, which logs the call and applies what is
 * scheduled for it, and closes with Finish, which stores the result and the last extended error.
 * Directory entries refer to file bodies by index, so two names can share a body and an open
 * handle keeps its body after the name is gone. The seeding and Elsewhere methods change the same
 * state without entering the log. Beside the current state, `committed` bytes and `durable`
 * entries track what has been made permanent.
 */
#include "fake/disk.h"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <utility>

#include "fake/disk_state.h"

namespace do2zo4 {
namespace {

// NewHandle counts up from here, which leaves 0 free to mean "nobody" in a file's lockHolder.
constexpr uint16_t kFirstHandle = 5;  // 0 to 4 are the standard handles

// Calls that cannot fail in DOS ignore an injected fault (it is still used up).
bool CanFail(DiskOp op) {
  switch (op) {
    case DiskOp::kSetDiskTransferArea:
    case DiskOp::kCriticalErrorVector:
    case DiskOp::kSetCriticalErrorVector:
    case DiskOp::kExtendedErrorCode:
      return false;
    // An operation not listed above can be made to fail, and unless it is a search it also ends
    // the last search in Begin.
    default:
      return true;
  }
}

// The extended error DOS reports for a critical-error code: 19 onwards, in the same order.
DosError ExtendedForCritical(uint8_t code) {
  // Code 2 gives 21 and code 12 gives 31; from 13 on there is no matching number, so those codes
  // share the general failure.
  return code <= 12 ? static_cast<DosError>(19 + code) : DosError::kGeneralFailure;
}

// Takes the next component off the front of `rest`. Runs of separators count as one, so "\A\\B"
// yields A, then B, then false; on false `component` keeps its old value.
bool SplitPathComponent(std::string_view& rest, std::string_view& component) {
  while (!rest.empty() && (rest.front() == '\\' || rest.front() == '/')) rest.remove_prefix(1);
  if (rest.empty()) return false;
  const size_t end = rest.find_first_of("\\/");
  component = rest.substr(0, end);
  // The separator after the component stays in `rest` and is skipped by the next call.
  rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Faults

DiskFault DiskFault::Error(DosError error, DosError extended) {
  // An `extended` of kNone means no separate extended error: Begin then reports `error` for both.
  DiskFault fault;
  fault.kind = Kind::kError;
  fault.error = error;
  fault.extendedError = extended;
  return fault;
}

DiskFault DiskFault::Critical(CriticalError error, DosError extended) {
  return Critical(std::vector<CriticalError>{error}, extended);
}

// With several errors the handler is run once for each, in order, inside the one failing call.
DiskFault DiskFault::Critical(std::vector<CriticalError> errors, DosError extended) {
  DiskFault fault;
  fault.kind = Kind::kCritical;
  fault.error = DosError::kFailOnCriticalError;
  fault.criticalErrors = std::move(errors);
  fault.extendedError = extended;
  return fault;
}

// This fault is not a failure: Begin passes the limit on and WriteAt applies it, so the write
// succeeds with fewer bytes. Services that ignore the limit run as usual.
DiskFault DiskFault::ShortWrite(uint32_t bytes) {
  DiskFault fault;
  fault.kind = Kind::kShortWrite;
  fault.bytesWritten = bytes;
  return fault;
}

// ---------------------------------------------------------------------------------------------
// Call machinery

FakeCall FakeDisk::State::Begin(DiskCall call) {
  // The order matters: crash first, then the scheduled outside change, then the log entry, then
  // the fault. A service therefore already sees the changed disk, and a call that fails by
  // injection is still in the log. Every begun call must be closed with Finish.
  FakeCall out;
  out.index = calls.size();
  // Calls after the crash point crash too, so code that catches the exception cannot go on using
  // the disk.
  if (crashAt && out.index >= *crashAt) {
    // A destructor running during the unwinding may still call in; throwing then would end the
    // test process, so such a call just does nothing.
    if (std::uncaught_exceptions() > 0) {
      // A skipped call gets no log entry, so its index must not be used on `calls`; Finish and the
      // services test this flag first.
      out.skipped = true;
      out.failed = DosError::kGeneralFailure;
      return out;
    }
    // Thrown before the call is logged, so the log ends with the last call that got through.
    throw FakeCrash{out.index};
  }
  // Copied now because `call` is moved into the log below, while the operation is still needed
  // afterwards.
  const DiskOp op = call.op;
  // Incremented before use, so the first call of an operation is occurrence 1, whereas call
  // indexes start at 0.
  const int occurrence = ++occurrences[op];
  if (auto change = changesBefore.find({op, occurrence}); change != changesBefore.end()) {
    // Moved out and erased before it runs, so it runs once and may schedule further changes
    // without disturbing an iterator in use. It should stick to unlogged methods such as the
    // Elsewhere ones, since out.index has already been taken.
    const std::function<void()> act = std::move(change->second);
    changesBefore.erase(change);
    act();
  }
  calls.push_back(std::move(call));
  // Any call but a search's own ends the time in which the last search can be repeated.
  if (CanFail(op) && op != DiskOp::kFindFirst && op != DiskOp::kFindNext) lastSearch.reset();

  std::optional<DiskFault> fault;
  // A fault set for the call index wins over one set for the occurrence. The loser stays in its
  // table and does not fire later, because occurrence numbers only rise.
  if (auto at = faultsAt.find(out.index); at != faultsAt.end()) {
    fault = std::move(at->second);
    faultsAt.erase(at);
  } else if (auto on = faultsOn.find({op, occurrence}); on != faultsOn.end()) {
    fault = std::move(on->second);
    faultsOn.erase(on);
  }
  if (!fault || !CanFail(op)) return out;

  switch (fault->kind) {
    case DiskFault::Kind::kError:
      out.failed = fault->error;
      out.failedExtended =
          fault->extendedError == DosError::kNone ? fault->error : fault->extendedError;
      break;
    case DiskFault::Kind::kCritical:
      // The handlers run here, inside the call, as DOS would run them. Disk calls they make are
      // logged after this one, so out.index still points at the right record.
      RaiseCritical(fault->criticalErrors, fault->extendedError);
      out.failed = DosError::kFailOnCriticalError;
      // RaiseCritical left the extended error in lastError; handing it back through the call keeps
      // Finish from replacing it with kFailOnCriticalError.
      out.failedExtended = lastError;
      break;
    case DiskFault::Kind::kShortWrite:
      out.shortWrite = fault->bytesWritten;
      break;
  }
  return out;
}

DosError FakeDisk::State::Finish(const FakeCall& call, DosError result,
                                 std::optional<DosError> extended) {
  // A skipped call has no log record to fill in, and it leaves lastError alone.
  if (call.skipped) return result;
  // Reached by index, not by a kept reference, since calls made by a handler in the meantime may
  // have reallocated the log.
  calls[call.index].result = result;
  // Success leaves lastError as it was, so a later ExtendedErrorCode still reports the last
  // failure. Without a separate extended error the result itself is stored.
  if (result != DosError::kNone) lastError = extended.value_or(result);
  return result;
}

void FakeDisk::State::RaiseCritical(std::span<const CriticalError> errors, DosError extended) {
  // With an empty list no handler runs, but the caller still reports a failed call and needs an
  // extended error to go with it.
  if (errors.empty()) lastError = DosError::kGeneralFailure;
  for (const CriticalError& error : errors) {
    // Set before the handler runs: a handler may ask for the extended error inside the call.
    lastError = extended != DosError::kNone ? extended : ExtendedForCritical(error.code);
    // Looked up again for each error, so a handler that changes the vector affects the next error
    // of the same call. A null vector falls back to the system handler.
    CriticalErrorHandler* handler = criticalVector != nullptr ? criticalVector : &systemHandler;
    // The action it returns is not used: the call ends with kFailOnCriticalError whatever the
    // handler answers.
    handler->OnCriticalError(error);
  }
}

// ---------------------------------------------------------------------------------------------
// Lookups

std::optional<size_t> FakeDisk::State::FindLive(std::string_view name) const {
  // Indexes only the entries added since the last lookup. try_emplace keeps the lowest live slot
  // of a name, so the first match in directory order wins.
  for (; indexed < entries.size(); ++indexed) {
    if (entries[indexed].live) slotOfName.try_emplace(ToUpperDos(entries[indexed].name), indexed);
  }
  // The index is only a starting point, since entries die without being taken out of it. If A.TXT
  // was indexed at slot 0, was deleted and lives again at slot 3, the scan below goes from 0 to 3.
  const auto known = slotOfName.find(ToUpperDos(name));
  if (known == slotOfName.end()) return std::nullopt;
  // Entries of the name before the first live one are dead, and a dead entry stays dead.
  for (size_t i = known->second; i < entries.size(); ++i) {
    if (entries[i].live && EqualsIgnoringCase(entries[i].name, name)) {
      // Moves the starting point forward so that the next lookup skips the dead slots.
      known->second = i;
      return i;
    }
  }
  // Dropping the name is enough: an entry added later lies beyond `indexed` and is picked up by
  // the loop at the top.
  slotOfName.erase(known);
  return std::nullopt;
}

// Sorts the directory part of a path into three cases. An empty one, "\" and "." are the current
// directory; "SUB" or ".\SUB" is an empty subdirectory if a live directory entry has that name;
// anything deeper, and "..", is missing.
FakeDirectory FakeDisk::State::Resolve(const DosPath& path) const {
  // The current directory is the root; its subdirectories are empty.
  std::string_view rest = path.directory;
  std::string_view component;
  std::optional<std::string_view> subdirectory;
  while (SplitPathComponent(rest, component)) {
    if (component == ".") continue;
    // Only one level exists, so a second real component cannot be found. "SUB\." still passes,
    // because "." was skipped above.
    if (subdirectory || component == "..") return FakeDirectory::kMissing;
    subdirectory = component;
  }
  if (!subdirectory) return FakeDirectory::kCurrent;
  const auto slot = FindLive(*subdirectory);
  // A file or volume label of that name does not make a directory, so the path is then missing.
  if (slot && (entries[*slot].attributes & kAttrDirectory) != 0) {
    return FakeDirectory::kEmptySubdirectory;
  }
  return FakeDirectory::kMissing;
}

// Returns nullopt when the path names no drive or names C. For another drive the critical-error
// handler runs with code 2, drive not ready, before this returns the failure.
std::optional<DosError> FakeDisk::State::CheckDrive(const DosPath& path) {
  if (path.drive == 0 || path.drive == 'C') return std::nullopt;
  RaiseCritical(std::array{CriticalError{2, true}}, DosError::kNotReady);
  return DosError::kFailOnCriticalError;
}

std::optional<DosError> FakeDisk::State::FinishUnlessCurrent(const FakeCall& call,
                                                             const DosPath& path,
                                                             DosError inSubdirectory) {
  // The drive comes before the directory, so a bad drive raises its critical error even if the
  // path is wrong too. Passing kNotReady makes that the extended error instead of the bare failure
  // code.
  if (const auto critical = CheckDrive(path)) return Finish(call, *critical, DosError::kNotReady);
  switch (Resolve(path)) {
    case FakeDirectory::kMissing:
      // Results returned from here have already gone through Finish, so the caller returns them as
      // they are. Only nullopt means the call is still open and path.last should be looked up in
      // the current directory.
      return Finish(call, DosError::kPathNotFound);
    case FakeDirectory::kEmptySubdirectory:
      return Finish(call, inSubdirectory);
    case FakeDirectory::kCurrent:
      break;
  }
  return std::nullopt;
}

// Returns null for a handle that is not open, which the services report as kInvalidHandle. The
// pointer must not be used once Close has erased the handle.
FakeOpenFile* FakeDisk::State::Handle(FileHandle handle) {
  const auto it = handles.find(handle.value);
  return it == handles.end() ? nullptr : &it->second;
}

bool FakeDisk::State::OpenFileLimitReached() const {
  return openFileLimit && handles.size() >= *openFileLimit;
}

// Hands out the lowest free number, as DOS does: with 5, 6 and 8 open the result is 7. The walk
// depends on `handles` being in ascending order. Callers check OpenFileLimitReached first and fill
// in the name afterwards.
std::optional<FileHandle> FakeDisk::State::NewHandle(size_t file, FileAccess access) {
  uint16_t value = kFirstHandle;
  for (const auto& [taken, open] : handles) {
    if (taken != value) break;
    ++value;
  }
  handles[value] = FakeOpenFile{file, access, {}};
  return FileHandle{value};
}

// Directories and volume labels count as well, since each takes up a place in the directory.
size_t FakeDisk::State::LiveEntryCount() const {
  return static_cast<size_t>(
      std::count_if(entries.begin(), entries.end(), [](const FakeEntry& e) { return e.live; }));
}

uint64_t FakeDisk::State::BytesInUse() const {
  uint64_t total = 0;
  // Sizes are added byte for byte with no rounding to clusters, so a 100-byte file takes exactly
  // 100 bytes of the capacity.
  for (const FakeEntry& entry : entries) {
    if (entry.live && entry.file != kNoFile) total += files[entry.file].bytes.size();
  }
  return total;
}

// The new slot lies beyond `indexed`, so FindLive finds it without further work. Growing the
// vector can invalidate references into `entries`; use the returned slot instead.
size_t FakeDisk::State::AddEntry(FakeEntry entry) {
  entries.push_back(std::move(entry));
  return entries.size() - 1;
}

size_t FakeDisk::State::AddFakeFile(std::vector<uint8_t> bytes, bool durable) {
  FakeFile file;
  // Copied before `bytes` is moved away in the next statement. A file that is not durable starts
  // with nothing committed until Commit is called.
  file.committed = durable ? bytes : std::vector<uint8_t>{};
  file.bytes = std::move(bytes);
  // A fresh number for every new body, so a file created under an old name can be told from the
  // one before it.
  file.inode = ++lastInode;
  // `clock` is a counter, not a time of day: it rises with every recorded change, so two separate
  // changes never look simultaneous.
  file.changes = ++clock;
  file.born = file.changes;
  files.push_back(std::move(file));
  return files.size() - 1;
}

FileStamp FakeDisk::State::StampOf(size_t file) const {
  const FakeFile& f = files[file];
  FileStamp stamp{1, f.inode, f.bytes.size(), static_cast<int64_t>(f.changes), 0};
  stamp.bornKnown = birthTimesKept;
  // Zero stands in for an unkept birth time; bornKnown tells it apart from a real value.
  stamp.bornNanoseconds = birthTimesKept ? static_cast<int64_t>(f.born) : 0;
  return stamp;
}

// Compares bodies, not names, so a file opened through one link counts as open under its other
// links too.
bool FakeDisk::State::IsOpen(size_t file) const {
  return std::any_of(handles.begin(), handles.end(),
                     [&](const auto& h) { return h.second.file == file; });
}

// ---------------------------------------------------------------------------------------------
// Construction, seeding and settings

FakeDisk::FakeDisk() : state_(std::make_unique<State>()) {}
// Defaulted here, where disk_state.h has made State complete, as unique_ptr needs. A disk that has
// been moved from has no state and may only be assigned to or destroyed.
FakeDisk::FakeDisk(FakeDisk&&) noexcept = default;
FakeDisk& FakeDisk::operator=(FakeDisk&&) noexcept = default;
FakeDisk::~FakeDisk() = default;

// Seeds a file outside the call log, with its content already committed. An existing file of that
// name is refilled in place, so its inode, birth value and open handles stay.
void FakeDisk::AddFile(std::string name, std::vector<uint8_t> bytes, uint8_t attributes) {
  if (!IsValidShortName(name)) throw std::invalid_argument("not a DOS short name: " + name);
  State& s = *state_;
  if (const auto slot = s.FindLive(name); slot && s.entries[*slot].IsFile()) {
    FakeEntry& entry = s.entries[*slot];
    entry.attributes = attributes;
    FakeFile& file = s.files[entry.file];
    file.bytes = bytes;
    file.committed = std::move(bytes);
    file.changes = ++s.clock;
    return;
  } else if (slot) {
    throw std::invalid_argument("name taken by a directory or label: " + name);
  }
  // The body must exist first, because the entry stores its index.
  const size_t file = s.AddFakeFile(std::move(bytes), true);
  s.AddEntry(FakeEntry{ToUpperDos(name),
                       static_cast<uint8_t>(attributes & ~(kAttrDirectory | kAttrVolumeLabel)),
                       file, true, true});
}

void FakeDisk::AddDirectory(std::string name) {
  if (!IsValidShortName(name)) throw std::invalid_argument("not a DOS short name: " + name);
  if (state_->FindLive(name)) throw std::invalid_argument("name already taken: " + name);
  // A directory has no body, so kNoFile must be ruled out before an entry's `file` is used as an
  // index.
  state_->AddEntry(FakeEntry{ToUpperDos(name), kAttrDirectory, kNoFile, true, true});
}

void FakeDisk::AddVolumeLabel(std::string name) {
  // A label is a single run of up to 11 characters, 8 and 3 without a dot, so it is not held to
  // the short-name check.
  if (name.empty() || name.size() > 11) throw std::invalid_argument("label of 1 to 11 bytes");
  state_->AddEntry(FakeEntry{ToUpperDos(name), kAttrVolumeLabel, kNoFile, true, true});
}

void FakeDisk::SetAttributes(std::string_view name, uint8_t attributes) {
  const auto slot = state_->FindLive(name);
  if (!slot) throw std::invalid_argument("no such entry: " + std::string(name));
  FakeEntry& entry = state_->entries[*slot];
  // The kind of an entry stays what it is.
  const uint8_t kind = entry.attributes & (kAttrDirectory | kAttrVolumeLabel);
  entry.attributes =
      static_cast<uint8_t>(kind | (attributes & ~(kAttrDirectory | kAttrVolumeLabel)));
  // An attribute change counts as a change to the file, so later stamps carry a new value.
  if (entry.file != kNoFile) state_->files[entry.file].changes = ++state_->clock;
}

bool FakeDisk::Exists(std::string_view name) const {
  return state_->FindLive(name).has_value();
}

std::optional<std::vector<uint8_t>> FakeDisk::FileBytes(std::string_view name) const {
  const auto slot = state_->FindLive(name);
  if (!slot || !state_->entries[*slot].IsFile()) return std::nullopt;
  // These are the bytes a reader would see now, including writes not yet committed.
  return state_->files[state_->entries[*slot].file].bytes;
}

std::vector<std::string> FakeDisk::FileNames() const {
  std::vector<std::string> names;
  // Names come in slot order. That need not be the order of creation, because AddElsewhere can
  // fill an earlier free slot.
  for (const FakeEntry& entry : state_->entries) {
    if (entry.live) names.push_back(entry.name);
  }
  return names;
}

// CreateNew tests this against the live entries; seeding and the Elsewhere methods may exceed it.
// nullopt removes the limit.
void FakeDisk::SetDirectoryCapacity(std::optional<size_t> entries) {
  state_->directoryCapacity = entries;
}
void FakeDisk::SetOpenFileLimit(std::optional<size_t> handles) {
  state_->openFileLimit = handles;
}
// May be set below what is already in use: WriteAt then treats the free space as 0 and can still
// overwrite existing bytes.
void FakeDisk::SetDiskCapacity(std::optional<uint64_t> bytes) {
  state_->diskCapacity = bytes;
}

void FakeDisk::SetLockedElsewhere(std::string_view name, bool locked) {
  const auto slot = state_->FindLive(name);
  if (!slot || !state_->entries[*slot].IsFile()) {
    throw std::invalid_argument("no such file: " + std::string(name));
  }
  // The flag sits on the body, so it holds for every name linked to it. Lock refuses because of
  // it, while ReadAt and WriteAt do not look at it.
  state_->files[state_->entries[*slot].file].lockedElsewhere = locked;
}

void FakeDisk::SetLockingUnavailable(bool unavailable) {
  state_->lockingUnavailable = unavailable;
}

void FakeDisk::SetDirectoryLockedElsewhere(bool locked) {
  state_->directoryLockedElsewhere = locked;
}

void FakeDisk::SetBirthTimesKept(bool kept) {
  state_->birthTimesKept = kept;
}

void FakeDisk::SetFilesInMemory(bool inMemory) {
  state_->filesInMemory = inMemory;
}

bool FakeDisk::KeepsFilesInMemory() {
  return state_->filesInMemory;
}

// Stops creating and deleting names through the services; writing to files that are already open
// goes on.
void FakeDisk::SetDirectoryRefusesChanges(bool refuses) {
  state_->directoryRefusesChanges = refuses;
}

namespace {

// Returns a slot, not a reference, so the result stays usable when `entries` grows. Throws for a
// missing name and for a directory or label.
size_t LiveFileOrThrow(const FakeDisk::State& s, std::string_view name) {
  const auto slot = s.FindLive(name);
  if (!slot || !s.entries[*slot].IsFile()) {
    throw std::invalid_argument("no such file: " + std::string(name));
  }
  return *slot;
}

}  // namespace

// Acts as another program creating a file: nothing is logged, no capacity applies, and both name
// and content are permanent at once.
void FakeDisk::AddElsewhere(std::string name, std::vector<uint8_t> bytes) {
  State& s = *state_;
  if (!IsValidShortName(name)) throw std::invalid_argument("not a DOS short name: " + name);
  if (s.FindLive(name)) throw std::invalid_argument("name already taken: " + name);
  FakeEntry entry{ToUpperDos(name), 0, s.AddFakeFile(std::move(bytes), true), true, true};
  // A reusable slot must be dead in both senses. An entry deleted through the services but not yet
  // followed by CommitDirectory is still durable, and overwriting it would lose the record that
  // the deletion is not permanent.
  const auto free = std::find_if(s.entries.begin(), s.entries.end(),
                                 [](const FakeEntry& e) { return !e.live && !e.durable; });
  if (free == s.entries.end()) {
    s.AddEntry(std::move(entry));
  } else {
    *free = std::move(entry);
    // The refilled slot lies below `indexed` and breaks the rule that dead entries stay dead, so
    // the name index has to be rebuilt from the start.
    s.slotOfName.clear();
    s.indexed = 0;
  }
}

// The body itself grows, so handles already open on the file see the added bytes.
void FakeDisk::AppendElsewhere(std::string_view name, const std::vector<uint8_t>& bytes) {
  State& s = *state_;
  FakeFile& file = s.files[s.entries[LiveFileOrThrow(s, name)].file];
  file.bytes.insert(file.bytes.end(), bytes.begin(), bytes.end());
  file.committed = file.bytes;
  file.changes = ++s.clock;
}

// Unlike Delete, this works on open and read-only files and is permanent at once. The body stays
// in `files`, so open handles can go on reading it.
void FakeDisk::RemoveElsewhere(std::string_view name) {
  State& s = *state_;
  FakeEntry& entry = s.entries[LiveFileOrThrow(s, name)];
  entry.live = false;
  entry.durable = false;
  s.files[entry.file].changes = ++s.clock;  // one link fewer
}

void FakeDisk::ReplaceElsewhere(std::string_view name, std::vector<uint8_t> bytes, bool sameInode) {
  State& s = *state_;
  const size_t slot = LiveFileOrThrow(s, name);
  // A copy, because the entry is marked dead below and adding the new one may move the vector.
  const FakeEntry old = s.entries[slot];
  const uint64_t oldInode = s.files[old.file].inode;
  RemoveElsewhere(name);
  const size_t file = s.AddFakeFile(std::move(bytes), true);
  // Imitates a host that gives the freed number to the new file: name and inode then match the old
  // file, but the change value does not.
  if (sameInode) s.files[file].inode = oldInode;
  // The replacement goes into a new slot at the end, so the name also moves in directory order.
  s.AddEntry(FakeEntry{old.name, old.attributes, file, true, true});
}

// Changes the content in place: inode, entry and open handles stay, in contrast to
// ReplaceElsewhere.
void FakeDisk::RewriteElsewhere(std::string_view name, std::vector<uint8_t> bytes) {
  State& s = *state_;
  FakeFile& file = s.files[s.entries[LiveFileOrThrow(s, name)].file];
  file.bytes = std::move(bytes);
  file.committed = file.bytes;
  file.changes = ++s.clock;
}

void FakeDisk::CutElsewhere(std::string_view name, size_t length) {
  State& s = *state_;
  FakeFile& file = s.files[s.entries[LiveFileOrThrow(s, name)].file];
  // Never lengthens: a 100-byte file cut to 40 keeps 40 bytes, and cut to 200 keeps its 100.
  file.bytes.resize(std::min(length, file.bytes.size()));
  file.committed = file.bytes;
  file.changes = ++s.clock;
}

// Moves only the change value, so the file looks modified although its bytes are the same.
void FakeDisk::TouchElsewhere(std::string_view name) {
  State& s = *state_;
  s.files[s.entries[LiveFileOrThrow(s, name)].file].changes = ++s.clock;
}

void FakeDisk::LinkElsewhere(std::string_view existing, std::string newName) {
  State& s = *state_;
  if (!IsValidShortName(newName)) throw std::invalid_argument("not a DOS short name: " + newName);
  if (s.FindLive(newName)) throw std::invalid_argument("name already taken: " + newName);
  const FakeEntry& entry = s.entries[LiveFileOrThrow(s, existing)];
  s.files[entry.file].changes = ++s.clock;  // one link more
  // The new entry takes the same body index, so a write through one name shows under the other. It
  // is built from `entry` before AddEntry can move the vector that `entry` refers to.
  s.AddEntry(FakeEntry{ToUpperDos(newName), entry.attributes, entry.file, true, true});
}

void FakeDisk::BeforeCall(DiskOp op, int occurrence, std::function<void()> change) {
  // Occurrences count from the creation of the disk, starting at 1. A second change for the same
  // pair replaces the first, and one for an occurrence already past does not run.
  state_->changesBefore.insert_or_assign({op, occurrence}, std::move(change));
}

CriticalErrorHandler* FakeDisk::SystemHandler() {
  // Points into the separately allocated state, so it stays valid when the FakeDisk object is
  // moved.
  return &state_->systemHandler;
}
int FakeDisk::SystemHandlerCalls() const {
  return state_->systemHandler.calls;
}
void FakeDisk::SetSystemHandlerAnswer(CriticalAction action) {
  state_->systemHandler.answer = action;
}

const std::vector<DiskCall>& FakeDisk::Calls() const {
  // This is the live log, not a snapshot: later calls extend it and may move its records, so do
  // not keep a reference to one across a disk call.
  return state_->calls;
}
void FakeDisk::InjectAt(size_t callIndex, DiskFault fault) {
  // The index is a position in Calls(), counted from 0 over all operations; InjectOn counts from 1
  // within one operation.
  state_->faultsAt.insert_or_assign(callIndex, std::move(fault));
}
void FakeDisk::InjectOn(DiskOp op, int occurrence, DiskFault fault) {
  state_->faultsOn.insert_or_assign({op, occurrence}, std::move(fault));
}
size_t FakeDisk::OpenHandleCount() const {
  return state_->handles.size();
}

// ---------------------------------------------------------------------------------------------
// File services

DosResult<FileHandle> FakeDisk::Open(std::string_view name, FileAccess access) {
  // The checks run in a fixed order that decides which error wins: injected fault, access mode,
  // handle limit, drive and directory, then the entry itself.
  State& s = *state_;
  const FakeCall call =
      s.Begin({DiskOp::kOpen, std::string(name), 0, 0, static_cast<uint32_t>(access), {}});
  if (call.failed) return {{}, s.Finish(call, *call.failed, call.failedExtended)};
  // An enum can hold a value outside its names after a cast, so the mode is tested explicitly.
  if (access != FileAccess::kReadOnly && access != FileAccess::kWriteOnly &&
      access != FileAccess::kReadWrite) {
    return {{}, s.Finish(call, DosError::kInvalidAccessCode)};
  }
  if (s.OpenFileLimitReached()) return {{}, s.Finish(call, DosError::kTooManyOpenFiles)};
  const DosPath path = SplitDosPath(name);
  if (const auto ended = s.FinishUnlessCurrent(call, path, DosError::kFileNotFound)) {
    return {{}, *ended};
  }
  // A malformed name cannot exist on the disk, so it is reported as not found and never reaches
  // the lookup.
  const auto slot = IsValidShortName(path.last) ? s.FindLive(path.last) : std::nullopt;
  if (!slot) return {{}, s.Finish(call, DosError::kFileNotFound)};
  const FakeEntry& entry = s.entries[*slot];
  // Directories and labels have no body to open, so they must be turned away before NewHandle uses
  // entry.file.
  if (!entry.IsFile()) return {{}, s.Finish(call, DosError::kAccessDenied)};
  if ((entry.attributes & kAttrReadOnly) != 0 && access != FileAccess::kReadOnly) {
    return {{}, s.Finish(call, DosError::kAccessDenied)};
  }
  const auto handle = s.NewHandle(entry.file, access);
  // Stamp and CheckStillNamed later look the file up by this name, since the handle otherwise
  // knows only the body.
  s.handles[handle->value].name = entry.name;
  // The handle did not exist when Begin logged the call, so it is added to the record now.
  if (!call.skipped) s.calls[call.index].handle = handle->value;
  return {*handle, s.Finish(call, DosError::kNone)};
}

DosResult<FileHandle> FakeDisk::CreateNew(std::string_view name) {
  // Never opens or empties an existing file. The refusals come before anything is added, so a
  // failed call leaves entries, files and handles as they were.
  State& s = *state_;
  const FakeCall call = s.Begin({DiskOp::kCreateNew, std::string(name), 0, 0, 0, {}});
  if (call.failed) return {{}, s.Finish(call, *call.failed, call.failedExtended)};
  if (s.OpenFileLimitReached()) return {{}, s.Finish(call, DosError::kTooManyOpenFiles)};
  const DosPath path = SplitDosPath(name);
  if (const auto ended = s.FinishUnlessCurrent(call, path, DosError::kAccessDenied)) {
    return {{}, *ended};
  }
  if (!IsValidShortName(path.last)) return {{}, s.Finish(call, DosError::kPathNotFound)};
  // A volume label does not block a file of the same name; a directory does.
  if (const auto slot = s.FindLive(path.last);
      slot && (s.entries[*slot].attributes & kAttrVolumeLabel) == 0) {
    return {{}, s.Finish(call, DosError::kFileExists)};
  }
  if (s.directoryRefusesChanges) return {{}, s.Finish(call, DosError::kAccessDenied)};
  if (s.directoryCapacity && s.LiveEntryCount() >= *s.directoryCapacity) {
    return {{}, s.Finish(call, DosError::kCannotMakeEntry)};
  }
  const size_t file = s.AddFakeFile({}, false);
  // A new entry is not durable until the directory is committed.
  s.AddEntry(FakeEntry{ToUpperDos(path.last), kAttrArchive, file, true, false});
  const auto handle = s.NewHandle(file, FileAccess::kReadWrite);
  s.handles[handle->value].name = ToUpperDos(path.last);
  if (!call.skipped) s.calls[call.index].handle = handle->value;
  return {*handle, s.Finish(call, DosError::kNone)};
}

DosError FakeDisk::Close(FileHandle handle) {
  State& s = *state_;
  const FakeCall call = s.Begin({DiskOp::kClose, {}, handle.value, 0, 0, {}});
  if (call.failed) return s.Finish(call, *call.failed, call.failedExtended);
  const FakeOpenFile* open = s.Handle(handle);
  if (open == nullptr) return s.Finish(call, DosError::kInvalidHandle);
  FakeFile& file = s.files[open->file];
  // A lock ends with the handle that holds it, while another handle's lock on the same file stays.
  // This must come before the erase, which invalidates `open`.
  if (file.lockHolder == handle.value) file.lockHolder = 0;
  s.handles.erase(handle.value);
  return s.Finish(call, DosError::kNone);
}

DosResult<uint32_t> FakeDisk::Length(FileHandle handle) {
  State& s = *state_;
  const FakeCall call = s.Begin({DiskOp::kLength, {}, handle.value, 0, 0, {}});
  if (call.failed) return {0, s.Finish(call, *call.failed, call.failedExtended)};
  const FakeOpenFile* open = s.Handle(handle);
  if (open == nullptr) return {0, s.Finish(call, DosError::kInvalidHandle)};
  return {static_cast<uint32_t>(s.files[open->file].bytes.size()), s.Finish(call, DosError::kNone)};
}

DosResult<uint32_t> FakeDisk::ReadAt(FileHandle handle, uint32_t offset,
                                     std::span<uint8_t> buffer) {
  State& s = *state_;
  const FakeCall call = s.Begin(
      {DiskOp::kReadAt, {}, handle.value, offset, static_cast<uint32_t>(buffer.size()), {}});
  if (call.failed) return {0, s.Finish(call, *call.failed, call.failedExtended)};
  const FakeOpenFile* open = s.Handle(handle);
  if (open == nullptr) return {0, s.Finish(call, DosError::kInvalidHandle)};
  if (open->access == FileAccess::kWriteOnly) return {0, s.Finish(call, DosError::kAccessDenied)};
  const std::vector<uint8_t>& bytes = s.files[open->file].bytes;
  // Reading at or past the end succeeds with 0 bytes, which is how end of file is reported. It
  // also keeps the subtraction below from wrapping.
  if (offset >= bytes.size()) return {0, s.Finish(call, DosError::kNone)};
  // In a 10-byte file, offset 8 with a 4-byte buffer gives 2 bytes.
  const size_t count = std::min(buffer.size(), bytes.size() - offset);
  std::copy_n(bytes.begin() + offset, count, buffer.begin());
  return {static_cast<uint32_t>(count), s.Finish(call, DosError::kNone)};
}

DosResult<uint32_t> FakeDisk::WriteAt(FileHandle handle, uint32_t offset,
                                      std::span<const uint8_t> bytes) {
  State& s = *state_;
  const FakeCall call = s.Begin(
      {DiskOp::kWriteAt, {}, handle.value, offset, static_cast<uint32_t>(bytes.size()), {}});
  if (call.failed) return {0, s.Finish(call, *call.failed, call.failedExtended)};
  FakeOpenFile* open = s.Handle(handle);
  if (open == nullptr) return {0, s.Finish(call, DosError::kInvalidHandle)};
  if (open->access == FileAccess::kReadOnly) return {0, s.Finish(call, DosError::kAccessDenied)};
  std::vector<uint8_t>& data = s.files[open->file].bytes;

  // What fits: the injected limit, the 32-bit file size, and the space left on the disk, which
  // a gap before the written bytes uses up first.
  uint64_t count = std::min<uint64_t>(bytes.size(), 0xFFFFFFFFu - offset);
  // A limit of 0 ends in the zero-byte success below, not in an error.
  if (call.shortWrite) count = std::min<uint64_t>(count, *call.shortWrite);
  if (s.diskCapacity) {
    const uint64_t inUse = s.BytesInUse();
    // The comparison guards the unsigned subtraction when the capacity was set below what is in
    // use.
    const uint64_t free = *s.diskCapacity > inUse ? *s.diskCapacity - inUse : 0;
    const uint64_t gap = offset > data.size() ? offset - data.size() : 0;
    const uint64_t overwritten = offset < data.size() ? data.size() - offset : 0;
    // Overwritten bytes need no new space. With 5 bytes free and a 10-byte file, offset 8 allows 2
    // + 5 = 7 bytes; offset 12 leaves a gap of 2 and allows 3. A gap larger than the free space
    // allows nothing.
    count = gap > free ? 0 : std::min(count, overwritten + (free - gap));
  }
  // Nothing written leaves the file as it was; a zero-byte write never cuts it.
  if (count == 0) return {0, s.Finish(call, DosError::kNone)};
  // A gap between the old end and `offset` is filled with zeros. The sum stays within 32 bits
  // because `count` was capped above.
  if (offset + count > data.size()) data.resize(offset + count, 0);
  std::copy_n(bytes.begin(), count, data.begin() + offset);
  s.files[open->file].changes = ++s.clock;
  return {static_cast<uint32_t>(count), s.Finish(call, DosError::kNone)};
}

DosError FakeDisk::Truncate(FileHandle handle, uint32_t length) {
  // Sets the length in either direction: a shorter one drops the tail, a longer one appends zeros
  // if the disk has room.
  State& s = *state_;
  const FakeCall call = s.Begin({DiskOp::kTruncate, {}, handle.value, length, 0, {}});
  if (call.failed) return s.Finish(call, *call.failed, call.failedExtended);
  const FakeOpenFile* open = s.Handle(handle);
  if (open == nullptr) return s.Finish(call, DosError::kInvalidHandle);
  if (open->access == FileAccess::kReadOnly) return s.Finish(call, DosError::kAccessDenied);
  std::vector<uint8_t>& data = s.files[open->file].bytes;
  if (s.diskCapacity && length > data.size() &&
      s.BytesInUse() + (length - data.size()) > *s.diskCapacity) {
    // No error code means "disk full" here; refusing beats reporting a size the disk lacks.
    return s.Finish(call, DosError::kAccessDenied);
  }
  data.resize(length, 0);
  s.files[open->file].changes = ++s.clock;
  return s.Finish(call, DosError::kNone);
}

DosError FakeDisk::Commit(FileHandle handle) {
  State& s = *state_;
  const FakeCall call = s.Begin({DiskOp::kCommit, {}, handle.value, 0, 0, {}});
  if (call.failed) return s.Finish(call, *call.failed, call.failedExtended);
  const FakeOpenFile* open = s.Handle(handle);
  if (open == nullptr) return s.Finish(call, DosError::kInvalidHandle);
  FakeFile& file = s.files[open->file];
  // Covers the content only. The name of a newly created file is not durable until CommitDirectory
  // runs as well.
  file.committed = file.bytes;
  return s.Finish(call, DosError::kNone);
}

DosError FakeDisk::CommitDirectory() {
  State& s = *state_;
  const FakeCall call = s.Begin({DiskOp::kCommitDirectory, {}, 0, 0, 0, {}});
  if (call.failed) return s.Finish(call, *call.failed, call.failedExtended);
  // Settles both directions: new names become durable, and deleted ones stop being so, which frees
  // their slots for AddElsewhere.
  for (FakeEntry& entry : s.entries) entry.durable = entry.live;
  return s.Finish(call, DosError::kNone);
}

DosError FakeDisk::LockDirectory() {
  State& s = *state_;
  const FakeCall call = s.Begin({DiskOp::kLockDirectory, {}, 0, 0, 0, {}});
  if (call.failed) return s.Finish(call, *call.failed, call.failedExtended);
  // An unavailable lock service has its own error here, so a caller can tell it from a directory
  // that someone else has locked.
  if (s.lockingUnavailable) return s.Finish(call, DosError::kInvalidFunction);
  if (s.directoryLockedElsewhere) return s.Finish(call, DosError::kLockViolation);
  return s.Finish(call, DosError::kNone);
}

DosError FakeDisk::Lock(FileHandle handle, uint32_t offset, uint32_t length) {
  State& s = *state_;
  const FakeCall call = s.Begin({DiskOp::kLock, {}, handle.value, offset, length, {}});
  if (call.failed) return s.Finish(call, *call.failed, call.failedExtended);
  const FakeOpenFile* open = s.Handle(handle);
  if (open == nullptr) return s.Finish(call, DosError::kInvalidHandle);
  // The lock covers the whole file: `offset` and `length` are logged but not compared, so two
  // handles conflict even over separate ranges.
  FakeFile& file = s.files[open->file];
  if (s.lockingUnavailable || file.lockedElsewhere ||
      (file.lockHolder != 0 && file.lockHolder != handle.value)) {
    return s.Finish(call, DosError::kLockViolation);
  }
  file.lockHolder = handle.value;
  return s.Finish(call, DosError::kNone);
}

DosError FakeDisk::Delete(std::string_view name) {
  State& s = *state_;
  const FakeCall call = s.Begin({DiskOp::kDelete, std::string(name), 0, 0, 0, {}});
  return s.DeleteEntry(call, name);
}

// Expects a call already begun and closes it on every path, so the caller must not call Finish
// again.
DosError FakeDisk::State::DeleteEntry(const FakeCall& call, std::string_view name) {
  if (call.failed) return Finish(call, *call.failed, call.failedExtended);
  const DosPath path = SplitDosPath(name);
  if (const auto ended = FinishUnlessCurrent(call, path, DosError::kFileNotFound)) return *ended;
  const auto slot = IsValidShortName(path.last) ? FindLive(path.last) : std::nullopt;
  if (!slot) return Finish(call, DosError::kFileNotFound);
  return RemoveEntry(call, entries[*slot]);
}

// The last steps shared by Delete and DeleteHostFile. It too closes the call it is given.
DosError FakeDisk::State::RemoveEntry(const FakeCall& call, FakeEntry& entry) {
  // The search behind delete sees normal and read-only files only.
  constexpr uint8_t kUnseen = kAttrHidden | kAttrSystem | kAttrDirectory | kAttrVolumeLabel;
  // Tested before read-only, so a hidden read-only file is reported as not found. It also keeps
  // directories and labels, which have no body, away from the indexing below.
  if ((entry.attributes & kUnseen) != 0) return Finish(call, DosError::kFileNotFound);
  if ((entry.attributes & kAttrReadOnly) != 0) return Finish(call, DosError::kAccessDenied);
  // As with file sharing loaded, an open file cannot be deleted under its users.
  if (IsOpen(entry.file)) return Finish(call, DosError::kAccessDenied);
  if (directoryRefusesChanges) return Finish(call, DosError::kAccessDenied);
  // Only `live` is cleared: the entry stays durable until CommitDirectory, so the deletion is not
  // yet permanent.
  entry.live = false;
  // Losing a name is a change to the file itself, which may live on under another link.
  files[entry.file].changes = ++clock;
  return Finish(call, DosError::kNone);
}

DosResult<FileStamp> FakeDisk::Stamp(FileHandle handle) {
  State& s = *state_;
  const FakeCall call = s.Begin({DiskOp::kStamp, {}, handle.value, 0, 0, {}});
  if (call.failed) return {{}, s.Finish(call, *call.failed, call.failedExtended)};
  const FakeOpenFile* open = s.Handle(handle);
  if (open == nullptr) return {{}, s.Finish(call, DosError::kInvalidHandle)};
  FileStamp stamp = s.StampOf(open->file);
  // Attributes belong to the entry, not the body, so they are looked up under the name the file
  // was opened by. If that name is gone the stamp keeps its default.
  if (const auto slot = s.FindLive(open->name)) stamp.attributes = s.entries[*slot].attributes;
  return {stamp, s.Finish(call, DosError::kNone)};
}

std::optional<size_t> FakeDisk::State::FindHostFile(const HostFile& file) const {
  for (size_t i = 0; i < entries.size(); ++i) {
    const FakeEntry& entry = entries[i];
    // Name and inode must both match, so a new file under the old name is not mistaken for the one
    // identified. The name is compared exactly, because Identify copied it from the entry.
    if (entry.live && entry.name == file.hostName && entry.IsFile() &&
        files[entry.file].inode == file.inode) {
      return i;
    }
  }
  return std::nullopt;
}

DosResult<HostFile> FakeDisk::Identify(std::string_view name) {
  // Needs no handle and so is not subject to the open-file limit. The result keeps naming this
  // particular file for OpenHostFile and DeleteHostFile.
  State& s = *state_;
  const FakeCall call = s.Begin({DiskOp::kIdentify, std::string(name), 0, 0, 0, {}});
  if (call.failed) return {{}, s.Finish(call, *call.failed, call.failedExtended)};
  const DosPath path = SplitDosPath(name);
  if (const auto ended = s.FinishUnlessCurrent(call, path, DosError::kFileNotFound)) {
    return {{}, *ended};
  }
  const auto slot = IsValidShortName(path.last) ? s.FindLive(path.last) : std::nullopt;
  if (!slot || !s.entries[*slot].IsFile()) return {{}, s.Finish(call, DosError::kFileNotFound)};
  const FakeEntry& entry = s.entries[*slot];
  return {HostFile{entry.name, s.files[entry.file].inode}, s.Finish(call, DosError::kNone)};
}

DosResult<FileHandle> FakeDisk::OpenHostFile(const HostFile& file) {
  State& s = *state_;
  const FakeCall call = s.Begin({DiskOp::kOpenHostFile, file.hostName, 0, 0, 0, {}});
  if (call.failed) return {{}, s.Finish(call, *call.failed, call.failedExtended)};
  if (s.OpenFileLimitReached()) return {{}, s.Finish(call, DosError::kTooManyOpenFiles)};
  // No drive or directory check is needed: the identity refers to an entry of the current
  // directory, not to a path.
  const auto slot = s.FindHostFile(file);
  if (!slot) return {{}, s.Finish(call, DosError::kFileNotFound)};
  const auto handle = s.NewHandle(s.entries[*slot].file, FileAccess::kReadOnly);
  s.handles[handle->value].name = s.entries[*slot].name;
  if (!call.skipped) s.calls[call.index].handle = handle->value;
  return {*handle, s.Finish(call, DosError::kNone)};
}

DosError FakeDisk::DeleteHostFile(const HostFile& file, const FileStamp& expected) {
  State& s = *state_;
  const FakeCall call = s.Begin({DiskOp::kDeleteHostFile, file.hostName, 0, 0, 0, {}});
  if (call.failed) return s.Finish(call, *call.failed, call.failedExtended);
  const auto slot = s.FindHostFile(file);
  if (!slot) return s.Finish(call, DosError::kFileNotFound);
  // Refuses if the file no longer matches the stamp the caller took earlier. Comparing and
  // removing within one call leaves no room for a change between the two.
  if (!s.StampOf(s.entries[*slot].file).Unchanged(expected)) {
    return s.Finish(call, DosError::kAccessDenied);
  }
  return s.RemoveEntry(call, s.entries[*slot]);
}

DosError FakeDisk::CheckStillNamed(FileHandle handle) {
  State& s = *state_;
  const FakeCall call = s.Begin({DiskOp::kCheckStillNamed, {}, handle.value, 0, 0, {}});
  if (call.failed) return s.Finish(call, *call.failed, call.failedExtended);
  const FakeOpenFile* open = s.Handle(handle);
  if (open == nullptr) return s.Finish(call, DosError::kInvalidHandle);
  // First asks whether the body has any name left; one deleted or replaced under the handle is
  // denied here. If it lives on under a different link only, the lookup below reports
  // kFileNotFound.
  const bool linked = std::any_of(s.entries.begin(), s.entries.end(), [&](const FakeEntry& e) {
    return e.live && e.file == open->file;
  });
  if (!linked) return s.Finish(call, DosError::kAccessDenied);
  // The name may now lead to a different file, so finding it is not enough: the bodies must be the
  // same.
  const auto slot = s.FindLive(open->name);
  if (!slot) return s.Finish(call, DosError::kFileNotFound);
  return s.Finish(call,
                  s.entries[*slot].file == open->file ? DosError::kNone : DosError::kAccessDenied);
}

DosError FakeDisk::CheckDirectoryTakesChanges() {
  // Reports the setting and alters nothing, so it can be asked before a change is begun.
  State& s = *state_;
  const FakeCall call = s.Begin({DiskOp::kCheckDirectoryTakesChanges, {}, 0, 0, 0, {}});
  if (call.failed) return s.Finish(call, *call.failed, call.failedExtended);
  return s.Finish(call, s.directoryRefusesChanges ? DosError::kAccessDenied : DosError::kNone);
}

// ---------------------------------------------------------------------------------------------
// Vectors and extended error

void FakeDisk::SetDiskTransferArea(std::span<uint8_t, kDiskTransferAreaSize> area) {
  State& s = *state_;
  const FakeCall call = s.Begin({DiskOp::kSetDiskTransferArea, {}, 0, 0, 0, {}});
  // A call made during unwinding after a crash must leave the state untouched.
  if (call.skipped) return;
  // The buffer remains the caller's and has to outlive the searches that write into it.
  s.transferArea = area;
  s.Finish(call, DosError::kNone);
}

CriticalErrorHandler* FakeDisk::CriticalErrorVector() const {
  // The call log and the vector live in the state record, which a const disk still updates:
  // reading the vector is a DOS call like any other.
  State& s = *state_;
  const FakeCall call = s.Begin({DiskOp::kCriticalErrorVector, {}, 0, 0, 0, {}});
  s.Finish(call, DosError::kNone);
  // May be null, in which case RaiseCritical uses the system handler.
  return s.criticalVector;
}

void FakeDisk::SetCriticalErrorVector(CriticalErrorHandler* handler) {
  State& s = *state_;
  const FakeCall call = s.Begin({DiskOp::kSetCriticalErrorVector, {}, 0, 0, 0, {}});
  if (call.skipped) return;
  // Not owned: the handler must stay alive until another one, or null, is put here.
  s.criticalVector = handler;
  s.Finish(call, DosError::kNone);
}

DosError FakeDisk::ExtendedErrorCode() const {
  State& s = *state_;
  const FakeCall call = s.Begin({DiskOp::kExtendedErrorCode, {}, 0, 0, 0, {}});
  // Finishing with kNone leaves lastError alone, so asking twice gives the same answer.
  s.Finish(call, DosError::kNone);
  return s.lastError;
}

}  // namespace do2zo4
