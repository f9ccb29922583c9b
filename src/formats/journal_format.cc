#include "formats/journal_format.h"

#include <algorithm>
#include <utility>

namespace do2zo4 {
namespace {

constexpr size_t kHeaderSize = 48;
constexpr size_t kFileFixedSize = 8 + 2 + 2;
constexpr size_t kChecksumSize = 4;
constexpr uint16_t kBornKnownFlag = 1;
constexpr std::array<uint8_t, 8> kCommitSignature = {'D', 'O', '2', 'Z', 'O', '4', 'O', 'K'};

// The CRC's tables for taking eight bytes at a time ("slicing by eight"): table 0 is the
// classic byte-at-a-time table, table t the CRC of a byte followed by t zero bytes. A journal
// names every file of its batch, so it runs to tens of kilobytes, all checksummed at once.
using CrcTables = std::array<std::array<uint32_t, 256>, 8>;
constexpr CrcTables MakeCrcTables() {
  CrcTables tables{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    tables[0][n] = c;
  }
  for (size_t t = 1; t < tables.size(); ++t) {
    for (size_t n = 0; n < 256; ++n) {
      tables[t][n] = tables[0][tables[t - 1][n] & 0xFF] ^ (tables[t - 1][n] >> 8);
    }
  }
  return tables;
}
constexpr CrcTables kCrcTables = MakeCrcTables();

uint32_t Load32(const uint8_t* at) {
  return uint32_t{at[0]} | uint32_t{at[1]} << 8 | uint32_t{at[2]} << 16 | uint32_t{at[3]} << 24;
}

// The bytes of `value` at `at`, lowest first, spelt out one by one at fixed places: the compiler
// then stores a field in one go instead of looping over its bytes.
template <size_t... kByte>
void PutLittleEndian(uint8_t* at, uint64_t value, std::index_sequence<kByte...> /*bytes*/) {
  ((at[kByte] = static_cast<uint8_t>(value >> (8 * kByte))), ...);
}

// Writes into bytes already there: the journal's length is known before it is written.
class Writer {
 public:
  explicit Writer(std::span<uint8_t> out) : begin_(out.data()), at_(out.data()) {}
  // A field of kBytes bytes, little-endian.
  template <size_t kBytes>
  void Put(uint64_t value) {
    PutLittleEndian(at_, value, std::make_index_sequence<kBytes>{});
    at_ += kBytes;
  }
  void PutBytes(std::span<const uint8_t> bytes) {
    at_ = std::copy(bytes.begin(), bytes.end(), at_);
  }
  size_t at() const { return static_cast<size_t>(at_ - begin_); }

 private:
  uint8_t* begin_;
  uint8_t* at_;
};

class Reader {
 public:
  explicit Reader(std::span<const uint8_t> in) : in_(in) {}
  // Fails (returns nullopt) when fewer bytes are left.
  std::optional<uint64_t> Get(size_t bytes) {
    if (in_.size() - at_ < bytes) return std::nullopt;
    uint64_t value = 0;
    for (size_t i = 0; i < bytes; ++i) value |= uint64_t{in_[at_ + i]} << (8 * i);
    at_ += bytes;
    return value;
  }
  std::optional<std::span<const uint8_t>> GetBytes(size_t count) {
    if (in_.size() - at_ < count) return std::nullopt;
    const std::span<const uint8_t> bytes = in_.subspan(at_, count);
    at_ += count;
    return bytes;
  }
  size_t at() const { return at_; }

