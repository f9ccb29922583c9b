// Video memory is kept as bytes, exactly as the adapter holds it: character at the even
// address, attribute at the odd one, page p at p * 4096.
#include "host/video.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace do2zo4 {
namespace {

constexpr uint32_t kVideoMemoryStart = uint32_t{kColourVideoSegment} << 4;  // B8000h
constexpr uint32_t kAddressSpace = 1u << 20;
constexpr uint16_t kBlankCell = 0x0720;  // a blank, light grey on black
constexpr uint8_t kRetraceBit = 0x01;
constexpr uint8_t kFloatingBus = 0xFF;  // what an unanswered port read gives

// The index into video memory of the byte at segment:offset, or -1 outside it.
long VideoByteIndex(uint16_t segment, uint16_t offset) {
  const uint32_t linear = ((uint32_t{segment} << 4) + offset) % kAddressSpace;
  if (linear < kVideoMemoryStart || linear >= kVideoMemoryStart + kVideoPages * kVideoPageBytes) {
    return -1;
  }
  return static_cast<long>(linear - kVideoMemoryStart);
}

// A page as a freshly set mode leaves it: every cell blank, the bytes behind the last cell zero.
constexpr std::array<uint8_t, kVideoPageBytes> BlankPage() {
  std::array<uint8_t, kVideoPageBytes> page{};
  for (size_t cell = 0; cell < size_t{kTextRows} * kTextColumns * 2; cell += 2) {
    page[cell] = kBlankCell & 0xFF;
    page[cell + 1] = kBlankCell >> 8;
  }
  return page;
}
constexpr std::array<uint8_t, kVideoPageBytes> kBlankPage = BlankPage();

}  // namespace

HostVideo::HostVideo(HostConsole& console) : console_(console) {
  for (size_t pageStart = 0; pageStart < memory_.size(); pageStart += kVideoPageBytes) {
    std::copy(kBlankPage.begin(), kBlankPage.end(),
              memory_.begin() + static_cast<ptrdiff_t>(pageStart));
  }
}

VideoModeInfo HostVideo::GetVideoMode() const {
  return {.mode = 3, .columns = kTextColumns, .activePage = activePage_};
}

CursorInfo HostVideo::GetCursor(uint8_t page) const {
  if (page >= kVideoPages) return {.row = 0, .column = 0, .shape = cursorShape_};
  return {.row = cursors_[page].row, .column = cursors_[page].column, .shape = cursorShape_};
}

void HostVideo::SetCursorPosition(uint8_t page, uint8_t row, uint8_t column) {
  if (page < kVideoPages) cursors_[page] = {row, column};
}

void HostVideo::ScrollUp(uint8_t lines, uint8_t attribute, ScreenWindow window) {
  const int top = window.top;
  const int left = window.left;
  const int bottom = std::min<int>(window.bottom, kTextRows - 1);
  const int right = std::min<int>(window.right, kTextColumns - 1);
  if (top > bottom || left > right) return;
  const int height = bottom - top + 1;
  const int shift = lines == 0 || lines > height ? height : lines;
  // Row by row from the top, so each row is read before it is written over.
  std::array<uint8_t, 2 * kTextColumns> blankRow;
  for (size_t cell = 0; cell < blankRow.size(); cell += 2) {
    blankRow[cell] = ' ';
    blankRow[cell + 1] = attribute;
  }
  const size_t rowBytes = 2 * static_cast<size_t>(right - left + 1);
  for (int row = top; row <= bottom; ++row) {
    const int source = row + shift;
    const uint8_t* from =
        source <= bottom ? &memory_[CellAddress(activePage_, source, left)] : blankRow.data();
    std::copy_n(from, rowBytes, &memory_[CellAddress(activePage_, row, left)]);
  }
}

void HostVideo::PutCell(uint8_t page, uint8_t row, uint8_t column, uint8_t character,
                        uint8_t attribute) {
  if (page >= kVideoPages || row >= kTextRows || column >= kTextColumns) return;
  SetCell(page, row, column, static_cast<uint16_t>(attribute << 8 | character));
}

// As a VGA answers: 256 KiB, colour, switch settings of an enhanced colour display.
EgaInformation HostVideo::GetEgaInformation() {
  return {.memorySize = 0x03, .colourMono = 0x00, .featureBits = 0x00, .switchSettings = 0x09};
}

void HostVideo::StoreWord(uint16_t segment, uint16_t offset, uint16_t value) {
  const long low = VideoByteIndex(segment, offset);
  const long high = VideoByteIndex(segment, static_cast<uint16_t>(offset + 1));
  if (low >= 0) memory_[static_cast<size_t>(low)] = static_cast<uint8_t>(value & 0xFF);
  if (high >= 0) memory_[static_cast<size_t>(high)] = static_cast<uint8_t>(value >> 8);
}

