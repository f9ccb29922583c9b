// The packed screen image: a four-byte window header (1-based screen rows and columns) followed by
// a run-length coded stream of text cells, the decoder that turns the stream back into cells, and
// the banner the run shows at start, held in its packed form.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace do2zo4 {

// A pair starting with this byte is a run escape: its second byte N repeats the next pair N + 1
// times. It is also how a cell showing character 07h is stored (escape with N = 0).
inline constexpr uint8_t kRunEscape = 0x07;
inline constexpr size_t kImageHeaderSize = 4;

// One text cell as video memory holds it: character in the low byte, attribute in the high byte.
struct ScreenCell {
  uint8_t character = 0;
  uint8_t attribute = 0;

  uint16_t Word() const { return static_cast<uint16_t>(character | attribute << 8); }
  friend bool operator==(const ScreenCell&, const ScreenCell&) = default;
};

// The window an image covers, inclusive and 1-based, exactly as its header stores it. Nothing is
// checked against a screen here; an inverted window (bottom above top, right left of left) has
// no cells.
struct ImageWindow {
  uint8_t topRow = 0;
  uint8_t leftColumn = 0;
  uint8_t bottomRow = 0;
  uint8_t rightColumn = 0;

  // Rows and cells per row; 0 for an inverted window.
  int Rows() const { return bottomRow >= topRow ? bottomRow - topRow + 1 : 0; }
  int Columns() const { return rightColumn >= leftColumn ? rightColumn - leftColumn + 1 : 0; }
  int CellCount() const { return Rows() * Columns(); }
};

// A packed image seen through the bytes it occupies. It neither owns nor copies them, and nothing
// it does reads outside them.
class ScreenImage {
 public:
  explicit constexpr ScreenImage(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  // The header, or nothing when the bytes end before its four bytes.
  std::optional<ImageWindow> Window() const;
  // The coded cell stream: everything after the header (empty when the header is short).
  std::span<const uint8_t> CellStream() const;

 private:
  std::span<const uint8_t> bytes_;
};

// Equal cells that follow one another in the stream.
struct ScreenCellRun {
  ScreenCell cell;
  int count = 0;
};

// Reads cells from a coded stream strictly in order and only as they are asked for, so the bytes
// after the last cell a caller needs are never touched. A run's owed copies live in this object,
// which is made afresh for each painting: nothing of one image reaches the next.
class ScreenImageDecoder {
 public:
  explicit ScreenImageDecoder(std::span<const uint8_t> cellStream) : stream_(cellStream) {}

  // The next cell, or nothing once the stream ends before a whole cell: a lone trailing byte, or
  // an escape without the pair it repeats. After that it keeps answering nothing.
  std::optional<ScreenCell> Next();
  // The next cells as one run of equal cells, at most `most` (at least 1) of them: the rest of
  // a run stays owed to the calls after. Ends as Next does; Next and NextRun may be mixed.
  std::optional<ScreenCellRun> NextRun(int most);
  // Bytes of the stream consumed by the cells handed out so far.
  size_t BytesRead() const { return position_; }

 private:
  std::span<const uint8_t> stream_;
  size_t position_ = 0;
  int pendingRepeats_ = 0;  // copies of lastCell_ still owed
  ScreenCell lastCell_{};
};

// The banner: the full 80 x 25 screen, the title on row 1 in bright white on red over a cyan
// field, in its packed form.
inline constexpr size_t kBannerImageSize = 136;
extern const std::array<uint8_t, kBannerImageSize> BannerImage;

}  // namespace do2zo4
