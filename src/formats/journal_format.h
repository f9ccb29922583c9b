// The recovery journal: the file a run keeps beside "ma.dat" while batches of day files are on
// their way in, so that a run cut off in the middle can be finished by the next one. Each batch
// goes through two durable phases, appended one after the other and never rewritten: its header
// names the batch before its first record is written ("writing"); a trailer appended once the
// batch's records are durable says how many of them are committed ("committed"), before the
// first of its day files is deleted. The next batch's header follows that trailer. A torn
// trailer reads as none, a torn header as none, so only the last batch whole can be
// unfinished. Pure: the layout, its encoding and its checks; the run does the reading and
// writing.
//
// A header, little-endian:
//   0   8  signature "DO2ZO4JL"
//   8   2  format version (2)
//   10  2  flags: bit 0, the birth time of "ma.dat" is known
//   12  4  number of files in the batch
//   16  8  device of "ma.dat"
//   24  8  inode of "ma.dat"
//   32  8  birth time of "ma.dat" in nanoseconds since 1970 (0 when not known)
//   40  4  record number (from 1) of the batch's first record; "ma.dat" ends there as the
//          batch begins (a partial record it ended in is cut off first, durably)
//   44  4  length of the header in bytes: where the trailer goes
//   48     per file: 8 inode, 2 day number (signed), 2 length of the host name, the name
//   end 4  CRC-32 of every byte of the header before it
// A trailer, right after its header:
//   0   8  signature "DO2ZO4OK"
//   8   4  the CRC-32 that ends the header: the batch it commits
//   12  4  number of the batch's records committed, from its first
//   16     per record committed: 8 the size of its day file as read
//   end 4  CRC-32 of the trailer's bytes before it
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
inline constexpr uint16_t kJournalVersion = 2;

// One day file of a batch, as the journal names it: which file it is (its name on the host and
// its inode) and the day number its record carries.
struct JournalFile {
  std::string hostName;
  uint64_t inode = 0;
  int16_t day = 0;
  friend bool operator==(const JournalFile&, const JournalFile&) = default;
};

// Which "ma.dat" a batch went into.
struct JournalSchedule {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool bornKnown = false;
  int64_t bornNanoseconds = 0;
  friend bool operator==(const JournalSchedule&, const JournalSchedule&) = default;
};

struct Journal {
  JournalSchedule schedule;
  uint32_t firstRecord = 0;  // the record number of files[0], where "ma.dat" ended
  std::vector<JournalFile> files;
  friend bool operator==(const Journal&, const Journal&) = default;
};

// What the trailer says: the records committed, from the batch's first, each by the size of its
// day file as it was read (a file of another size now is not the one converted).
struct JournalCommit {
  std::vector<uint64_t> sizes;
  friend bool operator==(const JournalCommit&, const JournalCommit&) = default;
};

// The header's bytes.
std::vector<uint8_t> EncodeJournal(const Journal& journal);
// The trailer that commits the batch of `header` (as EncodeJournal made it).
std::vector<uint8_t> EncodeCommit(std::span<const uint8_t> header, const JournalCommit& commit);

// What a file under the journal's name turns out to be.
enum class JournalKind : uint8_t {
  kValid,         // ours, a batch's header whole
  kUnreadable,    // ours but naming no batch: empty, zeros, or its first header cut short or torn
  kOtherVersion,  // ours, of another format version: this program cannot judge it
  kTooLong,       // ours by its start, but longer than any of ours (judged by its reader)
  kForeign,       // not ours: another program's file under the journal's name
};
struct DecodedJournal {
  JournalKind kind = JournalKind::kUnreadable;
  Journal journal;  // for kValid: the last batch read whole
  // For kValid: what its trailer commits; none without a whole trailer of its header's.
  std::optional<JournalCommit> commit;
};
// A file is ours when it is empty, all zero bytes, or starts with the signature (or with as much
// of it as it holds), whether or not the rest is whole; only then may the run remove it.
DecodedJournal DecodeJournal(std::span<const uint8_t> bytes);

// CRC-32 (the polynomial of zip and PNG) of the bytes.
uint32_t Crc32(std::span<const uint8_t> bytes);

}  // namespace do2zo4
