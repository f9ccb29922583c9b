#include "fake/disk.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace do2zo4 {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::vector<uint8_t> Bytes(std::string_view text) {
  return {text.begin(), text.end()};
}

std::array<char, kPatternBufferSize> Pattern(std::string_view text) {
  std::array<char, kPatternBufferSize> buffer{};
  std::memcpy(buffer.data(), text.data(), text.size());
  return buffer;
}

std::string NameIn(const std::array<uint8_t, kDiskTransferAreaSize>& area) {
  return std::string(reinterpret_cast<const char*>(area.data() + kFindNameOffset));
}

// Every name a search finds, in order, and the code it ended with.
struct Found {
  std::vector<std::string> names;
  DosError end = DosError::kNone;
};

Found FindAll(FakeDisk& disk, std::string_view pattern, uint8_t mask) {
  std::array<uint8_t, kDiskTransferAreaSize> area{};
  disk.SetDiskTransferArea(area);
  Found found;
  found.end = disk.FindFirst(Pattern(pattern), mask);
  while (found.end == DosError::kNone) {
    found.names.push_back(NameIn(area));
    found.end = disk.FindNext();
  }
  return found;
}

// A handler that records what it was asked and what the extended error said at the time.
class RecordingHandler final : public CriticalErrorHandler {
 public:
  explicit RecordingHandler(FakeDisk& disk) : disk_(disk) {}
  CriticalAction OnCriticalError(const CriticalError& error) override {
    codes.push_back(error.code);
    extendedSeen.push_back(disk_.ExtendedErrorCode());
    return CriticalAction::kIgnore;
  }
  std::vector<uint8_t> codes;
  std::vector<DosError> extendedSeen;

 private:
  FakeDisk& disk_;
};

TEST(FakeDiskTest, SeededEntriesKeepDirectoryOrderAndUpperCaseNames) {
  FakeDisk disk;
  disk.AddFile("b.apt", Bytes("b"));
  disk.AddDirectory("sub");
  disk.AddFile("A.APT", Bytes("a"), kAttrHidden);
  disk.AddVolumeLabel("my disk");
  EXPECT_THAT(disk.FileNames(), ElementsAre("B.APT", "SUB", "A.APT", "MY DISK"));
  EXPECT_TRUE(disk.Exists("B.Apt"));
  EXPECT_EQ(disk.FileBytes("a.apt"), Bytes("a"));
  EXPECT_EQ(disk.FileBytes("sub"), std::nullopt);
  EXPECT_EQ(disk.FileBytes("c.apt"), std::nullopt);
  EXPECT_THROW(disk.AddFile("not valid.apt", {}), std::invalid_argument);
}

TEST(FakeDiskTest, OpenFollowsDosRules) {
  FakeDisk disk;
  disk.AddFile("plain.apt", Bytes("x"));
  disk.AddFile("ro.apt", Bytes("x"), kAttrReadOnly);
  disk.AddFile("hidden.apt", Bytes("x"), kAttrHidden);
  disk.AddFile("system.apt", Bytes("x"), kAttrSystem);
  disk.AddDirectory("sub");
  disk.AddVolumeLabel("LABEL");
  const struct {
    const char* name;
    FileAccess access;
    DosError error;
  } cases[] = {
      {"PLAIN.APT", FileAccess::kReadWrite, DosError::kNone},
      {"plain.apt", FileAccess::kWriteOnly, DosError::kNone},
      {"missing.apt", FileAccess::kReadOnly, DosError::kFileNotFound},
      {"ro.apt", FileAccess::kReadOnly, DosError::kNone},
      {"ro.apt", FileAccess::kReadWrite, DosError::kAccessDenied},
      {"ro.apt", FileAccess::kWriteOnly, DosError::kAccessDenied},
      {"hidden.apt", FileAccess::kReadWrite, DosError::kNone},
      {"system.apt", FileAccess::kReadWrite, DosError::kNone},
      {"sub", FileAccess::kReadOnly, DosError::kAccessDenied},
      {"label", FileAccess::kReadOnly, DosError::kAccessDenied},
      {"*.apt", FileAccess::kReadOnly, DosError::kFileNotFound},
      {"C:\\plain.apt", FileAccess::kReadOnly, DosError::kNone},
      {"sub\\plain.apt", FileAccess::kReadOnly, DosError::kFileNotFound},
      {"nodir\\plain.apt", FileAccess::kReadOnly, DosError::kPathNotFound},
      {"plain.apt", static_cast<FileAccess>(3), DosError::kInvalidAccessCode},
      {"A:plain.apt", FileAccess::kReadOnly, DosError::kFailOnCriticalError},
  };
  for (const auto& c : cases) {
    const auto opened = disk.Open(c.name, c.access);
    EXPECT_EQ(opened.error, c.error) << c.name;
    if (opened.ok()) {
      EXPECT_EQ(disk.Close(opened.value), DosError::kNone);
    } else {
      EXPECT_EQ(disk.ExtendedErrorCode(),
                c.error == DosError::kFailOnCriticalError ? DosError::kNotReady : c.error);
    }
  }
  EXPECT_EQ(disk.OpenHandleCount(), 0u);
  // The empty floppy drive asked the system's handler, once.
  EXPECT_EQ(disk.SystemHandlerCalls(), 1);
}

