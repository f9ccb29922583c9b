/*
 * Finds the process that holds a lock on an open file by searching the kernel's text table of
 * locks. The descriptor's device and inode numbers, taken with fstat, are matched against each
 * line, and the process number of the first fitting line leads to its command name. The parsing
 * works on views into the text read, and nothing is kept between calls.
 */
#include "host/disk/lock_holder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <string>
#include <vector>

#include "host/disk/fd.h"

namespace do2zo4 {
namespace {

// The whole of a file of /proc, which tells its size only by its end; empty when it cannot be
// read.
std::string ReadProcFile(const std::string& path) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  std::string text;
  if (!fd.valid()) return text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    // A failed read ends the loop just as the end of the file does; the text gathered before it is
    // kept.
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  return text;
}

std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  size_t at = 0;
  while (at < line.size()) {
    const size_t start = line.find_first_not_of(" \t", at);
    if (start == std::string_view::npos) break;
    // The last word has no blank after it: npos is then cut down to the line's length.
    const size_t end = std::min(line.find_first_of(" \t", start), line.size());
    words.push_back(line.substr(start, end - start));
    at = end;
  }
  return words;
}

template <class T>
std::optional<T> NumberIn(std::string_view text, int base) {
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  // from_chars stops quietly at the first character that is no digit, so "12x" would pass as 12
  // without the check of `end`.
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<int64_t> LockHolderIn(std::string_view procLocks, uint64_t device, uint64_t inode,
                                    pid_t self) {
  // "1: FLOCK  ADVISORY  WRITE 1234 fe:00:10952741 0 EOF", the device's major and minor number
  // in hexadecimal; a lock waited for has "->" before its kind.
  while (!procLocks.empty()) {
    const size_t end = std::min(procLocks.find('\n'), procLocks.size());
    const std::vector<std::string_view> words = Words(procLocks.substr(0, end));
    // A last line without a newline leaves nothing to skip, and remove_prefix must not go past the
    // end.
    procLocks.remove_prefix(std::min(end + 1, procLocks.size()));
    if (words.size() < 6 || words[1] == "->") continue;
    const std::string_view file = words[5];
    const size_t first = file.find(':');
    // Without a first colon, `first + 1` wraps to 0, which is harmless: the check below drops the
    // line.
    const size_t second = file.find(':', first + 1);
    if (first == std::string_view::npos || second == std::string_view::npos) continue;
    const auto major = NumberIn<unsigned>(file.substr(0, first), 16);
    const auto minor = NumberIn<unsigned>(file.substr(first + 1, second - first - 1), 16);
    const auto number = NumberIn<uint64_t>(file.substr(second + 1), 10);
    const auto process = NumberIn<int64_t>(words[4], 10);
    if (!major || !minor || !number || !process) continue;
    // "fe:00:10952741" gives major 254, minor 0 and inode 10952741; makedev packs the first two as
    // st_dev has them.
    if (makedev(*major, *minor) != device || *number != inode) continue;
    // An open file's own record lock shows no process (-1); one of a process this system cannot
    // show, 0.
    if (*process <= 0 || *process == self) continue;
    return process;
  }
  return std::nullopt;
}

std::optional<LockHolder> FindLockHolder(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return std::nullopt;
  // The temporary text outlives the call, and the result is a number, not a view into it.
  const std::optional<int64_t> process =
      LockHolderIn(ReadProcFile("/proc/locks"), static_cast<uint64_t>(status.st_dev),
                   static_cast<uint64_t>(status.st_ino), ::getpid());
  if (!process) return std::nullopt;
  std::string program = ReadProcFile("/proc/" + std::to_string(*process) + "/comm");
  // The process may have ended since the table was read: the name is then empty, but the holder is
  // still returned.
  if (!program.empty() && program.back() == '\n') program.pop_back();
  return LockHolder{*process, std::move(program)};
}

}  // namespace do2zo4
