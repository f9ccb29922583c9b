// A pipe a test owns: both ends closed when it goes, either end closable before.
#pragma once

#include <unistd.h>

#include <string>

#include "support/read_available.h"

namespace do2zo4::support {

struct Pipe {
  Pipe() {
    int fds[2];
    if (pipe(fds) == 0) {
      reader = fds[0];
      writer = fds[1];
    }
  }
  ~Pipe() {
    CloseReader();
    CloseWriter();
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;

  void CloseReader() {
    if (reader >= 0) close(reader);
    reader = -1;
  }
  void CloseWriter() {
    if (writer >= 0) close(writer);
    writer = -1;
  }
  std::string ReadAvailable() const { return support::ReadAvailable(reader); }

  int reader = -1;
  int writer = -1;
};

}  // namespace do2zo4::support
