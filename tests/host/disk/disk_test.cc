// The host disk on the real file system: names and case, what is never opened, read-only files
// for every user, the handle table, locks between processes, a full disk, a read-only mount
// through the critical-error vector, and the errno table.
#include "host/disk/disk.h"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>

#include <cerrno>
#include <functional>
#include <initializer_list>

#include "host/disk/errors.h"
#include "platform/dos_names.h"
#include "support/host_test_dir.h"

namespace do2zo4 {
namespace {

using testing::Bytes;
using testing::TempDir;
using testing::TmpfsMount;

// Records every critical error with what get-extended-error said inside the handler.
class RecordingHandler final : public CriticalErrorHandler {
 public:
  // The disk is held by reference and must outlive the handler. SetCriticalErrorVector is given a
  // plain pointer to the handler, so tests keep both alive while calls run.
  explicit RecordingHandler(const DosDisk& disk, CriticalAction answer = CriticalAction::kFail)
      : disk_(disk), answer_(answer) {}
  // The extended error is read while the failing call is still waiting for its answer, which shows
  // that the disk sets it before raising the vector. The hook runs after the recording, so a hook
  // that changes the mount cannot alter what was noted.
  CriticalAction OnCriticalError(const CriticalError& error) override {
    codes.push_back(error.code);
    onDisk.push_back(error.onDisk);
    extendedInside.push_back(disk_.ExtendedErrorCode());
    if (beforeAnswer) beforeAnswer();
    return answer_;
  }
  // The three vectors grow together, one element a call, so the same index in each describes the
  // same critical error and the size is how often the handler was asked.
  std::vector<uint8_t> codes;
  std::vector<bool> onDisk;
  std::vector<DosError> extendedInside;
  // May stay empty: an empty std::function tests false and is skipped, where calling it would
  // throw.
  std::function<void()> beforeAnswer;

 private:
  const DosDisk& disk_;
  CriticalAction answer_;
};

class HostDiskTest : public ::testing::Test {
 protected:
  // Must be declared before the disk: members are initialised in this order and the disk's
  // initialiser reads dir.path(). Destruction runs the other way, so the disk goes before its
  // directory.
  TempDir dir;
  HostDisk disk{dir.path().string()};

  // Makes a single read at offset 0 and cuts the buffer to the count returned, so a file longer
  // than 8192 bytes would come back cut. The tests use it for files of a few bytes.
  std::vector<uint8_t> ReadAll(FileHandle handle) {
    std::vector<uint8_t> bytes(8192);
    const DosResult<uint32_t> read = disk.ReadAt(handle, 0, bytes);
    EXPECT_TRUE(read.ok());
    bytes.resize(read.value);
    return bytes;
  }
};

TEST(HostErrorsTest, ErrnoTable) {
  // One row gives an errno and the kind of call that met it, then what the DOS call returns and
  // what get-extended-error says. Those two differ just in the rows with a critical code, where
  // the call returns kFailOnCriticalError and the extended code keeps the cause.
  struct Case {
    int errnoValue;
    HostCall call;
    DosError error;
    // Empty means that no handler is asked. That is not the same as 0, which is itself a critical
    // code, the one for EROFS.
    std::optional<uint8_t> critical;
    // For a critical error this is the critical code plus 19: code 1 gives 20 and code 7 gives 26.
    DosError extended;
  };
  // The call matters as much as the errno. ENOSPC is kCannotMakeEntry when making an entry but
  // kDiskFull elsewhere. EWOULDBLOCK and EAGAIN are the same number on Linux, so kLock alone
  // separates a lock violation from access denied. The EIO row uses kCreateEntry to show that a
  // critical error stays one even there.
  const std::vector<Case> cases = {
      {ENOENT, HostCall::kOther, DosError::kFileNotFound, {}, DosError::kFileNotFound},
      {ENOTDIR, HostCall::kOther, DosError::kPathNotFound, {}, DosError::kPathNotFound},
      {ENAMETOOLONG, HostCall::kOther, DosError::kPathNotFound, {}, DosError::kPathNotFound},
      {EACCES, HostCall::kOther, DosError::kAccessDenied, {}, DosError::kAccessDenied},
      {EPERM, HostCall::kOther, DosError::kAccessDenied, {}, DosError::kAccessDenied},
      {EISDIR, HostCall::kOther, DosError::kAccessDenied, {}, DosError::kAccessDenied},
      {ELOOP, HostCall::kOther, DosError::kAccessDenied, {}, DosError::kAccessDenied},
      {EEXIST, HostCall::kCreateEntry, DosError::kFileExists, {}, DosError::kFileExists},
      {EMFILE, HostCall::kOther, DosError::kTooManyOpenFiles, {}, DosError::kTooManyOpenFiles},
      {ENFILE, HostCall::kOther, DosError::kTooManyOpenFiles, {}, DosError::kTooManyOpenFiles},
      {ENOSPC, HostCall::kCreateEntry, DosError::kCannotMakeEntry, {}, DosError::kCannotMakeEntry},
      {EDQUOT, HostCall::kCreateEntry, DosError::kCannotMakeEntry, {}, DosError::kCannotMakeEntry},
      {ENOSPC, HostCall::kOther, DosError::kDiskFull, {}, DosError::kDiskFull},
      {ENOMEM, HostCall::kOther, DosError::kInsufficientMemory, {}, DosError::kInsufficientMemory},
      {EBUSY, HostCall::kOther, DosError::kSharingViolation, {}, DosError::kSharingViolation},
      {ETXTBSY, HostCall::kOther, DosError::kSharingViolation, {}, DosError::kSharingViolation},
      {EWOULDBLOCK, HostCall::kLock, DosError::kLockViolation, {}, DosError::kLockViolation},
      {EAGAIN, HostCall::kOther, DosError::kAccessDenied, {}, DosError::kAccessDenied},
      {EROFS, HostCall::kOther, DosError::kFailOnCriticalError, 0, DosError::kWriteProtect},
      {ENXIO, HostCall::kOther, DosError::kFailOnCriticalError, 1, static_cast<DosError>(20)},
      {ENODEV, HostCall::kOther, DosError::kFailOnCriticalError, 1, static_cast<DosError>(20)},
      {ENOMEDIUM, HostCall::kOther, DosError::kFailOnCriticalError, 2, DosError::kNotReady},
      {EMEDIUMTYPE, HostCall::kOther, DosError::kFailOnCriticalError, 7, static_cast<DosError>(26)},
      {EIO, HostCall::kCreateEntry, DosError::kFailOnCriticalError, 12, DosError::kGeneralFailure},
      {EXDEV, HostCall::kOther, DosError::kAccessDenied, {}, DosError::kAccessDenied},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::strerror(c.errnoValue));
    const HostCondition condition = ConditionForErrno(c.errnoValue, c.call);
    EXPECT_EQ(condition.error, c.error);
    EXPECT_EQ(condition.criticalCode, c.critical);
    EXPECT_EQ(condition.extendedError(), c.extended);
  }
}

TEST_F(HostDiskTest, OpenIgnoresCaseAndNeverCreates) {
  dir.Write("ma.dat", Bytes("records"));
  // The file on the disk is in lower case, so a plain open(2) with this spelling would miss it on
  // a case-sensitive file system; the disk has to match the name itself.
  const DosResult<FileHandle> opened = disk.Open("MA.DAT", FileAccess::kReadWrite);
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(ReadAll(opened.value), Bytes("records"));
  EXPECT_EQ(disk.Close(opened.value), DosError::kNone);

  EXPECT_EQ(disk.Open("other.dat", FileAccess::kReadWrite).error, DosError::kFileNotFound);
  EXPECT_EQ(disk.ExtendedErrorCode(), DosError::kFileNotFound);
  // Read-write access to a missing name must leave no empty file behind, which the error code
  // alone would not show.
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"ma.dat"});
}