TEST(FakeDiskTest, DeleteSeesNormalAndReadOnlyFilesOnly) {
  const struct {
    const char* name;
    uint8_t attributes;
    DosError error;
  } cases[] = {
      {"X.APT", 0, DosError::kNone},
      {"X.APT", kAttrArchive, DosError::kNone},
      {"X.APT", kAttrReadOnly, DosError::kAccessDenied},
      {"X.APT", kAttrHidden, DosError::kFileNotFound},
      {"X.APT", kAttrSystem, DosError::kFileNotFound},
      {"Y.APT", 0, DosError::kFileNotFound},
      {"X.*", 0, DosError::kFileNotFound},  // no wildcards
      {"NODIR\\X.APT", 0, DosError::kPathNotFound},
  };
  for (const auto& c : cases) {
    FakeDisk disk;
    disk.AddFile("x.apt", Bytes("x"), c.attributes);
    EXPECT_EQ(disk.Delete(c.name), c.error) << c.name << " " << int{c.attributes};
    EXPECT_EQ(disk.Exists("x.apt"), c.error != DosError::kNone) << c.name;
  }
  FakeDisk disk;
  disk.AddDirectory("sub");
  EXPECT_EQ(disk.Delete("sub"), DosError::kFileNotFound);
  disk.AddFile("open.apt", {});
  const auto open = disk.Open("open.apt", FileAccess::kReadOnly);
  EXPECT_EQ(disk.Delete("open.apt"), DosError::kAccessDenied);
  disk.Close(open.value);
  EXPECT_EQ(disk.Delete("open.apt"), DosError::kNone);
}

TEST(FakeDiskTest, CreateNewNeverReplacesAndRespectsLimits) {
  FakeDisk disk;
  disk.AddFile("hidden.apt", Bytes("keep"), kAttrHidden);
  EXPECT_EQ(disk.CreateNew("HIDDEN.APT").error, DosError::kFileExists);
  EXPECT_EQ(disk.FileBytes("hidden.apt"), Bytes("keep"));

  const auto created = disk.CreateNew("ma.dat");
  ASSERT_TRUE(created.ok());
  EXPECT_EQ(disk.WriteAt(created.value, 0, Bytes("rec")).value, 3u);  // opened read-write
  std::vector<uint8_t> back(3);
  EXPECT_EQ(disk.ReadAt(created.value, 0, back).value, 3u);
  EXPECT_THAT(disk.FileNames(), ElementsAre("HIDDEN.APT", "MA.DAT"));
  EXPECT_EQ(disk.CreateNew("bad+name").error, DosError::kPathNotFound);

  disk.SetDirectoryCapacity(2);
  EXPECT_EQ(disk.CreateNew("third").error, DosError::kCannotMakeEntry);
  disk.SetDirectoryCapacity(std::nullopt);
  disk.SetOpenFileLimit(1);
  EXPECT_EQ(disk.CreateNew("third").error, DosError::kTooManyOpenFiles);
  EXPECT_EQ(disk.Open("hidden.apt", FileAccess::kReadOnly).error, DosError::kTooManyOpenFiles);
  EXPECT_FALSE(disk.Exists("third"));
  disk.Close(created.value);
  EXPECT_TRUE(disk.CreateNew("third").ok());
}

