#include "formats/leading_number.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdlib>

namespace do2zo4 {
namespace {

// A double's exact decimal expansion never needs more than 767 significant digits to decide its
// rounding, so digits past this many only matter as "something nonzero follows" (kept as one
// trailing 1). This keeps the work and the buffer fixed however long the text is.
constexpr size_t kMaxSignificantDigits = 800;

// Exponent digits stop counting here; the cap is far beyond any text's length, so the sign and
// size of the final scale stay right.
constexpr int64_t kExponentCap = 100'000'000'000'000'000;

// With at most kMaxSignificantDigits + 1 digits, a scale beyond this is infinity or zero anyway.
constexpr int64_t kScaleLimit = 100'000;

constexpr int kEnd = -1;

bool IsLeadingBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n';
}
bool IsInnerBlank(char c) {
  return IsLeadingBlank(c) || c == '\r';
}
bool IsDigit(int c) {
  return c >= '0' && c <= '9';
}
int Upper(int c) {
  return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c;
}

// Value of `c` as a digit of `radix` (8 or 16), or -1.
int RadixDigit(char c, int radix) {
  int value = -1;
  if (IsDigit(c)) {
    value = c - '0';
  } else if (Upper(c) >= 'A' && Upper(c) <= 'F') {
    value = Upper(c) - 'A' + 10;
  }
  return value < radix ? value : -1;
}

struct NumberShape {
  bool hasPoint = false;
  bool hasExponent = false;
  size_t decimals = 0;
};

// Checks and consumes the type character that may stand at the start of `rest`.
LeadingNumberResult CheckTypeCharacter(std::string_view rest, double value, NumberShape shape) {
  LeadingNumberResult result{value, format_error::kNone};
  if (rest.empty()) {
    return result;
  }
  bool fits = true;
  switch (rest.front()) {
    case '%':
      fits = !shape.hasPoint && !shape.hasExponent && value >= -32768.0 && value <= 32767.0;
      break;
    case '&':
      fits =
          !shape.hasPoint && !shape.hasExponent && value >= -2147483648.0 && value <= 2147483647.0;
      break;
    case '@':
      fits = !shape.hasExponent && shape.decimals <= 4;
      break;
    default:  // ! and # always fit; anything else is simply not part of the number
      break;
  }
  if (!fits) {
    result.errorNumber = format_error::kTypeMismatch;
  }
  return result;
}

// `text` starts at the ampersand.
LeadingNumberResult ParseRadixNumber(std::string_view text) {
  size_t at = 1;
  int radix = 8;
  if (at < text.size() && Upper(text[at]) == 'H') {
    radix = 16;
    ++at;
  } else if (at < text.size() && Upper(text[at]) == 'O') {
    ++at;
  }
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    negative = text[at] == '-';
    ++at;
  }
  uint64_t magnitude = 0;
  bool tooLarge = false;
  const size_t digitsFrom = at;
  for (; at < text.size() && RadixDigit(text[at], radix) >= 0; ++at) {
    if (!tooLarge) {
      magnitude = magnitude * static_cast<uint64_t>(radix) +
                  static_cast<uint64_t>(RadixDigit(text[at], radix));
      tooLarge = magnitude > UINT32_MAX;
    }
  }
  if (tooLarge) {
    return {0.0, format_error::kOverflow};
  }
  const auto bits = static_cast<uint32_t>(magnitude);
  int32_t value = 0;
  if (negative) {
    value = static_cast<int32_t>(0u - bits);
  } else if (bits < 65536) {
    value = static_cast<int16_t>(static_cast<uint16_t>(bits));
  } else {
    value = static_cast<int32_t>(bits);
  }
  LeadingNumberResult result = CheckTypeCharacter(text.substr(at), value, NumberShape{});
  result.hasDigits = at > digitsFrom;
  return result;
}

// Walks the characters of a decimal number, skipping inner blanks once the number has begun.
class DecimalReader {
 public:
  explicit DecimalReader(std::string_view text) : text_(text) {}

  // The next character of the number, or kEnd.
  int Peek() {
    next_ = end_;
    if (begun_) {
      while (next_ < text_.size() && IsInnerBlank(text_[next_])) {
        ++next_;
      }
    }
    return next_ < text_.size() ? static_cast<unsigned char>(text_[next_]) : kEnd;
  }

  // Takes the character that the last Peek returned.
  void Take() {
    end_ = next_ + 1;
    begun_ = true;
  }

  // What follows the last character taken: where a type character has to stand.
  std::string_view Rest() const { return text_.substr(end_); }

 private:
  std::string_view text_;
  size_t end_ = 0;
  size_t next_ = 0;
  bool begun_ = false;
};

