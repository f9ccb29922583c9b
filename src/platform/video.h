// What the PC gave the program for its screen: the video BIOS, the BIOS data area, text video
// memory, the CRT status ports, the interrupt flag and the mouse driver. The host shows the
// emulated screen on the user's terminal; the fake keeps it in memory.
#pragma once

#include <cstdint>
#include <span>

namespace do2zo4 {

// Video BIOS 0Fh.
struct VideoModeInfo {
  uint8_t mode = 3;
  uint8_t columns = 80;
  uint8_t activePage = 0;
};

// Video BIOS 03h: cursor position (0-based, as the BIOS counts) and shape.
struct CursorInfo {
  uint8_t row = 0;
  uint8_t column = 0;
  uint16_t shape = 0x0607;
};
// A cursor shape with this bit set in its start line hides the cursor.
inline constexpr uint16_t kCursorHiddenBit = 0x2000;

// Video BIOS 1Ah/00h: read display combination code.
struct DisplayCombination {
  uint8_t functionEcho = 0;  // 1Ah when the function is supported
  uint8_t activeCode = 0;
  uint8_t alternateCode = 0;
};

// Video BIOS 12h/10h: EGA information.
struct EgaInformation {
  uint8_t memorySize = 0x10;  // still 10h when no EGA BIOS answered
  uint8_t colourMono = 0;     // 0: colour mode in effect
  uint8_t featureBits = 0;
  uint8_t switchSettings = 0;
};

// A rectangle of the screen, 0-based and inclusive, as the BIOS scroll functions take it.
struct ScreenWindow {
  uint8_t top = 0;
  uint8_t left = 0;
  uint8_t bottom = 0;
  uint8_t right = 0;
};

class PcVideo {
 public:
  // BIOS data area: regen length (0040h:004Ch) and low byte of the CRT controller base
  // (0040h:0063h).
  virtual uint16_t RegenLength() const = 0;
  virtual uint8_t CrtControllerBaseLow() const = 0;

  // Video BIOS services.
  virtual VideoModeInfo GetVideoMode() const = 0;                                 // 0Fh
  virtual CursorInfo GetCursor(uint8_t page) const = 0;                           // 03h
  virtual void SetCursorPosition(uint8_t page, uint8_t row, uint8_t column) = 0;  // 02h
  virtual void SetCursorShape(uint16_t shape) = 0;                                // 01h
  // Scroll a window up (06h): `lines` rows, 0 blanks the whole window; new rows get `attribute`.
  virtual void ScrollUp(uint8_t lines, uint8_t attribute, ScreenWindow window) = 0;
  // Write one character with its attribute at a cell of a page (02h then 09h, cursor unchanged).
  virtual void PutCell(uint8_t page, uint8_t row, uint8_t column, uint8_t character,
                       uint8_t attribute) = 0;
  virtual DisplayCombination ReadDisplayCombination() = 0;  // 1Ah/00h
  virtual EgaInformation GetEgaInformation() = 0;           // 12h/10h

  // Text video memory: one 16-bit word at segment:offset (character low, attribute high). Stores
  // outside the adapter's memory are dropped; loads there read FFFFh.
  virtual void StoreWord(uint16_t segment, uint16_t offset, uint16_t value) = 0;
  virtual uint16_t LoadWord(uint16_t segment, uint16_t offset) const = 0;
  // Stores the words one after another from segment:offset on, exactly as that many StoreWord
  // calls would (the offset wrapping within the segment). Painting hands over a screen row at a
  // time, so that a video memory kept in one piece can take it in one copy.
  virtual void StoreWords(uint16_t segment, uint16_t offset, std::span<const uint16_t> words) {
    for (const uint16_t word : words) {
      StoreWord(segment, offset, word);
      offset = static_cast<uint16_t>(offset + 2);
    }
  }

  // CRT status ports 3BAh and 3DAh.
  virtual uint8_t ReadPort(uint16_t port) = 0;
  // The maskable-interrupt flag (CLI / STI).
  virtual void DisableInterrupts() = 0;
  virtual void EnableInterrupts() = 0;

  // Mouse driver: segment word of vector 33h (0000h:00CEh) and functions 0, 1 and 2.
  virtual uint16_t MouseVectorSegment() const = 0;
  virtual int16_t MouseReset() = 0;  // -1 with a driver installed, 0 without
  virtual void MouseShowCursor() = 0;
  virtual void MouseHideCursor() = 0;

  // Let the user see what video memory and the cursor hold now. A real screen shows it by
  // itself; a terminal needs to be told. Cheap when nothing changed.
  virtual void Present() = 0;

 protected:
  ~PcVideo() = default;
};

}  // namespace do2zo4
