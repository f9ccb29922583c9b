// Everything a pipe or terminal holds for reading right now, without waiting for more.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <string>

namespace do2zo4::support {

inline std::string ReadAvailable(int fd) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  std::string bytes;
  char buffer[4096];
  ssize_t count = 0;
  while ((count = read(fd, buffer, sizeof buffer)) > 0) {
    bytes.append(buffer, static_cast<size_t>(count));
  }
  return bytes;
}

}  // namespace do2zo4::support
