// Paints the banner on the user's terminal through the host platform's video, then waits for a
// key (at most five seconds) and ends with status 0: a terminal test looks at the screen meanwhile.
#include <chrono>
#include <thread>

#include "host/platform.h"
#include "screen/image_display.h"

int main() {
  using namespace do2zo4;
  using namespace std::chrono_literals;
  HostPlatform host;
  ScreenImageDisplay display(host.platform().video);
  const DisplayMode mode = 0;
  display.ShowBanner(mode);

  DosProcess& process = host.platform().process;
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!process.KeyWaiting() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  if (process.KeyWaiting()) process.ReadKeyWithoutEcho();
  process.Exit(0);
}
