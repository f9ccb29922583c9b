// Find first and find next over a directory of 16,382 day files (the most the run's name table
// takes), on the working disk and in shared memory: the cost of one full listing on the host.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "host/disk/disk.h"

namespace do2zo4 {
namespace {

constexpr int kFileCount = 16382;

// A directory of kFileCount small files, made once and removed when the program ends.
class ListingDirectory {
 public:
  ListingDirectory(const std::filesystem::path& base, bool longNames) {
    std::string pattern = (base / "listing-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return;
    path_ = pattern;
    const std::array<char, 67> slot{};
    for (int i = 1; i <= kFileCount; ++i) {
      const std::string name =
          longNames ? "appointment day " + std::to_string(i) + ".apt" : std::to_string(i) + ".apt";
      const int fd = ::open((path_ / name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      if (fd < 0) {
        path_.clear();
        return;
      }
      const bool written =
          ::write(fd, slot.data(), slot.size()) == static_cast<ssize_t>(slot.size());
      ::close(fd);
      if (!written) return;
    }
  }
  ListingDirectory(const ListingDirectory&) = delete;
  ListingDirectory& operator=(const ListingDirectory&) = delete;
  ~ListingDirectory() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

const ListingDirectory& DirectoryOn(const std::string& base, bool longNames) {
  static std::map<std::pair<std::string, bool>, std::unique_ptr<ListingDirectory>> made;
  auto& slot = made[{base, longNames}];
  if (!slot) slot = std::make_unique<ListingDirectory>(base, longNames);
  return *slot;
}

// One whole listing per iteration, through a disk that has seen the directory before (as the
// run's listing follows its count).
void BM_FindFirstAndNext(benchmark::State& state, std::string base, bool longNames) {
  if (base == "/dev/shm" && !std::filesystem::is_directory(base)) {
    state.SkipWithError("no /dev/shm on this machine");
    return;
  }
  const ListingDirectory& directory = DirectoryOn(base, longNames);
  if (directory.path().empty()) {
    state.SkipWithError(("could not make the files under " + base).c_str());
    return;
  }
  HostDisk disk(directory.path().string());
  std::array<uint8_t, kDiskTransferAreaSize> area{};
  disk.SetDiskTransferArea(area);
  std::array<char, kPatternBufferSize> pattern{};
  const std::string_view text = "*.apt";
  std::copy(text.begin(), text.end(), pattern.begin());

  int64_t found = 0;
  for (auto _ : state) {
    int64_t count = 0;
    for (DosError error = disk.FindFirst(pattern, 0x27); error == DosError::kNone;
         error = disk.FindNext()) {
      ++count;
    }
    if (count != kFileCount) {
      state.SkipWithError("the listing missed files");
      return;
    }
    found += count;
    benchmark::DoNotOptimize(area);
  }
  state.SetItemsProcessed(found);
  state.counters["files"] = static_cast<double>(kFileCount);
}

BENCHMARK_CAPTURE(BM_FindFirstAndNext, working_disk, ".", false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FindFirstAndNext, working_disk_long_names, ".", true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FindFirstAndNext, dev_shm, "/dev/shm", false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FindFirstAndNext, dev_shm_long_names, "/dev/shm", true)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace do2zo4

BENCHMARK_MAIN();
