// The directory services over the in-memory fake machine, and the small views of its call log
// the directory tests compare.
#pragma once

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "dirsvc/matching_files.h"
#include "fake/platform.h"

namespace do2zo4 {

// The machine is declared before the services because they are built from its platform; members
// are initialised in declaration order and destroyed in reverse, so the platform outlives them.
struct FakeDirectory {
  FakePlatform machine;
  MatchingFiles files{machine.platform};

  FakeDisk& disk() { return machine.disk; }

  // Keeps the order of the log but drops names and sizes, so that a test can compare a whole
  // sequence of operations.
  std::vector<DiskOp> Ops() const {
    std::vector<DiskOp> ops;
    for (const DiskCall& call : machine.disk.Calls()) ops.push_back(call.op);
    return ops;
  }
  // Counts over the whole log, so searches made by a count and by a later listing on the same
  // machine add up.
  size_t CountOf(DiskOp op) const {
    const auto& calls = machine.disk.Calls();
    return static_cast<size_t>(
        std::count_if(calls.begin(), calls.end(), [op](const DiskCall& c) { return c.op == op; }));
  }
  // One attribute byte applies to every name in the call; a test that mixes attributes calls this
  // several times. The order of adding matters, because listings are compared with it.
  void AddFiles(std::initializer_list<const char*> names, uint8_t attributes = 0) {
    for (const char* name : names) machine.disk.AddFile(name, {}, attributes);
  }
};

// A table as the conversion run builds it: the pattern, then `n` elements of 12 blanks.
inline NameTable BlankTable(std::string pattern, size_t n) {
  // The extra element holds the pattern: for n = 4 the table has five strings, and names go into
  // elements 1 to 4.
  NameTable table(n + 1, std::string(kShortNameLength, ' '));
  table[0] = std::move(pattern);
  return table;
}

// The fake disk with find next in the test's hands, for what the fake cannot do itself: raise a
// failure of its own, show what the handler on vector 24h answers, or never run out of matches.
class HookedDisk final : public DosDisk {
 public:
  // Keeps a reference and owns nothing, so the fake disk must outlive this object.
  explicit HookedDisk(FakeDisk& disk) : disk_(disk) {}
  // Passes through to the fake until a test replaces it. The hook receives the wrapped fake, so it
  // can still make the real call before or after its own work.
  std::function<DosError(FakeDisk&)> findNext = [](FakeDisk& disk) { return disk.FindNext(); };

  // The one override that does not go straight to the fake: it runs whatever hook is set at that
  // moment.
  DosError FindNext() override { return findNext(disk_); }
  DosResult<FileHandle> Open(std::string_view n, FileAccess a) override { return disk_.Open(n, a); }
  DosResult<FileHandle> CreateNew(std::string_view n) override { return disk_.CreateNew(n); }
  DosError Close(FileHandle h) override { return disk_.Close(h); }
  DosResult<uint32_t> Length(FileHandle h) override { return disk_.Length(h); }
  DosResult<uint32_t> ReadAt(FileHandle h, uint32_t o, std::span<uint8_t> b) override {
    return disk_.ReadAt(h, o, b);
  }
  DosResult<uint32_t> WriteAt(FileHandle h, uint32_t o, std::span<const uint8_t> b) override {
    return disk_.WriteAt(h, o, b);
  }
  DosError Truncate(FileHandle h, uint32_t l) override { return disk_.Truncate(h, l); }
  DosError Commit(FileHandle h) override { return disk_.Commit(h); }
  DosError CommitDirectory() override { return disk_.CommitDirectory(); }
  DosError LockDirectory() override { return disk_.LockDirectory(); }
  DosError Lock(FileHandle h, uint32_t o, uint32_t l) override { return disk_.Lock(h, o, l); }
  DosError Delete(std::string_view n) override { return disk_.Delete(n); }
  DosResult<FileStamp> Stamp(FileHandle h) override { return disk_.Stamp(h); }
  DosError CheckStillNamed(FileHandle h) override { return disk_.CheckStillNamed(h); }
  DosError CheckDirectoryTakesChanges() override { return disk_.CheckDirectoryTakesChanges(); }
  bool KeepsFilesInMemory() override { return disk_.KeepsFilesInMemory(); }
  DosResult<HostFile> Identify(std::string_view n) override { return disk_.Identify(n); }
  DosResult<FileHandle> OpenHostFile(const HostFile& f) override { return disk_.OpenHostFile(f); }
  DosError DeleteHostFile(const HostFile& f, const FileStamp& s) override {
    return disk_.DeleteHostFile(f, s);
  }
  DosError CheckOpen(std::string_view n, FileAccess a) override { return disk_.CheckOpen(n, a); }
  DosError TestLock(FileHandle h, FileAccess a) override { return disk_.TestLock(h, a); }
  OpenedHostPath OpenHostPath(std::string_view p, bool f) override {
    return disk_.OpenHostPath(p, f);
  }
  std::string HostNameOf(FileHandle h) override { return disk_.HostNameOf(h); }
  std::optional<std::string> HostNameFor(std::string_view n) override {
    return disk_.HostNameFor(n);
  }
  std::optional<LockHolder> LockHolderOf(std::optional<FileHandle> h) override {
    return disk_.LockHolderOf(h);
  }
  // The buffer is registered with the wrapped fake, so a hook that answers without calling the
  // fake's find next puts no new entry in it.
  void SetDiskTransferArea(std::span<uint8_t, kDiskTransferAreaSize> a) override {
    disk_.SetDiskTransferArea(a);
  }
  DosError FindFirst(std::span<const char, kPatternBufferSize> p, uint8_t a) override {
    return disk_.FindFirst(p, a);
  }
  CriticalErrorHandler* CriticalErrorVector() const override { return disk_.CriticalErrorVector(); }
  // The handler is stored in the wrapped fake, so a hook that reads the vector from its argument
  // sees what the code under test installed through this object.
  void SetCriticalErrorVector(CriticalErrorHandler* h) override { disk_.SetCriticalErrorVector(h); }
  DosError ExtendedErrorCode() const override { return disk_.ExtendedErrorCode(); }

 private:
  FakeDisk& disk_;
};

}  // namespace do2zo4
