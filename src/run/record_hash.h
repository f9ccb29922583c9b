// A hash of a day record's bytes, so that equal records are found without holding them all:
// only records whose hashes agree are read again and compared byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

namespace do2zo4 {

inline size_t RecordHash(std::span<const uint8_t> bytes) {
  return std::hash<std::string_view>{}(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace do2zo4
