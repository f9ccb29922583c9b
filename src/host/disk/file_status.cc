/*
 * Reads the status of an open descriptor with statx, so that one call also yields the birth time,
 * and falls back to fstat where statx cannot be used.
 */
#include "host/disk/file_status.h"

#include <fcntl.h>
#include <sys/sysmacros.h>

#include <cerrno>

namespace do2zo4 {

int StatusOfOpenFile(int fd, struct stat& status, FileBirth& birth) {
  // Cleared first, so that a failure or the fstat path leaves the birth unknown instead of stale.
  birth = {};
#ifdef STATX_BTIME
  struct statx extended;  // filled whole by the call, which is asked of every file opened
  if (::statx(fd, "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME,
              &extended) == 0) {
    status.st_dev = makedev(extended.stx_dev_major, extended.stx_dev_minor);
    status.st_ino = extended.stx_ino;
    status.st_mode = extended.stx_mode;
    status.st_nlink = extended.stx_nlink;
    status.st_uid = extended.stx_uid;
    status.st_gid = extended.stx_gid;
    status.st_size = static_cast<off_t>(extended.stx_size);
    status.st_mtim = {extended.stx_mtime.tv_sec, extended.stx_mtime.tv_nsec};
    status.st_ctim = {extended.stx_ctime.tv_sec, extended.stx_ctime.tv_nsec};
    // The mask tells which fields were really filled in; without this bit the birth stays unknown.
    // A birth at 2 s and 5 ns becomes 2000000005.
    if ((extended.stx_mask & STATX_BTIME) != 0) {
      birth.known = true;
      birth.nanoseconds = static_cast<int64_t>(extended.stx_btime.tv_sec) * 1'000'000'000 +
                          extended.stx_btime.tv_nsec;
    }
    return 0;
  }
  // A kernel or a sandbox without statx: the status alone.
  if (errno != ENOSYS && errno != EPERM) return errno;
#endif
  return ::fstat(fd, &status) == 0 ? 0 : errno;
}

}  // namespace do2zo4
