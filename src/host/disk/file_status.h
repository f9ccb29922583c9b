// The status of an open file, its birth time included where the file system keeps one, in one
// call: the same number of calls as fstat, so that every file the run opens knows its birth.
#pragma once

#include <sys/stat.h>

#include <cstdint>

namespace do2zo4 {

struct FileBirth {
  bool known = false;
  int64_t nanoseconds = 0;  // since 1970
};

// fstat's answer for `fd` into `status`, and its birth into `birth`: 0, or the errno. Of
// `status`, the identity, mode, links, owner, size and the times of change are set; the rest is
// left as it was.
int StatusOfOpenFile(int fd, struct stat& status, FileBirth& birth);

}  // namespace do2zo4
