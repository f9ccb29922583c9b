// One read-ahead buffer for the host disk: a program that reads a file as many small records
// would pay a system call for each, so one read fills the buffer and the records after it are
// copied from there. A read of half the buffer or more goes straight to its destination. It
// holds bytes of one open handle at a time, and remembers where a file was found to end.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace do2zo4 {

class ReadAhead {
 public:
  static constexpr size_t kSize = 8192;

  // Reads up to out.size() bytes at `offset` of the file `fd`, which handle slot `owner` holds,
  // with the same result as reading the file directly: fewer bytes only at its end. Sets `count`
  // and returns 0, or returns the errno of a failing host read (nothing is kept then).
  int Read(size_t owner, int fd, uint64_t offset, std::span<uint8_t> out, size_t& count);

  // What the buffer holds may be out of date: a write, a cut or a close.
  void Drop() { owner_ = kNobody; }
  void DropIfOwnedBy(size_t owner) {
    if (owner_ == owner) Drop();
  }

 private:
  static constexpr size_t kNobody = SIZE_MAX;

  // Bytes the buffer can answer for a read at `offset`: what it holds from there, and whether
  // the file is known to end right after them.
  bool Answers(size_t owner, uint64_t offset, size_t size) const;
  int Fill(size_t owner, int fd, uint64_t offset);

  std::array<uint8_t, kSize> bytes_{};
  size_t owner_ = kNobody;
  uint64_t start_ = 0;     // file offset of bytes_[0]
  size_t length_ = 0;      // bytes held
  bool endsHere_ = false;  // the file ended at start_ + length_ when it was read
};

}  // namespace do2zo4