TEST(FakeDiskTest, ReadWriteTruncateAndHandles) {
  FakeDisk disk;
  disk.AddFile("f.apt", Bytes("abcdef"));
  const FileHandle rw = disk.Open("f.apt", FileAccess::kReadWrite).value;
  const FileHandle ro = disk.Open("f.apt", FileAccess::kReadOnly).value;
  const FileHandle wo = disk.Open("f.apt", FileAccess::kWriteOnly).value;
  EXPECT_NE(rw, ro);

  std::vector<uint8_t> buffer(4, 0xEE);
  EXPECT_EQ(disk.ReadAt(ro, 4, buffer).value, 2u);  // fewer at the end
  EXPECT_EQ(buffer, (std::vector<uint8_t>{'e', 'f', 0xEE, 0xEE}));
  EXPECT_EQ(disk.ReadAt(ro, 9, buffer).value, 0u);
  EXPECT_EQ(disk.ReadAt(wo, 0, buffer).error, DosError::kAccessDenied);

  EXPECT_EQ(disk.WriteAt(ro, 0, Bytes("zz")).error, DosError::kAccessDenied);
  EXPECT_EQ(disk.ExtendedErrorCode(), DosError::kAccessDenied);
  EXPECT_EQ(disk.WriteAt(rw, 8, Bytes("XY")).value, 2u);  // a gap reads as zeros
  EXPECT_EQ(disk.FileBytes("f.apt"),
            (std::vector<uint8_t>{'a', 'b', 'c', 'd', 'e', 'f', 0, 0, 'X', 'Y'}));
  EXPECT_EQ(disk.WriteAt(wo, 3, {}).value, 0u);  // a zero-byte write does not cut the file
  EXPECT_EQ(disk.Length(ro).value, 10u);
  // A success leaves the last failure's code in place.
  EXPECT_EQ(disk.ExtendedErrorCode(), DosError::kAccessDenied);

  EXPECT_EQ(disk.Truncate(ro, 1), DosError::kAccessDenied);
  EXPECT_EQ(disk.Truncate(wo, 3), DosError::kNone);
  EXPECT_EQ(disk.FileBytes("f.apt"), Bytes("abc"));
  EXPECT_EQ(disk.Truncate(rw, 5), DosError::kNone);
  EXPECT_EQ(disk.FileBytes("f.apt"), (std::vector<uint8_t>{'a', 'b', 'c', 0, 0}));

  EXPECT_EQ(disk.Close(rw), DosError::kNone);
  EXPECT_EQ(disk.Close(rw), DosError::kInvalidHandle);
  EXPECT_EQ(disk.Length(rw).error, DosError::kInvalidHandle);
  EXPECT_EQ(disk.ReadAt(FileHandle{1}, 0, buffer).error, DosError::kInvalidHandle);
  EXPECT_EQ(disk.ExtendedErrorCode(), DosError::kInvalidHandle);
}

TEST(FakeDiskTest, FullDiskWritesWhatFits) {
  FakeDisk disk;
  disk.AddFile("a.apt", std::vector<uint8_t>(6, 1));
  disk.SetDiskCapacity(10);
  const FileHandle h = disk.Open("a.apt", FileAccess::kReadWrite).value;
  const auto overwrite = disk.WriteAt(h, 0, std::vector<uint8_t>(6, 2));
  EXPECT_TRUE(overwrite.ok());
  EXPECT_EQ(overwrite.value, 6u);  // rewriting in place needs no space
  const auto tail = disk.WriteAt(h, 4, std::vector<uint8_t>(8, 3));
  EXPECT_TRUE(tail.ok());
  EXPECT_EQ(tail.value, 6u);  // 2 in place and the 4 bytes left
  EXPECT_EQ(disk.Length(h).value, 10u);
  EXPECT_EQ(disk.WriteAt(h, 10, Bytes("x")).value, 0u);

  disk.SetDiskCapacity(12);
  // A gap larger than the free space: nothing is written, the file keeps its length.
  EXPECT_EQ(disk.WriteAt(h, 20, Bytes("x")).value, 0u);
  EXPECT_EQ(disk.Length(h).value, 10u);
  EXPECT_EQ(disk.WriteAt(h, 11, Bytes("xyz")).value, 1u);  // gap of 1, then 1 byte
  EXPECT_EQ(disk.Truncate(h, 13), DosError::kAccessDenied);
  EXPECT_EQ(disk.Length(h).value, 12u);
}

TEST(FakeDiskTest, LockFailsWhereAnotherProcessHoldsTheFile) {
  FakeDisk disk;
  disk.AddFile("a.apt", {});
  disk.AddFile("b.apt", {});
  disk.SetLockedElsewhere("a.apt", true);
  const FileHandle a = disk.Open("a.apt", FileAccess::kReadWrite).value;
  const FileHandle b = disk.Open("b.apt", FileAccess::kReadWrite).value;
  EXPECT_EQ(disk.Lock(a, 0, 10), DosError::kLockViolation);
  EXPECT_EQ(disk.ExtendedErrorCode(), DosError::kLockViolation);
  EXPECT_EQ(disk.Lock(b, 0, 10), DosError::kNone);
  disk.SetLockedElsewhere("a.apt", false);
  EXPECT_EQ(disk.Lock(a, 0, 10), DosError::kNone);
  EXPECT_EQ(disk.Lock(FileHandle{99}, 0, 1), DosError::kInvalidHandle);
}