TEST_F(HostDiskTest, CreateNewKeepsTheSpellingAndNeverTruncates) {
  const DosResult<FileHandle> created = disk.CreateNew("ma.dat");
  ASSERT_TRUE(created.ok());
  ASSERT_TRUE(disk.WriteAt(created.value, 0, Bytes("day one")).ok());
  EXPECT_EQ(disk.Close(created.value), DosError::kNone);
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"ma.dat"});
  struct stat status {};
  ASSERT_EQ(::stat((dir / "ma.dat").c_str(), &status), 0);
  // The umask can be read only by setting it, so it is set to 0 for a moment and put back on the
  // next line. With a mask of 022 the new file's mode must be 0644.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(status.st_mode & 0777, 0666 & ~mask);

  // The same name in any case is the same file.
  for (const char* name : {"ma.dat", "MA.DAT", "Ma.Dat"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(disk.CreateNew(name).error, DosError::kFileExists);
  }
  // The contents survive three refused creates, so the existing file was neither truncated nor
  // replaced.
  EXPECT_EQ(dir.Read("ma.dat"), Bytes("day one"));
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"ma.dat"});
}

TEST_F(HostDiskTest, ReadOnlyFileStaysReadOnlyForTheSuperuser) {
  // The kernel lets root write to a file of mode 0444, so when the tests run as root these
  // refusals can come only from the disk's own look at the mode bits.
  dir.Write("5.apt", Bytes("slots"), 0444);
  EXPECT_EQ(disk.Open("5.apt", FileAccess::kReadWrite).error, DosError::kAccessDenied);
  EXPECT_EQ(disk.Open("5.apt", FileAccess::kWriteOnly).error, DosError::kAccessDenied);
  const DosResult<FileHandle> opened = disk.Open("5.APT", FileAccess::kReadOnly);
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(ReadAll(opened.value), Bytes("slots"));
  // The handle is valid but was opened for reading, so writing and truncating are refused with
  // access denied, not with invalid handle.
  EXPECT_EQ(disk.WriteAt(opened.value, 0, Bytes("x")).error, DosError::kAccessDenied);
  EXPECT_EQ(disk.Truncate(opened.value, 0), DosError::kAccessDenied);
  EXPECT_EQ(disk.Close(opened.value), DosError::kNone);

  // POSIX unlink asks for write permission on the directory, not on the file, so here too the disk
  // must apply the DOS rule that a read-only file cannot be deleted.
  EXPECT_EQ(disk.Delete("5.apt"), DosError::kAccessDenied);
  EXPECT_EQ(disk.ExtendedErrorCode(), DosError::kAccessDenied);
  EXPECT_EQ(dir.Read("5.apt"), Bytes("slots"));
}

