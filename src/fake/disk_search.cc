// Find first and find next over the fake directory. The transfer area's first 21 bytes name the
// search and the slot to continue from, so find next resumes in constant time, and a search
// survives entries being added or deleted between calls, as on FAT. A search asked again as the
// last one that ran to its end repeats that one's reading.
#include <algorithm>
#include <cstring>

#include "fake/disk.h"
#include "fake/disk_state.h"

namespace do2zo4 {
namespace {

constexpr std::array<uint8_t, 2> kSearchMagic = {0xFD, 0x5A};
constexpr size_t kSearchIdOffset = 2;
constexpr size_t kNextSlotOffset = 6;
// A fixed time stamp (12:00:00 on 1 January 1990, DOS packing) for every entry.
constexpr uint16_t kEntryTime = 12 << 11;
constexpr uint16_t kEntryDate = ((1990 - 1980) << 9) | (1 << 5) | 1;

void PutLittleEndian(std::span<uint8_t> area, size_t offset, uint32_t value, size_t bytes) {
  for (size_t i = 0; i < bytes; ++i) area[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t GetLittleEndian(std::span<const uint8_t> area, size_t offset) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i) value |= uint32_t{area[offset + i]} << (8 * i);
  return value;
}

// DOS's attribute-mask rules: normal, read-only and archive entries always match, hidden,
// system and directory entries only with their bit in the mask; the volume label matches only
// a mask of exactly 08h, which then matches nothing else.
bool MaskAdmits(uint8_t mask, uint8_t attributes) {
  const bool label = (attributes & kAttrVolumeLabel) != 0;
  if (mask == kAttrVolumeLabel) return label;
  if (label) return false;
  constexpr uint8_t kSelective = kAttrHidden | kAttrSystem | kAttrDirectory;
  return (attributes & kSelective & ~mask) == 0;
}

std::optional<size_t> NextMatch(const FakeDisk::State& s, const FakeSearch& search, size_t from) {
  for (size_t i = from; i < s.entries.size(); ++i) {
    const FakeEntry& entry = s.entries[i];
    if (entry.live && MaskAdmits(search.attributes, entry.attributes) &&
        MatchesDosPattern(search.pattern, entry.name)) {
      return i;
    }
  }
  return std::nullopt;
}

void FillResult(const FakeDisk::State& s, uint32_t searchId, size_t slot, size_t next) {
  const std::span<uint8_t, kDiskTransferAreaSize> area = s.transferArea;
  const FakeEntry& entry = s.entries[slot];
  std::fill_n(area.begin(), kFindNameOffset + kFindNameSize, uint8_t{0});
  std::copy(kSearchMagic.begin(), kSearchMagic.end(), area.begin());
  PutLittleEndian(area, kSearchIdOffset, searchId, 4);
  PutLittleEndian(area, kNextSlotOffset, static_cast<uint32_t>(next), 4);
  area[kFindAttributeOffset] = entry.attributes;
  PutLittleEndian(area, kFindAttributeOffset + 1, kEntryTime, 2);
  PutLittleEndian(area, kFindAttributeOffset + 3, kEntryDate, 2);
  const uint32_t size =
      entry.file == kNoFile ? 0 : static_cast<uint32_t>(s.files[entry.file].bytes.size());
  PutLittleEndian(area, kFindSizeOffset, size, 4);
  const size_t length = std::min(entry.name.size(), kFindNameSize - 1);
  std::memcpy(area.data() + kFindNameOffset, entry.name.data(), length);
}

// A repeating search's position is an index into the slots the search it repeats showed.
std::optional<size_t> NextShown(const FakeDisk::State& s, const FakeSearch& search, size_t from) {
  const std::vector<size_t>& shown = s.searches[*search.repeats].shown;
  if (from >= shown.size()) return std::nullopt;
  return from;
}

// Fills the transfer area with the entry a search found next (`position` is a slot, or for a
// repeating search an index among the slots it repeats) and remembers what the search showed.
void Show(FakeDisk::State& s, size_t searchId, size_t position) {
  FakeSearch& search = s.searches[searchId];
  const size_t slot = search.repeats ? s.searches[*search.repeats].shown[position] : position;
  FillResult(s, static_cast<uint32_t>(searchId), slot, position + 1);
  if (!search.repeats) search.shown.push_back(slot);
}

}  // namespace

DosError FakeDisk::FindFirst(std::span<const char, kPatternBufferSize> pattern,
                             uint8_t attributes) {
  State& s = *state_;
  const auto end = std::find(pattern.begin(), pattern.end(), '\0');
  const std::string text(pattern.begin(), end);
  const FakeCall call = s.Begin({DiskOp::kFindFirst, text, 0, 0, attributes, {}});
  if (call.failed) return s.Finish(call, *call.failed, call.failedExtended);
  const DosPath path = SplitDosPath(text);
  if (const auto ended = s.FinishUnlessCurrent(call, path, DosError::kFileNotFound)) return *ended;
  FakeSearch search{path.last, attributes, {}, false, std::nullopt};
  // Asked again as the last search that ran to its end, with nothing changed through this disk
  // since: that reading answers again, whatever other programs did meanwhile.
  if (s.lastSearch) {
    const FakeSearch& last = s.searches[*s.lastSearch];
    if (last.finished && last.pattern == search.pattern && last.attributes == attributes) {
      search.repeats = last.repeats.value_or(*s.lastSearch);
    }
  }
  const auto slot = search.repeats ? NextShown(s, search, 0) : NextMatch(s, search, 0);
  const size_t id = s.searches.size();
  s.searches.push_back(std::move(search));
  s.lastSearch = id;
  if (!slot) {
    s.searches[id].finished = true;
    return s.Finish(call, DosError::kFileNotFound);
  }
  Show(s, id, *slot);
  return s.Finish(call, DosError::kNone);
}

DosError FakeDisk::FindNext() {
  State& s = *state_;
  const FakeCall call = s.Begin({DiskOp::kFindNext, {}, 0, 0, 0, {}});
  if (call.failed) return s.Finish(call, *call.failed, call.failedExtended);
  const std::span<uint8_t, kDiskTransferAreaSize> area = s.transferArea;
  const uint32_t searchId = GetLittleEndian(area, kSearchIdOffset);
  // An area that holds no search of ours has nothing left to find.
  if (!std::equal(kSearchMagic.begin(), kSearchMagic.end(), area.begin()) ||
      searchId >= s.searches.size()) {
    return s.Finish(call, DosError::kNoMoreFiles);
  }
  if (s.lastSearch != searchId) s.lastSearch.reset();
  FakeSearch& search = s.searches[searchId];
  const uint32_t next = GetLittleEndian(area, kNextSlotOffset);
  const auto slot = search.repeats ? NextShown(s, search, next) : NextMatch(s, search, next);
  if (!slot) {
    search.finished = true;
    // Later calls start where this scan ended instead of scanning the tail again.
    PutLittleEndian(area, kNextSlotOffset,
                    static_cast<uint32_t>(search.repeats ? UINT32_MAX : s.entries.size()), 4);
    return s.Finish(call, DosError::kNoMoreFiles);
  }
  Show(s, searchId, *slot);
  return s.Finish(call, DosError::kNone);
}

}  // namespace do2zo4
