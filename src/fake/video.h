// An in-memory PC video system for tests: video memory at B000h and B800h, BIOS data, video BIOS
// answers, CRT status ports and the mouse driver, every answer settable and every call that
// matters recorded in order, so tests can check what was painted and in which sequence.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/video.h"

namespace do2zo4 {

class FakeVideo final : public PcVideo {
 public:
  // One observable event; `detail` carries the port, the word stored or the mouse function.
  enum class Event : uint8_t {
    kReadPort,
    kDisableInterrupts,
    kEnableInterrupts,
    kStoreWord,
    kDisplayCombination,
    kEgaInformation,
    kMouseCall,
    kPresent,
  };
  struct Call {
    Event event;
    uint32_t detail;
    friend bool operator==(const Call&, const Call&) = default;
  };

  FakeVideo();

  // --- Settable answers ---
  uint16_t regenLength = 4096;
  uint8_t crtBaseLow = 0xD4;
  VideoModeInfo mode{};
  DisplayCombination displayCombination{0x1A, 0x08, 0x00};
  EgaInformation egaInformation{};
  uint16_t mouseVectorSegment = 0;
  int16_t mouseResetAnswer = 0;
  // Port readings: per port, a script consumed one value per read; an empty script reads
  // `portDefault`, or the result of `portReader` when set.
  std::array<std::deque<uint8_t>, 2> portScripts;  // [0] 3BAh, [1] 3DAh
  uint8_t portDefault = 0xFF;
  std::function<uint8_t(uint16_t port, uint64_t readIndex)> portReader;

  // --- Observation ---
  std::vector<Call> calls;
  bool interruptsEnabled = true;
  size_t portReads = 0;
  size_t presents = 0;

  // Video memory as a flat view: a cell of a page of the colour or mono segment.
  uint16_t CellAt(uint16_t segment, uint8_t page, uint8_t row, uint8_t column) const;
  // The text of one row of the active page of B800h, characters only.
  std::string RowText(uint8_t row) const;
  uint8_t AttributeAt(uint8_t row, uint8_t column) const;  // 0-based, active page of B800h
  // Sets every cell of every page of both segments to the given word.
  void FillMemory(uint16_t word);
  void SetCursor(uint8_t page, CursorInfo cursor);

  // --- PcVideo ---
  uint16_t RegenLength() const override { return regenLength; }
  uint8_t CrtControllerBaseLow() const override { return crtBaseLow; }
  VideoModeInfo GetVideoMode() const override { return mode; }
  CursorInfo GetCursor(uint8_t page) const override;
  void SetCursorPosition(uint8_t page, uint8_t row, uint8_t column) override;
  void SetCursorShape(uint16_t shape) override;
  void ScrollUp(uint8_t lines, uint8_t attribute, ScreenWindow window) override;
  void PutCell(uint8_t page, uint8_t row, uint8_t column, uint8_t character,
               uint8_t attribute) override;
  DisplayCombination ReadDisplayCombination() override;
  EgaInformation GetEgaInformation() override;
  void StoreWord(uint16_t segment, uint16_t offset, uint16_t value) override;
  uint16_t LoadWord(uint16_t segment, uint16_t offset) const override;
  uint8_t ReadPort(uint16_t port) override;
  void DisableInterrupts() override;
  void EnableInterrupts() override;
  uint16_t MouseVectorSegment() const override { return mouseVectorSegment; }
  int16_t MouseReset() override;
  void MouseShowCursor() override;
  void MouseHideCursor() override;
  void Present() override;

 private:
  // 64 KiB from B000h to BFFFh: monochrome memory at its start, colour memory at B800h.
  static constexpr uint32_t kMemoryBase = 0xB0000;
  static constexpr uint32_t kMemorySize = 0x10000;
  uint8_t PageOf(uint8_t page) const { return page < 8 ? page : 7; }
  uint32_t CellAddress(uint8_t page, uint8_t row, uint8_t column) const;

  std::vector<uint8_t> memory_;
  std::array<CursorInfo, 8> cursors_{};
  uint16_t cursorShape_ = 0x0607;
};

}  // namespace do2zo4
