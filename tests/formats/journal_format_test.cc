#include "formats/journal_format.h"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

namespace do2zo4 {
namespace {

Journal Sample() {
  return Journal{
      false,
      0x0102030405060708u,
      0x1112131415161718u,
      42,
      {{"1.apt", 1001, 1}, {"long name of day two.apt", 1002, -2}, {"\x9b.apt", 7, 300}}};
}

TEST(JournalFormatTest, Crc32IsTheCrcOfZipAndPng) {
  const std::string text = "123456789";
  EXPECT_EQ(Crc32({reinterpret_cast<const uint8_t*>(text.data()), text.size()}), 0xCBF43926u);
  EXPECT_EQ(Crc32({}), 0u);
}

// Eight bytes are taken at a time and the rest one by one: every length and every start within
// a block of eight gives the CRC worked out bit by bit.
TEST(JournalFormatTest, Crc32AgreesWithTheBitwiseCrcAtEveryLengthAndStart) {
  const auto bitwise = [](std::span<const uint8_t> bytes) {
    uint32_t crc = 0xFFFFFFFFu;
    for (const uint8_t byte : bytes) {
      crc ^= byte;
      for (int k = 0; k < 8; ++k) crc = (crc & 1) != 0 ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
    }
    return crc ^ 0xFFFFFFFFu;
  };
  std::vector<uint8_t> bytes(64);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 167 + 13);
  for (size_t start = 0; start < 8; ++start) {
    for (size_t length = 0; start + length <= bytes.size(); ++length) {
      const std::span<const uint8_t> part = std::span(bytes).subspan(start, length);
      EXPECT_EQ(Crc32(part), bitwise(part)) << "start " << start << ", length " << length;
    }
  }
}

// The bytes themselves, field by field: a journal left by one version must read in the next.
TEST(JournalFormatTest, TheBytesLieAsTheLayoutSays) {
  const Journal journal{true,
                        0x0102030405060708u,
                        0x1112131415161718u,
                        42,
                        {{"1.apt", 1001, 1}, {"DAY2.APT", 0xA1A2A3A4A5A6A7A8u, -2}}};
  const std::vector<std::vector<uint8_t>> fields = {
      {'D', 'O', '2', 'Z', 'O', '4', 'J', 'L'},          // signature
      {1, 0},                                            // version
      {1, 0},                                            // flags: delete nothing
      {2, 0, 0, 0},                                      // files
      {8, 7, 6, 5, 4, 3, 2, 1},                          // device of "ma.dat"
      {0x18, 0x17, 0x16, 0x15, 0x14, 0x13, 0x12, 0x11},  // its inode
      {42, 0, 0, 0},                                     // first record
      {81, 0, 0, 0},                                     // length
      {0xE9, 0x03, 0, 0, 0, 0, 0, 0},                    // file 1: inode
      {1, 0},                                            // day
      {5, 0},                                            // name length
      {'1', '.', 'a', 'p', 't'},                         // name
      {0xA8, 0xA7, 0xA6, 0xA5, 0xA4, 0xA3, 0xA2, 0xA1},  // file 2: inode
      {0xFE, 0xFF},                                      // day -2
      {8, 0},                                            // name length
      {'D', 'A', 'Y', '2', '.', 'A', 'P', 'T'},          // name
      {0x70, 0xB0, 0x69, 0xC9},                          // CRC-32
  };
  std::vector<uint8_t> expected;
  for (const std::vector<uint8_t>& field : fields) {
    expected.insert(expected.end(), field.begin(), field.end());
  }
  EXPECT_EQ(EncodeJournal(journal), expected);
}

TEST(JournalFormatTest, WhatIsEncodedDecodesAsItWas) {
  for (const bool deleteNothing : {false, true}) {
    Journal journal = Sample();
    journal.deleteNothing = deleteNothing;
    const std::vector<uint8_t> bytes = EncodeJournal(journal);
    const DecodedJournal decoded = DecodeJournal(bytes);
    EXPECT_EQ(decoded.kind, JournalKind::kValid);
    EXPECT_EQ(decoded.journal, journal);
  }
  const Journal empty{false, 1, 2, 1, {}};
  EXPECT_EQ(DecodeJournal(EncodeJournal(empty)).journal, empty);
}

// Ours is what starts as ours would, whatever follows; only ours may be removed, and only a
// whole one names a batch.
TEST(JournalFormatTest, EveryDamageIsOursButUnreadableAndOnlyAnotherFileIsForeign) {
  const std::vector<uint8_t> whole = EncodeJournal(Sample());
  Journal atRecordZero = Sample();
  atRecordZero.firstRecord = 0;
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    JournalKind kind;
  };
  std::vector<Case> cases = {
      {"empty", {}, JournalKind::kUnreadable},
      {"zeros", std::vector<uint8_t>(4096, 0), JournalKind::kUnreadable},
      {"the signature's start", {whole.begin(), whole.begin() + 3}, JournalKind::kUnreadable},
      {"cut short", {whole.begin(), whole.end() - 1}, JournalKind::kUnreadable},
      {"longer than it says", whole, JournalKind::kUnreadable},
      {"a byte changed", whole, JournalKind::kUnreadable},
      {"another version", whole, JournalKind::kUnreadable},
      {"whole, but a batch at record 0", EncodeJournal(atRecordZero), JournalKind::kUnreadable},
      {"another program's", {'h', 'e', 'l', 'l', 'o'}, JournalKind::kForeign},
      {"zeros then text", {0, 0, 'x'}, JournalKind::kForeign},
  };
  cases[4].bytes.push_back(0);
  cases[5].bytes[50] ^= 1;
  cases[6].bytes[8] = 2;
  for (const Case& c : cases) {
    EXPECT_EQ(DecodeJournal(c.bytes).kind, c.kind) << c.what;
  }
}

}  // namespace
}  // namespace do2zo4
