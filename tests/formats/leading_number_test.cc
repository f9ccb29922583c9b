#include "formats/leading_number.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <limits>
#include <string>
#include <string_view>

namespace do2zo4 {
namespace {

constexpr uint8_t kOk = format_error::kNone;
constexpr uint8_t kOverflow = format_error::kOverflow;
constexpr uint8_t kMismatch = format_error::kTypeMismatch;

struct NumberCase {
  std::string_view text;
  double value;
  uint8_t errorNumber;
};

// What a file-name stem cannot show: fractions, exact rounding, the blanks a stem never holds.
const NumberCase kNumberCases[] = {
    {"", 0, kOk},
    {"1.5", 1.5, kOk},
    {".5", 0.5, kOk},
    {"0.1", 0.1, kOk},
    {"1.2.3", 1.2, kOk},
    {"1e-2", 0.01, kOk},
    {"123456789012345678901234567890", 123456789012345678901234567890.0, kOk},
    {"1.7976931348623157E308", DBL_MAX, kOk},
    {"1.8E308", 0, kOverflow},
    {"-1D999", 0, kOverflow},
    {"1E-999", 0, kOk},
    {"4.9E-324", std::numeric_limits<double>::denorm_min(), kOk},
    {"0E99999", 0, kOk},
    // Leading blanks, tabs and line feeds only; inside a number carriage returns too.
    {" \t\n42", 42, kOk},
    {"\r42", 0, kOk},
    {"4\r2", 42, kOk},
    {"- 1 . 5 e\t1", -15, kOk},
    {"1.5 %", 1.5, kOk},  // the blank ends the number before the type character
    // Radix forms: no blanks inside, 32-bit limits.
    {"&", 0, kOk},
    {"&H", 0, kOk},
    {"&H 1", 0, kOk},
    {"&H7FFFFFFF", 2147483647, kOk},
    {"&H80000000", -2147483648.0, kOk},
    {"&H-80000000", -2147483648.0, kOk},
    {"&H-FFFFFFFF", 1, kOk},
    {"&H000000000000000001", 1, kOk},
    {"&O37777777777", -1, kOk},
    {"&O40000000000", 0, kOverflow},
    {"&HFFFFFFFFFFFFFFFFFFFFFFFF", 0, kOverflow},
    // Type character limits, and overflow reported before the type character.
    {"-32768%", -32768, kOk},
    {"32768%", 0, kMismatch},
    {"2147483647&", 2147483647, kOk},
    {"-2147483649&", 0, kMismatch},
    {"1.&", 0, kMismatch},
    {"12E@", 0, kMismatch},
    {"1.0000@", 1, kOk},
    {"1E999%", 0, kOverflow},
};

TEST(ParseLeadingNumberTest, ReadsTheLeadingNumber) {
  for (const NumberCase& c : kNumberCases) {
    const LeadingNumberResult result = ParseLeadingNumber(c.text);
    EXPECT_EQ(result.errorNumber, c.errorNumber) << '"' << c.text << '"';
    if (c.errorNumber == kOk) {
      EXPECT_EQ(result.value, c.value) << '"' << c.text << '"';
    }
  }
}

// 2^53 + 1 lies exactly halfway between two doubles; a nonzero digit far out decides the
// rounding, however many digits stand before it.
TEST(ParseLeadingNumberTest, DigitsFarOutStillDecideTheRounding) {
  const std::string halfway = "9007199254740993." + std::string(1000, '0');
  EXPECT_EQ(ParseLeadingNumber(halfway).value, 9007199254740992.0);
  EXPECT_EQ(ParseLeadingNumber(halfway + "1").value, 9007199254740994.0);
}

TEST(ParseLeadingNumberTest, VeryLongTextsKeepTheirScale) {
  struct Case {
    std::string text;
    double value;
    uint8_t errorNumber;
  };
  const Case cases[] = {
      {"0." + std::string(99'999, '0') + "1E100000", 1, kOk},
      {"1" + std::string(100'000, '0') + "E-100000", 1, kOk},
      {std::string(100'000, '0') + "5", 5, kOk},
      {std::string(100'000, '9'), 0, kOverflow},
      {"1E" + std::string(30, '0') + "1", 10, kOk},
      {"1E" + std::string(30, '9'), 0, kOverflow},
      {"1E-" + std::string(30, '9'), 0, kOk},
      {"&H" + std::string(100'000, '0') + "1F", 31, kOk},
  };
  for (const Case& c : cases) {
    const LeadingNumberResult result = ParseLeadingNumber(c.text);
    EXPECT_EQ(result.errorNumber, c.errorNumber) << c.text.substr(0, 40);
    if (c.errorNumber == kOk) {
      EXPECT_EQ(result.value, c.value) << c.text.substr(0, 40);
    }
  }
}

}  // namespace
}  // namespace do2zo4
