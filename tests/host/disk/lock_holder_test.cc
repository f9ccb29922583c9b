// Who holds a lock, read from the text of /proc/locks: the file by its device in hexadecimal and
// its inode, locks waited for, an open file's own locks and this process's own left out.
#include "host/disk/lock_holder.h"

#include <gtest/gtest.h>
#include <sys/sysmacros.h>

#include <optional>
#include <string>

namespace do2zo4 {
namespace {

TEST(LockHolderTest, FirstProcessHoldingALockOnTheFile) {
  const uint64_t device = makedev(0xfe, 0x1a);  // shown as fe:1a
  struct Case {
    const char* what;
    std::string locks;
    std::optional<int64_t> holder;
  };
  const Case cases[] = {
      {"an flock", "1: FLOCK  ADVISORY  WRITE 1234 fe:1a:777 0 EOF\n", 1234},
      {"a record lock after another file's",
       "1: POSIX  ADVISORY  WRITE 55 fe:1a:778 0 EOF\n"
       "2: POSIX  ADVISORY  READ 56 fe:1a:777 0 100\n",
       56},
      {"an open file's own lock names no process", "1: OFDLCK ADVISORY  WRITE -1 fe:1a:777 0 EOF\n",
       std::nullopt},
      {"a process this system does not show", "1: FLOCK  ADVISORY  WRITE 0 fe:1a:777 0 EOF\n",
       std::nullopt},
      {"a lock waited for is none held",
       "1: FLOCK  ADVISORY  WRITE 40 fe:1a:1 0 EOF\n"
       "1: -> FLOCK  ADVISORY  WRITE 41 fe:1a:777 0 EOF\n",
       std::nullopt},
      {"the same inode on another device", "1: FLOCK  ADVISORY  WRITE 9 fe:1b:777 0 EOF\n",
       std::nullopt},
      {"this process's own lock", "1: FLOCK  ADVISORY  WRITE 99 fe:1a:777 0 EOF\n", std::nullopt},
      {"a line cut short, then a holder",
       "1: FLOCK  ADVISORY  WRITE\n2: FLOCK  ADVISORY  WRITE 7 fe:1a:777 0 EOF", 7},
      {"nothing", "", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LockHolderIn(c.locks, device, 777, 99), c.holder) << c.what;
  }
}

}  // namespace
}  // namespace do2zo4
