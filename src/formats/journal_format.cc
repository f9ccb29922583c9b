#include "formats/journal_format.h"

#include <algorithm>

namespace do2zo4 {
namespace {

constexpr size_t kHeaderSize = 40;
constexpr size_t kFileFixedSize = 8 + 2 + 2;
constexpr size_t kChecksumSize = 4;
constexpr uint16_t kDeleteNothingFlag = 1;

// Writes into bytes already there: the journal's length is known before it is written.
class Writer {
 public:
  explicit Writer(std::span<uint8_t> out) : out_(out) {}
  void Put(uint64_t value, size_t bytes) {
    for (size_t i = 0; i < bytes; ++i) out_[at_++] = static_cast<uint8_t>(value >> (8 * i));
  }
  void PutBytes(std::span<const uint8_t> bytes) {
    std::copy(bytes.begin(), bytes.end(), out_.begin() + static_cast<ptrdiff_t>(at_));
    at_ += bytes.size();
  }
  size_t at() const { return at_; }

 private:
  std::span<uint8_t> out_;
  size_t at_ = 0;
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

std::optional<Journal> Parse(std::span<const uint8_t> bytes) {
  if (bytes.size() < kHeaderSize + kChecksumSize) return std::nullopt;
  const std::span<const uint8_t> body = bytes.first(bytes.size() - kChecksumSize);
  Reader checksum(bytes.last(kChecksumSize));
  if (checksum.Get(4) != Crc32(body)) return std::nullopt;
  Reader in(body);
  in.GetBytes(kJournalSignature.size());
  const auto version = in.Get(2), flags = in.Get(2), count = in.Get(4);
  Journal journal;
  const auto device = in.Get(8), inode = in.Get(8), first = in.Get(4), length = in.Get(4);
  if (version != kJournalVersion || length != bytes.size()) return std::nullopt;
  // Records count from 1: a batch said to start at record 0 is none that a run wrote.
  if (*first == 0) return std::nullopt;
  journal.deleteNothing = (*flags & kDeleteNothingFlag) != 0;
  journal.scheduleDevice = *device;
  journal.scheduleInode = *inode;
  journal.firstRecord = static_cast<uint32_t>(*first);
  // Each file takes at least its fixed part: a count beyond that is no count of ours.
  if (*count > body.size() / kFileFixedSize) return std::nullopt;
  journal.files.reserve(static_cast<size_t>(*count));
  for (uint64_t i = 0; i < *count; ++i) {
    JournalFile file;
    const auto fileInode = in.Get(8), day = in.Get(2), nameLength = in.Get(2);
    if (!fileInode || !day || !nameLength) return std::nullopt;
    const auto name = in.GetBytes(static_cast<size_t>(*nameLength));
    if (!name || name->empty()) return std::nullopt;
    file.hostName.assign(name->begin(), name->end());
    file.inode = *fileInode;
    file.day = static_cast<int16_t>(static_cast<uint16_t>(*day));
    journal.files.push_back(std::move(file));
  }
  if (in.at() != body.size()) return std::nullopt;
  return journal;
}

}  // namespace

uint32_t Crc32(std::span<const uint8_t> bytes) {
  // Four tables, so that four bytes are taken at a time ("slicing by four").
  static const std::array<std::array<uint32_t, 256>, 4> kTables = [] {
    std::array<std::array<uint32_t, 256>, 4> tables{};
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      tables[0][n] = c;
    }
    for (uint32_t n = 0; n < 256; ++n) {
      for (size_t t = 1; t < 4; ++t) {
        tables[t][n] = tables[0][tables[t - 1][n] & 0xFF] ^ (tables[t - 1][n] >> 8);
      }
    }
    return tables;
  }();
  uint32_t crc = 0xFFFFFFFFu;
  size_t i = 0;
  for (; i + 4 <= bytes.size(); i += 4) {
    crc ^= uint32_t{bytes[i]} | uint32_t{bytes[i + 1]} << 8 | uint32_t{bytes[i + 2]} << 16 |
           uint32_t{bytes[i + 3]} << 24;
    crc = kTables[3][crc & 0xFF] ^ kTables[2][(crc >> 8) & 0xFF] ^ kTables[1][(crc >> 16) & 0xFF] ^
          kTables[0][crc >> 24];
  }
  for (; i < bytes.size(); ++i) crc = kTables[0][(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

std::vector<uint8_t> EncodeJournal(const Journal& journal) {
  size_t length = kHeaderSize + kChecksumSize;
  for (const JournalFile& file : journal.files) length += kFileFixedSize + file.hostName.size();
  std::vector<uint8_t> out(length);
  Writer w(out);
  w.PutBytes(kJournalSignature);
  w.Put(kJournalVersion, 2);
  w.Put(journal.deleteNothing ? kDeleteNothingFlag : 0, 2);
  w.Put(journal.files.size(), 4);
  w.Put(journal.scheduleDevice, 8);
  w.Put(journal.scheduleInode, 8);
  w.Put(journal.firstRecord, 4);
  w.Put(length, 4);
  for (const JournalFile& file : journal.files) {
    w.Put(file.inode, 8);
    w.Put(static_cast<uint16_t>(file.day), 2);
    w.Put(file.hostName.size(), 2);
    w.PutBytes({reinterpret_cast<const uint8_t*>(file.hostName.data()), file.hostName.size()});
  }
  w.Put(Crc32(std::span(out).first(w.at())), 4);
  return out;
}

void MarkDeleteNothing(std::span<uint8_t> encoded) {
  if (encoded.size() < kHeaderSize + kChecksumSize) return;
  encoded[10] = static_cast<uint8_t>(encoded[10] | kDeleteNothingFlag);
  const uint32_t crc = Crc32(encoded.first(encoded.size() - kChecksumSize));
  for (size_t i = 0; i < kChecksumSize; ++i) {
    encoded[encoded.size() - kChecksumSize + i] = static_cast<uint8_t>(crc >> (8 * i));
  }
}

DecodedJournal DecodeJournal(std::span<const uint8_t> bytes) {
  const bool allZero = std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; });
  const size_t compared = std::min(bytes.size(), kJournalSignature.size());
  const bool signed_ = std::equal(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(compared),
                                  kJournalSignature.begin());
  if (!allZero && !signed_) return {JournalKind::kForeign, {}};
  if (const std::optional<Journal> journal = Parse(bytes)) return {JournalKind::kValid, *journal};
  return {JournalKind::kUnreadable, {}};
}

}  // namespace do2zo4
