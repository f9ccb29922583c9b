#include "screen/screen_image.h"

#include <algorithm>

namespace do2zo4 {

std::optional<ImageWindow> ScreenImage::Window() const {
  if (bytes_.size() < kImageHeaderSize) return std::nullopt;
  return ImageWindow{bytes_[0], bytes_[1], bytes_[2], bytes_[3]};
}

std::span<const uint8_t> ScreenImage::CellStream() const {
  if (bytes_.size() < kImageHeaderSize) return {};
  return bytes_.subspan(kImageHeaderSize);
}

std::optional<ScreenCell> ScreenImageDecoder::Next() {
  const std::optional<ScreenCellRun> run = NextRun(1);
  if (!run) return std::nullopt;
  return run->cell;
}

std::optional<ScreenCellRun> ScreenImageDecoder::NextRun(int most) {
  if (pendingRepeats_ == 0) {
    const size_t left = stream_.size() - position_;
    if (left < 2) return std::nullopt;
    if (stream_[position_] != kRunEscape) {
      lastCell_ = {stream_[position_], stream_[position_ + 1]};
      position_ += 2;
      pendingRepeats_ = 1;
    } else {
      // The pair after an escape is taken as it is, so it may itself start with 07h.
      if (left < 4) return std::nullopt;
      pendingRepeats_ = stream_[position_ + 1] + 1;
      lastCell_ = {stream_[position_ + 2], stream_[position_ + 3]};
      position_ += 4;
    }
  }
  const int count = std::min(pendingRepeats_, most);
  pendingRepeats_ -= count;
  return ScreenCellRun{lastCell_, count};
}

// Kept item by item, each run with the cells it paints, so the bytes can be read against the
// screen.
// clang-format off
const std::array<uint8_t, kBannerImageSize> BannerImage = {
    // Header: rows 1 to 25, columns 1 to 80.
    0x01, 0x01, 0x19, 0x50,
    // Row 1, columns 1-23: " Meridax Appointer v 4."
    ' ', 0x4F, 'M', 0x4F, 'e', 0x4F, 'r', 0x4F, 'i', 0x4F, 'd', 0x4F, 'a', 0x4F, 'x', 0x4F,
    ' ', 0x4F, 'A', 0x4F, 'p', 0x4F, 'p', 0x4F, 'o', 0x4F, 'i', 0x4F, 'n', 0x4F, 't', 0x4F,
    'e', 0x4F, 'r', 0x4F, ' ', 0x4F, 'v', 0x4F, ' ', 0x4F, '4', 0x4F, '.', 0x4F,
    // Columns 24-25: "0" twice.
    0x07, 0x01, 0x30, 0x4F,
    // Columns 26-46: " Converter DO2ZO4.EXE"
    ' ', 0x4F, 'C', 0x4F, 'o', 0x4F, 'n', 0x4F, 'v', 0x4F, 'e', 0x4F, 'r', 0x4F, 't', 0x4F,
    'e', 0x4F, 'r', 0x4F, ' ', 0x4F, 'D', 0x4F, 'O', 0x4F, '2', 0x4F, 'Z', 0x4F, 'O', 0x4F,
    '4', 0x4F, '.', 0x4F, 'E', 0x4F, 'X', 0x4F, 'E', 0x4F,
    // Columns 47-80: 34 spaces.
    0x07, 0x21, 0x20, 0x4F,
    // Rows 2-4 and row 5 columns 1-4: 244 spaces, bright white on cyan.
    0x07, 0xF3, 0x20, 0x3F,
    // Row 5 columns 5-22: 18 spaces, black on cyan.
    0x07, 0x11, 0x20, 0x30,
    // The rest of the screen: six runs of 256 spaces and one of 122.
    0x07, 0xFF, 0x20, 0x3F,
    0x07, 0xFF, 0x20, 0x3F,
    0x07, 0xFF, 0x20, 0x3F,
    0x07, 0xFF, 0x20, 0x3F,
    0x07, 0xFF, 0x20, 0x3F,
    0x07, 0xFF, 0x20, 0x3F,
    0x07, 0x79, 0x20, 0x3F,
};
// clang-format on

}  // namespace do2zo4