 private:
  std::span<const uint8_t> in_;
  size_t at_ = 0;
};

std::optional<Journal> Parse(std::span<const uint8_t> bytes, size_t& headerLength) {
  if (bytes.size() < kHeaderSize + kChecksumSize) return std::nullopt;
  Reader in(bytes);
  const auto signature = in.GetBytes(kJournalSignature.size());
  if (!std::equal(signature->begin(), signature->end(), kJournalSignature.begin())) {
    return std::nullopt;
  }
  const auto version = in.Get(2), flags = in.Get(2), count = in.Get(4);
  const auto device = in.Get(8), inode = in.Get(8), born = in.Get(8);
  const auto first = in.Get(4), length = in.Get(4);
  if (version != kJournalVersion) return std::nullopt;
  if (*length < kHeaderSize + kChecksumSize || *length > bytes.size()) return std::nullopt;
  const std::span<const uint8_t> body = bytes.first(static_cast<size_t>(*length) - kChecksumSize);
  Reader checksum(bytes.subspan(body.size(), kChecksumSize));
  if (checksum.Get(4) != Crc32(body)) return std::nullopt;
  // Records count from 1: a batch said to start at record 0 is none that a run wrote.
  if (*first == 0) return std::nullopt;
  Journal journal;
  journal.schedule.device = *device;
  journal.schedule.inode = *inode;
  journal.schedule.bornKnown = (*flags & kBornKnownFlag) != 0;
  journal.schedule.bornNanoseconds = static_cast<int64_t>(*born);
  journal.firstRecord = static_cast<uint32_t>(*first);
  Reader rest(body.subspan(kHeaderSize));
  // Each file takes at least its fixed part: a count beyond that is no count of ours.
  if (*count == 0 || *count > body.size() / kFileFixedSize) return std::nullopt;
  journal.files.reserve(static_cast<size_t>(*count));
  for (uint64_t i = 0; i < *count; ++i) {
    JournalFile file;
    const auto fileInode = rest.Get(8), day = rest.Get(2), nameLength = rest.Get(2);
    if (!fileInode || !day || !nameLength) return std::nullopt;
    const auto name = rest.GetBytes(static_cast<size_t>(*nameLength));
    if (!name || name->empty()) return std::nullopt;
    file.hostName.assign(name->begin(), name->end());
    file.inode = *fileInode;
    file.day = static_cast<int16_t>(static_cast<uint16_t>(*day));
    journal.files.push_back(std::move(file));
  }
  if (kHeaderSize + rest.at() != body.size()) return std::nullopt;
  headerLength = static_cast<size_t>(*length);
  return journal;
}

// What the trailer after a header of `headerLength` bytes commits, if it is whole and is that
// header's.
std::optional<JournalCommit> ParseCommit(std::span<const uint8_t> bytes, size_t headerLength,
                                         size_t files) {
  Reader in(bytes.subspan(headerLength));
  const auto signature = in.GetBytes(kCommitSignature.size());
  const auto header = in.Get(4), records = in.Get(4);
  if (!signature || !header || !records || *records > files ||
      !std::equal(signature->begin(), signature->end(), kCommitSignature.begin())) {
    return std::nullopt;
  }
  Reader headerChecksum(bytes.subspan(headerLength - kChecksumSize, kChecksumSize));
  if (header != headerChecksum.Get(4)) return std::nullopt;
  JournalCommit commit;
  commit.sizes.reserve(static_cast<size_t>(*records));
  for (uint64_t i = 0; i < *records; ++i) {
    const auto size = in.Get(8);
    if (!size) return std::nullopt;
    commit.sizes.push_back(*size);
  }
  const size_t trailerEnd = headerLength + in.at();
  const auto checksum = in.Get(4);
  if (checksum != Crc32(bytes.subspan(headerLength, trailerEnd - headerLength))) {
    return std::nullopt;
  }
  return commit;
}

}  // namespace

uint32_t Crc32(std::span<const uint8_t> bytes) {
  const uint8_t* at = bytes.data();
  const uint8_t* const end = at + bytes.size();
  const uint8_t* const lastBlockEnd = at + bytes.size() / 8 * 8;
  uint32_t crc = 0xFFFFFFFFu;
  for (; at != lastBlockEnd; at += 8) {
    const uint32_t low = crc ^ Load32(at);
    const uint32_t high = Load32(at + 4);
    crc = kCrcTables[7][low & 0xFF] ^ kCrcTables[6][(low >> 8) & 0xFF] ^
          kCrcTables[5][(low >> 16) & 0xFF] ^ kCrcTables[4][low >> 24] ^
          kCrcTables[3][high & 0xFF] ^ kCrcTables[2][(high >> 8) & 0xFF] ^
          kCrcTables[1][(high >> 16) & 0xFF] ^ kCrcTables[0][high >> 24];
  }
  for (; at != end; ++at) crc = kCrcTables[0][(crc ^ *at) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

std::vector<uint8_t> EncodeJournal(const Journal& journal) {
  size_t length = kHeaderSize + kChecksumSize;
  for (const JournalFile& file : journal.files) length += kFileFixedSize + file.hostName.size();
  std::vector<uint8_t> out(length);
  Writer w(out);
  w.PutBytes(kJournalSignature);
  w.Put<2>(kJournalVersion);
  w.Put<2>(journal.schedule.bornKnown ? kBornKnownFlag : 0);
  w.Put<4>(journal.files.size());
  w.Put<8>(journal.schedule.device);
  w.Put<8>(journal.schedule.inode);
  w.Put<8>(static_cast<uint64_t>(journal.schedule.bornNanoseconds));
  w.Put<4>(journal.firstRecord);
  w.Put<4>(length);
  for (const JournalFile& file : journal.files) {
    w.Put<8>(file.inode);
    w.Put<2>(static_cast<uint16_t>(file.day));
    w.Put<2>(file.hostName.size());
    w.PutBytes({reinterpret_cast<const uint8_t*>(file.hostName.data()), file.hostName.size()});
  }
  w.Put<4>(Crc32(std::span(out).first(w.at())));
  return out;
}

std::vector<uint8_t> EncodeCommit(std::span<const uint8_t> header, const JournalCommit& commit) {
  std::vector<uint8_t> out(kCommitSignature.size() + 4 + 4 + 8 * commit.sizes.size() +
                           kChecksumSize);
  Writer w(out);
  w.PutBytes(kCommitSignature);
  w.PutBytes(header.last(kChecksumSize));
  w.Put<4>(commit.sizes.size());
  for (const uint64_t size : commit.sizes) w.Put<8>(size);
  w.Put<4>(Crc32(std::span(out).first(w.at())));
  return out;
}

DecodedJournal DecodeJournal(std::span<const uint8_t> bytes) {
  const bool allZero = std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; });
  const size_t compared = std::min(bytes.size(), kJournalSignature.size());
  const bool signed_ = std::equal(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(compared),
                                  kJournalSignature.begin());
  if (!allZero && !signed_) return {JournalKind::kForeign, {}, std::nullopt};
  if (allZero) return {};
  // Another version's journal names its batch in a way this one cannot be sure to read.
  if (bytes.size() >= kJournalSignature.size() + 2) {
    Reader version(bytes.subspan(kJournalSignature.size(), 2));
    if (version.Get(2) != kJournalVersion) return {JournalKind::kOtherVersion, {}, std::nullopt};
  }
  // Batch after batch, each committed before the next was appended: the last one read whole is
  // the one a run may have left unfinished. Whatever follows it was cut off in the writing.
  DecodedJournal decoded;
  for (size_t at = 0; at < bytes.size();) {
    const std::span<const uint8_t> rest = bytes.subspan(at);
    size_t headerLength = 0;
    std::optional<Journal> journal = Parse(rest, headerLength);
    if (!journal) break;
    std::optional<JournalCommit> commit = ParseCommit(rest, headerLength, journal->files.size());
    const size_t trailerLength =
        commit ? kCommitSignature.size() + 8 + 8 * commit->sizes.size() + kChecksumSize : 0;
    decoded = {JournalKind::kValid, std::move(*journal), std::move(commit)};
    if (trailerLength == 0) break;
    at += headerLength + trailerLength;
  }
  return decoded;
}

}  // namespace do2zo4
