#include "dirsvc/matching_files.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <span>

#include "dirsvc/error_tables.h"

namespace do2zo4 {

MatchingFiles::MatchingFiles(Platform& platform) : guard_(platform) {}

uint16_t MatchingFiles::CountMatchingFiles(std::string_view pattern) {
  guard_.InstallDosErrorGuard(RecoveryPoint::kCount);
  std::optional<uint16_t> count;
  try {
    count = CountEntries(pattern);
  } catch (...) {
    // A platform that stops inside a call still gets its own handler back.
    guard_.RemoveDosErrorGuard();
    throw;
  }
  guard_.RemoveDosErrorGuard();
  return count.value_or(0);
}

void MatchingFiles::ListMatchingFiles(NameTable& table) {
  guard_.InstallDosErrorGuard(RecoveryPoint::kListing);
  try {
    ListEntries(table);
  } catch (...) {
    guard_.RemoveDosErrorGuard();
    throw;
  }
  guard_.RemoveDosErrorGuard();
}

int16_t MatchingFiles::DosErrorPending() const {
  return guard_.State().errorNumber != 0 ? int16_t{-1} : int16_t{0};
}

int16_t MatchingFiles::LastDosErrorNumber() const {
  return guard_.State().errorNumber;
}

void MatchingFiles::SetDosErrorNumber(int16_t value) {
  guard_.SetErrorNumber(value);
}

std::optional<uint16_t> MatchingFiles::CountEntries(std::string_view pattern) {
  if (!SetSearchArea()) {
    return std::nullopt;
  }
  uint16_t count = 0;
  if (!MakeSearchPattern(pattern)) {
    guard_.RecordDosError(kReasonPatternRefused);
    return count;
  }
  const std::optional<DosError> first = FindFirst();
  if (!first) {
    return std::nullopt;
  }
  if (*first != DosError::kNone) {
    // Nothing matching is an empty directory, not an error.
    if (*first != DosError::kFileNotFound && *first != DosError::kNoMoreFiles) {
      guard_.RecordDosError(static_cast<uint16_t>(*first));
    }
    return count;
  }
  // Any failure of find next ends the scan normally. A host directory can hold more entries
  // than the count can express, so the count stops at its ceiling rather than wrap.
  for (;;) {
    ++count;
    if (count == kMostMatchingFiles) {
      break;
    }
    const std::optional<DosError> next = FindNext();
    if (!next) {
      return std::nullopt;
    }
    if (*next != DosError::kNone) {
      break;
    }
  }
  return count;
}

void MatchingFiles::ListEntries(NameTable& table) {
  if (!SetSearchArea()) {
    return;
  }
  // A table without element 0 holds no pattern at all, which is refused like an empty one.
  const std::string_view pattern = table.empty() ? std::string_view{} : table.front();
  if (!MakeSearchPattern(pattern)) {
    guard_.RecordDosError(kReasonPatternRefused);
    return;
  }
  const std::optional<DosError> first = FindFirst();
  if (!first) {
    return;
  }
  if (*first != DosError::kNone) {
    // Unlike the count, a listing asked for names reports that there were none.
    guard_.RecordDosError(static_cast<uint16_t>(*first));
    return;
  }
  for (size_t k = 1; k < table.size(); ++k) {
    if (k > 1) {
      const std::optional<DosError> next = FindNext();
      if (!next || *next != DosError::kNone) {
        return;
      }
    }
    std::string& element = table[k];
    if (element.size() < kShortNameLength) {
      guard_.RecordDosError(kReasonElementTooShort);
      return;
    }
    CopyFoundName(element);
  }
}

bool MatchingFiles::MakeSearchPattern(std::string_view pattern) {
  if (pattern.empty() || pattern.size() > kMaxPatternLength) {
    return false;
  }
  const auto end = std::copy(pattern.begin(), pattern.end(), patternBuffer_.begin());
  std::fill(end, patternBuffer_.end(), '\0');
  return true;
}

void MatchingFiles::CopyFoundName(std::string& element) const {
  const auto name = std::span(searchArea_).subspan<kFindNameOffset, kFindNameSize>();
  const size_t limit = std::min(name.size(), element.size());
  const auto* const nul = static_cast<const uint8_t*>(std::memchr(name.data(), 0, limit));
  const size_t length = nul != nullptr ? static_cast<size_t>(nul - name.data()) : limit;
  std::memcpy(element.data(), name.data(), length);
  std::memset(element.data() + length, ' ', element.size() - length);
}

std::optional<DosError> MatchingFiles::SetSearchArea() {
  return guard_.GuardedDosCall([this](DosDisk& disk) {
    disk.SetDiskTransferArea(searchArea_);
    return DosError::kNone;
  });
}

std::optional<DosError> MatchingFiles::FindFirst() {
  return guard_.GuardedDosCall(
      [this](DosDisk& disk) { return disk.FindFirst(patternBuffer_, kSearchAttributes); });
}

std::optional<DosError> MatchingFiles::FindNext() {
  return guard_.GuardedDosCall([](DosDisk& disk) { return disk.FindNext(); });
}

}  // namespace do2zo4
