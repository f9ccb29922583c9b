// Directory search over a real directory through the host disk: short names and aliases, what
// never takes part, the result record, the search state, short names that keep meaning the file
// they were shown for while the directory changes, and listings kept while it does not.
#include "host/disk/find.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <functional>
#include <set>

#include "host/disk/disk.h"
#include "support/host_test_dir.h"

namespace do2zo4 {
namespace {

using testing::Bytes;
using testing::ListNames;
using testing::PatternBuffer;
using testing::TempDir;

class HostFindTest : public ::testing::Test {
 protected:
  TempDir dir;
  HostDisk disk{dir.path().string()};
  std::array<uint8_t, kDiskTransferAreaSize> area{};

  void SetUp() override { disk.SetDiskTransferArea(area); }

  std::vector<uint8_t> Contents(std::string_view name) {
    const DosResult<FileHandle> opened = disk.Open(name, FileAccess::kReadOnly);
    if (!opened.ok()) return {};
    std::vector<uint8_t> bytes(256);
    bytes.resize(disk.ReadAt(opened.value, 0, bytes).value);
    disk.Close(opened.value);
    return bytes;
  }
};

TEST_F(HostFindTest, ListsRegularFilesByShortNameInHostNameOrder) {
  dir.Write("123.apt", Bytes("123"));
  dir.Write("9.APT", Bytes("9"));
  dir.Write("Appointments.apt", Bytes("long"));
  dir.Write("notes.txt", Bytes("no"));
  dir.Write("x.aptx", Bytes("no"));
  ASSERT_EQ(::symlink("123.apt", (dir / "link.apt").c_str()), 0);
  ASSERT_EQ(::mkfifo((dir / "fifo.apt").c_str(), 0666), 0);
  ASSERT_TRUE(testing::MakeSocketEntry(dir / "sock.apt"));
  ASSERT_EQ(::mkdir((dir / "dir.apt").c_str(), 0755), 0);

  const std::vector<std::string> expected = {"123.APT", "9.APT", "APPOIN~1.APT"};
  EXPECT_EQ(ListNames(disk, "*.apt"), expected);
  // The count and the listing of an unchanged directory agree, whatever case the pattern has.
  EXPECT_EQ(ListNames(disk, "*.APT"), expected);
  EXPECT_EQ(ListNames(disk, "?.apt"), std::vector<std::string>{"9.APT"});
  // Patterns match host names, never aliases.
  EXPECT_TRUE(ListNames(disk, "APPOIN~1.APT").empty());
  EXPECT_EQ(ListNames(disk, "appointments.*"), std::vector<std::string>{"APPOIN~1.APT"});
}

TEST_F(HostFindTest, AnAliasReachesTheFileItWasMadeFor) {
  dir.Write("long appointment name.apt", Bytes("long one"));
  dir.Write("Day.apt", Bytes("upper"));
  dir.Write("day.apt", Bytes("lower"));
  const std::vector<std::string> names = ListNames(disk, "*.apt");
  ASSERT_EQ(names, (std::vector<std::string>{"DAY.APT", "DAY~1.APT", "LONGAP~1.APT"}));

  EXPECT_EQ(Contents("LONGAP~1.APT"), Bytes("long one"));
  EXPECT_EQ(Contents("longap~1.apt"), Bytes("long one"));
  EXPECT_EQ(Contents("DAY.APT"), Bytes("upper"));
  EXPECT_EQ(Contents("DAY~1.APT"), Bytes("lower"));
  // The exact spelling of a host name still means that entry.
  EXPECT_EQ(Contents("day.apt"), Bytes("lower"));

  EXPECT_EQ(disk.Delete("DAY~1.APT"), DosError::kNone);
  EXPECT_EQ(disk.Delete("LONGAP~1.APT"), DosError::kNone);
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"Day.apt"});
}

