/*
 * Checks how a file name gives a day number, how a day file becomes a fixed-size day record, and
 * where records lie in a file. BuildDayRecord calls back for slots 1 to 65 in order, and the
 * callback fills a buffer that the caller supplies and that is used again for each slot. An
 * in-memory day file plays the reader here and notes the order of the calls. Slots and records are
 * numbered from one throughout, so record n starts at (n - 1) times its size.
 */
#include "formats/schedule_formats.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace do2zo4 {
namespace {

constexpr uint8_t kOk = format_error::kNone;
constexpr uint8_t kIllegal = format_error::kIllegalFunctionCall;
constexpr uint8_t kOverflow = format_error::kOverflow;
constexpr uint8_t kMismatch = format_error::kTypeMismatch;

// A row with an error has day 0, and the test compares the day there as well, so a failed reading
// must not leave a partial number behind.
struct NameCase {
  std::string_view entry;
  int16_t day;
  uint8_t errorNumber;
};

// Each name is checked as written and, when it fits, blank-padded to the 12 characters in which
// the listing delivers it.
const NameCase kNameCases[] = {
    {"123.APT", 123, kOk},
    {"0.APT", 0, kOk},
    {"ABC.APT", 0, kOk},
    {"12X.APT", 12, kOk},
    {"-5.APT", -5, kOk},
    {"25E-1.APT", 2, kOk},
    {"35E-1.APT", 4, kOk},
    {"26E-1.APT", 3, kOk},    // a fraction above one half rounds up
    {"-24E-1.APT", -2, kOk},  // and one below it rounds toward zero
    {"&H1F.APT", 31, kOk},
    {"&17.APT", 15, kOk},
    {"&HFFFF.APT", -1, kOk},
    {"32767.APT", 32767, kOk},
    {"40000.APT", 0, kOverflow},
    {"1E5.APT", 0, kOverflow},
    {"1E999.APT", 0, kOverflow},
    {"40000%.APT", 0, kMismatch},
    {"1E2&.APT", 0, kMismatch},
    // Nothing left to drop the extension from.
    {"", 0, kIllegal},
    {"            ", 0, kIllegal},
    {"APT", 0, kIllegal},
    {".APT", 0, kOk},
    // Only blanks are trimmed: the tabs here are the four characters dropped.
    {"8\t\t\t\t", 8, kOk},
    {"   7.APT", 7, kOk},
    // Ties go to the even neighbour; the range is checked after rounding.
    {"2.5.APT", 2, kOk},
    {"-2.5.APT", -2, kOk},
    {"32767.5.APT", 0, kOverflow},
    {"-32768.5.APT", -32768, kOk},
    {"-32768.APT", -32768, kOk},
    {"-32769.APT", 0, kOverflow},
    // Plain numbers are read as integers; beyond 15 digits, as any other number.
    {"+12.APT", 12, kOk},
    {"-0.APT", 0, kOk},
    {"0000000000032767.APT", 32767, kOk},
    {"1000000000000000.APT", 0, kOverflow},
    // Radix readings: 16-bit below 65536, 32-bit above, negated as 32-bit.
    {"&H8000.APT", -32768, kOk},
    {"&h7fff.apt", 32767, kOk},
    {"&H10000.APT", 0, kOverflow},
    {"&HFFFFFFFF.APT", -1, kOk},
    {"&H100000000.APT", 0, kOverflow},
    {"&H-1.APT", -1, kOk},
    {"&H-FFFF.APT", 0, kOverflow},
    {"&O-17.APT", -15, kOk},
    {"&18.APT", 1, kOk},
    // Decimal forms a stem can reach.
    {"12E.APT", 12, kOk},
    {"12E+.APT", 12, kOk},
    {"1D2.APT", 100, kOk},
    {"1 2.APT", 12, kOk},
    {"- 3.APT", -3, kOk},
    // Type characters.
    {"5%.APT", 5, kOk},
    {"1.5%.APT", 0, kMismatch},
    {"&HFFFF%.APT", -1, kOk},
    {"&H10000%.APT", 0, kMismatch},
    {"1.2345@.APT", 1, kOk},
    {"1.23456@.APT", 0, kMismatch},
    {"1E1@.APT", 0, kMismatch},
    {"2.5!.APT", 2, kOk},
    {"7#.APT", 7, kOk},
};

// The last four characters are dropped after the blanks are trimmed, whatever they are, and the
// rest is read as a number and rounded to 16 bits. "25E-1.APT" leaves 25E-1, which is 2.5 and goes
// to the even 2; "35E-1.APT" is 3.5 and goes to 4.
TEST(DayNumberFromNameTest, NamesGiveTheirDayOrTheError) {
  for (const NameCase& c : kNameCases) {
    std::vector<std::string> forms{std::string(c.entry)};
    // Padding must not change the outcome. Names of 12 characters or more are tried only as
    // written, and the empty name becomes 12 blanks.
    if (c.entry.size() < 12) {
      forms.push_back(std::string(c.entry) + std::string(12 - c.entry.size(), ' '));
    }
    for (const std::string& entry : forms) {
      const DayNumberResult result = DayNumberFromName(entry);
      EXPECT_EQ(result.errorNumber, c.errorNumber) << '"' << entry << '"';
      EXPECT_EQ(result.day, c.day) << '"' << entry << '"';
    }
  }
}

// Day 0 from a number is told from the 0 a name without one gives.
TEST(DayNumberFromNameTest, DayZeroFromANumberIsToldFromNoNumber) {
  // The flag is about digits of the number itself: "0X" has one before the X, whereas the 5 in
  // "E5" belongs to an exponent and does not count. A name without a number is still no error.
  const std::pair<std::string_view, bool> cases[] = {
      {"0.APT", true},   {"000.APT", true}, {"-0.APT", true},   {"0X.APT", true},
      {"&H0.APT", true}, {"12.APT", true},  {"ABC.APT", false}, {"E5.APT", false},
      {"&H.APT", false}, {"-.APT", false},  {".APT", false},
  };
  for (const auto& [entry, hasDigits] : cases) {
    const DayNumberResult result = DayNumberFromName(entry);
    EXPECT_TRUE(result.ok()) << entry;
    EXPECT_EQ(result.hasDigits, hasDigits) << entry;
  }
}

// A stand-in for the run's record read: record j of a day file held in memory.
class DayFileInMemory {
 public:
  explicit DayFileInMemory(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}

