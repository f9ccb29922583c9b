// Attribute byte -> SGR parameters. Layout of the byte: bits 0-3 foreground, 4-6 background,
// 7 blink.
#include "host/terminal/sgr.h"

#include <array>

namespace do2zo4 {
namespace {

// The PC numbers blue and red the other way round from the terminal, and cyan and brown too.
constexpr std::array<uint8_t, 8> kTerminalNumbers = {0, 4, 2, 6, 1, 5, 3, 7};

constexpr std::array<Rgb, 16> kVgaPalette = {{
    {0x00, 0x00, 0x00},
    {0x00, 0x00, 0xAA},
    {0x00, 0xAA, 0x00},
    {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00},
    {0xAA, 0x00, 0xAA},
    {0xAA, 0x55, 0x00},
    {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55},
    {0x55, 0x55, 0xFF},
    {0x55, 0xFF, 0x55},
    {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55},
    {0xFF, 0x55, 0xFF},
    {0xFF, 0xFF, 0x55},
    {0xFF, 0xFF, 0xFF},
}};

uint8_t Foreground(uint8_t attribute) {
  return attribute & 0x0F;
}
uint8_t Background(uint8_t attribute) {
  return (attribute >> 4) & 0x07;
}
bool Blinks(uint8_t attribute) {
  return (attribute & 0x80) != 0;
}

void AppendParameter(std::string& out, std::string_view parameter) {
  if (!out.empty()) out += ';';
  out += parameter;
}

void AppendRgb(std::string& out, std::string_view selector, Rgb colour) {
  AppendParameter(out, selector);
  out += ";2;" + std::to_string(colour.red) + ';' + std::to_string(colour.green) + ';' +
         std::to_string(colour.blue);
}

// Bright foregrounds use the 90-97 range, which every colour terminal of today understands and
// which, unlike bold, does not change the font.
void AppendForeground(std::string& out, uint8_t colour, ColourDepth depth) {
  if (depth == ColourDepth::kTrueColour) return AppendRgb(out, "38", VgaPaletteColour(colour));
  const int base = colour >= 8 ? 90 : 30;
  AppendParameter(out, std::to_string(base + TerminalColourNumber(colour)));
}

void AppendBackground(std::string& out, uint8_t colour, ColourDepth depth) {
  if (depth == ColourDepth::kTrueColour) return AppendRgb(out, "48", VgaPaletteColour(colour));
  AppendParameter(out, std::to_string(40 + TerminalColourNumber(colour)));
}

}  // namespace

uint8_t TerminalColourNumber(uint8_t pcColour) {
  return kTerminalNumbers[pcColour & 0x07];
}

Rgb VgaPaletteColour(uint8_t pcColour) {
  return kVgaPalette[pcColour & 0x0F];
}

std::string SgrTransition(std::optional<uint8_t> from, uint8_t to, ColourDepth depth) {
  std::string parameters;
  if (!from) {
    parameters = "0";
    if (Blinks(to)) AppendParameter(parameters, "5");
    AppendForeground(parameters, Foreground(to), depth);
    AppendBackground(parameters, Background(to), depth);
    return "\x1b[" + parameters + "m";
  }
  if (*from == to) return {};
  if (Blinks(*from) != Blinks(to)) AppendParameter(parameters, Blinks(to) ? "5" : "25");
  if (Foreground(*from) != Foreground(to)) AppendForeground(parameters, Foreground(to), depth);
  if (Background(*from) != Background(to)) AppendBackground(parameters, Background(to), depth);
  return "\x1b[" + parameters + "m";
}

}  // namespace do2zo4
