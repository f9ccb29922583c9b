// A run of the built program held in the middle of its first batch: its standard output is a
// pipe of one page that nobody reads yet, so it stops in the middle of its messages, the journal
// written, until the test reads the rest. Meanwhile the test may act in its directory.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "support/program_run.h"

namespace do2zo4::support {

class RunHeldOnAFullPipe {
 public:
  RunHeldOnAFullPipe(const std::string& program, const ScratchDirectory& directory) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return;
    readEnd_ = pipeFds[0];
    const bool small = ::fcntl(pipeFds[1], F_SETPIPE_SZ, 4096) > 0;
    ProgramOptions options;
    options.standardOutputFd = pipeFds[1];
    program_.emplace(program, directory.path(), options);
    ::close(pipeFds[1]);
    if (!small || !program_->started()) return;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!directory.Exists("ma.jnl") && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // until it waits on the pipe
    held_ = directory.Exists("ma.jnl");
  }
  RunHeldOnAFullPipe(const RunHeldOnAFullPipe&) = delete;
  RunHeldOnAFullPipe& operator=(const RunHeldOnAFullPipe&) = delete;
  ~RunHeldOnAFullPipe() {
    if (readEnd_ >= 0) ::close(readEnd_);
  }

  // Whether the run is waiting in its first batch, the journal written; if not, why.
  bool held() const { return held_; }
  std::string error() const {
    if (!program_) return "no pipe: " + std::string(std::strerror(errno));
    if (!program_->started()) return program_->error();
    return "the run did not stop in its first batch";
  }
  RunningProgram& program() { return *program_; }
  // Reads all the run writes until it ends, then waits for it.
  std::string ReadToTheEnd(ProgramResult& result) {
    std::string output;
    char buffer[4096];
    for (ssize_t n; (n = ::read(readEnd_, buffer, sizeof buffer)) > 0;) output.append(buffer, n);
    result = program_->Wait();
    return output;
  }

 private:
  int readEnd_ = -1;
  std::optional<RunningProgram> program_;
  bool held_ = false;
};

}  // namespace do2zo4::support
