// Entry point: read the command line, then start up on the host platform, run the conversion and
// end with its status. Anything but a bare invocation is answered before anything is touched.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "console/run_end.h"
#include "host/platform.h"
#include "host/standard_descriptors.h"
#include "run/command_line.h"
#include "run/conversion_run.h"

int main(int argc, char** argv) {
  using namespace do2zo4;
  const std::vector<std::string_view> arguments(argv + 1, argv + argc);
  const Command command = ParseCommandLine(arguments);
  switch (command.action) {
    case CommandAction::kHelp:
      std::fputs(std::string(UsageText()).c_str(), stdout);
      return 0;
    case CommandAction::kVersion:
      std::fputs(VersionText(DO2ZO4_VERSION).c_str(), stdout);
      return 0;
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
