// One suite of DosDisk behaviour run against the host disk (on a temporary directory) and the
// in-memory fake, so the fake the subsystems are tested with cannot drift from the real thing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <thread>

#include "fake/disk.h"
#include "host/disk/disk.h"
#include "platform/dos_names.h"
#include "support/host_test_dir.h"

namespace do2zo4 {
namespace {

using testing::Bytes;

// A disk under test with what the suite needs to seed and inspect it from outside.
class DiskUnderTest {
 public:
  // Fixtures own their disk through a pointer to this base, so the destructor must be virtual for
  // the temporary directory and descriptors of the host variant to be released.
  virtual ~DiskUnderTest() = default;
  // Must return the same object for the whole life of this one, because the fixture binds a
  // reference to it once.
  virtual DosDisk& disk() = 0;
  // Seeds a file with an 8.3 name (given upper-case), before the disk is used.
  virtual void Seed(const std::string& name, const std::vector<uint8_t>& bytes, bool readOnly) = 0;
  // The bytes of a file by DOS name, nullopt when there is none.
  virtual std::optional<std::vector<uint8_t>> Contents(const std::string& name) = 0;

  // What another program does to the directory while the disk is in use.
  virtual void AppendElsewhere(const std::string& name, const std::vector<uint8_t>& bytes) = 0;
  virtual void RemoveElsewhere(const std::string& name) = 0;
  // The name must end up on a different file, not on the old one with new bytes: handles already
  // open keep the old file, and the stamp tests depend on the two being distinguishable.
  virtual void ReplaceElsewhere(const std::string& name, const std::vector<uint8_t>& bytes) = 0;
  virtual void AddElsewhere(const std::string& name, const std::vector<uint8_t>& bytes) = 0;
  // A subdirectory of that name (given upper-case).
  virtual void SeedDirectory(const std::string& name) = 0;
  // Another process takes the directory's lock, or lets it go.
  virtual void LockDirectoryElsewhere(bool locked) = 0;
};

// Runs the suite on a HostDisk over a temporary directory. Seeding and the outside changes go
// straight to the file system and not through disk_, so the disk meets them as it would another
// program's work.
class HostUnderTest final : public DiskUnderTest {
 public:
  DosDisk& disk() override { return disk_; }
  void Seed(const std::string& name, const std::vector<uint8_t>& bytes, bool readOnly) override {
    dir_.Write(name, bytes, readOnly ? 0444 : 0644);
  }
  std::optional<std::vector<uint8_t>> Contents(const std::string& name) override {
    // The host file system may tell upper from lower case, and a file created as "ma.dat" is asked
    // for here as "MA.DAT", so the directory is searched instead of opening the name directly.
    for (const std::string& hostName : dir_.Names()) {
      if (EqualsIgnoringCase(hostName, name)) return dir_.Read(hostName);
    }
    return std::nullopt;
  }
  void AppendElsewhere(const std::string& name, const std::vector<uint8_t>& bytes) override {
    // Append mode keeps the bytes and the inode, so the file stays the same one but grows. The
    // name is used exactly as given and must have the case it was seeded with. The stream flushes
    // when it goes out of scope.
    std::ofstream out(dir_ / name, std::ios::binary | std::ios::app);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  }
  void RemoveElsewhere(const std::string& name) override { std::filesystem::remove(dir_ / name); }
  void ReplaceElsewhere(const std::string& name, const std::vector<uint8_t>& bytes) override {
    // Writing a second file and renaming it over the first gives the name a new inode. Writing
    // into the existing file would keep the inode, and the tests for replaced files would no
    // longer test a replacement.
    dir_.Write("replacement.tmp", bytes);
    std::filesystem::rename(dir_ / "replacement.tmp", dir_ / name);
  }
  void AddElsewhere(const std::string& name, const std::vector<uint8_t>& bytes) override {
    dir_.Write(name, bytes);
  }
  void SeedDirectory(const std::string& name) override {
    std::filesystem::create_directory(dir_ / name);
  }
  void LockDirectoryElsewhere(bool locked) override {
    if (!locked) {
      // An flock lasts as long as its open file description, so giving up the descriptor is all it
      // takes to release the lock.
      other_.Reset();
      return;
    }
    // An open of its own is another holder, as another process's would be.
    other_.Reset(::open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // A failed ASSERT returns from this helper only. The calling test is marked as failed but
    // carries on.
    ASSERT_TRUE(other_.valid());
    // LOCK_NB turns a conflict into a failed assertion; without it the test would hang if the disk
    // already held the lock.
    ASSERT_EQ(::flock(other_.get(), LOCK_EX | LOCK_NB), 0);
  }

 private:
  // Declared first because disk_ is built from its path, and because members are destroyed in
  // reverse order: the lock and the disk go before the directory does.
  testing::TempDir dir_;
  HostDisk disk_{dir_.path().string()};
  UniqueFd other_;
};

// Runs the suite on the in-memory fake. Each outside change maps to a hook of the fake's own, so a
// new outside action in the base needs a counterpart there too.
class FakeUnderTest final : public DiskUnderTest {
 public:
  DosDisk& disk() override { return disk_; }
  void Seed(const std::string& name, const std::vector<uint8_t>& bytes, bool readOnly) override {
    disk_.AddFile(name, bytes, readOnly ? kAttrReadOnly : 0);
  }
  std::optional<std::vector<uint8_t>> Contents(const std::string& name) override {
    return disk_.FileBytes(name);
  }
  void AppendElsewhere(const std::string& name, const std::vector<uint8_t>& bytes) override {
    disk_.AppendElsewhere(name, bytes);
  }
  void RemoveElsewhere(const std::string& name) override { disk_.RemoveElsewhere(name); }
  void ReplaceElsewhere(const std::string& name, const std::vector<uint8_t>& bytes) override {
    disk_.ReplaceElsewhere(name, bytes);
  }
  void AddElsewhere(const std::string& name, const std::vector<uint8_t>& bytes) override {
    disk_.AddElsewhere(name, bytes);
  }
  void SeedDirectory(const std::string& name) override { disk_.AddDirectory(name); }
  void LockDirectoryElsewhere(bool locked) override { disk_.SetDirectoryLockedElsewhere(locked); }

