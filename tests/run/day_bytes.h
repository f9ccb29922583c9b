// Day files and the records they must become, for tests of the run: made here independently of
// the code under test.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "formats/schedule_formats.h"

namespace do2zo4 {

using Bytes = std::vector<uint8_t>;

inline Bytes Pattern(size_t size, uint8_t seed) {
  Bytes bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 13);
  return bytes;
}

// The record a day file must become: its day number, then its first 4,355 bytes, zero-padded.
inline Bytes RecordOf(int16_t day, const Bytes& dayFile) {
  Bytes record(kDayRecordSize, 0);
  record[0] = static_cast<uint8_t>(day & 0xFF);
  record[1] = static_cast<uint8_t>((day >> 8) & 0xFF);
  std::copy_n(dayFile.begin(), std::min(dayFile.size(), kDayFileBytes), record.begin() + 2);
  return record;
}

inline Bytes Concat(const std::vector<Bytes>& parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

}  // namespace do2zo4