TEST_F(HostFindTest, ShortNamesKeepTheirFilesWhileTheDirectoryChanges) {
  dir.Write("longnames.apt", Bytes("original"));
  dir.Write("123.apt", Bytes("day 123"));
  ASSERT_EQ(ListNames(disk, "*.apt"), (std::vector<std::string>{"123.APT", "LONGNA~1.APT"}));

  // Another program adds files that would take those short names in a fresh listing.
  dir.Write("longna.a.apt", Bytes("newcomer"));
  dir.Write("123.APT", Bytes("other 123"));
  EXPECT_EQ(Contents("LONGNA~1.APT"), Bytes("original"));
  EXPECT_EQ(Contents("123.APT"), Bytes("day 123"));
  // And a new listing shows the old files under the names they had.
  EXPECT_EQ(ListNames(disk, "*.apt"),
            (std::vector<std::string>{"123~1.APT", "123.APT", "LONGNA~2.APT", "LONGNA~1.APT"}));

  // A file gone since it was shown is not found, even though another answers to its name.
  ASSERT_EQ(::unlink((dir / "123.apt").c_str()), 0);
  EXPECT_EQ(disk.Open("123.APT", FileAccess::kReadOnly).error, DosError::kFileNotFound);
  EXPECT_EQ(disk.Delete("123.APT"), DosError::kFileNotFound);
  EXPECT_EQ(dir.Read("123.APT"), Bytes("other 123"));
  // Nor is a new file made over the other one.
  EXPECT_EQ(disk.CreateNew("123.APT").error, DosError::kFileExists);
  EXPECT_EQ(dir.Read("123.APT"), Bytes("other 123"));
}

// A listed name whose entry was replaced since by something else opens nothing, waits for
// nothing and raises no critical error; a listed file made read-only since opens for reading only.
TEST_F(HostFindTest, AListedNameWhoseEntryWasReplacedOpensNothing) {
  struct Replacement {
    const char* what;
    std::function<bool(const char* path)> make;
  };
  // Each is made beside the listed file before that goes, so it cannot get its inode number.
  const std::vector<Replacement> replacements = {
      {"symbolic link", [](const char* path) { return ::symlink("other.dat", path) == 0; }},
      {"FIFO", [](const char* path) { return ::mkfifo(path, 0666) == 0; }},
      {"directory", [](const char* path) { return ::mkdir(path, 0755) == 0; }},
      {"socket", [](const char* path) { return testing::MakeSocketEntry(path); }},
      {"another file",
       [](const char* path) {
         const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL, 0644);
         return fd >= 0 && ::close(fd) == 0;
       }},
  };
  dir.Write("other.dat", Bytes("other"));
  for (const Replacement& replacement : replacements) {
    SCOPED_TRACE(replacement.what);
    dir.Write("5.apt", Bytes("day 5"));
    ASSERT_EQ(ListNames(disk, "*.apt"), std::vector<std::string>{"5.APT"});
    ASSERT_TRUE(replacement.make((dir / "new.tmp").c_str()));
    std::filesystem::remove(dir / "5.apt");
    std::filesystem::rename(dir / "new.tmp", dir / "5.apt");
    for (const FileAccess access :
         {FileAccess::kReadWrite, FileAccess::kWriteOnly, FileAccess::kReadOnly}) {
      EXPECT_EQ(disk.Open("5.APT", access).error, DosError::kFileNotFound);
    }
    EXPECT_EQ(disk.Delete("5.APT"), DosError::kFileNotFound);
    EXPECT_TRUE(dir.Exists("5.apt"));
    std::filesystem::remove(dir / "5.apt");
  }
  EXPECT_EQ(dir.Read("other.dat"), Bytes("other"));

  dir.Write("6.apt", Bytes("day 6"));
  ASSERT_EQ(ListNames(disk, "*.apt"), std::vector<std::string>{"6.APT"});
  ASSERT_EQ(::chmod((dir / "6.apt").c_str(), 0444), 0);
  EXPECT_EQ(disk.Open("6.APT", FileAccess::kReadWrite).error, DosError::kAccessDenied);
  EXPECT_EQ(disk.Open("6.APT", FileAccess::kWriteOnly).error, DosError::kAccessDenied);
  EXPECT_EQ(Contents("6.APT"), Bytes("day 6"));
}

