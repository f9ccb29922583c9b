/*
 * Keeps the adapter's memory as one flat byte vector in which a cell is two bytes, character first
 * and attribute second. FillMemory, ScrollUp, PutCell and StoreWord write to it; CellAt, RowText
 * and AttributeAt read it back through LoadWord. Cell positions depend on the settable
 * mode.columns and regenLength, so changing either also changes where cells painted earlier are
 * looked up. ScrollUp, PutCell and the cursor methods leave no entry in `calls`, unlike StoreWord,
 * ReadPort and Present.
 */
#include "fake/video.h"

#include <algorithm>

namespace do2zo4 {

FakeVideo::FakeVideo() : memory_(kMemorySize, 0) {
  // Character 20h with attribute 07h, so RowText gives spaces until something is painted.
  FillMemory(0x0720);
}

void FakeVideo::FillMemory(uint16_t word) {
  for (size_t i = 0; i + 1 < memory_.size(); i += 2) {
    memory_[i] = static_cast<uint8_t>(word & 0xFF);
    memory_[i + 1] = static_cast<uint8_t>(word >> 8);
  }
}

// Gives a linear address, so callers subtract kMemoryBase to index memory_. With 80 columns and a
// regenLength of 4096, page 1, row 2, column 3 is B8000h + 1000h + 163 * 2 = B9146h, index 9146h.
uint32_t FakeVideo::CellAddress(uint8_t page, uint8_t row, uint8_t column) const {
  const uint32_t pageStart = (0xB800u << 4) + uint32_t{PageOf(page)} * regenLength;
  return pageStart + (uint32_t{row} * mode.columns + column) * 2;
}

uint16_t FakeVideo::CellAt(uint16_t segment, uint8_t page, uint8_t row, uint8_t column) const {
  const uint32_t address = (uint32_t{segment} << 4) + uint32_t{page} * regenLength +
                           (uint32_t{row} * mode.columns + column) * 2;
  // Splits the linear address again so that the offset is at most 15: B9146h becomes B914h:0006h.
  return LoadWord(static_cast<uint16_t>(address >> 4), static_cast<uint16_t>(address & 0xF));
}

std::string FakeVideo::RowText(uint8_t row) const {
  std::string text;
  for (uint8_t c = 0; c < mode.columns; ++c) {
    text.push_back(static_cast<char>(CellAt(0xB800, mode.activePage, row, c) & 0xFF));
  }
  return text;
}

uint8_t FakeVideo::AttributeAt(uint8_t row, uint8_t column) const {
  return static_cast<uint8_t>(CellAt(0xB800, mode.activePage, row, column) >> 8);
}

void FakeVideo::SetCursor(uint8_t page, CursorInfo cursor) {
  cursors_[PageOf(page)] = cursor;
  cursorShape_ = cursor.shape;
}

CursorInfo FakeVideo::GetCursor(uint8_t page) const {
  CursorInfo info = cursors_[PageOf(page)];
  // One shape serves all pages, so the shape stored with the page is overridden by the latest one
  // set.
  info.shape = cursorShape_;
  return info;
}

void FakeVideo::SetCursorPosition(uint8_t page, uint8_t row, uint8_t column) {
  cursors_[PageOf(page)].row = row;
  cursors_[PageOf(page)].column = column;
}

void FakeVideo::SetCursorShape(uint16_t shape) {
  cursorShape_ = shape;
}

void FakeVideo::ScrollUp(uint8_t lines, uint8_t attribute, ScreenWindow window) {
  const uint8_t height = static_cast<uint8_t>(window.bottom - window.top + 1);
  // With the full height, r + lines passes the bottom for each row, so the whole window is
  // blanked.
  if (lines == 0 || lines > height) lines = height;
  const uint8_t page = mode.activePage;
  // Top to bottom, so that a row is copied upwards before it is overwritten itself.
  for (uint8_t r = window.top; r <= window.bottom; ++r) {
    for (uint8_t c = window.left; c <= window.right; ++c) {
      const uint32_t to = CellAddress(page, r, c) - kMemoryBase;
      if (r + lines <= window.bottom) {
        const uint32_t from = CellAddress(page, static_cast<uint8_t>(r + lines), c) - kMemoryBase;
        memory_[to] = memory_[from];
        memory_[to + 1] = memory_[from + 1];
      } else {
        memory_[to] = ' ';
        memory_[to + 1] = attribute;
      }
    }
  }
}

void FakeVideo::PutCell(uint8_t page, uint8_t row, uint8_t column, uint8_t character,
                        uint8_t attribute) {
  const uint32_t at = CellAddress(page, row, column) - kMemoryBase;
  // Both bytes of the cell must fit; otherwise nothing is written.
  if (at + 1 >= memory_.size()) return;
  memory_[at] = character;
  memory_[at + 1] = attribute;
}

DisplayCombination FakeVideo::ReadDisplayCombination() {
  calls.push_back({Event::kDisplayCombination, 0});
  return displayCombination;
}

EgaInformation FakeVideo::GetEgaInformation() {
  calls.push_back({Event::kEgaInformation, 0});
  return egaInformation;
}

void FakeVideo::StoreWord(uint16_t segment, uint16_t offset, uint16_t value) {
  const uint32_t address = (uint32_t{segment} << 4) + offset;
  // Recorded before the range check, so a store outside the memory still shows up. The detail is
  // the linear address, not the value.
  calls.push_back({Event::kStoreWord, address});
  if (address < kMemoryBase || address + 1 >= kMemoryBase + kMemorySize) return;
  memory_[address - kMemoryBase] = static_cast<uint8_t>(value & 0xFF);
  memory_[address - kMemoryBase + 1] = static_cast<uint8_t>(value >> 8);
}

uint16_t FakeVideo::LoadWord(uint16_t segment, uint16_t offset) const {
  const uint32_t address = (uint32_t{segment} << 4) + offset;
  if (address < kMemoryBase || address + 1 >= kMemoryBase + kMemorySize) return 0xFFFF;
  return static_cast<uint16_t>(memory_[address - kMemoryBase] |
                               (memory_[address - kMemoryBase + 1] << 8));
}

uint8_t FakeVideo::ReadPort(uint16_t port) {
  calls.push_back({Event::kReadPort, port});
  // Counts reads of all ports, scripted ones included: after two scripted reads, portReader first
  // sees index 2.
  const uint64_t index = portReads++;
  auto& script = portScripts[port == 0x3DA ? 1 : 0];
  if (!script.empty()) {
    const uint8_t value = script.front();
    script.pop_front();
    return value;
  }
  return portReader ? portReader(port, index) : portDefault;
}

void FakeVideo::DisableInterrupts() {
  interruptsEnabled = false;
  calls.push_back({Event::kDisableInterrupts, 0});
}

void FakeVideo::EnableInterrupts() {
  interruptsEnabled = true;
  calls.push_back({Event::kEnableInterrupts, 0});
}

int16_t FakeVideo::MouseReset() {
  calls.push_back({Event::kMouseCall, 0});
  return mouseResetAnswer;
}

void FakeVideo::MouseShowCursor() {
  calls.push_back({Event::kMouseCall, 1});
}
void FakeVideo::MouseHideCursor() {
  calls.push_back({Event::kMouseCall, 2});
}

void FakeVideo::Present() {
  ++presents;
  calls.push_back({Event::kPresent, 0});
}

}  // namespace do2zo4
