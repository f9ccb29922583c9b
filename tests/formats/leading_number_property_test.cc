// Checks ParseLeadingNumber against a second, deliberately plain reading of the same rule: a
// state machine that copies the number's characters into a canonical text for strtod.
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>

#include "formats/leading_number.h"

namespace do2zo4 {
namespace {

// The terminator of a literal is not part of the view, so a NUL in the text matches none of the
// sets used here.
bool OneOf(char c, std::string_view set) {
  return set.find(c) != std::string_view::npos;
}
char Upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

// What the value alone no longer tells: "1." and "1" are equal as numbers, but only the second may
// carry an integer type character.
struct Shape {
  bool point = false;
  bool exponent = false;
  int decimals = 0;
};

// Here at is the position just after the number, and the end of the text counts as no type
// character. On a mismatch the value stays in the result, and the comparison below ignores it.
LeadingNumberResult TypeCheck(const std::string& s, size_t at, double value, Shape shape) {
  LeadingNumberResult result{value, format_error::kNone};
  const char type = at < s.size() ? s[at] : '\0';
  const bool integerForm = !shape.point && !shape.exponent;
  if ((type == '%' && !(integerForm && value >= INT16_MIN && value <= INT16_MAX)) ||
      (type == '&' && !(integerForm && value >= INT32_MIN && value <= INT32_MAX)) ||
      (type == '@' && (shape.exponent || shape.decimals > 4))) {
    result.errorNumber = format_error::kTypeMismatch;
  }
  return result;
}

// Expects s[at] to be the ampersand. Without H or O the digits are octal, so "&17" is 15. No
// blanks are skipped, which makes "&H 1" a number without digits and the value 0.
LeadingNumberResult ReferenceRadix(const std::string& s, size_t at) {
  ++at;  // the ampersand
  int base = 8;
  if (at < s.size() && Upper(s[at]) == 'H') {
    base = 16;
    ++at;
  } else if (at < s.size() && Upper(s[at]) == 'O') {
    ++at;
  }
  bool minus = false;
  if (at < s.size() && OneOf(s[at], "+-")) {
    minus = s[at] == '-';
    ++at;
  }
  const std::string_view digitSet = base == 16 ? "0123456789abcdefABCDEF" : "01234567";
  std::string digits;
  while (at < s.size() && OneOf(s[at], digitSet)) {
    digits += s[at++];
  }
  unsigned long long magnitude = 0;
  if (!digits.empty()) {
    errno = 0;
    magnitude = std::strtoull(digits.c_str(), nullptr, base);
    // Leading zeros do not count toward the limit, since the magnitude is tested and not the
    // number of digits. Returning here puts overflow ahead of any type character.
    if (errno == ERANGE || magnitude > 0xFFFFFFFFull) {
      return {0, format_error::kOverflow};
    }
  }
  auto m = static_cast<int64_t>(magnitude);
  int64_t value = 0;
  // A negated magnitude is only wrapped at 32 bits: "&H-FFFFFFFF" is -4294967295 + 4294967296 = 1.
  // Without a minus, anything below 65536 is read as 16 bits, so FFFF gives -1, while 10000 stays
  // 65536 and 80000000 becomes -2147483648.
  if (minus) {
    value = -m < INT32_MIN ? -m + 4294967296LL : -m;
  } else if (m < 65536) {
    value = m >= 32768 ? m - 65536 : m;
  } else {
    value = m > INT32_MAX ? m - 4294967296LL : m;
  }
  LeadingNumberResult result = TypeCheck(s, at, static_cast<double>(value), Shape{});
  result.hasDigits = !digits.empty();
  return result;
}

enum class State { kStart, kWhole, kFraction, kExponentStart, kExponentDigits };

// Walks the text once and sorts its characters into five strings. typeAt stays one past the last
// character taken, and that is where a type character must stand.
LeadingNumberResult ReferenceDecimal(const std::string& s, size_t at) {
  State state = State::kStart;
  std::string sign, whole, fraction, exponentSign, exponentDigits;
  Shape shape;
  size_t typeAt = at;
  for (size_t k = at; k < s.size(); ++k) {
    const char c = s[k];
    const bool begun = typeAt != at;
    // Blanks are passed over once something has been taken, without moving typeAt. "1 2" is
    // therefore 12, but in "1.5 %" typeAt stays on the blank and the percent sign is not seen.
    // Before the first character taken a blank ends the number, so "\r42" gives 0.
    if (begun && OneOf(c, " \t\n\r")) {
      continue;
    }
    const bool digit = c >= '0' && c <= '9';
    const bool exponentLetter = Upper(c) == 'E' || Upper(c) == 'D';
    bool taken = true;
    switch (state) {
      // A sign is accepted only in this state; anything else is handled as in kWhole.
      case State::kStart:
        if (OneOf(c, "+-")) {
          sign = c;
          state = State::kWhole;
          break;
        }
        [[fallthrough]];
      case State::kWhole:
        if (digit) {
          whole += c;
          state = State::kWhole;
        } else if (c == '.') {
          shape.point = true;
          state = State::kFraction;
        } else if (exponentLetter) {
          shape.exponent = true;
          state = State::kExponentStart;
        } else {
          taken = false;
        }
        break;
      case State::kFraction:
        if (digit) {
          fraction += c;
          ++shape.decimals;
        } else if (exponentLetter) {
          shape.exponent = true;
          state = State::kExponentStart;
        } else {
          taken = false;
        }
        break;
      case State::kExponentStart:
        if (OneOf(c, "+-")) {
          exponentSign = c;
          state = State::kExponentDigits;
        } else if (digit) {
          exponentDigits += c;
          state = State::kExponentDigits;
        } else {
          taken = false;
        }
        break;
      case State::kExponentDigits:
        taken = digit;
        if (digit) {
          exponentDigits += c;
        }
        break;
    }
    if (!taken) {
      break;
    }
    typeAt = k + 1;
  }
  double value = 0;
  if (!whole.empty() || !fraction.empty()) {
    // Empty parts are filled so that strtod gets a complete number: "- 1 . 5 e\t1" becomes
    // "-1.5e1", and "12E+" becomes "12.e+0". The letter D is written as e, which strtod
    // understands.
    const std::string canonical = sign + (whole.empty() ? "0" : whole) + "." + fraction + "e" +
                                  exponentSign + (exponentDigits.empty() ? "0" : exponentDigits);
    value = std::strtod(canonical.c_str(), nullptr);
  }
  // Only a value too large is an error; one too small comes back from strtod as zero or a tiny
  // number and is kept.
  if (std::isinf(value)) {
    return {0, format_error::kOverflow};
  }
  LeadingNumberResult result = TypeCheck(s, typeAt, value, shape);
  result.hasDigits = !whole.empty() || !fraction.empty();
  return result;
}

LeadingNumberResult ReferenceParse(const std::string& s) {
  // A carriage return is not among the leading blanks. A text of blanks only goes on as an empty
  // number.
  size_t at = s.find_first_not_of(std::string_view(" \t\n"));
  if (at == std::string::npos) {
    at = s.size();
  }
  return at < s.size() && s[at] == '&' ? ReferenceRadix(s, at) : ReferenceDecimal(s, at);
}

// Keeps control characters visible in failure messages, where a raw carriage return could hide
// part of the text.
std::string Escaped(const std::string& s) {
  std::string out;
  for (char c : s) {
    out += c == '\t' ? "\\t" : c == '\n' ? "\\n" : c == '\r' ? "\\r" : std::string(1, c);
  }
  return out;
}

TEST(ParseLeadingNumberPropertyTest, AgreesWithAPlainReadingOfTheRule) {
  // Digits weigh most; everything else is a character the rule treats specially, or one it
  // must stop at.
  const std::string_view alphabet =
      "0123456789012345678901234567890123456789"
      "&&&HhOo+-+-..EeDd \t\n\r!#%%&@@AFXz89";
  // The prefixes steer many texts into the radix and sign paths, which random characters alone
  // would seldom enter; the empty ones leave the start to chance.
  const std::string_view starts[] = {"", "", "", "&H", "&O", "&", "-", " ", "&H-", "."};
  // The fixed seed makes a failing run repeatable with the same standard library.
  std::mt19937 random(20240521);
  std::uniform_int_distribution<size_t> pickChar(0, alphabet.size() - 1);
  std::uniform_int_distribution<size_t> pickStart(0, std::size(starts) - 1);
  std::uniform_int_distribution<int> pickLength(0, 24);

  constexpr int kCases = 300'000;
  int overflows = 0;
  int mismatches = 0;
  for (int i = 0; i < kCases; ++i) {
    std::string text(starts[pickStart(random)]);
    for (int n = pickLength(random); n > 0; --n) {
      text += alphabet[pickChar(random)];
    }
    const LeadingNumberResult expected = ReferenceParse(text);
    const LeadingNumberResult actual = ParseLeadingNumber(text);
    ASSERT_EQ(actual.errorNumber, expected.errorNumber) << '"' << Escaped(text) << '"';
    // After an error only the error number is compared. The values must match exactly, not nearly,
    // though -0 and 0 compare equal.
    if (expected.ok()) {
      ASSERT_EQ(actual.value, expected.value) << '"' << Escaped(text) << '"';
      ASSERT_EQ(actual.hasDigits, expected.hasDigits) << '"' << Escaped(text) << '"';
    }
    overflows += expected.errorNumber == format_error::kOverflow ? 1 : 0;
    mismatches += expected.errorNumber == format_error::kTypeMismatch ? 1 : 0;
  }
  // The generator has to reach both failures often enough for the comparison to mean something.
  EXPECT_GT(overflows, kCases / 1000);
  // With 300,000 texts the floors are 300 overflows and 3,000 mismatches. A change to the alphabet
  // or the prefixes can push the counts below them.
  EXPECT_GT(mismatches, kCases / 100);
}

}  // namespace
}  // namespace do2zo4