TEST_F(HostDiskTest, ReadOnlyDirectoryTakesNoEntriesAndGivesNoneUpForTheSuperuser) {
  dir.Write("5.apt", Bytes("slots"));
  // The mode is taken away after the file is in place and before the disk's first call, since the
  // disk keeps the directory's mode once it has read it.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);
  EXPECT_EQ(disk.CreateNew("ma.dat").error, DosError::kAccessDenied);
  EXPECT_EQ(disk.Delete("5.apt"), DosError::kAccessDenied);
  EXPECT_EQ(disk.CheckDirectoryTakesChanges(), DosError::kAccessDenied);
  // Given back before the next disk is made, which must find the directory writable for its delete
  // to succeed.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"5.apt"});
  // The directory's mode is read once a run; the next run finds it writable.
  HostDisk nextRun(dir.path().string());
  EXPECT_EQ(nextRun.CheckDirectoryTakesChanges(), DosError::kNone);
  EXPECT_EQ(nextRun.Delete("5.apt"), DosError::kNone);
}

// Entries that are not regular files, named like the files the run touches. None is opened
// (a FIFO would hang, a device would act), none is replaced by a new file, none is deleted.
TEST_F(HostDiskTest, EntriesThatAreNotRegularFilesAreRefused) {
  // The target of link.apt. If any call below followed the link, this content could change, which
  // the check after the loop would show.
  dir.Write("target.dat", Bytes("not to be touched"));
  std::vector<std::string> names;
  ASSERT_EQ(::symlink("target.dat", (dir / "link.apt").c_str()), 0);
  names.push_back("link.apt");
  // Creating through a dangling link would make its target, so the absence of nowhere.dat at the
  // end proves that the link was not followed.
  ASSERT_EQ(::symlink("nowhere.dat", (dir / "dangling.apt").c_str()), 0);
  names.push_back("dangling.apt");
  ASSERT_EQ(::mkfifo((dir / "fifo.apt").c_str(), 0666), 0);
  names.push_back("fifo.apt");
  ASSERT_TRUE(testing::MakeSocketEntry(dir / "sock.apt"));
  names.push_back("sock.apt");
  ASSERT_EQ(::mkdir((dir / "dir.apt").c_str(), 0755), 0);
  names.push_back("dir.apt");
  // A character device (the null device's numbers), where this process may make one.
  if (::mknod((dir / "dev.apt").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
    // Added only when mknod succeeded, since making a device needs a privilege; without it the
    // test runs on the other five entries.
    names.push_back("dev.apt");
  }

  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    for (const FileAccess access :
         {FileAccess::kReadOnly, FileAccess::kWriteOnly, FileAccess::kReadWrite}) {
      EXPECT_EQ(disk.Open(name, access).error, DosError::kAccessDenied);
      // The upper-case spelling must find the same entry and be refused in the same way; a miss
      // would answer kFileNotFound instead.
      EXPECT_EQ(disk.Open(ToUpperDos(name), access).error, DosError::kAccessDenied);
    }
    // A name is taken whatever kind of entry holds it, so creating answers kFileExists where
    // opening and deleting answer kAccessDenied.
    EXPECT_EQ(disk.CreateNew(name).error, DosError::kFileExists);
    EXPECT_EQ(disk.Delete(name), DosError::kAccessDenied);
    EXPECT_TRUE(dir.Exists(name));
  }
  EXPECT_EQ(dir.Read("target.dat"), Bytes("not to be touched"));
  EXPECT_FALSE(dir.Exists("nowhere.dat"));
  // The search leaves the special entries out as well: of everything in the directory only the
  // regular file is listed, and in upper case.
  EXPECT_EQ(testing::ListNames(disk, "*.*"), std::vector<std::string>{"TARGET.DAT"});
}

// Bytes that differ at every offset, so that a read from the wrong place cannot pass.
std::vector<uint8_t> Pattern(size_t size, uint32_t seed) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) {
    // Keeps bits 24 to 31 of the product. With seed 1 the first bytes are 158 and 60. The seed
    // only shifts the sequence, so seed 2 starts at 60, and two files with different seeds differ
    // at the same offset.
    bytes[i] = static_cast<uint8_t>(((i + seed) * 2654435761u) >> 24);
  }
  return bytes;
}

std::vector<uint8_t> Slice(const std::vector<uint8_t>& bytes, size_t offset, size_t size) {
  // Also guards the subtraction below, which would wrap around for an offset past the end.
  if (offset >= bytes.size()) return {};
  const auto begin = bytes.begin() + static_cast<std::ptrdiff_t>(offset);
  // The size is clamped to what is left: 67 bytes asked at offset 4350 of 4355 give 5, the same
  // answer a read at the end of the file must give.
  return {begin, begin + static_cast<std::ptrdiff_t>(std::min(size, bytes.size() - offset))};
}