// The mantissa's significant digits, with everything past kMaxSignificantDigits folded away.
class SignificantDigits {
 public:
  void Add(int digit) {
    if (count_ == 0 && digit == '0') {
      return;
    }
    if (count_ < kMaxSignificantDigits) {
      digits_[count_++] = static_cast<char>(digit);
    } else {
      ++dropped_;
      droppedNonZero_ = droppedNonZero_ || digit != '0';
    }
  }

  // The correctly rounded value of digits x 10^scale; infinite when out of range.
  double Value(bool negative, int64_t scale) const {
    if (count_ == 0) {
      return 0.0;
    }
    // Most stems are a few digits: an integer below 2^53 and a power of ten up to 10^22 are
    // both exact doubles, so one multiplication or division rounds correctly by itself.
    static constexpr std::array<double, 23> kPowersOfTen = {
        1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
        1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    if (count_ <= 15 && dropped_ == 0 && scale >= -22 && scale <= 22) {
      uint64_t mantissa = 0;
      for (size_t i = 0; i < count_; ++i) mantissa = mantissa * 10 + (digits_[i] - '0');
      double value = static_cast<double>(mantissa);
      value = scale >= 0 ? value * kPowersOfTen[static_cast<size_t>(scale)]
                         : value / kPowersOfTen[static_cast<size_t>(-scale)];
      return negative ? -value : value;
    }
    std::array<char, kMaxSignificantDigits + 32> text{};
    size_t length = 0;
    if (negative) {
      text[length++] = '-';
    }
    for (size_t i = 0; i < count_; ++i) {
      text[length++] = digits_[i];
    }
    scale += dropped_;
    if (droppedNonZero_) {
      text[length++] = '1';
      --scale;
    }
    scale = std::clamp(scale, -kScaleLimit, kScaleLimit);
    text[length++] = 'e';
    // Room is reserved above; the exponent has at most seven characters.
    std::to_chars(text.data() + length, text.data() + text.size() - 1, scale);
    return std::strtod(text.data(), nullptr);
  }

 private:
  std::array<char, kMaxSignificantDigits> digits_{};
  size_t count_ = 0;
  int64_t dropped_ = 0;
  bool droppedNonZero_ = false;
};

// `text` starts at the first character after the leading blanks.
LeadingNumberResult ParseDecimalNumber(std::string_view text) {
  DecimalReader reader(text);
  NumberShape shape;
  SignificantDigits digits;
  bool negative = false;
  bool hasDigits = false;
  if (int c = reader.Peek(); c == '+' || c == '-') {
    negative = c == '-';
    reader.Take();
  }
  for (int c = reader.Peek();; c = reader.Peek()) {
    if (IsDigit(c)) {
      digits.Add(c);
      hasDigits = true;
      shape.decimals += shape.hasPoint ? 1 : 0;
    } else if (c == '.' && !shape.hasPoint) {
      shape.hasPoint = true;
    } else {
      break;
    }
    reader.Take();
  }
  int64_t exponent = 0;
  if (int c = Upper(reader.Peek()); c == 'E' || c == 'D') {
    shape.hasExponent = true;
    reader.Take();
    bool exponentNegative = false;
    if (c = reader.Peek(); c == '+' || c == '-') {
      exponentNegative = c == '-';
      reader.Take();
    }
    for (c = reader.Peek(); IsDigit(c); c = reader.Peek()) {
      if (exponent < kExponentCap) {
        exponent = exponent * 10 + (c - '0');
      }
      reader.Take();
    }
    exponent = exponentNegative ? -exponent : exponent;
  }
  const double value = digits.Value(negative, exponent - static_cast<int64_t>(shape.decimals));
  if (std::isinf(value)) {
    return {0.0, format_error::kOverflow};
  }
  LeadingNumberResult result = CheckTypeCharacter(reader.Rest(), value, shape);
  result.hasDigits = hasDigits;
  return result;
}

}  // namespace

LeadingNumberResult ParseLeadingNumber(std::string_view text) {
  size_t start = 0;
  while (start < text.size() && IsLeadingBlank(text[start])) {
    ++start;
  }
  text.remove_prefix(start);
  if (!text.empty() && text.front() == '&') {
    return ParseRadixNumber(text);
  }
  // Most stems are plain numbers such as "123": nothing to skip, no point, exponent or type.
  if (const std::optional<int64_t> plain = PlainDecimalValue(text)) {
    return {static_cast<double>(*plain), format_error::kNone, true};
  }
  return ParseDecimalNumber(text);
}

}  // namespace do2zo4