TEST_F(HostFindTest, ShortNameOfAVanishedFileCanBeMadeAgain) {
  dir.Write("5.apt", Bytes("day 5"));
  ASSERT_EQ(ListNames(disk, "*.apt"), std::vector<std::string>{"5.APT"});
  ASSERT_EQ(::unlink((dir / "5.apt").c_str()), 0);
  // The run's fallback: the file is gone, so it is created under the name it was shown by.
  ASSERT_EQ(disk.Open("5.APT", FileAccess::kReadWrite).error, DosError::kFileNotFound);
  const DosResult<FileHandle> created = disk.CreateNew("5.APT");
  ASSERT_TRUE(created.ok());
  disk.Close(created.value);
  const DosResult<FileHandle> opened = disk.Open("5.APT", FileAccess::kReadOnly);
  ASSERT_TRUE(opened.ok());
  // Not while it is open, then gone for good.
  EXPECT_EQ(disk.Delete("5.APT"), DosError::kAccessDenied);
  disk.Close(opened.value);
  EXPECT_EQ(disk.Delete("5.APT"), DosError::kNone);
  EXPECT_TRUE(dir.Names().empty());
}

TEST_F(HostFindTest, ResultRecordFields) {
  dir.Write("1.apt", std::vector<uint8_t>(4355, 7));
  dir.Write("2.apt", Bytes("short"), 0444);
  // 2001-02-03 04:05:06 local time.
  std::tm local{};
  local.tm_year = 101;
  local.tm_mon = 1;
  local.tm_mday = 3;
  local.tm_hour = 4;
  local.tm_min = 5;
  local.tm_sec = 6;
  local.tm_isdst = -1;
  const timespec stamp{std::mktime(&local), 0};
  const std::array<timespec, 2> times = {stamp, stamp};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "1.apt").c_str(), times.data(), 0), 0);

  area.fill(0xEE);
  ASSERT_EQ(disk.FindFirst(PatternBuffer("*.apt"), 0x27), DosError::kNone);
  EXPECT_EQ(testing::FoundName(area), "1.APT");
  EXPECT_EQ(area[kFindNameOffset + 5], 0);
  EXPECT_EQ(area[kFindNameOffset + kFindNameSize - 1], 0);
  EXPECT_EQ(area[kFindAttributeOffset], 0);
  EXPECT_EQ(testing::FoundSize(area), 4355u);
  EXPECT_EQ(area[22] | (area[23] << 8), (4 << 11) | (5 << 5) | 3);
  EXPECT_EQ(area[24] | (area[25] << 8), (21 << 9) | (2 << 5) | 3);
  EXPECT_EQ(area[43], 0xEE);  // the spare byte is left alone

  ASSERT_EQ(disk.FindNext(), DosError::kNone);
  EXPECT_EQ(testing::FoundName(area), "2.APT");
  EXPECT_EQ(area[kFindAttributeOffset], kAttrReadOnly);
  EXPECT_EQ(testing::FoundSize(area), 5u);
  EXPECT_EQ(disk.FindNext(), DosError::kNoMoreFiles);
  EXPECT_EQ(disk.ExtendedErrorCode(), DosError::kNoMoreFiles);
  EXPECT_EQ(disk.FindNext(), DosError::kNoMoreFiles);
}

TEST_F(HostFindTest, ReadOnlyFilesMatchEveryMask) {
  dir.Write("1.apt", Bytes("a"), 0444);
  EXPECT_EQ(ListNames(disk, "*.apt", 0), std::vector<std::string>{"1.APT"});
  EXPECT_EQ(ListNames(disk, "*.apt", kAttrDirectory), std::vector<std::string>{"1.APT"});
}