  // Slot j starts at (j - 1) * 67. In a file of 100 bytes slot 2 starts at 67 and finds 33 bytes,
  // and slot 3 would start at 134, past the end.
  void ReadSlot(int j, SlotRecord& slot) {
    readOrder.push_back(j);
    const uint64_t offset = RecordOffset(static_cast<uint32_t>(j), kSlotSize);
    const std::span<const uint8_t> all(bytes_);
    // The offset is tested first because subspan is undefined for an offset beyond the span. An
    // empty span makes FillSlot write zeros only.
    FillSlot(offset < all.size() ? all.subspan(offset) : std::span<const uint8_t>{}, slot);
  }

  std::vector<int> readOrder;

 private:
  std::vector<uint8_t> bytes_;
};

// As 7 is odd, the values repeat only after 256 bytes. No two of the 65 slots then hold the same
// bytes in a full file, and a slot copied to the wrong place shows.
std::vector<uint8_t> Pattern(size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<uint8_t>(i * 7 + 1);  // never 0 within a slot, so zeros show
  }
  return bytes;
}

// The day file's bytes as they must appear behind the day number: the first 4,355, zero-filled.
std::vector<uint8_t> ExpectedSlots(const std::vector<uint8_t>& file) {
  std::vector<uint8_t> slots(kDayFileBytes, 0);
  // The smaller of the two sizes guards both ends: a short file is not read past its end, and a
  // long one is cut at 4,355 bytes.
  std::copy_n(file.begin(), std::min(file.size(), kDayFileBytes), slots.begin());
  return slots;
}

