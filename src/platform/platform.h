// The services the converter needs from the machine it runs on: what DOS, the video BIOS, the
// BIOS data area, text video memory, the CRT ports, the interrupt flag and the mouse driver gave
// the original program. The subsystems see only these interfaces; host/ implements them over
// POSIX and the user's terminal, fake/ in memory for tests.
//
// Three interfaces, grouped by what they stand in for, joined in the `Platform` bundle:
//   DosProcess  process, environment, standard handles, console output, keyboard, Ctrl-C, exit
//              (platform/process.h)
//   PcVideo     video BIOS, BIOS data, video memory, CRT ports, interrupt flag, mouse driver
//              (platform/video.h)
//   DosDisk     file services, directory search, the critical-error vector 24h, extended error
//              (platform/disk.h)
// Operations are typed and named after the DOS or BIOS service they replace.
#pragma once

#include "platform/disk.h"
#include "platform/process.h"
#include "platform/video.h"

namespace do2zo4 {

// The machine as the subsystems see it.
struct Platform {
  DosProcess& process;
  PcVideo& video;
  DosDisk& disk;
};

}  // namespace do2zo4
