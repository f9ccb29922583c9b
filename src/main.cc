// Entry point: read the command line, then start up on the host platform, run the conversion and
// end with its status. Anything but a bare invocation is answered before anything is touched.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "console/run_end.h"
#include "host/platform.h"
#include "host/standard_descriptors.h"
#include "run/command_line.h"
#include "run/conversion_run.h"

namespace {

// Prints the --help or --version text. A text that could not be written (a full disk, a closed
// descriptor) is not a success: 1, and why on standard error.
int PrintText(const std::string& text) {
  const bool written = std::fputs(text.c_str(), stdout) >= 0;
  const int writeError = errno;
  if (written && std::fflush(stdout) == 0) return 0;
  std::fprintf(stderr, "do2zo4: cannot write to standard output: %s\n",
               std::strerror(written ? errno : writeError));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace do2zo4;
  const std::vector<std::string_view> arguments(argv + 1, argv + argc);
  const Command command = ParseCommandLine(arguments);
  switch (command.action) {
    case CommandAction::kHelp:
      return PrintText(std::string(UsageText()));
    case CommandAction::kVersion:
      return PrintText(VersionText(DO2ZO4_VERSION));
    case CommandAction::kUsageError:
      std::fprintf(stderr, "%s\n%s", command.error.c_str(), std::string(UsageHint()).c_str());
      return 2;
    case CommandAction::kRun:
      break;
  }
  OpenMissingStandardDescriptors();
  HostPlatform host;
  RunEnd runEnd(host.platform());
  runEnd.StartUp();
  RunConversion(host.platform(), runEnd);
}
