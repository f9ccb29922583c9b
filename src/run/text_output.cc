/*
 * Builds report text as strings and prints nothing itself. EscapedName walks a name from front to
 * back and offers bytes from 80h up to TextSequenceLength, which either accepts a whole UTF-8
 * character or leaves that one byte to AppendHex. The functions share no state and need no order
 * of calls. AppendLine does not look inside its fields, so a name that may hold a tab or line feed
 * has to be escaped before it gets there.
 */
#include "run/text_output.h"

namespace do2zo4 {
namespace {

void AppendHex(std::string& out, uint8_t byte) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  out += "\\x";
  out += kDigits[byte >> 4];
  out += kDigits[byte & 0xF];
}

// Characters that would move or reorder what a terminal shows after them: line and paragraph
// separators and the marks and overrides of text direction.
bool MovesText(uint32_t code) {
  return code == 0x061C || code == 0x200E || code == 0x200F || code == 0x2028 || code == 0x2029 ||
         (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069);
}

// The length of the well-formed UTF-8 sequence at the start of `bytes` that is plain text (no C1
// control character, nothing that moves text), 0 when there is none.
size_t TextSequenceLength(std::string_view bytes) {
  const auto at = [&](size_t i) { return static_cast<uint8_t>(bytes[i]); };
  const uint8_t lead = at(0);
  size_t length = 0;
  uint32_t lowest = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    lowest = 0xA0;  // U+0080 to U+009F are controls
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // The lowest code rejects overlong forms: E0h 80h AFh decodes to 2Fh, below 800h, so it is not
    // taken as text.
    lowest = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    lowest = 0x10000;
  } else {
    return 0;
  }
  if (bytes.size() < length) return 0;
  // The shifted mask keeps the lead byte's payload bits: 1Fh, 0Fh or 07h for lengths 2, 3 and 4.
  // E2h 80h AEh gives 2, then 80h, then 202Eh, which MovesText turns away.
  uint32_t code = lead & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) {
    if ((at(i) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (at(i) & 0x3F);
  }
  const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
  return code >= lowest && code <= 0x10FFFF && !surrogate && !MovesText(code) ? length : 0;
}

}  // namespace

std::string EscapedName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (size_t i = 0; i < name.size();) {
    const auto byte = static_cast<uint8_t>(name[i]);
    if (byte == '\\') {
      out += "\\\\";
    } else if (byte == '\t') {
      out += "\\t";
    } else if (byte == '\n') {
      out += "\\n";
    } else if (byte < 0x20 || byte == 0x7F) {
      AppendHex(out, byte);
    } else if (byte < 0x80) {
      out += static_cast<char>(byte);
    } else if (const size_t length = TextSequenceLength(name.substr(i)); length > 0) {
      out += name.substr(i, length);
      // Skips the single step below, as the whole character is consumed. After a rejected sequence
      // only one byte is passed, so its continuation bytes are judged, and escaped, one by one.
      i += length;
      continue;
    } else {
      AppendHex(out, byte);
    }
    ++i;
  }
  return out;
}

bool WantsColour(bool isTerminal, std::optional<std::string_view> noColor,
                 std::optional<std::string_view> term) {
  if (!isTerminal || (noColor && !noColor->empty())) return false;
  return term && !term->empty() && *term != "dumb";
}

std::string TextStyle::Toned(std::string_view text, Tone tone) const {
  if (!colour) return std::string(text);
  const std::string_view start = tone == Tone::kGood ? "\x1b[32m" : "\x1b[1;31m";
  return std::string(start) + std::string(text) + "\x1b[0m";
}

std::string NumberRanges(std::span<const int32_t> sortedDistinct) {
  if (sortedDistinct.empty()) return "-";
  std::string out;
  for (size_t i = 0; i < sortedDistinct.size();) {
    size_t end = i;
    // The sum cannot overflow on ascending distinct input, since a value with a successor is below
    // the int32_t maximum. For 1, 2, 3, 7 the first pass ends at index 2 and writes "1..3", the
    // second writes "7".
    while (end + 1 < sortedDistinct.size() && sortedDistinct[end + 1] == sortedDistinct[end] + 1) {
      ++end;
    }
    if (!out.empty()) out += ',';
    out += std::to_string(sortedDistinct[i]);
    if (end > i) out += ".." + std::to_string(sortedDistinct[end]);
    i = end + 1;
  }
  return out;
}

void AppendLine(std::string& text, std::initializer_list<std::string_view> fields) {
  bool first = true;
  for (const std::string_view field : fields) {
    if (!first) text += '\t';
    text += field;
    first = false;
  }
  text += '\n';
}

std::string Counted(uint64_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

}  // namespace do2zo4
