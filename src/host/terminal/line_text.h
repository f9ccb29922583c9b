// Text written as plain lines (no screen drawn) onto a terminal. Names and environment values
// may hold any byte, and a terminal takes some bytes as control codes: a file named
// $'\x9b2J.apt' would clear an 8-bit terminal. On a terminal such bytes are shown, never sent;
// into files and pipes every byte goes as it is.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace do2zo4 {

enum class LineText : uint8_t {
  kAsIs,            // not a terminal
  kUtf8,            // code page 437 as UTF-8, as the screen shows it
  kControlsMasked,  // bytes below 20h and 7Fh-9Fh as "?", the others as they are
};

// For a descriptor that is (or is not) a terminal, given the environment ("NAME=value"): UTF-8
// when the character set of its locale (LC_ALL, else LC_CTYPE, else LANG) is UTF-8.
LineText ChooseLineText(bool isTerminal, std::span<const std::string> environment);

// What the terminal is sent for `byte`, which the view may point at. CR and LF, the line ends,
// stay as they are.
std::string_view LineTextOf(const char& byte, LineText text);

}  // namespace do2zo4
