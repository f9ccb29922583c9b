// The recovery journal: the file a run keeps beside "ma.dat" while a batch of day files is on
// its way in, naming the batch, so that a run cut off in the middle can be finished by the next
// one. Pure: the layout, its encoding and its checks; the run does the reading and writing.
//
// Layout, little-endian:
//   0   8  signature "DO2ZO4JL"
//   8   2  format version (1)
//   10  2  flags: bit 0 "delete nothing" (the batch's records may not have reached the disk)
//   12  4  number of files in the batch
//   16  8  device of the open "ma.dat"
//   24  8  inode of the open "ma.dat"
//   32  4  record number (from 1) of the batch's first record
//   36  4  length of the whole journal in bytes
//   40     per file: 8 inode, 2 day number (signed), 2 length of the host name, then the host
//          name's bytes
//   end 4  CRC-32 of every byte before it
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace do2zo4 {

inline constexpr std::array<uint8_t, 8> kJournalSignature = {'D', 'O', '2', 'Z',
                                                             'O', '4', 'J', 'L'};
inline constexpr uint16_t kJournalVersion = 1;

// One day file of a batch, as the journal names it: which file it is (its name on the host and
// its inode) and the day number its record carries.
struct JournalFile {
  std::string hostName;
  uint64_t inode = 0;
  int16_t day = 0;
  friend bool operator==(const JournalFile&, const JournalFile&) = default;
};

struct Journal {
  bool deleteNothing = false;
  uint64_t scheduleDevice = 0;
  uint64_t scheduleInode = 0;
  uint32_t firstRecord = 0;  // the record number of files[0]
  std::vector<JournalFile> files;
  friend bool operator==(const Journal&, const Journal&) = default;
};

// The journal's bytes.
std::vector<uint8_t> EncodeJournal(const Journal& journal);
// Marks an encoded journal "delete nothing", its checksum made right again.
void MarkDeleteNothing(std::span<uint8_t> encoded);

// What a file under the journal's name turns out to be.
enum class JournalKind : uint8_t {
  kValid,       // ours, whole, its checksum right
  kUnreadable,  // ours but naming no batch: empty, zeros, cut short, torn or of another version
  kForeign,     // not ours: another program's file under the journal's name
};
struct DecodedJournal {
  JournalKind kind = JournalKind::kUnreadable;
  Journal journal;  // for kValid
};
// A file is ours when it is empty, all zero bytes, or starts with the signature (or with as much
// of it as it holds), whether or not the rest is whole; only then may the run remove it.
DecodedJournal DecodeJournal(std::span<const uint8_t> bytes);

// CRC-32 (the polynomial of zip and PNG) of the bytes.
uint32_t Crc32(std::span<const uint8_t> bytes);

}  // namespace do2zo4
