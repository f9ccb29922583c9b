// The host disk's read-only questions on the real file system: an open checked on a read-only
// mount and for an ordinary user, locks of other processes seen (and what cannot be seen), and
// files opened by host path: links, FIFOs, devices, missing directories, sizes past 4 GiB.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

#include "host/disk/disk.h"
#include "support/host_test_dir.h"

namespace do2zo4 {
namespace {

using testing::Bytes;
using testing::TempDir;
using testing::TmpfsMount;

// A critical-error handler that only counts.
class CountingHandler final : public CriticalErrorHandler {
 public:
  // Answering with fail ends the disk call with kFailOnCriticalError, and the recorded codes show
  // how often the handler was asked and why.
  CriticalAction OnCriticalError(const CriticalError& error) override {
    codes.push_back(error.code);
    return CriticalAction::kFail;
  }
  std::vector<uint8_t> codes;
};

TEST(HostQueriesTest, CheckOpenOnAReadOnlyMountIsWriteProtectedForWritingOnly) {
  TmpfsMount mount("size=64k");
  if (!mount.mounted())
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(mount.error());
  // The file has to be written while the mount still allows it, before the switch to read-only.
  mount.dir().Write("ma.dat", Bytes("records"));
  ASSERT_EQ(mount.SetReadOnly(true), 0);
  HostDisk disk(mount.dir().path().string());
  CountingHandler handler;
  disk.SetCriticalErrorVector(&handler);
  EXPECT_EQ(disk.CheckOpen("MA.DAT", FileAccess::kReadOnly), DosError::kNone);
  EXPECT_TRUE(handler.codes.empty());
  EXPECT_EQ(disk.CheckOpen("MA.DAT", FileAccess::kReadWrite), DosError::kFailOnCriticalError);
  EXPECT_EQ(disk.CheckOpen("MA.DAT", FileAccess::kWriteOnly), DosError::kFailOnCriticalError);
  // One critical error for each of the two refused checks, and none added by the check for
  // reading.
  EXPECT_EQ(handler.codes, (std::vector<uint8_t>{0, 0}));
  // The returned error only says that a critical error was failed; the cause behind it is found in
  // the extended error.
  EXPECT_EQ(disk.ExtendedErrorCode(), DosError::kWriteProtect);
  ASSERT_EQ(mount.SetReadOnly(false), 0);
}

// Runs `check` in a child process as the user nobody (when this test runs as root; otherwise as
// this user) and returns whether it held.
bool HoldsForAnOrdinaryUser(const std::function<bool()>& check) {
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    if (::geteuid() == 0) {
      const passwd* nobody = ::getpwnam("nobody");
      const gid_t group = nobody != nullptr ? nobody->pw_gid : 65534;
      const uid_t user = nobody != nullptr ? nobody->pw_uid : 65534;
      // The order matters: once setuid has given up root, the process may no longer change its
      // groups.
      if (::setgroups(0, nullptr) != 0 || ::setgid(group) != 0 || ::setuid(user) != 0) _exit(3);
    }
    // _exit skips the exit handlers and the flushing of buffers copied from the parent, which
    // would otherwise run or print a second time.
    _exit(check() ? 0 : 1);
  }
  int status = 0;
  return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(HostQueriesTest, CheckOpenRefusesWhatTheUserMayNotWriteAsOpenDoes) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs a file of another user: run as root";
  TempDir dir;
  // The other user needs search permission on the directory to reach the file at all; without it
  // even the open for reading would be refused.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  dir.Write("ma.dat", Bytes("records"), 0644);  // root's, so nobody may read but not write it
  EXPECT_TRUE(HoldsForAnOrdinaryUser([&] {
    HostDisk disk(dir.path().string());
    // The result is gathered in a bool because a gtest expectation that failed in the child would
    // not be counted in the parent.
    bool same = true;
    for (const FileAccess access :
         {FileAccess::kReadOnly, FileAccess::kWriteOnly, FileAccess::kReadWrite}) {
      const DosResult<FileHandle> opened = disk.Open("ma.dat", access);
      same = same && disk.CheckOpen("ma.dat", access) == opened.error;
      if (opened.ok()) disk.Close(opened.value);
    }
    // Agreement alone would also hold if both calls were wrong in the same way, so the refusal
    // itself is checked too.
    return same && disk.CheckOpen("ma.dat", FileAccess::kReadWrite) == DosError::kAccessDenied;
  }));
}

// A child process that holds a lock on `path` of the kind `take` makes until told to let go.
class LockingChild {
 public:
  // Returns only after the child has reported over the first pipe whether it has the lock, so a
  // test never looks too early. The child then blocks reading the second pipe and keeps the lock
  // for as long as this object lives.
  LockingChild(const std::filesystem::path& path, std::function<bool(int fd)> take) {
    if (::pipe(locked_) != 0 || ::pipe(release_) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      // Opened in the child itself, so that the lock belongs to an open file, and a process, other
      // than those of the disk under test.
      const int fd = ::open(path.c_str(), O_RDWR);
      const char ok = fd >= 0 && take(fd) ? 'y' : 'n';
      char ignored;
      if (::write(locked_[1], &ok, 1) != 1 || ::read(release_[0], &ignored, 1) < 0) _exit(2);
      _exit(0);
    }
    char ok = 0;
    holding_ = pid_ > 0 && ::read(locked_[0], &ok, 1) == 1 && ok == 'y';
  }
  ~LockingChild() {
    if (pid_ > 0) {
      // The child has its own copy of this write end, so closing the parent's would not wake it;
      // it takes a byte. Waiting for the child afterwards ensures that its locks are gone when the
      // destructor returns.
      [[maybe_unused]] const ssize_t written = ::write(release_[1], "x", 1);
      ::waitpid(pid_, nullptr, 0);
    }
    for (const int fd : {locked_[0], locked_[1], release_[0], release_[1]}) ::close(fd);
  }
  bool holding() const { return holding_; }

