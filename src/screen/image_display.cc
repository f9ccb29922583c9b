/*
 * Decodes a packed image run by run and stores its cells in the active text page through PcVideo.
 * DisplayScreenImage wraps PaintWindow in the mouse cursor calls and then presents the result. The
 * first paint runs DetectVideo, which leaves segment, adapter code and retrace port in state_ for
 * later ones; the port decides whether StoreRow writes a row at once or cell by cell through
 * WriteCell. ResetMouse has to come before a paint if the cursor is to be hidden, because
 * mousePresent starts at zero.
 */
#include "screen/image_display.h"

#include <algorithm>
#include <array>
#include <optional>

#include "screen/screen_image.h"

namespace do2zo4 {
namespace {

constexpr uint16_t kColourSegment = 0xB800;
constexpr uint16_t kMonochromeSegment = 0xB000;
constexpr uint8_t kMonochromeCrtBase = 0xB4;  // controller at 3B4h
constexpr uint16_t kMonochromeStatusPort = 0x3BA;
constexpr uint16_t kColourStatusPort = 0x3DA;
constexpr uint8_t kHerculesBit = 0x80;
constexpr uint8_t kRetraceBit = 0x01;
constexpr int kHerculesProbeReads = 32768;
constexpr uint8_t kDisplayCombinationFunction = 0x1A;
constexpr uint8_t kVgaMonochromeDisplay = 0x07;
constexpr uint8_t kVgaColourDisplay = 0x08;
constexpr uint8_t kMcgaMonochromeDisplay = 0x0B;
constexpr uint8_t kNoEgaAnswer = 0x10;  // the subfunction, left unchanged when no EGA BIOS answers
constexpr uint8_t kEgaSwitchMask = 0x06;

uint8_t KeepAttribute(uint8_t a) {
  return a;
}
uint8_t GreyOnBlack(uint8_t a) {
  // Clears the background bits and sets the foreground to 7, keeping bits 7 and 3: 4Fh becomes
  // 0Fh.
  return static_cast<uint8_t>((a & 0x8F) | 0x07);
}
uint8_t BlackOnGrey(uint8_t a) {
  // Sets the background to 7 and clears the foreground's low three bits; bits 7 and 3 stay, so 4Fh
  // becomes 78h.
  return static_cast<uint8_t>((a | 0x70) & 0xF8);
}
uint8_t GreyOrBlackForeground(uint8_t a) {
  // Tests the foreground without its intensity bit: 3Fh becomes 0Fh, while 30h becomes 70h.
  return (a & 0x07) != 0 ? GreyOnBlack(a) : static_cast<uint8_t>(a | 0x70);
}
uint8_t GreyKeptElseBlackOnGrey(uint8_t a) {
  // Only a foreground of 7, bright or not, stays: 3Fh becomes 0Fh, but 3Eh goes to 78h.
  return (a & 0x07) == 0x07 ? static_cast<uint8_t>(a & 0x8F) : BlackOnGrey(a);
}

}  // namespace

AttributeRewrite AttributeRewriteFor(DisplayMode mode) {
  switch (mode) {
    case 1:
      return GreyOnBlack;
    case 2:
      return BlackOnGrey;
    case 3:
      return GreyOrBlackForeground;
    case 4:
      return GreyKeptElseBlackOnGrey;
    default:
      return KeepAttribute;
  }
}

void ScreenImageDisplay::ShowBanner(const DisplayMode& mode) {
  DisplayScreenImage(BannerImage, mode);
}

void ScreenImageDisplay::DisplayScreenImage(std::span<const uint8_t> image, DisplayMode mode) {
  HideMouseCursor();
  // PaintWindow's early returns all come back here, so the hide above is matched by a show even
  // when nothing was painted.
  PaintWindow(image, mode);
  ShowMouseCursor();
  video_.Present();
}

void ScreenImageDisplay::PaintWindow(std::span<const uint8_t> image, DisplayMode mode) {
  if (state_.videoSegment == 0) DetectVideo();
  // Shifting by 4 turns bytes into paragraphs, the unit of segments: with a length of 1000h, page
  // 1 of B800h starts at B900h.
  const uint16_t pageParagraphs = video_.RegenLength() >> 4;
  const VideoModeInfo screen = video_.GetVideoMode();
  const auto pageSegment =
      static_cast<uint16_t>(state_.videoSegment + screen.activePage * pageParagraphs);
  const uint16_t port = state_.retracePort;
  const int stride = 2 * screen.columns;

  const ScreenImage packed(image);
  const std::optional<ImageWindow> window = packed.Window();
  if (!window) return;
  ScreenImageDecoder cells(packed.CellStream());
  const AttributeRewrite rewrite = AttributeRewriteFor(mode);

  // Only the part of the window on the screen is stored; the rest is still decoded so that the
  // stream stays in step. Each row's shown cells are gathered first and then stored in one go,
  // or cell by cell where every store must wait for a retrace.
  const int firstColumn = std::max<int>(window->leftColumn, 1);
  const int lastColumn = std::min<int>(window->rightColumn, screen.columns);
  std::array<uint16_t, 256> shown{};  // a window row has at most 255 columns
  for (int row = window->topRow; row <= window->bottomRow; ++row) {
    const bool rowShown = row >= 1 && row <= kScreenRows && firstColumn <= lastColumn;
    // Byte offset of the first shown cell, two bytes a cell: on 80 columns, row 5 and column 5
    // give 4 * 160 + 8 = 648.
    const auto rowStart =
        static_cast<uint16_t>(rowShown ? (row - 1) * stride + 2 * (firstColumn - 1) : 0);
    int shownCount = 0;
    bool imageEnded = false;
    for (int column = window->leftColumn; column <= window->rightColumn;) {
      // Asking for no more than the row has left splits a run that crosses the row's end. A run of
      // 244 cells in an 80-column window comes back as 80, 80, 80 and 4.
      const std::optional<ScreenCellRun> run = cells.NextRun(window->rightColumn - column + 1);
      if (!run) {
        imageEnded = true;  // keep what is painted, this row's cells included
        break;
      }
      const int runEnd = column + run->count;  // one past the run's last column
      const int from = std::max(column, firstColumn);
      const int to = std::min(runEnd - 1, lastColumn);
      if (rowShown && from <= to) {
        const ScreenCell cell{run->cell.character, rewrite(run->cell.attribute)};
        // Indexes count from firstColumn, and runs follow each other without gaps, so the cells up
        // to shownCount are all filled. A window over columns 78 to 85 on an 80-column screen
        // keeps three.
        std::fill(shown.begin() + (from - firstColumn), shown.begin() + (to - firstColumn + 1),
                  cell.Word());
        shownCount = to - firstColumn + 1;
      }
      column = runEnd;
    }
    StoreRow(pageSegment, rowStart, std::span(shown.data(), static_cast<size_t>(shownCount)), port);
    if (imageEnded) return;
  }
}

void ScreenImageDisplay::StoreRow(uint16_t pageSegment, uint16_t position,
                                  std::span<const uint16_t> cells, uint16_t port) {
  if (port == 0) {
    video_.StoreWords(pageSegment, position, cells);
    return;
  }
  // Here position is this function's own copy; WriteCell advances it from cell to cell and the
  // caller's row start is untouched.
  for (const uint16_t cell : cells) WriteCell(pageSegment, position, cell, port);
}

void ScreenImageDisplay::DetectVideo() {
  if (state_.adapterCode != AdapterCode::kNone) return;
  const bool monochromeBase = video_.CrtControllerBaseLow() == kMonochromeCrtBase;
  state_.videoSegment = kColourSegment;

  if (monochromeBase) {
    state_.videoSegment = kMonochromeSegment;
    // A Hercules card toggles bit 7 of the status port; a plain monochrome adapter never does.
    const uint8_t first = video_.ReadPort(kMonochromeStatusPort) & kHerculesBit;
    // Leaves at the first change of the bit. If it never changes, the code stays unset and the
    // tests below go on with the monochrome segment already chosen.
    for (int i = 0; i < kHerculesProbeReads; ++i) {
      if ((video_.ReadPort(kMonochromeStatusPort) & kHerculesBit) != first) {
        state_.adapterCode = AdapterCode::kHercules;
        return;
      }
    }
  }

  // Asked before the EGA call, so a display reported as 07h or 08h is settled here; other codes
  // fall through.
  const DisplayCombination combination = video_.ReadDisplayCombination();
  if (combination.functionEcho == kDisplayCombinationFunction) {
    if (combination.activeCode == kVgaMonochromeDisplay) {
      state_.adapterCode =
          monochromeBase ? AdapterCode::kVgaMonochrome : AdapterCode::kVgaMonochromeOnColourBase;
      return;
    }
    if (combination.activeCode == kVgaColourDisplay) {
      state_.adapterCode = monochromeBase ? AdapterCode::kVgaMonochrome : AdapterCode::kVgaColour;
      return;
    }
  }

  const EgaInformation ega = video_.GetEgaInformation();
  if (ega.memorySize != kNoEgaAnswer) {
    const bool colourMode = ega.colourMono == 0;
    if ((ega.switchSettings & kEgaSwitchMask) != kEgaSwitchMask) {
      state_.adapterCode = colourMode ? AdapterCode::kEgaColour : AdapterCode::kEgaMonochrome;
      return;
    }
    // With both switch bits set in monochrome mode no code is chosen here, and the tests below
    // decide.
    if (colourMode) {
      state_.adapterCode = AdapterCode::kEgaSwitches6Colour;
      return;
    }
  }

  if (monochromeBase) {
    state_.adapterCode = AdapterCode::kMonochrome;
    return;
  }

  const DisplayCombination again = video_.ReadDisplayCombination();
  if (again.functionEcho == 0) {
    state_.adapterCode = AdapterCode::kColourGraphics;
    // The one place that turns retrace waiting on; every other outcome leaves the port at zero and
    // rows are stored whole.
    state_.retracePort = kColourStatusPort;
    return;
  }
  state_.retracePort = 0;
  state_.adapterCode = again.activeCode == kMcgaMonochromeDisplay ? AdapterCode::kMcgaMonochrome
                                                                  : AdapterCode::kMcgaColour;
}

void ScreenImageDisplay::WriteCell(uint16_t pageSegment, uint16_t& position, uint16_t cell,
                                   uint16_t port) {
  if (port == 0) {
    video_.StoreWord(pageSegment, position, cell);
  } else {
    // Storing outside a retrace shows as snow on the colour graphics adapter: let a retrace
    // already under way pass, then store at the very start of the next one.
    while ((video_.ReadPort(port) & kRetraceBit) != 0) {
    }
    // An interrupt served between the start of the retrace and the store could delay the store
    // past the retrace's end, so interrupts are off before the polling begins.
    video_.DisableInterrupts();
    while ((video_.ReadPort(port) & kRetraceBit) == 0) {
    }
    video_.StoreWord(pageSegment, position, cell);
    // Turns interrupts on whatever their state was at entry, so a caller that had them off gets
    // them back on.
    video_.EnableInterrupts();
  }
  position = static_cast<uint16_t>(position + 2);
}

void ScreenImageDisplay::ResetMouse(int16_t& status) {
  // Calling through an empty vector would jump to address 0.
  status = video_.MouseVectorSegment() != 0 ? video_.MouseReset() : int16_t{0};
  // Keeps the low byte only: a status of -1 is remembered as FFh, 0 as 0, and the cursor calls
  // test just for non-zero.
  state_.mousePresent = static_cast<uint8_t>(status & 0xFF);
}

void ScreenImageDisplay::HideMouseCursor() {
  if (state_.mousePresent != 0) video_.MouseHideCursor();
}

void ScreenImageDisplay::ShowMouseCursor() {
  if (state_.mousePresent != 0) video_.MouseShowCursor();
}

}  // namespace do2zo4
