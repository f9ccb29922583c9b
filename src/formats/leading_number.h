// The text-to-number rule that turns the stem of a day file's name into a value: the leading
// number of a text, decimal or in the &H / &O radix forms, with its optional type character.
// Pure: no platform calls, no allocation, linear in the length of the text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace do2zo4 {

// Error numbers the schedule formats report, in the numbering of the failure report's texts.
namespace format_error {
inline constexpr uint8_t kNone = 0;
inline constexpr uint8_t kIllegalFunctionCall = 5;
inline constexpr uint8_t kOverflow = 6;
inline constexpr uint8_t kTypeMismatch = 13;
}  // namespace format_error

struct LeadingNumberResult {
  double value = 0.0;       // meaningful only when errorNumber is 0
  uint8_t errorNumber = 0;  // 0, format_error::kOverflow or format_error::kTypeMismatch
  // Whether the number has digits of its own: "0" and ".0" do; "ABC", "-", "E5" and "&H" read
  // as 0 with none, which is how a text without a leading number reads.
  bool hasDigits = false;
  bool ok() const { return errorNumber == format_error::kNone; }
};

// Reads the number at the start of `text` and ignores whatever follows it.
//
// Leading blanks, tabs and line feeds are skipped; letters match in either case.
// - Radix form: "&H" hex digits, "&O" octal digits, "&" followed by anything else octal digits
//   from that character on; an optional + or - between prefix and digits; no blanks inside. An
//   unsigned value below 65536 reads as signed 16-bit (&HFFFF = -1), a larger one as signed
//   32-bit; with a minus the value is negated and read as signed 32-bit (&H-FFFF = -65535). No
//   digits give 0. More digits than 32 bits can hold fail with kOverflow.
// - Decimal form: optional sign, digits with at most one point, optionally E or D with an
//   optional sign and digits (none means exponent 0). Once the number has begun, blanks, tabs,
//   line feeds and carriage returns between its characters are skipped. No mantissa digits give
//   0. The value is the correctly rounded double; beyond the double range fails with kOverflow.
// - A type character right after the last character of the number (no blank between) is checked:
//   ! and # always pass; % needs no point, no exponent and -32768..32767; & needs no point, no
//   exponent and the signed 32-bit range; @ needs no exponent and at most four decimals. Failing
//   that gives kTypeMismatch. An overflowing number fails with kOverflow before its type
//   character is looked at.
LeadingNumberResult ParseLeadingNumber(std::string_view text);

// The value of a text that is nothing but an optional sign and 1 to 15 decimal digits, which
// ParseLeadingNumber reads as exactly that integer; nullopt for any other text. Most stems of
// day files' names are such plain numbers; inline, as every file's day number asks it first.
inline std::optional<int64_t> PlainDecimalValue(std::string_view text) {
  const size_t signs = !text.empty() && (text.front() == '-' || text.front() == '+') ? 1 : 0;
  const std::string_view digits = text.substr(signs);
  // Fifteen digits stay below 2^53, so the value is also exact as a double.
  if (digits.empty() || digits.size() > 15) return std::nullopt;
  int64_t value = 0;
  for (const char c : digits) {
    const auto digit = static_cast<unsigned char>(c - '0');  // wraps round below '0'
    if (digit > 9) return std::nullopt;
    value = value * 10 + digit;
  }
  return signs != 0 && text.front() == '-' ? -value : value;
}

}  // namespace do2zo4
