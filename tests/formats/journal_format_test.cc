/*
 * Checks that a journal turns into the expected bytes and back, and that damaged bytes are sorted
 * into the right kind. EncodeJournal makes a header that ends in its own CRC-32, and EncodeCommit
 * takes those header bytes and makes a trailer that repeats this CRC. DecodeJournal reads the
 * header first and then looks for a trailer right behind it, so a bad trailer costs the commit but
 * not the journal. Crc32 is tested on its own first, because the other checks lean on it.
 */
#include "formats/journal_format.h"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

namespace do2zo4 {
namespace {

// The three files differ where the encoding could go wrong: names of unequal length, one of them
// with a byte above 0x7F, a negative day, and day 300, which needs both bytes of its field.
Journal Sample() {
  Journal journal;
  journal.schedule = {0x0102030405060708u, 0x1112131415161718u, true, 1'700'000'000'123'456'789};
  journal.firstRecord = 42;
  journal.files = {
      {"1.apt", 1001, 1}, {"long name of day two.apt", 1002, -2}, {"\x9b.apt", 7, 300}};
  return journal;
}

TEST(JournalFormatTest, Crc32IsTheCrcOfZipAndPng) {
  const std::string text = "123456789";
  EXPECT_EQ(Crc32({reinterpret_cast<const uint8_t*>(text.data()), text.size()}), 0xCBF43926u);
  // With no bytes the starting value 0xFFFFFFFF meets the final inversion unchanged, which leaves
  // 0.
  EXPECT_EQ(Crc32({}), 0u);
}

// Eight bytes are taken at a time and the rest one by one: every length and every start within
// a block of eight gives the CRC worked out bit by bit.
TEST(JournalFormatTest, Crc32AgreesWithTheBitwiseCrcAtEveryLengthAndStart) {
  // The reflected form of the CRC: the lowest bit leaves first, and the polynomial is applied when
  // that bit was 1.
  const auto bitwise = [](std::span<const uint8_t> bytes) {
    uint32_t crc = 0xFFFFFFFFu;
    for (const uint8_t byte : bytes) {
      crc ^= byte;
      for (int k = 0; k < 8; ++k) crc = (crc & 1) != 0 ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
    }
    return crc ^ 0xFFFFFFFFu;
  };
  std::vector<uint8_t> bytes(64);
  // As 167 is odd, the 64 values all differ (13, 180, 91 and so on), so bytes taken in the wrong
  // order change the CRC.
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
  Journal journal;
  journal.schedule = {0x0102030405060708u, 0x1112131415161718u, true, 0x0102030405060709};
  journal.firstRecord = 42;
  // The second inode has its top bit set and the second day is negative, so a signed or narrowed
  // field would show in the bytes.
  journal.files = {{"1.apt", 1001, 1}, {"DAY2.APT", 0xA1A2A3A4A5A6A7A8u, -2}};
  // Numbers lie low byte first. The fixed part takes 48 bytes and each file 12 more plus its name,
  // without a terminator: 48 + 17 + 20 + 4 for the CRC gives the 89 in the length field, which
  // thus counts the whole header.
  const std::vector<std::vector<uint8_t>> header = {
      {'D', 'O', '2', 'Z', 'O', '4', 'J', 'L'},          // signature
      {2, 0},                                            // version
      {1, 0},                                            // flags: birth time known
      {2, 0, 0, 0},                                      // files
      {8, 7, 6, 5, 4, 3, 2, 1},                          // device of "ma.dat"
      {0x18, 0x17, 0x16, 0x15, 0x14, 0x13, 0x12, 0x11},  // its inode
      {9, 7, 6, 5, 4, 3, 2, 1},                          // its birth
      {42, 0, 0, 0},                                     // first record
      {89, 0, 0, 0},                                     // the header's length
      {0xE9, 0x03, 0, 0, 0, 0, 0, 0},                    // file 1: inode
      {1, 0},                                            // day
      {5, 0},                                            // name length
      {'1', '.', 'a', 'p', 't'},                         // name
      {0xA8, 0xA7, 0xA6, 0xA5, 0xA4, 0xA3, 0xA2, 0xA1},  // file 2: inode
      {0xFE, 0xFF},                                      // day -2
      {8, 0},                                            // name length
      {'D', 'A', 'Y', '2', '.', 'A', 'P', 'T'},          // name
      {126, 197, 182, 108},                              // CRC-32
  };
  // The second field equals the header's last four bytes and ties the trailer to that header. The
  // size 4355 is 0x1103, hence 0x03, 0x11.
  const std::vector<std::vector<uint8_t>> trailer = {
      {'D', 'O', '2', 'Z', 'O', '4', 'O', 'K'},  // signature
      {126, 197, 182, 108},                      // the header it commits
      {1, 0, 0, 0},                              // records committed
      {0x03, 0x11, 0, 0, 0, 0, 0, 0},            // record 1: its day file's size
      {7, 48, 159, 7},                           // CRC-32
  };
  const auto join = [](const std::vector<std::vector<uint8_t>>& fields) {
    std::vector<uint8_t> bytes;
    for (const std::vector<uint8_t>& field : fields)
      bytes.insert(bytes.end(), field.begin(), field.end());
    return bytes;
  };
  const std::vector<uint8_t> encoded = EncodeJournal(journal);
  EXPECT_EQ(encoded, join(header));
  EXPECT_EQ(EncodeCommit(encoded, JournalCommit{{4355}}), join(trailer));
}

TEST(JournalFormatTest, WhatIsEncodedDecodesAsItWasWithItsTrailerOrWithout) {
  for (const bool born : {false, true}) {
    Journal journal = Sample();
    journal.schedule.bornKnown = born;
    std::vector<uint8_t> bytes = EncodeJournal(journal);
    DecodedJournal decoded = DecodeJournal(bytes);
    EXPECT_EQ(decoded.kind, JournalKind::kValid);
    EXPECT_EQ(decoded.journal, journal);
    EXPECT_FALSE(decoded.commit);
    // Two sizes for a journal of three files: a commit may cover fewer records than the batch has
    // files, and a size of 0 is kept as a record like any other.
    const JournalCommit commit{{4355, 0}};
    const std::vector<uint8_t> trailer = EncodeCommit(bytes, commit);
    bytes.insert(bytes.end(), trailer.begin(), trailer.end());
    decoded = DecodeJournal(bytes);
    EXPECT_EQ(decoded.journal, journal);
    EXPECT_EQ(decoded.commit, commit);
  }
}

// Ours is what starts as ours would, whatever follows; only ours may be removed, and only a
// whole header names a batch. A trailer counts only whole and for the header it follows.
TEST(JournalFormatTest, EveryDamageIsOursAndReadsAsNoBatchOrNoCommit) {
  const std::vector<uint8_t> header = EncodeJournal(Sample());
  const std::vector<uint8_t> trailer = EncodeCommit(header, JournalCommit{{10, 20, 30}});
  std::vector<uint8_t> committed = header;
  committed.insert(committed.end(), trailer.begin(), trailer.end());
  Journal other = Sample();
  other.firstRecord = 43;
  std::vector<uint8_t> othersTrailer = header;
  // This trailer is intact in itself, but it carries the CRC of a header whose first record is 43,
  // not 42.
  const std::vector<uint8_t> wrong = EncodeCommit(EncodeJournal(other), JournalCommit{{1}});
  othersTrailer.insert(othersTrailer.end(), wrong.begin(), wrong.end());
  Journal atRecordZero = Sample();
  atRecordZero.firstRecord = 0;
  Journal noFiles = Sample();
  noFiles.files.clear();
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    JournalKind kind;
    bool commit = false;
  };
  std::vector<Case> cases = {
      {"empty", {}, JournalKind::kUnreadable},
      {"zeros", std::vector<uint8_t>(4096, 0), JournalKind::kUnreadable},
      {"the signature's start", {header.begin(), header.begin() + 3}, JournalKind::kUnreadable},
      {"cut short", {header.begin(), header.end() - 1}, JournalKind::kUnreadable},
      {"a byte changed", header, JournalKind::kUnreadable},
      {"another version", header, JournalKind::kOtherVersion},
      {"whole, but a batch at record 0", EncodeJournal(atRecordZero), JournalKind::kUnreadable},
      {"whole, but no files", EncodeJournal(noFiles), JournalKind::kUnreadable},
      {"whole, stale bytes after it", header, JournalKind::kValid},
      {"committed", committed, JournalKind::kValid, true},
      {"committed, more after it", committed, JournalKind::kValid, true},
      {"the trailer torn", {committed.begin(), committed.end() - 1}, JournalKind::kValid},
      {"the trailer's byte changed", committed, JournalKind::kValid},
      {"the trailer of another header", othersTrailer, JournalKind::kValid},
      {"another program's", {'h', 'e', 'l', 'l', 'o'}, JournalKind::kForeign},
      {"zeros then text", {0, 0, 'x'}, JournalKind::kForeign},
  };
  // These edits pick rows by position, so a row inserted above them shifts the indexes. Byte 60 is
  // the first character of the first name (48 + 12), and '1' becomes '0': the name stays plausible
  // and only the CRC gives it away.
  cases[4].bytes[60] ^= 1;
  // Byte 8 follows the signature and is the version's low byte. The CRC is left as it was, so the
  // version has to be judged before the checksum, or this row would read as unreadable.
  cases[5].bytes[8] = 1;
  // The stale bytes begin like a trailer's signature and then depart from it.
  cases[8].bytes.insert(cases[8].bytes.end(), {'D', 'O', 7, 7, 7});
  cases[10].bytes.push_back(0);
  // Offset 13 in the trailer is the second byte of the record count, so 3 becomes 259, far more
  // records than the bytes that follow can hold.
  cases[12].bytes[header.size() + 13] ^= 1;
  for (const Case& c : cases) {
    const DecodedJournal decoded = DecodeJournal(c.bytes);
    EXPECT_EQ(decoded.kind, c.kind) << c.what;
    EXPECT_EQ(decoded.commit.has_value(), c.commit) << c.what;
  }
}

}  // namespace
}  // namespace do2zo4
