// The built program's power cut at random moments on a journalled ext4 (data=ordered) on a loop
// device with direct I/O, while it converts more day files than one batch holds. The file
// system is shut down without flushing its log, as a power loss leaves it, then unmounted and
// mounted again (the log replayed). Then, before any run: every day is in its file, unchanged,
// or as a whole, correct record of "ma.dat"; only the batch a journal names may hold torn
// records; a run that had ended by itself had made everything durable. A further run cut off
// again, until one completes: in the end every day stands in "ma.dat" exactly once, no record is
// torn, and no journal is left. Skipped where loop devices, mounting or mkfs.ext4 are missing.
// Mounts are made in a mount namespace of this test process, so none outlives it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/loop.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "formats/journal_format.h"
#include "support/program_run.h"

namespace do2zo4 {
namespace {

namespace fs = std::filesystem;
using support::Bytes;
using support::kRecordSize;
using support::ProgramResult;
using support::RunningProgram;
using support::ScratchDirectory;
using Clock = std::chrono::steady_clock;

// The ext4 shutdown ioctl and its flag for "drop the log": what a power loss leaves.
constexpr unsigned long kExt4Shutdown = _IOR('X', 125, uint32_t);
constexpr uint32_t kGoingNoLogFlush = 0x2;

constexpr int kDayFiles = 700;  // a full batch and a short one
constexpr uint32_t kSeed = 20250114;
constexpr std::chrono::seconds kBudget{30};
constexpr int kMaxRounds = 40;
constexpr int kMinRounds = 3;
// A longer trial than the suite's on request: DO2ZO4_POWER_CUT_FILES day files (up to 16,382),
// DO2ZO4_POWER_CUT_SECONDS and DO2ZO4_POWER_CUT_ROUNDS in place of the figures above.

std::string ErrnoText(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

// Mounts made from here on are this process's own. Empty when that worked.
std::string PrivateMounts() {
  if (::unshare(CLONE_NEWNS) != 0) return ErrnoText("unshare(CLONE_NEWNS)");
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return ErrnoText("making / private");
  }
  return {};
}

std::optional<std::string> FindProgram(const std::string& name) {
  for (const char* dir : {"/usr/sbin", "/sbin", "/usr/bin", "/bin"}) {
    const fs::path path = fs::path(dir) / name;
    if (::access(path.c_str(), X_OK) == 0) return path.string();
  }
  return std::nullopt;
}

// An ext4 file system in an image file, on a loop device that reads and writes the image with
// direct I/O and goes away with its last user, mounted with data=ordered on `mountPoint()`.
class LoopExt4 {
 public:
  // Empty when it is mounted; otherwise why not.
  std::string Make(uint64_t bytes) {
    if (std::string error = PrivateMounts(); !error.empty()) return error;
    const std::optional<std::string> mkfs = FindProgram("mkfs.ext4");
    if (!mkfs) return "no mkfs.ext4 (e2fsprogs)";
    const fs::path image = scratch_ / "ext4.img";
    { std::ofstream out(image, std::ios::binary); }
    fs::resize_file(image, bytes);
    support::ProgramOptions options;
    options.arguments = {
        "-q", "-F", "-b", "4096", "-E", "lazy_itable_init=0,lazy_journal_init=0", image.string()};
    const ProgramResult made = support::RunProgram(*mkfs, scratch_.path(), options);
    if (made.exitStatus != 0) return "mkfs.ext4 failed: " + made.standardError;

    const int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    if (control < 0) return ErrnoText("/dev/loop-control");
    const int backing = ::open(image.c_str(), O_RDWR | O_CLOEXEC);
    std::string error;
    for (int attempt = 0; attempt < 5 && loop_ < 0; ++attempt) {
      const int number = ::ioctl(control, LOOP_CTL_GET_FREE);
      if (number < 0) {
        error = ErrnoText("LOOP_CTL_GET_FREE");
        break;
      }
      device_ = "/dev/loop" + std::to_string(number);
      const int loop = ::open(device_.c_str(), O_RDWR | O_CLOEXEC);
      if (loop < 0) {
        error = ErrnoText(device_);
        continue;
      }
      loop_config config{};
      config.fd = static_cast<uint32_t>(backing);
      config.block_size = 4096;
      config.info.lo_flags = LO_FLAGS_DIRECT_IO | LO_FLAGS_AUTOCLEAR;
      if (::ioctl(loop, LOOP_CONFIGURE, &config) == 0) {
        loop_ = loop;
      } else {
        error = ErrnoText("LOOP_CONFIGURE " + device_);
        ::close(loop);
      }
    }
    ::close(backing);
    ::close(control);
    if (loop_ < 0) return error;
    std::ifstream dio("/sys/block/" + device_.substr(5) + "/loop/dio");
    directIo_ = dio.get() == '1';
    fs::create_directory(mountPoint());
    return Mount();
  }

