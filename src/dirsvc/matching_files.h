// Counting the directory entries that match a DOS pattern, and listing their names into a table
// of pre-sized strings, each under the critical-error guard. Failures are never raised: a failed
// count is 0, a failed listing ends early, and the error number stays recorded for the queries.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dirsvc/dos_error_guard.h"
#include "platform/platform.h"

namespace do2zo4 {

// Element 0 the search pattern; elements 1 to n at least kShortNameLength characters each, to be
// overwritten in place with the names found.
using NameTable = std::vector<std::string>;

// The longest DOS short name: 8 characters, a dot and 3.
inline constexpr size_t kShortNameLength = 12;
// The longest pattern find first accepts; PatternBuffer holds it and its NUL.
inline constexpr size_t kMaxPatternLength = 78;
// Read-only, hidden, system and archive entries; never directories or the volume label.
inline constexpr uint8_t kSearchAttributes = 0x27;
// The most a count can hold: it stops there.
inline constexpr uint16_t kMostMatchingFiles = 65535;

// The pattern as find first reads it: its characters and a NUL.
using PatternBuffer = std::array<char, kPatternBufferSize>;
// The module's disk transfer area: find first's result record and one spare byte.
using SearchArea = std::array<uint8_t, kDiskTransferAreaSize>;
static_assert(sizeof(PatternBuffer) == 80);
static_assert(sizeof(SearchArea) == 44);

class MatchingFiles {
 public:
  explicit MatchingFiles(Platform& platform);
  // The guard and the transfer area are handed to DOS by address, so the object stays put.
  MatchingFiles(const MatchingFiles&) = delete;
  MatchingFiles& operator=(const MatchingFiles&) = delete;

  // The number of entries matching `pattern` (1 to 78 characters, DOS wildcards, optional drive
  // and path). 0 when none match (nothing recorded) or the search failed: 64 for a refused
  // pattern, the DOS error's number (76 for a missing directory), or a critical error's number.
  // Stops at kMostMatchingFiles.
  uint16_t CountMatchingFiles(std::string_view pattern);

  // Writes the names matching table[0] into table[1], table[2]... in directory order, each
  // blank-padded to the element's length, which never changes. Stops after the last element,
  // at the end of the matches, or at the first failure, recording 64 for a refused pattern, 53
  // when nothing matches, 83 for an element shorter than 12 characters (left untouched), or the
  // DOS or critical error's number. Names already written stay. Allocates nothing.
  void ListMatchingFiles(NameTable& table);

  // -1 when an error number is recorded, 0 otherwise.
  int16_t DosErrorPending() const;
  // The error number the last count or listing recorded (0 for none), or the one last set.
  int16_t LastDosErrorNumber() const;
  void SetDosErrorNumber(int16_t value);

  // The guard's state record, for inspection.
  const DosErrorState& ErrorState() const { return guard_.State(); }

 private:
  // The steps between installing and removing the guard. A critical error sends each straight
  // back to its caller: the count then returns nullopt, so the entries counted are dropped; the
  // listing simply returns, keeping the names written.
  std::optional<uint16_t> CountEntries(std::string_view pattern);
  void ListEntries(NameTable& table);

  // Copies an accepted pattern (1 to 78 characters) and its NUL into patternBuffer_; refuses any
  // other and copies nothing.
  bool MakeSearchPattern(std::string_view pattern);
  // Overwrites `element` with the name in searchArea_, then blanks to its end.
  void CopyFoundName(std::string& element) const;

  std::optional<DosError> SetSearchArea();
  std::optional<DosError> FindFirst();
  std::optional<DosError> FindNext();

  DosErrorGuard guard_;
  PatternBuffer patternBuffer_{};
  SearchArea searchArea_{};
};

}  // namespace do2zo4