// However reads are sized and ordered, each answers what the file holds there, and fewer bytes
// only at its end: the run's slot by slot, across any buffer's edge, backwards, larger than a
// buffer, and empty.
TEST_F(HostDiskTest, ReadsAnswerWhatTheFileHolds) {
  struct Read {
    uint32_t offset;
    size_t size;
  };
  std::vector<Read> reads;
  // A file of 4355 bytes holds exactly 65 slots of 67, so slots 65 to 67 start at or past its end
  // and must read as empty.
  for (uint32_t slot = 0; slot < 68; ++slot) reads.push_back({slot * 67, 67});
  // These reads probe the edge at 8192: 8150+67 ends at 8217, and 8191+2 takes one byte from each
  // side. The read at 100 goes back after 16000, 10+9000 is longer than 8192, and 0+20001 asks for
  // one byte more than the largest file holds.
  for (const Read read : std::initializer_list<Read>{{8150, 67},
                                                     {8191, 2},
                                                     {8192, 67},
                                                     {16000, 67},
                                                     {100, 67},
                                                     {9000, 67},
                                                     {10, 9000},
                                                     {0, 20001},
                                                     {5, 0},
                                                     {20000, 1},
                                                     {0, 1}}) {
    reads.push_back(read);
  }
  // Sizes one below, at and one above 8192, besides an empty file, put the end of the file on
  // either side of the edge that the reads cross.
  for (const size_t size : {0, 1, 100, 4355, 8191, 8192, 8193, 20000}) {
    SCOPED_TRACE(size);
    const std::vector<uint8_t> bytes = Pattern(size, static_cast<uint32_t>(size));
    dir.Write("5.apt", bytes);
    const DosResult<FileHandle> opened = disk.Open("5.apt", FileAccess::kReadOnly);
    ASSERT_TRUE(opened.ok());
    for (const Read read : reads) {
      SCOPED_TRACE(::testing::Message() << read.offset << "+" << read.size);
      // Filled with a marker so that bytes counted as read but never stored show up in the
      // comparison.
      std::vector<uint8_t> buffer(read.size, 0xEE);
      const DosResult<uint32_t> got = disk.ReadAt(opened.value, read.offset, buffer);
      ASSERT_TRUE(got.ok());
      buffer.resize(got.value);
      // The buffer was cut to the returned count, so this checks the count and the bytes at once.
      EXPECT_EQ(buffer, Slice(bytes, read.offset, read.size));
    }
    EXPECT_EQ(disk.Close(opened.value), DosError::kNone);
  }
}

TEST_F(HostDiskTest, ReadsSeeWritesAndCutsMadeThroughAnyHandle) {
  const std::vector<uint8_t> day = Pattern(4355, 1);
  dir.Write("5.apt", day);
  dir.Write("6.apt", Pattern(4355, 2));
  const FileHandle reader = disk.Open("5.apt", FileAccess::kReadOnly).value;
  const FileHandle writer = disk.Open("5.apt", FileAccess::kReadWrite).value;
  const auto read = [&](FileHandle handle, uint32_t offset, size_t size) {
    std::vector<uint8_t> buffer(size);
    // ReadAt fills the buffer while its argument to resize is worked out, before the buffer is cut
    // to the bytes read.
    buffer.resize(disk.ReadAt(handle, offset, buffer).value);
    return buffer;
  };

  // This read comes before the write so that the disk could already be holding the bytes from 67
  // on; the next read would then show old data if a write through another handle did not reach it.
  EXPECT_EQ(read(reader, 0, 67), Slice(day, 0, 67));
  ASSERT_EQ(disk.WriteAt(writer, 67, Bytes("XYZ")).value, 3u);
  EXPECT_EQ(Slice(read(reader, 67, 67), 0, 3), Bytes("XYZ"));
  // The end the reader met moves when the file grows.
  EXPECT_EQ(read(reader, 4350, 67).size(), 5u);
  ASSERT_EQ(disk.WriteAt(writer, 4355, Bytes("0123456789")).value, 10u);
  // 4355 plus 10 bytes make 4365, and 15 of them lie from 4350 on.
  EXPECT_EQ(read(reader, 4350, 67).size(), 15u);
  ASSERT_EQ(disk.Truncate(writer, 100), DosError::kNone);
  // After the cut at 100 there are 33 bytes left from 67 on, and a read that starts past the new
  // end answers empty, with no old bytes.
  EXPECT_EQ(read(reader, 67, 67).size(), 33u);
  EXPECT_TRUE(read(reader, 200, 67).empty());
  // A handle reads back what it wrote itself.
  EXPECT_EQ(read(writer, 0, 4), Slice(day, 0, 4));
  ASSERT_EQ(disk.WriteAt(writer, 0, Bytes("abcd")).value, 4u);
  EXPECT_EQ(read(writer, 0, 4), Bytes("abcd"));

  // Reads of two files in turn, and a handle number reused for another file.
  const FileHandle other = disk.Open("6.apt", FileAccess::kReadOnly).value;
  // The two files hold different bytes at the same offset, so data kept for one file cannot pass
  // as the other's when the reads alternate.
  EXPECT_EQ(read(other, 67, 67), Slice(Pattern(4355, 2), 67, 67));
  EXPECT_EQ(read(reader, 0, 4), Bytes("abcd"));
  EXPECT_EQ(read(other, 134, 67), Slice(Pattern(4355, 2), 134, 67));
  EXPECT_EQ(disk.Close(other), DosError::kNone);
  dir.Write("7.apt", Bytes("seven"));
  const FileHandle reused = disk.Open("7.apt", FileAccess::kReadOnly).value;
  // The number just closed is given out again, so nothing kept under it for 6.apt may answer for
  // 7.apt. The short file also shows that the old length is gone.
  EXPECT_EQ(reused, other);
  EXPECT_EQ(read(reused, 0, 67), Bytes("seven"));
  for (const FileHandle handle : {reader, writer, reused}) disk.Close(handle);
}

