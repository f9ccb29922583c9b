// Entry point: read the command line, then start up on the host platform, run the conversion and
// end with its status. Anything but a bare invocation is answered before anything is touched:
// --help and --version print, --list and --check look and print, and change nothing.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/run_end.h"
#include "host/disk/disk.h"
#include "host/platform.h"
#include "host/standard_descriptors.h"
#include "run/check_report.h"
#include "run/command_line.h"
#include "run/conversion_run.h"
#include "run/preview.h"
#include "run/preview_report.h"
#include "run/schedule_check.h"
#include "run/text_output.h"

namespace {

// Writes `text` to standard output; false, and why on standard error, when it could not be
// written whole (a full disk, a closed descriptor).
bool Print(const std::string& text) {
  const bool written = std::fputs(text.c_str(), stdout) >= 0;
  const int writeError = errno;
  if (written && std::fflush(stdout) == 0) return true;
  std::fprintf(stderr, "do2zo4: cannot write to standard output: %s\n",
               std::strerror(written ? errno : writeError));
  return false;
}

// The --help or --version text: 1 when it could not be written.
int PrintText(const std::string& text) {
  return Print(text) ? 0 : 1;
}

std::optional<std::string_view> Environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::optional<std::string_view>(value) : std::nullopt;
}

do2zo4::TextStyle OutputStyle() {
  return {do2zo4::WantsColour(::isatty(STDOUT_FILENO) == 1, Environment("NO_COLOR"),
                              Environment("TERM"))};
}

// Before a mode opens anything: a closed standard output would hand its number to a file.
bool StandardOutputOpen() {
  if (::fcntl(STDOUT_FILENO, F_GETFD) != -1 || errno != EBADF) return true;
  std::fprintf(stderr, "do2zo4: cannot write to standard output: %s\n", std::strerror(EBADF));
  return false;
}

// A report of one of the modes that only look: 2 when it could not be written.
int PrintReport(const std::string& text, int status) {
  return Print(text) ? status : 2;
}

int List() {
  using namespace do2zo4;
  QuietHostPlatform host;
  const Preview preview = PreviewRun(host.platform());
  return PrintReport(FormatPreview(preview, OutputStyle()), PreviewStatus(preview));
}

int Check(const do2zo4::Command& command) {
  using namespace do2zo4;
  QuietHostPlatform host;
  CheckResult result = CheckSchedule(host.platform().disk, command.checkFile);
  if (!result.check) {
    std::fprintf(stderr, "do2zo4: cannot check %s\n", result.error.c_str());
    return 2;
  }
  // Beside the "ma.dat" of this directory, a batch left is judged as the next run judges it.
  ScheduleCheck& check = *result.check;
  if (!command.checkFile &&
      (check.journal == JournalBeside::kBatch || check.journal == JournalBeside::kOtherSchedule)) {
    const RecoveryPreview recovery = PreviewJournal(host.platform());
    if (recovery.state == JournalState::kDoubt) {
      check.journal = JournalBeside::kDoubt;
      check.journalDoubt = recovery.doubt;
    }
  }
  return PrintReport(FormatCheck(check, command.verbose, OutputStyle()), CheckStatus(check));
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
    case CommandAction::kList:
    case CommandAction::kCheck:
      if (!StandardOutputOpen()) return 2;
      OpenMissingStandardDescriptors();
      return command.action == CommandAction::kList ? List() : Check(command);
    case CommandAction::kRun:
      break;
  }
  OpenMissingStandardDescriptors();
  HostPlatform host;
  RunEnd runEnd(host.platform());
  runEnd.StartUp();
  RunConversion(host.platform(), runEnd);
}
