// A whole run on the fake machine over a directory the input makes up: a few day files, maybe a
// file that is no day file, an "ma.dat" of records, zeros and foreign bytes, and a journal of
// raw bytes or one built from the input's fields and then maybe damaged. Comparing the disk
// before and after the run, it checks what the run promises, for every input:
// - a file that is no day file ("ma.dat" and the journal aside) is neither deleted nor changed,
//   and the run makes no file but those two;
// - "ma.dat" loses at most a partial record off its end (every run cuts one off before it
//   appends), or, where the journal names a batch, what stands from the batch's first record on
//   when every 512-byte block there was zeros or the batch's own bytes; it loses nothing when
//   the journal is another program's or another version's;
// - a day file is deleted only when "ma.dat" ends up holding a record of its own for it (its
//   day number as its name or the journal gives it, then its first 4,355 bytes, zero-filled),
//   and never when it is read-only, hidden or system; no day file's bytes change;
// - when the recovery stops the run because it cannot judge the journal, nothing on the disk
//   changes, the journal included;
// - a journal built whole, with bytes appended or not, reads back as its last batch.
// What a damaged or raw journal names is taken from the journal's reader; everything else it
// compares against is worked out here, not asked of the code under test.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "console/run_end.h"
#include "fake/disk.h"
#include "fake/process.h"
#include "fake/video.h"
#include "formats/journal_format.h"
#include "formats/schedule_formats.h"
#include "platform/platform.h"
#include "run/conversion_run.h"

