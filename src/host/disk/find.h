// Directory search over a host directory: which entries a DOS find first admits, their DOS
// attributes, the find result record they fill, the search state kept in the transfer area,
// and the table of searches in progress, each over a listing taken by find first.
#pragma once

#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/disk/names.h"
#include "platform/disk.h"

namespace do2zo4 {

// One file a search found: its entry in the search's listing and what its result record shows
// besides the short name.
struct FoundFile {
  uint64_t fileInode = 0;  // as lstat gives it
  uint32_t entry = 0;      // index in the listing
  uint32_t size = 0;
  uint16_t time = 0;  // DOS packed time and date of the last change
  uint16_t date = 0;
  uint8_t attributes = 0;
};

// Whether the file system under the directory keeps DOS attributes (a FAT mount).
bool KeepsDosAttributes(int directoryFd);

// The DOS attributes of a regular file: read-only when its owner may not write it; hidden,
// system and archive only where the file system keeps them, else none.
uint8_t DosAttributesOf(int directoryFd, const char* hostName, const struct stat& status,
                        bool keepsDosAttributes);
// The same for a file open as `fileFd` (-1: none, read-only only).
uint8_t DosAttributesOfOpen(int fileFd, const struct stat& status, bool keepsDosAttributes);

// Whether a file with these attributes takes part in a search with this attribute mask:
// hidden and system files only when the mask names them; read-only and archive always.
bool AttributesAdmitted(uint8_t fileAttributes, uint8_t mask);

// DOS packed time and date of a host time stamp in local time, clamped to 1980..2107.
struct DosTimeDate {
  uint16_t time = 0;
  uint16_t date = 0;
};
DosTimeDate ToDosTimeDate(int64_t secondsSinceEpoch);

// The files of a sorted listing that a find first with this pattern (matched on the host name)
// and mask finds, in listing order. Only regular files take part, and only they are looked at
// on the host. `error` is the errno of a failing host call (a file that vanishes meanwhile is
// skipped, not an error).
struct SearchMatches {
  std::vector<FoundFile> files;
  int error = 0;
};
SearchMatches CollectMatches(int directoryFd, const DirectoryListing& listing,
                             std::string_view pattern, uint8_t mask, bool keepsDosAttributes);

// Writes a file's result record (attribute, time, date, size, NUL-terminated name) into the
// transfer area; the search state bytes are left alone.
void WriteFoundFile(const FoundFile& file, const ShortName& name,
                    std::span<uint8_t, kDiskTransferAreaSize> area);

// What the transfer area remembers of a search: which one, and which file comes next.
struct SearchState {
  uint32_t searchId = 0;  // 0: no search
  uint32_t next = 0;
};
void WriteSearchState(SearchState state, std::span<uint8_t, kDiskTransferAreaSize> area);
SearchState ReadSearchState(std::span<const uint8_t, kDiskTransferAreaSize> area);

// The searches in progress. A search ends when find next runs past its last file; the oldest
// ones are dropped when too many are left open, and find next then just finds no more files.
class SearchTable {
 public:
  struct Search {
    uint32_t id = 0;
    DirectoryId directory;
    // Both kept until the search ends; another search may share them.
    std::shared_ptr<const DirectoryListing> listing;
    std::shared_ptr<const std::vector<FoundFile>> files;
  };

  // Starts a search over these files of the listing; returns its id (never 0).
  uint32_t Start(DirectoryId directory, std::shared_ptr<const DirectoryListing> listing,
                 std::shared_ptr<const std::vector<FoundFile>> files);
  // The search with this id, or null when it ended or never was. Asked at every find next, and
  // there are seldom more than one or two.
  const Search* Find(uint32_t id) const {
    for (const Search& search : searches_) {
      if (search.id == id) return &search;
    }
    return nullptr;
  }
  void End(uint32_t id);

 private:
  static constexpr size_t kMaxOpenSearches = 8;
  std::vector<Search> searches_;  // oldest first
  uint32_t lastId_ = 0;
};

}  // namespace do2zo4
