// Find first and find next over the fake directory. The transfer area's first 21 bytes name the
// search and the slot to continue from, so find next resumes in constant time, and a search
// survives entries being added or deleted between calls, as on FAT.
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

void FillResult(const FakeDisk::State& s, uint32_t searchId, size_t slot) {
  const std::span<uint8_t, kDiskTransferAreaSize> area = s.transferArea;
  const FakeEntry& entry = s.entries[slot];
  std::fill_n(area.begin(), kFindNameOffset + kFindNameSize, uint8_t{0});
  std::copy(kSearchMagic.begin(), kSearchMagic.end(), area.begin());
  PutLittleEndian(area, kSearchIdOffset, searchId, 4);
  PutLittleEndian(area, kNextSlotOffset, static_cast<uint32_t>(slot + 1), 4);
  area[kFindAttributeOffset] = entry.attributes;
  PutLittleEndian(area, kFindAttributeOffset + 1, kEntryTime, 2);
  PutLittleEndian(area, kFindAttributeOffset + 3, kEntryDate, 2);
  const uint32_t size =
      entry.file == kNoFile ? 0 : static_cast<uint32_t>(s.files[entry.file].bytes.size());
  PutLittleEndian(area, kFindSizeOffset, size, 4);
  const size_t length = std::min(entry.name.size(), kFindNameSize - 1);
  std::memcpy(area.data() + kFindNameOffset, entry.name.data(), length);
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
  FakeSearch search{path.last, attributes};
  const auto slot = NextMatch(s, search, 0);
  if (!slot) return s.Finish(call, DosError::kFileNotFound);
  s.searches.push_back(std::move(search));
  FillResult(s, static_cast<uint32_t>(s.searches.size() - 1), *slot);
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
  const auto slot = NextMatch(s, s.searches[searchId], GetLittleEndian(area, kNextSlotOffset));
  if (!slot) {
    // Later calls start where this scan ended instead of scanning the tail again.
    PutLittleEndian(area, kNextSlotOffset, static_cast<uint32_t>(s.entries.size()), 4);
    return s.Finish(call, DosError::kNoMoreFiles);
  }
  FillResult(s, searchId, *slot);
  return s.Finish(call, DosError::kNone);
}

}  // namespace do2zo4
