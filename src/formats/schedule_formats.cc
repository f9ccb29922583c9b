/*
 * Turns a day file's name and contents into one fixed-size record of the schedule file. The name
 * yields a signed 16-bit day number or an error number. The record is then filled either whole,
 * from bytes already lying in its slots, or slot by slot through the caller's reader. No state is
 * kept between calls.
 */
#include "formats/schedule_formats.h"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace do2zo4 {
namespace {

constexpr size_t kDayNumberSize = 2;

// Slot 1 starts at 2 and slot 65 at 4,290, so the last one ends exactly at 4,357.
size_t SlotOffset(int j) {
  assert(j >= 1 && j <= kSlotsPerDay);
  return kDayNumberSize + static_cast<size_t>(j - 1) * kSlotSize;
}

// Round to nearest, ties to even, without depending on the floating-point environment.
double RoundHalfEven(double value) {
  // Floor goes towards minus infinity, so the fraction is never negative: -2.5 gives -3 and 0.5,
  // and as -3 is odd the result is -2.
  const double below = std::floor(value);
  const double fraction = value - below;  // exact for every finite double
  if (fraction < 0.5) {
    return below;
  }
  if (fraction > 0.5) {
    return below + 1.0;
  }
  // Halving is exact, so the half is whole exactly when `below` is even.
  return std::floor(below / 2.0) * 2.0 == below ? below : below + 1.0;
}

}  // namespace

int16_t DayRecord::DayNumber() const {
  const auto bits = static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
  return static_cast<int16_t>(bits);
}

void DayRecord::SetDayNumber(int16_t day) {
  const auto bits = static_cast<uint16_t>(day);
  bytes[0] = static_cast<uint8_t>(bits & 0xFF);
  bytes[1] = static_cast<uint8_t>(bits >> 8);
}

std::span<uint8_t, kSlotSize> DayRecord::Slot(int j) {
  return std::span<uint8_t, kSlotSize>(bytes.data() + SlotOffset(j), kSlotSize);
}

std::span<const uint8_t, kSlotSize> DayRecord::Slot(int j) const {
  return std::span<const uint8_t, kSlotSize>(bytes.data() + SlotOffset(j), kSlotSize);
}

void FillDayRecord(int16_t dayNumber, size_t dayFileBytesRead, DayRecord& record) {
  record.SetDayNumber(dayNumber);
  const std::span<uint8_t, kDayFileBytes> slots = record.Slots();
  // The day file's bytes must already be in the slots, as only the tail is written here: after 100
  // bytes, zeros start at record offset 102.
  std::fill(slots.begin() + static_cast<ptrdiff_t>(std::min(dayFileBytesRead, kDayFileBytes)),
            slots.end(), uint8_t{0});
}

DayNumberResult DayNumberFromName(std::string_view entry) {
  size_t first = 0;
  size_t end = entry.size();
  while (first < end && entry[first] == ' ') ++first;
  while (end > first && entry[end - 1] == ' ') --end;
  // All blanks (an entry the listing never filled) is as short as it gets.
  constexpr size_t kExtensionLength = 4;  // ".APT"
  if (end - first < kExtensionLength) {
    return {0, format_error::kIllegalFunctionCall};
  }
  // The four characters are dropped unchecked; a bare ".APT" leaves an empty stem, which ends as
  // day 0 without digits.
  const std::string_view stem(entry.data() + first, end - first - kExtensionLength);
  // A plain number such as "123" is an integer: nothing to round.
  if (const std::optional<int64_t> plain = PlainDecimalValue(stem)) {
    if (*plain < -32768 || *plain > 32767) {
      return {0, format_error::kOverflow};
    }
    return {static_cast<int16_t>(*plain), format_error::kNone, true};
  }
  const LeadingNumberResult number = ParseLeadingNumber(stem);
  if (!number.ok()) {
    return {0, number.errorNumber};
  }
  const double day = RoundHalfEven(number.value);
  // Checked after rounding and before the cast, which is undefined out of range: 32767.4 passes as
  // 32767, 32767.5 becomes 32768 and fails.
  if (day < -32768.0 || day > 32767.0) {
    return {0, format_error::kOverflow};
  }
  return {static_cast<int16_t>(day), format_error::kNone, number.hasDigits};
}

void BuildDayRecord(int16_t dayNumber, SlotReader readSlot, SlotRecord& slotBuffer,
                    DayRecord& record) {
  record.SetDayNumber(dayNumber);
  for (int j = 1; j <= kSlotsPerDay; ++j) {
    // One buffer serves all slots, so bytes the reader leaves unwritten would repeat the previous
    // slot's.
    readSlot(j, slotBuffer);
    std::ranges::copy(slotBuffer, record.Slot(j).begin());
  }
}

void FillSlot(std::span<const uint8_t> bytesRead, SlotRecord& slot) {
  const size_t count = std::min(bytesRead.size(), slot.size());
  std::copy_n(bytesRead.begin(), count, slot.begin());
  std::fill(slot.begin() + static_cast<std::ptrdiff_t>(count), slot.end(), uint8_t{0});
}

uint32_t AppendBase(uint32_t lengthInBytes) {
  // Division drops the partial record: 8,800 bytes give 2.
  return lengthInBytes / static_cast<uint32_t>(kDayRecordSize);
}

}  // namespace do2zo4
