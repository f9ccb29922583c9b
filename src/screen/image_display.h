// Paints packed screen images straight into text video memory of the active page: finds the
// display adapter once, rewrites attributes for a display mode, waits for the retrace where the
// adapter needs it, and keeps the mouse cursor out of the way while it writes.
#pragma once

#include <cstdint>
#include <span>

#include "platform/video.h"

namespace do2zo4 {

// The adapter class detection settled on; kNone until it has run.
enum class AdapterCode : uint16_t {
  kNone = 0,
  kMonochrome = 1,      // monochrome display adapter
  kHercules = 2,        // monochrome card whose status bit 7 toggles
  kColourGraphics = 3,  // the one class that needs retrace waiting
  kEgaMonochrome = 4,
  kEgaColour = 5,
  kVgaMonochrome = 6,  // VGA, controller at 3B4h
  kVgaColour = 7,
  kMcgaMonochrome = 8,  // MCGA with a monochrome analog display
  kMcgaColour = 9,
  kEgaSwitches6Colour = 10,         // EGA whose switches AND 06h read 06h, in colour mode
  kVgaMonochromeOnColourBase = 11,  // monochrome analog display, controller at 3D4h
};

// Everything this subsystem remembers for the run. All zero until the first painting.
struct VideoState {
  uint16_t videoSegment = 0;  // B800h or B000h; 0 until detection has run
  uint16_t retracePort = 0;   // status port polled before each store, 0 for no waiting
  AdapterCode adapterCode = AdapterCode::kNone;
  uint8_t mousePresent = 0;  // non-zero once a mouse driver has been found
};

// How attributes are rewritten while painting: 1 to 4 pick a rewrite, every other value keeps
// the attributes the image holds.
using DisplayMode = int16_t;
using AttributeRewrite = uint8_t (*)(uint8_t attribute);
// The rewrite for a mode. Each rewrite maps its own output to itself.
AttributeRewrite AttributeRewriteFor(DisplayMode mode);

// The screen height images are clipped to; the width comes from the video BIOS.
inline constexpr int kScreenRows = 25;

class ScreenImageDisplay {
 public:
  // Nothing is asked of the video system until the first painting.
  explicit ScreenImageDisplay(PcVideo& video) : video_(video) {}

  // Paints the banner with the mode the variable holds. The variable is only read.
  void ShowBanner(const DisplayMode& mode);

  // Paints the image into the active page with the mode's attribute rewrite, then presents it.
  // The cursor and every cell outside the window stay as they were. Cells that fall outside the
  // current screen (its BIOS column count, 25 rows) are decoded but not stored. An image whose
  // bytes end early paints the cells it does hold and leaves the rest of its window alone; one
  // without a whole header paints nothing. Never fails.
  void DisplayScreenImage(std::span<const uint8_t> image, DisplayMode mode);

  // Identifies the adapter and fills the state; does nothing once an adapter code is known.
  // Probes a monochrome card's status port at most 32,769 times.
  void DetectVideo();

  // Stores one cell (character low, attribute high) at position in the page segment and moves
  // position on by one cell. With a non-zero port it first waits, without limit, for the end of
  // a retrace and the start of the next, with interrupts off from that start until the store.
  void WriteCell(uint16_t pageSegment, uint16_t& position, uint16_t cell, uint16_t port);

  // Looks for a mouse driver: status gets -1 when one answers a reset, 0 when none is installed
  // or vector 33h is empty (then nothing is called). Remembers the answer for the cursor calls.
  void ResetMouse(int16_t& status);
  // Hide and show the mouse cursor; nothing when no driver has been found.
  void HideMouseCursor();
  void ShowMouseCursor();

  const VideoState& State() const { return state_; }

 private:
  void PaintWindow(std::span<const uint8_t> image, DisplayMode mode);
  // Stores consecutive cells from position on, as WriteCell would one by one.
  void StoreRow(uint16_t pageSegment, uint16_t position, std::span<const uint16_t> cells,
                uint16_t port);

  PcVideo& video_;
  VideoState state_{};
};

}  // namespace do2zo4
