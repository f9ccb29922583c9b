// DOS file-name rules shared by the host and the fake disk: wildcard matching, the 8.3 short-name
// alphabet, the FAT-style STEM~N.EXT aliases for host names that are not valid short names, and
// splitting a search pattern into drive, directory and last component. Pure: no I/O.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace do2zo4 {

// Whether `name` matches the DOS wildcard `pattern`, ignoring case. Both split at their last dot
// into name and extension fields (no dot: empty extension). In each field "*" matches the rest of
// the field, "?" one character or the end of the field, anything else itself; the name's field
// must be used up when the pattern's is. "*" alone matches only names without an extension, "*.*"
// every name. Longer host names follow the same rules: "*.apt" never matches "x.aptx".
bool MatchesDosPattern(std::string_view pattern, std::string_view name);

// The same, with the pattern split once for the many names of a directory. The pattern's text
// must outlive it.
class DosPattern {
 public:
  explicit DosPattern(std::string_view pattern);
  bool Matches(std::string_view name) const;

 private:
  std::string_view name_;
  std::string_view extension_;
  // Whether the name field matches every name ("*", "*X") and the extension holds no wildcard,
  // as in the "*.APT" a run lists: then only the tail after a name's last dot is compared.
  bool onlyExtensionCounts_ = false;
};

// Whether the byte may appear in a DOS short name: letters, digits, ! # $ % & ' ( ) - @ ^ _ ` { } ~
// and bytes from 80h up.
bool IsShortNameChar(char c);

// Whether `name` is a valid 8.3 name: a stem of 1 to 8 short-name characters, optionally a dot
// and an extension of 1 to 3. "." and ".." are not.
bool IsValidShortName(std::string_view name);

// The same check, writing the name upper-cased into the first name.size() characters of `out`
// as it goes: one pass over each name of a directory listing. Returns false, with `out` in no
// particular state, for a name that is not a valid 8.3 name.
bool ToUpperShortName(std::string_view name, std::span<char, 12> out);

// Whether a pattern holds "*" or "?".
bool HasWildcards(std::string_view pattern);

// ASCII letters upper-cased, every other byte unchanged (DOS keeps names this way).
std::string ToUpperDos(std::string_view text);

// Equality ignoring the case of ASCII letters.
bool EqualsIgnoringCase(std::string_view a, std::string_view b);

// The FAT-style alias of a host name that is not a valid short name. Leading dots are dropped;
// the stem is what precedes the last remaining dot, the extension what follows it. Both are
// upper-cased; blanks and other dots vanish; + , ; = [ ] and every other byte a short name may not
// hold become "_". An empty stem becomes "_".
std::string ShortAliasStem(std::string_view hostName);       // the whole cleaned stem
std::string ShortAliasExtension(std::string_view hostName);  // cleaned, at most 3 characters

// "STEM~N.EXT": the cleaned stem cut so that stem, "~" and the digits of n fit in 8 characters,
// the extension (if any) after a dot. n >= 1. The caller picks the smallest n not taken in the
// directory, the way FAT numbers its aliases.
std::string MakeShortAlias(std::string_view hostName, int n);

// A path as find first or open receives it, e.g. "C:\\SUB\\*.APT" or "sub/x*.apt".
struct DosPath {
  char drive = 0;         // upper-case drive letter, 0 when the path names none
  std::string directory;  // text between drive and last component, without its trailing separator
                          // unless it is the root itself ("\\" or "/"); empty for the current one
  std::string last;       // the last component, e.g. the wildcard pattern
};

// Splits at the drive colon and at the last "\\" or "/". Never fails; an empty path gives an
// empty `last`.
DosPath SplitDosPath(std::string_view path);

}  // namespace do2zo4
