// Who holds a lock on a file, as Linux tells it: /proc/locks gives the process of every flock
// and record lock it knows of (not of the locks an open file holds as its own, nor of those
// held through another machine), and /proc/PID/comm that process's command name.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/disk.h"

namespace do2zo4 {

// The process of the first lock held on the file (device, inode) in the text of /proc/locks,
// other than `self`; none when no line names a process for it. Locks waited for are no holders.
std::optional<int64_t> LockHolderIn(std::string_view procLocks, uint64_t device, uint64_t inode,
                                    pid_t self);

// The holder of a lock on the file open as `fd`, with its command name where that can be read.
std::optional<LockHolder> FindLockHolder(int fd);

}  // namespace do2zo4