TEST_F(HostFindTest, FailuresAndWhereTheyLeaveTheSearch) {
  dir.Write("1.apt", Bytes("a"));
  dir.Write("2.apt", Bytes("b"));
  ASSERT_EQ(::mkdir((dir / "sub").c_str(), 0755), 0);
  dir.Write("sub/3.apt", Bytes("c"));

  EXPECT_EQ(ListNames(disk, "sub\\*.apt"), std::vector<std::string>{"3.APT"});
  EXPECT_EQ(ListNames(disk, "C:SUB/*.APT"), std::vector<std::string>{"3.APT"});
  disk.SetDiskTransferArea(area);

  ASSERT_EQ(disk.FindFirst(PatternBuffer("*.apt"), 0x27), DosError::kNone);
  // A failed find first leaves nothing for find next to continue.
  EXPECT_EQ(disk.FindFirst(PatternBuffer("*.dat"), 0x27), DosError::kFileNotFound);
  EXPECT_EQ(disk.ExtendedErrorCode(), DosError::kFileNotFound);
  EXPECT_EQ(disk.FindNext(), DosError::kNoMoreFiles);
  EXPECT_EQ(disk.FindFirst(PatternBuffer("missing\\*.apt"), 0x27), DosError::kPathNotFound);
  EXPECT_EQ(disk.FindFirst(PatternBuffer("..\\*.apt"), 0x27), DosError::kPathNotFound);
  EXPECT_EQ(disk.FindFirst(PatternBuffer("B:*.apt"), 0x27), DosError::kInvalidDrive);
  EXPECT_EQ(disk.FindFirst(PatternBuffer("sub\\"), 0x27), DosError::kFileNotFound);

  // An area that holds no search of ours finds no more files.
  area.fill(0x5A);
  EXPECT_EQ(disk.FindNext(), DosError::kNoMoreFiles);
}

TEST_F(HostFindTest, SearchesInTwoAreasGoOnSeparately) {
  dir.Write("1.apt", Bytes("a"));
  dir.Write("2.apt", Bytes("b"));
  dir.Write("3.dat", Bytes("c"));
  dir.Write("4.dat", Bytes("d"));
  std::array<uint8_t, kDiskTransferAreaSize> other{};
  ASSERT_EQ(disk.FindFirst(PatternBuffer("*.apt"), 0x27), DosError::kNone);
  disk.SetDiskTransferArea(other);
  ASSERT_EQ(disk.FindFirst(PatternBuffer("*.dat"), 0x27), DosError::kNone);
  EXPECT_EQ(testing::FoundName(other), "3.DAT");
  disk.SetDiskTransferArea(area);
  ASSERT_EQ(disk.FindNext(), DosError::kNone);
  EXPECT_EQ(testing::FoundName(area), "2.APT");
  disk.SetDiskTransferArea(other);
  ASSERT_EQ(disk.FindNext(), DosError::kNone);
  EXPECT_EQ(testing::FoundName(other), "4.DAT");
  EXPECT_EQ(disk.FindNext(), DosError::kNoMoreFiles);
}

TEST_F(HostFindTest, AFileDeletedDuringTheSearchIsStillListedOnce) {
  for (const char* name : {"1.apt", "2.apt", "3.apt"}) dir.Write(name, Bytes(name));
  ASSERT_EQ(disk.FindFirst(PatternBuffer("*.apt"), 0x27), DosError::kNone);
  ASSERT_EQ(::unlink((dir / "2.apt").c_str()), 0);
  dir.Write("0.apt", Bytes("new"));
  std::vector<std::string> rest;
  while (disk.FindNext() == DosError::kNone) rest.push_back(testing::FoundName(area));
  EXPECT_EQ(rest, (std::vector<std::string>{"2.APT", "3.APT"}));
  EXPECT_EQ(disk.Open("2.APT", FileAccess::kReadOnly).error, DosError::kFileNotFound);
}

// Many files, many of them behind aliases of one sequence: every name listed reaches the file
// it was shown for, and the names stay with their files as others go.
TEST_F(HostFindTest, EveryNameOfALargeListingReachesItsFile) {
  std::vector<std::string> hostNames;
  for (int i = 0; i < 150; ++i) {
    const std::string number = std::to_string(i);
    hostNames.push_back(i % 3 == 0   ? number + ".apt"
                        : i % 3 == 1 ? "appointment day " + number + ".apt"
                                     : number + ".APT");
    dir.Write(hostNames.back(), Bytes(hostNames.back()));
  }
  std::sort(hostNames.begin(), hostNames.end());
  const std::vector<std::string> names = ListNames(disk, "*.apt");
  ASSERT_EQ(names.size(), hostNames.size());
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());
  for (size_t k = 0; k < names.size(); ++k) {
    EXPECT_EQ(Contents(names[k]), Bytes(hostNames[k])) << names[k];
  }

  std::vector<std::string> kept;
  for (size_t k = 0; k < names.size(); ++k) {
    if (k % 2 == 0) {
      EXPECT_EQ(disk.Delete(names[k]), DosError::kNone) << names[k];
    } else {
      kept.push_back(names[k]);
    }
  }
  EXPECT_EQ(ListNames(disk, "*.apt"), kept);
}