TEST(BuildDayRecordTest, SlotsAreTheDayFileBytesZeroFilled) {
  // An exact file, a short one, an empty one, and one whose last 1000 bytes must be ignored.
  for (size_t size : {kDayFileBytes, size_t{100}, size_t{0}, kDayFileBytes + 1000}) {
    DayFileInMemory file(Pattern(size));
    SlotRecord slotBuffer{};
    DayRecord record;
    BuildDayRecord(
        42, [&](int j, SlotRecord& slot) { file.ReadSlot(j, slot); }, slotBuffer, record);

    EXPECT_EQ(record.DayNumber(), 42) << size;
    // The first two bytes hold the day number, so the slots are compared from the third on.
    const std::vector<uint8_t> slots(record.bytes.begin() + 2, record.bytes.end());
    EXPECT_EQ(slots, ExpectedSlots(Pattern(size))) << "file of " << size << " bytes";
    std::vector<int> oneToSixtyFive(kSlotsPerDay);
    std::iota(oneToSixtyFive.begin(), oneToSixtyFive.end(), 1);
    // Each slot is asked for once and in ascending order, even when the file has ended long
    // before; the reader has to cope with slots past the end.
    EXPECT_EQ(file.readOrder, oneToSixtyFive);
  }
}

// 100 bytes are 67 for slot 1 and 33 for slot 2, whose other 34 bytes must be zero like all of the
// slots from 3 to 65.
TEST(BuildDayRecordTest, HundredByteFileSplitsIntoSlotOneAndAShortSlotTwo) {
  const std::vector<uint8_t> bytes = Pattern(100);
  DayFileInMemory file(bytes);
  SlotRecord slotBuffer{};
  DayRecord record;
  BuildDayRecord(
      1, [&](int j, SlotRecord& slot) { file.ReadSlot(j, slot); }, slotBuffer, record);

  EXPECT_TRUE(std::ranges::equal(record.Slot(1), std::span(bytes).first(67)));
  EXPECT_TRUE(std::ranges::equal(record.Slot(2).first(33), std::span(bytes).subspan(67)));
  EXPECT_TRUE(std::ranges::all_of(record.Slot(2).subspan(33), [](uint8_t b) { return b == 0; }));
  for (int j = 3; j <= kSlotsPerDay; ++j) {
    EXPECT_TRUE(std::ranges::all_of(record.Slot(j), [](uint8_t b) { return b == 0; })) << j;
  }
}

TEST(BuildDayRecordTest, NothingOfThePreviousDayRemainsInReusedBuffers) {
  SlotRecord slotBuffer{};
  DayRecord record;
  // Every byte of the first day is 0xAA, so any byte that the second, empty day fails to overwrite
  // is seen at once.
  DayFileInMemory full(std::vector<uint8_t>(kDayFileBytes, 0xAA));
  BuildDayRecord(
      -1, [&](int j, SlotRecord& slot) { full.ReadSlot(j, slot); }, slotBuffer, record);

  DayFileInMemory empty({});
  BuildDayRecord(
      3, [&](int j, SlotRecord& slot) { empty.ReadSlot(j, slot); }, slotBuffer, record);

  EXPECT_EQ(record.DayNumber(), 3);
  EXPECT_TRUE(
      std::all_of(record.bytes.begin() + 2, record.bytes.end(), [](uint8_t b) { return b == 0; }));
  // The shared buffer holds the last slot read, which was past the end of the empty file and so is
  // all zeros too.
  EXPECT_TRUE(std::ranges::all_of(slotBuffer, [](uint8_t b) { return b == 0; }));
}

