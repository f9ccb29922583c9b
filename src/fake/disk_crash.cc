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

// The first entry of keepDataOf that matches the name, in any letter case, decides. The
// schedule-wide flag counts only for files without an entry there.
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

// Names are listed once even when two slots carry them, as when a file was deleted and made again
// since the last directory commit. Schedules choose by name, so one choice covers both slots.
std::vector<std::string> FakeDisk::FilesWithUnsyncedData() const {
  std::vector<std::string> names;
  for (const FakeEntry& entry : state_->entries) {
    // Slots without contents have to be skipped first, since kNoFile is no valid index into files.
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

// Builds one schedule for every combination of directory kept or lost and each unsynced file kept
// or lost. Bit i of subset decides unsynced[i]: with three files that makes 2 * 8 = 16 schedules,
// and subset 5 (binary 101) keeps the first and third file's data.
std::vector<CrashSchedule> FakeDisk::CrashSchedules() const {
  const std::vector<std::string> unsynced = FilesWithUnsyncedData();
  // The list doubles with each file; twelve already give 2 * 4096 = 8192 schedules.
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

namespace {

constexpr size_t kPiece = 4096;

// A byte that only one version has counts as a change, so growing or shrinking a file changes the
// pieces beyond the shorter length even if all shared bytes agree.
bool PieceChanged(const std::vector<uint8_t>& before, const std::vector<uint8_t>& now, size_t from,
                  size_t to) {
  for (size_t i = from; i < to; ++i) {
    const bool inBefore = i < before.size(), inNow = i < now.size();
    if (inBefore != inNow || (inBefore && before[i] != now[i])) return true;
  }
  return false;
}

// What a file holds after a crash that kept the pieces and size `survival` names.
std::vector<uint8_t> Survivor(const FakeFile& file, const DataSurvival& survival) {
  const std::vector<uint8_t>& before = file.committed;
  const std::vector<uint8_t>& now = file.bytes;
  // Size and data survive independently. If an empty file grew to 5000 bytes, keeping the size but
  // no pieces leaves 5000 zeros; with pieces = 2 only bytes 4096 to 4999 hold the new data.
  std::vector<uint8_t> out(survival.size ? now.size() : before.size(), 0);
  const size_t span = std::max(before.size(), now.size());
  size_t changed = 0;
  for (size_t from = 0; from < span; from += kPiece) {
    const size_t to = std::min(span, from + kPiece);
    bool keepNew = false;
    // The bit number advances at changed pieces only, so bit k stands for the k-th changed piece
    // and not the k-th piece of the file.
    if (PieceChanged(before, now, from, to)) keepNew = ((survival.pieces >> changed++) & 1) != 0;
    const std::vector<uint8_t>& source = keepNew ? now : before;
    for (size_t i = from; i < to && i < out.size() && i < source.size(); ++i) out[i] = source[i];
  }
  return out;
}

// Has to cut the file up just as Survivor does, because callers use this count to decide how many
// bits of a piece mask matter.
size_t CountChangedPieces(const FakeFile& file) {
  const size_t span = std::max(file.committed.size(), file.bytes.size());
  size_t changed = 0;
  for (size_t from = 0; from < span; from += kPiece) {
    changed += PieceChanged(file.committed, file.bytes, from, std::min(span, from + kPiece));
  }
  return changed;
}

}  // namespace

// Builds a separate disk and leaves this one as it was, so many schedules can be tried from the
// same state. Settings and surviving files are copied; open handles, searches, the call log and
// pending faults are not.
FakeDisk FakeDisk::AfterCrash(const CrashSchedule& schedule) const {
  const State& s = *state_;
  FakeDisk restarted;
  State& r = *restarted.state_;
  r.directoryCapacity = s.directoryCapacity;
  r.openFileLimit = s.openFileLimit;
  r.diskCapacity = s.diskCapacity;
  r.lastInode = s.lastInode;
  r.clock = s.clock;
  r.lockingUnavailable = s.lockingUnavailable;
  r.birthTimesKept = s.birthTimesKept;
  r.directoryRefusesChanges = s.directoryRefusesChanges;
  r.filesInMemory = s.filesInMemory;
  for (size_t slot = 0; slot < s.entries.size(); ++slot) {
    const FakeEntry& entry = s.entries[slot];
    // A choice for this very slot goes before the schedule's general one. Slot numbers are those
    // of the crashed disk, as UnsyncedEntryChanges reports them.
    const auto change = schedule.keepChangeAt.find(slot);
    const bool keepChange =
        change != schedule.keepChangeAt.end() ? change->second : schedule.keepUnsyncedDirectory;
    // An entry created since the last commit (live, not durable) stays only if its change is kept.
    // One deleted since then (durable, not live) comes back if its change is lost. Where both
    // flags agree, the choice makes no difference.
    if (!(keepChange ? entry.live : entry.durable)) continue;
    // What survived is the new committed state, hence live and durable both true. Dropped slots
    // leave no gap, so slot and file indices here differ from the old disk's, and the file index
    // is set afresh below.
    FakeEntry kept{entry.name, entry.attributes, kNoFile, true, true};
    if (entry.file != kNoFile) {
      const FakeFile& file = s.files[entry.file];
      std::vector<uint8_t> bytes;
      const auto pieces = schedule.piecesOf.find(entry.name);
      // A choice by pieces for this name overrides the whole-file choice of KeepsData.
      if (pieces != schedule.piecesOf.end()) {
        bytes = Survivor(file, pieces->second);
      } else {
        bytes = KeepsData(schedule, entry.name) ? file.bytes : file.committed;
      }
      FakeFile survivor;
      // The copy must come before the move, which empties bytes. Both versions end up equal, so
      // the restarted disk begins with no unsynced data.
      survivor.committed = bytes;
      survivor.bytes = std::move(bytes);
      survivor.lockedElsewhere = file.lockedElsewhere;
      survivor.inode = file.inode;  // the same file, whatever else it lost
      survivor.changes = file.changes;
      survivor.born = file.born;
      r.files.push_back(std::move(survivor));
      kept.file = r.files.size() - 1;
    }
    r.entries.push_back(std::move(kept));
  }
  return restarted;
}

std::vector<size_t> FakeDisk::UnsyncedEntryChanges() const {
  std::vector<size_t> slots;
  for (size_t slot = 0; slot < state_->entries.size(); ++slot) {
    if (state_->entries[slot].live != state_->entries[slot].durable) slots.push_back(slot);
  }
  return slots;
}

// Gives 0 for a name that no possible survivor carries, as for a file whose contents match its
// last commit.
size_t FakeDisk::ChangedPieces(std::string_view name) const {
  for (const FakeEntry& entry : state_->entries) {
    if (entry.file != kNoFile && MayExistAfterCrash(entry) &&
        EqualsIgnoringCase(entry.name, name)) {
      return CountChangedPieces(state_->files[entry.file]);
    }
  }
  return 0;
}

std::vector<CrashSchedule> FakeDisk::DetailedCrashSchedules(size_t limit) const {
  // Each dimension's choices: a file's (size, pieces) pairs, a change's kept or not.
  struct FileChoices {
    std::string name;
    std::vector<DataSurvival> options;
  };
  std::vector<FileChoices> files;
  for (const std::string& name : FilesWithUnsyncedData()) {
    // Ten pieces already mean 2 * 1024 = 2048 options for one file. Changed pieces after the tenth
    // have no bit set in any option, so they come out as committed.
    const size_t pieces = std::min<size_t>(ChangedPieces(name), 10);
    FileChoices choices{name, {}};
    // The order matters: option 0 keeps neither size nor pieces and the last one keeps both, which
    // is what extreme() relies on below.
    for (const bool size : {false, true}) {
      for (uint64_t subset = 0; subset < (uint64_t{1} << pieces); ++subset) {
        choices.options.push_back(DataSurvival{subset, size});
      }
    }
    files.push_back(std::move(choices));
  }
  const std::vector<size_t> changes = UnsyncedEntryChanges();

  // Mixed radix over every dimension: index -> schedule.
  std::vector<size_t> radix;
  for (const FileChoices& file : files) radix.push_back(file.options.size());
  for (size_t i = 0; i < changes.size(); ++i) radix.push_back(2);
  size_t total = 1;
  for (const size_t r : radix) {
    // Stops multiplying once the limit is passed, so a long list of dimensions cannot overflow the
    // product. With a limit of 100 and radices 8, 16 and 2, total goes 8, 128 and stays 128.
    total = total > limit ? total : total * r;
  }
  // Digits come in the order of radix: one for each file, picking its option, then one for each
  // directory change, where 1 keeps it.
  const auto make = [&](std::vector<size_t> digits) {
    CrashSchedule schedule;
    for (size_t f = 0; f < files.size(); ++f) {
      schedule.piecesOf[files[f].name] = files[f].options[digits[f]];
    }
    for (size_t c = 0; c < changes.size(); ++c) {
      schedule.keepChangeAt[changes[c]] = digits[files.size() + c] != 0;
    }
    return schedule;
  };
  std::vector<CrashSchedule> schedules;
  if (total <= limit) {
    for (size_t index = 0; index < total; ++index) {
      std::vector<size_t> digits(radix.size());
      size_t rest = index;
      for (size_t d = 0; d < radix.size(); ++d) {
        // The first dimension varies fastest: with radices 4 and 2, index 5 gives the digits 1 and
        // 1. With no dimensions at all, total is 1 and the single schedule is empty.
        digits[d] = rest % radix[d];
        rest /= radix[d];
      }
      schedules.push_back(make(digits));
    }
    return schedules;
  }
  // Too many to try them all: nothing kept, everything kept, each dimension alone at each of
  // its choices with the rest at both extremes, and a fixed pseudo-random spread.
  const auto extreme = [&](bool high) {
    std::vector<size_t> digits(radix.size());
    for (size_t d = 0; d < radix.size(); ++d) digits[d] = high ? radix[d] - 1 : 0;
    return digits;
  };
  // Adds 2 * (1 + the sum of the radices) schedules, some of them equal: radices 4 and 2 make 14.
  for (const bool high : {false, true}) {
    schedules.push_back(make(extreme(high)));
    for (size_t d = 0; d < radix.size(); ++d) {
      for (size_t v = 0; v < radix[d]; ++v) {
        std::vector<size_t> digits = extreme(high);
        digits[d] = v;
        schedules.push_back(make(digits));
      }
    }
  }
  // A constant start value gives the same schedules on every run, so a failing one can be
  // repeated. It must not be zero, since the shifts and XORs below would then yield zero forever.
  uint64_t seed = 0x9E3779B97F4A7C15u;
  while (schedules.size() < limit) {
    std::vector<size_t> digits(radix.size());
    for (size_t d = 0; d < radix.size(); ++d) {
      seed ^= seed << 13;
      seed ^= seed >> 7;
      seed ^= seed << 17;
      digits[d] = static_cast<size_t>(seed % radix[d]);
    }
    schedules.push_back(make(digits));
  }
  return schedules;
}

}  // namespace do2zo4