TEST(FakeDiskTest, FindAppliesTheAttributeMaskRules) {
  FakeDisk disk;
  disk.AddVolumeLabel("VOLUME");
  disk.AddFile("normal.apt", {});
  disk.AddFile("ro.apt", {}, kAttrReadOnly);
  disk.AddFile("arch.apt", {}, kAttrArchive);
  disk.AddFile("hid.apt", {}, kAttrHidden);
  disk.AddFile("sys.apt", {}, kAttrSystem);
  disk.AddFile("hidsys.apt", {}, kAttrHidden | kAttrSystem);
  disk.AddDirectory("dir.apt");
  disk.AddFile("other.txt", {});
  const struct {
    const char* pattern;
    uint8_t mask;
    std::vector<std::string> names;
  } cases[] = {
      {"*.apt", 0x00, {"NORMAL.APT", "RO.APT", "ARCH.APT"}},
      {"*.apt", 0x02, {"NORMAL.APT", "RO.APT", "ARCH.APT", "HID.APT"}},
      {"*.apt", 0x27, {"NORMAL.APT", "RO.APT", "ARCH.APT", "HID.APT", "SYS.APT", "HIDSYS.APT"}},
      {"*.apt", 0x10, {"NORMAL.APT", "RO.APT", "ARCH.APT", "DIR.APT"}},
      {"*.*", 0x08, {"VOLUME"}},
      {"*.*",
       0x3F,
       {"NORMAL.APT", "RO.APT", "ARCH.APT", "HID.APT", "SYS.APT", "HIDSYS.APT", "DIR.APT",
        "OTHER.TXT"}},
      {"o*.*", 0x27, {"OTHER.TXT"}},
  };
  for (const auto& c : cases) {
    const Found found = FindAll(disk, c.pattern, c.mask);
    EXPECT_EQ(found.names, c.names) << c.pattern << " mask " << int{c.mask};
    EXPECT_EQ(found.end, DosError::kNoMoreFiles);
  }
}

TEST(FakeDiskTest, FindFillsTheDosResultRecord) {
  FakeDisk disk;
  disk.AddFile("12345678.apt", std::vector<uint8_t>(0x0304), kAttrReadOnly);
  disk.AddFile("noext", std::vector<uint8_t>(3));
  std::array<uint8_t, kDiskTransferAreaSize> area;
  area.fill(0xAA);
  disk.SetDiskTransferArea(area);
  ASSERT_EQ(disk.FindFirst(Pattern("*.*"), 0x27), DosError::kNone);
  EXPECT_EQ(area[kFindAttributeOffset], kAttrReadOnly);
  EXPECT_EQ(area[kFindSizeOffset], 0x04);
  EXPECT_EQ(area[kFindSizeOffset + 1], 0x03);
  EXPECT_EQ(area[kFindSizeOffset + 2], 0);
  EXPECT_EQ(area[kFindSizeOffset + 3], 0);
  EXPECT_EQ(NameIn(area), "12345678.APT");
  EXPECT_EQ(area[kFindNameOffset + 12], 0);
  EXPECT_EQ(area[43], 0xAA);  // the spare byte is not part of the record
  ASSERT_EQ(disk.FindNext(), DosError::kNone);
  EXPECT_EQ(NameIn(area), "NOEXT");
  EXPECT_EQ(area[kFindSizeOffset], 3);
  EXPECT_EQ(disk.FindNext(), DosError::kNoMoreFiles);
  EXPECT_EQ(disk.FindNext(), DosError::kNoMoreFiles);
  EXPECT_EQ(disk.ExtendedErrorCode(), DosError::kNoMoreFiles);
}

TEST(FakeDiskTest, FindFailuresByPatternAndDrive) {
  FakeDisk disk;
  disk.AddFile("a.apt", {});
  disk.AddDirectory("sub");
  const struct {
    const char* pattern;
    DosError end;
  } cases[] = {
      {"*.dat", DosError::kFileNotFound},          {"nodir\\*.apt", DosError::kPathNotFound},
      {"sub\\*.apt", DosError::kFileNotFound},  // subdirectories are empty
      {"c:\\*.apt", DosError::kNoMoreFiles},    // found a.apt, then the end
      {"A:*.apt", DosError::kFailOnCriticalError},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FindAll(disk, c.pattern, 0x27).end, c.end) << c.pattern;
  }
  EXPECT_EQ(disk.ExtendedErrorCode(), DosError::kNotReady);
}

TEST(FakeDiskTest, FindNextContinuesFromTheTransferArea) {
  FakeDisk disk;
  disk.AddFile("1.apt", {});
  disk.AddFile("2.txt", {});
  disk.AddFile("3.apt", {});
  disk.AddFile("4.apt", {});
  std::array<uint8_t, kDiskTransferAreaSize> apt{};
  std::array<uint8_t, kDiskTransferAreaSize> txt{};
  disk.SetDiskTransferArea(apt);
  ASSERT_EQ(disk.FindFirst(Pattern("*.apt"), 0), DosError::kNone);
  disk.SetDiskTransferArea(txt);
  ASSERT_EQ(disk.FindFirst(Pattern("*.txt"), 0), DosError::kNone);
  EXPECT_EQ(disk.FindNext(), DosError::kNoMoreFiles);
  disk.SetDiskTransferArea(apt);
  // Deleting an entry not yet reached and adding one are both seen, as on FAT.
  EXPECT_EQ(disk.Delete("3.apt"), DosError::kNone);
  disk.AddFile("5.apt", {});
  ASSERT_EQ(disk.FindNext(), DosError::kNone);
  EXPECT_EQ(NameIn(apt), "4.APT");
  ASSERT_EQ(disk.FindNext(), DosError::kNone);
  EXPECT_EQ(NameIn(apt), "5.APT");
  EXPECT_EQ(disk.FindNext(), DosError::kNoMoreFiles);
  // An area that never held a search finds nothing.
  std::array<uint8_t, kDiskTransferAreaSize> blank{};
  disk.SetDiskTransferArea(blank);
  EXPECT_EQ(disk.FindNext(), DosError::kNoMoreFiles);
}