TEST(DayRecordTest, DayNumberIsSignedLittleEndianAtTheStart) {
  struct Case {
    int16_t day;
    uint8_t low;
    uint8_t high;
  };
  // 258 is 0x0102 and shows the byte order, since its two bytes differ; the negative days and both
  // ends of the range show that the sign survives the way back.
  for (const Case c : {Case{258, 0x02, 0x01}, Case{-1, 0xFF, 0xFF}, Case{-32768, 0x00, 0x80},
                       Case{32767, 0xFF, 0x7F}}) {
    DayRecord record;
    record.SetDayNumber(c.day);
    EXPECT_EQ(record.bytes[0], c.low) << c.day;
    EXPECT_EQ(record.bytes[1], c.high) << c.day;
    EXPECT_EQ(record.DayNumber(), c.day);
  }
}

// Slot j starts at 2 + (j - 1) * 67. The last one must end exactly where the record does, which
// rules out padding anywhere in the 4,357 bytes.
TEST(DayRecordTest, SlotsLieBackToBackAfterTheDayNumber) {
  DayRecord record;
  EXPECT_EQ(record.Slot(1).data(), record.bytes.data() + 2);
  EXPECT_EQ(record.Slot(2).data(), record.bytes.data() + 2 + 67);
  EXPECT_EQ(record.Slot(kSlotsPerDay).data() + kSlotSize, record.bytes.data() + kDayRecordSize);
}

TEST(FillSlotTest, TakesAtMostOneSlotOfBytesThenZeros) {
  SlotRecord slot;
  // The filler 0xEE makes a byte that was left untouched differ from a zero that was written.
  slot.fill(0xEE);
  const std::vector<uint8_t> many = Pattern(200);
  FillSlot(many, slot);
  EXPECT_TRUE(std::ranges::equal(slot, std::span(many).first(kSlotSize)));

  slot.fill(0xEE);
  FillSlot(std::span(many).first(5), slot);
  EXPECT_TRUE(std::ranges::equal(std::span(slot).first(5), std::span(many).first(5)));
  EXPECT_TRUE(std::all_of(slot.begin() + 5, slot.end(), [](uint8_t b) { return b == 0; }));
}

// The base is the number of whole records, and the next record written is base + 1. With three
// records and 100 stray bytes the base is 3, and record 4 starts at 3 * 4357 = 13071, over the
// stray bytes and not after them.
TEST(AppendBaseTest, NewRecordsStartAfterTheLastWholeRecord) {
  constexpr uint32_t kRecord = kDayRecordSize;
  struct Case {
    uint32_t length;
    uint32_t base;
  };
  for (const Case c :
       {Case{0, 0}, Case{kRecord, 1}, Case{3 * kRecord, 3}, Case{3 * kRecord + 100, 3},
        Case{3 * kRecord + 3000, 3}, Case{3 * kRecord + kRecord - 1, 3},
        Case{UINT32_MAX, UINT32_MAX / kRecord}}) {
    EXPECT_EQ(AppendBase(c.length), c.base) << c.length;
    // The first new record starts at or before the old end, so no gap of unwritten bytes opens.
    const uint64_t firstNew = RecordOffset(AppendBase(c.length) + 1, kRecord);
    EXPECT_LE(firstNew, c.length);
    // The first new record also reaches beyond the old end, so it never lands wholly on bytes
    // already there and no complete record is overwritten.
    EXPECT_GT(firstNew + kRecord, c.length);
  }
}

TEST(RecordOffsetTest, RecordsAreNumberedFromOneWithoutWrapping) {
  EXPECT_EQ(RecordOffset(1, kDayRecordSize), 0u);
  EXPECT_EQ(RecordOffset(4, kDayRecordSize), 3u * kDayRecordSize);
  EXPECT_EQ(RecordOffset(65, kSlotSize), 64u * kSlotSize);
  // The largest record number gives an offset far above 32 bits, so the multiplication has to be
  // done in 64 bits.
  EXPECT_EQ(RecordOffset(UINT32_MAX, kDayRecordSize), (uint64_t{UINT32_MAX} - 1) * kDayRecordSize);
}

}  // namespace
}  // namespace do2zo4
