// The video side of the host platform: a colour VGA in 80x25 text mode, emulated in memory
// (eight pages of video memory at B800h, the BIOS answers, the CRT ports) and shown to the user
// through the console's presenter.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "host/terminal/console.h"
#include "host/terminal/renderer.h"
#include "platform/video.h"

namespace do2zo4 {

inline constexpr uint16_t kColourVideoSegment = 0xB800;
inline constexpr int kVideoPages = 8;
inline constexpr uint16_t kVideoPageBytes = 4096;

class HostVideo final : public PcVideo {
 public:
  // Starts as a freshly set mode 3: every cell a blank in light grey on black, the cursor of
  // every page at row 0, column 0, shape 0607h.
  explicit HostVideo(HostConsole& console);

  uint16_t RegenLength() const override { return kVideoPageBytes; }
  uint8_t CrtControllerBaseLow() const override { return 0xD4; }

  VideoModeInfo GetVideoMode() const override;
  // Pages beyond the eighth have no cursor: row and column read 0, setting them does nothing.
  CursorInfo GetCursor(uint8_t page) const override;
  void SetCursorPosition(uint8_t page, uint8_t row, uint8_t column) override;
  void SetCursorShape(uint16_t shape) override { cursorShape_ = shape; }
  // On the active page. The window is cut to the screen; lines beyond its height blank it.
  void ScrollUp(uint8_t lines, uint8_t attribute, ScreenWindow window) override;
  // Cells outside the 80x25 screen or the eight pages are not written.
  void PutCell(uint8_t page, uint8_t row, uint8_t column, uint8_t character,
               uint8_t attribute) override;
  DisplayCombination ReadDisplayCombination() override { return {0x1A, 0x08, 0x00}; }
  EgaInformation GetEgaInformation() override;

  // Video memory spans B8000h-BFFFFh; each byte's address is formed as the processor forms it
  // (offset within its 64 KiB segment, then within the 1 MiB address space).
  void StoreWord(uint16_t segment, uint16_t offset, uint16_t value) override;
  uint16_t LoadWord(uint16_t segment, uint16_t offset) const override;
  // Copied whole when every word lands in video memory without the offset wrapping; otherwise
  // word by word.
  void StoreWords(uint16_t segment, uint16_t offset, std::span<const uint16_t> words) override;

  // 3DAh toggles its retrace bit on every read, so retrace waits end at once; no monochrome
  // adapter answers at 3BAh, nor anything at other ports.
  uint8_t ReadPort(uint16_t port) override;
  void DisableInterrupts() override {}
  void EnableInterrupts() override {}

  // No mouse driver is installed.
  uint16_t MouseVectorSegment() const override { return 0; }
  int16_t MouseReset() override { return 0; }
  void MouseShowCursor() override {}
  void MouseHideCursor() override {}

  void Present() override;

  // The BIOS teletype (10h/0Eh) on the active page: CR, LF (scrolling the screen at the bottom),
  // BS and BEL act; every other byte is written keeping the cell's attribute and the cursor
  // moves on, to the next row after the last column.
  void WriteTeletype(uint8_t character);

  // What the active page and its cursor hold, as presented.
  TextPage ActivePage() const;
  PresentedCursor ActiveCursor() const;

 private:
  struct CursorPosition {
    uint8_t row = 0;
    uint8_t column = 0;
  };

  size_t CellAddress(uint8_t page, int row, int column) const;
  uint16_t Cell(uint8_t page, int row, int column) const;
  void SetCell(uint8_t page, int row, int column, uint16_t cell);
  // `count` cells from the byte at `address` on.
  void FillCells(size_t address, size_t count, uint16_t cell);
  void NewLine(CursorPosition& cursor);

  HostConsole& console_;
  std::array<uint8_t, kVideoPages * kVideoPageBytes> memory_;  // filled by the constructor
  std::array<CursorPosition, kVideoPages> cursors_{};
  uint16_t cursorShape_ = 0x0607;
  uint8_t activePage_ = 0;
  uint8_t retraceStatus_ = 0;
};

}  // namespace do2zo4