TEST_F(HostDiskTest, HandlesAndTheirLimits) {
  // Nothing has been opened yet, so no number is valid, 0 included.
  EXPECT_EQ(disk.Close(FileHandle{5}), DosError::kInvalidHandle);
  EXPECT_EQ(disk.ExtendedErrorCode(), DosError::kInvalidHandle);
  EXPECT_EQ(disk.Close(FileHandle{0}), DosError::kInvalidHandle);
  std::array<uint8_t, 4> buffer{};
  EXPECT_EQ(disk.ReadAt(FileHandle{9}, 0, buffer).error, DosError::kInvalidHandle);

  dir.Write("a.dat", Bytes("a"));
  std::vector<FileHandle> open;
  for (;;) {
    const DosResult<FileHandle> opened = disk.Open("a.dat", FileAccess::kReadOnly);
    if (!opened.ok()) {
      EXPECT_EQ(opened.error, DosError::kTooManyOpenFiles);
      break;
    }
    open.push_back(opened.value);
    // Ends the loop if the table never fills. The test fixes no exact size, only that at least 15
    // opens succeed.
    ASSERT_LT(open.size(), 1000u);
  }
  EXPECT_GE(open.size(), 15u);
  // A full table makes nothing on the disk.
  EXPECT_EQ(disk.CreateNew("b.dat").error, DosError::kTooManyOpenFiles);
  EXPECT_FALSE(dir.Exists("b.dat"));

  EXPECT_EQ(disk.Close(open.back()), DosError::kNone);
  // The vector still holds the number after the first close, so this is a second close of the same
  // handle and must be refused.
  EXPECT_EQ(disk.Close(open.back()), DosError::kInvalidHandle);
  const DosResult<FileHandle> again = disk.Open("a.dat", FileAccess::kReadOnly);
  ASSERT_TRUE(again.ok());
  // One slot was freed in a full table, so the next open can only get that number.
  EXPECT_EQ(again.value, open.back());
}