// A search begun over an older listing goes on with the names of that listing; the names it
// shows then keep their files in the listings after it.
TEST_F(HostFindTest, ANameShownFromAnOlderListingKeepsItsFile) {
  dir.Write("a.apt", Bytes("a"));
  dir.Write("longnames.apt", Bytes("original"));
  testing::WaitUntilListingsAreKept(dir.path());
  ASSERT_EQ(disk.FindFirst(PatternBuffer("*.apt"), 0x27), DosError::kNone);
  ASSERT_EQ(testing::FoundName(area), "A.APT");

  dir.Write("longna.a.apt", Bytes("newcomer"));
  testing::WaitUntilListingsAreKept(dir.path());
  ASSERT_EQ(ListNames(disk, "*.apt"),
            (std::vector<std::string>{"A.APT", "LONGNA~1.APT", "LONGNA~2.APT"}));
  disk.SetDiskTransferArea(area);
  ASSERT_EQ(disk.FindNext(), DosError::kNone);
  ASSERT_EQ(testing::FoundName(area), "LONGNA~1.APT");

  EXPECT_EQ(ListNames(disk, "*.apt"),
            (std::vector<std::string>{"A.APT", "LONGNA~2.APT", "LONGNA~1.APT"}));
  EXPECT_EQ(Contents("LONGNA~1.APT"), Bytes("original"));
  EXPECT_EQ(Contents("LONGNA~2.APT"), Bytes("newcomer"));
}

// An unchanged directory is not read again for the next search, but another pattern, and what
// was written or cut through the disk since, show in it.
TEST_F(HostFindTest, TheNextSearchOfAnUnchangedDirectoryShowsWhatChangedInItsFiles) {
  dir.Write("1.apt", Bytes("one"));
  dir.Write("2.dat", Bytes("two"));
  testing::WaitUntilListingsAreKept(dir.path());
  ASSERT_EQ(disk.FindFirst(PatternBuffer("*.apt"), 0x27), DosError::kNone);
  EXPECT_EQ(testing::FoundSize(area), 3u);
  EXPECT_EQ(ListNames(disk, "?.*"), (std::vector<std::string>{"1.APT", "2.DAT"}));
  disk.SetDiskTransferArea(area);

  const FileHandle handle = disk.Open("1.APT", FileAccess::kReadWrite).value;
  ASSERT_EQ(disk.WriteAt(handle, 3, Bytes("more")).value, 4u);
  ASSERT_EQ(disk.FindFirst(PatternBuffer("*.apt"), 0x27), DosError::kNone);
  EXPECT_EQ(testing::FoundSize(area), 7u);
  ASSERT_EQ(disk.Truncate(handle, 1), DosError::kNone);
  ASSERT_EQ(disk.FindFirst(PatternBuffer("*.apt"), 0x27), DosError::kNone);
  EXPECT_EQ(testing::FoundSize(area), 1u);
  EXPECT_EQ(disk.Close(handle), DosError::kNone);
}

TEST(HostFindTimeTest, DatesOutsideWhatDosHoldsAreClamped) {
  EXPECT_EQ(ToDosTimeDate(0).date, (0 << 9) | (1 << 5) | 1);
  EXPECT_EQ(ToDosTimeDate(0).time, 0);
  const DosTimeDate late = ToDosTimeDate(int64_t{1} << 40);
  EXPECT_EQ(late.date >> 9, 127);
}

TEST(HostFindAttributesTest, MaskAdmitsHiddenAndSystemOnlyWhenNamed) {
  EXPECT_TRUE(AttributesAdmitted(0, 0));
  EXPECT_TRUE(AttributesAdmitted(kAttrReadOnly | kAttrArchive, 0));
  EXPECT_FALSE(AttributesAdmitted(kAttrHidden, 0));
  EXPECT_FALSE(AttributesAdmitted(kAttrHidden | kAttrSystem, kAttrHidden));
  EXPECT_TRUE(AttributesAdmitted(kAttrHidden | kAttrSystem, 0x27));
}

}  // namespace
}  // namespace do2zo4
