// Crashing the fake machine and restarting it. Like a journalling file system without data
// ordering: what a file held at its last commit is safe, later writes may or may not be on the
// disk, and entries created or deleted since the last directory commit may be undone.
#include <algorithm>
#include <stdexcept>

#include "fake/disk.h"
#include "fake/disk_state.h"

namespace do2zo4 {
namespace {

// Entries that may exist after a crash, whichever way the directory comes out.
bool MayExistAfterCrash(const FakeEntry& entry) {
  return entry.live || entry.durable;
}

bool KeepsData(const CrashSchedule& schedule, std::string_view name) {
  for (const auto& [file, keep] : schedule.keepDataOf) {
    if (EqualsIgnoringCase(file, name)) return keep;
  }
  return schedule.keepUnsyncedData;
}

}  // namespace

void FakeDisk::CrashAt(size_t callIndex) {
  state_->crashAt = callIndex;
}

std::vector<std::string> FakeDisk::FilesWithUnsyncedData() const {
  std::vector<std::string> names;
  for (const FakeEntry& entry : state_->entries) {
    if (entry.file == kNoFile || !MayExistAfterCrash(entry)) continue;
    const FakeFile& file = state_->files[entry.file];
    const bool known = std::find(names.begin(), names.end(), entry.name) != names.end();
    if (file.bytes != file.committed && !known) names.push_back(entry.name);
  }
  return names;
}

bool FakeDisk::HasUnsyncedDirectory() const {
  for (const FakeEntry& entry : state_->entries) {
    if (entry.live != entry.durable) return true;
  }
  return false;
}

std::vector<CrashSchedule> FakeDisk::CrashSchedules() const {
  const std::vector<std::string> unsynced = FilesWithUnsyncedData();
  if (unsynced.size() > 12) throw std::length_error("too many files with unsynced data");
  std::vector<CrashSchedule> schedules;
  for (const bool keepDirectory : {false, true}) {
    for (size_t subset = 0; subset < (size_t{1} << unsynced.size()); ++subset) {
      CrashSchedule schedule;
      schedule.keepUnsyncedDirectory = keepDirectory;
      for (size_t i = 0; i < unsynced.size(); ++i) {
        schedule.keepDataOf[unsynced[i]] = ((subset >> i) & 1) != 0;
      }
      schedules.push_back(std::move(schedule));
    }
  }
  return schedules;
}

FakeDisk FakeDisk::AfterCrash(const CrashSchedule& schedule) const {
  const State& s = *state_;
  FakeDisk restarted;
  State& r = *restarted.state_;
  r.directoryCapacity = s.directoryCapacity;
  r.openFileLimit = s.openFileLimit;
  r.diskCapacity = s.diskCapacity;
  r.lastInode = s.lastInode;
  r.lockingUnavailable = s.lockingUnavailable;
  r.directoryRefusesChanges = s.directoryRefusesChanges;
  for (const FakeEntry& entry : s.entries) {
    const bool exists = schedule.keepUnsyncedDirectory ? entry.live : entry.durable;
    if (!exists) continue;
    FakeEntry kept{entry.name, entry.attributes, kNoFile, true, true};
    if (entry.file != kNoFile) {
      const FakeFile& file = s.files[entry.file];
      const std::vector<uint8_t>& bytes =
          KeepsData(schedule, entry.name) ? file.bytes : file.committed;
      FakeFile survivor;
      survivor.bytes = bytes;
      survivor.committed = bytes;
      survivor.lockedElsewhere = file.lockedElsewhere;
      survivor.inode = file.inode;  // the same file, whatever else it lost
      survivor.changes = file.changes;
      r.files.push_back(std::move(survivor));
      kept.file = r.files.size() - 1;
    }
    r.entries.push_back(std::move(kept));
  }
  return restarted;
}

}  // namespace do2zo4
