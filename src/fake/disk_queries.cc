// The fake disk's read-only questions: Open's refusals without opening, a lock held elsewhere,
// a file opened by its host path (on this disk, a name of its one directory), and those for the
// report of a failure.
#include "fake/disk.h"
#include "fake/disk_state.h"

namespace do2zo4 {

// The order of the checks decides which error is reported when several apply: a bad access code
// comes before the handle limit, and that before anything about the name. No handle is made, so
// asking uses none up.
DosError FakeDisk::CheckOpen(std::string_view name, FileAccess access) {
  State& s = *state_;
  const FakeCall call =
      s.Begin({DiskOp::kCheckOpen, std::string(name), 0, 0, static_cast<uint32_t>(access), {}});
  // An injected fault settles the result before the disk's own state is looked at; the other
  // logged calls here do likewise.
  if (call.failed) return s.Finish(call, *call.failed, call.failedExtended);
  if (access != FileAccess::kReadOnly && access != FileAccess::kWriteOnly &&
      access != FileAccess::kReadWrite) {
    return s.Finish(call, DosError::kInvalidAccessCode);
  }
  if (s.OpenFileLimitReached()) return s.Finish(call, DosError::kTooManyOpenFiles);
  const DosPath path = SplitDosPath(name);
  if (const auto ended = s.FinishUnlessCurrent(call, path, DosError::kFileNotFound)) {
    return *ended;
  }
  // A name that is no valid short name is never looked up and counts as not found.
  const auto slot = IsValidShortName(path.last) ? s.FindLive(path.last) : std::nullopt;
  if (!slot) return s.Finish(call, DosError::kFileNotFound);
  const FakeEntry& entry = s.entries[*slot];
  if (!entry.IsFile()) return s.Finish(call, DosError::kAccessDenied);
  // Write-only is refused as well as read-write.
  if ((entry.attributes & kAttrReadOnly) != 0 && access != FileAccess::kReadOnly) {
    return s.Finish(call, DosError::kAccessDenied);
  }
  return s.Finish(call, DosError::kNone);
}

// The access asked for goes into the call log but has no influence on the answer.
DosError FakeDisk::TestLock(FileHandle handle, FileAccess access) {
  State& s = *state_;
  const FakeCall call =
      s.Begin({DiskOp::kTestLock, {}, handle.value, 0, static_cast<uint32_t>(access), {}});
  if (call.failed) return s.Finish(call, *call.failed, call.failedExtended);
  const FakeOpenFile* open = s.Handle(handle);
  if (open == nullptr) return s.Finish(call, DosError::kInvalidHandle);
  if (s.lockingUnavailable) return s.Finish(call, DosError::kInvalidFunction);
  const FakeFile& file = s.files[open->file];
  // A handle's own lock is no obstacle: if handle 5 holds it, a test through 5 succeeds and one
  // through 6 reports a violation. Holder 0 means no handle has it.
  const bool held =
      file.lockedElsewhere || (file.lockHolder != 0 && file.lockHolder != handle.value);
  return s.Finish(call, held ? DosError::kLockViolation : DosError::kNone);
}

OpenedHostPath FakeDisk::OpenHostPath(std::string_view path, bool /*followLinks*/) {
  State& s = *state_;
  const FakeCall call = s.Begin({DiskOp::kOpenHostPath, std::string(path), 0, 0, 0, {}});
  OpenedHostPath out;
  if (call.failed) {
    out.error = s.Finish(call, *call.failed, call.failedExtended);
    return out;
  }
  std::optional<size_t> slot;
  for (size_t i = 0; i < s.entries.size(); ++i) {
    const FakeEntry& entry = s.entries[i];
    // Host names are compared exactly, unlike DOS names: "readme.txt" does not find an entry
    // stored as "README.TXT".
    if (entry.live && entry.name == path && (entry.attributes & kAttrVolumeLabel) == 0) slot = i;
  }
  if (!slot) {
    out.error = s.Finish(call, DosError::kFileNotFound);
    return out;
  }
  const FakeEntry& entry = s.entries[*slot];
  // The kind is set before the refusals below, so the caller learns that the path is a directory
  // even though opening it fails.
  out.kind = entry.IsFile() ? HostFileKind::kRegular : HostFileKind::kDirectory;
  if (!entry.IsFile()) {
    out.error = s.Finish(call, DosError::kAccessDenied);
    return out;
  }
  // Has to come before NewHandle, whose optional result is used below without a test.
  if (s.OpenFileLimitReached()) {
    out.error = s.Finish(call, DosError::kTooManyOpenFiles);
    return out;
  }
  const auto handle = s.NewHandle(entry.file, FileAccess::kReadOnly);
  s.handles[handle->value].name = entry.name;
  // Begin logged the call while no handle existed yet, so the number is filled in afterwards.
  if (!call.skipped) s.calls[call.index].handle = handle->value;
  out.handle = *handle;
  out.error = s.Finish(call, DosError::kNone);
  return out;
}

void FakeDisk::SetLockHolder(std::optional<LockHolder> holder) {
  state_->lockHolder = std::move(holder);
}

// This and the lookups below skip Begin, so they are not logged and cannot shift a crash point or
// fault that counts calls. If the entry is gone, the name the handle was opened by is given in
// upper case; an unknown handle gives an empty string.
std::string FakeDisk::HostNameOf(FileHandle handle) {
  const FakeOpenFile* open = state_->Handle(handle);
  if (open == nullptr) return {};
  return HostNameFor(open->name).value_or(ToUpperDos(open->name));
}

std::optional<std::string> FakeDisk::HostNameFor(std::string_view name) {
  const State& s = *state_;
  if (!IsValidShortName(name)) return std::nullopt;
  const auto slot = s.FindLive(name);
  if (!slot) return std::nullopt;
  return s.entries[*slot].name;
}

// Without a handle the question is about the directory's lock. A lock held by another handle of
// this same disk yields nullopt, since only locks from elsewhere have a holder to name.
std::optional<LockHolder> FakeDisk::LockHolderOf(std::optional<FileHandle> handle) {
  State& s = *state_;
  if (!handle) return s.directoryLockedElsewhere ? s.lockHolder : std::nullopt;
  const FakeOpenFile* open = s.Handle(*handle);
  if (open == nullptr || !s.files[open->file].lockedElsewhere) return std::nullopt;
  return s.lockHolder;
}

}  // namespace do2zo4
