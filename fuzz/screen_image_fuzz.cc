// Any bytes as a packed image, on any screen and adapter the fake can pretend to be: painting must
// never read past the image's bytes (the sanitizer watches the end of the input) and never store
// outside the cells of the active page's screen.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "fake/video.h"
#include "screen/image_display.h"

namespace {

// Enough for a 255 x 255 window of plain pairs.
constexpr size_t kMaxImageSize = 4 + 2 * 255 * 255;
constexpr size_t kSettingsSize = 8;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kSettingsSize || size - kSettingsSize > kMaxImageSize) return 0;
  const std::span<const uint8_t> input(data, size);
  const std::span<const uint8_t> settings = input.first(kSettingsSize);
  const std::span<const uint8_t> image = input.subspan(kSettingsSize);

  // One fake for the whole session: building one fills 64 KiB of video memory, which would cost
  // more than the painting. Only its log and counters matter here, so those are reset.
  static do2zo4::FakeVideo video;
  video.calls.clear();
  video.portReads = 0;
  video.presents = 0;
  video.mode.columns = settings[0];
  video.mode.activePage = settings[1];
  video.regenLength = static_cast<uint16_t>(settings[2] << 8 | settings[3]);
  video.crtBaseLow = (settings[4] & 1) != 0 ? 0xB4 : 0xD4;
  // The plain monochrome adapter is probed 32,769 times; keep it to one input in eight.
  const bool hercules = (settings[4] & 0x0E) != 0x0E;
  video.displayCombination = {static_cast<uint8_t>((settings[5] & 1) != 0 ? 0x1A : 0x00),
                              static_cast<uint8_t>(settings[5] >> 1), 0};
  video.egaInformation = {static_cast<uint8_t>((settings[6] & 1) != 0 ? 0x10 : 0x03),
                          static_cast<uint8_t>((settings[6] >> 1) & 1), 0,
                          static_cast<uint8_t>(settings[6] >> 2)};
  // Status bit 0 alternates so retrace waits end; bit 7 moves only on a Hercules card.
  video.portReader = [hercules](uint16_t, uint64_t index) -> uint8_t {
    const auto retrace = static_cast<uint8_t>(index & 1);
    return hercules && retrace != 0 ? static_cast<uint8_t>(0x80 | retrace) : retrace;
  };
  const auto mode = static_cast<do2zo4::DisplayMode>(settings[7] % 8 - 2);

  do2zo4::ScreenImageDisplay display(video);
  display.DisplayScreenImage(image, mode);

  const do2zo4::VideoState& state = display.State();
  const auto pageSegment =
      static_cast<uint16_t>(state.videoSegment + video.mode.activePage * (video.regenLength >> 4));
  const uint32_t pageStart = uint32_t{pageSegment} << 4;
  const uint32_t pageEnd = pageStart + 25u * 2u * video.mode.columns;
  // Each screen cell is stored at most once: window cells are distinct.
  std::vector<bool> stored(25u * video.mode.columns, false);
  for (const auto& call : video.calls) {
    if (call.event != do2zo4::FakeVideo::Event::kStoreWord) continue;
    if (call.detail < pageStart || call.detail >= pageEnd || (call.detail - pageStart) % 2 != 0) {
      std::abort();
    }
    const size_t cell = (call.detail - pageStart) / 2;
    if (stored[cell]) std::abort();
    stored[cell] = true;
  }
  if (!video.interruptsEnabled || video.presents != 1) std::abort();
  return 0;
}