TEST(FakeDiskTest, EveryCallIsNumberedAndLogged) {
  FakeDisk disk;
  disk.AddFile("a.apt", Bytes("abc"));
  std::array<uint8_t, kDiskTransferAreaSize> area{};
  disk.SetDiskTransferArea(area);                                        // 0
  CriticalErrorHandler* saved = disk.CriticalErrorVector();              // 1
  disk.SetCriticalErrorVector(saved);                                    // 2
  const FileHandle h = disk.Open("a.apt", FileAccess::kReadOnly).value;  // 3
  std::vector<uint8_t> buffer(67);
  disk.ReadAt(h, 67, buffer);              // 4
  disk.Delete("missing.apt");              // 5
  disk.ExtendedErrorCode();                // 6
  disk.FindFirst(Pattern("*.apt"), 0x27);  // 7
  EXPECT_EQ(saved, disk.SystemHandler());

  const auto& calls = disk.Calls();
  ASSERT_EQ(calls.size(), 8u);
  const DiskOp ops[] = {DiskOp::kSetDiskTransferArea,
                        DiskOp::kCriticalErrorVector,
                        DiskOp::kSetCriticalErrorVector,
                        DiskOp::kOpen,
                        DiskOp::kReadAt,
                        DiskOp::kDelete,
                        DiskOp::kExtendedErrorCode,
                        DiskOp::kFindFirst};
  for (size_t i = 0; i < std::size(ops); ++i) EXPECT_EQ(calls[i].op, ops[i]) << i;
  EXPECT_EQ(calls[3].name, "a.apt");
  EXPECT_EQ(calls[4].handle, h.value);
  EXPECT_EQ(calls[4].offset, 67u);
  EXPECT_EQ(calls[4].size, 67u);
  EXPECT_EQ(calls[5].result, DosError::kFileNotFound);
  EXPECT_EQ(calls[7].name, "*.apt");
  EXPECT_EQ(calls[7].size, 0x27u);
}

TEST(FakeDiskTest, InjectedErrorsFailTheCallAndChangeNothing) {
  FakeDisk disk;
  disk.AddFile("a.apt", Bytes("abc"));
  disk.InjectAt(0, DiskFault::Error(DosError::kAccessDenied, DosError::kSharingViolation));
  EXPECT_EQ(disk.Open("a.apt", FileAccess::kReadOnly).error, DosError::kAccessDenied);
  EXPECT_EQ(disk.ExtendedErrorCode(), DosError::kSharingViolation);
  EXPECT_EQ(disk.OpenHandleCount(), 0u);

  disk.InjectOn(DiskOp::kDelete, 2, DiskFault::Error(DosError::kAccessDenied));
  disk.InjectOn(DiskOp::kCreateNew, 1, DiskFault::Error(DosError::kCannotMakeEntry));
  EXPECT_EQ(disk.Delete("nothing.apt"), DosError::kFileNotFound);  // delete 1: runs
  EXPECT_EQ(disk.Delete("a.apt"), DosError::kAccessDenied);        // delete 2: faulted
  EXPECT_TRUE(disk.Exists("a.apt"));
  EXPECT_EQ(disk.ExtendedErrorCode(), DosError::kAccessDenied);
  EXPECT_EQ(disk.CreateNew("b.apt").error, DosError::kCannotMakeEntry);
  EXPECT_FALSE(disk.Exists("b.apt"));
  EXPECT_EQ(disk.Delete("a.apt"), DosError::kNone);  // faults are used up

  // Calls that cannot fail in DOS ignore a fault but keep their number.
  disk.InjectOn(DiskOp::kSetDiskTransferArea, 1, DiskFault::Error(DosError::kGeneralFailure));
  std::array<uint8_t, kDiskTransferAreaSize> area{};
  disk.SetDiskTransferArea(area);
  EXPECT_EQ(disk.Calls().back().result, DosError::kNone);
}