 private:
  int locked_[2] = {-1, -1};
  int release_[2] = {-1, -1};
  pid_t pid_ = -1;
  bool holding_ = false;
};

bool RecordLock(int fd, int command) {
  // Zeroed, so start and length are 0, which with SEEK_SET covers the file to its end however far
  // it grows. F_OFD_SETLK also requires l_pid to be 0.
  struct flock range {};
  range.l_type = F_WRLCK;
  range.l_whence = SEEK_SET;
  return ::fcntl(fd, command, &range) == 0;
}

TEST(HostQueriesTest, TestLockSeesRecordLocksOfOtherProcessesButNotAnFlockAlone) {
  TempDir dir;
  dir.Write("ma.dat", Bytes("records"));
  HostDisk disk(dir.path().string());
  const DosResult<FileHandle> opened = disk.Open("ma.dat", FileAccess::kReadOnly);
  ASSERT_TRUE(opened.ok());
  struct Case {
    const char* what;
    std::function<bool(int)> take;
    DosError seen;
  };
  // On a local Linux file system flock and fcntl locks do not see each other. The first case is
  // therefore noticed for its record lock, and the last, with nothing but an flock, reads as
  // unlocked.
  const Case cases[] = {
      {"a run's locks",
       [](int fd) { return ::flock(fd, LOCK_EX) == 0 && RecordLock(fd, F_OFD_SETLK); },
       DosError::kLockViolation},
      {"a process's record lock", [](int fd) { return RecordLock(fd, F_SETLK); },
       DosError::kLockViolation},
      {"an flock alone", [](int fd) { return ::flock(fd, LOCK_EX) == 0; }, DosError::kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      // The inner block ends the child before the second TestLock, which must find the file free
      // again.
      const LockingChild child(dir / "ma.dat", c.take);
      ASSERT_TRUE(child.holding());
      EXPECT_EQ(disk.TestLock(opened.value, FileAccess::kReadWrite), c.seen);
    }
    EXPECT_EQ(disk.TestLock(opened.value, FileAccess::kReadWrite), DosError::kNone);
  }
  disk.Close(opened.value);
}

TEST(HostQueriesTest, OpenHostPathFollowsLinksOnlyWhenAskedAndOpensNoSpecialFile) {
  TempDir dir;
  dir.Write("ma.dat", Bytes("records"));
  ASSERT_EQ(::symlink("ma.dat", (dir / "link").c_str()), 0);
  ASSERT_EQ(::symlink("nowhere", (dir / "dangling").c_str()), 0);
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
  ASSERT_TRUE(testing::MakeSocketEntry(dir / "socket"));
  HostDisk disk(dir.path().string());

  const OpenedHostPath followed = disk.OpenHostPath("link", true);
  ASSERT_TRUE(followed.ok());
  // Seven bytes is the length of "records"; the link's own text, "ma.dat", has six, so this is the
  // target's size.
  EXPECT_EQ(disk.Stamp(followed.handle).value.size, 7u);
  disk.Close(followed.handle);
  const OpenedHostPath absolute = disk.OpenHostPath((dir / "ma.dat").string(), false);
  ASSERT_TRUE(absolute.ok());
  disk.Close(absolute.handle);

  struct Refused {
    std::string path;
    bool follow;
    DosError error;
    HostFileKind kind;
  };
  // The kind is reported only where something was found and refused. A missing directory gives the
  // same error as a missing file, while a path that goes on through a regular file gives
  // kPathNotFound.
  const Refused refused[] = {
      {"link", false, DosError::kAccessDenied, HostFileKind::kSymbolicLink},
      {"dangling", true, DosError::kFileNotFound, HostFileKind::kUnknown},
      {"fifo", true, DosError::kAccessDenied, HostFileKind::kFifo},
      {"socket", true, DosError::kAccessDenied, HostFileKind::kSocket},
      {"/dev/null", true, DosError::kAccessDenied, HostFileKind::kDevice},
      {"/", true, DosError::kAccessDenied, HostFileKind::kDirectory},
      {"missing/ma.dat", true, DosError::kFileNotFound, HostFileKind::kUnknown},
      {"ma.dat/inside", true, DosError::kPathNotFound, HostFileKind::kUnknown},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.path);
    const OpenedHostPath opened = disk.OpenHostPath(r.path, r.follow);
    EXPECT_EQ(opened.error, r.error);
    EXPECT_EQ(opened.kind, r.kind);
  }
}

TEST(HostQueriesTest, OpenHostPathStampsTheWholeSizeOfAFilePastFourGibibytes) {
  TempDir dir;
  const std::filesystem::path big = dir / "big.dat";
  const int fd = ::open(big.c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  // This is 5368709123 bytes. Cut to 32 bits it would be 1073741827, a believable size, so the
  // check below would expose a narrowed field.
  const off_t size = (off_t{5} << 30) + 3;
  // Extending the file this way writes no data, so it needs hardly any disk space where sparse
  // files are supported.
  const bool made = ::ftruncate(fd, size) == 0;
  ::close(fd);
  if (!made) GTEST_SKIP() << "no sparse file of 5 GiB here: " << std::strerror(errno);
  HostDisk disk(dir.path().string());
  const OpenedHostPath opened = disk.OpenHostPath("big.dat", true);
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(disk.Stamp(opened.handle).value.size, static_cast<uint64_t>(size));
  // The DOS length refuses such a file rather than give a wrong one.
  EXPECT_EQ(disk.Length(opened.handle).error, DosError::kAccessDenied);
  disk.Close(opened.handle);
}

}  // namespace
}  // namespace do2zo4
