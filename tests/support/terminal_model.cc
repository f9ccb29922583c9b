// The model's parser: CSI sequences with numeric parameters, UTF-8 text, CR and LF.
#include "terminal_model.h"

#include <algorithm>
#include <charconv>

namespace do2zo4::support {
namespace {

constexpr char kEscape = '\x1b';

// Splits at semicolons. A missing number counts as 0, so "1;;31" gives 1, 0, 31 and an empty
// string gives a single 0; callers rely on there being at least one element.
std::vector<int> Numbers(std::string_view parameters) {
  std::vector<int> numbers;
  size_t start = 0;
  while (start <= parameters.size()) {
    // find returns npos for the last number, and min turns that into the end of the text.
    const size_t end = std::min(parameters.find(';', start), parameters.size());
    int value = 0;
    std::from_chars(parameters.data() + start, parameters.data() + end, value);
    numbers.push_back(value);
    // After the last number this is one past the size, which ends the loop. A trailing semicolon
    // leaves `start` equal to the size and so yields one more 0.
    start = end + 1;
  }
  return numbers;
}

// The length of the UTF-8 character that starts with `lead`, 0 for a byte that cannot start one.
size_t Utf8Length(unsigned char lead) {
  // Each mask keeps the bits that mark the length: 0xC3 & 0xE0 is 0xC0, so 2 bytes. Continuation
  // bytes, 0x80 to 0xBF, match none and give 0.
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 0;
}

}  // namespace

TerminalModel::TerminalModel(int rows, int columns)
    : rows_(rows), columns_(columns), cells_(static_cast<size_t>(rows * columns)) {}

// Cells lie row after row: with 80 columns, row 2, column 5 is cell 165. The range is not checked,
// so callers must stay within the grid.
size_t TerminalModel::Index(int row, int column) const {
  return static_cast<size_t>(row * columns_ + column);
}

void TerminalModel::Feed(std::string_view input, bool newlineIsCrLf) {
  // What the last call left unfinished goes in front, so input may be split at any byte.
  const std::string bytes = partial_ + std::string(input);
  partial_.clear();
  size_t at = 0;
  while (at < bytes.size()) {
    const char byte = bytes[at];
    if (byte == kEscape) {
      // Each break leaves `at` on the first byte of the incomplete item, which is what gets saved
      // after the loop.
      if (at + 1 >= bytes.size()) break;
      if (bytes[at + 1] != '[') {
        unknown_.push_back(bytes.substr(at, 2));
        at += 2;
        continue;
      }
      // A byte from 0x40 to 0x7E ends the sequence; what lies before it is the parameters. In ESC
      // [1;31m they are "1;31" and the final byte is 'm'.
      size_t end = at + 2;
      while (end < bytes.size() && (bytes[end] < 0x40 || bytes[end] > 0x7E)) ++end;
      if (end >= bytes.size()) break;
      ControlSequence(std::string_view(bytes).substr(at + 2, end - at - 2), bytes[end]);
      at = end + 1;
    } else if (byte == '\r') {
      cursorColumn_ = 0;
      pendingWrap_ = false;
      ++at;
    } else if (byte == '\n') {
      if (newlineIsCrLf) cursorColumn_ = 0;
      // A newline after a completely filled row must move down once, not once for the wrap and
      // again for itself.
      pendingWrap_ = false;
      LineFeed();
      ++at;
    } else if (static_cast<unsigned char>(byte) < 0x20 || byte == 0x7F) {
      unknown_.push_back(std::string(1, byte));
      ++at;
    } else {
      const size_t length = Utf8Length(static_cast<unsigned char>(byte));
      if (length == 0) {
        unknown_.push_back(std::string(1, byte));
        ++at;
        continue;
      }
      if (at + length > bytes.size()) break;
      Put(bytes.substr(at, length));
      at += length;
    }
  }
  // Empty when everything was consumed, since `at` then equals the size.
  partial_ = bytes.substr(at);
}

std::string TerminalModel::RowText(int row) const {
  std::string text;
  for (int column = 0; column < columns_; ++column) text += At(row, column).glyph;
  return text;
}

// Wrapping is deferred: a character in the last column leaves the cursor there, and only the next
// one moves to a new row. A full bottom row therefore does not scroll by itself.
void TerminalModel::Put(std::string glyph) {
  if (pendingWrap_) {
    cursorColumn_ = 0;
    pendingWrap_ = false;
    LineFeed();
  }
  ModelCell& cell = cells_[Index(cursorRow_, cursorColumn_)];
  // Copies the colours and attributes, and with them the pen's blank glyph, so the real glyph must
  // be set after it.
  cell = pen_;
  cell.glyph = std::move(glyph);
  if (cursorColumn_ == columns_ - 1) {
    pendingWrap_ = true;
  } else {
    ++cursorColumn_;
  }
}

void TerminalModel::LineFeed() {
  if (cursorRow_ < rows_ - 1) {
    ++cursorRow_;
    return;
  }
  ++scrolls_;
  // Moves the top row to the end, where the next line blanks it with default colours, whatever the
  // pen holds.
  std::rotate(cells_.begin(), cells_.begin() + columns_, cells_.end());
  std::fill(cells_.end() - columns_, cells_.end(), ModelCell{});
}

void TerminalModel::ControlSequence(std::string_view parameters, char final) {
  // Tested first because the check below records all other '?' sequences as unknown.
  if (parameters == "?25" && (final == 'h' || final == 'l')) {
    cursorVisible_ = final == 'h';
    return;
  }
  if (!parameters.empty() && parameters[0] == '?') {
    unknown_.push_back(std::string(parameters) + final);
    return;
  }
  const std::vector<int> numbers = Numbers(parameters);
  switch (final) {
    case 'H': {
      // Positions count from 1, and a missing or zero one means 1. On a 25 by 80 screen, "5;200"
      // puts the cursor at row 4, column 79, counted from 0.
      const int row = numbers.size() > 0 && numbers[0] > 0 ? numbers[0] : 1;
      const int column = numbers.size() > 1 && numbers[1] > 0 ? numbers[1] : 1;
      cursorRow_ = std::min(row, rows_) - 1;
      cursorColumn_ = std::min(column, columns_) - 1;
      pendingWrap_ = false;
      return;
    }
    case 'C':
      // A count of 0 or none moves one column, and the cursor stops at the last column without
      // wrapping.
      cursorColumn_ = std::min(cursorColumn_ + std::max(numbers[0], 1), columns_ - 1);
      pendingWrap_ = false;
      return;
    case 'J':
      // Only a full clear is known, and it leaves the cursor where it is. Other values, including
      // none, leave the switch and are recorded as unknown.
      if (numbers[0] == 2) {
        std::fill(cells_.begin(), cells_.end(), ModelCell{});
        return;
      }
      break;
    case 'm':
      SelectGraphicRendition(parameters);
      return;
    default:
      break;
  }
  unknown_.push_back(std::string(parameters) + final);
}

void TerminalModel::SelectGraphicRendition(std::string_view parameters) {
  const std::vector<int> numbers = Numbers(parameters);
  for (size_t i = 0; i < numbers.size(); ++i) {
    const int n = numbers[i];
    // A bare ESC [m also lands here, as Numbers turns empty parameters into one 0.
    if (n == 0) {
      pen_ = ModelCell{};
    } else if (n == 1) {
      pen_.bold = true;
    } else if (n == 22) {
      pen_.bold = false;
    } else if (n == 5) {
      pen_.blink = true;
    } else if (n == 25) {
      pen_.blink = false;
    } else if (n >= 30 && n <= 37) {
      pen_.foreground = ModelColour::Numbered(static_cast<uint32_t>(n - 30));
    } else if (n >= 90 && n <= 97) {
      // Bright colours follow the eight normal ones, so 91 becomes 9.
      pen_.foreground = ModelColour::Numbered(static_cast<uint32_t>(n - 90 + 8));
    } else if (n >= 40 && n <= 47) {
      pen_.background = ModelColour::Numbered(static_cast<uint32_t>(n - 40));
    } else if (n >= 100 && n <= 107) {
      pen_.background = ModelColour::Numbered(static_cast<uint32_t>(n - 100 + 8));
    } else if (n == 39) {
      pen_.foreground = {};
    } else if (n == 49) {
      pen_.background = {};
    } else if ((n == 38 || n == 48) && i + 1 < numbers.size()) {
      // The operands must be skipped along with the code: in "38;5;1", the 5 and 1 would otherwise
      // turn on blink and bold.
      ModelColour& target = n == 38 ? pen_.foreground : pen_.background;
      if (numbers[i + 1] == 5 && i + 2 < numbers.size()) {
        target = ModelColour::Numbered(static_cast<uint32_t>(numbers[i + 2]));
        i += 2;
      } else if (numbers[i + 1] == 2 && i + 4 < numbers.size()) {
        // Packs the three parts as 0xRRGGBB: 255, 128, 0 gives 0xFF8000.
        target = ModelColour::Rgb(
            static_cast<uint32_t>(numbers[i + 2] << 16 | numbers[i + 3] << 8 | numbers[i + 4]));
        i += 4;
      } else {
        // How many operands belong to this form is not known, so the rest is dropped; changes made
        // by earlier codes remain.
        unknown_.push_back("SGR " + std::string(parameters));
        return;
      }
    } else {
      // Records the whole parameter text and goes on with the next code, so two unknown codes add
      // two entries.
      unknown_.push_back("SGR " + std::string(parameters));
    }
  }
}

}  // namespace do2zo4::support
