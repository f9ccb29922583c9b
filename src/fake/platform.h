// The whole fake machine in one place: a process, a video system and a disk, and the Platform
// bundle the subsystems take.
#pragma once

#include "fake/disk.h"
#include "fake/process.h"
#include "fake/video.h"
#include "platform/platform.h"

namespace do2zo4 {

struct FakePlatform {
  FakeProcess process;
  FakeVideo video;
  FakeDisk disk;
  Platform platform{process, video, disk};
};

}  // namespace do2zo4
