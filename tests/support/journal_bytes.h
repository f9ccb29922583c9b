// Journals as runs leave them, for tests that seed a directory with one: a batch's header, and
// for a batch whose records were committed, the trailer after it.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "formats/journal_format.h"

namespace do2zo4::support {

// A batch of `files` from record `firstRecord` of the "ma.dat" of `device` and `inode`.
inline Journal BatchJournal(uint64_t device, uint64_t inode, uint32_t firstRecord,
                            std::vector<JournalFile> files) {
  Journal journal;
  journal.schedule = {device, inode, false, 0};
  journal.firstRecord = firstRecord;
  journal.files = std::move(files);
  return journal;
}

// The journal's bytes: cut off while its batch was written, or, with `committedSizes`, after
// the trailer committed that many records (the sizes of their day files as read).
inline std::vector<uint8_t> JournalBytes(
    const Journal& journal, const std::optional<std::vector<uint64_t>>& committedSizes = {}) {
  std::vector<uint8_t> bytes = EncodeJournal(journal);
  if (committedSizes) {
    const std::vector<uint8_t> trailer = EncodeCommit(bytes, JournalCommit{*committedSizes});
    bytes.insert(bytes.end(), trailer.begin(), trailer.end());
  }
  return bytes;
}

}  // namespace do2zo4::support
