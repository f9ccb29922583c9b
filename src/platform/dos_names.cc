#include "platform/dos_names.h"

#include <array>
#include <cstring>
#include <stdexcept>
#include <tuple>
#include <utility>

namespace do2zo4 {
namespace {

constexpr char UpperAscii(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Every byte as a short name holds it: letters upper-cased, the other short-name characters
// and the dot as they are, NUL for the bytes no short name may hold. Asked for every character
// of every name in a listing, so answered from a table.
constexpr std::array<char, 256> kAsInShortName = [] {
  std::array<char, 256> as{};
  for (int byte = 0x80; byte < 0x100; ++byte)
    as[static_cast<size_t>(byte)] = static_cast<char>(byte);
  for (char x = 'A'; x <= 'Z'; ++x) as[static_cast<unsigned char>(x)] = x;
  for (char x = 'a'; x <= 'z'; ++x) as[static_cast<unsigned char>(x)] = UpperAscii(x);
  for (char x = '0'; x <= '9'; ++x) as[static_cast<unsigned char>(x)] = x;
  for (const char x : std::string_view("!#$%&'()-@^_`{}~.")) as[static_cast<unsigned char>(x)] = x;
  return as;
}();

// Every byte with ASCII letters upper-cased, for the many compares of a directory search.
constexpr std::array<char, 256> kUpperAscii = [] {
  std::array<char, 256> upper{};
  for (int byte = 0; byte < 0x100; ++byte) {
    upper[static_cast<size_t>(byte)] = UpperAscii(static_cast<char>(byte));
  }
  return upper;
}();

// Name and extension fields, split at the last dot; no dot gives an empty extension.
std::pair<std::string_view, std::string_view> SplitAtLastDot(std::string_view text) {
  const size_t dot = text.rfind('.');
  if (dot == std::string_view::npos) return {text, {}};
  return {text.substr(0, dot), text.substr(dot + 1)};
}

bool MatchesField(std::string_view pattern, std::string_view field) {
  size_t at = 0;
  for (const char p : pattern) {
    if (p == '*') return true;
    if (p == '?') {
      // Also matches the end of the field, so "A?" finds "A" as DOS does.
      if (at < field.size()) ++at;
      continue;
    }
    if (at >= field.size() || kUpperAscii[static_cast<unsigned char>(p)] !=
                                  kUpperAscii[static_cast<unsigned char>(field[at])]) {
      return false;
    }
    ++at;
  }
  return at == field.size();
}

// One character of a host name as it goes into an alias: kept upper-cased, dropped (blanks
// and dots), or replaced by "_".
void AppendAliasChar(std::string& out, char c) {
  if (c == ' ' || c == '.') return;
  out += IsShortNameChar(c) ? UpperAscii(c) : '_';
}

std::pair<std::string_view, std::string_view> AliasParts(std::string_view hostName) {
  const size_t first = hostName.find_first_not_of('.');
  if (first == std::string_view::npos) return {{}, {}};
  return SplitAtLastDot(hostName.substr(first));
}

std::string CleanAliasPart(std::string_view part) {
  std::string out;
  for (const char c : part) AppendAliasChar(out, c);
  return out;
}

}  // namespace

bool MatchesDosPattern(std::string_view pattern, std::string_view name) {
  return DosPattern(pattern).Matches(name);
}

DosPattern::DosPattern(std::string_view pattern) {
  std::tie(name_, extension_) = SplitAtLastDot(pattern);
  onlyExtensionCounts_ = name_.starts_with('*') && !extension_.empty() && !HasWildcards(extension_);
}

bool DosPattern::Matches(std::string_view name) const {
  if (onlyExtensionCounts_) {
    // The extension holds no dot, so a tail equal to it leaves the dot before it the last one.
    const size_t size = extension_.size();
    if (name.size() <= size || name[name.size() - size - 1] != '.') return false;
    const std::string_view tail = name.substr(name.size() - size);
    for (size_t i = 0; i < size; ++i) {
      if (kUpperAscii[static_cast<unsigned char>(tail[i])] !=
          kUpperAscii[static_cast<unsigned char>(extension_[i])]) {
        return false;
      }
    }
    return true;
  }
  const auto [nameName, nameExtension] = SplitAtLastDot(name);
  // The extension first: it is short, and it tells most names apart ("*.apt").
  return MatchesField(extension_, nameExtension) && MatchesField(name_, nameName);
}

bool IsShortNameChar(char c) {
  return c != '.' && kAsInShortName[static_cast<unsigned char>(c)] != '\0';
}

bool IsValidShortName(std::string_view name) {
  std::array<char, 12> upper;
  return ToUpperShortName(name, upper);
}

bool ToUpperShortName(std::string_view name, std::span<char, 12> out) {
  // A stem of 1 to 8 characters, then optionally a dot and an extension of 1 to 3.
  if (name.empty() || name.size() > out.size()) return false;
  size_t dot = std::string_view::npos;
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = kAsInShortName[static_cast<unsigned char>(name[i])];
    if (c == '\0') return false;
    if (c == '.') {
      if (dot != std::string_view::npos) return false;
      dot = i;
    }
    out[i] = c;
  }
  if (dot == std::string_view::npos) return name.size() <= 8;
  const size_t extension = name.size() - dot - 1;
  return dot >= 1 && dot <= 8 && extension >= 1 && extension <= 3;
}

bool HasWildcards(std::string_view pattern) {
  // Asked of every name opened or deleted, so left to the library's vectorised search.
  return std::memchr(pattern.data(), '*', pattern.size()) != nullptr ||
         std::memchr(pattern.data(), '?', pattern.size()) != nullptr;
}

std::string ToUpperDos(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = UpperAscii(c);
  return out;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
  }
  return true;
}

std::string ShortAliasStem(std::string_view hostName) {
  std::string stem = CleanAliasPart(AliasParts(hostName).first);
  return stem.empty() ? std::string("_") : stem;
}

std::string ShortAliasExtension(std::string_view hostName) {
  return CleanAliasPart(AliasParts(hostName).second).substr(0, 3);
}

std::string MakeShortAlias(std::string_view hostName, int n) {
  if (n < 1 || n > 999999) throw std::out_of_range("alias number must lie in 1..999999");
  const std::string tail = "~" + std::to_string(n);
  std::string alias = ShortAliasStem(hostName).substr(0, 8 - tail.size()) + tail;
  const std::string extension = ShortAliasExtension(hostName);
  if (!extension.empty()) alias += "." + extension;
  return alias;
}

DosPath SplitDosPath(std::string_view path) {
  DosPath out;
  if (path.size() >= 2 && path[1] == ':') {
    const char letter = UpperAscii(path[0]);
    if (letter >= 'A' && letter <= 'Z') {
      out.drive = letter;
      path.remove_prefix(2);
    }
  }
  const size_t separator = path.find_last_of("\\/");
  if (separator == std::string_view::npos) {
    out.last = std::string(path);
    return out;
  }
  // The root keeps its separator so that "\\X" and "X" stay apart.
  out.directory = std::string(path.substr(0, separator == 0 ? 1 : separator));
  out.last = std::string(path.substr(separator + 1));
  return out;
}

}  // namespace do2zo4
