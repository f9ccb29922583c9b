// Feeds arbitrary bytes to the day-number rule, as a text, as a 12-character name-table entry and
// as an entry of any length, and checks what must hold for every input.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "formats/leading_number.h"
#include "formats/schedule_formats.h"

namespace {

using namespace do2zo4;

void Require(bool condition) {
  if (!condition) {
    std::abort();
  }
}

void CheckNumber(std::string_view text) {
  const LeadingNumberResult result = ParseLeadingNumber(text);
  Require(result.errorNumber == format_error::kNone ||
          result.errorNumber == format_error::kOverflow ||
          result.errorNumber == format_error::kTypeMismatch);
  Require(!result.ok() || std::isfinite(result.value));
  // Nothing after the number changes the number itself.
  const LeadingNumberResult longer = ParseLeadingNumber(std::string(text) + "\x01");
  Require(longer.errorNumber == result.errorNumber);
  Require(!result.ok() || longer.value == result.value);
}

void CheckEntry(std::string_view entry) {
  const DayNumberResult result = DayNumberFromName(entry);
  Require(result.errorNumber == format_error::kNone ||
          result.errorNumber == format_error::kIllegalFunctionCall ||
          result.errorNumber == format_error::kOverflow ||
          result.errorNumber == format_error::kTypeMismatch);
  if (!result.ok()) {
    Require(result.day == 0);
    return;
  }
  // The day is the stem's value rounded to nearest.
  const size_t first = entry.find_first_not_of(' ');
  const size_t last = entry.find_last_not_of(' ');
  Require(first != std::string_view::npos && last - first + 1 >= 4);
  const LeadingNumberResult stem = ParseLeadingNumber(entry.substr(first, last - first + 1 - 4));
  Require(stem.ok() && std::fabs(stem.value - result.day) <= 0.5);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  CheckNumber(text);
  CheckEntry(text);
  std::string entry(text.substr(0, 12));
  entry.resize(12, ' ');
  CheckEntry(entry);

  SlotRecord slot;
  slot.fill(0xEE);
  FillSlot(std::span<const uint8_t>(data, size), slot);
  for (size_t i = 0; i < slot.size(); ++i) {
    Require(slot[i] == (i < size ? data[i] : 0));
  }
  return 0;
}
