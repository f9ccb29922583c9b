// The last listing of a directory, kept while the directory is unchanged, and the short names
// listings have handed out.
#pragma once

#include <ctime>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "host/disk/directory_listing.h"
#include "host/disk/short_names.h"

namespace do2zo4 {

// The last directory read, kept while that directory is unchanged, and the short names listings
// have handed out. A count, the listing after it and the lookups of names in between read the
// directory once. A directory counts as unchanged while it has the same identity and modification
// and change times; its owner forgets the listing when it makes or removes an entry, or shows a
// name from another listing. A listing read within the step of the clock its directory last
// changed in is used once and not kept.
//
// The names shown go into the memo here and nowhere else, and every listing read here gives
// them to the entries they were made from: so a short name handed out keeps meaning that entry
// for the rest of the run, whatever else changes in the directory.
class DirectoryCache {
 public:
  enum class Freshness : uint8_t {
    kKeptWhileUnchanged,
    // Read anew whatever is kept (times from another machine's clock, as on a network file
    // system, prove little).
    kReadNow,
    // The last listing read of the directory, however old, where only a file made by another
    // program since could be missed (see MadeSinceLastReading for our own): making "ma.dat"
    // and the journal costs no reading of a directory of thousands of day files.
    kLastReading,
  };
  struct Result {
    std::shared_ptr<const DirectoryListing> listing;  // null when the read failed
    int error = 0;
  };

  // The listing of the directory: the kept one while it stands, else one read now (short names
  // as the memo has them), or the errno of the failing read.
  Result Listing(int directoryFd, DirectoryId directory,
                 Freshness freshness = Freshness::kKeptWhileUnchanged);
  // Whether `listing` is the one kept.
  bool Keeps(const DirectoryListing* listing) const { return kept_ && kept_.get() == listing; }
  void Forget() { kept_.reset(); }

  // The entry a short name was handed out for, or nullopt when it never was. The host name
  // stays valid until the next change of what was shown.
  std::optional<ShortNameMemo::Target> FindShown(DirectoryId directory, std::string_view shortName);
  // Records that entry `index` of `listing` (a listing of `directory`) was shown by its short
  // name; `fileInode` is the file's number as lstat gives it.
  void Shown(DirectoryId directory, const std::shared_ptr<const DirectoryListing>& listing,
             uint32_t index, uint64_t fileInode);
  // Makes room for `count` more names to be shown from `listing`, whose names are shown next.
  void ReserveShown(DirectoryId directory, const std::shared_ptr<const DirectoryListing>& listing,
                    size_t count);
  // A file was made under `name`: a short name handed out for a file that is gone now means the
  // file made under it.
  void Created(DirectoryId directory, std::string_view name, uint64_t inode) {
    if (const std::optional<ShortName> shortName = ShortName::From(name);
        shortName && shown_.listing && shown_.directory == directory && FindShownItem(*shortName)) {
      CopyShownIntoMemo();  // the memo says which file the name means now
    }
    if (memo_.Find(directory, name))
      memo_.Remember(directory, *ShortName::From(name), name, inode, inode);
    if (last_ && lastDirectory_ == directory) madeSinceLastReading_.emplace_back(name);
  }
  // The names made through Created since the last listing of the directory was read.
  std::span<const std::string> MadeSinceLastReading(DirectoryId directory) const {
    if (!last_ || lastDirectory_ != directory) return {};
    return madeSinceLastReading_;
  }

 private:
  // The names shown from the latest listing that showed any, held as references into it (it
  // stays alive for them) rather than copied into the memo: a count and the listing after it
  // show every name of a directory of thousands of day files, and a copy of each would make the
  // run's largest table twice. They go into the memo when another listing shows a name or is
  // read, so that the memo alone tells each new listing what was handed out.
  struct ShownFromListing {
    std::shared_ptr<const DirectoryListing> listing;
    DirectoryId directory;
    std::vector<uint32_t> items;  // the entries shown, in the order first shown
    // The file's own number where it is not the one the directory read gave (layered file
    // systems), by entry.
    std::unordered_map<uint32_t, uint64_t> fileInodes;
    std::vector<uint32_t> slots;  // item indices by short name; a power of two, half used at most
    size_t nextToFind = 0;        // the item after the one FindShown found last
  };
  // The slot of `shortName` among the names shown, or the free slot it would take.
  size_t ShownSlotOf(const ShortName& shortName) const;
  std::optional<size_t> FindShownItem(const ShortName& shortName) const;
  uint64_t FileInodeOf(uint32_t entry) const {
    // Usually none: only entries whose listed inode is not the file's own are kept there.
    if (shown_.fileInodes.empty()) return shown_.listing->entries()[entry].inode;
    return OtherFileInodeOf(entry);
  }
  uint64_t OtherFileInodeOf(uint32_t entry) const;
  void CopyShownIntoMemo();

  ShortNameMemo memo_;
  ShownFromListing shown_;
  std::shared_ptr<const DirectoryListing> kept_;
  // The last listing read, kept or not, and what was made through Created since.
  std::shared_ptr<const DirectoryListing> last_;
  DirectoryId lastDirectory_;
  std::vector<std::string> madeSinceLastReading_;
  DirectoryId directory_;
  timespec modified_{};
  timespec changed_{};
};

}  // namespace do2zo4
