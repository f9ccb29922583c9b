// The real machine: the user's terminal as console and screen, the current directory as disk.
// Only main.cc and the tests that run on the real machine build one.
#pragma once

#include <memory>

#include "host/disk/disk.h"
#include "host/process.h"
#include "host/terminal/console.h"
#include "host/video.h"
#include "platform/platform.h"

namespace do2zo4 {

class HostPlatform {
 public:
  HostPlatform()
      : console_(HostConsole::OpenUserTerminal()),
        video_(*console_),
        process_(video_, *console_),
        disk_(".") {}
  HostPlatform(const HostPlatform&) = delete;
  HostPlatform& operator=(const HostPlatform&) = delete;

  Platform& platform() { return platform_; }

 private:
  std::unique_ptr<HostConsole> console_;
  HostVideo video_;
  HostProcess process_;
  HostDisk disk_;
  Platform platform_{process_, video_, disk_};
};

// The real machine for the modes that only look (--list): the current directory as disk, and
// no terminal touched, nothing shown.
class QuietHostPlatform {
 public:
  QuietHostPlatform() : video_(console_), process_(video_, console_), disk_(".") {}
  QuietHostPlatform(const QuietHostPlatform&) = delete;
  QuietHostPlatform& operator=(const QuietHostPlatform&) = delete;

  Platform& platform() { return platform_; }

 private:
  HostConsole console_;
  HostVideo video_;
  HostProcess process_;
  HostDisk disk_;
  Platform platform_{process_, video_, disk_};
};

}  // namespace do2zo4
