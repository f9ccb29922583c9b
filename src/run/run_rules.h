// The rules of the run that its preview (--list) must follow to predict it: which files are day
// files, the schedule file's name, how many day files a run takes, which day files refuse
// their delete, the order of accesses an open tries, where a record no longer fits, and the
// error number of each DOS error. Both ask these, so neither keeps a copy of the other's rules.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

#include "dirsvc/matching_files.h"
#include "platform/disk.h"

namespace do2zo4 {

inline constexpr std::string_view kDayFilePattern = "*.apt";
inline constexpr std::string_view kScheduleFileName = "ma.dat";
// The name table holds 16,383 elements, the pattern included.
inline constexpr int kMaxDayFiles = 16382;
// The count of day files as the run holds it: the directory's count, which stops at 65,535, as a
// signed 16-bit number, so that from 32,768 on it reads as negative.
inline int16_t CountAsTheRunHoldsIt(uint64_t dayFiles) {
  return static_cast<int16_t>(
      static_cast<uint16_t>(std::min<uint64_t>(dayFiles, kMostMatchingFiles)));
}
// Whether the name table takes a count the run holds; the run stops with 9, "Subscript out of
// range", where it does not.
inline bool NameTableTakes(int16_t count) {
  return count >= 0 && count <= kMaxDayFiles;
}
// A day file whose delete is refused by its nature: the run stops at it before its record is
// written, since every run would add its day again otherwise.
inline constexpr uint8_t kKeptAttributes = kAttrReadOnly | kAttrHidden | kAttrSystem;
// What a delete answers for an entry with these attributes, as the disk's interface promises:
// hidden and system entries are not found, read-only ones may not go; kNone for the others.
inline DosError DeleteRefusal(uint8_t attributes) {
  if ((attributes & (kAttrHidden | kAttrSystem)) != 0) return DosError::kFileNotFound;
  if ((attributes & kAttrReadOnly) != 0) return DosError::kAccessDenied;
  return DosError::kNone;
}

// A name-table entry as a file name: its trailing blanks are not part of it.
inline std::string_view WithoutTrailingBlanks(std::string_view entry) {
  const size_t end = entry.find_last_not_of(' ');
  return end == std::string_view::npos ? std::string_view{} : entry.substr(0, end + 1);
}

// What an open for random access tries, in order: the first access the system allows is used.
inline constexpr std::array<FileAccess, 3> kOpenAccesses = {
    FileAccess::kReadWrite, FileAccess::kWriteOnly, FileAccess::kReadOnly};
// Whether an open refused with `refusal` goes on to the next access; any other refusal fails.
bool TriesNextAccess(DosError refusal);

// Whether `size` bytes at `offset` lie within a DOS file, whose positions end at 4 GiB; a
// record that does not is error 63, "Bad record number".
inline bool FitsInDosFile(uint64_t offset, uint64_t size) {
  return offset + size <= 0xFFFFFFFFu;
}
inline constexpr uint8_t kBadRecordNumber = 63;

// The run's error number for a DOS call that failed with `error`; `criticalNumber` is the one
// the critical-error handler gave when the call failed through it (0: none).
uint8_t ErrorNumberFor(DosError error, uint8_t criticalNumber);
// The same for the run's first look into its directory (for a left-behind journal). The run's own
// names have no directory part, so a path not found there means the directory itself can no
// longer be read or searched: "Path not found", as a search of it says.
uint8_t FirstLookErrorNumber(DosError error, uint8_t criticalNumber);

}  // namespace do2zo4
