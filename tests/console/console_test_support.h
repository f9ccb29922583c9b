// A started run on the fake machine, and a way to watch it end.
#pragma once

#include <functional>
#include <optional>

#include "console/run_end.h"
#include "fake/platform.h"

namespace do2zo4 {

struct StartedRun {
  explicit StartedRun(bool stdinConsole = true, bool stdoutConsole = true) {
    fake.process.SetConsole(stdinConsole, stdoutConsole);
    runEnd.StartUp();
  }
  Console& console() { return runEnd.console(); }

  FakePlatform fake;
  RunEnd runEnd{fake.platform};
};

// The status the action ended the process with, or nullopt when it returned.
inline std::optional<uint8_t> ExitStatusOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const FakeExit& exit) {
    return exit.status;
  }
  return std::nullopt;
}

}  // namespace do2zo4