// The host's own limit on descriptors is the same DOS error as a full handle table.
TEST_F(HostDiskTest, RunningOutOfDescriptorsIsTooManyOpenFiles) {
  dir.Write("a.dat", Bytes("a"));
  // The lowered limit would hamper the rest of the test run, so it is set in a child process and
  // the parent just reads the exit status.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // dup returns the lowest free descriptor number, and closing it frees it again. The limit is
    // one above the highest number allowed, so with n free and a limit of n + 2 only n and n + 1
    // can be used: two opens succeed and the third fails.
    const int lowestFree = ::dup(0);
    ::close(lowestFree);
    const rlimit limit{static_cast<rlim_t>(lowestFree + 2), static_cast<rlim_t>(lowestFree + 2)};
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(3);
    int opened = 0;
    // Declared outside the loop so that the answer of the failing open is still there to be
    // checked.
    DosResult<FileHandle> result;
    while ((result = disk.Open("a.dat", FileAccess::kReadOnly)).ok()) ++opened;
    // _exit skips the destructors and the test framework's own ending, which belong to the parent.
    // Status 0 means all three conditions held, 1 that one did not, and 3 that the limit could not
    // be set.
    _exit(opened == 2 && result.error == DosError::kTooManyOpenFiles &&
                  disk.ExtendedErrorCode() == DosError::kTooManyOpenFiles
              ? 0
              : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(HostDiskTest, AccessCodesOutsideTheThreeAreRefused) {
  dir.Write("a.dat", Bytes("a"));
  // The value 3 is none of the three named accesses. The file exists, so the refusal is about the
  // code and not about the name.
  EXPECT_EQ(disk.Open("a.dat", static_cast<FileAccess>(3)).error, DosError::kInvalidAccessCode);
}

TEST_F(HostDiskTest, LockHeldByAnotherProcess) {
  dir.Write("ma.dat", Bytes("records"));
  // The child reports through this pipe that it holds the lock, and waits on the other for leave
  // to go. Both sides block in read, so the order is fixed without any sleeping.
  int locked[2];
  int release[2];
  ASSERT_EQ(::pipe(locked), 0);
  ASSERT_EQ(::pipe(release), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Opened after the fork: a flock belongs to the open file description, so a descriptor
    // inherited from the parent would share the lock and not compete for it.
    const int fd = ::open((dir / "ma.dat").c_str(), O_RDWR);
    const char ok = (fd >= 0 && ::flock(fd, LOCK_EX) == 0) ? 'y' : 'n';
    char ignored;
    if (::write(locked[1], &ok, 1) != 1 || ::read(release[0], &ignored, 1) < 0) _exit(2);
    _exit(0);
  }
  char ok = 0;
  ASSERT_EQ(::read(locked[0], &ok, 1), 1);
  ASSERT_EQ(ok, 'y');

  const DosResult<FileHandle> opened = disk.Open("ma.dat", FileAccess::kReadWrite);
  ASSERT_TRUE(opened.ok());
  // The child is still blocked in its read and holds the lock, so Lock must answer at once; if it
  // waited, neither process would move on.
  EXPECT_EQ(disk.Lock(opened.value, 0, 4357), DosError::kLockViolation);
  EXPECT_EQ(disk.ExtendedErrorCode(), DosError::kLockViolation);

  ASSERT_EQ(::write(release[1], "x", 1), 1);
  int status = 0;
  // Once the child has been waited for, its descriptor is closed and its lock is gone, so the
  // second try cannot race with it.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  for (const int fd : {locked[0], locked[1], release[0], release[1]}) ::close(fd);
  EXPECT_EQ(disk.Lock(opened.value, 0, 4357), DosError::kNone);

  // The lock lasts until Close, against any other open of the file.
  HostDisk other(dir.path().string());
  const DosResult<FileHandle> second = other.Open("ma.dat", FileAccess::kReadOnly);
  ASSERT_TRUE(second.ok());
  // Two disks in one process compete just as two processes do, even through a read-only handle and
  // for a single byte inside the locked range.
  EXPECT_EQ(other.Lock(second.value, 0, 1), DosError::kLockViolation);
  EXPECT_EQ(disk.Close(opened.value), DosError::kNone);
  EXPECT_EQ(other.Lock(second.value, 0, 1), DosError::kNone);
}

TEST_F(HostDiskTest, PathsBelowTheDirectoryAndDrives) {
  ASSERT_EQ(::mkdir((dir / "Sub").c_str(), 0755), 0);
  dir.Write("Sub/7.apt", Bytes("seven"));
  ASSERT_EQ(::symlink("Sub", (dir / "link").c_str()), 0);
  dir.Write("top.dat", Bytes("top"));

  // Both slashes, any case in each part, the drive C in either case and a leading "./" all lead to
  // the same file.
  for (const char* name : {"Sub/7.apt", "sub\\7.APT", "C:SUB\\7.apt", "c:./sub/7.apt"}) {
    SCOPED_TRACE(name);
    const DosResult<FileHandle> opened = disk.Open(name, FileAccess::kReadOnly);
    ASSERT_TRUE(opened.ok());
    EXPECT_EQ(ReadAll(opened.value), Bytes("seven"));
    disk.Close(opened.value);
  }
  EXPECT_EQ(disk.Open("D:top.dat", FileAccess::kReadOnly).error, DosError::kInvalidDrive);
  EXPECT_EQ(disk.CreateNew("A:new.dat").error, DosError::kInvalidDrive);
  // In order: a directory that is missing, one reached through a link, a file used as a directory,
  // a step up, two paths from the root, and a wildcard in the directory part. Several would lead
  // to an existing file if they were followed, so the refusal comes from the form of the path.
  for (const char* name : {"missing\\7.apt", "link\\7.apt", "top.dat\\7.apt", "Sub\\..\\top.dat",
                           "\\top.dat", "C:\\top.dat", "S*\\7.apt"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(disk.Open(name, FileAccess::kReadOnly).error, DosError::kPathNotFound);
    EXPECT_EQ(disk.CreateNew(name).error, DosError::kPathNotFound);
    EXPECT_EQ(disk.Delete(name), DosError::kPathNotFound);
  }
  EXPECT_EQ(disk.Delete("SUB/7.APT"), DosError::kNone);
  EXPECT_FALSE(dir.Exists("Sub/7.apt"));
}

TEST_F(HostDiskTest, NamesThatCannotBeFilesAreRefused) {
  dir.Write("a.apt", Bytes("a"));
  // A wildcard is not expanded, although a.apt would match. Open and Delete answer file not found,
  // while CreateNew answers path not found for the same kind of name.
  EXPECT_EQ(disk.Open("*.apt", FileAccess::kReadOnly).error, DosError::kFileNotFound);
  EXPECT_EQ(disk.Delete("?.apt"), DosError::kFileNotFound);
  EXPECT_EQ(disk.CreateNew("*.apt").error, DosError::kPathNotFound);
  EXPECT_EQ(disk.CreateNew("").error, DosError::kPathNotFound);
  // The length is given because a view built from the bare literal would stop at the zero byte and
  // name a.apt, which exists. All seven bytes must count, or the delete below would remove the
  // wrong file.
  EXPECT_EQ(disk.CreateNew(std::string_view("a.apt\0x", 7)).error, DosError::kPathNotFound);
  EXPECT_EQ(disk.Delete(std::string_view("a.apt\0x", 7)), DosError::kPathNotFound);
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"a.apt"});
}

TEST(HostDiskMissingDirectoryTest, EveryCallFailsWithPathNotFound) {
  TempDir dir;
  // Construction succeeds even though the directory is missing; OpenError keeps the errno and each
  // later call reports the failure in DOS terms.
  HostDisk disk((dir / "gone").string());
  EXPECT_EQ(disk.OpenError(), ENOENT);
  EXPECT_EQ(disk.Open("ma.dat", FileAccess::kReadWrite).error, DosError::kPathNotFound);
  EXPECT_EQ(disk.CreateNew("ma.dat").error, DosError::kPathNotFound);
  EXPECT_EQ(disk.Delete("ma.dat"), DosError::kPathNotFound);
  EXPECT_EQ(disk.FindFirst(testing::PatternBuffer("*.apt"), 0x27), DosError::kPathNotFound);
  EXPECT_EQ(disk.CommitDirectory(), DosError::kPathNotFound);
  EXPECT_FALSE(dir.Exists("gone"));
}

TEST_F(HostDiskTest, CommitsSucceedOnAnOrdinaryDisk) {
  const DosResult<FileHandle> created = disk.CreateNew("ma.dat");
  ASSERT_TRUE(created.ok());
  ASSERT_TRUE(disk.WriteAt(created.value, 0, Bytes("rec")).ok());
  EXPECT_EQ(disk.Commit(created.value), DosError::kNone);
  EXPECT_EQ(disk.CommitDirectory(), DosError::kNone);
  // No handle 40 was opened, and a commit checks its handle as the other calls do.
  EXPECT_EQ(disk.Commit(FileHandle{40}), DosError::kInvalidHandle);
}

TEST_F(HostDiskTest, TheVectorStartsWithAHandlerThatFails) {
  CriticalErrorHandler* initial = disk.CriticalErrorVector();
  ASSERT_NE(initial, nullptr);
  // The handler is called directly, so this shows its answer without needing a real device error.
  EXPECT_EQ(initial->OnCriticalError(CriticalError{2, true}), CriticalAction::kFail);
  RecordingHandler mine(disk);
  disk.SetCriticalErrorVector(&mine);
  EXPECT_EQ(disk.CriticalErrorVector(), &mine);
  // A null pointer stands for the initial handler, so the vector is never empty. It also unhooks
  // the local handler, which is destroyed before the fixture's disk.
  disk.SetCriticalErrorVector(nullptr);
  EXPECT_EQ(disk.CriticalErrorVector(), initial);
}

// --- Real file systems with limits: a tiny tmpfs, and one remounted read-only ----------------

#define SKIP_UNLESS_MOUNTED(mount)                                                \
  if (!(mount).mounted())                                                         \
  GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror((mount).error()) \
               << "); this test needs the right to mount, as root in CI has"

TEST(HostDiskMemoryTest, OnlyAFileSystemInMemoryIsSaidToKeepFilesInMemory) {
  TmpfsMount mount("size=64k");
  SKIP_UNLESS_MOUNTED(mount);
  EXPECT_TRUE(HostDisk(mount.dir().path().string()).KeepsFilesInMemory());
  // A file system of another kind, whatever the disk under the build tree may be.
  EXPECT_FALSE(HostDisk("/proc").KeepsFilesInMemory());
}

TEST(HostDiskFullTest, WriteOnAFullDiskIsShortNotAnError) {
  TmpfsMount mount("size=64k");
  SKIP_UNLESS_MOUNTED(mount);
  HostDisk disk(mount.dir().path().string());
  const DosResult<FileHandle> created = disk.CreateNew("ma.dat");
  ASSERT_TRUE(created.ok());
  // The mount holds 65536 bytes and sixteen records would need 69712, so a write must come short
  // by the sixteenth. The loop's limit of 100 only stops a disk that never reports it.
  const std::vector<uint8_t> record(4357, 0xAB);
  uint32_t offset = 0;
  DosResult<uint32_t> written;
  for (int i = 0; i < 100; ++i) {
    written = disk.WriteAt(created.value, offset, record);
    ASSERT_TRUE(written.ok());
    // Advances by what was written, not by what was asked, so after the short write the offset is
    // the true end of the file.
    offset += written.value;
    if (written.value < record.size()) break;
  }
  // Fails as well when the loop ran out without ever seeing a short write.
  EXPECT_LT(written.value, record.size());
  EXPECT_GT(offset, 0u);
  // What the short write reported is what the file holds.
  const DosResult<uint32_t> length = disk.Length(created.value);
  ASSERT_TRUE(length.ok());
  EXPECT_EQ(length.value, offset);
  // Once full, a write writes nothing and still is no error.
  const DosResult<uint32_t> none = disk.WriteAt(created.value, offset, record);
  EXPECT_TRUE(none.ok());
  EXPECT_EQ(none.value, 0u);
  EXPECT_EQ(disk.Close(created.value), DosError::kNone);
}

TEST(HostDiskFullTest, NoRoomForAnEntryIsCannotMakeEntry) {
  // On tmpfs the root directory takes an inode too, so only a few files fit. The inodes run out
  // while there is still room for data, which separates this error from a full disk.
  TmpfsMount mount("size=64k,nr_inodes=3");
  SKIP_UNLESS_MOUNTED(mount);
  HostDisk disk(mount.dir().path().string());
  DosError error = DosError::kNone;
  int made = 0;
  for (; made < 10; ++made) {
    const DosResult<FileHandle> created = disk.CreateNew(std::to_string(made) + ".apt");
    // Keeps the last answer for the check after the loop; if all ten creates succeeded it would
    // still be kNone.
    error = created.error;
    if (!created.ok()) break;
    // Closed at once so that the handle table cannot be what runs out first.
    disk.Close(created.value);
  }
  EXPECT_EQ(error, DosError::kCannotMakeEntry);
  EXPECT_LT(made, 10);
  EXPECT_EQ(disk.ExtendedErrorCode(), DosError::kCannotMakeEntry);
}

TEST(HostDiskReadOnlyMountTest, WritesRaiseWriteProtectedThroughTheVector) {
  TmpfsMount mount("size=64k");
  SKIP_UNLESS_MOUNTED(mount);
  // The files have to be written before the remount, since afterwards nothing can be added.
  mount.dir().Write("ma.dat", Bytes("records"));
  mount.dir().Write("5.apt", Bytes("slots"));
  ASSERT_EQ(mount.SetReadOnly(true), 0);
  HostDisk disk(mount.dir().path().string());
  RecordingHandler handler(disk);
  disk.SetCriticalErrorVector(&handler);

  EXPECT_EQ(disk.CreateNew("new.dat").error, DosError::kFailOnCriticalError);
  EXPECT_EQ(disk.Open("MA.DAT", FileAccess::kReadWrite).error, DosError::kFailOnCriticalError);
  EXPECT_EQ(disk.Delete("5.apt"), DosError::kFailOnCriticalError);
  // One entry for each of the three calls: the handler answers fail, so none of them is tried
  // again.
  EXPECT_EQ(handler.codes, (std::vector<uint8_t>{0, 0, 0}));
  EXPECT_EQ(handler.onDisk, (std::vector<bool>{true, true, true}));
  EXPECT_EQ(handler.extendedInside, std::vector<DosError>(3, DosError::kWriteProtect));
  // The caller gets the general kFailOnCriticalError, and only the extended code tells that the
  // disk was write-protected, even after the call has returned.
  EXPECT_EQ(disk.ExtendedErrorCode(), DosError::kWriteProtect);

  // Reading still works, and touches no handler.
  const DosResult<FileHandle> opened = disk.Open("5.apt", FileAccess::kReadOnly);
  ASSERT_TRUE(opened.ok());
  std::array<uint8_t, 16> buffer{};
  EXPECT_EQ(disk.ReadAt(opened.value, 0, buffer).value, 5u);
  EXPECT_EQ(testing::ListNames(disk, "*.apt"), std::vector<std::string>{"5.APT"});
  // Still the three from before, so opening, reading and listing raised nothing.
  EXPECT_EQ(handler.codes.size(), 3u);
  disk.Close(opened.value);
  ASSERT_EQ(mount.SetReadOnly(false), 0);
}

TEST(HostDiskReadOnlyMountTest, RetryRunsTheCallAgain) {
  TmpfsMount mount("size=64k");
  SKIP_UNLESS_MOUNTED(mount);
  ASSERT_EQ(mount.SetReadOnly(true), 0);
  HostDisk disk(mount.dir().path().string());

  // The user "removes the write protection" and asks to retry: the call then succeeds.
  RecordingHandler fixing(disk, CriticalAction::kRetry);
  // The mount becomes writable inside the handler, while CreateNew is waiting for the answer, so
  // the retry meets a different disk from the first try.
  fixing.beforeAnswer = [&] { ASSERT_EQ(mount.SetReadOnly(false), 0); };
  disk.SetCriticalErrorVector(&fixing);
  const DosResult<FileHandle> created = disk.CreateNew("ma.dat");
  ASSERT_TRUE(created.ok());
  // A single code means that the handler was asked once and the second try went through.
  EXPECT_EQ(fixing.codes, std::vector<uint8_t>{0});
  disk.Close(created.value);
  EXPECT_TRUE(mount.dir().Exists("ma.dat"));

  // A handler that answers retry for ever is not asked for ever.
  ASSERT_EQ(mount.SetReadOnly(true), 0);
  RecordingHandler stubborn(disk, CriticalAction::kRetry);
  disk.SetCriticalErrorVector(&stubborn);
  // When the retries run out the call ends as if the handler had answered fail.
  EXPECT_EQ(disk.Delete("ma.dat"), DosError::kFailOnCriticalError);
  // More than one question shows that retry was honoured, and fewer than 100 that it is bounded;
  // the exact number is left open.
  EXPECT_GT(stubborn.codes.size(), 1u);
  EXPECT_LT(stubborn.codes.size(), 100u);
  ASSERT_EQ(mount.SetReadOnly(false), 0);
}

}  // namespace
}  // namespace do2zo4
