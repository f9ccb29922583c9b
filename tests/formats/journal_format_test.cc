#include "formats/journal_format.h"

#include <gtest/gtest.h>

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
