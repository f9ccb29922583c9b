// Test support for the host disk on the real file system: a temporary directory that removes
// itself, files written and read by host name, special entries, a find pattern buffer, a tmpfs
// mounted for the length of a test, and a wait until the disk keeps a directory's listing.
#pragma once

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/disk/clock_steps.h"
#include "platform/disk.h"

namespace do2zo4::testing {

inline std::vector<uint8_t> Bytes(std::string_view text) {
  return {text.begin(), text.end()};
}

// A fresh directory under the system's temporary directory, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "hostdisk-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

  void Write(std::string_view name, const std::vector<uint8_t>& bytes, mode_t mode = 0644) const {
    const std::filesystem::path file = path_ / name;
    {
      std::ofstream out(file, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(bytes.data()),
                static_cast<std::streamsize>(bytes.size()));
    }
    ::chmod(file.c_str(), mode);
  }
  std::optional<std::vector<uint8_t>> Read(std::string_view name) const {
    std::ifstream in(path_ / name, std::ios::binary);
    if (!in) return std::nullopt;
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }
  bool Exists(std::string_view name) const {
    struct stat status {};
    return ::lstat((path_ / name).c_str(), &status) == 0;
  }
  // Host names in the directory, sorted.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path_)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  std::filesystem::path path_;
};

// A Unix socket bound at `path`; the socket itself is closed, the entry stays.
inline bool MakeSocketEntry(const std::filesystem::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
  ::close(fd);
  return bound;
}

inline std::array<char, kPatternBufferSize> PatternBuffer(std::string_view pattern) {
  std::array<char, kPatternBufferSize> buffer{};
  std::copy_n(pattern.begin(), std::min(pattern.size(), buffer.size() - 1), buffer.begin());
  return buffer;
}

// The NUL-terminated name of a find result record.
inline std::string FoundName(std::span<const uint8_t, kDiskTransferAreaSize> area) {
  const auto name = area.subspan(kFindNameOffset, kFindNameSize);
  const auto end = std::find(name.begin(), name.end(), uint8_t{0});
  return std::string(name.begin(), end);
}

inline uint32_t FoundSize(std::span<const uint8_t, kDiskTransferAreaSize> area) {
  uint32_t size = 0;
  for (size_t i = 0; i < 4; ++i) size |= uint32_t{area[kFindSizeOffset + i]} << (8 * i);
  return size;
}

// Every name a find first and find next over `pattern` shows, in order. The disk keeps the
// transfer area set after the listing, so the area lives as long as the test program.
inline std::vector<std::string> ListNames(DosDisk& disk, std::string_view pattern,
                                          uint8_t attributes = 0x27) {
  static std::array<uint8_t, kDiskTransferAreaSize> area{};
  disk.SetDiskTransferArea(area);
  std::vector<std::string> names;
  for (DosError error = disk.FindFirst(PatternBuffer(pattern), attributes);
       error == DosError::kNone; error = disk.FindNext()) {
    names.push_back(FoundName(area));
  }
  return names;
}

// Waits until the directory's last change lies in an earlier step of the file system's clock,
// so that the host disk keeps the listing it reads next for the calls after it.
inline void WaitUntilListingsAreKept(const std::filesystem::path& dir) {
  struct stat status {};
  if (::stat(dir.c_str(), &status) != 0) return;
  for (;;) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    if (LaterChangesShow(status.st_ctim, now)) return;
    const timespec pause{0, 1'000'000};
    ::nanosleep(&pause, nullptr);
  }
}

// A tmpfs mounted on a directory of its own for the length of a test; `mounted()` is false
// (and `error()` tells why) where this process may not mount.
class TmpfsMount {
 public:
  explicit TmpfsMount(const std::string& options) {
    if (::mount("tmpfs", dir_.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) !=
        0) {
      error_ = errno;
      return;
    }
    mounted_ = true;
  }
  TmpfsMount(const TmpfsMount&) = delete;
  TmpfsMount& operator=(const TmpfsMount&) = delete;
  ~TmpfsMount() {
    if (mounted_) ::umount2(dir_.path().c_str(), MNT_DETACH);
  }

  bool mounted() const { return mounted_; }
  int error() const { return error_; }
  const TempDir& dir() const { return dir_; }
  // Remounts read-only (or back read-write); returns the errno, 0 on success.
  int SetReadOnly(bool readOnly) const {
    const unsigned long flags = MS_REMOUNT | MS_NOSUID | MS_NODEV | (readOnly ? MS_RDONLY : 0);
    return ::mount("tmpfs", dir_.path().c_str(), "tmpfs", flags, nullptr) == 0 ? 0 : errno;
  }

 private:
  TempDir dir_;
  bool mounted_ = false;
  int error_ = 0;
};

}  // namespace do2zo4::testing
