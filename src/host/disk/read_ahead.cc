#include "host/disk/read_ahead.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace do2zo4 {
namespace {

// Reads until `out` is full or the file ends, as one DOS read does.
int ReadDirect(int fd, uint64_t offset, std::span<uint8_t> out, size_t& count) {
  count = 0;
  while (count < out.size()) {
    const ssize_t n =
        ::pread(fd, out.data() + count, out.size() - count, static_cast<off_t>(offset + count));
    if (n > 0) {
      count += static_cast<size_t>(n);
    } else if (n == 0) {
      return 0;
    } else if (errno != EINTR) {
      return errno;
    }
  }
  return 0;
}

}  // namespace

bool ReadAhead::Answers(size_t owner, uint64_t offset, size_t size) const {
  if (owner_ != owner || offset < start_) return false;
  // Past a known end there is nothing to read; short of it the bytes must all be held.
  return endsHere_ || offset + size <= start_ + length_;
}

int ReadAhead::Fill(size_t owner, int fd, uint64_t offset) {
  Drop();
  for (;;) {
    const ssize_t n = ::pread(fd, bytes_.data(), bytes_.size(), static_cast<off_t>(offset));
    if (n >= 0) {
      owner_ = owner;
      start_ = offset;
      length_ = static_cast<size_t>(n);
      endsHere_ = n == 0;
      return 0;
    }
    if (errno != EINTR) return errno;
  }
}

int ReadAhead::Read(size_t owner, int fd, uint64_t offset, std::span<uint8_t> out, size_t& count) {
  count = 0;
  if (out.empty()) return 0;
  if (out.size() >= bytes_.size() / 2) {
    // A big read gains nothing from the buffer but a copy: straight into `out`, remembering
    // where the file ended, so that a read there needs no host call.
    Drop();
    if (const int error = ReadDirect(fd, offset, out, count)) {
      count = 0;
      return error;
    }
    if (count < out.size()) {
      owner_ = owner;
      start_ = offset + count;
      length_ = 0;
      endsHere_ = true;
    }
    return 0;
  }
  if (!Answers(owner, offset, out.size())) {
    if (const int error = Fill(owner, fd, offset)) return error;
  }
  const uint64_t end = start_ + length_;
  if (offset < end) {
    count = static_cast<size_t>(std::min<uint64_t>(out.size(), end - offset));
    std::copy_n(bytes_.begin() + static_cast<ptrdiff_t>(offset - start_), count, out.begin());
  }
  if (count == out.size() || endsHere_) return 0;

  // One host read may bring fewer bytes than asked without the file ending there: read on
  // directly, and remember when the end turns out to be where the buffer stops.
  size_t more = 0;
  if (const int error = ReadDirect(fd, offset + count, out.subspan(count), more)) {
    count = 0;
    return error;
  }
  if (more == 0) endsHere_ = true;
  count += more;
  return 0;
}

}  // namespace do2zo4
