// Drives the console through the host platform for a terminal test: clears the screen, prints in
// colours at fixed rows (the key line included), then ends with a failure report.
#include "console/run_end.h"
#include "host/platform.h"

int main() {
  using namespace do2zo4;
  HostPlatform host;
  RunEnd runEnd(host.platform());
  runEnd.StartUp();
  Console& console = runEnd.console();
  console.ClearScreen();
  console.SetTextColors(15, 1);  // bright white on blue
  console.MoveCursor(3, 2);
  console.PrintLine("Console check");
  console.SetTextColors(14, 4);  // yellow on red
  console.MoveCursor(25, 1);
  console.PrintText("key line");
  console.SetTextColors(0, 3);  // black on cyan
  console.MoveCursor(10, 5);
  console.PrintText("before failure");
  runEnd.FailRun(53);
}
