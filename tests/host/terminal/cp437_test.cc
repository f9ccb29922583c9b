// The PC character set as UTF-8.
#include "host/terminal/cp437.h"

#include <gtest/gtest.h>

#include <set>

namespace do2zo4 {
namespace {

// Handles sequences of one to three bytes and needs at least one, which the caller asserts first.
// The length comes from the view, not from the lead byte.
char32_t DecodeUtf8(std::string_view bytes) {
  const auto lead = static_cast<unsigned char>(bytes[0]);
  if (bytes.size() == 1) return lead;
  // The lead byte keeps five bits in a two-byte sequence and four in a three-byte one; each later
  // byte adds six. C3 87 gives 3 << 6 | 7 = C7h, which is Ç.
  char32_t point = lead & (bytes.size() == 2 ? 0x1F : 0x0F);
  for (size_t i = 1; i < bytes.size(); ++i) point = point << 6 | (bytes[i] & 0x3F);
  return point;
}

TEST(Cp437, Samples) {
  const std::pair<uint8_t, std::string_view> samples[] = {
      {0x00, " "}, {0x01, "☺"}, {0x03, "♥"}, {0x10, "►"}, {0x1F, "▼"},
      {0x20, " "}, {'A', "A"},  {'~', "~"},  {0x7F, "⌂"}, {0x80, "Ç"},
      {0x9E, "₧"}, {0xB0, "░"}, {0xB3, "│"}, {0xBA, "║"}, {0xBB, "╗"},
      {0xC4, "─"}, {0xC9, "╔"}, {0xCD, "═"}, {0xDB, "█"}, {0xE1, "ß"},
      {0xE6, "µ"}, {0xF9, "∙"}, {0xFA, "·"}, {0xFE, "■"}, {0xFF, "\u00A0"},
  };
  for (const auto& [character, glyph] : samples) {
    EXPECT_EQ(Cp437Utf8(character), glyph) << int{character};
  }
}

TEST(Cp437, EveryByteIsOneWellFormedCharacterAndOnlyNulRepeatsAnother) {
  std::set<char32_t> seen;
  for (int character = 0; character < 256; ++character) {
    const auto byte = static_cast<uint8_t>(character);
    const std::string_view glyph = Cp437Utf8(byte);
    ASSERT_FALSE(glyph.empty());
    EXPECT_EQ(DecodeUtf8(glyph), Cp437CodePoint(byte)) << character;
    EXPECT_GE(Cp437CodePoint(byte), 0x20u) << "a control code would reach the terminal";
    // NUL is left out because it shows as a space, the same as 20h; with it the set would report a
    // repeat.
    if (character != 0) {
      EXPECT_TRUE(seen.insert(Cp437CodePoint(byte)).second) << character;
    }
  }
}

}  // namespace
}  // namespace do2zo4
