/*
 * Checks the two lookups that turn a critical error code and a DOS error code into an error
 * number, entry by entry, then with codes past the end of each table, which must give the last
 * entry.
 */
#include "dirsvc/error_tables.h"

#include <gtest/gtest.h>

namespace do2zo4 {
namespace {

TEST(ErrorTablesTest, CriticalCodesMapToTheListedNumbersAndHighCodesShareTheLastEntry) {
  constexpr std::array<uint8_t, 14> kListed = {70, 68, 71, 57, 57, 57, 57,
                                               72, 57, 27, 25, 57, 57, 127};
  for (size_t code = 0; code < kListed.size(); ++code) {
    EXPECT_EQ(ErrorNumberForCriticalCode(static_cast<uint8_t>(code)), kListed[code]) << code;
  }
  // 14 is the first code past the table and 255 the largest a byte can hold.
  EXPECT_EQ(ErrorNumberForCriticalCode(14), 127);
  EXPECT_EQ(ErrorNumberForCriticalCode(255), 127);
}

TEST(ErrorTablesTest, DosCodesMapToTheListedNumbersAndHighCodesShareTheLastEntry) {
  constexpr std::array<uint8_t, 34> kListed = {
      0,  127, 53, 76, 78, 75, 52, 127, 127, 127, 127, 127, 127, 127, 127, 77, 75,
      74, 53,  64, 58, 61, 67, 62, 80,  81,  82,  83,  84,  73,  85,  86,  87, 127};
  for (size_t code = 0; code < kListed.size(); ++code) {
    EXPECT_EQ(ErrorNumberForDosCode(static_cast<uint16_t>(code)), kListed[code]) << code;
  }
  EXPECT_EQ(ErrorNumberForDosCode(80), 127);
  EXPECT_EQ(ErrorNumberForDosCode(65535), 127);
}

}  // namespace
}  // namespace do2zo4
