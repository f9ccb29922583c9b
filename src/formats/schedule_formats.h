// The two file formats the converter joins: a per-day file of 65 slots of 67 bytes, and the
// combined schedule file of 4,357-byte day records. Also the day number taken from a per-day
// file's name and where each new record goes. Pure: the caller does all reading and writing.
#pragma once

#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <type_traits>

#include "formats/leading_number.h"

namespace do2zo4 {

inline constexpr size_t kSlotSize = 67;
inline constexpr int kSlotsPerDay = 65;
inline constexpr size_t kDayFileBytes = kSlotSize * kSlotsPerDay;  // 4,355
inline constexpr size_t kDayRecordSize = 2 + kDayFileBytes;        // 4,357

// One appointment slot, moved as raw bytes and never looked into.
using SlotRecord = std::array<uint8_t, kSlotSize>;

// One record of the schedule file, exactly as it lies on disk: the day number as signed 16-bit
// little-endian at offset 0, then slot j at 2 + (j - 1) * 67.
struct DayRecord {
  std::array<uint8_t, kDayRecordSize> bytes{};

  int16_t DayNumber() const;
  void SetDayNumber(int16_t day);
  // Slot j, for j = 1 .. kSlotsPerDay (anything else is a programming error).
  std::span<uint8_t, kSlotSize> Slot(int j);
  std::span<const uint8_t, kSlotSize> Slot(int j) const;
  // All 65 slots, as a day file holds them one after the other.
  std::span<uint8_t, kDayFileBytes> Slots() {
    return std::span<uint8_t, kDayFileBytes>(bytes.data() + 2, kDayFileBytes);
  }
};

// Fills `record` for one day from the day file's first bytes, however many it has (up to
// 4,355): the day number, then those bytes, then zeros to the end of the record, so nothing of
// an earlier day can remain.
void FillDayRecord(int16_t dayNumber, size_t dayFileBytesRead, DayRecord& record);

// A day number or the error number that prevented it.
struct DayNumberResult {
  int16_t day = 0;          // 0 when errorNumber is not 0
  uint8_t errorNumber = 0;  // 0, or format_error::kIllegalFunctionCall, kOverflow, kTypeMismatch
  // Whether the stem begins with a number that has digits: day 0 from "0.APT" is that number,
  // from "ABC.APT" only what a name without one gives.
  bool hasDigits = false;
  bool ok() const { return errorNumber == format_error::kNone; }
};

// The day number in a name-table entry such as "123.APT     ": blanks (only 0x20) trimmed from
// both ends, the last four characters (".APT") dropped, the stem read by ParseLeadingNumber and
// rounded to nearest, ties to even. Fails with kIllegalFunctionCall when fewer than four
// characters are left after trimming (an entry the listing never filled is all blanks), with
// kOverflow when the rounded value lies outside -32768..32767, and with the errors of
// ParseLeadingNumber. Never ends the process: the caller decides.
DayNumberResult DayNumberFromName(std::string_view entry);

class SlotReader;

// Anything that can be called as readSlot(j, slot), other than a SlotReader itself.
template <class Callable>
concept SlotReadCallable = !std::is_same_v<std::remove_cvref_t<Callable>, SlotReader> &&
                           std::is_invocable_v<Callable&, int, SlotRecord&>;

// Non-owning reference to the caller's "read slot j into this buffer" operation; cheap to copy,
// never allocates. The callable must outlive the call it is passed to.
class SlotReader {
 public:
  // Implicit on purpose, so a lambda can be passed where a SlotReader is expected.
  template <SlotReadCallable Callable>
  SlotReader(Callable&& callable)  // NOLINT(google-explicit-constructor)
      : object_(const_cast<void*>(static_cast<const void*>(std::addressof(callable)))),
        call_([](void* object, int j, SlotRecord& slot) {
          (*static_cast<std::remove_reference_t<Callable>*>(object))(j, slot);
        }) {}

  void operator()(int j, SlotRecord& slot) const { call_(object_, j, slot); }

 private:
  void* object_;
  void (*call_)(void* object, int j, SlotRecord& slot);
};

// Fills `record` for one day: the day number, then for j = 1 .. 65 calls readSlot(j, slotBuffer)
// and copies the buffer into slot j. readSlot must fill all 67 bytes (see FillSlot); both
// buffers are then wholly overwritten, so nothing of an earlier day can remain. Returns nothing
// and fails only as readSlot does.
void BuildDayRecord(int16_t dayNumber, SlotReader readSlot, SlotRecord& slotBuffer,
                    DayRecord& record);

// Puts the bytes a slot read delivered into `slot`, then zeros where the file ended early. Bytes
// beyond 67 are ignored.
void FillSlot(std::span<const uint8_t> bytesRead, SlotRecord& slot);

// The number of whole records in a schedule file of `lengthInBytes` bytes; the i-th record of a
// run is written as record AppendBase + i. A trailing partial record left by an interrupted
// write is thereby overwritten from its first byte by the first new record.
uint32_t AppendBase(uint32_t lengthInBytes);

// Byte offset of record `recordNumber` (counted from 1) of `recordLength` bytes. Inline: the run
// asks it for every record it writes.
inline uint64_t RecordOffset(uint32_t recordNumber, uint32_t recordLength) {
  assert(recordNumber >= 1);
  return (uint64_t{recordNumber} - 1) * recordLength;
}

}  // namespace do2zo4