void HostVideo::StoreWords(uint16_t segment, uint16_t offset, std::span<const uint16_t> words) {
  if (words.empty()) return;  // rows off the screen store nothing
  const size_t bytes = 2 * words.size();
  const long first = VideoByteIndex(segment, offset);
  const bool inOneStretch = first >= 0 && offset + bytes <= size_t{0x10000} &&
                            static_cast<size_t>(first) + bytes <= memory_.size();
  if (!inOneStretch) return PcVideo::StoreWords(segment, offset, words);
  uint8_t* byte = memory_.data() + first;
  // Where a word's bytes lie low byte first anyway, as video memory holds them, they copy as
  // they are.
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(byte, words.data(), bytes);
    return;
  }
  for (const uint16_t word : words) {
    *byte++ = static_cast<uint8_t>(word & 0xFF);
    *byte++ = static_cast<uint8_t>(word >> 8);
  }
}

uint16_t HostVideo::LoadWord(uint16_t segment, uint16_t offset) const {
  const long low = VideoByteIndex(segment, offset);
  const long high = VideoByteIndex(segment, static_cast<uint16_t>(offset + 1));
  const uint16_t lowByte = low >= 0 ? memory_[static_cast<size_t>(low)] : 0xFF;
  const uint16_t highByte = high >= 0 ? memory_[static_cast<size_t>(high)] : 0xFF;
  return static_cast<uint16_t>(highByte << 8 | lowByte);
}

uint8_t HostVideo::ReadPort(uint16_t port) {
  if (port != 0x3DA) return kFloatingBus;
  retraceStatus_ ^= kRetraceBit;
  return retraceStatus_;
}

void HostVideo::Present() {
  if (!console_.Shows()) return;  // nothing to copy the page for
  console_.Present(ActivePage(), ActiveCursor());
}

void HostVideo::WriteTeletype(uint8_t character) {
  CursorPosition& cursor = cursors_[activePage_];
  switch (character) {
    case '\r':
      cursor.column = 0;
      return;
    case '\n':
      NewLine(cursor);
      return;
    case '\a':
      return;
    case '\b':
      if (cursor.column > 0) --cursor.column;
      return;
    default:
      break;
  }
  // A cursor placed off the screen writes nothing, like a BIOS call with an unusable position.
  if (cursor.row >= kTextRows || cursor.column >= kTextColumns) return;
  const uint16_t attribute = Cell(activePage_, cursor.row, cursor.column) & 0xFF00;
  SetCell(activePage_, cursor.row, cursor.column, static_cast<uint16_t>(attribute | character));
  if (++cursor.column == kTextColumns) {
    cursor.column = 0;
    NewLine(cursor);
  }
}

TextPage HostVideo::ActivePage() const {
  TextPage page;
  for (int row = 0; row < kTextRows; ++row) {
    for (int column = 0; column < kTextColumns; ++column) {
      page[static_cast<size_t>(row * kTextColumns + column)] = Cell(activePage_, row, column);
    }
  }
  return page;
}

PresentedCursor HostVideo::ActiveCursor() const {
  const CursorPosition& cursor = cursors_[activePage_];
  return {cursor.row, cursor.column, (cursorShape_ & kCursorHiddenBit) == 0};
}

size_t HostVideo::CellAddress(uint8_t page, int row, int column) const {
  return size_t{page} * kVideoPageBytes + static_cast<size_t>(row * kTextColumns + column) * 2;
}

uint16_t HostVideo::Cell(uint8_t page, int row, int column) const {
  const size_t address = CellAddress(page, row, column);
  return static_cast<uint16_t>(memory_[address + 1] << 8 | memory_[address]);
}

void HostVideo::SetCell(uint8_t page, int row, int column, uint16_t cell) {
  const size_t address = CellAddress(page, row, column);
  memory_[address] = static_cast<uint8_t>(cell & 0xFF);
  memory_[address + 1] = static_cast<uint8_t>(cell >> 8);
}

void HostVideo::FillCells(size_t address, size_t count, uint16_t cell) {
  const auto character = static_cast<uint8_t>(cell & 0xFF);
  const auto attribute = static_cast<uint8_t>(cell >> 8);
  for (size_t end = address + 2 * count; address < end; address += 2) {
    memory_[address] = character;
    memory_[address + 1] = attribute;
  }
}

// At the bottom row the whole screen moves up; the new row takes the attribute of the cell the
// cursor stands on, as the BIOS teletype does.
void HostVideo::NewLine(CursorPosition& cursor) {
  if (cursor.row + 1 < kTextRows) {
    ++cursor.row;
    return;
  }
  const int column = std::min<int>(cursor.column, kTextColumns - 1);
  const auto attribute = static_cast<uint8_t>(Cell(activePage_, kTextRows - 1, column) >> 8);
  ScrollUp(1, attribute, {0, 0, kTextRows - 1, kTextColumns - 1});
  cursor.row = kTextRows - 1;
}

}  // namespace do2zo4