TEST(FakeDiskTest, InjectedCriticalErrorsGoThroughVector24h) {
  FakeDisk disk;
  disk.AddFile("a.apt", Bytes("abc"));
  RecordingHandler handler(disk);
  disk.SetCriticalErrorVector(&handler);
  const FileHandle h = disk.Open("a.apt", FileAccess::kReadWrite).value;

  const struct {
    DiskFault fault;
    std::vector<uint8_t> codes;
    std::vector<DosError> extendedSeen;
    DosError extendedAfter;
  } cases[] = {
      {DiskFault::Critical({2, true}), {2}, {DosError::kNotReady}, DosError::kNotReady},
      {DiskFault::Critical({0, true}), {0}, {DosError::kWriteProtect}, DosError::kWriteProtect},
      {DiskFault::Critical({12, true}, DosError::kSharingViolation),
       {12},
       {DosError::kSharingViolation},
       DosError::kSharingViolation},
      // Several in one call: the last one counts.
      {DiskFault::Critical({{2, true}, {7, true}}),
       {2, 7},
       {DosError::kNotReady, static_cast<DosError>(26)},
       static_cast<DosError>(26)},
  };
  for (const auto& c : cases) {
    handler.codes.clear();
    handler.extendedSeen.clear();
    disk.InjectAt(disk.Calls().size(), c.fault);
    const auto written = disk.WriteAt(h, 0, Bytes("XYZW"));
    EXPECT_EQ(written.error, DosError::kFailOnCriticalError);
    EXPECT_EQ(handler.codes, c.codes);
    EXPECT_EQ(handler.extendedSeen, c.extendedSeen);
    EXPECT_EQ(disk.ExtendedErrorCode(), c.extendedAfter);
    EXPECT_EQ(disk.FileBytes("a.apt"), Bytes("abc"));
  }
  EXPECT_EQ(disk.SystemHandlerCalls(), 0);

  // With the system handler back on the vector, it is the one asked.
  disk.SetCriticalErrorVector(disk.SystemHandler());
  disk.InjectOn(DiskOp::kFindFirst, 1, DiskFault::Critical({2, true}));
  EXPECT_EQ(disk.FindFirst(Pattern("*.apt"), 0x27), DosError::kFailOnCriticalError);
  EXPECT_EQ(disk.SystemHandlerCalls(), 1);
}

TEST(FakeDiskTest, ShortWriteWritesOnlyItsBytes) {
  FakeDisk disk;
  const FileHandle h = disk.CreateNew("ma.dat").value;
  disk.InjectOn(DiskOp::kWriteAt, 1, DiskFault::ShortWrite(2));
  const auto written = disk.WriteAt(h, 0, Bytes("record"));
  EXPECT_TRUE(written.ok());
  EXPECT_EQ(written.value, 2u);
  EXPECT_EQ(disk.FileBytes("ma.dat"), Bytes("re"));
  EXPECT_EQ(disk.WriteAt(h, 0, Bytes("record")).value, 6u);
}

TEST(FakeDiskTest, CrashStopsTheMachineAtTheChosenCall) {
  FakeDisk disk;
  disk.AddFile("a.apt", Bytes("abc"));
  disk.CrashAt(2);
  const FileHandle h = disk.Open("a.apt", FileAccess::kReadWrite).value;  // 0
  EXPECT_EQ(disk.WriteAt(h, 0, Bytes("X")).value, 1u);                    // 1
  try {
    // A destructor that closes the file while the crash unwinds must not end the test.
    struct Closer {
      FakeDisk& disk;
      FileHandle handle;
      ~Closer() { disk.Close(handle); }
    } closer{disk, h};
    disk.WriteAt(h, 1, Bytes("Y"));  // 2
    ADD_FAILURE() << "no crash";
  } catch (const FakeCrash& crash) {
    EXPECT_EQ(crash.callIndex, 2u);
  }
  EXPECT_THROW(disk.Length(h), FakeCrash);
  EXPECT_THROW(disk.ExtendedErrorCode(), FakeCrash);
  EXPECT_EQ(disk.Calls().size(), 2u);
  EXPECT_EQ(disk.FileBytes("a.apt"), Bytes("Xbc"));
}

// A disk with one change of every kind not yet made durable:
//   OLD.APT  seeded "old", then overwritten with "NEW" and not committed
//   GONE.APT seeded, then deleted without a directory commit
//   MA.DAT   created, "rec" written and committed, its entry never committed
//   NEW.APT  created, directory committed, "new" written and not committed
FakeDisk DiskWithUnsyncedChanges() {
  FakeDisk disk;
  disk.AddFile("old.apt", Bytes("old"));
  disk.AddFile("gone.apt", Bytes("gone"));
  const FileHandle fresh = disk.CreateNew("new.apt").value;
  EXPECT_EQ(disk.CommitDirectory(), DosError::kNone);
  disk.WriteAt(fresh, 0, Bytes("new"));
  const FileHandle old = disk.Open("old.apt", FileAccess::kReadWrite).value;
  disk.WriteAt(old, 0, Bytes("NEW"));
  const FileHandle schedule = disk.CreateNew("ma.dat").value;
  disk.WriteAt(schedule, 0, Bytes("rec"));
  EXPECT_EQ(disk.Commit(schedule), DosError::kNone);
  EXPECT_EQ(disk.Close(fresh), DosError::kNone);
  EXPECT_EQ(disk.Delete("gone.apt"), DosError::kNone);
  return disk;
}

