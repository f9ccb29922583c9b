// Running the built program under strace, which fails, delays or kills one chosen system call,
// for the end-to-end tests where only the real system can fail on cue.
#pragma once

#include <unistd.h>

#include <string>
#include <vector>

#include "support/program_run.h"

namespace do2zo4::support {

inline constexpr const char* kStrace = "/usr/bin/strace";

// Why strace cannot run the program here, empty when it can: it may be missing, or the machine
// may not let one process trace another (a container without ptrace).
inline const std::string& StraceUnavailable() {
  static const std::string reason = []() -> std::string {
    if (::access(kStrace, X_OK) != 0) {
      return std::string(kStrace) + " is missing (install the strace package)";
    }
    const ScratchDirectory directory;
    ProgramOptions options;
    options.arguments = {"-f", "-o", "/dev/null", "--", "/bin/true"};
    const ProgramResult probe = RunProgram(kStrace, directory.path(), options);
    if (probe.exitStatus != 0) return "strace may not trace here: " + probe.standardError;
    return {};
  }();
  return reason;
}

// `program` under strace with `straceOptions`, its log to `log`. strace hands the program its
// standard streams, exits with its status, and ends by the signal that ended it.
inline ProgramOptions UnderStrace(const std::string& program,
                                  const std::vector<std::string>& straceOptions,
                                  const std::string& log = "/dev/null") {
  ProgramOptions options;
  options.arguments = {"-f", "-o", log};
  options.arguments.insert(options.arguments.end(), straceOptions.begin(), straceOptions.end());
  options.arguments.push_back("--");
  options.arguments.push_back(program);
  // A sanitized build's leak check at the end cannot run under a tracer.
  options.environment.push_back("ASAN_OPTIONS=detect_leaks=0");
  return options;
}

// Runs what UnderStrace made in `directory`.
inline ProgramResult RunTraced(const ScratchDirectory& directory, ProgramOptions options) {
  return RunProgram(kStrace, directory.path(), std::move(options));
}

}  // namespace do2zo4::support