 private:
  FakeDisk disk_;
};

// One parameter of the suite. It carries a factory and not a finished disk, so that each test
// starts with an empty disk and nothing seeded by one test reaches the next.
struct Implementation {
  std::string name;
  std::function<std::unique_ptr<DiskUnderTest>()> make;
  // GoogleTest finds this by argument-dependent lookup and prints the name in failure messages;
  // otherwise it would fall back to a dump of the object's bytes.
  friend void PrintTo(const Implementation& implementation, std::ostream* out) {
    *out << implementation.name;
  }
};

class DiskContractTest : public ::testing::TestWithParam<Implementation> {
 protected:
  // Must stay above disk: members are initialised in declaration order, and the reference below is
  // taken from the object created here.
  std::unique_ptr<DiskUnderTest> under = GetParam().make();
  DosDisk& disk = under->disk();

  // A failure is recorded without ending the test, and whatever handle came back is returned, so
  // later expectations on it may fail as well. Look at the first failure.
  FileHandle OpenOk(std::string_view name, FileAccess access) {
    const DosResult<FileHandle> opened = disk.Open(name, access);
    EXPECT_EQ(opened.error, DosError::kNone) << name;
    return opened.value;
  }
  std::vector<uint8_t> Read(FileHandle handle, uint32_t offset, size_t size) {
    // The filler makes bytes that the disk counted but did not write show up as 0xEE, where a
    // zeroed buffer could pass them off as real zeros.
    std::vector<uint8_t> buffer(size, 0xEE);
    const DosResult<uint32_t> read = disk.ReadAt(handle, offset, buffer);
    EXPECT_TRUE(read.ok());
    // Cut to the reported count, so callers compare length and content at once: 67 bytes asked for
    // at offset 7 of a 10-byte file come back as a vector of 3.
    buffer.resize(read.value);
    return buffer;
  }
};

TEST_P(DiskContractTest, OpenFindsExistingFilesInAnyCaseAndNeverCreates) {
  under->Seed("MA.DAT", Bytes("abc"), false);
  for (const char* name : {"MA.DAT", "ma.dat", "Ma.Dat"}) {
    const FileHandle handle = OpenOk(name, FileAccess::kReadWrite);
    EXPECT_EQ(Read(handle, 0, 8), Bytes("abc"));
    EXPECT_EQ(disk.Close(handle), DosError::kNone);
  }
  EXPECT_EQ(disk.Open("5.APT", FileAccess::kReadOnly).error, DosError::kFileNotFound);
  EXPECT_EQ(disk.ExtendedErrorCode(), DosError::kFileNotFound);
  // An error code alone would not show that the failed open left no empty file behind.
  EXPECT_FALSE(under->Contents("5.APT"));
}

TEST_P(DiskContractTest, CreateNewMakesAnEmptyFileAndNeverTruncates) {
  const DosResult<FileHandle> created = disk.CreateNew("ma.dat");
  ASSERT_TRUE(created.ok());
  const DosResult<uint32_t> length = disk.Length(created.value);
  ASSERT_TRUE(length.ok());
  EXPECT_EQ(length.value, 0u);
  EXPECT_EQ(disk.WriteAt(created.value, 0, Bytes("record")).value, 6u);
  EXPECT_EQ(disk.Close(created.value), DosError::kNone);
  EXPECT_EQ(under->Contents("MA.DAT"), Bytes("record"));

  // Both spellings must collide with the existing file. On a host that tells case apart, an
  // exclusive create of the exact name would let the other spelling through.
  for (const char* name : {"ma.dat", "MA.DAT"}) {
    EXPECT_EQ(disk.CreateNew(name).error, DosError::kFileExists) << name;
  }
  EXPECT_EQ(disk.ExtendedErrorCode(), DosError::kFileExists);
  EXPECT_EQ(under->Contents("MA.DAT"), Bytes("record"));
}

TEST_P(DiskContractTest, ReadsAreShortAtTheEndAndWritesPastItZeroFill) {
  under->Seed("5.APT", Bytes("0123456789"), false);
  const FileHandle handle = OpenOk("5.APT", FileAccess::kReadWrite);
  EXPECT_EQ(Read(handle, 4, 3), Bytes("456"));
  EXPECT_EQ(Read(handle, 7, 67), Bytes("789"));
  EXPECT_TRUE(Read(handle, 10, 67).empty());
  // An offset far beyond the end is a successful read of zero bytes, not an error: Read itself
  // expects success.
  EXPECT_TRUE(Read(handle, 500, 67).empty());

  // The file has 10 bytes, so a write of 2 at offset 14 leaves a gap at 10 to 13 and makes the
  // length 16. The gap must read as zeros, which the read from offset 8 shows between "89" and
  // "xy".
  EXPECT_EQ(disk.WriteAt(handle, 14, Bytes("xy")).value, 2u);
  EXPECT_EQ(disk.Length(handle).value, 16u);
  EXPECT_EQ(Read(handle, 8, 8), (std::vector<uint8_t>{'8', '9', 0, 0, 0, 0, 'x', 'y'}));
  EXPECT_EQ(disk.WriteAt(handle, 0, Bytes("AB")).value, 2u);

  // "AB" has just replaced "01", so cutting to 3 bytes leaves "AB2", which the last line checks
  // from outside once the handle is closed.
  EXPECT_EQ(disk.Truncate(handle, 3), DosError::kNone);
  EXPECT_EQ(disk.Length(handle).value, 3u);
  EXPECT_EQ(disk.Commit(handle), DosError::kNone);
  EXPECT_EQ(disk.Close(handle), DosError::kNone);
  EXPECT_EQ(under->Contents("5.APT"), Bytes("AB2"));
}

TEST_P(DiskContractTest, HandlesOnceClosedAreInvalid) {
  under->Seed("5.APT", Bytes("x"), false);
  const FileHandle handle = OpenOk("5.APT", FileAccess::kReadOnly);
  EXPECT_EQ(disk.Close(handle), DosError::kNone);
  // Nothing was opened since the first close, so the number cannot have been given out again and
  // must be refused.
  EXPECT_EQ(disk.Close(handle), DosError::kInvalidHandle);
  EXPECT_EQ(disk.ExtendedErrorCode(), DosError::kInvalidHandle);
  std::array<uint8_t, 4> buffer{};
  EXPECT_EQ(disk.ReadAt(handle, 0, buffer).error, DosError::kInvalidHandle);
  // The handle was opened for reading only, yet the answer is an invalid handle and not a denied
  // access: validity is checked before access rights.
  EXPECT_EQ(disk.WriteAt(handle, 0, buffer).error, DosError::kInvalidHandle);
  EXPECT_EQ(disk.Length(handle).error, DosError::kInvalidHandle);
  EXPECT_EQ(disk.Truncate(handle, 0), DosError::kInvalidHandle);
  EXPECT_EQ(disk.Commit(handle), DosError::kInvalidHandle);
  EXPECT_EQ(disk.Lock(handle, 0, 1), DosError::kInvalidHandle);
}

TEST_P(DiskContractTest, AccessOfAHandleIsEnforced) {
  under->Seed("5.APT", Bytes("abc"), false);
  const FileHandle reading = OpenOk("5.APT", FileAccess::kReadOnly);
  EXPECT_EQ(disk.WriteAt(reading, 0, Bytes("z")).error, DosError::kAccessDenied);
  EXPECT_EQ(disk.Truncate(reading, 0), DosError::kAccessDenied);
  // Opened while the reading handle is still open, so the two also show that access is kept per
  // handle and not per file.
  const FileHandle writing = OpenOk("5.APT", FileAccess::kWriteOnly);
  std::array<uint8_t, 4> buffer{};
  EXPECT_EQ(disk.ReadAt(writing, 0, buffer).error, DosError::kAccessDenied);
  EXPECT_EQ(disk.ExtendedErrorCode(), DosError::kAccessDenied);
  disk.Close(reading);
  disk.Close(writing);
  // Shows that the refused write and truncate changed nothing, beyond returning the right error.
  EXPECT_EQ(under->Contents("5.APT"), Bytes("abc"));
}

TEST_P(DiskContractTest, ReadOnlyFilesOpenForReadingOnlyAndStay) {
  under->Seed("5.APT", Bytes("slots"), true);
  EXPECT_EQ(disk.Open("5.APT", FileAccess::kReadWrite).error, DosError::kAccessDenied);
  EXPECT_EQ(disk.Open("5.APT", FileAccess::kWriteOnly).error, DosError::kAccessDenied);
  const FileHandle handle = OpenOk("5.APT", FileAccess::kReadOnly);
  EXPECT_EQ(Read(handle, 0, 67), Bytes("slots"));
  disk.Close(handle);
  // The handle is closed by now, so the refusal comes from the read-only attribute. POSIX unlink
  // goes by the directory's permissions and would allow it, so a host disk has to check this
  // itself.
  EXPECT_EQ(disk.Delete("5.APT"), DosError::kAccessDenied);
  // An existing name is reported as such even when the file is read-only; it does not turn into a
  // denied access.
  EXPECT_EQ(disk.CreateNew("5.APT").error, DosError::kFileExists);
  EXPECT_EQ(under->Contents("5.APT"), Bytes("slots"));
}

TEST_P(DiskContractTest, DeleteRemovesClosedFilesOnly) {
  under->Seed("5.APT", Bytes("a"), false);
  under->Seed("6.APT", Bytes("b"), false);
  EXPECT_EQ(disk.Delete("5.apt"), DosError::kNone);
  EXPECT_FALSE(under->Contents("5.APT"));
  EXPECT_EQ(disk.Delete("5.APT"), DosError::kFileNotFound);
  EXPECT_EQ(disk.ExtendedErrorCode(), DosError::kFileNotFound);

  const FileHandle handle = OpenOk("6.APT", FileAccess::kReadOnly);
  // A reading handle is enough to block the delete. POSIX would let an open file be unlinked, so
  // this rule too has to be enforced by the disk, and it ends when the handle closes.
  EXPECT_EQ(disk.Delete("6.APT"), DosError::kAccessDenied);
  disk.Close(handle);
  EXPECT_EQ(disk.Delete("6.APT"), DosError::kNone);
  EXPECT_FALSE(under->Contents("6.APT"));
}

TEST_P(DiskContractTest, FindListsInOrderWithTheResultRecord) {
  // 4355 is 0x1103, so its two low bytes differ and a size stored in the wrong byte order or cut
  // to one byte would be noticed.
  under->Seed("1.APT", std::vector<uint8_t>(4355, 1), false);
  under->Seed("2.APT", Bytes("two"), true);
  under->Seed("3.TXT", Bytes("not a day"), false);
  under->Seed("4.APT", {}, false);
  std::array<uint8_t, kDiskTransferAreaSize> area{};
  // Each find call delivers its result into this buffer, so it has to outlive the searches below,
  // and each record must be read before the next call overwrites it.
  disk.SetDiskTransferArea(area);

  struct Expected {
    std::string name;
    uint32_t size;
    uint8_t attributes;
  };
  const std::vector<Expected> expected = {
      {"1.APT", 4355, 0}, {"2.APT", 3, kAttrReadOnly}, {"4.APT", 0, 0}};
  ASSERT_EQ(disk.FindFirst(testing::PatternBuffer("*.apt"), 0x27), DosError::kNone);
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    // FindFirst has already delivered the first entry, so the search only moves on from the second
    // one.
    if (i > 0) {
      ASSERT_EQ(disk.FindNext(), DosError::kNone);
    }
    EXPECT_EQ(testing::FoundName(area), expected[i].name);
    EXPECT_EQ(testing::FoundSize(area), expected[i].size);
    EXPECT_EQ(area[kFindAttributeOffset], expected[i].attributes);
  }
  EXPECT_EQ(disk.FindNext(), DosError::kNoMoreFiles);
  EXPECT_EQ(disk.ExtendedErrorCode(), DosError::kNoMoreFiles);
  // The end is stable: asking again neither restarts the search nor changes the error.
  EXPECT_EQ(disk.FindNext(), DosError::kNoMoreFiles);