std::vector<std::string> Contents(const FakeDisk& disk) {
  std::vector<std::string> out;
  for (const std::string& name : disk.FileNames()) {
    const auto bytes = disk.FileBytes(name);
    out.push_back(name + "=" + std::string(bytes->begin(), bytes->end()));
  }
  return out;
}

TEST(FakeDiskTest, AfterCrashKeepsOnlyWhatTheScheduleAllows) {
  const FakeDisk disk = DiskWithUnsyncedChanges();
  EXPECT_TRUE(disk.HasUnsyncedDirectory());
  EXPECT_THAT(disk.FilesWithUnsyncedData(), ElementsAre("OLD.APT", "NEW.APT"));

  CrashSchedule oldKept = CrashSchedule::LoseAll();
  oldKept.keepDataOf["old.apt"] = true;
  CrashSchedule newLost = CrashSchedule::KeepAll();
  newLost.keepDataOf["NEW.APT"] = false;
  const struct {
    const char* what;
    CrashSchedule schedule;
    std::vector<std::string> contents;
  } cases[] = {
      {"all lost", CrashSchedule::LoseAll(), {"OLD.APT=old", "GONE.APT=gone", "NEW.APT="}},
      {"directory kept",
       CrashSchedule::KeepDirectoryLoseData(),
       {"OLD.APT=old", "NEW.APT=", "MA.DAT=rec"}},
      {"all kept", CrashSchedule::KeepAll(), {"OLD.APT=NEW", "NEW.APT=new", "MA.DAT=rec"}},
      {"one file's data kept", oldKept, {"OLD.APT=NEW", "GONE.APT=gone", "NEW.APT="}},
      {"one file's data lost", newLost, {"OLD.APT=NEW", "NEW.APT=", "MA.DAT=rec"}},
  };
  for (const auto& c : cases) {
    FakeDisk restarted = disk.AfterCrash(c.schedule);
    EXPECT_EQ(Contents(restarted), c.contents) << c.what;
    // The restarted machine starts clean and everything on it is durable.
    EXPECT_THAT(restarted.Calls(), IsEmpty()) << c.what;
    EXPECT_EQ(restarted.OpenHandleCount(), 0u) << c.what;
    EXPECT_FALSE(restarted.HasUnsyncedDirectory()) << c.what;
    EXPECT_THAT(restarted.FilesWithUnsyncedData(), IsEmpty()) << c.what;
  }
}

TEST(FakeDiskTest, CommitsMakeChangesSurviveEveryCrash) {
  FakeDisk disk = DiskWithUnsyncedChanges();
  const FileHandle old = disk.Open("old.apt", FileAccess::kReadOnly).value;
  const FileHandle fresh = disk.Open("new.apt", FileAccess::kReadOnly).value;
  EXPECT_EQ(disk.Commit(old), DosError::kNone);
  EXPECT_EQ(disk.Commit(fresh), DosError::kNone);  // commit works on any handle to the file
  EXPECT_EQ(disk.CommitDirectory(), DosError::kNone);
  EXPECT_FALSE(disk.HasUnsyncedDirectory());
  EXPECT_THAT(disk.FilesWithUnsyncedData(), IsEmpty());
  const std::vector<CrashSchedule> schedules = disk.CrashSchedules();
  EXPECT_EQ(schedules.size(), 2u);
  for (const CrashSchedule& schedule : schedules) {
    EXPECT_THAT(Contents(disk.AfterCrash(schedule)),
                ElementsAre("OLD.APT=NEW", "NEW.APT=new", "MA.DAT=rec"));
  }
}

TEST(FakeDiskTest, CrashSchedulesCoverEveryCombination) {
  const FakeDisk disk = DiskWithUnsyncedChanges();
  const std::vector<CrashSchedule> schedules = disk.CrashSchedules();
  ASSERT_EQ(schedules.size(), 8u);  // directory kept or lost, times 2 files kept or lost
  std::set<std::vector<std::string>> outcomes;
  for (const CrashSchedule& schedule : schedules) {
    outcomes.insert(Contents(disk.AfterCrash(schedule)));
  }
  EXPECT_EQ(outcomes.size(), 8u);
  EXPECT_TRUE(outcomes.count({"OLD.APT=old", "GONE.APT=gone", "NEW.APT="}));
  EXPECT_TRUE(outcomes.count({"OLD.APT=NEW", "NEW.APT=new", "MA.DAT=rec"}));
}