namespace {

using namespace do2zo4;
using Bytes = std::vector<uint8_t>;

constexpr size_t kRecord = 4357;
constexpr size_t kDayBytes = 4355;
constexpr size_t kBlock = 512;

void Require(bool condition, const char* promise) {
  if (!condition) {
    std::fprintf(stderr, "broken: %s\n", promise);
    std::abort();
  }
}

// Reads the input from the front; past its end every field is zero, so that a short input is a
// plain case.
class Input {
 public:
  explicit Input(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  uint8_t Byte() { return at_ < bytes_.size() ? bytes_[at_++] : 0; }
  uint16_t Word() {
    const uint16_t low = Byte();
    return static_cast<uint16_t>(low | Byte() << 8);
  }
  Bytes Rest() {
    const Bytes rest(bytes_.begin() + static_cast<ptrdiff_t>(std::min(at_, bytes_.size())),
                     bytes_.end());
    at_ = bytes_.size();
    return rest;
  }

 private:
  std::span<const uint8_t> bytes_;
  size_t at_ = 0;
};

Bytes Pattern(size_t size, uint8_t seed) {
  Bytes bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 13);
  return bytes;
}

// The record a day file's bytes make: the day number, then its first 4,355 bytes, zero-filled.
Bytes RecordOf(int16_t day, const Bytes& bytes) {
  Bytes record(kRecord, 0);
  record[0] = static_cast<uint8_t>(day & 0xFF);
  record[1] = static_cast<uint8_t>((day >> 8) & 0xFF);
  std::copy_n(bytes.begin(), std::min(bytes.size(), kDayBytes), record.begin() + 2);
  return record;
}

bool IsDayFileName(const std::string& name) {
  return name.size() > 4 && name.ends_with(".APT");
}

// The fake's files by name, and the inode each had.
struct DiskImage {
  std::map<std::string, Bytes> files;
  std::map<std::string, uint64_t> inodes;
};
DiskImage Image(FakeDisk& disk) {
  DiskImage image;
  for (const std::string& name : disk.FileNames()) {
    if (const auto bytes = disk.FileBytes(name)) {
      image.files[name] = *bytes;
      image.inodes[name] = disk.Identify(name).value.inode;
    }
  }
  return image;
}

struct DayFile {
  std::string name;
  std::optional<int16_t> day;  // none: the name's number overflows, and the run stops at it
  Bytes bytes;
};

// What the input made, beside the disk itself.
struct Made {
  std::vector<DayFile> days;
  size_t batchFiles = 1;
  // For a journal built whole: the batch it must read back as.
  std::optional<DecodedJournal> built;
};

FakeDisk MakeDisk(Input& in, Made& made) {
  FakeDisk disk;
  const uint8_t settings = in.Byte();
  made.batchFiles = 1 + settings % 4;

  const size_t dayCount = in.Byte() % 5;
  for (size_t i = 0; i < dayCount; ++i) {
    const uint16_t stem = in.Word() % 33000;  // past 32,767 the number overflows
    const size_t size = in.Word() % 6000;
    const uint8_t seed = in.Byte();
    const uint8_t flags = in.Byte();
    const uint8_t attributes =
        (flags & 0x80) != 0 ? flags & (kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrArchive)
                            : 0;
    DayFile file{std::to_string(stem) + ".APT", std::nullopt, Pattern(size, seed)};
    if (stem <= 32767) file.day = static_cast<int16_t>(stem);
    disk.AddFile(file.name, file.bytes, attributes);
    const auto same = std::find_if(made.days.begin(), made.days.end(),
                                   [&](const DayFile& d) { return d.name == file.name; });
    if (same != made.days.end()) {
      *same = std::move(file);
    } else {
      made.days.push_back(std::move(file));
    }
  }
  // Records in "ma.dat" may be those of the day files, or of the file that is no day file.
  std::vector<DayFile> sources = made.days;
  if ((settings & 0x04) != 0) {
    sources.push_back({"NOTES.TXT", 0, Pattern(in.Word() % 9000, in.Byte())});
    disk.AddFile("NOTES.TXT", sources.back().bytes);
  }

  if ((settings & 0x08) != 0) {
    Bytes schedule;
    const size_t pieces = in.Byte() % 7;
    for (size_t p = 0; p < pieces; ++p) {
      const uint8_t kind = in.Byte();
      const uint16_t value = in.Word();
      const DayFile* file = sources.empty() ? nullptr : &sources[value % sources.size()];
      Bytes piece;
      switch (kind % 5) {
        case 0:  // a day file's record, by the day its name gives or another
        case 1:  // the same, torn
          if (file == nullptr) break;
          piece =
              RecordOf((kind & 0x80) != 0 ? static_cast<int16_t>(in.Word()) : file->day.value_or(0),
                       file->bytes);
          if (kind % 5 == 1) piece.resize(in.Word() % kRecord);
          break;
        case 2:
          piece.assign(value % 5000, 0);
          break;
        case 3:  // another program's bytes
          piece = Pattern(value % 5000, in.Byte());
          break;
        case 4:  // a block lost in a crash
          if (const size_t block = value % 64 * kBlock; block < schedule.size()) {
            std::fill_n(schedule.begin() + static_cast<ptrdiff_t>(block),
                        std::min(kBlock, schedule.size() - block), uint8_t{0});
          }
          break;
      }
      schedule.insert(schedule.end(), piece.begin(), piece.end());
    }
    disk.AddFile("MA.DAT", schedule);
  }

  const uint8_t journalMode = (settings >> 4) & 3;
  if (journalMode == 1) disk.AddFile("MA.JNL", in.Rest());
  if (journalMode < 2) return disk;

  // A journal built from fields: an earlier batch, committed, maybe, then the last one.
  std::vector<std::string> names;
  for (const DayFile& d : made.days) names.push_back(d.name);
  for (const char* other : {"NOTES.TXT", "MA.DAT", "MA.JNL", "123.APT", "1.apt"}) {
    names.emplace_back(other);
  }
  const auto dayOf = [&](const std::string& name) -> int16_t {
    for (const DayFile& d : made.days) {
      if (d.name == name) return d.day.value_or(0);
    }
    return 0;
  };
  Journal journal;
  if (disk.Exists("MA.DAT")) {
    const FileHandle handle = disk.Open("MA.DAT", FileAccess::kReadOnly).value;
    const FileStamp stamp = disk.Stamp(handle).value;
    disk.Close(handle);
    journal.schedule = {stamp.device, stamp.inode, stamp.bornKnown, stamp.bornNanoseconds};
  }
  Bytes bytes;
  bool wellFormed = true;  // a batch at record 0 is none a run wrote
  const size_t batches = 1 + (journalMode & 1);
  for (size_t b = 0; b < batches; ++b) {
    journal.firstRecord = in.Byte() % 8;
    wellFormed = wellFormed && journal.firstRecord >= 1;
    journal.files.clear();
    std::vector<uint64_t> sizes;
    const size_t count = 1 + in.Byte() % 4;
    for (size_t k = 0; k < count; ++k) {
      const uint8_t choice = in.Byte();
      const std::string& name = names[choice % names.size()];
      const DosResult<HostFile> host = disk.Identify(name);
      uint64_t inode = host.ok() ? host.value.inode : 0;
      if ((choice & 0x80) != 0) inode += 1 + in.Byte();
      const uint16_t day = in.Word();
      journal.files.push_back(
          {name, inode, day == 0 ? dayOf(name) : static_cast<int16_t>(day - 1)});
      // 0: the size the file has, else another.
      const uint16_t size = in.Word();
      const auto bytesNow = disk.FileBytes(name);
      if (size != 0) {
        sizes.push_back(size - 1u);
      } else {
        sizes.push_back(bytesNow ? bytesNow->size() : 0);
      }
    }
    const Bytes header = EncodeJournal(journal);
    bytes.insert(bytes.end(), header.begin(), header.end());
    const uint8_t commit = in.Byte();
    if (b + 1 < batches || (commit & 1) != 0) {
      sizes.resize(count - (commit >> 1) % (count + 1));
      const Bytes trailer = EncodeCommit(header, {sizes});
      bytes.insert(bytes.end(), trailer.begin(), trailer.end());
      made.built = DecodedJournal{JournalKind::kValid, journal, JournalCommit{sizes}};
    } else {
      made.built = DecodedJournal{JournalKind::kValid, journal, std::nullopt};
    }
  }
  // Damage: bytes flipped, the end cut off, bytes appended (which change nothing it names).
  bool damaged = !wellFormed;
  const size_t mutations = in.Byte() % 4;
  for (size_t m = 0; m < mutations; ++m) {
    const uint8_t op = in.Byte();
    const uint16_t at = in.Word();
    damaged = damaged || op % 3 != 2;
    if (op % 3 == 0 && !bytes.empty()) bytes[at % bytes.size()] ^= static_cast<uint8_t>(op | 1);
    if (op % 3 == 1) bytes.resize(std::min<size_t>(bytes.size(), at));
    if (op % 3 == 2) {
      const Bytes tail = Pattern(at % 64, op);
      bytes.insert(bytes.end(), tail.begin(), tail.end());
    }
  }
  if (damaged) made.built.reset();
  disk.AddFile("MA.JNL", bytes);
  return disk;
}

// Runs the program once, as its main does, with standard output captured: what it printed.
std::string RunProgram(FakeDisk& disk, size_t batchFiles) {
  // Building video memory costs more than a run: each run starts from a copy.
  static const FakeVideo kFreshVideo;
  FakeProcess process;
  FakeVideo video = kFreshVideo;
  Platform platform{process, video, disk};
  process.SetConsole(false, false);
  RunEnd runEnd(platform);
  try {
    runEnd.StartUp();
    RunConversion(platform, runEnd, {.batchFiles = batchFiles});
  } catch (const FakeExit&) {
  }
  return process.standardOutputBytes;
}

// Whether every 512-byte block of `schedule` from `start` on holds only zeros, or only what the
// batch's records give at that place (a record the batch has no file for gives nothing).
bool OnlyTheBatchsBytes(const Bytes& schedule, size_t start,
                        const std::vector<std::optional<Bytes>>& records) {
  for (size_t block = start / kBlock * kBlock; block < schedule.size(); block += kBlock) {
    const size_t lo = std::max(block, start);
    const size_t hi = std::min(block + kBlock, schedule.size());
    if (std::all_of(schedule.begin() + static_cast<ptrdiff_t>(lo),
                    schedule.begin() + static_cast<ptrdiff_t>(hi),
                    [](uint8_t b) { return b == 0; })) {
      continue;
    }
    for (size_t at = lo; at < hi; ++at) {
      const size_t k = (at - start) / kRecord;
      if (k >= records.size() || !records[k] ||
          (*records[k])[(at - start) % kRecord] != schedule[at]) {
        return false;
      }
    }
  }
  return true;
}

// Whether each file can be given a record of its own, among those `fits` lists for it.
bool EachHasARecord(const std::vector<std::vector<size_t>>& fits, size_t records) {
  std::vector<size_t> owner(records, SIZE_MAX);
  std::vector<bool> seen;
  const std::function<bool(size_t)> place = [&](size_t f) {
    for (const size_t r : fits[f]) {
      if (seen[r]) continue;
      seen[r] = true;
      if (owner[r] == SIZE_MAX || place(owner[r])) {
        owner[r] = f;
        return true;
      }
    }
    return false;
  };
  for (size_t f = 0; f < fits.size(); ++f) {
    seen.assign(records, false);
    if (!place(f)) return false;
  }
  return true;
}

void CheckSchedule(const DiskImage& before, const DiskImage& after, const DecodedJournal& journal,
                   bool hasJournal) {
  const auto was = before.files.find("MA.DAT");
  if (was == before.files.end()) return;
  const Bytes& old = was->second;
  const auto now = after.files.find("MA.DAT");
  const Bytes current = now != after.files.end() ? now->second : Bytes{};
  const size_t kept = static_cast<size_t>(
      std::mismatch(old.begin(), old.end(), current.begin(), current.end()).first - old.begin());
  if (kept == old.size()) return;
  // Any run cuts a partial record off the end before it appends.
  if (kept >= old.size() / kRecord * kRecord) return;
  Require(hasJournal && journal.kind == JournalKind::kValid, "ma.dat lost a whole record");
  const size_t start = (size_t{journal.journal.firstRecord} - 1) * kRecord;
  Require(kept >= start, "ma.dat changed below the batch's first record");
  std::vector<std::optional<Bytes>> records;
  for (const JournalFile& file : journal.journal.files) {
    const auto bytes = before.files.find(file.hostName);
    const bool same = bytes != before.files.end() && before.inodes.at(file.hostName) == file.inode;
    records.push_back(same ? std::optional(RecordOf(file.day, bytes->second)) : std::nullopt);
  }
  Require(OnlyTheBatchsBytes(old, start, records),
          "ma.dat cut where it held bytes that are not the batch's");
}

void CheckDayFiles(const DiskImage& before, const DiskImage& after, const Made& made,
                   const DecodedJournal& journal,
                   const std::map<std::string, uint8_t>& attributes) {
  const auto now = after.files.find("MA.DAT");
  const Bytes schedule = now != after.files.end() ? now->second : Bytes{};
  const size_t records = schedule.size() / kRecord;
  std::vector<std::vector<size_t>> fits;
  for (const DayFile& file : made.days) {
    if (!before.files.contains(file.name)) continue;
    const auto left = after.files.find(file.name);
    if (left != after.files.end()) {
      Require(left->second == before.files.at(file.name), "a day file's bytes changed");
      continue;
    }
    Require((attributes.at(file.name) & (kAttrReadOnly | kAttrHidden | kAttrSystem)) == 0,
            "a read-only, hidden or system day file was deleted");
    std::vector<int16_t> days;
    if (file.day) days.push_back(*file.day);
    if (journal.kind == JournalKind::kValid) {
      for (const JournalFile& named : journal.journal.files) {
        if (named.hostName == file.name) days.push_back(named.day);
      }
    }
    std::vector<size_t>& fit = fits.emplace_back();
    for (size_t r = 0; r < records; ++r) {
      const auto at = schedule.begin() + static_cast<ptrdiff_t>(r * kRecord);
      for (const int16_t day : days) {
        if (std::equal(at, at + kRecord, RecordOf(day, file.bytes).begin())) {
          fit.push_back(r);
          break;
        }
      }
    }
  }
  Require(EachHasARecord(fits, records), "a day file was deleted without a record of its own");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in({data, size});
  Made made;
  FakeDisk disk = MakeDisk(in, made);
  std::map<std::string, uint8_t> attributes;
  for (const std::string& name : disk.FileNames()) {
    const FileHandle handle = disk.Open(name, FileAccess::kReadOnly).value;
    attributes[name] = disk.Stamp(handle).value.attributes;
    disk.Close(handle);
  }
  const DiskImage before = Image(disk);
  const auto journalBytes = before.files.find("MA.JNL");
  const bool hasJournal = journalBytes != before.files.end();
  const DecodedJournal journal =
      hasJournal ? DecodeJournal(journalBytes->second) : DecodedJournal{};
  if (made.built) {
    Require(journal.kind == JournalKind::kValid && journal.journal == made.built->journal &&
                journal.commit == made.built->commit,
            "a journal built whole does not read back as its last batch");
  }

  const std::string report = RunProgram(disk, made.batchFiles);
  const DiskImage after = Image(disk);

  const bool stopped = report.find(" at address 0001:0510") != std::string::npos ||
                       report.find(" at address 0001:0535") != std::string::npos;
  if (hasJournal && journal.kind != JournalKind::kValid &&
      journal.kind != JournalKind::kUnreadable) {
    Require(stopped, "the run went on over a journal it cannot judge");
  }
  if (stopped) {
    Require(after.files == before.files, "the recovery stopped, but the disk changed");
    return 0;
  }
  for (const auto& [name, bytes] : before.files) {
    if (IsDayFileName(name) || name == "MA.DAT" || name == "MA.JNL") continue;
    const auto left = after.files.find(name);
    Require(left != after.files.end() && left->second == bytes,
            "a file that is no day file was deleted or changed");
  }
  for (const auto& [name, bytes] : after.files) {
    Require(before.files.contains(name) || name == "MA.DAT" || name == "MA.JNL",
            "the run made a file of its own");
  }
  CheckSchedule(before, after, journal, hasJournal);
  CheckDayFiles(before, after, made, journal, attributes);
  return 0;
}
