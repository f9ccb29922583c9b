#include "host/terminal/line_text.h"

#include <langinfo.h>
#include <locale.h>

#include <cstring>

#include "host/terminal/cp437.h"

namespace do2zo4 {
namespace {

// The value of the first of the locale variables that is set and not empty, as the C library
// picks the character set; "C" when none is.
std::string CharacterLocale(std::span<const std::string> environment) {
  for (std::string_view name : {"LC_ALL=", "LC_CTYPE=", "LANG="}) {
    for (const std::string& entry : environment) {
      if (entry.size() > name.size() && entry.starts_with(name)) return entry.substr(name.size());
    }
  }
  return "C";
}

bool IsUtf8Locale(const std::string& name) {
  const locale_t locale = newlocale(LC_CTYPE_MASK, name.c_str(), locale_t{});
  if (locale == locale_t{}) return false;  // not installed: the C library falls back to "C"
  const bool utf8 = std::strcmp(nl_langinfo_l(CODESET, locale), "UTF-8") == 0;
  freelocale(locale);
  return utf8;
}

}  // namespace

LineText ChooseLineText(bool isTerminal, std::span<const std::string> environment) {
  if (!isTerminal) return LineText::kAsIs;
  return IsUtf8Locale(CharacterLocale(environment)) ? LineText::kUtf8 : LineText::kControlsMasked;
}

std::string_view LineTextOf(const char& byte, LineText text) {
  const auto code = static_cast<uint8_t>(byte);
  if (text == LineText::kAsIs || byte == '\r' || byte == '\n') return {&byte, 1};
  if (text == LineText::kUtf8) return Cp437Utf8(code);
  const bool control = code < 0x20 || (code >= 0x7F && code <= 0x9F);
  return control ? std::string_view("?") : std::string_view(&byte, 1);
}

}  // namespace do2zo4