// The fine model: each 4 KiB piece of a file's unsynced change, its size, and each unsynced
// directory change survive on their own.
TEST(FakeDiskTest, FineSchedulesKeepPiecesSizesAndEntriesEachOnTheirOwn) {
  FakeDisk disk;
  disk.AddFile("MA.DAT", std::vector<uint8_t>(10000, 'a'));
  disk.AddFile("GONE.APT", Bytes("gone"));
  const FileHandle schedule = disk.Open("ma.dat", FileAccess::kReadWrite).value;
  ASSERT_EQ(disk.WriteAt(schedule, 4000, std::vector<uint8_t>(8000, 'b')).value, 8000u);
  ASSERT_EQ(disk.Delete("gone.apt"), DosError::kNone);
  disk.CreateNew("new.apt");
  // The write touches bytes 4000 to 11999: the pieces from 0, 4096 and 8192.
  EXPECT_EQ(disk.ChangedPieces("MA.DAT"), 3u);
  const std::vector<size_t> changes = disk.UnsyncedEntryChanges();
  ASSERT_EQ(changes.size(), 2u);  // GONE.APT's slot, then NEW.APT's

  const auto crashWith = [&](uint64_t pieces, bool size, bool keepDeletion, bool keepCreation) {
    CrashSchedule crash;
    crash.piecesOf["MA.DAT"] = DataSurvival{pieces, size};
    crash.keepChangeAt[changes[0]] = keepDeletion;
    crash.keepChangeAt[changes[1]] = keepCreation;
    return disk.AfterCrash(crash);
  };
  const auto expected = [](std::initializer_list<std::pair<size_t, char>> runs) {
    std::vector<uint8_t> bytes;
    for (const auto& [count, byte] : runs) bytes.insert(bytes.end(), count, byte);
    return bytes;
  };
  // Only the middle piece: the new bytes there, the old ones around it, the old size.
  EXPECT_EQ(crashWith(0b010, false, false, false).FileBytes("MA.DAT"),
            expected({{4096, 'a'}, {4096, 'b'}, {1808, 'a'}}));
  // The size alone: the old bytes, zeros where the file was shorter.
  EXPECT_EQ(crashWith(0, true, false, false).FileBytes("MA.DAT"),
            expected({{10000, 'a'}, {2000, 0}}));
  // A prefix of the pieces with the size: the first two new, then old bytes and zeros.
  EXPECT_EQ(crashWith(0b011, true, false, false).FileBytes("MA.DAT"),
            expected({{4000, 'a'}, {4192, 'b'}, {1808, 'a'}, {2000, 0}}));
  EXPECT_EQ(crashWith(0b111, true, false, false).FileBytes("MA.DAT"),
            expected({{4000, 'a'}, {8000, 'b'}}));
  // Each directory change on its own.
  EXPECT_THAT(crashWith(0, false, false, true).FileNames(),
              ElementsAre("MA.DAT", "GONE.APT", "NEW.APT"));
  EXPECT_THAT(crashWith(0, false, true, false).FileNames(), ElementsAre("MA.DAT"));

  // Every combination: 2 sizes x 2^3 pieces x 2 x 2 entry changes, each a different disk.
  const std::vector<CrashSchedule> all = disk.DetailedCrashSchedules(1000);
  ASSERT_EQ(all.size(), 64u);
  std::set<std::vector<std::string>> outcomes;
  for (const CrashSchedule& crash : all) {
    const FakeDisk restarted = disk.AfterCrash(crash);
    std::vector<std::string> print = restarted.FileNames();
    const auto bytes = restarted.FileBytes("MA.DAT").value();
    print.emplace_back(bytes.begin(), bytes.end());
    outcomes.insert(print);
  }
  EXPECT_EQ(outcomes.size(), 64u);
  // Fewer allowed: still every single change alone, and both extremes.
  const std::vector<CrashSchedule> some = disk.DetailedCrashSchedules(20);
  EXPECT_GE(some.size(), 20u);
  std::vector<std::vector<uint8_t>> schedules;
  for (const CrashSchedule& crash : some) {
    schedules.push_back(disk.AfterCrash(crash).FileBytes("MA.DAT").value());
  }
  EXPECT_THAT(schedules, Contains(std::vector<uint8_t>(10000, 'a')));
  EXPECT_THAT(schedules, Contains(expected({{4000, 'a'}, {8000, 'b'}})));
}

TEST(FakeDiskTest, AfterCrashKeepsTheLimits) {
  FakeDisk disk;
  disk.SetDirectoryCapacity(1);
  disk.SetDiskCapacity(2);
  disk.AddFile("a.apt", {});
  FakeDisk restarted = disk.AfterCrash(CrashSchedule::KeepAll());
  EXPECT_EQ(restarted.CreateNew("b.apt").error, DosError::kCannotMakeEntry);
  EXPECT_EQ(restarted.Delete("a.apt"), DosError::kNone);
  const FileHandle b = restarted.CreateNew("b.apt").value;
  EXPECT_EQ(restarted.WriteAt(b, 0, Bytes("xyz")).value, 2u);
}

}  // namespace
}  // namespace do2zo4
