/*
 * Turns a directory listing into the results of a DOS file search and packs them into the transfer
 * area. CollectMatches does the host work up front: it filters entries by type and name, stats the
 * rest, and works out their attributes and packed times. SearchTable then holds the listing and
 * the found files under an id. The transfer area carries only that id and the position of the next
 * file, written by WriteSearchState and read back by ReadSearchState, so a search goes on only
 * while the table still has its id.
 */
#include "host/disk/find.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <linux/msdos_fs.h>
#include <sys/ioctl.h>
#include <sys/vfs.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <utility>

#include "host/disk/fd.h"
#include "platform/dos_names.h"

namespace do2zo4 {
namespace {

// The bits taken over from the file system's own attribute byte. Read-only is not among them,
// because it comes from the owner's write permission.
constexpr uint8_t kHostKeptAttributes = kAttrHidden | kAttrSystem | kAttrArchive;
// Hidden, system and directory entries are found only when the mask names them.
constexpr uint8_t kAttributesNeedingMask = kAttrHidden | kAttrSystem | kAttrDirectory;

void PutLittleEndian16(std::span<uint8_t> out, uint16_t value) {
  out[0] = static_cast<uint8_t>(value);
  out[1] = static_cast<uint8_t>(value >> 8);
}

// Spelt out byte by byte, which the compiler turns into one store or load.
void PutLittleEndian32(std::span<uint8_t> out, uint32_t value) {
  out[0] = static_cast<uint8_t>(value);
  out[1] = static_cast<uint8_t>(value >> 8);
  out[2] = static_cast<uint8_t>(value >> 16);
  out[3] = static_cast<uint8_t>(value >> 24);
}

uint32_t GetLittleEndian32(std::span<const uint8_t> in) {
  // Each byte is widened before its shift: as a plain int, a top byte of 128 or more would not fit
  // once moved up by 24 bits.
  return static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 |
         static_cast<uint32_t>(in[2]) << 16 | static_cast<uint32_t>(in[3]) << 24;
}

// Search state layout inside the first 21 bytes of the transfer area.
constexpr size_t kStateIdOffset = 0;
constexpr size_t kStateNextOffset = 4;

}  // namespace

bool KeepsDosAttributes(int directoryFd) {
  struct statfs info {};
  return ::fstatfs(directoryFd, &info) == 0 && info.f_type == MSDOS_SUPER_MAGIC;
}

uint8_t DosAttributesOf(int directoryFd, const char* hostName, const struct stat& status,
                        bool keepsDosAttributes) {
  // Without kept attributes the mode alone decides, which spares opening the file.
  if (!keepsDosAttributes || !S_ISREG(status.st_mode)) {
    return DosAttributesOfOpen(-1, status, false);
  }
  // The entry may have changed since its stat: O_NOFOLLOW refuses a link and O_NONBLOCK keeps a
  // FIFO from blocking the open. If the open fails, the descriptor is -1 and only the read-only
  // bit can be set.
  const UniqueFd fd(
      ::openat(directoryFd, hostName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  return DosAttributesOfOpen(fd.get(), status, true);
}

uint8_t DosAttributesOfOpen(int fileFd, const struct stat& status, bool keepsDosAttributes) {
  uint8_t attributes = (status.st_mode & S_IWUSR) == 0 ? kAttrReadOnly : 0;
  if (!keepsDosAttributes || !S_ISREG(status.st_mode) || fileFd < 0) return attributes;
  uint32_t fatAttributes = 0;
  // A file the file system will not tell about simply has no DOS attributes.
  if (::ioctl(fileFd, FAT_IOCTL_GET_ATTRIBUTES, &fatAttributes) == 0) {
    attributes |= static_cast<uint8_t>(fatAttributes) & kHostKeptAttributes;
  }
  return attributes;
}

bool AttributesAdmitted(uint8_t fileAttributes, uint8_t mask) {
  // A bit left over here is one the file has and the mask lacks. A hidden file with mask 0 leaves
  // kAttrHidden and is refused; a read-only one leaves nothing and is admitted.
  return (fileAttributes & kAttributesNeedingMask & ~mask) == 0;
}

DosTimeDate ToDosTimeDate(int64_t secondsSinceEpoch) {
  const auto seconds = static_cast<time_t>(secondsSinceEpoch);
  std::tm local{};
  if (::localtime_r(&seconds, &local) == nullptr) return {0, (1 << 5) | 1};
  const int year = local.tm_year + 1900;
  if (year < 1980) return {0, (1 << 5) | 1};  // 1980-01-01 00:00:00
  // The latest stamp the fields hold: 2107-12-31 23:59:58, with seconds stored in units of two.
  if (year > 2107) return {(23 << 11) | (59 << 5) | 29, (127 << 9) | (12 << 5) | 31};
  DosTimeDate out;
  // 13:45:31 packs as 13, 45 and 15, so an odd second is rounded down. In the date, 2024-03-09
  // packs as 44, 3 and 9, since tm_mon counts from 0.
  out.time =
      static_cast<uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
  out.date =
      static_cast<uint16_t>(((year - 1980) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
  return out;
}

SearchMatches CollectMatches(int directoryFd, const DirectoryListing& listing,
                             std::string_view pattern, uint8_t mask, bool keepsDosAttributes) {
  const std::span<const HostEntry> entries = listing.entries();
  // Directory reads that know the type spare a stat of every non-file.
  const DosPattern matcher(pattern);
  // Some file systems do not report a type, so DT_UNKNOWN passes here and the stat below decides.
  // An entry without a short name is left out, having nothing to show.
  const auto candidate = [&](const HostEntry& entry) {
    return (entry.type == DT_REG || entry.type == DT_UNKNOWN) && !entry.shortName.empty() &&
           matcher.Matches(listing.HostName(entry));
  };
  SearchMatches matches;
  matches.files.reserve(entries.size());
  // Files made together share their second, and local time is slow to work out.
  std::optional<std::pair<time_t, DosTimeDate>> lastStamp;
  for (size_t index = 0; index < entries.size(); ++index) {
    const HostEntry& entry = entries[index];
    if (!candidate(entry)) continue;
    // Passed on as a C string, so the listing must keep a NUL behind each host name.
    const char* hostName = listing.HostName(entry).data();
    struct stat status;  // read only once fstatat has filled it
    if (::fstatat(directoryFd, hostName, &status, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      matches.error = errno;
      // Files gathered so far are dropped, so an error never comes with a partial result.
      matches.files.clear();
      return matches;
    }
    // Catches entries of unknown type and those replaced since the listing was read.
    if (!S_ISREG(status.st_mode)) continue;
    const uint8_t attributes = DosAttributesOf(directoryFd, hostName, status, keepsDosAttributes);
    if (!AttributesAdmitted(attributes, mask)) continue;

    if (!lastStamp || lastStamp->first != status.st_mtim.tv_sec) {
      lastStamp.emplace(status.st_mtim.tv_sec, ToDosTimeDate(status.st_mtim.tv_sec));
    }
    FoundFile file;
    file.fileInode = static_cast<uint64_t>(status.st_ino);
    // The index counts in the whole listing, not among the matches, so that the short name can be
    // looked up there later.
    file.entry = static_cast<uint32_t>(index);
    // Files past what a DOS size field holds show the largest size it can.
    file.size = static_cast<uint32_t>(
        std::min<uint64_t>(static_cast<uint64_t>(status.st_size), UINT32_MAX));
    file.time = lastStamp->second.time;
    file.date = lastStamp->second.date;
    file.attributes = attributes;
    matches.files.push_back(file);
  }
  return matches;
}

void WriteFoundFile(const FoundFile& file, const ShortName& shortName,
                    std::span<uint8_t, kDiskTransferAreaSize> area) {
  area[kFindAttributeOffset] = file.attributes;
  // Time and date start at byte 22, behind the 21 bytes of search state and the attribute, so the
  // state survives.
  PutLittleEndian16(area.subspan(22, 2), file.time);
  PutLittleEndian16(area.subspan(24, 2), file.date);
  PutLittleEndian32(area.subspan(kFindSizeOffset, 4), file.size);
  // Short names are at most 12 characters and NUL-padded, so the NUL is always there.
  static_assert(sizeof(shortName.chars) == kFindNameSize);
  std::memcpy(area.data() + kFindNameOffset, shortName.chars.data(), kFindNameSize);
}

void WriteSearchState(SearchState state, std::span<uint8_t, kDiskTransferAreaSize> area) {
  const std::span<uint8_t> bytes = area.first(kFindSearchStateSize);
  // Clears all 21 bytes, though only the first 8 carry state, so nothing old remains in the
  // others.
  std::fill(bytes.begin(), bytes.end(), uint8_t{0});
  PutLittleEndian32(bytes.subspan(kStateIdOffset, 4), state.searchId);
  PutLittleEndian32(bytes.subspan(kStateNextOffset, 4), state.next);
}

SearchState ReadSearchState(std::span<const uint8_t, kDiskTransferAreaSize> area) {
  return SearchState{GetLittleEndian32(area.subspan(kStateIdOffset, 4)),
                     GetLittleEndian32(area.subspan(kStateNextOffset, 4))};
}

uint32_t SearchTable::Start(DirectoryId directory, std::shared_ptr<const DirectoryListing> listing,
                            std::shared_ptr<const std::vector<FoundFile>> files) {
  // The oldest search sits at the front, so a ninth one pushes it out. Pointers got from Find do
  // not outlive this call, as the vector may shift or reallocate.
  if (searches_.size() >= kMaxOpenSearches) searches_.erase(searches_.begin());
  ++lastId_;
  // After 4294967295 the counter wraps to 0, which stands for no search, so 1 is given out
  // instead.
  if (lastId_ == 0) ++lastId_;
  searches_.push_back(Search{lastId_, directory, std::move(listing), std::move(files)});
  return lastId_;
}

void SearchTable::End(uint32_t id) {
  // An id that is not in the table removes nothing, so ending a search twice does no harm.
  std::erase_if(searches_, [id](const Search& search) { return search.id == id; });
}

}  // namespace do2zo4