  ~LoopExt4() {
    if (mounted_) ::umount2(mountPoint().c_str(), MNT_DETACH);
    if (loop_ >= 0) ::close(loop_);
  }

  std::string Mount() {
    if (::mount(device_.c_str(), mountPoint().c_str(), "ext4", 0, "data=ordered") != 0) {
      return ErrnoText("mounting ext4 from " + device_);
    }
    mounted_ = true;
    return {};
  }
  std::string Unmount() {
    if (::umount2(mountPoint().c_str(), 0) != 0) return ErrnoText("unmounting");
    mounted_ = false;
    return {};
  }
  // The power goes: what is not in the log on the device is lost.
  std::string CutPower() const {
    const int fd = ::open(mountPoint().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return ErrnoText("opening the mount");
    uint32_t flags = kGoingNoLogFlush;
    const int shut = ::ioctl(fd, kExt4Shutdown, &flags);
    const std::string error = shut == 0 ? "" : ErrnoText("EXT4_IOC_SHUTDOWN");
    ::close(fd);
    return error;
  }
  // Makes everything written so far durable.
  void SyncAll() const {
    const int fd = ::open(mountPoint().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::syncfs(fd);
    ::close(fd);
  }

  fs::path mountPoint() const { return scratch_ / "mnt"; }
  bool directIo() const { return directIo_; }

 private:
  ScratchDirectory scratch_;
  std::string device_;
  int loop_ = -1;
  bool mounted_ = false;
  bool directIo_ = false;
};

std::optional<Bytes> ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// A fresh directory of the day files, durable before the program starts.
void Seed(const LoopExt4& disk, const fs::path& directory,
          const std::map<int16_t, support::DayFile>& days) {
  fs::remove_all(directory);
  fs::create_directory(directory);
  for (const auto& [day, file] : days) {
    std::ofstream out(directory / file.name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(file.bytes.data()),
              static_cast<std::streamsize>(file.bytes.size()));
  }
  disk.SyncAll();
}

struct Found {
  std::map<int16_t, int> records;  // whole, correct records by day
  size_t filesLeft = 0;
  bool journal = false;
};

// Checks what the disk holds. `finished`: no run is to come, so the journal's batch may not
// hold torn records, and nothing may be left but "ma.dat".
Found Check(const fs::path& directory, const std::map<int16_t, support::DayFile>& days,
            bool finished) {
  Found found;
  const Bytes schedule = ReadFile(directory / "ma.dat").value_or(Bytes{});
  const std::optional<Bytes> journal = ReadFile(directory / "ma.jnl");
  found.journal = journal.has_value();
  // Records a journal still names may be torn until the next run finishes its batch.
  size_t unfinishedFrom = SIZE_MAX;
  if (journal && !finished) {
    const DecodedJournal decoded = DecodeJournal(*journal);
    EXPECT_NE(decoded.kind, JournalKind::kForeign);
    if (decoded.kind == JournalKind::kValid) {
      unfinishedFrom = decoded.journal.firstRecord;
    }
  }
  const size_t whole = schedule.size() / kRecordSize;
  if (schedule.size() % kRecordSize != 0) {
    EXPECT_GE(whole + 1, unfinishedFrom) << "ma.dat ends in a torn record no journal names";
  }
  for (size_t n = 1; n <= whole; ++n) {
    const size_t offset = (n - 1) * kRecordSize;
    const auto day = static_cast<int16_t>(schedule[offset] | (schedule[offset + 1] << 8));
    const auto it = days.find(day);
    const bool right =
        it != days.end() && std::equal(it->second.record.begin(), it->second.record.end(),
                                       schedule.begin() + static_cast<ptrdiff_t>(offset));
    if (right) {
      ++found.records[day];
    } else {
      EXPECT_GE(n, unfinishedFrom) << "record " << n << " is torn or no day's";
    }
  }
  for (const auto& [day, file] : days) {
    const std::optional<Bytes> left = ReadFile(directory / file.name);
    if (left) {
      ++found.filesLeft;
      EXPECT_EQ(*left, file.bytes) << file.name << " was changed";
    } else {
      EXPECT_GE(found.records[day], 1) << "day " << day << " is lost";
    }
    EXPECT_LE(found.records[day], 1) << "day " << day << " is in ma.dat twice";
  }
  size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(directory)) ++entries;
  EXPECT_EQ(entries,
            found.filesLeft + (fs::exists(directory / "ma.dat") ? 1 : 0) + (found.journal ? 1 : 0))
      << "stray entries";
  if (finished) {
    EXPECT_EQ(found.filesLeft, 0u);
    EXPECT_FALSE(found.journal) << "the journal is left";
    EXPECT_EQ(schedule.size() % kRecordSize, 0u);
  }
  return found;
}

TEST(PowerCutTest, CutAtAnyMomentOnJournalledExt4NothingIsLostOrDoubled) {
  LoopExt4 disk;
  if (const std::string error = disk.Make(256ull << 20); !error.empty()) {
    GTEST_SKIP() << "no journalled ext4 on a loop device here: " << error;
  }
  std::mt19937 random(kSeed);
  const int files = support::SettingFromEnvironment("DO2ZO4_POWER_CUT_FILES", kDayFiles);
  const std::chrono::seconds budget{
      support::SettingFromEnvironment("DO2ZO4_POWER_CUT_SECONDS", kBudget.count())};
  const int dayStep = files * 11 < 32767 ? 11 : 1;
  const std::map<int16_t, support::DayFile> days =
      support::RandomDayFiles(random, files, dayStep, 3, 173, 5200);
  const fs::path directory = disk.mountPoint() / "days";

  Seed(disk, directory, days);
  const Clock::time_point start = Clock::now();
  const ProgramResult clean = support::RunProgram(DO2ZO4_BINARY, directory);
  const Clock::duration cleanTime = Clock::now() - start;
  ASSERT_EQ(clean.exitStatus, 0) << clean.standardOutput;
  Check(directory, days, true);
  ASSERT_FALSE(HasFailure());
  const auto spread = std::max<int64_t>(
      1000, std::chrono::duration_cast<std::chrono::microseconds>(cleanTime).count());
  std::uniform_int_distribution<int64_t> delay(0, spread);

  int rounds = 0, cuts = 0, cutsMidRun = 0, cutsAfterTheEnd = 0, journalsFound = 0;
  const int maxRounds = support::SettingFromEnvironment("DO2ZO4_POWER_CUT_ROUNDS", kMaxRounds);
  const Clock::time_point deadline = Clock::now() + budget;
  while (rounds < maxRounds && (rounds < kMinRounds || Clock::now() < deadline)) {
    ++rounds;
    SCOPED_TRACE("round " + std::to_string(rounds) + ", seed " + std::to_string(kSeed));
    Seed(disk, directory, days);
    for (int cut = 1;; ++cut) {
      SCOPED_TRACE("cut " + std::to_string(cut));
      RunningProgram program(DO2ZO4_BINARY, directory);
      ASSERT_TRUE(program.started()) << program.error();
      std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
      ASSERT_EQ(disk.CutPower(), "");
      const ProgramResult result = program.Wait();
      ASSERT_FALSE(result.timedOut);
      ASSERT_TRUE(result.exitStatus == 0 || result.exitStatus == 255)
          << "signal " << result.signal << "\n"
          << result.standardOutput;
      ASSERT_EQ(disk.Unmount(), "");
      ASSERT_EQ(disk.Mount(), "");
      ++cuts;
      // A run that ended by itself before the power went had made everything durable.
      const bool ended = result.exitStatus == 0;
      const Found found = Check(directory, days, ended);
      ASSERT_FALSE(HasFailure()) << result.standardOutput;
      journalsFound += found.journal;
      cutsAfterTheEnd += ended;
      if (ended) break;
      // During a conversion: a batch in flight, or some days converted and some not.
      if (found.journal || (found.filesLeft > 0 && found.filesLeft < days.size())) ++cutsMidRun;
      // Every third cut, the run after it completes; otherwise it is cut off again.
      if (cut % 3 == 0) {
        const ProgramResult finish = support::RunProgram(DO2ZO4_BINARY, directory);
        ASSERT_EQ(finish.exitStatus, 0) << finish.standardOutput;
        Check(directory, days, true);
        ASSERT_FALSE(HasFailure());
        break;
      }
    }
  }
  EXPECT_GT(cutsMidRun, 0) << "no cut landed during a conversion (" << cuts << " cuts)";
  std::printf(
      "%d rounds, %d power cuts (%d during a conversion, %d of them with a batch in flight, %d "
      "after the run ended); loop device %s direct I/O; a clean run of %d files took %lld ms\n",
      rounds, cuts, cutsMidRun, journalsFound, cutsAfterTheEnd,
      disk.directIo() ? "with" : "WITHOUT", files,
      static_cast<long long>(
          std::chrono::duration_cast<std::chrono::milliseconds>(cleanTime).count()));
}

}  // namespace
}  // namespace do2zo4