  // A search that matches nothing fails with "file not found", while one that runs out fails with
  // "no more files"; a missing directory gives a third error. Callers can tell the three apart.
  EXPECT_EQ(disk.FindFirst(testing::PatternBuffer("*.dat"), 0x27), DosError::kFileNotFound);
  EXPECT_EQ(disk.ExtendedErrorCode(), DosError::kFileNotFound);
  EXPECT_EQ(disk.FindFirst(testing::PatternBuffer("nodir\\*.apt"), 0x27), DosError::kPathNotFound);
  EXPECT_EQ(testing::ListNames(disk, "?.*"),
            (std::vector<std::string>{"1.APT", "2.APT", "3.TXT", "4.APT"}));
}

TEST_P(DiskContractTest, EveryNameListedOpensAndDeletes) {
  // Each file holds its own name as content, so the read below proves that a listed name leads to
  // its own file and not to a neighbour.
  for (const char* name : {"10.APT", "11.APT", "12.APT"}) under->Seed(name, Bytes(name), false);
  const std::vector<std::string> names = testing::ListNames(disk, "*.apt");
  ASSERT_EQ(names.size(), 3u);
  for (const std::string& name : names) {
    const FileHandle handle = OpenOk(name, FileAccess::kReadWrite);
    EXPECT_EQ(Read(handle, 0, 67), Bytes(name));
    disk.Close(handle);
    EXPECT_EQ(disk.Delete(name), DosError::kNone);
  }
  EXPECT_TRUE(testing::ListNames(disk, "*.apt").empty());
}

TEST_P(DiskContractTest, ALockKeepsOtherHandlesOutUntilItsHandleCloses) {
  under->Seed("MA.DAT", Bytes("records"), false);
  const FileHandle first = OpenOk("MA.DAT", FileAccess::kReadWrite);
  const FileHandle second = OpenOk("ma.dat", FileAccess::kReadWrite);
  EXPECT_EQ(disk.Lock(first, 0, 0xFFFFFFFFu), DosError::kNone);
  // Both handles belong to one process, so the lock has to be owned by the handle. Classic POSIX
  // record locks belong to the process and would not conflict here.
  EXPECT_EQ(disk.Lock(second, 0, 0xFFFFFFFFu), DosError::kLockViolation);
  EXPECT_EQ(disk.ExtendedErrorCode(), DosError::kLockViolation);
  // There is no explicit unlock: closing the owner must release its lock, after which the same
  // request from the second handle succeeds.
  EXPECT_EQ(disk.Close(first), DosError::kNone);
  EXPECT_EQ(disk.Lock(second, 0, 0xFFFFFFFFu), DosError::kNone);
  EXPECT_EQ(disk.Close(second), DosError::kNone);
}

TEST_P(DiskContractTest, CommitsSucceedOnOpenFilesAndTheDirectory) {
  const DosResult<FileHandle> created = disk.CreateNew("ma.dat");
  ASSERT_TRUE(created.ok());
  // Committed while the new file is still empty and open: making the name durable must not depend
  // on the file's data or on its being closed.
  EXPECT_EQ(disk.CommitDirectory(), DosError::kNone);
  EXPECT_EQ(disk.WriteAt(created.value, 0, Bytes("record")).value, 6u);
  EXPECT_EQ(disk.Commit(created.value), DosError::kNone);
  EXPECT_EQ(disk.Close(created.value), DosError::kNone);
  EXPECT_EQ(disk.Commit(created.value), DosError::kInvalidHandle);
  EXPECT_EQ(under->Contents("MA.DAT"), Bytes("record"));
}

TEST_P(DiskContractTest, StampsTellFilesApartAndNameTheSameFileAlike) {
  under->Seed("MA.DAT", Bytes("records"), false);
  under->Seed("1.APT", Bytes("day"), false);
  const FileHandle schedule = OpenOk("MA.DAT", FileAccess::kReadWrite);
  // Opened with another spelling and another access mode, neither of which may influence whether
  // two stamps name the same file.
  const FileHandle again = OpenOk("ma.dat", FileAccess::kReadOnly);
  const FileHandle day = OpenOk("1.APT", FileAccess::kReadOnly);
  const DosResult<FileStamp> a = disk.Stamp(schedule), b = disk.Stamp(again), c = disk.Stamp(day);
  ASSERT_TRUE(a.ok() && b.ok() && c.ok());
  EXPECT_TRUE(a.value.SameFile(b.value));
  EXPECT_FALSE(a.value.SameFile(c.value));
  EXPECT_EQ(c.value.size, 3u);
  for (const FileHandle handle : {schedule, again, day}) disk.Close(handle);
  EXPECT_EQ(disk.Stamp(day).error, DosError::kInvalidHandle);
}

TEST_P(DiskContractTest, AnOpenFileIsStillNamedUntilItIsRemovedOrReplaced) {
  for (const char* change : {"removed", "replaced"}) {
    SCOPED_TRACE(change);
    under->Seed("MA.DAT", Bytes("records"), false);
    const FileHandle handle = OpenOk("ma.dat", FileAccess::kReadWrite);
    EXPECT_EQ(disk.CheckStillNamed(handle), DosError::kNone);
    if (std::string_view(change) == "removed") {
      under->RemoveElsewhere("MA.DAT");
    } else {
      under->ReplaceElsewhere("MA.DAT", Bytes("another"));
    }
    // The handle itself is still open and valid; what has changed is that the name no longer leads
    // to its file. A replacement counts the same as a removal.
    EXPECT_EQ(disk.CheckStillNamed(handle), DosError::kAccessDenied);
    disk.Close(handle);
    // The "replaced" pass leaves the new file behind. It has to go so that the next seed, or the
    // CreateNew after the loop, finds the name free.
    if (under->Contents("MA.DAT")) under->RemoveElsewhere("MA.DAT");
  }
  const DosResult<FileHandle> created = disk.CreateNew("ma.dat");
  ASSERT_TRUE(created.ok());
  EXPECT_EQ(disk.CheckStillNamed(created.value), DosError::kNone);
  disk.Close(created.value);
}

// The delete of a file known by its host name and inode, as a journal names it, goes only while
// the name holds that very file, unchanged since its stamp.
TEST_P(DiskContractTest, DeleteHostFileKeepsAFileChangedOrReplacedSinceItsStamp) {
  std::map<std::string, HostFile> files;
  std::map<std::string, FileStamp> stamps;
  for (const char* name : {"1.APT", "2.APT", "3.APT", "4.APT"}) {
    under->Seed(name, Bytes(name), false);
    const FileHandle handle = OpenOk(name, FileAccess::kReadOnly);
    // Stamp and identity are taken before any outside change, so they describe the file as first
    // seen. Taking them later would make the deletes below succeed for the wrong reason.
    stamps[name] = disk.Stamp(handle).value;
    disk.Close(handle);
    files[name] = disk.Identify(name).value;
  }
  // Same file, but grown from 5 bytes to 10, so its stamp no longer fits and the delete is denied.
  under->AppendElsewhere("2.APT", Bytes(" more"));
  under->ReplaceElsewhere("3.APT", Bytes("other"));
  under->RemoveElsewhere("4.APT");
  EXPECT_EQ(disk.DeleteHostFile(files["1.APT"], stamps["1.APT"]), DosError::kNone);
  EXPECT_EQ(disk.DeleteHostFile(files["2.APT"], stamps["2.APT"]), DosError::kAccessDenied);
  // The name exists but holds another file, so the one that was meant counts as gone: the error is
  // the same as for the removed 4.APT, and the newcomer is left alone.
  EXPECT_EQ(disk.DeleteHostFile(files["3.APT"], stamps["3.APT"]), DosError::kFileNotFound);
  EXPECT_EQ(disk.DeleteHostFile(files["4.APT"], stamps["4.APT"]), DosError::kFileNotFound);
  EXPECT_FALSE(under->Contents("1.APT"));
  EXPECT_EQ(under->Contents("2.APT"), Bytes("2.APT more"));
  EXPECT_EQ(under->Contents("3.APT"), Bytes("other"));
}

TEST_P(DiskContractTest, TheDirectorysLockKeepsASecondHolderOut) {
  under->LockDirectoryElsewhere(true);
  // The call must come back with an error while the other holder is there; waiting for the lock
  // would hang the test.
  EXPECT_EQ(disk.LockDirectory(), DosError::kLockViolation);
  under->LockDirectoryElsewhere(false);
  EXPECT_EQ(disk.LockDirectory(), DosError::kNone);
}

// A file made later under a removed file's name is another file by its stamp, its birth time
// telling it apart where its number does not.
TEST_P(DiskContractTest, AFileMadeLaterIsAnotherByItsStamp) {
  under->Seed("MA.DAT", Bytes("first"), false);
  FileHandle handle = OpenOk("MA.DAT", FileAccess::kReadOnly);
  const FileStamp first = disk.Stamp(handle).value;
  disk.Close(handle);
  // Apart by more than the step of the clock that file times are taken from.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  under->ReplaceElsewhere("MA.DAT", Bytes("second"));
  handle = OpenOk("MA.DAT", FileAccess::kReadOnly);
  const FileStamp second = disk.Stamp(handle).value;
  disk.Close(handle);
  EXPECT_FALSE(second.SameFileAndBirth(first));
  EXPECT_TRUE(second.SameFileAndBirth(second));
  // Not every file system records a birth time, so the times are compared only when both stamps
  // have one.
  if (first.bornKnown && second.bornKnown) {
    EXPECT_NE(first.bornNanoseconds, second.bornNanoseconds);
  }
}

TEST_P(DiskContractTest, AListingRightAfterACountShowsWhatTheCountFound) {
  under->Seed("5.APT", Bytes("five"), false);
  under->Seed("6.APT", Bytes("six"), false);
  const std::vector<std::string> counted = testing::ListNames(disk, "*.apt");
  ASSERT_EQ(counted, (std::vector<std::string>{"5.APT", "6.APT"}));
  // A file made between the two scans is no part of this reading; one call of another kind
  // in between ends it.
  under->AddElsewhere("0.APT", Bytes("zero"));
  // The new 0.APT must not appear, however often the same listing is repeated: a caller that
  // counts first and then fills a list of that size relies on both scans agreeing.
  EXPECT_EQ(testing::ListNames(disk, "*.apt"), counted);
  EXPECT_EQ(testing::ListNames(disk, "*.apt"), counted);
  // Opened and closed only to be that call of another kind; the file's content does not matter
  // here.
  const FileHandle handle = OpenOk("5.APT", FileAccess::kReadOnly);
  disk.Close(handle);
  std::vector<std::string> fresh = testing::ListNames(disk, "*.apt");
  std::sort(fresh.begin(), fresh.end());  // the host lists in name order, the fake in FAT order
  EXPECT_EQ(fresh, (std::vector<std::string>{"0.APT", "5.APT", "6.APT"}));
}

TEST_P(DiskContractTest, CheckOpenAnswersAsOpenWouldAndOpensNothing) {
  under->Seed("MA.DAT", Bytes("records"), false);
  under->Seed("5.APT", Bytes("slots"), true);
  under->SeedDirectory("SUB");
  // Covers a writable file in two spellings, a read-only file, a missing one, a directory and a
  // wildcard. With three access modes that makes 18 combinations, each compared with what Open
  // really answers.
  for (const char* name : {"MA.DAT", "ma.dat", "5.APT", "6.APT", "SUB", "*.APT"}) {
    for (const FileAccess access :
         {FileAccess::kReadOnly, FileAccess::kWriteOnly, FileAccess::kReadWrite}) {
      SCOPED_TRACE(std::string(name) + " access " + std::to_string(static_cast<int>(access)));
      // Asked before the open, so that a handle left by Open cannot influence the answer.
      const DosError checked = disk.CheckOpen(name, access);
      if (checked != DosError::kNone) {
        EXPECT_EQ(disk.ExtendedErrorCode(), checked);
      }
      const DosResult<FileHandle> opened = disk.Open(name, access);
      EXPECT_EQ(checked, opened.error);
      if (opened.ok()) disk.Close(opened.value);
    }
  }
  // The loop only proves that the two calls agree; this pins one answer down, so they cannot both
  // be wrong in the same way here.
  EXPECT_EQ(disk.CheckOpen("5.APT", FileAccess::kReadWrite), DosError::kAccessDenied);
  EXPECT_EQ(under->Contents("MA.DAT"), Bytes("records"));
  EXPECT_EQ(under->Contents("5.APT"), Bytes("slots"));
}

TEST_P(DiskContractTest, TestLockSeesAnotherHandlesLockAndTakesNone) {
  under->Seed("MA.DAT", Bytes("records"), false);
  const FileHandle holder = OpenOk("MA.DAT", FileAccess::kReadWrite);
  // Opened for reading only, yet asked about read-write access below: TestLock takes the access in
  // question from its argument and not from the handle.
  const FileHandle asking = OpenOk("ma.dat", FileAccess::kReadOnly);
  EXPECT_EQ(disk.TestLock(asking, FileAccess::kReadWrite), DosError::kNone);
  // Asking twice took nothing: the holder still gets its lock.
  EXPECT_EQ(disk.TestLock(asking, FileAccess::kReadWrite), DosError::kNone);
  ASSERT_EQ(disk.Lock(holder, 0, 0xFFFFFFFFu), DosError::kNone);
  // A handle's own lock is no obstacle to itself; only a lock held through another handle is a
  // violation.
  EXPECT_EQ(disk.TestLock(holder, FileAccess::kReadWrite), DosError::kNone);
  EXPECT_EQ(disk.TestLock(asking, FileAccess::kReadWrite), DosError::kLockViolation);
  // The lock shuts out readers too, so asking for less access does not help.
  EXPECT_EQ(disk.TestLock(asking, FileAccess::kReadOnly), DosError::kLockViolation);
  EXPECT_EQ(disk.ExtendedErrorCode(), DosError::kLockViolation);
  disk.Close(holder);
  EXPECT_EQ(disk.TestLock(asking, FileAccess::kReadWrite), DosError::kNone);
  disk.Close(asking);
  EXPECT_EQ(disk.TestLock(asking, FileAccess::kReadWrite), DosError::kInvalidHandle);
}

TEST_P(DiskContractTest, OpenHostPathReadsARegularFileAndSaysWhatElseItFinds) {
  under->Seed("MA.DAT", Bytes("records"), false);
  under->SeedDirectory("SUB");
  // For a plain file the follow flag must make no difference, so both settings go through the same
  // checks.
  for (const bool follow : {true, false}) {
    const OpenedHostPath opened = disk.OpenHostPath("MA.DAT", follow);
    ASSERT_TRUE(opened.ok());
    EXPECT_EQ(opened.kind, HostFileKind::kRegular);
    EXPECT_EQ(Read(opened.handle, 0, 16), Bytes("records"));
    EXPECT_EQ(disk.Stamp(opened.handle).value.size, 7u);
    // The call takes no access mode, and the handle it gives can only read.
    EXPECT_EQ(disk.WriteAt(opened.handle, 0, Bytes("x")).error, DosError::kAccessDenied);
    disk.Close(opened.handle);
  }
  const OpenedHostPath directory = disk.OpenHostPath("SUB", true);
  EXPECT_EQ(directory.error, DosError::kAccessDenied);
  // The kind is filled in although the open failed, which lets a caller tell a directory from a
  // file it has no right to read.
  EXPECT_EQ(directory.kind, HostFileKind::kDirectory);
  const OpenedHostPath missing = disk.OpenHostPath("NONE.DAT", true);
  EXPECT_EQ(missing.error, DosError::kFileNotFound);
  EXPECT_EQ(disk.ExtendedErrorCode(), DosError::kFileNotFound);
  EXPECT_EQ(disk.OpenHostPath("", true).error, DosError::kFileNotFound);
  EXPECT_EQ(under->Contents("MA.DAT"), Bytes("records"));
}

TEST_P(DiskContractTest, TheVectorIsNeverEmpty) {
  EXPECT_NE(disk.CriticalErrorVector(), nullptr);
}

// Runs each test above once per disk. The last lambda ends the test names in "Host" or "Fake"
// instead of an index; GoogleTest needs these names to be unique and free of punctuation.
INSTANTIATE_TEST_SUITE_P(
    Disks, DiskContractTest,
    ::testing::Values(Implementation{"Host", [] { return std::make_unique<HostUnderTest>(); }},
                      Implementation{"Fake", [] { return std::make_unique<FakeUnderTest>(); }}),
    [](const ::testing::TestParamInfo<Implementation>& param) { return param.param.name; });

}  // namespace
}  // namespace do2zo4
