// Counting and listing over a real directory through the host disk: host names of any case are
// found by their upper-case short names, and only regular files take part.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "dirsvc/matching_files.h"
#include "fake/process.h"
#include "fake/video.h"
#include "host/disk/disk.h"

namespace do2zo4 {
namespace {

namespace fs = std::filesystem;
using ::testing::UnorderedElementsAre;

// Ties the directory to a scope: the destructor removes it with its contents, also when a failed
// assertion leaves the test early.
class TemporaryDirectory {
 public:
  TemporaryDirectory() {
    std::random_device random;
    path_ = fs::temp_directory_path() / ("dirsvc-" + std::to_string(random()));
    fs::create_directory(path_);
  }
  ~TemporaryDirectory() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }
  // The temporary stream is closed at the end of the statement, so the one-byte file is complete
  // on return.
  void Touch(const std::string& name) const { std::ofstream(path_ / name) << "x"; }

 private:
  fs::path path_;
};

TEST(HostMatchingFilesTest, CountsAndListsDayFilesOfAnyCaseByTheirShortNames) {
  TemporaryDirectory dir;
  // Four of these must match "*.apt"; Notes.txt, x.aptx and the directory sub.apt must not.
  for (const char* name :
       {"1.apt", "22.APT", "333.Apt", "appointments.apt", "Notes.txt", "x.aptx"}) {
    dir.Touch(name);
  }
  fs::create_directory(dir.path() / "sub.apt");

  FakeProcess process;
  FakeVideo video;
  HostDisk disk(dir.path().string());
  ASSERT_EQ(disk.OpenError(), 0);
  Platform platform{process, video, disk};
  MatchingFiles files(platform);
  // Taken before the first operation, so the end can show that the vector is unchanged, even after
  // a failed search.
  CriticalErrorHandler* const before = disk.CriticalErrorVector();

  EXPECT_EQ(files.CountMatchingFiles("*.apt"), 4);
  EXPECT_EQ(files.LastDosErrorNumber(), 0);

  NameTable table(5, std::string(kShortNameLength, ' '));
  table[0] = "*.apt";
  files.ListMatchingFiles(table);
  EXPECT_EQ(files.LastDosErrorNumber(), 0);
  EXPECT_EQ(table[0], "*.apt");
  // Compared without order, since a host directory promises none for its entries.
  EXPECT_THAT(std::vector<std::string>(table.begin() + 1, table.end()),
              UnorderedElementsAre("1.APT       ", "22.APT      ", "333.APT     ", "APPOIN~1.APT"));

  // A missing directory also counts as 0; the error number tells it from a search without matches.
  EXPECT_EQ(files.CountMatchingFiles("NOSUCH\\*.apt"), 0);
  EXPECT_EQ(files.LastDosErrorNumber(), 76);
  EXPECT_EQ(disk.CriticalErrorVector(), before);
}

}  // namespace
}  // namespace do2zo4
